/*
 * Runs small hand-built IR programs through the interpreter and compares values, memory, events
 * and error text with results worked out by hand. A test adds operations to an EmitterContext,
 * sets registers, inputs or memory on the interpreter, calls Run, and then looks up each result by
 * the destination operand it kept. Tests of control flow graphs build blocks and functions instead
 * and go through RunFunctions. Operands come from the arena that the fixture puts in scope, so
 * they must be made while the fixture lives. The counts of undefined operations cover one run,
 * which lets a single interpreter serve many cases.
 */
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using KorvaneTest::IrInterpreter;
using Quelmar::Common::New;
using Quelmar::Graphics::Shader::Decoders::Register;
using Quelmar::Graphics::Shader::Decoders::RegisterType;

namespace
{

// True has all 32 bits set (the trace test below prints it as 0xffffffff), so a compare that gave
// 1 would fail these tests.
constexpr std::uint32_t True = IrInterpreter::True;
constexpr std::uint32_t IntMin = 0x80000000u;
constexpr std::uint32_t IntMax = 0x7FFFFFFFu;
constexpr std::uint32_t UintMax = 0xFFFFFFFFu;
// Held as bits because constants and results are 32-bit words, and because a NaN compared as a
// float is unequal even to itself.
const std::uint32_t QuietNan = IrInterpreter::Bits(std::numeric_limits<float>::quiet_NaN());

// Takes the bit pattern unsigned so that tables can hold floats, masks and negative numbers alike.
// The cast keeps the bits: 0xFFFFFFFF becomes the constant -1.
Operand* C(std::uint32_t bits)
{
    return OperandHelper::Const(static_cast<std::int32_t>(bits));
}

Operand* Gpr(int index)
{
    return OperandHelper::Register(Register(index, RegisterType::General));
}

class IrInterpreterTest : public ::testing::Test
{
protected:
    // Declaration order matters here: members are built from top to bottom and destroyed in
    // reverse, so the scope opens on an arena that exists, closes before that arena goes, and
    // surrounds the life of the context.
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};
    EmitterContext context_;
    IrInterpreter interpreter_;

    // Appends `inst` with a new local destination.
    Operand* Emit(Instruction inst, std::initializer_list<Operand*> sources)
    {
        // The fresh local is also the key to the result: after Run the caller passes it to
        // interpreter_.Value.
        Operand* dest = OperandHelper::Local();
        context_.Add(NewOperation(inst, dest, sources));
        return dest;
    }

    // Emits each case as `inst` (with `flag`) of two constants, runs them
    // all and checks every result.
    template <typename Case>
    void CheckBinary(std::span<const Case> cases, Instruction flag = Instruction::None)
    {
        // The operations are all added before the single Run, so results[i] has to stay in step
        // with cases[i].
        std::vector<Operand*> results;
        for (const Case& c : cases)
        {
            // The type flag is part of the instruction value. With None the operation works on
            // integers; with FP32 the same table layout describes floats.
            results.push_back(Emit(c.Inst | flag, {C(c.A), C(c.B)}));
        }
        Run();
        for (std::size_t i = 0; i < results.size(); i++)
        {
            EXPECT_EQ(interpreter_.Value(results[i]), cases[i].Expected)
                << Quelmar::Common::EnumToString(cases[i].Inst) << " " << std::hex << cases[i].A << ", "
                << cases[i].B;
        }
    }

    // The label sits in the destination slot, the same place where the branches name their target.
    void Mark(Operand* label) { context_.Add(NewOperation(Instruction::MarkLabel, label, {})); }

    void Run() { interpreter_.RunOperations(context_.Operations()); }
    void Run(const EmitterContext& context) { interpreter_.RunOperations(context.Operations()); }

    // The error text of running the context's operations.
    std::string RunError()
    {
        // Only runtime_error is turned into text; any other exception leaves the test. A run that
        // succeeds gives "no error", so a caller that searches for a message fails and shows that
        // text.
        try
        {
            Run();
        }
        catch (const std::runtime_error& error)
        {
            return error.what();
        }
        return "no error";
    }
};

// One operation on two constants. A, B and Expected are raw bits, whatever type the instruction
// gives them.
struct BinaryCase
{
    Instruction Inst;
    std::uint32_t A;
    std::uint32_t B;
    std::uint32_t Expected;
};

TEST_F(IrInterpreterTest, IntegerOperationsSeparateSignedFromUnsignedAtTheExtremes)
{
    // UintMax is -1 when signed, which is what tells the pairs apart: -1 * 2 = -2 has a high word
    // of all ones, while 0xFFFFFFFF * 2 = 0x1FFFFFFFE has a high word of 1. IntMin / -1 does not
    // fit in 32 bits and is expected to wrap to IntMin; plain C++ division leaves that case
    // undefined. The logical exclusive or treats 5 as true, so true with 5 gives 0, where a
    // bitwise one would give 0xFFFFFFFA.
    const BinaryCase cases[] = {
        {Instruction::CompareLess, IntMin, 0, True},
        {Instruction::CompareLessU32, IntMin, 0, 0},
        {Instruction::CompareGreater, UintMax, 0, 0},
        {Instruction::CompareGreaterU32, UintMax, 0, True},
        {Instruction::CompareGreaterOrEqual, IntMin, IntMax, 0},
        {Instruction::CompareGreaterOrEqualU32, IntMin, IntMax, True},
        {Instruction::CompareLessOrEqualU32, UintMax, UintMax, True},
        {Instruction::CompareLessOrEqual, IntMax, IntMin, 0},
        {Instruction::CompareNotEqual, UintMax, IntMax, True},
        {Instruction::Minimum, IntMin, 1, IntMin},
        {Instruction::MinimumU32, IntMin, 1, 1},
        {Instruction::Maximum, UintMax, 0, 0},
        {Instruction::MaximumU32, UintMax, 0, UintMax},
        {Instruction::MultiplyHighS32, UintMax, 2, UintMax},
        {Instruction::MultiplyHighU32, UintMax, 2, 1},
        {Instruction::Add, UintMax, 2, 1},
        {Instruction::Subtract, IntMin, 1, IntMax},
        {Instruction::Divide, IntMin, UintMax, IntMin},
        {Instruction::LogicalExclusiveOr, True, 5, 0},
    };
    CheckBinary<BinaryCase>(cases);

    // The positive value 2^31 has no signed 32-bit form, so both the absolute value and the
    // negation wrap back to IntMin.
    Operand* abs = IAbsolute(context_, C(IntMin));
    Operand* neg = INegate(context_, C(IntMin));
    // The same bits clamp to opposite ends: -1 is below 0, while 0xFFFFFFFF is above 10.
    Operand* clamp = IClampS32(context_, C(UintMax), C(0), C(10));
    Operand* clampU = IClampU32(context_, C(UintMax), C(0), C(10));
    // The signed search looks for the highest bit that differs from the sign bit. -1 has none,
    // which gives -1; 0xFFFF0000 has its highest zero at bit 15. FindLSB gives -1 as well when no
    // bit is set.
    Operand* msbS = FindMSBS32(context_, C(UintMax));
    Operand* msbS2 = FindMSBS32(context_, C(0xFFFF0000u));
    Operand* msbU = FindMSBU32(context_, C(IntMin));
    Operand* lsb = FindLSB(context_, C(0));
    Run();
    EXPECT_EQ(interpreter_.Value(abs), IntMin);
    EXPECT_EQ(interpreter_.Value(neg), IntMin);
    EXPECT_EQ(interpreter_.Value(clamp), 0u);
    EXPECT_EQ(interpreter_.Value(clampU), 10u);
    EXPECT_EQ(interpreter_.Value(msbS), UintMax);
    EXPECT_EQ(interpreter_.Value(msbS2), 15u);
    EXPECT_EQ(interpreter_.Value(msbU), 31u);
    EXPECT_EQ(interpreter_.Value(lsb), UintMax);
}

