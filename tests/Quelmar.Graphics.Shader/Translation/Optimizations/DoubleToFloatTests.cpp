/*
 * Tests the pass that rewrites double operations as float ones for hosts without doubles, from
 * single rewritten operations up to translated shaders. The fixture tests emit IR that reads its
 * inputs from one local memory and stores its results in another, then run the pass and either
 * look at the operations left or interpret them against float arithmetic done in C++. The pass
 * appends its conversion helpers to the function list after the program in slot 0, so list sizes
 * and call ids show what was lowered. The last tests start from encoded guest instructions: one
 * interprets the lowered conversion to integer, the other translates it to SPIR-V and GLSL and
 * validates the output.
 */
#include "support/EmitterHarness.h"
#include "support/FakeGpuAccessor.h"
#include "support/IrDump.h"
#include "support/IrInterpreter.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/DoubleToFloat.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Optimizer.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Optimizations::DoubleToFloat;

namespace
{

// Members are constructed in declaration order and destroyed in reverse, so the arena scope is
// open before manager_ and context_ exist and closes after they are gone. functions_ has to
// precede manager_, which is built from it.
class DoubleToFloatTest : public ::testing::Test
{
protected:
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};
    // Slot 0 is the program's own function.
    std::vector<Function*> functions_{nullptr};
    // Helpers the manager creates land in this same vector, and a helper's position there is the
    // id that Call operations carry. With slot 0 taken, the first helper gets id 1.
    HelperFunctionManager manager_{functions_, ShaderStage::Compute};
    EmitterContext context_;

    Operand* Word(std::int32_t index)
    {
        // Memory 1 holds the inputs and memory 0 the results, so a Store from Observe never
        // changes what a later Word loads. Loaded values are also unknown while lowering, unlike
        // constants.
        return Load(context_, StorageKind::LocalMemory, 1, OperandHelper::Const(index));
    }
    void Observe(std::int32_t index, Operand* value)
    {
        Store(context_, StorageKind::LocalMemory, 0, OperandHelper::Const(index), value);
    }

    // The emitted operations as one function, rewritten by the pass.
    Function* Lower()
    {
        // The Return closes the program, so everything must be emitted before Lower is called, and
        // Lower is meant to be called once per test.
        context_.Add(NewOperation(Instruction::Return, nullptr, {}));
        ControlFlowGraph graph = ControlFlowGraph::Create(context_.Operations());
        // The function is built on the block pointers before the pass runs. The pass changes those
        // blocks in place, so the returned function shows the rewritten operations without being
        // rebuilt.
        functions_[0] = Quelmar::Common::New<Function>(graph.Blocks, "main", false, 0, 0);
        for (BasicBlock* block : graph.Blocks)
        {
            DoubleToFloat::RunPass(&manager_, *block);
        }
        return functions_[0];
    }

    // Flattens the blocks in order and skips nodes that are not operations. The order matters,
    // because RewritesEachFormOfDouble checks operations by their position in the result.
    static std::vector<Operation*> OperationsOf(const Function& function)
    {
        std::vector<Operation*> operations;
        for (BasicBlock* block : function.Blocks)
        {
            for (INode* node : block->Operations)
            {
                if (auto* operation = NodeCast<Operation>(node))
                {
                    operations.push_back(operation);
                }
            }
        }
        return operations;
    }
};

