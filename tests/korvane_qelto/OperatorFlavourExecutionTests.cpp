// Every operator family of the structured program, in each of its type
// flavours, run three ways: the structured-program interpreter (the IR's
// own semantics), the SPIR-V module on the CPU Vulkan driver, and the GLSL
// text compiled for Vulkan on the same driver. The operands sit at the edges
// where a wrong opcode, a wrong operand type or a wrong grouping of the text
// shows: sign bits, zero, the integer limits, NaNs, infinities, signed
// zeros and denormals.
//
// Each case reads its operands from a storage buffer (so nothing folds at
// compile time) and stores its result there; one dispatch runs all the
// cases of a table.

#include "DriverTestSuite.h"

#include "Quelmar.Graphics.Shader/CodeGen/Glsl/GlslTestHarness.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/ResourceFixtures.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SpirvTestHarness.h"
#include "support/AstInterpreter.h"
#include "support/SpirvTools.h"

#include "Quelmar.Graphics.Shader/StructuredIr/InstructionInfo.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using I = SpirvTestHarness::IrInstruction;
using SK = SpirvTestHarness::StorageKind;
using AggregateType = SpirvTestHarness::AggregateType;
using IAstNode = SpirvTestHarness::IAstNode;
using Quelmar::Graphics::Shader::ShaderStage;
using Quelmar::Graphics::Shader::StructuredIr::InstructionInfo;

// The generated program, the interpreter's memory and the driver's descriptor lookup in Execute
// all use this one number, so the three runs see the same buffer.
constexpr std::int32_t Binding = 1;
// Operands from word 0, results from here on.
constexpr std::uint32_t OutputBase = 2048;