TEST_F(IrInterpreterTest, FloatComparesAreOrderedSoNanComparesFalse)
{
    const std::uint32_t one = IrInterpreter::Bits(1.0f);
    const std::uint32_t negativeZero = 0x80000000u;
    // CompareNotEqual with a NaN is expected to be false, unlike != in C++, which is true there.
    // Negative zero equals zero although the bits differ, so a float compare cannot be done on the
    // words.
    const BinaryCase cases[] = {
        {Instruction::CompareEqual, QuietNan, QuietNan, 0},
        {Instruction::CompareNotEqual, QuietNan, one, 0},
        {Instruction::CompareNotEqual, one, QuietNan, 0},
        {Instruction::CompareLess, QuietNan, one, 0},
        {Instruction::CompareGreaterOrEqual, one, QuietNan, 0},
        {Instruction::CompareNotEqual, one, IrInterpreter::Bits(2.0f), True},
        {Instruction::CompareEqual, negativeZero, 0, True},
        {Instruction::CompareLess, negativeZero, 0, 0},
        {Instruction::CompareLessOrEqual, IrInterpreter::Bits(-1.0f), negativeZero, True},
    };
    CheckBinary<BinaryCase>(cases, Instruction::FP32);

    // The 64-bit forms are checked separately because a double does not fit the 32-bit constants
    // of the table; PackDouble2x32 makes the operand.
    Operand* nan64 = PackDouble2x32(context_, std::numeric_limits<double>::quiet_NaN());
    Operand* one64 = PackDouble2x32(context_, 1.0);
    Operand* notEqual64 = Emit(Instruction::CompareNotEqual | Instruction::FP64, {nan64, one64});
    Operand* isNan64 = IsNan(context_, nan64, Instruction::FP64);
    Operand* isNan32 = IsNan(context_, C(QuietNan), Instruction::FP32);
    // 0x7F800000 is infinity: its exponent is all ones like that of a NaN, but its mantissa is
    // zero.
    Operand* notNan32 = IsNan(context_, C(0x7F800000u), Instruction::FP32);
    Run();
    EXPECT_EQ(interpreter_.Value(notEqual64), 0u);
    EXPECT_EQ(interpreter_.Value(isNan64), True);
    EXPECT_EQ(interpreter_.Value(isNan32), True);
    EXPECT_EQ(interpreter_.Value(notNan32), 0u);
}

TEST_F(IrInterpreterTest, FusedMultiplyAddRoundsOnce)
{
    // (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24: the product alone rounds the 2^-24
    // away, the fused form keeps it.
    Operand* a = C(0x3F800800u);
    // c is -(1 + 2^-11), so the sum cancels everything but the 2^-24 term. The separate product
    // has already lost that term: it is half a step at 1.0 and the tie goes to the even neighbour,
    // which leaves exactly 0.
    Operand* c = C(0xBF801000u);
    Operand* fused = FPFusedMultiplyAdd(context_, a, a, c, Instruction::FP32);
    Operand* separate = FPAdd(context_, FPMultiply(context_, a, a, Instruction::FP32), c, Instruction::FP32);

    // The same in double: (1 + 2^-27)^2 - (1 + 2^-26) = 2^-54.
    Operand* a64 = PackDouble2x32(context_, 1.0 + std::ldexp(1.0, -27));
    // Doubles near 1 have a step of 2^-52, so 2^-54 is a quarter of a step and the separate
    // product drops it.
    Operand* c64 = PackDouble2x32(context_, -(1.0 + std::ldexp(1.0, -26)));
    Operand* fused64 = FPFusedMultiplyAdd(context_, a64, a64, c64, Instruction::FP64);
    Operand* separate64 =
        FPAdd(context_, FPMultiply(context_, a64, a64, Instruction::FP64), c64, Instruction::FP64);
    Run();

    EXPECT_EQ(interpreter_.ValueF32(fused), std::ldexp(1.0f, -24));
    EXPECT_EQ(interpreter_.ValueF32(separate), 0.0f);
    EXPECT_EQ(interpreter_.ValueF64(fused64), std::ldexp(1.0, -54));
    EXPECT_EQ(interpreter_.ValueF64(separate64), 0.0);
}

TEST_F(IrInterpreterTest, FloatMinimumAndMaximumIgnoreNan)
{
    const std::uint32_t one = IrInterpreter::Bits(1.0f);
    // The number wins over the NaN on either side. The zero rows compare bits, so they also fix
    // the order of the zeros: -0 counts as less than +0, and returning whichever operand came
    // first would not be enough.
    const BinaryCase cases[] = {
        {Instruction::Minimum, QuietNan, one, one},          {Instruction::Minimum, one, QuietNan, one},
        {Instruction::Maximum, QuietNan, one, one},          {Instruction::Maximum, one, QuietNan, one},
        {Instruction::Minimum, 0, 0x80000000u, 0x80000000u}, {Instruction::Maximum, 0x80000000u, 0, 0},
    };
    CheckBinary<BinaryCase>(cases, Instruction::FP32);

    // With no number to choose, the result stays a NaN. The test asks isnan and does not fix the
    // NaN's bits.
    Operand* bothNan = FPMinimum(context_, C(QuietNan), C(QuietNan), Instruction::FP32);
    // A NaN must saturate to 0. Taking the minimum with 1 first would give 1, since the minimum
    // ignores the NaN.
    Operand* saturatedNan = FPSaturate(context_, C(QuietNan), Instruction::FP32);
    Operand* saturated64 = FPSaturate(context_, PackDouble2x32(context_, 7.5), Instruction::FP64);
    Run();
    EXPECT_TRUE(std::isnan(interpreter_.ValueF32(bothNan)));
    EXPECT_EQ(interpreter_.ValueF32(saturatedNan), 0.0f);
    EXPECT_EQ(interpreter_.ValueF64(saturated64), 1.0);
}