// Emits each form once or twice and keeps the operands, so the checks can compare operand identity
// and not just instruction kinds. The order of emission fixes the positions checked below; moving
// a line here shifts those indices.
TEST_F(DoubleToFloatTest, RewritesEachFormOfDouble)
{
    Operand* lo = Word(0);
    Operand* hi = Word(1);
    Operand* d = PackDouble2x32(context_, lo, hi);
    Operand* sum = FPAdd(context_, d, d, Instruction::FP64);
    Operand* widened = FP32ConvertToFP64(context_, Word(2));
    Operand* narrowed = FP64ConvertToFP32(context_, sum);
    Operand* integer = FP64ConvertToS32(context_, widened);
    Operand* high = UnpackDouble2x32(context_, sum, 1);
    Operand* low = UnpackDouble2x32(context_, sum, 0);
    // Packs the two words just unpacked, so the pass also has to handle a pack whose inputs are
    // now written by helper calls instead of by unpack operations.
    Operand* other = PackDouble2x32(context_, high, low);
    Observe(0, narrowed);
    Observe(1, integer);
    Observe(2, FPCompareLess(context_, other, d, Instruction::FP64));
    Function* function = Lower();

    // Two packs and two unpacks must still share two helpers: the program plus one helper each way
    // makes 3. This is an ASSERT because slots 1 and 2 are read right after it.
    ASSERT_EQ(functions_.size(), 3u) << "one helper of each kind";
    const std::int32_t toFloat = 1, toDouble = 2;
    EXPECT_EQ(functions_[toFloat]->Name, "ConvertDoubleToFloat");
    EXPECT_EQ(functions_[toDouble]->Name, "ConvertFloatToDouble");

    KorvaneTest::IrDump dump;
    std::vector<Operation*> ops = OperationsOf(*function);
    std::vector<Operation*> rewritten;
    for (Operation* op : ops)
    {
        // Loads, stores and the return come from the fixture's scaffolding and are filtered out,
        // which leaves what became of the double operations.
        if (op->Inst != Instruction::Load && op->Inst != Instruction::Store &&
            op->Inst != Instruction::Return)
        {
            rewritten.push_back(op);
        }
    }
    const std::string text = dump.Function(*function);
    // The conversion to an integer keeps below 2^31 and saturates there.
    ASSERT_EQ(rewritten.size(), 12u) << text;
    // The twelve operations are: 0 pack call, 1 add, 2 and 3 copies, 4 minimum, 5 convert, 6
    // compare, 7 select, 8 and 9 unpack calls, 10 pack call, 11 compare. For an input of 3e9 the
    // minimum keeps the convert in range, the comparison is true and the select supplies the
    // saturated result.
    EXPECT_EQ(rewritten[4]->Inst, Instruction::Minimum | Instruction::FP32) << text;
    EXPECT_EQ(rewritten[6]->Inst, Instruction::CompareGreaterOrEqual | Instruction::FP32) << text;
    EXPECT_EQ(rewritten[7]->Inst, Instruction::ConditionalSelect) << text;
    // The last step of the sequence must write the operand the original conversion wrote, since
    // the Store emitted by Observe still reads it.
    EXPECT_EQ(rewritten[7]->Dest(), integer) << text;
    // The higher indices go first. Erasing 4 first would move the compare and select down to 5 and
    // 6. Afterwards nine operations remain, with the convert at 4 and the unpack calls at 5 and 6.
    rewritten.erase(rewritten.begin() + 6, rewritten.begin() + 8);
    rewritten.erase(rewritten.begin() + 4);

    // Source 0 of a Call is the constant function id and the arguments follow from source 1. A
    // null entry in arguments matches anything, but a null dest is no wildcard: it demands a call
    // without a destination. So {sum, nullptr, high} checks sources 1 and 3 and leaves source 2
    // open.
    auto isCall = [](Operation* op, std::int32_t id, Operand* dest, std::vector<Operand*> arguments)
    {
        if (op->Inst != Instruction::Call || op->Dest() != dest ||
            op->SourcesCount() != 1 + (int)arguments.size() ||
            op->GetSource(0)->Type != OperandType::Constant || op->GetSource(0)->Value != id)
        {
            return false;
        }
        for (std::size_t i = 0; i < arguments.size(); i++)
        {
            if (arguments[i] && op->GetSource(static_cast<std::int32_t>(i + 1)) != arguments[i])
            {
                return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(isCall(rewritten[0], toFloat, d, {lo, hi})) << text;
    EXPECT_EQ(rewritten[1]->Inst, Instruction::Add | Instruction::FP32) << text;
    EXPECT_EQ(rewritten[2]->Inst, Instruction::Copy) << text;
    EXPECT_EQ(rewritten[3]->Inst, Instruction::Copy) << text;
    EXPECT_EQ(rewritten[4]->Inst, Instruction::ConvertFP32ToS32) << text;
    // Index 1: the low word goes to a fresh local, the high one to the
    // unpack's destination, and the other way round for index 0.
    EXPECT_TRUE(isCall(rewritten[5], toDouble, nullptr, {sum, nullptr, high})) << text;
    EXPECT_NE(rewritten[5]->GetSource(2), high);
    EXPECT_EQ(rewritten[5]->GetSource(2)->Type, OperandType::LocalVariable);
    EXPECT_TRUE(isCall(rewritten[6], toDouble, nullptr, {sum, low, nullptr})) << text;
    EXPECT_EQ(rewritten[6]->GetSource(3)->Type, OperandType::LocalVariable);
    EXPECT_TRUE(isCall(rewritten[7], toFloat, other, {high, low})) << text;
    EXPECT_EQ(rewritten[8]->Inst, Instruction::CompareLess | Instruction::FP32) << text;
    // The unpacks' destinations are no longer assigned by the removed nodes.
    EXPECT_EQ(high->Assignment, nullptr);
    EXPECT_EQ(low->Assignment, nullptr);
    // The pack's destination stays the same operand and is now assigned by the call, so later uses
    // of d need no change.
    EXPECT_EQ(d->Assignment, rewritten[0]);
}

// Floats that are widened, multiplied and narrowed again never appear as a pair of guest words.
// The conversions and the multiply can be rewritten in place, so the list must keep just the
// program in slot 0.
TEST_F(DoubleToFloatTest, AProgramWithoutDoubleWordsGetsNoHelper)
{
    Observe(0, FPAdd(context_, Word(0), Word(1), Instruction::FP32));
    Observe(1,
            FP64ConvertToFP32(context_, FPMultiply(context_, FP32ConvertToFP64(context_, Word(2)),
                                                   FP32ConvertToFP64(context_, Word(3)), Instruction::FP64)));
    Lower();
    EXPECT_EQ(functions_.size(), 1u);
}

// Double arithmetic on hosts without doubles computes what the same steps
// in float compute on the host, and hands doubles back in their guest
// layout.
TEST_F(DoubleToFloatTest, ComputesInFloatWhatTheHostComputes)
{
    // Words 0 and 1 are the low and high halves of x, 2 and 3 those of y, and word 4 is an
    // integer. This must match the order of inputs[] in the loop.
    Operand* x = PackDouble2x32(context_, Word(0), Word(1));
    Operand* y = PackDouble2x32(context_, Word(2), Word(3));
    Operand* sum = FPAdd(context_, x, y, Instruction::FP64);
    Operand* product = FPMultiply(context_, sum, y, Instruction::FP64);
    Operand* quotient = FPDivide(context_, product, x, Instruction::FP64);
    Observe(0, UnpackDouble2x32(context_, quotient, 0));
    Observe(1, UnpackDouble2x32(context_, quotient, 1));
    Observe(2, FP64ConvertToS32(context_, quotient));
    Observe(3, FP64ConvertToFP32(context_, sum));
    Observe(4, FPCompareLess(context_, x, y, Instruction::FP64));
    Operand* fromInteger = IConvertS32ToFP64(context_, Word(4));
    Observe(5, UnpackDouble2x32(context_, fromInteger, 1));
    Lower();

    // A fixed seed gives the same generator sequence on each run, so a failing pair printed by the
    // assertions can be reproduced.
    std::mt19937_64 random(77);
    std::uniform_real_distribution<double> values(-1000.0, 1000.0);
    KorvaneTest::IrInterpreter interpreter;
    for (int i = 0; i < 2000; i++)
    {
        double a = values(random), b = values(random);
        if (i == 0)
        {
            a = 1e300; // out of the float's range: infinity
        }
        // n lies between -1000000 and 999999. That is within 2^24, so a float holds it exactly,
        // and within 2^20, so as a double its significant bits all fit in the high word. Checking
        // word 5 alone is therefore enough.
        std::int32_t n = static_cast<std::int32_t>(random() % 2000000) - 1000000;
        std::uint64_t ab = std::bit_cast<std::uint64_t>(a), bb = std::bit_cast<std::uint64_t>(b);
        const std::uint32_t inputs[] = {static_cast<std::uint32_t>(ab), static_cast<std::uint32_t>(ab >> 32),
                                        static_cast<std::uint32_t>(bb), static_cast<std::uint32_t>(bb >> 32),
                                        static_cast<std::uint32_t>(n)};
        interpreter.SetMemoryWords(StorageKind::LocalMemory, 1, inputs);
        interpreter.RunFunctions(functions_, 0);

        float fa = static_cast<float>(a), fb = static_cast<float>(b);
        // These steps repeat the emitted ones in the same order, add, multiply, then divide, with
        // each rounded to float. The comparisons below are bit for bit, so regrouping the
        // expression or computing in double would change the expected words.
        float fsum = fa + fb;
        float fquotient = fsum * fb / fa;
        // Widening a float to a double is exact. A quotient of 3.0f, for example, is expected as
        // low word 0 and high word 0x40080000.
        std::uint64_t expected = std::bit_cast<std::uint64_t>(static_cast<double>(fquotient));
        auto word = [&](std::int32_t index)
        { return interpreter.MemoryWord(StorageKind::LocalMemory, 0, index); };
        ASSERT_EQ(word(0), static_cast<std::uint32_t>(expected)) << a << " " << b;
        ASSERT_EQ(word(1), static_cast<std::uint32_t>(expected >> 32)) << a << " " << b;
        // Keeps the C++ cast below within the range of int32. It also skips the first round, where
        // a is infinity: infinity times fb divided by infinity is NaN, and a comparison with NaN
        // is false.
        if (std::fabs(fquotient) < 2.0e9f)
        {
            ASSERT_EQ(static_cast<std::int32_t>(word(2)), static_cast<std::int32_t>(fquotient))
                << a << " " << b;
        }
        ASSERT_EQ(word(3), std::bit_cast<std::uint32_t>(fsum)) << a << " " << b;
        ASSERT_EQ(word(4), fa < fb ? KorvaneTest::IrInterpreter::True : 0u) << a << " " << b;
        ASSERT_EQ(word(5),
                  static_cast<std::uint32_t>(
                      std::bit_cast<std::uint64_t>(static_cast<double>(static_cast<float>(n))) >> 32))
            << n;
    }
    // Matching words are not enough on their own: a shift the interpreter counts as undefined
    // could give another result on a real host.
    EXPECT_EQ(interpreter.UndefinedShifts(), 0);
}

// The optimizer lowers doubles only for a host without them.
TEST_F(DoubleToFloatTest, RunsOnlyWhereTheHostLacksDoubles)
{
    for (bool hostHasDoubles : {true, false})
    {
        SCOPED_TRACE(hostHasDoubles ? "host with doubles" : "host without doubles");
        // Drops helpers from an earlier round and leaves slot 0 free. Each round also has its own
        // EmitterContext, so operations of one round do not end up in the next.
        functions_.assign(1, nullptr);
        EmitterContext context;
        // Packs take the low word first: 0 with 0x3FF00000 is 1.0, and 0 with 0x40000000 is 2.0.
        // The low word of the sum 3.0 is zero too, so storing the high word is enough to check the
        // value.
        Operand* sum =
            FPAdd(context, PackDouble2x32(context, OperandHelper::Const(0), OperandHelper::Const(0x3FF00000)),
                  PackDouble2x32(context, OperandHelper::Const(0), OperandHelper::Const(0x40000000)),
                  Instruction::FP64);
        Store(context, StorageKind::LocalMemory, 0, OperandHelper::Const(0),
              UnpackDouble2x32(context, sum, 1));
        context.Add(NewOperation(Instruction::Return, nullptr, {}));
        ControlFlowGraph graph = ControlFlowGraph::Create(context.Operations());
        functions_[0] = Quelmar::Common::New<Function>(graph.Blocks, "main", false, 0, 0);

        KorvaneTest::FakeGpuAccessor accessor;
        // The one setting that differs between the rounds, so any difference in the counts below
        // comes from it.
        accessor.SupportsShaderFloat64 = hostHasDoubles;
        ResourceManager resources(ShaderStage::Compute, accessor, ResourceReservations());
        ShaderDefinitions definitions(ShaderStage::Compute, 1, 1, 1);
        FeatureFlags features = FeatureFlags::None;
        TransformContext transform;
        transform.HelperFunctionManager = &manager_;
        transform.Blocks = graph.Blocks;
        transform.Definitions = &definitions;
        transform.ResourceManager = &resources;
        transform.GpuAccessor = &accessor;
        transform.GraphicsApi = 1;
        transform.TargetLanguage = TargetLanguage::Spirv;
        transform.Stage = ShaderStage::Compute;
        transform.UsedFeatures = &features;
        Optimizations::Optimizer::RunPass(transform);

        int doubles = 0, calls = 0;
        for (Operation* operation : OperationsOf(*functions_[0]))
        {
            // Masking off the instruction bits leaves the type modifier, which finds FP64
            // arithmetic. Pack and unpack are compared by name because they are plain instructions
            // without that modifier.
            doubles += (operation->Inst & ~Instruction::Mask) == Instruction::FP64 ||
                               operation->Inst == Instruction::PackDouble2x32 ||
                               operation->Inst == Instruction::UnpackDouble2x32
                           ? 1
                           : 0;
            calls += operation->Inst == Instruction::Call ? 1 : 0;
        }
        // With doubles, the two packs, the add and the unpack stay: 4. Without them, the packs and
        // the unpack become 3 calls and the add turns into a float add, which is neither a double
        // operation nor a call.
        EXPECT_EQ(doubles, hostHasDoubles ? 4 : 0);
        EXPECT_EQ(calls, hostHasDoubles ? 0 : 3);
        EXPECT_EQ(functions_.size(), hostHasDoubles ? 1u : 3u);

        // 1.0 + 2.0 = 3.0 either way: high word 0x40080000.
        KorvaneTest::IrInterpreter interpreter;
        interpreter.RunFunctions(functions_, 0);
        EXPECT_EQ(interpreter.MemoryWord(StorageKind::LocalMemory, 0, 0), 0x40080000u);
    }
}

// The guest's F2I of a double into a 32-bit integer, on a host without
// doubles: the double narrowed to a float, truncated and saturated into the
// integer's range; NaN gives 0.
std::uint32_t NarrowedF2i(double value, bool isSigned)
{
    double narrowed = std::trunc(static_cast<double>(static_cast<float>(value)));
    // NaN has to leave here: std::clamp would pass it through, and casting it to an integer is
    // undefined.
    if (std::isnan(narrowed))
    {
        return 0;
    }
    double min = isSigned ? -2147483648.0 : 0.0;
    double max = isSigned ? 2147483647.0 : 4294967295.0;
    // Going through int64 covers both ranges, as it holds -2147483648 and 4294967295 alike. Signed
    // -5.0 becomes 0xFFFFFFFB, while unsigned -5.0 was clamped to 0. For signed 2147483647.0, the
    // float is 2147483648 and the clamp brings it back to 2147483647.
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::clamp(narrowed, min, max)));
}

// Values at the top of the integer range round up to 2^31 or 2^32 as
// floats; the lowered conversion must still saturate there instead of
// handing the host a float it cannot convert.
TEST(DoubleToFloatGuestTest, F2iOfADoubleSaturatesAtTheTopOfTheRange)
{
    using Quelmar::Graphics::Shader::Instructions::InstEmit;
    // Floats just below 2^31 are 128 apart, so 2147483584 lies halfway and rounds to 2^31, while
    // 2147483000 becomes 2147483008 and stays in range. Just below 2^32 the step is 256:
    // 4294967040 is exact, but 4294967200 rounds up to 2^32.
    const double inputs[] = {-5.0,         123456.7,     0.0,          -0.0,          2147483000.0,
                             2147483584.0, 2147483647.0, 2147483648.0, 3e9,           4294967040.0,
                             4294967200.0, 4294967295.0, 1e10,         -2147483648.0, -2147483700.0,
                             -1e10,        1e300,        std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (bool isSigned : {true, false})
    {
        SCOPED_TRACE(isSigned ? "S32" : "U32");
        KorvaneTest::EmitterHarness h;
        // F2I.TRUNC with a 32-bit destination and a double in R2:R3 into R0.
        h.Emit({KorvaneTest::Encode(&InstEmit::F2iR)
                    .Rd(0)
                    .Rb(2)
                    .Bits(8, 2, 2)
                    .Bit(12, isSigned)
                    .Bits(10, 2, 3)
                    .Bits(39, 2, 3)});
        ControlFlowGraph graph = ControlFlowGraph::Create(h.Operations());
        std::vector<Function*> functions{Quelmar::Common::New<Function>(graph.Blocks, "main", false, 0, 0)};
        // Function list and manager are new for each signedness. The code is lowered once and then
        // run for each input, so no result can depend on the value being known during lowering.
        HelperFunctionManager manager(functions, ShaderStage::Compute);
        for (BasicBlock* block : graph.Blocks)
        {
            DoubleToFloat::RunPass(&manager, *block);
        }
        for (double input : inputs)
        {
            const auto bits = std::bit_cast<std::uint64_t>(input);
            h.Interpreter.SetGpr(2, static_cast<std::uint32_t>(bits));
            h.Interpreter.SetGpr(3, static_cast<std::uint32_t>(bits >> 32));
            h.Interpreter.RunFunctions(functions, 0);
            EXPECT_EQ(h.Interpreter.Gpr(0), NarrowedF2i(input, isSigned)) << input;
            // A right answer in R0 could still come from converting an out-of-range float, which
            // hosts may treat differently, so the count of such conversions must stay at zero as
            // well.
            EXPECT_EQ(h.Interpreter.UndefinedConversions(), 0) << input;
        }
    }
}


// The saturating conversion of a narrowed double gives a module and a text
// the validators take.
TEST(DoubleToFloatGuestTest, F2iOfADoubleTranslatesForAHostWithoutDoubles)
{
    using Quelmar::Graphics::Shader::Instructions::InstEmit;
    for (bool isSigned : {true, false})
    {
        // The double comes from a constant buffer, so its value is not known during translation
        // and the conversion cannot be folded away. The final store gives R4 a use; without one
        // the conversion could be removed as dead before it reaches the validator.
        const std::vector<std::uint64_t> code = {
            KorvaneTest::Encode(&InstEmit::MovC).Rd(2).Cbuf(3, 0),
            KorvaneTest::Encode(&InstEmit::MovC).Rd(3).Cbuf(3, 1),
            KorvaneTest::Encode(&InstEmit::F2iR).Rd(4).Rb(2).Bits(8, 2, 2).Bit(12, isSigned).Bits(10, 2, 3),
            KorvaneTest::Encode(&InstEmit::Sts).Rd(4).Ra(255).Bits(48, 3, 4),
        };
        for (TargetLanguage target : {TargetLanguage::Spirv, TargetLanguage::Glsl})
        {
            const bool spirv = target == TargetLanguage::Spirv;
            SCOPED_TRACE(std::string(isSigned ? "S32" : "U32") + (spirv ? ", SPIR-V" : ", GLSL"));
            KorvaneTest::FakeGpuAccessor accessor;
            // Makes the translator take the lowering path; with doubles supported this test would
            // not exercise the pass.
            accessor.SupportsShaderFloat64 = false;
            accessor.SharedMemorySize = 64;
            accessor.SetCodeWords(KorvaneTest::StageProgramWords(ShaderStage::Compute, code));
            try
            {
                auto context = Translator::DecodeShader(
                    0, accessor, TranslationOptions{target, spirv ? 1 : 0, TranslationFlags::Compute});
                ShaderProgram program = context->Translate(false);
                EXPECT_EQ(KorvaneTest::ValidateProgram(program, "comp"), "");
            }
            catch (const Quelmar::Common::Exception& e)
            {
                // Turning the exception into a non-fatal failure lets the loops go on to the
                // remaining targets and signedness, with the trace naming the combination that
                // failed.
                ADD_FAILURE() << e.KindName() << ": " << e.Message();
            }
        }
    }
}

} // namespace
