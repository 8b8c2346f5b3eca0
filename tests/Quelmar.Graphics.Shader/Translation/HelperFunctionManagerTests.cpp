/*
 * Tests how HelperFunctionManager hands out ids and names, and runs the helper functions it
 * builds. The helpers execute in IrInterpreter, or for shuffles in WarpInterpreter with a whole
 * subgroup at once, and are compared with host arithmetic, hand-written values or the guest
 * instruction. The fixture's functions_ list ties this together: the manager appends to it, an id
 * is a position in it, and Call hands it to the interpreter. Cutting the list back therefore calls
 * for a new manager.
 */
#include "support/IrInterpreter.h"
#include "support/WarpInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using KorvaneTest::IrInterpreter;
using Quelmar::Graphics::Shader::Translation::HelperFunctionManager;
using Quelmar::Graphics::Shader::Translation::HelperFunctionName;

class HelperFunctionTest : public ::testing::Test
{
protected:
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};
    // Three guest functions come first.
    std::vector<Function*> functions_ = std::vector<Function*>(3, nullptr);

    // The stage is fixed at construction and changes what some helpers compute, so tests make
    // their managers here. A manager works on the fixture's own list, so functions_ has to be in
    // its starting state before the call.
    std::unique_ptr<HelperFunctionManager> Manager(ShaderStage stage = ShaderStage::Compute)
    {
        return std::make_unique<HelperFunctionManager>(functions_, stage);
    }

    // Runs helper `id` with the arguments; out-arguments land in `arguments`.
    std::uint32_t Call(IrInterpreter& interpreter, std::int32_t id, std::vector<std::uint64_t>& arguments)
    {
        // Out-arguments are written to the slots after the inputs, so callers pass a vector with
        // spare entries, which hold the results after the copy back.
        interpreter.EntryArguments = arguments;
        interpreter.RunFunctions(functions_, id);
        arguments = interpreter.EntryArguments;
        // A helper without a return value yields 0xDEADBEEF, which makes a missing return easy to
        // spot.
        return static_cast<std::uint32_t>(interpreter.ReturnValue().value_or(0xDEADBEEF));
    }
};

// A helper is keyed by its name and the number passed with it: SharedStore8 with 0 gets id 3, with
// 1 it gets id 4, and asking for 0 again gives 3 without a new entry.
TEST_F(HelperFunctionTest, IdsFollowTheGuestFunctionsAndRepeatForTheSameKey)
{
    auto manager = Manager();
    std::int32_t first = manager->GetOrCreateFunctionId(HelperFunctionName::SharedStore8, 0);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(manager->GetOrCreateFunctionId(HelperFunctionName::SharedStore8, 0), first);
    EXPECT_EQ(functions_.size(), 4u);
    EXPECT_EQ(manager->GetOrCreateFunctionId(HelperFunctionName::SharedStore8, 1), 4);
    EXPECT_EQ(functions_[3]->Name, "SharedStore8_0");
    EXPECT_EQ(functions_[4]->Name, "SharedStore8_1");
    EXPECT_EQ(manager->GetOrCreateFunctionId(HelperFunctionName::SharedAtomicMaxS32, 2), 5);
    EXPECT_EQ(functions_[5]->Name, "SharedAtomicMax_2");

    // The subgroup size of the first request is the one built in.
    std::int32_t shuffle = manager->GetOrCreateShuffleFunctionId(HelperFunctionName::Shuffle, 32);
    EXPECT_EQ(manager->GetOrCreateShuffleFunctionId(HelperFunctionName::Shuffle, 64), shuffle);
    EXPECT_EQ(functions_[static_cast<std::size_t>(shuffle)]->Name, "Shuffle");
    EXPECT_EQ(functions_[static_cast<std::size_t>(shuffle)]->InArgumentsCount, 3);
    EXPECT_EQ(functions_[static_cast<std::size_t>(shuffle)]->OutArgumentsCount, 1);

    // Functions added from elsewhere take the next position.
    std::size_t count = functions_.size();
    EXPECT_EQ(manager->AddFunction(
                  Quelmar::Common::New<Function>(std::vector<BasicBlock*>{}, "other", false, 0, 0)),
              static_cast<std::int32_t>(count));
}

