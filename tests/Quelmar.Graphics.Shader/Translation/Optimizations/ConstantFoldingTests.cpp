/*
 * Checks that constant folding replaces an operation on constants by a copy of the right 32-bit
 * value, and that it leaves alone what it can't fold to one certain result. Operations are built
 * from raw bit patterns, run by an interpreter for reference, and then passed to the folding,
 * which rewrites them in place. The interpreter therefore has to run first. One table pins down
 * chosen results, a sweep crosses edge values with many instructions, and further tests cover NaN
 * results, crossed clamp bounds and loads from constant buffers.
 */
#include "support/FakeGpuAccessor.h"
#include "support/FloatBits.h"
#include "support/IrDump.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/ConstantFolding.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Translation::ResourceManager;
using Translation::ResourceReservations;
using Translation::Optimizations::ConstantFolding;

namespace
{

// The type is a flag OR'ed into the opcode, so Add without it is the integer addition and with it
// the binary32 one.
constexpr Instruction Fp32(Instruction inst)
{
    return inst | Instruction::FP32;
}

// Operands and results are compared as bits, because comparing floats would treat -0 and +0 as
// equal and a NaN as unequal to itself.
constexpr std::uint32_t F(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

using namespace KorvaneTest::FloatBits;

// The lowest signed value has no positive counterpart in 32 bits, which makes it the edge case of
// negation, multiplication and division by -1. As unsigned it is 2147483648.
constexpr std::uint32_t IntMin = 0x80000000u;

class ConstantFoldingTest : public ::testing::Test
{
protected:
    // The order of these members matters: the scope needs its arena, and the resource manager is
    // constructed from the accessor. They are destroyed in reverse, so the arena goes last.
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};
    KorvaneTest::FakeGpuAccessor accessor_;
    ResourceManager resources_{ShaderStage::Compute, accessor_, ResourceReservations()};

    // Builds a single operation without a block, which is enough because the folding looks at one
    // operation at a time. The index matters for unpacking, where it selects the half.
    static Operation* Make(Instruction inst, const std::vector<std::uint32_t>& sources, std::int32_t index = 0)
    {
        std::vector<Operand*> operands;
        for (std::uint32_t value : sources)
        {
            // The cast keeps the bit pattern, so 0xFFFFFFFF becomes the constant -1.
            operands.push_back(OperandHelper::Const(static_cast<std::int32_t>(value)));
        }
        Operand* dest = OperandHelper::Local();
        auto* operation = Quelmar::Common::New<Operation>(inst, index, OperandList(&dest, 1), operands);
        return operation;
    }

    // What the operation computes when it runs.
    static std::uint32_t Interpret(Operation* operation)
    {
        // A new interpreter is used for each call, so no value from an earlier operation can reach
        // this one.
        KorvaneTest::IrInterpreter interpreter;
        Operation* list[] = {operation};
        interpreter.RunOperations(list);
        // Reads the result from the operation's destination. Called after the folding this would
        // only run the copy, so callers have to call it before.
        return interpreter.Value32(operation->Dest());
    }

    // Checks the whole shape of a fold: a Copy with exactly one source, which is a constant with
    // these bits. The opcode alone would not do, since a load can also turn into a Copy of a
    // constant buffer operand.
    static bool IsFoldedTo(const Operation& operation, std::uint32_t value)
    {
        return operation.Inst == Instruction::Copy && operation.SourcesCount() == 1 &&
               operation.GetSource(0)->Type == OperandType::Constant &&
               static_cast<std::uint32_t>(operation.GetSource(0)->Value) == value;
    }

    // The printed form is used to compare an operation before and after the pass, and to describe
    // it when a check fails.
    static std::string Text(const Operation& operation)
    {
        KorvaneTest::IrDump dump;
        return dump.Node(&operation);
    }
};

struct FoldCase
{
    const char* Name;
    Instruction Inst;
    std::vector<std::uint32_t> Sources;
    // Empty: the operation must stay as it is.
    std::optional<std::uint32_t> Expected;
    // Picks the half for UnpackHalf2x16: of 0x3C004000, index 0 gives 2.0 and index 1 gives 1.0.
    // An index of 2 names no half and must not fold.
    std::int32_t Index = 0;
};

// Each folded result is also what the operation computes at run time, so a
// fold never changes what the program does.
TEST_F(ConstantFoldingTest, FoldsToTheBitsTheOperationComputes)
{
    // Shift counts are taken modulo 32, so 1 << 33 is 2. A signed field of 4 bits at offset 28 of
    // 0xA0000000 is 0xA, which extends to 0xFFFFFFFA. The half 0x7C01 is a signalling NaN with
    // payload 1: moved up by 13 bits and with the quiet bit set it becomes 0x7FC02000. In
    // binary32, 16777216 + 1 lies halfway between two floats and rounds to the even one, 16777216.
    const FoldCase cases[] = {
        // Wrap-around and signed edge cases, all in 32-bit arithmetic.
        {"add wraps", Instruction::Add, {0xFFFFFFFFu, 1}, 0},
        {"subtract wraps", Instruction::Subtract, {0, 1}, 0xFFFFFFFFu},
        {"multiply keeps the low bits", Instruction::Multiply, {0x10000, 0x10000}, 0},
        {"multiply INT_MIN by -1", Instruction::Multiply, {IntMin, 0xFFFFFFFFu}, IntMin},
        {"divide by zero", Instruction::Divide, {7, 0}, 0},
        {"divide truncates toward zero", Instruction::Divide, {static_cast<std::uint32_t>(-7), 2},
         static_cast<std::uint32_t>(-3)},
        {"divide by a negative", Instruction::Divide, {7, static_cast<std::uint32_t>(-2)},
         static_cast<std::uint32_t>(-3)},
        {"INT_MIN / -1 wraps to itself", Instruction::Divide, {IntMin, 0xFFFFFFFFu}, IntMin},
        {"negate INT_MIN", Instruction::Negate, {IntMin}, IntMin},
        {"negate", Instruction::Negate, {5}, static_cast<std::uint32_t>(-5)},
        {"not", Instruction::BitwiseNot, {0}, 0xFFFFFFFFu},
        {"and", Instruction::BitwiseAnd, {0xF0F0, 0xFF00}, 0xF000},
        {"or", Instruction::BitwiseOr, {0xF0F0, 0x0F00}, 0xFFF0},
        {"xor", Instruction::BitwiseExclusiveOr, {0xF0F0, 0xFF00}, 0x0FF0},
        {"bit count of all ones", Instruction::BitCount, {0xFFFFFFFFu}, 32},
        {"bit count of zero", Instruction::BitCount, {0}, 0},
        // Shift counts use their low five bits, as at run time.
        {"shl 0", Instruction::ShiftLeft, {1, 0}, 1},
        {"shl 31", Instruction::ShiftLeft, {1, 31}, IntMin},
        {"shl 32", Instruction::ShiftLeft, {1, 32}, 1},
        {"shl 33", Instruction::ShiftLeft, {1, 33}, 2},
        {"sar 0", Instruction::ShiftRightS32, {IntMin, 0}, IntMin},
        {"sar 31", Instruction::ShiftRightS32, {IntMin, 31}, 0xFFFFFFFFu},
        {"sar 32", Instruction::ShiftRightS32, {IntMin, 32}, IntMin},
        {"sar 33", Instruction::ShiftRightS32, {IntMin, 33}, 0xC0000000u},
        {"shr 0", Instruction::ShiftRightU32, {IntMin, 0}, IntMin},
        {"shr 31", Instruction::ShiftRightU32, {IntMin, 31}, 1},
        {"shr 32", Instruction::ShiftRightU32, {IntMin, 32}, IntMin},
        {"shr 33", Instruction::ShiftRightU32, {IntMin, 33}, 0x40000000u},
        {"min signed", Instruction::Minimum, {0xFFFFFFFFu, 1}, 0xFFFFFFFFu},
        {"min unsigned", Instruction::MinimumU32, {0xFFFFFFFFu, 1}, 1},
        {"max signed", Instruction::Maximum, {IntMin, 0x7FFFFFFFu}, 0x7FFFFFFFu},
        {"max unsigned", Instruction::MaximumU32, {IntMin, 0x7FFFFFFFu}, IntMin},
        {"clamp above", Instruction::Clamp, {5, static_cast<std::uint32_t>(-3), 3}, 3},
        {"clamp below", Instruction::Clamp, {static_cast<std::uint32_t>(-5), static_cast<std::uint32_t>(-3), 3},
         static_cast<std::uint32_t>(-3)},
        {"clamp unsigned", Instruction::ClampU32, {5, 6, 10}, 6},
        {"clamp unsigned of a large value", Instruction::ClampU32, {IntMin, 6, 10}, 10},
        {"equal", Instruction::CompareEqual, {3, 3}, 0xFFFFFFFFu},
        {"not equal", Instruction::CompareNotEqual, {3, 3}, 0},
        {"less", Instruction::CompareLess, {2, 3}, 0xFFFFFFFFu},
        {"less unsigned of -1", Instruction::CompareLessU32, {0xFFFFFFFFu, 3}, 0},
        {"less or equal", Instruction::CompareLessOrEqual, {IntMin, IntMin}, 0xFFFFFFFFu},
        {"less or equal unsigned", Instruction::CompareLessOrEqualU32, {4, 3}, 0},
        {"greater", Instruction::CompareGreater, {IntMin, 0}, 0},
        {"greater unsigned", Instruction::CompareGreaterU32, {IntMin, 0}, 0xFFFFFFFFu},
        {"greater or equal", Instruction::CompareGreaterOrEqual, {IntMin, 0}, 0},
        {"greater or equal unsigned", Instruction::CompareGreaterOrEqualU32, {0, 0}, 0xFFFFFFFFu},
        // Bitfields.
        {"extract unsigned", Instruction::BitfieldExtractU32, {0xF0, 4, 4}, 15},
        {"extract signed", Instruction::BitfieldExtractS32, {0xF0, 4, 4}, 0xFFFFFFFFu},
        {"extract signed, positive", Instruction::BitfieldExtractS32, {0x70, 4, 4}, 7},
        {"extract of width 0", Instruction::BitfieldExtractU32, {0xFFFFFFFFu, 4, 0}, 0},
        {"signed extract of width 0", Instruction::BitfieldExtractS32, {0xFFFFFFFFu, 4, 0}, 0},
        {"width 0 past the end", Instruction::BitfieldExtractU32, {0xFFFFFFFFu, 40, 0}, 0},
        {"width 32 keeps every bit", Instruction::BitfieldExtractU32, {0x89ABCDEFu, 0, 32}, 0x89ABCDEFu},
        {"signed width 32 keeps every bit", Instruction::BitfieldExtractS32, {0x89ABCDEFu, 0, 32},
         0x89ABCDEFu},
        {"field ending at bit 31", Instruction::BitfieldExtractS32, {0xA0000000u, 28, 4}, 0xFFFFFFFAu},
        {"top bit", Instruction::BitfieldExtractU32, {IntMin, 31, 1}, 1},
        {"field past bit 31 is left alone", Instruction::BitfieldExtractU32, {0x89ABCDEFu, 4, 32},
         std::nullopt},
        {"signed field past bit 31 is left alone", Instruction::BitfieldExtractS32, {IntMin, 31, 2},
         std::nullopt},
        {"offset past bit 31 is left alone", Instruction::BitfieldExtractU32, {0xFFu, 32, 1}, std::nullopt},
        // Halves: low half 2.0, high half 1.0.
        {"unpack low half", Instruction::UnpackHalf2x16, {0x3C004000u}, F(2.0f), 0},
        {"unpack high half", Instruction::UnpackHalf2x16, {0x3C004000u}, F(1.0f), 1},
        {"unpack subnormal half", Instruction::UnpackHalf2x16, {0x0001u}, F(std::ldexp(1.0f, -24)), 0},
        {"unpack largest subnormal half", Instruction::UnpackHalf2x16, {0x03FFu},
         F(std::ldexp(1023.0f, -24)), 0},
        {"unpack negative zero half", Instruction::UnpackHalf2x16, {0x80000000u}, NegativeZero, 1},
        {"unpack infinite half", Instruction::UnpackHalf2x16, {0xFC00u}, 0xFF800000u, 0},
        {"unpack keeps a NaN payload", Instruction::UnpackHalf2x16, {0x7E01u}, 0x7FC02000u, 0},
        {"unpack quiets a signalling NaN", Instruction::UnpackHalf2x16, {0x7C01u}, 0x7FC02000u, 0},
        {"unpack quiets a negative signalling NaN", Instruction::UnpackHalf2x16, {0xFD000000u}, 0xFFE00000u, 1},
        {"unpack of a third half is left alone", Instruction::UnpackHalf2x16, {0x3C004000u}, std::nullopt, 2},

        // FP32: IEEE binary32, subnormals kept.
        {"fadd", Fp32(Instruction::Add), {F(1.0f), F(2.0f)}, F(3.0f)},
        {"fadd rounds to nearest even", Fp32(Instruction::Add), {F(16777216.0f), F(1.0f)}, F(16777216.0f)},
        {"fadd of negative zeros", Fp32(Instruction::Add), {NegativeZero, NegativeZero}, NegativeZero},
        {"fadd of opposite zeros", Fp32(Instruction::Add), {NegativeZero, PositiveZero}, PositiveZero},
        {"fadd of subnormals", Fp32(Instruction::Add), {SmallestSubnormal, SmallestSubnormal}, 2},
        {"fsub to zero", Fp32(Instruction::Subtract), {F(1.5f), F(1.5f)}, PositiveZero},
        {"fmul into the subnormals", Fp32(Instruction::Multiply), {SmallestNormal, F(0.5f)}, 0x00400000u},
        {"fmul of a subnormal", Fp32(Instruction::Multiply), {SmallestSubnormal, F(4.0f)}, 4},
        {"fdiv by negative zero", Fp32(Instruction::Divide), {F(1.0f), NegativeZero}, 0xFF800000u},
        {"fdiv overflows", Fp32(Instruction::Divide), {F(3e38f), F(0.5f)}, Infinity},
        {"a NaN payload carries through", Fp32(Instruction::Add), {QuietNanWithPayload, F(1.0f)},
         QuietNanWithPayload},
        {"a NaN divisor carries through", Fp32(Instruction::Divide), {F(1.0f), QuietNanWithPayload},
         QuietNanWithPayload},
        {"two NaNs are left alone", Fp32(Instruction::Add), {QuietNanWithPayload, QuietNan}, std::nullopt},
        {"a signaling NaN comes out quiet", Fp32(Instruction::Multiply), {SignalingNan, F(2.0f)}, 0x7FC00001u},
        {"fnegate of +0", Fp32(Instruction::Negate), {PositiveZero}, NegativeZero},
        {"fnegate of a NaN flips only the sign", Fp32(Instruction::Negate), {SignalingNan}, 0xFF800001u},
        {"fnegate of infinity", Fp32(Instruction::Negate), {Infinity}, 0xFF800000u},
        {"fclamp above", Fp32(Instruction::Clamp), {F(5.0f), F(0.0f), F(1.0f)}, F(1.0f)},
        {"fclamp below", Fp32(Instruction::Clamp), {F(-1.0f), F(0.0f), F(1.0f)}, PositiveZero},
        {"fclamp inside", Fp32(Instruction::Clamp), {F(0.5f), F(0.0f), F(1.0f)}, F(0.5f)},
        {"fclamp of a subnormal", Fp32(Instruction::Clamp), {SmallestSubnormal, F(0.0f), F(1.0f)},
         SmallestSubnormal},
        {"fclamp with a NaN minimum", Fp32(Instruction::Clamp), {F(0.5f), QuietNan, F(0.25f)}, F(0.25f)},
        {"fclamp with a NaN maximum", Fp32(Instruction::Clamp), {F(-0.5f), F(0.25f), QuietNan}, F(0.25f)},
        {"fclamp of a NaN is left alone", Fp32(Instruction::Clamp), {QuietNan, F(0.0f), F(1.0f)}, std::nullopt},
        {"fclamp of -0 to [+0, 1] is left alone", Fp32(Instruction::Clamp), {NegativeZero, PositiveZero, F(1.0f)},
         std::nullopt},
        {"fclamp onto bounds +0 and -0 is left alone", Fp32(Instruction::Clamp),
         {F(-1.0f), PositiveZero, NegativeZero}, std::nullopt},
        {"fequal of a NaN with itself", Fp32(Instruction::CompareEqual), {QuietNan, QuietNan}, 0},
        {"fequal of opposite zeros", Fp32(Instruction::CompareEqual), {NegativeZero, PositiveZero}, 0xFFFFFFFFu},
        {"fless with a NaN", Fp32(Instruction::CompareLess), {QuietNan, F(1.0f)}, 0},
        {"fless or equal", Fp32(Instruction::CompareLessOrEqual), {F(1.0f), F(1.0f)}, 0xFFFFFFFFu},
        {"fgreater with -infinity", Fp32(Instruction::CompareGreater), {F(1.0f), 0xFF800000u}, 0xFFFFFFFFu},
        {"fgreater or equal with a NaN", Fp32(Instruction::CompareGreaterOrEqual), {F(1.0f), QuietNan}, 0},
        {"fnot equal", Fp32(Instruction::CompareNotEqual), {F(1.0f), F(2.0f)}, 0xFFFFFFFFu},
        {"fnot equal of opposite zeros", Fp32(Instruction::CompareNotEqual), {NegativeZero, PositiveZero}, 0},
        {"fnot equal with a NaN is left alone", Fp32(Instruction::CompareNotEqual), {QuietNan, QuietNan},
         std::nullopt},
        {"is NaN of a signaling NaN", Fp32(Instruction::IsNan), {SignalingNan}, 0xFFFFFFFFu},
        {"is NaN of infinity", Fp32(Instruction::IsNan), {Infinity}, 0},

        // Never folded.
        {"pack half", Instruction::PackHalf2x16, {F(1.0f), F(2.0f)}, std::nullopt},
        {"fused multiply-add", Fp32(Instruction::FusedMultiplyAdd), {F(1.0f), F(2.0f), F(3.0f)}, std::nullopt},
        {"FP32 minimum", Fp32(Instruction::Minimum), {F(1.0f), F(2.0f)}, std::nullopt},
        {"FP64 add", Instruction::Add | Instruction::FP64, {1, 2}, std::nullopt},
        {"float-only opcode without a flag", Instruction::Floor, {F(1.5f)}, std::nullopt},
        {"copy", Instruction::Copy, {5}, std::nullopt},
    };
    for (const FoldCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Operation* operation = Make(c.Inst, c.Sources, c.Index);
        // Taken before the pass because the operation is changed in place, leaving nothing to
        // compare with afterwards.
        std::string before = Text(*operation);
        std::optional<std::uint32_t> atRunTime;
        // The reference is only computed for cases that fold. Cases without an expected value
        // leave the loop before it is read.
        if (c.Expected)
        {
            atRunTime = Interpret(operation);
        }
        ConstantFolding::RunPass(resources_, *operation);
        if (!c.Expected)
        {
            // Comparing the full text also catches a changed source or index, which a check of the
            // opcode would miss.
            EXPECT_EQ(Text(*operation), before);
            continue;
        }
        // The literal in the table and the interpreter are two separate references: this line
        // checks the fold against the first, and the next check ties the first to the second.
        EXPECT_TRUE(IsFoldedTo(*operation, *c.Expected)) << Text(*operation) << " expected " << std::hex
                                                         << *c.Expected;
        EXPECT_EQ(*atRunTime, *c.Expected) << "the fold must match the run-time result";
    }
}

// Every pairing of awkward values (sign and width limits, shift and field
// limits, zeros, subnormals, infinities, quiet and signalling NaNs) either
// stays or folds to what the operation computes when it runs. Results the
// target leaves undefined (shift counts of 32 or more, fields past bit 31)
// may fold to anything.
TEST_F(ConstantFoldingTest, EveryFoldOfEdgeValuesMatchesTheRunTimeResult)
{
    // The last value packs two special halves, with -infinity in the low half and a NaN with a
    // payload in the high half, so both unpack indices meet an awkward input.
    const std::uint32_t values[] = {
        0, 1, 2, 31, 32, 33, 0xFFu, 0x3C00u, 0x7FFFFFFFu, IntMin, 0x80000001u, 0xFFFFFFFFu, F(1.0f), F(-1.5f),
        NegativeZero, SmallestSubnormal, SmallestNormal, Infinity, 0xFF800000u, QuietNan, SignalingNan, 0x7E01FC00u,
    };
    const Instruction binary[] = {
        Instruction::Add, Instruction::Subtract, Instruction::Multiply, Instruction::Divide,
        Instruction::BitwiseAnd, Instruction::BitwiseOr, Instruction::BitwiseExclusiveOr,
        Instruction::ShiftLeft, Instruction::ShiftRightS32, Instruction::ShiftRightU32,
        Instruction::Minimum, Instruction::Maximum, Instruction::MinimumU32, Instruction::MaximumU32,
        Instruction::CompareEqual, Instruction::CompareNotEqual, Instruction::CompareLess,
        Instruction::CompareLessOrEqual, Instruction::CompareGreater, Instruction::CompareGreaterOrEqual,
        Instruction::CompareLessU32, Instruction::CompareLessOrEqualU32, Instruction::CompareGreaterU32,
        Instruction::CompareGreaterOrEqualU32,
        Fp32(Instruction::Add), Fp32(Instruction::Subtract), Fp32(Instruction::Multiply), Fp32(Instruction::Divide),
        Fp32(Instruction::CompareEqual), Fp32(Instruction::CompareNotEqual), Fp32(Instruction::CompareLess),
        Fp32(Instruction::CompareLessOrEqual), Fp32(Instruction::CompareGreater),
        Fp32(Instruction::CompareGreaterOrEqual),
    };
    const Instruction unary[] = {
        Instruction::Negate, Instruction::BitwiseNot, Instruction::BitCount, Instruction::UnpackHalf2x16,
        Fp32(Instruction::Negate), Fp32(Instruction::IsNan),
    };
    // With the bitfield instructions the second and third values act as offset and width, so the
    // list of values also gives fields that are empty, full or past bit 31.
    const Instruction ternary[] = {
        Instruction::Clamp, Instruction::ClampU32, Fp32(Instruction::Clamp), Instruction::BitfieldExtractS32,
        Instruction::BitfieldExtractU32,
    };

    // Counts the operations that really folded. Since check returns quietly when one stays, a pass
    // that folded nothing would otherwise succeed.
    std::int32_t folds = 0;
    auto check = [&](Instruction inst, const std::vector<std::uint32_t>& sources, std::int32_t index)
    {
        // The operation is new for each combination because the previous one may already have been
        // rewritten to a copy.
        Operation* operation = Make(inst, sources, index);
        const std::string before = Text(*operation);
        KorvaneTest::IrInterpreter interpreter;
        Operation* list[] = {operation};
        interpreter.RunOperations(list);
        const std::uint32_t atRunTime = interpreter.Value32(operation->Dest());
        // Both counters come from an interpreter that ran only this operation, so a non-zero count
        // belongs to it. For example, a shift by 33 is recorded here and its folded value isn't
        // compared.
        const bool undefined = interpreter.UndefinedShifts() != 0 || interpreter.UndefinedBitfields() != 0;
        ConstantFolding::RunPass(resources_, *operation);
        // None of the instructions in the three lists is a Copy, so seeing one here means that the
        // pass folded the operation.
        if (operation->Inst != Instruction::Copy)
        {
            return;
        }
        folds++;
        const auto folded = static_cast<std::uint32_t>(operation->GetSource(0)->Value);
        if (!undefined && folded != atRunTime)
        {
            // std::hex stays in force, so both results print in hexadecimal while the index before
            // it is decimal.
            ADD_FAILURE() << before << " (index " << index << "): folded " << std::hex << folded
                          << ", runs to " << atRunTime;
        }
    };
    // Finds clamps whose minimum exceeds their maximum. The folding throws for those, which would
    // end the sweep, so they are skipped here and have a test of their own. The bounds are
    // compared as the instruction reads them: 1 and 0xFFFFFFFF are crossed for Clamp, where the
    // maximum is -1, but in order for ClampU32.
    auto crossed = [](Instruction inst, std::uint32_t min, std::uint32_t max)
    {
        if (inst == Instruction::Clamp)
        {
            return static_cast<std::int32_t>(min) > static_cast<std::int32_t>(max);
        }
        if (inst == Instruction::ClampU32)
        {
            return min > max;
        }
        // A comparison with a NaN is false, so clamps with a NaN bound stay in the sweep. For the
        // bitfield instructions the result is false as well, because their sources are not bounds.
        return inst == Fp32(Instruction::Clamp) && std::bit_cast<float>(min) > std::bit_cast<float>(max);
    };

    for (std::uint32_t a : values)
    {
        for (Instruction inst : unary)
        {
            // Run with both indices because unpacking reads a different half for each.
            check(inst, {a}, 0);
            check(inst, {a}, 1);
        }
        for (std::uint32_t b : values)
        {
            for (Instruction inst : binary)
            {
                // The pairs are ordered, so both a - b and b - a are covered, as well as a value
                // paired with itself.
                check(inst, {a, b}, 0);
            }
            for (std::uint32_t c : values)
            {
                for (Instruction inst : ternary)
                {
                    if (!crossed(inst, b, c))
                    {
                        check(inst, {a, b, c}, 0);
                    }
                }
            }
        }
    }
    // Most of them fold: the sweep is not vacuous.
    EXPECT_GT(folds, 20000);
}

// Invalid operations give whatever NaN the host's binary32 arithmetic
// gives; the folded constant is exactly that NaN.
TEST_F(ConstantFoldingTest, InvalidOperationsFoldToTheHostNan)
{
    // No expected bits are listed because the sign of the NaN made by an invalid operation differs
    // between processors: x86 gives 0xFFC00000 and ARM 0x7FC00000.
    struct Case
    {
        const char* Name;
        Instruction Inst;
        std::uint32_t A;
        std::uint32_t B;
    } cases[] = {
        {"0 / 0", Fp32(Instruction::Divide), PositiveZero, PositiveZero},
        {"inf - inf", Fp32(Instruction::Subtract), Infinity, Infinity},
        {"0 * inf", Fp32(Instruction::Multiply), PositiveZero, Infinity},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Operation* operation = Make(c.Inst, {c.A, c.B});
        // Run before the folding, so that this is the NaN from the real arithmetic and not a copy
        // of the folded constant.
        std::uint32_t atRunTime = Interpret(operation);
        ConstantFolding::RunPass(resources_, *operation);
        // Must stop the test on failure, since otherwise source 0 would be an operand of the
        // original operation and not the result.
        ASSERT_EQ(operation->Inst, Instruction::Copy);
        std::uint32_t folded = static_cast<std::uint32_t>(operation->GetSource(0)->Value);
        EXPECT_TRUE(std::isnan(std::bit_cast<float>(folded)));
        // Bit 22, the top bit of the mantissa, is set in a quiet NaN.
        EXPECT_NE(folded & 0x00400000u, 0u) << "quiet";
        EXPECT_EQ(folded, atRunTime);
    }
}

TEST_F(ConstantFoldingTest, AnyNonConstantSourceKeepsTheOperation)
{
    Operand* dest = OperandHelper::Local();
    // One source is constant in both additions, so the pass has to look at all the sources and not
    // just the first. A constant buffer operand has a fixed address but its value is only known at
    // run time.
    Operation* add =
        NewOperation(Instruction::Add, dest, {OperandHelper::Const(1), OperandHelper::Local()});
    Operation* cbufAdd =
        NewOperation(Instruction::Add, OperandHelper::Local(), {OperandHelper::Const(1), OperandHelper::Cbuf(0, 0)});
    ConstantFolding::RunPass(resources_, *add);
    ConstantFolding::RunPass(resources_, *cbufAdd);
    EXPECT_EQ(add->Inst, Instruction::Add);
    EXPECT_EQ(cbufAdd->Inst, Instruction::Add);
}

// No guest instruction makes crossed clamp bounds (the emitters' bounds are
// 0 and 1, or the limits of an integer format), so constant crossed bounds
// fail the translation, naming them as the clamp reads them.
TEST_F(ConstantFoldingTest, ClampWithCrossedConstantBoundsFails)
{
    struct Case
    {
        Instruction Inst;
        std::vector<std::uint32_t> Sources;
        // Numbers appear as the instruction reads them: the bits 0xFFFFFFFF print as -1 for Clamp
        // and as 4294967295 for ClampU32. Floats use the shortest digits that identify the value,
        // so 123456789, stored as 123456792, prints as 123456790.
        const char* Message;
    } cases[] = {
        {Instruction::Clamp, {0, 5, 3}, "'5' cannot be greater than 3."},
        {Instruction::Clamp, {0, 0, 0xFFFFFFFFu}, "'0' cannot be greater than -1."},
        {Instruction::ClampU32, {0, 0xFFFFFFFFu, 1}, "'4294967295' cannot be greater than 1."},
        {Fp32(Instruction::Clamp), {F(0.0f), F(2.0f), F(1.5f)}, "'2' cannot be greater than 1.5."},
        {Fp32(Instruction::Clamp), {QuietNan, F(-0.5f), F(-0.75f)}, "'-0.5' cannot be greater than -0.75."},
        {Fp32(Instruction::Clamp), {F(0.0f), Infinity, F(1e10f)}, "'Infinity' cannot be greater than 1E+10."},
        {Fp32(Instruction::Clamp), {F(0.0f), F(123456789.0f), F(0.0001f)},
         "'123456790' cannot be greater than 0.0001."},
        {Fp32(Instruction::Clamp), {F(0.0f), F(3e-5f), SmallestSubnormal},
         "'3E-05' cannot be greater than 1E-45."},
    };
    // One case clamps a NaN between crossed bounds and still expects the error, so the bounds have
    // to be checked before the rule that leaves a NaN value unfolded.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Message);
        Operation* operation = Make(c.Inst, c.Sources);
        try
        {
            ConstantFolding::RunPass(resources_, *operation);
            // Reached only when the pass returns normally, so a missing exception is reported as a
            // failure. Exceptions of other types aren't caught here and fail the test through the
            // framework.
            ADD_FAILURE() << "folded: " << Text(*operation);
        }
        catch (const Quelmar::Common::ArgumentException& e)
        {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    // Bounds that meet are in order.
    Operation* equal = Make(Instruction::Clamp, {7, 3, 3});
    // With 3 as both bounds, 7 is clamped to 3, so the check for crossed bounds must be strict.
    ConstantFolding::RunPass(resources_, *equal);
    EXPECT_TRUE(IsFoldedTo(*equal, 3)) << Text(*equal);
}

// Loads are folded differently from arithmetic: constant indices give the place of a word, not its
// value, so the result is a constant buffer operand unless the place lies past the buffer.
class ConstantBufferLoadTest : public ConstantFoldingTest
{
protected:
    // The sources are the binding, the field, the vector index and the element within the vector.
    // The word offset that follows from them is vector * 4 + element.
    Operation* LoadFrom(std::int32_t binding, std::int32_t field, std::int32_t vector, std::int32_t element)
    {
        return NewOperation(Instruction::Load, StorageKind::ConstantBuffer, OperandHelper::Local(),
                            {OperandHelper::Const(binding), OperandHelper::Const(field),
                             OperandHelper::Const(vector), OperandHelper::Const(element)});
    }
};

TEST_F(ConstantBufferLoadTest, ConstantIndicesBecomeAConstantBufferOperand)
{
    // Asking for the binding also makes the slot known to the resource manager, which the pass
    // needs in order to turn the binding back into slot 1.
    std::int32_t binding = resources_.GetConstantBufferBinding(1);
    // Vector 3 and element 2 name word 3 * 4 + 2 = 14.
    Operation* load = LoadFrom(binding, 0, 3, 2);

    std::vector<std::uint32_t> words(16);
    for (std::uint32_t i = 0; i < words.size(); i++)
    {
        // Each word has a different value, so reading the wrong one can't go unnoticed.
        words[i] = 0x100 + i;
    }
    KorvaneTest::IrInterpreter interpreter;
    interpreter.SetConstantBufferWords(1, words);
    // The load names a binding while the folded operand names a slot, so the interpreter has to
    // know that both mean the same buffer.
    interpreter.BindConstantBuffer(binding, 1);
    Operation* list[] = {load};
    interpreter.RunOperations(list);
    std::uint32_t loaded = interpreter.Value32(load->Dest());

    ConstantFolding::RunPass(resources_, *load);
    ASSERT_EQ(load->Inst, Instruction::Copy);
    const Operand* cbuf = load->GetSource(0);
    ASSERT_EQ(cbuf->Type, OperandType::ConstantBuffer);
    EXPECT_EQ(cbuf->GetCbufSlot(), 1);
    EXPECT_EQ(cbuf->GetCbufOffset(), 14);
    // The list still points to the same operation, which is now the copy. Running it again reads
    // the word through the constant buffer operand and must give the value the load gave.
    interpreter.RunOperations(list);
    EXPECT_EQ(interpreter.Value32(load->Dest()), loaded);
    // Fixes the value itself at 0x10E, so the two runs can't agree on a wrong word.
    EXPECT_EQ(loaded, 0x100u + 14);
}

TEST_F(ConstantBufferLoadTest, LoadsOfAnotherFieldOrAnUnknownBufferStay)
{
    // Only this buffer is requested, so adding 100 to its binding gives one the resource manager
    // has no buffer for.
    std::int32_t binding = resources_.GetConstantBufferBinding(2);
    struct Case
    {
        const char* Name;
        std::int32_t Binding;
        std::int32_t Field;
    } cases[] = {
        {"field 1", binding, 1},
        {"unknown binding", binding + 100, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The vector and the element are the ones that fold in the previous test, so only the
        // field or the binding can keep the load.
        Operation* load = LoadFrom(c.Binding, c.Field, 3, 2);
        ConstantFolding::RunPass(resources_, *load);
        EXPECT_EQ(load->Inst, Instruction::Load);
    }
}

// A constant buffer holds 64 KiB; the guest reads 0 past them, and no
// access past the declared buffer is left for the generators.
TEST_F(ConstantBufferLoadTest, LoadsPastTheBufferReadZero)
{
    std::int32_t binding = resources_.GetConstantBufferBinding(2);
    // Vector 4096 starts at word 16384, which is byte 65536 and the first past the end. Vector
    // 0x7FFFFFFF with element 3 overflows: in 32 bits it wraps to -1, so a test against the upper
    // limit alone in signed arithmetic would accept it. The negative indices reach below zero in
    // the same way.
    struct Case
    {
        const char* Name;
        std::int32_t Vector;
        std::int32_t Element;
    } cases[] = {
        {"first vector past the end", 4096, 0},
        {"offset past 27 bits", 0x2000000, 0},
        {"offset overflowing 32 bits", 0x7FFFFFFF, 3},
        {"vector of all ones", -1, 0},
        {"element of all ones", 0, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Operation* load = LoadFrom(binding, 0, c.Vector, c.Element);
        ConstantFolding::RunPass(resources_, *load);
        // Must hold before the source is read, because source 0 of an unfolded load is the binding
        // constant.
        ASSERT_EQ(load->Inst, Instruction::Copy);
        // Checked along with the value, since an operand of another type could also hold 0.
        EXPECT_EQ(load->GetSource(0)->Type, OperandType::Constant);
        EXPECT_EQ(load->GetSource(0)->Value, 0);
    }
    // The last word of the buffer is still read.
    Operation* last = LoadFrom(binding, 0, 4095, 3);
    // Vector 4095 and element 3 give word 16383, whose four bytes end exactly at 64 KiB, so the
    // limit must not exclude it.
    ConstantFolding::RunPass(resources_, *last);
    ASSERT_EQ(last->Inst, Instruction::Copy);
    EXPECT_EQ(last->GetSource(0)->Type, OperandType::ConstantBuffer);
    EXPECT_EQ(last->GetSource(0)->GetCbufOffset(), 16383);
    EXPECT_EQ(last->GetSource(0)->GetCbufSlot(), 2);
}

} // namespace