TEST_F(IrInterpreterTest, FloatToIntegerConversionsSaturateAndCountUndefinedInputs)
{
    struct Case
    {
        // A pointer to the emitter helper, so that signed and unsigned conversions share one
        // table.
        Operand* (*Convert)(EmitterContext&, Operand*);
        float Input;
        std::uint32_t Expected;
        // True where GLSL leaves the conversion undefined. The interpreter still gives a fixed,
        // saturated result, but counts the case so that a test can notice it.
        bool Undefined;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // What matters for range is the value after truncation towards zero: -0.5 becomes 0 and is
    // fine for unsigned, while -1.0 is out of range. -1.9 becomes -1, which is UintMax as bits.
    // 4294967040 is 2^32 - 256, the largest float below 2^32.
    const Case cases[] = {
        {FP32ConvertToS32, 3.0e9f, IntMax, true},
        {FP32ConvertToS32, -3.0e9f, IntMin, true},
        {FP32ConvertToS32, -2147483648.0f, IntMin, false},
        {FP32ConvertToS32, nan, 0, true},
        {FP32ConvertToS32, -1.9f, UintMax, false},
        {FP32ConvertToU32, 5.0e9f, UintMax, true},
        {FP32ConvertToU32, -1.0f, 0, true},
        {FP32ConvertToU32, -0.5f, 0, false},
        {FP32ConvertToU32, 4294967040.0f, 4294967040u, false},
    };
    for (const Case& c : cases)
    {
        // A context per case keeps the run to one conversion, so the count can be compared with
        // exactly 1 or 0.
        EmitterContext context;
        Operand* result = c.Convert(context, C(IrInterpreter::Bits(c.Input)));
        Run(context);
        EXPECT_EQ(interpreter_.Value(result), c.Expected) << c.Input;
        EXPECT_EQ(interpreter_.UndefinedConversions(), c.Undefined ? 1 : 0) << c.Input;
    }

    // In range as a double, since it truncates to 2147483647. Going through float first would
    // round it up to 2^31 and out of range.
    Operand* big64 = FP64ConvertToS32(context_, PackDouble2x32(context_, 2147483647.75));
    Operand* negative64 = FP64ConvertToU32(context_, PackDouble2x32(context_, -0.75));
    // A float has 24 significant bits, so 2^32 - 1 rounds up to 2^32.
    Operand* toFloat = IConvertU32ToFP32(context_, C(UintMax));
    Operand* toDouble = IConvertS32ToFP64(context_, C(IntMin));
    Operand* overflow = FP64ConvertToFP32(context_, PackDouble2x32(context_, -1e300));
    // This lies a quarter of a step above the largest float, so it rounds down to that float; from
    // half a step on it would become infinity.
    Operand* belowHalfway = FP64ConvertToFP32(context_, PackDouble2x32(context_, 0x1.fffffe8p127));
    Run();
    EXPECT_EQ(interpreter_.Value(big64), IntMax);
    EXPECT_EQ(interpreter_.Value(negative64), 0u);
    // The loop above met undefined conversions, yet the count is 0: it starts afresh with each
    // run.
    EXPECT_EQ(interpreter_.UndefinedConversions(), 0);
    EXPECT_EQ(interpreter_.ValueF32(toFloat), 4294967296.0f);
    EXPECT_EQ(interpreter_.ValueF64(toDouble), -2147483648.0);
    EXPECT_EQ(interpreter_.ValueF32(overflow), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(interpreter_.ValueF32(belowHalfway), std::numeric_limits<float>::max());
}

TEST_F(IrInterpreterTest, HalfPackingRoundsToNearestEvenAndUnpacksExactly)
{
    struct Case
    {
        std::uint32_t Input;
        std::uint32_t Half;
    };
    // Near 1.0 a half has a step of 2^-10, so 2^-11 is a tie. The largest half is 65504 and the
    // next step would reach 65536: 65519 is below the midpoint 65520 and stays at 0x7BFF, while
    // 65520 itself is a tie that goes to infinity. Below the normal range the step is 2^-24.
    const Case cases[] = {
        {IrInterpreter::Bits(1.0f), 0x3C00},
        {IrInterpreter::Bits(-2.0f), 0xC000},
        {0x80000000u, 0x8000}, // -0
        {0x3F801000u, 0x3C00}, // 1 + 2^-11: tie, down to even
        {0x3F803000u, 0x3C02}, // 1 + 3 * 2^-11: tie, up to even
        {IrInterpreter::Bits(65519.0f), 0x7BFF},
        {IrInterpreter::Bits(65520.0f), 0x7C00}, // overflow to infinity
        {IrInterpreter::Bits(std::ldexp(1.0f, -24)), 0x0001},
        {IrInterpreter::Bits(std::ldexp(1.0f, -25)), 0x0000},        // tie, to even zero
        {IrInterpreter::Bits(std::ldexp(3.0f, -26)), 0x0001},        // 0.75 of the smallest step
        {IrInterpreter::Bits(std::ldexp(1023.0f, -24)) + 1, 0x03FF}, // largest subnormal
        {0x7F800000u, 0x7C00},
        {QuietNan, 0x7E00},
    };
    for (const Case& c : cases)
    {
        // Packed with 1.0 in the high half, unpacked and packed again.
        Operand* packed = PackHalf2x16(context_, C(c.Input), C(IrInterpreter::Bits(1.0f)));
        // A float can hold any half exactly, so unpacking and packing again must give the same
        // word. A lost bit in either direction shows up in `again`.
        Operand* low = UnpackHalf2x16(context_, packed, 0);
        Operand* high = UnpackHalf2x16(context_, packed, 1);
        Operand* again = PackHalf2x16(context_, low, high);
        Run();
        // 0x3C00 is 1.0 as a half. Having it in the upper 16 bits shows that the low half does not
        // spill into them.
        EXPECT_EQ(interpreter_.Value(packed), 0x3C000000u | c.Half) << std::hex << c.Input;
        EXPECT_EQ(interpreter_.ValueF32(high), 1.0f);
        // Compared as words and not as floats, because the NaN row would be unequal to itself.
        EXPECT_EQ(interpreter_.Value(again), interpreter_.Value(packed)) << std::hex << c.Input;
    }

    // 0x8001 in the upper half is the negative subnormal nearest to zero, -2^-24; the lower half,
    // 0, must not be picked by index 1.
    Operand* subnormal = UnpackHalf2x16(context_, C(0x80010000u), 1);
    Operand* largest = UnpackHalf2x16(context_, C(0x7BFFu), 0);
    Run();
    EXPECT_EQ(interpreter_.ValueF32(subnormal), -std::ldexp(1.0f, -24));
    EXPECT_EQ(interpreter_.ValueF32(largest), 65504.0f);
}

TEST_F(IrInterpreterTest, BitfieldsFollowGlsl)
{
    struct Case
    {
        bool Signed;
        std::uint32_t Value;
        std::uint32_t Offset;
        std::uint32_t Count;
        std::uint32_t Expected;
        // True when offset plus count goes past bit 32. The result is then whatever bits remain,
        // and the case is counted.
        bool Undefined;
    };
    // Signed extraction copies the field's top bit upwards: four bits at 8 of 0xF00 are 1111 and
    // give -1, while 0x7 at bit 28 has a clear top bit and stays 7. A field cut short extends from
    // bit 31, so one set bit there gives -1. An offset of 40 leaves no bits and gives 0. A count
    // of 0 is defined and gives 0.
    const Case extracts[] = {
        {false, 0xFFFFFFFFu, 4, 0, 0, false},
        {true, 0xFFFFFFFFu, 4, 0, 0, false},
        {false, 0xABCD1234u, 0, 32, 0xABCD1234u, false},
        {true, 0x00000F00u, 8, 4, UintMax, false},
        {false, 0x00000F00u, 8, 4, 0xF, false},
        {true, 0x70000000u, 28, 4, 7, false},
        {false, 0xF0000000u, 28, 8, 0xF, true}, // takes the four bits there are
        {true, 0x80000000u, 31, 4, UintMax, true},
        {false, 0xFFFFFFFFu, 40, 1, 0, true},
    };
    for (const Case& c : extracts)
    {
        // Both helpers have the same signature, so the row's flag can pick between them.
        auto extract = c.Signed ? BitfieldExtractS32 : BitfieldExtractU32;
        EmitterContext context;
        Operand* result = extract(context, C(c.Value), C(c.Offset), C(c.Count));
        Run(context);
        EXPECT_EQ(interpreter_.Value(result), c.Expected)
            << std::hex << c.Value << " " << c.Offset << " " << c.Count;
        EXPECT_EQ(interpreter_.UndefinedBitfields(), c.Undefined ? 1 : 0) << c.Offset << " " << c.Count;
    }

    struct InsertCase
    {
        std::uint32_t Base;
        std::uint32_t Insert;
        std::uint32_t Offset;
        std::uint32_t Count;
        std::uint32_t Expected;
        bool Undefined;
    };
    // The inserted value is cut to the field: 0x1FF in eight bits becomes 0xFF, lands on bits 4 to
    // 11 and turns 0x12345678 into 0x12345FF8. At offset 28 only four of the eight bits fit, so
    // just the top digit changes. A count of 0 leaves the base as it was.
    const InsertCase inserts[] = {
        {0x12345678u, 0xFFFFFFFFu, 8, 0, 0x12345678u, false},
        {0x12345678u, 0xABCDEF01u, 0, 32, 0xABCDEF01u, false},
        {0x12345678u, 0x1FFu, 4, 8, 0x12345FF8u, false},
        {0x12345678u, 0xFFu, 28, 8, 0xF2345678u, true},
    };
    for (const InsertCase& c : inserts)
    {
        EmitterContext context;
        Operand* result = BitfieldInsert(context, C(c.Base), C(c.Insert), C(c.Offset), C(c.Count));
        Run(context);
        EXPECT_EQ(interpreter_.Value(result), c.Expected) << c.Offset << " " << c.Count;
        EXPECT_EQ(interpreter_.UndefinedBitfields(), c.Undefined ? 1 : 0) << c.Offset << " " << c.Count;
    }
}

TEST_F(IrInterpreterTest, ShiftsUseFiveCountBitsAndCountWideShifts)
{
    struct Case
    {
        Operand* (*Shift)(EmitterContext&, Operand*, Operand*);
        std::uint32_t Value;
        // Only the low five bits take effect: 32 shifts by 0, 33 by 1 and 0xFFFFFFFF by 31. GLSL
        // and C++ both leave a 32-bit shift by 32 or more undefined.
        std::uint32_t Count;
        std::uint32_t Expected;
    };
    const Case cases[] = {
        {ShiftLeft, 1, 31, 0x80000000u},
        {ShiftLeft, 1, 32, 1},
        {ShiftRightS32, 0x80000000u, 31, UintMax},
        {ShiftRightU32, 0x80000000u, 31, 1},
        {ShiftRightU32, 0x80000000u, 33, 0x40000000u},
        {ShiftRightS32, 0x80000000u, UintMax, UintMax},
    };
    for (const Case& c : cases)
    {
        EmitterContext context;
        Operand* result = c.Shift(context, C(c.Value), C(c.Count));
        Run(context);
        EXPECT_EQ(interpreter_.Value(result), c.Expected) << std::hex << c.Value << " " << c.Count;
        // A wide shift has a fixed result but is still counted, so a test can tell that a program
        // relied on it.
        EXPECT_EQ(interpreter_.UndefinedShifts(), c.Count >= 32 ? 1 : 0) << c.Count;
    }
}

TEST_F(IrInterpreterTest, FlatListRunsLoopsThroughLabels)
{
    // R0 = 1 + 2 + ... + R2, counting R1 up; a skipped block in between.
    Operand* loop = OperandHelper::Label();
    // The two labels cover both directions: loop is marked before its branch, skip after it.
    Operand* skip = OperandHelper::Label();
    Copy(context_, Gpr(0), C(0));
    Copy(context_, Gpr(1), C(1));
    Mark(loop);
    Copy(context_, Gpr(0), IAdd(context_, Gpr(0), Gpr(1)));
    Copy(context_, Gpr(1), IAdd(context_, Gpr(1), C(1)));
    // The test comes after R1 was raised, so the body runs for R1 = 1 to 10 and the loop ends with
    // R1 = 11 and R0 = 55.
    BranchIfTrue(context_, loop, ICompareLessOrEqualUnsigned(context_, Gpr(1), Gpr(2)));
    // The condition is the constant 0, so this branch is taken and the copy of 99 is passed over.
    BranchIfFalse(context_, skip, C(0));
    Copy(context_, Gpr(3), C(99));
    Mark(skip);
    Return(context_, Gpr(0));
    Copy(context_, Gpr(3), C(77)); // after the return: never runs

    // R2 is the loop bound; the program does not write it, so it has to be set before the run.
    interpreter_.SetGpr(2, 10);
    Run();
    EXPECT_EQ(interpreter_.Gpr(0), 55u);
    EXPECT_EQ(interpreter_.Gpr(1), 11u);
    // R3 is the target of both copies that must not run, so 99 or 77 here tells which one did.
    EXPECT_EQ(interpreter_.Gpr(3), 0u);
    // value_or turns a missing return value into 0, which then fails the comparison and does not
    // throw.
    EXPECT_EQ(interpreter_.ReturnValue().value_or(0), 55u);
    EXPECT_FALSE(interpreter_.Discarded());
}

TEST_F(IrInterpreterTest, RegistersRzAndPtReadConstantAndDropWrites)
{
    // The operands are put together by hand: the register type sits from bit 24 up (1 general, 2
    // predicate) and the index below it.
    Operand* rz = New<Operand>(OperandType::Register, (1 << 24) | 255);
    Operand* pt = New<Operand>(OperandType::Register, (2 << 24) | 7);
    Operand* p0 = OperandHelper::Register(Register(0, RegisterType::Predicate));
    // Both writes must have no effect. If they did, the sum below would be 5 + 0 and not 0 +
    // 0xFFFFFFFF.
    context_.Add(NewOperation(Instruction::Copy, rz, {C(5)}));
    context_.Add(NewOperation(Instruction::Copy, pt, {C(0)}));
    // P0 receives the inverse of PT, so it reads false only if PT still reads true after the write
    // of 0.
    Copy(context_, p0, BitwiseNot(context_, pt));
    Operand* sum = IAdd(context_, rz, pt);
    Run();
    EXPECT_EQ(interpreter_.Value(sum), UintMax);
    EXPECT_FALSE(interpreter_.Predicate(0));
    EXPECT_TRUE(interpreter_.Predicate(7));
    EXPECT_EQ(interpreter_.Gpr(255), 0u);
}

// Adds helpers for programs given as blocks and functions, where edges between blocks decide the
// flow and labels do not.
class IrInterpreterBlockTest : public IrInterpreterTest
{
protected:
    // The index is local to one function: several functions in a test each have a block 0.
    BasicBlock* Block(std::int32_t index) { return New<BasicBlock>(index); }

    static void Append(BasicBlock* block, Operation* op) { block->Append(op); }
};

TEST_F(IrInterpreterBlockTest, PhisChooseByPredecessorAndCallsPassArguments)
{
    // fun1 doubles its in-argument into its out-argument, as register usage
    // shapes guest calls: sources [id, in...], destinations [null, out...].
    BasicBlock* calleeEntry = Block(0);
    // The argument is copied to a local first and the result is written back through a second
    // argument; this function returns no value.
    Operand* in = OperandHelper::Local();
    Append(calleeEntry, NewOperation(Instruction::Copy, in, {OperandHelper::Argument(0)}));
    Operand* doubled = OperandHelper::Local();
    Append(calleeEntry, NewOperation(Instruction::Add, doubled, {in, in}));
    Append(calleeEntry, NewOperation(Instruction::Copy, OperandHelper::Argument(1), {doubled}));
    Append(calleeEntry, NewOperation(Instruction::Return, nullptr, {}));
    // The two numbers at the end count in-arguments and out-arguments. In-arguments come first, so
    // argument 0 is read and argument 1 is written.
    Function callee({calleeEntry}, "fun1", false, 1, 1);

    // fun2 is helper-shaped: it returns a value and writes its out-argument,
    // which the call passes as a source.
    BasicBlock* helperEntry = Block(0);
    Append(helperEntry, NewOperation(Instruction::Copy, OperandHelper::Argument(1), {C(7)}));
    Operand* negated = OperandHelper::Local();
    Append(helperEntry, NewOperation(Instruction::Negate, negated, {OperandHelper::Argument(0)}));
    Append(helperEntry, NewOperation(Instruction::Return, nullptr, {negated}));
    // Here the flag is true because the Return carries a value.
    Function helper({helperEntry}, "fun2", true, 1, 1);

    // fun0: a diamond on P0 whose join picks 10 or 20, then both calls.
    BasicBlock* entry = Block(0);
    BasicBlock* left = Block(1);
    BasicBlock* right = Block(2);
    BasicBlock* join = Block(3);
    Operand* p0 = OperandHelper::Register(Register(0, RegisterType::Predicate));
    // The label is only there to fill the slot. In block form the target of a taken branch is the
    // block given to SetBranch, and SetNext gives the one reached otherwise: P0 false goes left,
    // P0 true goes right.
    Append(entry, NewOperation(Instruction::BranchIfTrue, OperandHelper::Label(), {p0}));
    entry->SetNext(left);
    entry->SetBranch(right);
    Operand* ten = OperandHelper::Local();
    Append(left, NewOperation(Instruction::Copy, ten, {C(10)}));
    Append(left, NewOperation(Instruction::Branch, OperandHelper::Label(), {}));
    left->SetBranch(join);
    Operand* twenty = OperandHelper::Local();
    Append(right, NewOperation(Instruction::Copy, twenty, {C(20)}));
    right->SetNext(join);
    Operand* chosen = OperandHelper::Local();
    // Each source pairs a predecessor with the value it brings, so the interpreter must remember
    // which block it came from.
    auto* phi = New<PhiNode>(chosen);
    phi->AddSource(left, ten);
    phi->AddSource(right, twenty);
    // The phi goes in before the calls, because they read `chosen`.
    join->Operations.AddLast(phi);
    Operand* out = OperandHelper::Local();
    // The first destination is the slot for a returned value, null since fun1 has none; the
    // out-argument follows it.
    Operand* const callDests[] = {nullptr, out};
    // The first source is the index of the called function in the array given to RunFunctions; the
    // arguments follow.
    Operand* const callSources[] = {C(1), chosen};
    Append(join, New<Operation>(Instruction::Call, 0, callDests, callSources));
    // Nothing assigns flag before the call. It is passed as a source but only written by fun2, so
    // the interpreter must not read it when it passes the arguments: reading an unassigned local
    // is an error.
    Operand* flag = OperandHelper::Local();
    Operand* returned = OperandHelper::Local();
    Append(join, NewOperation(Instruction::Call, returned, {C(2), out, flag}));
    Append(join, NewOperation(Instruction::Return, nullptr, {}));
    Function main({entry, left, right, join}, "fun0", false, 0, 0);

    // The position in this array is the function's id: the calls above use 1 and 2, and a run
    // starts at 0 unless told otherwise.
    Function* const functions[] = {&main, &callee, &helper};
    // Going round twice covers both edges into the join. With P0 true the phi gives 20, fun1 makes
    // 40, fun2 returns -40 as unsigned bits, and its out-argument is 7.
    for (bool taken : {false, true})
    {
        interpreter_.SetPredicate(0, taken);
        interpreter_.RunFunctions(functions);
        std::uint32_t expected = taken ? 20 : 10;
        EXPECT_EQ(interpreter_.Value(chosen), expected);
        EXPECT_EQ(interpreter_.Value(out), 2 * expected);
        EXPECT_EQ(interpreter_.Value(returned), 0u - 2 * expected);
        EXPECT_EQ(interpreter_.Value(flag), 7u);
    }

    // A callee run on its own takes its arguments from EntryArguments.
    interpreter_.EntryArguments = {21};
    // The second argument chooses the function to start with, here fun1.
    interpreter_.RunFunctions(functions, 1);
    // One value went in and two come back: the out-argument is stored behind the in-argument, as 2
    // * 21.
    ASSERT_EQ(interpreter_.EntryArguments.size(), 2u);
    EXPECT_EQ(interpreter_.EntryArguments[1], 42u);
}

TEST_F(IrInterpreterBlockTest, PhiWithoutSourceForTheEdgeTakenFails)
{
    BasicBlock* entry = Block(0);
    BasicBlock* join = Block(1);
    entry->SetNext(join);
    auto* phi = New<PhiNode>(OperandHelper::Local());
    // The only source names a block outside the function, so the edge from entry finds no match.
    // The interpreter must fail here and not fall back on some other source.
    phi->AddSource(Block(7), C(1));
    join->Operations.AddLast(phi);
    Function main({entry, join}, "fun0", false, 0, 0);
    Function* const functions[] = {&main};
    try
    {
        interpreter_.RunFunctions(functions);
        FAIL() << "no error";
    }
    catch (const std::runtime_error& error)
    {
        // Only the reason is searched for, so the rest of the message may change.
        EXPECT_NE(std::string(error.what()).find("phi has no source"), std::string::npos) << error.what();
    }
}

TEST_F(IrInterpreterTest, EndlessLoopStopsAtTheStepLimit)
{
    Operand* loop = OperandHelper::Label();
    Mark(loop);
    IAdd(context_, C(1), C(2));
    context_.Add(NewOperation(Instruction::Branch, loop, {}));
    // The limit is what ends this run, since the loop has no way out. It must be set before Run.
    interpreter_.StepLimit = 100;
    std::string error = RunError();
    EXPECT_NE(error.find("step limit of 100 reached"), std::string::npos) << error;
    // The step that breaks the limit is counted before the error is thrown, hence 101 for a limit
    // of 100.
    EXPECT_EQ(interpreter_.Steps(), 101);
}

TEST_F(IrInterpreterTest, ErrorsNameTheFailingNode)
{
    struct Case
    {
        // A plain function pointer, so the lambdas in the table cannot capture anything; the
        // context is all they get.
        void (*Build)(EmitterContext&);
        const char* Message;
    };
    // Each message gives the reason and then the node as text. Locals are numbered as they appear
    // in that text, so the destination is %0 and a local read after it is %1. The texts are
    // compared in full, so a change to the wording or to the way nodes are printed must be made
    // here too.
    const Case cases[] = {
        {[](EmitterContext& context) { IAdd(context, OperandHelper::Local(), C(1)); },
         "IrInterpreter: read of unassigned local %1 in `%0 = Add %1, 1`"},
        {[](EmitterContext& context)
         { context.Add(NewOperation(Instruction::Branch, OperandHelper::Label(), {})); },
         "IrInterpreter: branch target has no MarkLabel in `L0 = Branch`"},
        {[](EmitterContext& context) {
             context.Add(NewOperation(Instruction::VectorExtract, OperandHelper::Local(), {C(1), C(0)}));
         },
         "IrInterpreter: unknown instruction in `%0 = VectorExtract 1, 0`"},
        {[](EmitterContext& context)
         { context.Add(NewOperation(Instruction::Floor, OperandHelper::Local(), {C(1)})); },
         "IrInterpreter: float instruction without FP32 or FP64 flag in `%0 = Floor 1`"},
        {[](EmitterContext& context) {
             context.Add(NewOperation(Instruction::Add, OperandHelper::Local(), {C(1), C(2), C(3)}));
         },
         "IrInterpreter: expects 2 sources, has 3 in `%0 = Add 1, 2, 3`"},
        {[](EmitterContext& context) { Load(context, StorageKind::ConstantBuffer, 5, C(0), C(0), C(0)); },
         "IrInterpreter: no constant buffer at binding 5 (BindConstantBuffer or SetUniformBlock) in "
         "`%0 = Load.ConstantBuffer 5, 0, 0, 0`"},
    };
    for (const Case& c : cases)
    {
        // With its own context each case runs nothing but its faulty operation, so no earlier
        // error can hide it.
        EmitterContext context;
        // Building stays outside the try block: the faults are expected when the operation runs,
        // not when it is added.
        c.Build(context);
        try
        {
            Run(context);
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the
            // test.
            ADD_FAILURE() << "no error for " << c.Message;
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_EQ(std::string(error.what()), c.Message);
        }
    }
}

TEST_F(IrInterpreterTest, StorageKindsAddressTheirOwnSpaces)
{
    // Guest constant buffer 3 at binding 2, read by a load and by an operand.
    const std::uint32_t words[] = {10, 11, 12, 13, 14, 15, 16};
    interpreter_.SetConstantBufferWords(3, words);
    // Binding 2 now shows the words of guest buffer 3. The load names the binding and the operand
    // names the guest buffer, yet both reach the same data.
    interpreter_.BindConstantBuffer(2, 3);
    Operand* cbLoad = Load(context_, StorageKind::ConstantBuffer, 2, C(0), C(1), C(2));
    Operand* cbOperand = Copy(context_, OperandHelper::Cbuf(3, 5));
    // Word 1000 is far beyond the seven words set; it reads as 0 and raises no error.
    Operand* cbPastEnd = Copy(context_, OperandHelper::Cbuf(3, 1000));
    // The support buffer at binding 0: point_size is a scalar member.
    interpreter_.SetUniformWord(0, SupportBuffer::PointSizeOffset, IrInterpreter::Bits(2.5f));
    // The offset is in bytes, so + 4 is the second component of the vector, which the load below
    // picks with C(1).
    interpreter_.SetUniformWord(0, SupportBuffer::ViewportInverseOffset + 4, 77);
    // A scalar member takes no component index, so this load has one index fewer than the next.
    Operand* pointSize = Load(context_, StorageKind::ConstantBuffer, 0, C(SupportBuffer::PointSizeField));
    Operand* viewportY =
        Load(context_, StorageKind::ConstantBuffer, 0, C(SupportBuffer::ViewportInverseField), C(1));

    // Inputs with a default, an output written and read back.
    interpreter_.SetInput(IoVariable::FragmentCoord, {1}, IrInterpreter::Bits(3.5f));
    // The default answers for components that were not set one by one: the load of component 2
    // below gives 9.
    interpreter_.SetIoDefault(StorageKind::Input, IoVariable::GlobalId, 9);
    Operand* fragY = Load(context_, StorageKind::Input, IoVariable::FragmentCoord, C(1));
    Operand* globalZ = Load(context_, StorageKind::Input, IoVariable::GlobalId, C(2));
    Store(context_, StorageKind::Output, IoVariable::UserDefined, C(4), C(1), C(2), C(123));
    Operand* userBack = Load(context_, StorageKind::Output, IoVariable::UserDefined, C(4), C(1), C(2));

    // Shared words written whole and by byte and half-word.
    Store(context_, StorageKind::SharedMemory, 1, C(1), C(0x11223344u));
    // The whole-word store above uses a word index, the narrow ones a byte address. Word 1 covers
    // bytes 4 to 7: 0x11223344 becomes 0x1122AA44 after the byte at 5, and 0xBBCCAA44 after the
    // half-word at 6.
    Store(context_, StorageKind::SharedMemory8, 1, C(5), C(0xAAu));
    Store(context_, StorageKind::SharedMemory16, 1, C(6), C(0xBBCCu));
    // Local memory, scalar and indexed; a storage buffer word.
    Store(context_, StorageKind::LocalMemory, 4, C(6));
    // The number after the storage kind selects a separate memory, so the scalar in 4 and the
    // array in 5 do not overlap.
    Store(context_, StorageKind::LocalMemory, 5, C(3), C(8));
    Operand* localScalar = Load(context_, StorageKind::LocalMemory, 4);
    Store(context_, StorageKind::StorageBuffer, 1, C(0), C(2), C(0xCAFEu));

    // Global memory by 64-bit address, signed and unsigned small loads.
    interpreter_.SetGlobalWord(0x100000010ull, 0x8081F0FEu);
    // The address comes as two words, low then high: 0x10 and 1 make 0x100000010. The lowest byte
    // there is 0xFE, which is -2 when signed and 254 when not.
    Operand* globalS8 = Load(context_, StorageKind::GlobalMemoryS8, C(0x10), C(1));
    Operand* globalU8 = Load(context_, StorageKind::GlobalMemoryU8, C(0x10), C(1));
    // The half-word at 0x12 is the upper half of the word, 0x8081; its top bit is set, so it
    // extends to 0xFFFF8081.
    Operand* globalS16 = Load(context_, StorageKind::GlobalMemoryS16, C(0x12), C(1));
    // Only the low 16 bits are stored, so 0x12345678 leaves 0x5678.
    context_.Add(NewOperation(Instruction::Store, StorageKind::GlobalMemoryU16, nullptr,
                              {C(0x20), C(0), C(0x12345678u)}));
    Run();

    EXPECT_EQ(interpreter_.Value(cbLoad), 16u); // word 4 * 1 + 2
    EXPECT_EQ(interpreter_.Value(cbOperand), 15u);
    EXPECT_EQ(interpreter_.Value(cbPastEnd), 0u);
    EXPECT_EQ(interpreter_.ValueF32(pointSize), 2.5f);
    EXPECT_EQ(interpreter_.Value(viewportY), 77u);
    EXPECT_EQ(interpreter_.ValueF32(fragY), 3.5f);
    EXPECT_EQ(interpreter_.Value(globalZ), 9u);
    EXPECT_EQ(interpreter_.Value(userBack), 123u);
    EXPECT_EQ(interpreter_.Output(IoVariable::UserDefined, {4, 1, 2}), 123u);
    EXPECT_EQ(interpreter_.MemoryWord(StorageKind::SharedMemory, 1, 1), 0xBBCCAA44u);
    EXPECT_EQ(interpreter_.Value(localScalar), 6u);
    EXPECT_EQ(interpreter_.MemoryWord(StorageKind::LocalMemory, 5, 3), 8u);
    EXPECT_EQ(interpreter_.MemoryWord(StorageKind::StorageBuffer, 1, 2), 0xCAFEu);
    EXPECT_EQ(interpreter_.Value(globalS8), 0xFFFFFFFEu);
    EXPECT_EQ(interpreter_.Value(globalU8), 0xFEu);
    EXPECT_EQ(interpreter_.Value(globalS16), 0xFFFF8081u);
    EXPECT_EQ(interpreter_.GlobalWord(0x20), 0x5678u);
}

TEST_F(IrInterpreterTest, AtomicsReturnTheOldValue)
{
    // Shared word 2 of memory 0 starts at 5.
    interpreter_.SetMemoryWord(StorageKind::SharedMemory, 0, 2, 5);
    // The shared word goes 5, 8, 8, 1, -1 through these four operations, and each returns the
    // value from before it. The first swap expects 99, finds 8 and changes nothing; the second
    // expects 8 and writes 1. The signed minimum of 1 and -1 leaves -1, where an unsigned one
    // would keep 1.
    Operand* add = AtomicAdd(context_, StorageKind::SharedMemory, C(0), C(2), C(3));
    Operand* failedSwap = AtomicCompareAndSwap(context_, StorageKind::SharedMemory, C(0), C(2), C(99), C(1));
    Operand* swap = AtomicCompareAndSwap(context_, StorageKind::SharedMemory, C(0), C(2), C(8), C(1));
    Operand* minS = AtomicMinS32(context_, StorageKind::SharedMemory, C(0), C(2), C(UintMax));
    // Storage buffer binding 3, member 0, word 4.
    Operand* maxU = AtomicMaxU32(context_, StorageKind::StorageBuffer, 3, C(0), C(4), C(9));
    // A float add on global memory at 0x40.
    interpreter_.SetGlobalWord(0x40, IrInterpreter::Bits(1.5f));
    // The FP32 flag makes this a float add: 1.5 + 2.0 = 3.5. Adding the bits as integers would
    // give 0x7FC00000, a NaN.
    Operand* floatAdd = OperandHelper::Local();
    context_.Add(NewOperation(Instruction::AtomicAdd | Instruction::FP32, StorageKind::GlobalMemory, floatAdd,
                              {C(0x40), C(0), C(IrInterpreter::Bits(2.0f))}));
    Run();
    EXPECT_EQ(interpreter_.Value(add), 5u);
    EXPECT_EQ(interpreter_.Value(failedSwap), 8u);
    EXPECT_EQ(interpreter_.Value(swap), 8u);
    EXPECT_EQ(interpreter_.Value(minS), 1u);
    EXPECT_EQ(interpreter_.MemoryWord(StorageKind::SharedMemory, 0, 2), UintMax);
    // The buffer word was never set, so its old value reads as 0.
    EXPECT_EQ(interpreter_.Value(maxU), 0u);
    EXPECT_EQ(interpreter_.MemoryWord(StorageKind::StorageBuffer, 3, 4), 9u);
    EXPECT_EQ(interpreter_.ValueF32(floatAdd), 1.5f);
    EXPECT_EQ(interpreter_.GlobalWord(0x40), IrInterpreter::Bits(3.5f));
}

TEST_F(IrInterpreterTest, SubgroupModelIsOneInvocationAtTheConfiguredLane)
{
    Operand* x = C(IrInterpreter::Bits(3.0f));
    Operand* y = C(IrInterpreter::Bits(5.0f));
    // The last argument holds two bits per lane that choose the signs of x and y; all zero adds
    // them, 3 + 5.
    Operand* sum = FPSwizzleAdd(context_, x, y, 0);
    Operand* lane1Op = FPSwizzleAdd(context_, x, y, 0b0100); // lane 1 selects 1: -x + y
    // A ballot word holds one bit per lane, 32 lanes to a word. Lane 1 sets bit 1 of word 0, which
    // is 2, and word 1 stays empty.
    Operand* ballot = Ballot(context_, C(True), 0);
    Operand* ballotOther = Ballot(context_, C(True), 1);
    // With one invocation there is no other lane to read from, so the value that comes back is its
    // own; only the valid flag depends on the lane numbers.
    auto [shuffled, valid] = ShuffleDown(context_, C(42), C(1), C(0x1F));
    auto [upValue, upValid] = ShuffleUp(context_, C(42), C(2), C(0));
    Operand* vote = VoteAll(context_, C(0));
    // The lane is read during the run, so setting it after the operations were built is early
    // enough.
    interpreter_.SetInput(IoVariable::SubgroupLaneId, {}, 1);
    Run();
    EXPECT_EQ(interpreter_.ValueF32(sum), 8.0f);
    EXPECT_EQ(interpreter_.ValueF32(lane1Op), 2.0f);
    EXPECT_EQ(interpreter_.Value(ballot), 2u);
    EXPECT_EQ(interpreter_.Value(ballotOther), 0u);
    EXPECT_EQ(interpreter_.Value(shuffled), 42u);
    EXPECT_EQ(interpreter_.Value(valid), True); // lane 1 + 1 within clamp 31
    EXPECT_EQ(interpreter_.Value(upValue), 42u);
    EXPECT_EQ(interpreter_.Value(upValid), 0u); // lane 1 - 2 is below the segment
    EXPECT_EQ(interpreter_.Value(vote), 0u);
}

TEST_F(IrInterpreterTest, EventsTexturesAndDiscardAreRecorded)
{
    Operand* texel = OperandHelper::Local();
    Operand* const dests[] = {texel, OperandHelper::Local()};
    Operand* const sources[] = {C(IrInterpreter::Bits(0.5f)), C(IrInterpreter::Bits(0.25f))};
    // The pair is set 2, binding 7; the 3 after it comes back as Index in the recorded call.
    TextureSample(context_, SamplerType::Texture2D, TextureFlags::None, SetBindingPair{2, 7}, 3, dests,
                  sources);
    Store(context_, StorageKind::Output, IoVariable::Position, nullptr, C(0), texel);
    context_.Add(NewOperation(Instruction::EmitVertex, nullptr, {}));
    context_.Add(NewOperation(Instruction::Barrier, nullptr, {}));
    context_.Add(NewOperation(Instruction::Discard, nullptr, {}));
    // Discard ends the run, so component 1 of the position must stay unset, which the HasIo check
    // at the end confirms.
    Store(context_, StorageKind::Output, IoVariable::Position, nullptr, C(1), C(1)); // after the discard
    // Stands in for a real texture: the result depends on the binding and the number of the
    // destination, so the first destination gets 7 * 100 + 0 = 700.
    interpreter_.TextureResult = [](const IrInterpreter::TextureCall& call, std::int32_t dest)
    { return call.Binding * 100 + static_cast<std::uint64_t>(dest); };
    Run();

    ASSERT_EQ(interpreter_.TextureCalls().size(), 1u);
    const IrInterpreter::TextureCall& call = interpreter_.TextureCalls()[0];
    EXPECT_EQ(call.Inst, Instruction::TextureSample);
    EXPECT_EQ(call.Index, 3);
    EXPECT_EQ(call.Sources,
              (std::vector<std::uint64_t>{IrInterpreter::Bits(0.5f), IrInterpreter::Bits(0.25f)}));
    EXPECT_EQ(interpreter_.Value(texel), 700u);
    // The vertex, the barrier and the discard, in the order they ran.
    ASSERT_EQ(interpreter_.Events().size(), 3u);
    EXPECT_EQ(interpreter_.Events()[0].Inst, Instruction::EmitVertex);
    // An event carries the outputs written up to then: only component 0 of the position.
    EXPECT_EQ(interpreter_.Events()[0].Outputs.size(), 1u);
    EXPECT_EQ(interpreter_.EventCount(Instruction::Discard), 1);
    EXPECT_TRUE(interpreter_.Discarded());
    EXPECT_FALSE(interpreter_.HasIo(StorageKind::Output, IoVariable::Position, {1}));
}

TEST_F(IrInterpreterTest, TracesOfEquivalentProgramsCompareEqual)
{
    // Built twice with fresh operands: the traces match although no
    // operand is shared; labels are not in the trace.
    auto build = [this](EmitterContext& context)
    {
        // The label and locals are made anew on each call, so two builds can match only by how the
        // trace numbers them.
        Operand* skip = OperandHelper::Label();
        Operand* sum = IAdd(context, Gpr(1), C(2));
        BranchIfTrue(context, skip, ICompareEqual(context, sum, C(3)));
        Copy(context, Gpr(2), C(5));
        context.Add(NewOperation(Instruction::MarkLabel, skip, {}));
        Copy(context, Gpr(3), sum);
    };
    EmitterContext other;
    build(context_);
    build(other);
    // R1 = 1 makes the sum 3, so the branch is taken and the copy to R2 does not appear in the
    // trace. The program leaves R1 alone, so the value still holds for the second run.
    interpreter_.SetGpr(1, 1);
    interpreter_.TraceEnabled = true;
    Run();
    // The text is saved now because the next run replaces the trace.
    std::string first = interpreter_.TraceText(true);
    interpreter_.RunOperations(other.Operations());
    EXPECT_EQ(interpreter_.TraceText(true), first);
    EXPECT_EQ(first, "%0 = Add R1, 2 -> 0x3\n"
                     "%1 = CompareEqual %0, 3 -> 0xffffffff\n"
                     "L0 = BranchIfTrue %1\n"
                     "R3 = Copy %0 -> 0x3\n");
    // Four entries after two runs: a run starts its trace from nothing and does not add to the
    // last one.
    EXPECT_EQ(interpreter_.Trace().size(), 4u);
}

} // namespace