// AddFunction renames a function exactly when one in the list has its name
// at that moment, whether the list grew through the manager, grew from
// elsewhere or had functions put in place of others; on random sequences
// of the three.
TEST_F(HelperFunctionTest, AddedFunctionsAreRenamedExactlyWhenTheNameIsTaken)
{
    std::mt19937 random(7);
    // "a_4" is also the name that a repeated "a" gets at position 4, so a rename can itself take a
    // name that is drawn later.
    const char* const names[] = {"a", "b", "fun1", "a_4", "LoadU8_c3o8"};
    auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    for (int round = 0; round < 200; round++)
    {
        functions_.assign(3, nullptr);
        auto manager = Manager();
        for (int step = 0; step < 30; step++)
        {
            std::string name = names[pick(std::size(names))];
            auto* function = Quelmar::Common::New<Function>(std::vector<BasicBlock*>{}, name, false, 0, 0);
            // Choice 0 appends without telling the manager, 1 replaces an entry, and 2 or 3 go on
            // to AddFunction, the only path whose naming is checked.
            const std::size_t choice = pick(4);
            if (choice == 0)
            {
                functions_.push_back(function);
                continue;
            }
            if (choice == 1)
            {
                // Replacing an entry can free its old name while the new one counts as taken at
                // once. About a quarter of the replacements are null, which frees a name without
                // taking another.
                manager->SetFunction(pick(functions_.size()), pick(4) == 0 ? nullptr : function);
                continue;
            }
            // The reference is a plain scan of the current list. It has to run before AddFunction,
            // since afterwards the function itself would be found under its own name.
            bool taken = false;
            for (const Function* other : functions_)
            {
                taken = taken || (other && other->Name == name);
            }
            auto id = static_cast<std::int32_t>(functions_.size());
            ASSERT_EQ(manager->AddFunction(function), id);
            // AddFunction changes the name in place: with "a" taken, an "a" added at position 5
            // becomes "a_5".
            EXPECT_EQ(function->Name, taken ? name + "_" + std::to_string(id) : name)
                << "round " << round << ", step " << step;
        }
    }
    auto manager = Manager();
    // The index one past the end is refused, since SetFunction replaces entries and doesn't
    // append.
    EXPECT_THROW(manager->SetFunction(functions_.size(), nullptr),
                 Quelmar::Common::ArgumentOutOfRangeException);
}