// The bits are copied, not converted, so the sign of -0.0f, a NaN or a denormal reaches the buffer
// intact. F(1.0f) is 0x3F800000.
std::uint32_t F(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// The payload of this NaN does not matter to a float or double result, because Same accepts any
// NaN where a NaN is expected.
const float Nan = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();
const double DNan = std::numeric_limits<double>::quiet_NaN();
const double DInf = std::numeric_limits<double>::infinity();
// Kept as an unsigned word because the instruction, not the operand, decides the meaning: these
// bits are -2^31 to a signed opcode, 2^31 to an unsigned one and -0.0 to a float one.
constexpr std::uint32_t IntMin = 0x80000000u;
constexpr std::uint32_t IntMax = 0x7FFFFFFFu;
constexpr std::uint32_t AllOnes = 0xFFFFFFFFu;

// An operand of a case: a 32-bit word, or a double (two words, loaded and
// packed).
struct Value
{
    // For a word the upper half is zero. For a double the low 32 bits are loaded from the first
    // input word and the high 32 bits from the next.
    std::uint64_t Bits = 0;
    // Decides in ProgramBuilder::Load whether the operand costs one input word or two.
    bool Double = false;
};

// Takes raw bits, so it also serves for float operands that have no convenient literal, such as
// the denormal W(1).
Value W(std::uint32_t bits)
{
    return {bits, false};
}

// Gives a 32-bit operand. An instruction in its FP64 flavour needs D instead, since nothing widens
// the value on the way.
Value Wf(float value)
{
    return {F(value), false};
}

// Marks the operand as two words. D(1.0) holds 0x3FF0000000000000, which loads as the low word 0
// and then the high word 0x3FF00000.
Value D(double value)
{
    return {std::bit_cast<std::uint64_t>(value), true};
}

// Builds the program of a table: operand loads, the cases' expressions and
// the stores of their results.
class ProgramBuilder
{
public:
    // Keeps a reference only, so the harness must outlive the builder. Check declares the harness
    // first for that reason.
    explicit ProgramBuilder(SpirvTestHarness& h) : h(h) {}

    // Public because the Build functions of the nested cases create their own nodes through it.
    SpirvTestHarness& h;
    // The position of a word here is its word index in the storage buffer. The list is complete
    // only after every case is built, so neither the interpreter nor the driver may be given it
    // earlier.
    std::vector<std::uint32_t> Inputs;

    // Appends a fresh word on every call, even for a repeated value. Each load node is tied to its
    // own slot, so the order in which a case creates its loads changes the slot numbers but not
    // the result.
    IAstNode* LoadWord(std::uint32_t value)
    {
        // The size has to be read before the push: with an empty list the first value gets index
        // 0, the second index 1.
        const auto index = static_cast<std::int32_t>(Inputs.size());
        Inputs.push_back(value);
        return h.Op(I::Load, {h.Const(Binding), h.Const(0), h.Const(index)}, SK::StorageBuffer);
    }

    // Turns a table operand into an expression of the right width, so callers need not know how a
    // double is laid out in the buffer.
    IAstNode* Load(const Value& value)
    {
        if (!value.Double)
        {
            return LoadWord(static_cast<std::uint32_t>(value.Bits));
        }
        // The low word goes first, both in the buffer and as the first operand of the pack, which
        // takes the least significant half first. Swapping them would turn 1.0, with the halves 0
        // and 0x3FF00000, into a denormal.
        IAstNode* low = LoadWord(static_cast<std::uint32_t>(value.Bits));
        IAstNode* high = LoadWord(static_cast<std::uint32_t>(value.Bits >> 32));
        return h.Op(I::PackDouble2x32, {low, high});
    }

    // Stores a result word at output word `index`.
    void Store(std::uint32_t index, IAstNode* value)
    {
        // The statement is appended to the main block, so stores run in the order they are built.
        // The offset keeps results clear of the operands: index 3 is written to word 2051.
        h.Add(h.Main(), h.Op(I::Store,
                             {h.Const(Binding), h.Const(0),
                              h.Const(static_cast<std::int32_t>(OutputBase + index)), value},
                             SK::StorageBuffer));
    }
};

// What a case's result is, for the comparison: a NaN matches any NaN.
enum class Kind
{
    // Compared bit for bit. Integer and comparison results use this, so the word that stands for
    // true must also agree between the runs.
    Word,
    // One output word, compared by bits except for NaN. Zeros of different sign therefore count as
    // different.
    Float,
    // Takes two output words, low half first, which shifts the position of the cases after it.
    Double,
};

// A case carries no expected value. Check takes that from the interpreter, so a new case needs
// only a name, an expression and its result kind.
struct Case
{
    // Used only in the message of a failed comparison.
    std::string Name;
    // Called once, while Check builds the program. It returns the value's expression and leaves
    // the store to Check, which knows the output position.
    std::function<IAstNode*(ProgramBuilder&)> Build;
    // Must agree with what Build returns: Double makes Check unpack the value into two words,
    // while the other kinds store it directly.
    Kind Result = Kind::Word;
};

// One instruction on loaded operands; the result kind follows the
// instruction's destination type.
Case Op(std::string name, I inst, std::vector<Value> sources, std::int32_t index = 0)
{
    // Asking for the destination type rather than looking at the operands matters for instructions
    // such as ConvertFP64ToS32, which reads a double but yields one integer word.
    const AggregateType dest = InstructionInfo::GetDestVarType(inst);
    const Kind kind = dest == AggregateType::FP64   ? Kind::Double
                      : dest == AggregateType::FP32 ? Kind::Float
                                                    : Kind::Word;
    // The instruction, the operands and the index are captured by value because Build runs later,
    // inside Check, when the parameters of this function are gone.
    return {std::move(name),
            [inst, sources, index](ProgramBuilder& b) -> IAstNode*
            {
                // Loads are made here and not when the table is written, since they need the
                // builder of the program that Check is assembling.
                std::vector<IAstNode*> loaded;
                for (const Value& source : sources)
                {
                    loaded.push_back(b.Load(source));
                }
                // The operand count is known only at run time, so the node is created from a span
                // instead of a braced list. It lives in the program's arena, and nothing here has
                // to free it.
                auto* operation = b.h.Info.NodeArena().New<SpirvTestHarness::AstOperation>(
                    inst, SK::None, false, std::span<IAstNode* const>(loaded),
                    static_cast<std::int32_t>(loaded.size()));
                // Picks the component for the unpack instructions. With index 1, unpacking the
                // double -2.0 gives its high word 0xC0000000, while index 0 would give the low
                // word 0.
                operation->Index = index;
                return operation;
            },
            kind};
}

// What one way of running the program stored at the result words.
struct HostRun
{
    // Empty means that the run succeeded. Otherwise Words is left empty, so this has to be tested
    // before any result is read.
    std::string Failure;
    // Holds only the results: element 0 is buffer word OutputBase.
    std::vector<std::uint32_t> Words;
};

// The interpreter's results are the reference for both driver runs. The two driver runs are not
// compared with each other, so a failure tells which of the two translations departs from the IR.
class OperatorFlavourExecutionTest : public DriverOnlyTestSuite<>
{
protected:
    // Builds the program of `cases`, runs it three ways and compares the
    // module's and the text's results with the interpreter's.
    void Check(const std::vector<Case>& cases)
    {
        // Each table gets a fresh harness, so node lists, inputs and helper flags do not carry
        // over from another table.
        SpirvTestHarness h(ShaderStage::Compute);
        ResourceFixtures::AddStorageBuffer(h, Binding);
        // Set before any code is generated, because the conversion and double tables use 64-bit
        // floats.
        h.HostCapabilities.SupportsShaderFloat64 = true;
        // The program is put together by hand from nodes, so the helpers for the high half of a
        // product are marked as used here. This is done for every table, though only the integer
        // one multiplies that way; the OR keeps flags that are already set.
        h.Info.UsedHelperFunctions |=
            Quelmar::Graphics::Shader::StructuredIr::HelperFunctionsMask::MultiplyHighS32 |
            Quelmar::Graphics::Shader::StructuredIr::HelperFunctionsMask::MultiplyHighU32;
        ProgramBuilder builder(h);
        // Maps a case to its first output word. The case number alone will not do, since doubles
        // take two words: the kinds Word, Double, Word start at 0, 1 and 3, with 4 words in all.
        std::vector<std::uint32_t> firstWord;
        std::uint32_t outputs = 0;
        for (const Case& c : cases)
        {
            firstWord.push_back(outputs);
            // Building the expression also appends the case's operands to builder.Inputs.
            IAstNode* value = c.Build(builder);
            if (c.Result == Kind::Double)
            {
                // Both halves are taken from the same double, so the value is assigned to a local
                // first and the expression is evaluated once, not once for each half.
                auto* local = h.Local(AggregateType::FP64);
                h.Add(h.Main(), h.Assign(local, value));
                for (std::int32_t half = 0; half < 2; half++)
                {
                    auto* unpack = h.Op(I::UnpackDouble2x32, {local});
                    // Half 0 is the low word and half 1 the high word, the order in which DoubleAt
                    // puts them together again.
                    unpack->Index = half;
                    builder.Store(outputs++, unpack);
                }
            }
            else
            {
                builder.Store(outputs++, value);
            }
        }
        // More operands than this would run into the result area and be overwritten by stores.
        // Exactly 2048 still fit, the last at word 2047. Execute also relies on this limit when it
        // copies the inputs into its buffer.
        ASSERT_LE(builder.Inputs.size(), OutputBase);

        AstInterpreter interpreter;
        // The interpreter starts from the same operand words that the driver's buffer will hold.
        // Its memory must be filled before Run and read only after it.
        interpreter.Machine().SetMemoryWords(SK::StorageBuffer, Binding, builder.Inputs);
        interpreter.Run(h.Info);
        // The cases stay where every host computes the same.
        ASSERT_EQ(interpreter.Machine().UndefinedShifts(), 0);
        // Shift counts in the tables stop at 31, and bit ranges end at bit 32 at the latest, as in
        // offset 28 with 4 bits or offset 32 with none. A case beyond that ends the test here,
        // before the driver runs.
        ASSERT_EQ(interpreter.Machine().UndefinedBitfields(), 0);
        ASSERT_EQ(interpreter.Machine().UndefinedConversions(), 0);
        std::vector<std::uint32_t> expected(outputs);
        for (std::uint32_t i = 0; i < outputs; i++)
        {
            // Read from the same word positions that Store wrote, so expected[i] lines up with
            // Words[i] of a driver run.
            expected[i] = interpreter.Machine().MemoryWord(SK::StorageBuffer, Binding, OutputBase + i);
        }

        std::vector<std::uint8_t> module = h.Generate();
        // An empty string means that the validator had no complaint. The disassembly is only added
        // to the failure message.
        ASSERT_EQ(ValidateSpirv(module), "") << DisassembleSpirv(module, false);
        const std::string text = GenerateValidGlsl(h);
        std::vector<std::uint8_t> textModule;
        // The text becomes a SPIR-V module too, so from here on both translations go through the
        // same Execute.
        ASSERT_EQ(CompileGlsl(text, "comp", textModule), "") << text;

        // The direct module runs first, then the one compiled from the text.
        for (const bool isText : {false, true})
        {
            SCOPED_TRACE(isText ? "GLSL text" : "module");
            const HostRun run = Execute(isText ? textModule : module, builder.Inputs, outputs);
            // This has to stop the test rather than just record a failure: after a failed run
            // Words is empty, and the comparisons below would read past its end.
            ASSERT_EQ(run.Failure, "") << (isText ? text : DisassembleSpirv(module, false));
            // Collected over all cases so that a long program text is printed once at the end and
            // not with each mismatch.
            bool allSame = true;
            for (std::size_t i = 0; i < cases.size(); i++)
            {
                const std::uint32_t at = firstWord[i];
                const bool same = Same(cases[i].Result, expected, run.Words, at);
                allSame = allSame && same;
                // An expectation, not an assertion, so one run reports every case that differs.
                EXPECT_TRUE(same) << cases[i].Name << ": expected " << Show(cases[i].Result, expected, at)
                                  << ", got " << Show(cases[i].Result, run.Words, at);
            }
            if (isText)
            {
                EXPECT_TRUE(allSame) << "The text:\n" << text;
            }
        }
    }

private:
    // Runs one module on the driver with a newly filled buffer, so the second run cannot pick up
    // results left by the first.
    HostRun Execute(const std::vector<std::uint8_t>& module, const std::vector<std::uint32_t>& inputs,
                    std::uint32_t outputs)
    {
        std::vector<VulkanPipelineHarness::Resource> resources;
        // Position of the case buffer in the resource list. Results come back in list order, not
        // by binding number, so it is remembered for the read at the end.
        std::size_t storage = 0;
        // The list follows the bindings that the module itself declares, so it need not be the
        // same for the direct module and the one compiled from text.
        for (const VulkanPipelineHarness::Binding& binding : VulkanPipelineHarness::BindingsOfModule(module))
        {
            VulkanPipelineHarness::Resource resource;
            resource.Number = binding.Number;
            resource.Type = binding.Type;
            if (binding.Type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER && binding.Number == Binding)
            {
                storage = resources.size();
                // Sized to end right after the last result: 4 results need 4 * 2052 = 8208 bytes.
                // The zero fill gives a result that was not stored a fixed value.
                resource.Bytes.assign(4 * (OutputBase + outputs), 0);
                std::memcpy(resource.Bytes.data(), inputs.data(), 4 * inputs.size());
            }
            else
            {
                // Any other binding of the module still needs a resource behind it. It gets zeroed
                // memory, as no case reads its operands from there.
                resource.Bytes.assign(4096, 0);
            }
            resources.push_back(std::move(resource));
        }
        // A single workgroup is enough, since each case writes to its own fixed words.
        const VulkanPipelineHarness::Results results = harness_->RunCompute(module, resources, {1, 1, 1});
        HostRun run;
        run.Failure = results.Failure;
        // After a failure the results are not touched, and the caller sees the message with an
        // empty word list.
        if (run.Failure.empty())
        {
            run.Words.resize(outputs);
            // Skips the operand area, 4 * 2048 = 8192 bytes, and copies only the results.
            std::memcpy(run.Words.data(), results.Resources[storage].data() + 4 * OutputBase, 4 * outputs);
        }
        return run;
    }

    // There is no tolerance here: apart from NaNs, results must agree in every bit. Table operands
    // therefore have to give results that the interpreter and a driver both reach exactly.
    static bool Same(Kind kind, const std::vector<std::uint32_t>& expected,
                     const std::vector<std::uint32_t>& got, std::uint32_t at)
    {
        switch (kind)
        {
        case Kind::Float:
            // Only an expected NaN opens the loose comparison. If a number is expected and the
            // driver gives a NaN, the bits differ and the case fails.
            if (std::isnan(std::bit_cast<float>(expected[at])))
            {
                return std::isnan(std::bit_cast<float>(got[at]));
            }
            return expected[at] == got[at];
        case Kind::Double:
            // NaN has to be judged on the joined value, because neither half tells it alone: the
            // mantissa bits that separate a NaN from an infinity are spread over both words.
            if (std::isnan(DoubleAt(expected, at)))
            {
                return std::isnan(DoubleAt(got, at));
            }
            // Comparing the two words instead of the doubles keeps 0.0 and -0.0 apart, which == on
            // doubles would not.
            return expected[at] == got[at] && expected[at + 1] == got[at + 1];
        default:
            return expected[at] == got[at];
        }
    }

    static double DoubleAt(const std::vector<std::uint32_t>& words, std::uint32_t at)
    {
        // The high word is widened to 64 bits before the shift; shifting a 32-bit value by 32
        // would be undefined. The words 0 and 0x40000000 give 2.0.
        return std::bit_cast<double>(std::uint64_t{words[at + 1]} << 32 | words[at]);
    }

    // Writes the bits as well as the value, because two results can print as the same decimal
    // number and still differ in the last bit.
    static std::string Show(Kind kind, const std::vector<std::uint32_t>& words, std::uint32_t at)
    {
        std::ostringstream text;
        // Hex and the fill character stay in force, but the width applies only to the next number,
        // so the double branch sets it again for its second word.
        text << "0x" << std::hex << std::setw(8) << std::setfill('0');
        if (kind == Kind::Double)
        {
            // The high word comes first, so both halves read as one 64-bit number: 2.0 is shown as
            // 0x4000000000000000 (2).
            text << words[at + 1] << std::setw(8) << words[at] << " (" << std::dec << DoubleAt(words, at)
                 << ")";
        }
        else
        {
            text << words[at];
            if (kind == Kind::Float)
            {
                text << " (" << std::dec << std::bit_cast<float>(words[at]) << ")";
            }
        }
        return text.str();
    }
};

// The flavour is a flag combined with the opcode. Without it, I::Add in these tables adds the
// words as integers, so the bits of 1.0f and 1.0f would give 0x7F000000 and not 2.0.
I Fp32(I inst)
{
    return inst | I::FP32;
}

// Operands of such an instruction come from D, apart from those that are not doubles, such as the
// condition of a select.
I Fp64(I inst)
{
    return inst | I::FP64;
}

// Integer flavours: signed and unsigned opcodes, wrap-around, the limits.
TEST_F(OperatorFlavourExecutionTest, IntegerFlavoursAtTheEdges)
{
    // Many pairs give the same words to a signed and an unsigned opcode so that a mix-up changes
    // the result. The minimum of 0xFFFFFFFF and 1 is 0xFFFFFFFF when signed and 1 when unsigned;
    // 0xFFFFFFFE / 2 is -1 when signed and 0x7FFFFFFF when unsigned. The wrapping product 0x10001
    // * 0xFFFF0001 leaves 1 in the low word.
    std::vector<Case> cases = {
        Op("abs INT_MIN", I::Absolute, {W(IntMin)}),
        Op("abs -5", I::Absolute, {W(static_cast<std::uint32_t>(-5))}),
        Op("negate INT_MIN", I::Negate, {W(IntMin)}),
        Op("negate 7", I::Negate, {W(7)}),
        Op("add wraps", I::Add, {W(IntMax), W(1)}),
        Op("subtract wraps", I::Subtract, {W(0), W(IntMin)}),
        Op("multiply wraps", I::Multiply, {W(0x10001), W(0xFFFF0001u)}),
        Op("divide -7 / 2 truncates", I::Divide, {W(static_cast<std::uint32_t>(-7)), W(2)}),
        Op("divide 7 / -2", I::Divide, {W(7), W(static_cast<std::uint32_t>(-2))}),
        Op("divide 0xFFFFFFFE / 2 is signed", I::Divide, {W(0xFFFFFFFEu), W(2)}),
        Op("min signed", I::Minimum, {W(AllOnes), W(1)}),
        Op("max signed", I::Maximum, {W(AllOnes), W(1)}),
        Op("min limits", I::Minimum, {W(IntMax), W(IntMin)}),
        Op("min unsigned", I::MinimumU32, {W(AllOnes), W(1)}),
        Op("max unsigned", I::MaximumU32, {W(AllOnes), W(1)}),
        Op("clamp signed", I::Clamp, {W(IntMin), W(static_cast<std::uint32_t>(-3)), W(10)}),
        Op("clamp unsigned", I::ClampU32, {W(IntMin), W(3), W(10)}),
        Op("less signed", I::CompareLess, {W(AllOnes), W(1)}),
        Op("less or equal signed", I::CompareLessOrEqual, {W(IntMin), W(IntMax)}),
        Op("greater signed", I::CompareGreater, {W(1), W(AllOnes)}),
        Op("greater or equal signed", I::CompareGreaterOrEqual, {W(AllOnes), W(AllOnes)}),
        Op("equal", I::CompareEqual, {W(IntMin), W(IntMin)}),
        Op("not equal", I::CompareNotEqual, {W(IntMin), W(0)}),
        Op("less unsigned", I::CompareLessU32, {W(AllOnes), W(1)}),
        Op("less or equal unsigned", I::CompareLessOrEqualU32, {W(1), W(AllOnes)}),
        Op("greater unsigned", I::CompareGreaterU32, {W(AllOnes), W(1)}),
        Op("greater or equal unsigned", I::CompareGreaterOrEqualU32, {W(IntMin), W(IntMax)}),
        Op("shift left 31", I::ShiftLeft, {W(3), W(31)}),
        Op("shift right arithmetic 31", I::ShiftRightS32, {W(IntMin), W(31)}),
        Op("shift right arithmetic 4", I::ShiftRightS32, {W(0xF0000000u), W(4)}),
        Op("shift right logical 31", I::ShiftRightU32, {W(IntMin), W(31)}),
        Op("shift right logical 4", I::ShiftRightU32, {W(0xF0000000u), W(4)}),
        Op("and", I::BitwiseAnd, {W(0xF0F0F0F0u), W(0x3C3C3C3Cu)}),
        Op("or", I::BitwiseOr, {W(0xF0F0F0F0u), W(0x0F000001u)}),
        Op("xor", I::BitwiseExclusiveOr, {W(AllOnes), W(IntMin)}),
        Op("not", I::BitwiseNot, {W(IntMax)}),
        Op("bit count", I::BitCount, {W(AllOnes)}),
        Op("bit reverse", I::BitfieldReverse, {W(0x00000003u)}),
        Op("extract signed nibble", I::BitfieldExtractS32, {W(0x000000F0u), W(4), W(4)}),
        Op("extract signed top bit", I::BitfieldExtractS32, {W(IntMin), W(31), W(1)}),
        Op("extract signed whole word", I::BitfieldExtractS32, {W(0x87654321u), W(0), W(32)}),
        Op("extract signed nothing", I::BitfieldExtractS32, {W(AllOnes), W(5), W(0)}),
        Op("extract unsigned nibble", I::BitfieldExtractU32, {W(0x000000F0u), W(4), W(4)}),
        Op("extract unsigned top bit", I::BitfieldExtractU32, {W(IntMin), W(31), W(1)}),
        Op("extract unsigned whole word", I::BitfieldExtractU32, {W(0x87654321u), W(0), W(32)}),
        Op("insert top nibble", I::BitfieldInsert, {W(0x12345678u), W(0xFFFFFFFAu), W(28), W(4)}),
        Op("insert whole word", I::BitfieldInsert, {W(0x12345678u), W(0x87654321u), W(0), W(32)}),
        Op("insert nothing", I::BitfieldInsert, {W(0x12345678u), W(AllOnes), W(32), W(0)}),
        Op("find msb signed -1", I::FindMSBS32, {W(AllOnes)}),
        Op("find msb signed -2", I::FindMSBS32, {W(0xFFFFFFFEu)}),
        Op("find msb signed INT_MIN", I::FindMSBS32, {W(IntMin)}),
        Op("find msb signed 0", I::FindMSBS32, {W(0)}),
        Op("find msb signed INT_MAX", I::FindMSBS32, {W(IntMax)}),
        Op("find msb unsigned INT_MIN", I::FindMSBU32, {W(IntMin)}),
        Op("find msb unsigned 0", I::FindMSBU32, {W(0)}),
        Op("find lsb 0", I::FindLSB, {W(0)}),
        Op("find lsb INT_MIN", I::FindLSB, {W(IntMin)}),
        Op("multiply high signed -1 * 2", I::MultiplyHighS32, {W(AllOnes), W(2)}),
        Op("multiply high signed INT_MIN squared", I::MultiplyHighS32, {W(IntMin), W(IntMin)}),
        Op("multiply high unsigned", I::MultiplyHighU32, {W(AllOnes), W(AllOnes)}),
        Op("select", I::ConditionalSelect, {W(2), W(IntMin), W(5)}),
        Op("select false", I::ConditionalSelect, {W(0), W(IntMin), W(5)}),
        Op("logical and", I::LogicalAnd, {W(IntMin), W(1)}),
        Op("logical or", I::LogicalOr, {W(0), W(0)}),
        Op("logical xor", I::LogicalExclusiveOr, {W(IntMin), W(AllOnes)}),
        Op("logical not", I::LogicalNot, {W(IntMin)}),
    };
    // Some results that are easy to get wrong: bits 4 to 7 of 0xF0 extract as -1 when signed and
    // as 15 when unsigned. Inserting 0xA at bit 28 of 0x12345678 gives 0xA2345678. The signed
    // top-bit search looks for the highest bit that differs from the sign, so -2 gives 0, INT_MIN
    // gives 30, and both 0 and -1 give -1.
    Check(cases);
}

// Conversions between integers, floats and doubles at the ends of their
// ranges and where rounding matters.
TEST_F(OperatorFlavourExecutionTest, ConversionsAtRangeEdges)
{
    // Operands sit just inside the target range, because a conversion outside it is undefined and
    // ends the test in Check. 2147483520 is the largest float below 2^31 and 4294967040 the
    // largest below 2^32; -0.5 may go to unsigned because it truncates to 0. 16777217 lies halfway
    // between two floats and rounds to the even one, 16777216.
    std::vector<Case> cases = {
        Op("s32 to f32 INT_MIN", I::ConvertS32ToFP32, {W(IntMin)}),
        Op("s32 to f32 rounds", I::ConvertS32ToFP32, {W(16777217)}),
        Op("s32 to f32 -1", I::ConvertS32ToFP32, {W(AllOnes)}),
        Op("u32 to f32 0xFFFFFFFF", I::ConvertU32ToFP32, {W(AllOnes)}),
        Op("u32 to f32 INT_MIN", I::ConvertU32ToFP32, {W(IntMin)}),
        Op("f32 to s32 -1.5", I::ConvertFP32ToS32, {Wf(-1.5f)}),
        Op("f32 to s32 near INT_MAX", I::ConvertFP32ToS32, {Wf(2147483520.0f)}),
        Op("f32 to s32 -2^31", I::ConvertFP32ToS32, {Wf(-2147483648.0f)}),
        Op("f32 to u32 near 2^32", I::ConvertFP32ToU32, {Wf(4294967040.0f)}),
        Op("f32 to u32 0.99", I::ConvertFP32ToU32, {Wf(0.99f)}),
        Op("f32 to u32 -0.5", I::ConvertFP32ToU32, {Wf(-0.5f)}),
        Op("f64 to s32 -2^31", I::ConvertFP64ToS32, {D(-2147483648.0)}),
        Op("f64 to s32 -2.75", I::ConvertFP64ToS32, {D(-2.75)}),
        Op("f64 to u32 2^32 - 1", I::ConvertFP64ToU32, {D(4294967295.0)}),
        Op("f64 to u32 2^31 + 0.5", I::ConvertFP64ToU32, {D(2147483648.5)}),
        Op("s32 to f64 INT_MIN", I::ConvertS32ToFP64, {W(IntMin)}),
        Op("u32 to f64 0xFFFFFFFF", I::ConvertU32ToFP64, {W(AllOnes)}),
        Op("f32 to f64 NaN", I::ConvertFP32ToFP64, {Wf(Nan)}),
        Op("f32 to f64 -inf", I::ConvertFP32ToFP64, {Wf(-Inf)}),
        Op("f32 to f64 -0", I::ConvertFP32ToFP64, {Wf(-0.0f)}),
        Op("f64 to f32 rounds to even", I::ConvertFP64ToFP32, {D(1.0 + std::ldexp(1.0, -24))}),
        Op("f64 to f32 overflows", I::ConvertFP64ToFP32, {D(1e39)}),
        Op("f64 to f32 -0", I::ConvertFP64ToFP32, {D(-0.0)}),
        Op("unpack double high", I::UnpackDouble2x32, {D(-2.0)}, 1),
        Op("unpack half high", I::UnpackHalf2x16, {W(0xC0003C00u)}, 1),
        Op("pack half", I::PackHalf2x16, {Wf(1.0f), Wf(-2.0f)}),
    };
    // The two pack and unpack halves mirror each other: packing 1.0 and -2.0 gives 0xC0003C00, and
    // component 1 of that word is -2.0 again. The double 2147483648.5 must become 0x80000000,
    // which a signed conversion could not represent.
    Check(cases);
}

// Float flavours: NaNs and infinities through arithmetic, compares (all
// ordered), minimum, maximum and clamp (a NaN gives the other operand),
// the rounding functions at halves and signed zeros.
TEST_F(OperatorFlavourExecutionTest, FloatFlavoursAtTheEdges)
{
    // The denormal cases show whether small values are flushed to zero: the words 1 and 0x807FFFFF
    // add up to 0x807FFFFE, and 0x80000001 is less than zero only if it is kept. A floored modulo
    // turns -1 mod 3 into 2 and 5.5 mod -2 into -0.5, where a truncated one gives -1 and 1.5.
    std::vector<Case> cases = {
        Op("add inf - inf", Fp32(I::Add), {Wf(Inf), Wf(-Inf)}),
        Op("add -0 + -0", Fp32(I::Add), {Wf(-0.0f), Wf(-0.0f)}),
        Op("subtract 0 - 0", Fp32(I::Subtract), {Wf(0.0f), Wf(0.0f)}),
        Op("subtract order", Fp32(I::Subtract), {Wf(1.0f), Wf(3.0f)}),
        Op("multiply inf * 0", Fp32(I::Multiply), {Wf(Inf), Wf(0.0f)}),
        Op("multiply -0 * 5", Fp32(I::Multiply), {Wf(-0.0f), Wf(5.0f)}),
        Op("divide order", Fp32(I::Divide), {Wf(1.0f), Wf(4.0f)}),
        Op("divide 1 / -0", Fp32(I::Divide), {Wf(1.0f), Wf(-0.0f)}),
        Op("modulo -1 mod 3", Fp32(I::Modulo), {Wf(-1.0f), Wf(3.0f)}),
        Op("modulo 5.5 mod -2", Fp32(I::Modulo), {Wf(5.5f), Wf(-2.0f)}),
        Op("min NaN first", Fp32(I::Minimum), {Wf(Nan), Wf(2.0f)}),
        Op("min NaN second", Fp32(I::Minimum), {Wf(-2.0f), Wf(Nan)}),
        Op("max NaN first", Fp32(I::Maximum), {Wf(Nan), Wf(-Inf)}),
        Op("max NaN second", Fp32(I::Maximum), {Wf(3.0f), Wf(Nan)}),
        Op("min ordinary", Fp32(I::Minimum), {Wf(3.0f), Wf(-4.0f)}),
        Op("add denormals", Fp32(I::Add), {W(1), W(0x807FFFFFu)}),
        Op("multiply to a denormal", Fp32(I::Multiply), {Wf(1e-20f), Wf(1e-20f)}),
        Op("denormal less than zero", Fp32(I::CompareLess), {W(0x80000001u), Wf(0.0f)}),
        Op("clamp NaN", Fp32(I::Clamp), {Wf(Nan), Wf(1.0f), Wf(2.0f)}),
        Op("clamp NaN bounds", Fp32(I::Clamp), {Wf(5.0f), Wf(Nan), Wf(Nan)}),
        Op("clamp above", Fp32(I::Clamp), {Wf(5.0f), Wf(1.0f), Wf(2.0f)}),
        Op("less NaN", Fp32(I::CompareLess), {Wf(Nan), Wf(1.0f)}),
        Op("less or equal NaN", Fp32(I::CompareLessOrEqual), {Wf(1.0f), Wf(Nan)}),
        Op("greater NaN", Fp32(I::CompareGreater), {Wf(Nan), Wf(Nan)}),
        Op("greater or equal NaN", Fp32(I::CompareGreaterOrEqual), {Wf(Nan), Wf(-Inf)}),
        Op("equal NaN", Fp32(I::CompareEqual), {Wf(Nan), Wf(Nan)}),
        Op("not equal NaN", Fp32(I::CompareNotEqual), {Wf(Nan), Wf(1.0f)}),
        Op("not equal zeros", Fp32(I::CompareNotEqual), {Wf(0.0f), Wf(-0.0f)}),
        Op("equal zeros", Fp32(I::CompareEqual), {Wf(0.0f), Wf(-0.0f)}),
        Op("less -inf", Fp32(I::CompareLess), {Wf(-Inf), Wf(-3.0e38f)}),
        Op("abs -0", Fp32(I::Absolute), {Wf(-0.0f)}),
        Op("abs -inf", Fp32(I::Absolute), {Wf(-Inf)}),
        Op("negate 0", Fp32(I::Negate), {Wf(0.0f)}),
        Op("negate -2", Fp32(I::Negate), {Wf(-2.0f)}),
        Op("floor -0.5", Fp32(I::Floor), {Wf(-0.5f)}),
        Op("ceiling -0.5", Fp32(I::Ceiling), {Wf(-0.5f)}),
        Op("truncate -1.75", Fp32(I::Truncate), {Wf(-1.75f)}),
        Op("round 2.5 to even", Fp32(I::Round), {Wf(2.5f)}),
        Op("round -3.5 to even", Fp32(I::Round), {Wf(-3.5f)}),
        Op("square root 4", Fp32(I::SquareRoot), {Wf(4.0f)}),
        Op("square root -1", Fp32(I::SquareRoot), {Wf(-1.0f)}),
        Op("square root -0", Fp32(I::SquareRoot), {Wf(-0.0f)}),
        Op("reciprocal square root 0.25", Fp32(I::ReciprocalSquareRoot), {Wf(0.25f)}),
        Op("reciprocal square root inf", Fp32(I::ReciprocalSquareRoot), {Wf(Inf)}),
        Op("exp2 -1", Fp32(I::ExponentB2), {Wf(-1.0f)}),
        Op("exp2 -inf", Fp32(I::ExponentB2), {Wf(-Inf)}),
        Op("log2 0.25", Fp32(I::LogarithmB2), {Wf(0.25f)}),
        Op("log2 0", Fp32(I::LogarithmB2), {Wf(0.0f)}),
        Op("sine 0", Fp32(I::Sine), {Wf(0.0f)}),
        Op("cosine 0", Fp32(I::Cosine), {Wf(0.0f)}),
        Op("fma exact", Fp32(I::FusedMultiplyAdd), {Wf(2.0f), Wf(3.0f), Wf(-1.0f)}),
        Op("fma NaN", Fp32(I::FusedMultiplyAdd), {Wf(Inf), Wf(0.0f), Wf(1.0f)}),
        Op("is NaN", Fp32(I::IsNan), {Wf(-Nan)}),
        Op("is NaN of inf", Fp32(I::IsNan), {Wf(Inf)}),
        Op("select float", Fp32(I::ConditionalSelect), {W(1), Wf(-0.0f), Wf(Nan)}),
    };
    // Because comparison is by bits, the functions with loose precision get arguments whose
    // results are exact: exp2(-1) is 0.5, log2(0.25) is -2, and the reciprocal square root of 0.25
    // is 2. An argument such as sine of 1 could differ in the last bit between interpreter and
    // driver and fail without any wrong opcode.
    Check(cases);
}

// The same families in double precision.
TEST_F(OperatorFlavourExecutionTest, DoubleFlavoursAtTheEdges)
{
    // Several operands differ from 1.0 only in bits that single precision lacks. 1 + 2^-52 is the
    // next double after 1.0, so "not equal" and "greater" would turn false if the operands passed
    // through a float. 1 + 2^-53 is a tie and rounds back to 1.0.
    std::vector<Case> cases = {
        Op("add inf - inf", Fp64(I::Add), {D(DInf), D(-DInf)}),
        Op("add -0 + -0", Fp64(I::Add), {D(-0.0), D(-0.0)}),
        Op("add rounds", Fp64(I::Add), {D(1.0), D(std::ldexp(1.0, -53))}),
        Op("subtract order", Fp64(I::Subtract), {D(1.0), D(3.0)}),
        Op("multiply -0 * 5", Fp64(I::Multiply), {D(-0.0), D(5.0)}),
        Op("divide order", Fp64(I::Divide), {D(1.0), D(3.0)}),
        Op("min NaN first", Fp64(I::Minimum), {D(DNan), D(2.0)}),
        Op("max NaN second", Fp64(I::Maximum), {D(3.0), D(DNan)}),
        Op("min ordinary", Fp64(I::Minimum), {D(3.0), D(-4.0)}),
        Op("clamp NaN", Fp64(I::Clamp), {D(DNan), D(1.0), D(2.0)}),
        Op("clamp below", Fp64(I::Clamp), {D(-5.0), D(1.0), D(2.0)}),
        Op("less NaN", Fp64(I::CompareLess), {D(DNan), D(1.0)}),
        Op("greater or equal NaN", Fp64(I::CompareGreaterOrEqual), {D(DNan), D(-DInf)}),
        Op("equal NaN", Fp64(I::CompareEqual), {D(DNan), D(DNan)}),
        Op("not equal NaN", Fp64(I::CompareNotEqual), {D(1.0), D(DNan)}),
        Op("not equal", Fp64(I::CompareNotEqual), {D(1.0), D(1.0 + std::ldexp(1.0, -52))}),
        Op("less or equal", Fp64(I::CompareLessOrEqual), {D(-DInf), D(-1e308)}),
        Op("greater", Fp64(I::CompareGreater), {D(1.0 + std::ldexp(1.0, -52)), D(1.0)}),
        Op("abs -0", Fp64(I::Absolute), {D(-0.0)}),
        Op("negate 0", Fp64(I::Negate), {D(0.0)}),
        Op("floor -0.5", Fp64(I::Floor), {D(-0.5)}),
        Op("ceiling -0.5", Fp64(I::Ceiling), {D(-0.5)}),
        Op("truncate -1.75", Fp64(I::Truncate), {D(-1.75)}),
        Op("round 2.5 to even", Fp64(I::Round), {D(2.5)}),
        Op("square root 4", Fp64(I::SquareRoot), {D(4.0)}),
        Op("reciprocal square root 0.25", Fp64(I::ReciprocalSquareRoot), {D(0.25)}),
        Op("fma exact", Fp64(I::FusedMultiplyAdd), {D(2.0), D(3.0), D(-1.0)}),
        Op("modulo -1 mod 3", Fp64(I::Modulo), {D(-1.0), D(3.0)}),
        Op("is NaN", Fp64(I::IsNan), {D(DNan)}),
        Op("select double", Fp64(I::ConditionalSelect), {W(0), D(1.0), D(-0.0)}),
    };
    // Comparisons and the NaN test still store one word each, although their operands take two,
    // because Op derives the kind from the destination. In the select, the condition is a plain
    // word and only the two choices are doubles.
    Check(cases);
}

// Nested operators, printed as one GLSL expression: groupings the operator
// precedence must keep, booleans inside integer operators, selects inside
// selects, and negative literals under a unary operator.
TEST_F(OperatorFlavourExecutionTest, NestedOperatorsKeepTheirGrouping)
{
    using B = ProgramBuilder;
    // Unlike Op, this cannot derive the result kind from an instruction, so a tree with a float
    // result has to pass Kind::Float itself. With the default, two NaNs with different payloads
    // would count as a mismatch.
    const auto tree = [](std::string name, std::function<IAstNode*(B&)> build, Kind kind = Kind::Word) {
        return Case{std::move(name), std::move(build), kind};
    };
    std::vector<Case> cases = {
        tree("(a & b) << c",
             [](B& b)
             {
                 return b.h.Op(I::ShiftLeft,
                               {b.h.Op(I::BitwiseAnd, {b.LoadWord(0xFF), b.LoadWord(0x0F)}), b.LoadWord(4)});
             }),
        tree("(a << b) & c",
             [](B& b)
             {
                 // (0xFF << 4) & 0xF0 is 0xF0. Grouped the other way, 4 & 0xF0 is 0 and the result
                 // would be 0xFF.
                 return b.h.Op(I::BitwiseAnd,
                               {b.h.Op(I::ShiftLeft, {b.LoadWord(0xFF), b.LoadWord(4)}), b.LoadWord(0x0F0)});
             }),
        tree("a << (b & c)",
             [](B& b)
             {
                 // The mask brings the count from 63 down to 31, so the result is 0x80000000. It
                 // also keeps the shift defined, which Check insists on.
                 return b.h.Op(I::ShiftLeft,
                               {b.LoadWord(1), b.h.Op(I::BitwiseAnd, {b.LoadWord(0x3F), b.LoadWord(0x1F)})});
             }),
        tree("(a << b) + c",
             [](B& b) {
                 // Addition binds tighter than a shift in GLSL, so parentheses are needed here: (1
                 // << 3) + 1 is 9, and without them 1 << 4 would be 16.
                 return b.h.Op(I::Add, {b.h.Op(I::ShiftLeft, {b.LoadWord(1), b.LoadWord(3)}), b.LoadWord(1)});
             }),
        tree("a << (b + c)",
             [](B& b) {
                 // The counterpart of the case above, with 16 as the right result and 9 as the
                 // wrong one.
                 return b.h.Op(I::ShiftLeft, {b.LoadWord(1), b.h.Op(I::Add, {b.LoadWord(3), b.LoadWord(1)})});
             }),
        tree("(a ^ b) | (c & d)",
             [](B& b)
             {
                 return b.h.Op(I::BitwiseOr,
                               {b.h.Op(I::BitwiseExclusiveOr, {b.LoadWord(0xF0), b.LoadWord(0xFF)}),
                                b.h.Op(I::BitwiseAnd, {b.LoadWord(0x300), b.LoadWord(0x100)})});
             }),
        tree("a ^ (b | c)",
             [](B& b)
             {
                 return b.h.Op(
                     I::BitwiseExclusiveOr,
                     {b.LoadWord(0xFF), b.h.Op(I::BitwiseOr, {b.LoadWord(0xF0), b.LoadWord(0x100)})});
             }),
        tree("a & (b ^ c)",
             [](B& b)
             {
                 // 0xF0 ^ 0x1FF is 0x10F, and the mask leaves 0x0F. If the AND came first, the
                 // result would be 0x10F.
                 return b.h.Op(I::BitwiseAnd,
                               {b.LoadWord(0xFF),
                                b.h.Op(I::BitwiseExclusiveOr, {b.LoadWord(0xF0), b.LoadWord(0x1FF)})});
             }),
        tree("(a & b) == c",
             [](B& b) {
                 // Equality binds tighter than & in GLSL. With the right grouping 6 & 3 equals 2
                 // and the result is true; otherwise 3 == 2 is false and the result 0.
                 return b.h.Op(I::CompareEqual,
                               {b.h.Op(I::BitwiseAnd, {b.LoadWord(6), b.LoadWord(3)}), b.LoadWord(2)});
             }),
        tree("(a < b) & c",
             [](B& b)
             {
                 // A boolean used as an integer operand: the result depends on the word that
                 // stands for true, since 1 & 0x50 is 0 but all ones would give 0x50. The
                 // interpreter decides which is expected.
                 return b.h.Op(I::BitwiseAnd, {b.h.Op(I::CompareLess, {b.LoadWord(AllOnes), b.LoadWord(1)}),
                                               b.LoadWord(0x50)});
             }),
        tree("a | (b <u c)",
             [](B& b)
             {
                 // Unsigned, 1 is less than 0xFFFFFFFF, and true adds to 0x100. A signed
                 // comparison against -1 would be false and leave 0x100 as it is.
                 return b.h.Op(
                     I::BitwiseOr,
                     {b.LoadWord(0x100), b.h.Op(I::CompareLessU32, {b.LoadWord(1), b.LoadWord(AllOnes)})});
             }),
        tree("(a - b) <u c",
             [](B& b) {
                 // The subtraction gives 0xFFFFFFFF, which is not below 5 as unsigned. A signed
                 // comparison would see -1 and answer true.
                 return b.h.Op(I::CompareLessU32,
                               {b.h.Op(I::Subtract, {b.LoadWord(0), b.LoadWord(1)}), b.LoadWord(5)});
             }),
        tree("(a >>u b) < c",
             [](B& b)
             {
                 // The logical shift gives 0x40000000, which is not negative, so the result is
                 // false. An arithmetic shift would give 0xC0000000 and turn it true.
                 return b.h.Op(I::CompareLess, {b.h.Op(I::ShiftRightU32, {b.LoadWord(IntMin), b.LoadWord(1)}),
                                                b.LoadWord(0)});
             }),
        tree("(a >>s b) >>u c",
             [](B& b)
             {
                 // Each shift needs its own operand type: 0x80000000 becomes 0xF8000000 and then
                 // 0x0F800000. Two logical shifts would give 0x00800000, two arithmetic ones
                 // 0xFF800000.
                 return b.h.Op(
                     I::ShiftRightU32,
                     {b.h.Op(I::ShiftRightS32, {b.LoadWord(IntMin), b.LoadWord(4)}), b.LoadWord(4)});
             }),
        tree("a - (b - c)",
             [](B& b) {
                 // 10 - (4 - 3) is 9; without the parentheses it would be 3.
                 return b.h.Op(I::Subtract,
                               {b.LoadWord(10), b.h.Op(I::Subtract, {b.LoadWord(4), b.LoadWord(3)})});
             }),
        tree("a - (b + c)",
             [](B& b) {
                 // 10 - (4 + 3) is 3; without the parentheses it would be 9.
                 return b.h.Op(I::Subtract, {b.LoadWord(10), b.h.Op(I::Add, {b.LoadWord(4), b.LoadWord(3)})});
             }),
        tree("(a - b) - c",
             [](B& b) {
                 // Left grouping is what GLSL does by itself, so 3 is right with or without
                 // parentheses, and only a wrong regrouping gives 9.
                 return b.h.Op(I::Subtract,
                               {b.h.Op(I::Subtract, {b.LoadWord(10), b.LoadWord(4)}), b.LoadWord(3)});
             }),
        tree("a * (b / c)",
             [](B& b) {
                 // Integer division makes the order visible: 3 * (7 / 2) is 9, while (3 * 7) / 2
                 // is 10.
                 return b.h.Op(I::Multiply,
                               {b.LoadWord(3), b.h.Op(I::Divide, {b.LoadWord(7), b.LoadWord(2)})});
             }),
        tree("a / (b * c)",
             [](B& b) {
                 // 100 / (5 * 2) is 10; read from left to right without parentheses it would be
                 // 40.
                 return b.h.Op(I::Divide,
                               {b.LoadWord(100), b.h.Op(I::Multiply, {b.LoadWord(5), b.LoadWord(2)})});
             }),
        tree("a - -b",
             [](B& b) {
                 // Two minus signs in a row would be read as a decrement, so the text has to keep
                 // them apart. With b = -1 the result is 1 - 1 = 0.
                 return b.h.Op(I::Subtract, {b.LoadWord(1), b.h.Op(I::Negate, {b.LoadWord(AllOnes)})});
             }),
        tree("- -a", [](B& b) { return b.h.Op(I::Negate, {b.h.Op(I::Negate, {b.LoadWord(5)})}); }),
        tree("-(-1)",
             [](B& b) {
                 // The constant brings its own minus sign under the unary one. Adding a loaded
                 // zero leaves the value at 1 and keeps an operand that is known only at run time.
                 return b.h.Op(I::Add, {b.h.Op(I::Negate, {b.h.Const(-1)}), b.LoadWord(0)});
             }),
        tree("-(INT_MIN)",
             [](B& b) {
                 // INT_MIN has no positive counterpart in 32 bits, so the negation wraps and the
                 // result is 0x80000000 again.
                 return b.h.Op(I::Add, {b.h.Op(I::Negate, {b.h.Const(INT32_MIN)}), b.LoadWord(0)});
             }),
        tree("~(-5)",
             [](B& b) {
                 // The complement has to cover the whole negative literal: ~(-5) is 4.
                 return b.h.Op(I::Add, {b.h.Op(I::BitwiseNot, {b.h.Const(-5)}), b.LoadWord(0)});
             }),
        tree("~~a", [](B& b) { return b.h.Op(I::BitwiseNot, {b.h.Op(I::BitwiseNot, {b.LoadWord(5)})}); }),
        tree("~(a + b)",
             [](B& b) {
                 // ~(5 + 1) is 0xFFFFFFF9; if the complement took only the first operand, the
                 // result would be 0xFFFFFFFB.
                 return b.h.Op(I::BitwiseNot, {b.h.Op(I::Add, {b.LoadWord(5), b.LoadWord(1)})});
             }),
        tree("a - (-257)",
             [](B& b) {
                 return b.h.Op(I::Subtract, {b.LoadWord(1), b.h.Const(-257)});
             }),
        tree("!(a && b)",
             [](B& b) {
                 // !(1 && 0) is true, while (!1) && 0 is false.
                 return b.h.Op(I::LogicalNot, {b.h.Op(I::LogicalAnd, {b.LoadWord(1), b.LoadWord(0)})});
             }),
        tree("(a || b) && c",
             [](B& b) {
                 // && binds tighter than ||, so without parentheses this would be 1 || (0 && 0),
                 // which is true instead of false.
                 return b.h.Op(I::LogicalAnd,
                               {b.h.Op(I::LogicalOr, {b.LoadWord(1), b.LoadWord(0)}), b.LoadWord(0)});
             }),
        tree("a ^^ (b || c)",
             [](B& b)
             {
                 // 1 ^^ (0 || 1) is false. ^^ binds tighter than ||, so without parentheses the
                 // result would be true.
                 return b.h.Op(I::LogicalExclusiveOr,
                               {b.LoadWord(1), b.h.Op(I::LogicalOr, {b.LoadWord(0), b.LoadWord(1)})});
             }),
        tree("(a ^^ b) && c",
             [](B& b)
             {
                 // (1 ^^ 0) && 0 is false, but && binds tighter than ^^, and 1 ^^ (0 && 0) would
                 // be true.
                 return b.h.Op(I::LogicalAnd, {b.h.Op(I::LogicalExclusiveOr, {b.LoadWord(1), b.LoadWord(0)}),
                                               b.LoadWord(0)});
             }),
        tree("(a ? b : c) ? d : e",
             [](B& b)
             {
                 // The inner select gives 0, so the outer one takes 20. As GLSL groups selects
                 // from the right, missing parentheses would return the 0 itself.
                 return b.h.Op(I::ConditionalSelect,
                               {b.h.Op(I::ConditionalSelect, {b.LoadWord(1), b.LoadWord(0), b.LoadWord(7)}),
                                b.LoadWord(10), b.LoadWord(20)});
             }),
        tree("a ? (b ? c : d) : e",
             [](B& b)
             {
                 // The outer condition holds and the inner one does not, so the result is 4.
                 return b.h.Op(I::ConditionalSelect,
                               {b.LoadWord(1),
                                b.h.Op(I::ConditionalSelect, {b.LoadWord(0), b.LoadWord(3), b.LoadWord(4)}),
                                b.LoadWord(20)});
             }),
        tree("(a < b) ? c + d : e | f",
             [](B& b)
             {
                 // A signed comparison makes -1 < 0 true and selects 3 + 4 = 7. An unsigned one
                 // would select 1 | 2 = 3.
                 return b.h.Op(I::ConditionalSelect,
                               {b.h.Op(I::CompareLess, {b.LoadWord(AllOnes), b.LoadWord(0)}),
                                b.h.Op(I::Add, {b.LoadWord(3), b.LoadWord(4)}),
                                b.h.Op(I::BitwiseOr, {b.LoadWord(1), b.LoadWord(2)})});
             }),
        tree("(a ? b : c) + d",
             [](B& b)
             {
                 return b.h.Op(I::Add,
                               {b.h.Op(I::ConditionalSelect, {b.LoadWord(0), b.LoadWord(3), b.LoadWord(4)}),
                                b.LoadWord(100)});
             }),
        tree("(a ? b : c) == d",
             [](B& b)
             {
                 // The comparison must apply to the selected value, giving true for 3 == 3.
                 // Without parentheses the select would return 3.
                 return b.h.Op(I::CompareEqual,
                               {b.h.Op(I::ConditionalSelect, {b.LoadWord(1), b.LoadWord(3), b.LoadWord(4)}),
                                b.LoadWord(3)});
             }),
        tree(
            "float a + (b + c)",
            [](B& b)
            {
                // The two small terms add up to 2^-23, just enough to reach the next float after
                // 1.0. Added one at a time, each is a tie that rounds back to 1.0, so regrouping
                // loses them.
                return b.h.Op(Fp32(I::Add), {b.LoadWord(F(1.0f)),
                                             b.h.Op(Fp32(I::Add), {b.LoadWord(F(std::ldexp(1.0f, -24))),
                                                                   b.LoadWord(F(std::ldexp(1.0f, -24)))})});
            },
            Kind::Float),
        tree(
            "float a * (b * c)",
            [](B& b)
            {
                // The inner product is about 1, so the result stays near 1e30. Multiplying from
                // the left would overflow to infinity first.
                return b.h.Op(Fp32(I::Multiply),
                              {b.LoadWord(F(1e30f)),
                               b.h.Op(Fp32(I::Multiply), {b.LoadWord(F(1e30f)), b.LoadWord(F(1e-30f))})});
            },
            Kind::Float),
        tree(
            "float a - -b",
            [](B& b) {
                // -0.0 - (-0.0) is +0.0. If one of the minus signs were lost, -0.0 - 0.0 would
                // give -0.0, and the bit comparison would show it.
                return b.h.Op(Fp32(I::Subtract),
                              {b.LoadWord(F(-0.0f)), b.h.Op(Fp32(I::Negate), {b.LoadWord(F(0.0f))})});
            },
            Kind::Float),
        tree(
            "float -(-2.0)",
            [](B& b) {
                // The loaded factor 1.0 leaves the result at 2.0 and keeps one operand out of
                // reach of folding.
                return b.h.Op(Fp32(I::Multiply),
                              {b.h.Op(Fp32(I::Negate), {b.h.ConstF(-2.0f)}), b.LoadWord(F(1.0f))});
            },
            Kind::Float),
        // Constant operands the IR leaves unfolded: the text must compute
        // them in single precision, as the module does.
        tree(
            "float(16777217) + 1.0",
            [](B& b) {
                // In single precision the constant rounds to 16777216, and adding 1 is a tie that
                // rounds back to it. Computed in double and rounded at the end, it would be
                // 16777218.
                return b.h.Op(Fp32(I::Add),
                              {b.h.Op(I::ConvertS32ToFP32, {b.h.Const(16777217)}), b.h.ConstF(1.0f)});
            },
            Kind::Float),
        tree(
            "float(0xFFFFFFFFu) - 4294967296.0",
            [](B& b)
            {
                // The constant -1 is read as 0xFFFFFFFF and rounds to 2^32 as a float, so the
                // difference is 0. In double precision it would be -1.
                return b.h.Op(Fp32(I::Subtract),
                              {b.h.Op(I::ConvertU32ToFP32, {b.h.Const(-1)}), b.h.ConstF(4294967296.0f)});
            },
            Kind::Float),
        tree(
            "abs(-0.1) * 10.0 - 1.0",
            [](B& b)
            {
                // The float nearest 0.1 is slightly too large, but times 10 it rounds to exactly
                // 1.0, and the result is 0. Keeping the product in double would leave about
                // 1.5e-8.
                auto* magnitude = b.h.Op(Fp32(I::Absolute), {b.h.ConstF(-0.1f)});
                return b.h.Op(Fp32(I::Subtract),
                              {b.h.Op(Fp32(I::Multiply), {magnitude, b.h.ConstF(10.0f)}), b.h.ConstF(1.0f)});
            },
            Kind::Float),
        tree(
            "floor(1.0) + 2^-24 + 2^-24",
            [](B& b)
            {
                // Makes a new constant node on each call, so the two additions do not share one.
                auto tiny = [&b] { return b.h.ConstF(std::ldexp(1.0f, -24)); };
                // In single precision each 2^-24 is a tie and is rounded away, leaving 1.0.
                // Folding the sum in double would keep both and give 1 + 2^-23.
                return b.h.Op(
                    Fp32(I::Add),
                    {b.h.Op(Fp32(I::Add), {b.h.Op(Fp32(I::Floor), {b.h.ConstF(1.0f)}), tiny()}), tiny()});
            },
            Kind::Float),
        tree("float(16777217) == float(16777216)",
             [](B& b)
             {
                 // Both integers become the same float, so the result is true; compared in double
                 // precision they would differ. The kind stays Word because a comparison yields no
                 // float.
                 return b.h.Op(Fp32(I::CompareEqual), {b.h.Op(I::ConvertS32ToFP32, {b.h.Const(16777217)}),
                                                       b.h.Op(I::ConvertS32ToFP32, {b.h.Const(16777216)})});
             }),
    };
    Check(cases);
}

// Constant operands printed as literals: each must reach the operation as
// the value the module uses, in the operand type of the operation.
TEST_F(OperatorFlavourExecutionTest, ConstantOperandsKeepTheirValues)
{
    using B = ProgramBuilder;
    // Builds a binary operation with one literal and one loaded operand. The loaded one keeps the
    // operation from being folded as a whole, and first puts the literal on the left, which
    // matters for subtraction, division, shifts and ordering.
    const auto withConstant = [](std::string name, I inst, std::int32_t constant, std::uint32_t other,
                                 bool first, Kind kind = Kind::Word)
    {
        return Case{std::move(name),
                    [=](B& b)
                    {
                        // The literal does not enter builder.Inputs; only this operand takes a
                        // buffer word.
                        IAstNode* value = b.LoadWord(other);
                        IAstNode* literal = b.h.Const(constant);
                        return first ? b.h.Op(inst, {literal, value}) : b.h.Op(inst, {value, literal});
                    },
                    kind};
    };
    // Float literals are passed as the integer with the same bits, which the FP32 instruction then
    // reads as a float. That way a NaN, -0.0 or a denormal arrives exactly, with no conversion in
    // between.
    const auto bits = [](float value) { return std::bit_cast<std::int32_t>(value); };
    // The literal's type has to follow the instruction: 0xFFFFFFFF is not below 5 as unsigned, but
    // -1 would be. INT_MIN shifted right by 3 is 0xF0000000 when arithmetic, and the larger of 1
    // and 0x80000000 is the latter only when unsigned. Float literals need enough digits to round
    // back to the same bits, and adding -0.0 to -0.0 shows whether the sign survived.
    std::vector<Case> cases = {
        withConstant("0xFFFFFFFFu <u x", I::CompareLessU32, -1, 5, true),
        withConstant("x <u 0x80000000u", I::CompareLessU32, INT32_MIN, AllOnes, false),
        withConstant("x < INT_MIN", I::CompareLess, INT32_MIN, 0, false),
        withConstant("INT_MIN >>s x", I::ShiftRightS32, INT32_MIN, 3, true),
        withConstant("0xFFFFFFFF >>u x", I::ShiftRightU32, -1, 28, true),
        withConstant("x * -257", I::Multiply, -257, 3, false),
        withConstant("256 - x", I::Subtract, 256, 1, true),
        withConstant("x - 257", I::Subtract, 257, 1, false),
        withConstant("max unsigned with 0x80000000", I::MaximumU32, INT32_MIN, 1, false),
        withConstant("x + NaN", Fp32(I::Add), bits(Nan), F(1.0f), false, Kind::Float),
        withConstant("-inf * x", Fp32(I::Multiply), bits(-Inf), F(-2.0f), true, Kind::Float),
        // A product with a constant zero would meet the driver's own
        // folding, which drops the sign without float controls.
        withConstant("x + -0.0", Fp32(I::Add), bits(-0.0f), F(-0.0f), false, Kind::Float),
        withConstant("x + denormal", Fp32(I::Add), 1, 0x00000001u, false, Kind::Float),
        withConstant("x * FLT_MAX", Fp32(I::Multiply), bits(std::numeric_limits<float>::max()), F(0.5f),
                     false, Kind::Float),
        withConstant("x - 0.1", Fp32(I::Subtract), bits(0.1f), F(0.3f), false, Kind::Float),
        withConstant("1e10 / x", Fp32(I::Divide), bits(1e10f), F(3.0f), true, Kind::Float),
        withConstant("2^-16 + x", Fp32(I::Add), bits(std::ldexp(1.0f, -16)), F(1.0f), true, Kind::Float),
        withConstant("123456789 - x", Fp32(I::Subtract), bits(123456789.0f), F(1.0f), true, Kind::Float),
        withConstant("x < NaN", Fp32(I::CompareLess), bits(Nan), F(1.0f), false),
        withConstant("x != NaN", Fp32(I::CompareNotEqual), bits(Nan), F(1.0f), false),
    };
    // The NaN comparisons in the table keep the default kind, since their result is a boolean
    // word, while the arithmetic ones pass Kind::Float so that any NaN is accepted.
    Check(cases);
}

} // namespace