// Each overload has its own set of names: shuffles need the subgroup size, shared-memory helpers a
// number, and the scale helpers neither.
TEST_F(HelperFunctionTest, NamesOutsideTheOverloadAreRejected)
{
    auto manager = Manager();
    // Turns an ArgumentException into its text and a normal return into "no exception", so a call
    // that wrongly succeeds fails the search for the message.
    auto message = [](auto&& call) -> std::string
    {
        try
        {
            call();
        }
        catch (const Quelmar::Common::ArgumentException& e)
        {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_NE(message([&] { manager->GetOrCreateFunctionId(HelperFunctionName::ShuffleUp); })
                  .find("Invalid function name ShuffleUp"),
              std::string::npos);
    EXPECT_NE(message([&] { manager->GetOrCreateFunctionId(HelperFunctionName::TexelFetchScale, 0); })
                  .find("Invalid function name TexelFetchScale"),
              std::string::npos);
    EXPECT_NE(message([&] { manager->GetOrCreateShuffleFunctionId(HelperFunctionName::SharedStore8, 32); })
                  .find("Invalid function name SharedStore8"),
              std::string::npos);
    EXPECT_EQ(functions_.size(), 3u);
}

std::uint32_t HostDoubleToFloat(std::uint64_t bits)
{
    return std::bit_cast<std::uint32_t>(static_cast<float>(std::bit_cast<double>(bits)));
}

// NaNs have to agree only in being NaN and in their sign; the payload is left free. Everything
// else is compared by bits, which tells -0 from +0.
void ExpectSameFloat(std::uint32_t actual, std::uint32_t expected, std::uint64_t input)
{
    float e = std::bit_cast<float>(expected);
    if (std::isnan(e))
    {
        EXPECT_TRUE(std::isnan(std::bit_cast<float>(actual))) << std::hex << "input 0x" << input;
        EXPECT_EQ(actual >> 31, expected >> 31) << std::hex << "input 0x" << input;
    }
    else
    {
        EXPECT_EQ(actual, expected) << std::hex << "input 0x" << input << " (" << std::bit_cast<double>(input)
                                    << ")";
    }
}

TEST_F(HelperFunctionTest, DoubleToFloatRoundsAsTheHost)
{
    auto manager = Manager();
    std::int32_t id = manager->GetOrCreateFunctionId(HelperFunctionName::ConvertDoubleToFloat);
    IrInterpreter interpreter;

    auto check = [&](std::uint64_t bits)
    {
        std::vector<std::uint64_t> arguments{bits & 0xFFFFFFFF, bits >> 32};
        ExpectSameFloat(Call(interpreter, id, arguments), HostDoubleToFloat(bits), bits);
    };

    // 3.4028235677973366e38 is halfway between the largest float and 2^128 and becomes infinity;
    // the next double below it becomes the largest float. 7.006492321624085e-46 is 2^-150 and goes
    // to 0, while the next double above it gives the smallest subnormal. In the last row 1 + 2^-24
    // falls to 1, 1 + 3 * 2^-24 rises to 1 + 2^-22, and the extra 2^-50 breaks the tie upwards to
    // 1 + 2^-23.
    const double edges[] = {1.0, -0.0, 0.0, 2.5, -1.75, std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            // Beyond the float range, and just inside and outside its top.
                            1e300, -1e300, 3.5e38, 3.4028235e38, 3.4028235677973366e38, 3.4028235677973362e38,
                            // Float subnormals, the smallest of them and halfway below it.
                            1e-40, -1e-40, 1.4e-45, 7.006492321624085e-46, 7.006492321624087e-46,
                            1.1754942e-38, 1.1754943e-38,
                            // Far below, and double subnormals.
                            1e-300, 4.9e-324, -4.9e-324,
                            // Exactly halfway between two floats: ties go to the even one.
                            1.0 + 0x1p-24, 1.0 + 3 * 0x1p-24, 1.0 + 0x1p-24 + 0x1p-50};
    for (double value : edges)
    {
        check(std::bit_cast<std::uint64_t>(value));
    }
    // NaNs, with payloads only in the bits the float drops too.
    for (std::uint64_t nan : {0x7FF8000000000000ull, 0x7FF0000000000001ull, 0xFFF0000020000000ull,
                              0x7FF4000000000000ull, 0xFFFFFFFFFFFFFFFFull})
    {
        // In 0x7FF0000000000001 the set fraction bit is one of the 29 that a float lacks; merely
        // cutting it off would turn the NaN into infinity.
        check(nan);
    }

    std::mt19937_64 random(1234);
    std::uniform_real_distribution<double> inRange(-1e5, 1e5);
    for (int i = 0; i < 50000; i++)
    {
        // Raw patterns spread over the whole range of double exponents, so most of them overflow
        // or vanish in a float. The second draw stays within 1e5 of zero, where the fraction
        // usually has to be rounded.
        check(random());
        check(std::bit_cast<std::uint64_t>(inRange(random)));
        // The checks are EXPECTs and don't stop the loop; leaving here avoids thousands of
        // repeated messages.
        if (HasFailure())
        {
            break;
        }
    }
}

TEST_F(HelperFunctionTest, FloatToDoubleKeepsTheValue)
{
    auto manager = Manager();
    std::int32_t id = manager->GetOrCreateFunctionId(HelperFunctionName::ConvertFloatToDouble);
    IrInterpreter interpreter;

    auto check = [&](std::uint32_t bits)
    {
        // The two zeros make room for the low and high word that the helper writes. The result is
        // read from there, so Call's return value is ignored.
        std::vector<std::uint64_t> arguments{bits, 0, 0};
        Call(interpreter, id, arguments);
        std::uint64_t actual = (arguments[2] << 32) | (arguments[1] & 0xFFFFFFFF);
        double expected = static_cast<double>(std::bit_cast<float>(bits));
        if (std::isnan(expected))
        {
            EXPECT_TRUE(std::isnan(std::bit_cast<double>(actual))) << std::hex << "input 0x" << bits;
        }
        else
        {
            EXPECT_EQ(actual, std::bit_cast<std::uint64_t>(expected)) << std::hex << "input 0x" << bits;
        }
    };

    for (std::uint32_t bits : {0x3F800000u, 0x80000000u, 0x00000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u,
                               0x00000001u, 0x80000001u, 0x007FFFFFu, 0x00400000u, 0x00800000u, 0x7F7FFFFFu})
    {
        check(bits);
    }
    std::mt19937 random(99);
    for (int i = 0; i < 100000 && !HasFailure(); i++)
    {
        check(static_cast<std::uint32_t>(random()));
    }
}

TEST_F(HelperFunctionTest, SharedAtomicSignedReturnsTheOldValueAndStoresTheExtreme)
{
    auto manager = Manager();
    constexpr std::int32_t Block = 1;
    struct Case
    {
        HelperFunctionName Name;
        std::int32_t Memory;
        std::int32_t Value;
        std::int32_t After;
    };
    // Mixed signs show whether the comparison is signed: -5 is 0xFFFFFFFB, so an unsigned maximum
    // with 3 would keep -5, while the signed one stores 3. Likewise an unsigned minimum of 7 and
    // -1 would keep 7.
    const Case cases[] = {
        {HelperFunctionName::SharedAtomicMaxS32, -5, 3, 3},
        {HelperFunctionName::SharedAtomicMaxS32, 7, -1, 7},
        {HelperFunctionName::SharedAtomicMaxS32, std::numeric_limits<std::int32_t>::min(), -2, -2},
        {HelperFunctionName::SharedAtomicMinS32, -5, 3, -5},
        {HelperFunctionName::SharedAtomicMinS32, 7, -1, -1},
        {HelperFunctionName::SharedAtomicMinS32, 0, std::numeric_limits<std::int32_t>::max(), 0},
    };
    for (const Case& c : cases)
    {
        std::int32_t id = manager->GetOrCreateFunctionId(c.Name, Block);
        IrInterpreter interpreter;
        interpreter.SetMemoryWord(StorageKind::SharedMemory, Block, 3, static_cast<std::uint32_t>(c.Memory));
        // The first argument is the offset that was filled above. The cast to 32 bits keeps -1 as
        // 0xFFFFFFFF; going straight to 64 bits would set the upper half too.
        std::vector<std::uint64_t> arguments{3, static_cast<std::uint32_t>(c.Value)};
        EXPECT_EQ(Call(interpreter, id, arguments), static_cast<std::uint32_t>(c.Memory));
        EXPECT_EQ(interpreter.MemoryWord(StorageKind::SharedMemory, Block, 3),
                  static_cast<std::uint32_t>(c.After));
    }
}

std::uint32_t F(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// Texel coordinates are multiplied by the scale and cut to an integer, so 37 * 0.5 = 18.5 gives
// 18. Sizes are divided by its magnitude, so 640 at scale -2 gives 320.
TEST_F(HelperFunctionTest, RenderScaleHelpers)
{
    struct Case
    {
        ShaderStage Stage;
        HelperFunctionName Name;
        float Scale;
        std::int32_t Value;
        std::int32_t Component; // fragment texel fetches only
        std::int32_t Expected;
    };
    // Texture 2: its scale is entry 3, or in vertex programs entry 3 + the
    // fragment count (here 4).
    const Case cases[] = {
        {ShaderStage::Compute, HelperFunctionName::TexelFetchScale, 1.0f, 37, 0, 37},
        {ShaderStage::Compute, HelperFunctionName::TexelFetchScale, 2.0f, 37, 0, 74},
        {ShaderStage::Compute, HelperFunctionName::TexelFetchScale, 0.5f, 37, 0, 18},
        {ShaderStage::Vertex, HelperFunctionName::TexelFetchScale, 1.5f, 10, 0, 15},
        {ShaderStage::Fragment, HelperFunctionName::TexelFetchScale, 2.0f, 10, 0, 20},
        // A negative scale keeps the pixel's place inside the texel:
        // 10 * 2 + fmod(fragment x 5.5 or y 7.5, 2).
        {ShaderStage::Fragment, HelperFunctionName::TexelFetchScale, -2.0f, 10, 0, 21},
        {ShaderStage::Fragment, HelperFunctionName::TexelFetchScale, -2.0f, 10, 1, 21},
        {ShaderStage::Compute, HelperFunctionName::TextureSizeUnscale, 1.0f, 640, 0, 640},
        {ShaderStage::Compute, HelperFunctionName::TextureSizeUnscale, 2.0f, 640, 0, 320},
        {ShaderStage::Fragment, HelperFunctionName::TextureSizeUnscale, -2.0f, 640, 0, 320},
        {ShaderStage::Vertex, HelperFunctionName::TextureSizeUnscale, 0.5f, 640, 0, 1280},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(Quelmar::Common::EnumToString(c.Stage)) + " " +
                     Quelmar::Common::EnumToString(c.Name) + " scale " + std::to_string(c.Scale));
        // Drops the helper of the previous case. A manager kept from then would still hand out an
        // id that is no longer in the list, and might be for another stage.
        functions_.resize(3);
        auto manager = Manager(c.Stage);
        std::int32_t id = manager->GetOrCreateFunctionId(c.Name);
        IrInterpreter interpreter;
        std::int32_t entry = c.Stage == ShaderStage::Vertex ? 3 + 4 : 3;
        // The other entries hold 100, so a wrong index stands out: 37 would become 3700 instead of
        // 74.
        for (std::int32_t i = 0; i < SupportBuffer::RenderScaleCount; i++)
        {
            interpreter.SetUniformWord(0, SupportBuffer::GraphicsRenderScaleOffset + 16 * i,
                                       F(i == entry ? c.Scale : 100.0f));
        }
        // The count is set for every stage. A compute or fragment helper that added it by mistake
        // would read entry 7, which holds 100 there.
        interpreter.SetUniformWord(0, SupportBuffer::FragmentRenderScaleCountOffset, 4);
        interpreter.SetInput(IoVariable::FragmentCoord, {0}, F(5.5f));
        interpreter.SetInput(IoVariable::FragmentCoord, {1}, F(7.5f));
        std::vector<std::uint64_t> arguments{static_cast<std::uint32_t>(c.Value), 2};
        // In fragment programs this helper has one more input, which picks x (0) or y (1) of the
        // pixel position when the scale is negative.
        if (c.Stage == ShaderStage::Fragment && c.Name == HelperFunctionName::TexelFetchScale)
        {
            arguments.push_back(static_cast<std::uint32_t>(c.Component));
        }
        EXPECT_EQ(static_cast<std::int32_t>(Call(interpreter, id, arguments)), c.Expected);
    }
}

// A texture index the host's fragment count pushes past the array reads
// neither what lies behind it nor another texture's entry: the texture is
// taken as unscaled.
TEST_F(HelperFunctionTest, RenderScaleIndexStaysInsideTheArray)
{
    auto manager = Manager(ShaderStage::Vertex);
    std::int32_t id = manager->GetOrCreateFunctionId(HelperFunctionName::TextureSizeUnscale);
    IrInterpreter interpreter;
    // The last entry gets 4, so clamping the index to the array's end would give 400 / 4 = 100 and
    // fail.
    interpreter.SetUniformWord(
        0, SupportBuffer::GraphicsRenderScaleOffset + 16 * (SupportBuffer::RenderScaleCount - 1), F(4.0f));
    // Texture 5 has entry 6, and 6 + 0x7FFFFFF0 is 0x7FFFFFF6: far past the array, yet still
    // positive as a signed number.
    interpreter.SetUniformWord(0, SupportBuffer::FragmentRenderScaleCountOffset, 0x7FFFFFF0);
    std::vector<std::uint64_t> arguments{400, 5};
    EXPECT_EQ(Call(interpreter, id, arguments), 400u);
}

// The shuffle helpers compute what the guest's shuffles do (source lane
// from the clamp and segment mask, the in-range flag), on hosts of 32, 64
// and 128 lanes.
TEST_F(HelperFunctionTest, ShuffleHelpersMatchTheGuestShuffle)
{
    const std::pair<HelperFunctionName, Instruction> kinds[] = {
        {HelperFunctionName::Shuffle, Instruction::Shuffle},
        {HelperFunctionName::ShuffleDown, Instruction::ShuffleDown},
        {HelperFunctionName::ShuffleUp, Instruction::ShuffleUp},
        {HelperFunctionName::ShuffleXor, Instruction::ShuffleXor},
    };
    // The low five bits and the five bits from bit 8 vary separately: 0x1C1F holds 0x1F and 0x1C,
    // 0x1803 holds 0x03 and 0x18.
    const std::uint32_t masks[] = {0x1F, 0x0F, 0x1C1F, 0x181F, 0x1803, 0x0};
    const std::uint32_t operands[] = {0, 1, 3, 5, 17, 31};
    for (std::int32_t subgroup : {32, 64, 128})
    {
        for (const auto& [name, inst] : kinds)
        {
            // The subgroup size is built into the helper but isn't part of the manager's key, so a
            // reused manager would return the 32-lane code for 64 lanes.
            functions_.resize(3);
            auto manager = Manager();
            std::int32_t id = manager->GetOrCreateShuffleFunctionId(name, subgroup);
            // RunOperations takes one flat list, so the operations of the helper's blocks are
            // joined in order.
            std::vector<Operation*> body;
            for (BasicBlock* block : functions_[static_cast<std::size_t>(id)]->Blocks)
            {
                for (INode* node : block->Operations)
                {
                    body.push_back(NodeCast<Operation>(node));
                }
            }

            // The reference is a single guest shuffle on the same three arguments. Its two results
            // stay in locals, while the helper delivers them as its return value and in argument
            // 3.
            Operand* result = OperandHelper::Local();
            Operand* valid = OperandHelper::Local();
            Operand* dests[] = {result, valid};
            Operand* sources[] = {OperandHelper::Argument(0), OperandHelper::Argument(1),
                                  OperandHelper::Argument(2)};
            Operation* guest = Quelmar::Common::New<Operation>(inst, 0, dests, sources);
            std::vector<Operation*> reference{guest};

            for (std::uint32_t mask : masks)
            {
                for (std::uint32_t operand : operands)
                {
                    SCOPED_TRACE(Quelmar::Common::EnumToString(name) + " on " + std::to_string(subgroup) +
                                 " lanes, mask " + std::to_string(mask) + ", operand " +
                                 std::to_string(operand));
                    KorvaneTest::WarpInterpreter expected(subgroup);
                    KorvaneTest::WarpInterpreter actual(subgroup);
                    for (std::int32_t lane = 0; lane < subgroup; lane++)
                    {
                        // The value 1000 + lane names its source: a lane that ends up with 1005
                        // has read from lane 5. The trailing 0 is the slot for the in-range flag.
                        std::vector<std::uint64_t> arguments{1000u + static_cast<std::uint32_t>(lane),
                                                             operand, mask, 0};
                        expected.Lane(lane).EntryArguments = arguments;
                        actual.Lane(lane).EntryArguments = arguments;
                    }
                    // Lanes read each other's values, so the arguments of all lanes must be in
                    // place before a run starts.
                    expected.RunOperations(reference);
                    actual.RunOperations(body);
                    for (std::int32_t lane = 0; lane < subgroup; lane++)
                    {
                        EXPECT_EQ(actual.Lane(lane).ReturnValue().value_or(0),
                                  expected.Lane(lane).Value(result))
                            << "lane " << lane;
                        // Just true or false is compared, so the two sides may use different
                        // non-zero values for true.
                        EXPECT_EQ(actual.Lane(lane).EntryArguments[3] != 0,
                                  expected.Lane(lane).Value(valid) != 0)
                            << "lane " << lane;
                    }
                }
            }
        }
    }
}

} // namespace
