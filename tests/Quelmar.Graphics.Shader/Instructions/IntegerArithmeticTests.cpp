/*
 * Checks the shader operations emitted for guest integer additions, multiply-adds and shifted
 * adds. The usual path is to encode instruction words, emit them through an EmitterHarness, load
 * registers, constant buffers and flags into its interpreter, run, and compare the destination
 * register and flags with values worked out in plain C++ by model functions such as AddFlags,
 * MulAdd and XmadModel. Other checks look at the emitted operations themselves, by count or by
 * dump text, where a result alone could not tell two shapes apart. Random inputs come from the
 * fixture's generator, so the number and order of draws decide which values a test sees.
 */
#include "support/EmitterHarness.h"

#include "Quelmar.Graphics.Shader/Decoders/RegisterType.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using Quelmar::Graphics::Shader::Decoders::RegisterType;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;
using Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType;

// Register index that reads as zero: the emitter turns it into the constant 0, as the "Add %2, 0"
// in the XMAD dump below shows.
constexpr std::uint32_t RZ = 255;
// Flag indexes as the interpreter takes them. They are also the numbers in dump text, where the
// carry appears as F2.
constexpr int FlagZ = 0;
constexpr int FlagN = 1;
constexpr int FlagC = 2;
constexpr int FlagV = 3;

// AvgMode field values.
constexpr std::uint32_t NoNeg = 0;
// In IADD and ISCADD this negates the second operand. IMAD reads the same value differently: there
// it negates the addend, see MulAdd.
constexpr std::uint32_t NegB = 1;
// Negates the first operand of IADD, or the shifted one of ISCADD. In IMAD it negates the product,
// by way of the second factor.
constexpr std::uint32_t NegA = 2;
// The IADD and ISCADD tests expect a plain a + b for this value, with neither operand negated and
// nothing further added.
constexpr std::uint32_t PlusOne = 3;

// Members are filled by position in many braced lists below, so their order Z, N, C, V must stay
// as it is.
struct Flags
{
    bool Z = false;
    bool N = false;
    bool C = false;
    bool V = false;

    bool operator==(const Flags&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print both sides of a failed
// flag comparison.
std::ostream& operator<<(std::ostream& out, const Flags& f)
{
    return out << "Z" << f.Z << " N" << f.N << " C" << f.C << " V" << f.V;
}

Flags ReadFlags(const IrInterpreter& interpreter)
{
    return {interpreter.Flag(FlagZ), interpreter.Flag(FlagN), interpreter.Flag(FlagC),
            interpreter.Flag(FlagV)};
}

// Tests often seed flags with values opposite to the expected ones, so that a flag the program
// fails to write, or wrongly reads, shows up in the comparison.
void SetFlags(IrInterpreter& interpreter, const Flags& flags)
{
    interpreter.SetFlag(FlagZ, flags.Z);
    interpreter.SetFlag(FlagN, flags.N);
    interpreter.SetFlag(FlagC, flags.C);
    interpreter.SetFlag(FlagV, flags.V);
}

// Flags of the 32-bit addition a + b + carryIn as the guest computes them:
// carry out, signed overflow, zero and sign of the sum.
Flags AddFlags(std::uint32_t a, std::uint32_t b, bool carryIn, bool extended, bool oldZ)
{
    // Widening a first keeps the carry in bit 32. For example, 0xFFFFFFFF + 1 gives 0x100000000:
    // the sum is 0 and C is set.
    std::uint64_t wide = std::uint64_t{a} + b + (carryIn ? 1 : 0);
    auto sum = static_cast<std::uint32_t>(wide);
    Flags f;
    f.C = (wide >> 32) != 0;
    // Signed overflow needs operands of equal sign and a sum of the other sign. For 0x7FFFFFFF +
    // 1, sum ^ a is 0xFFFFFFFF and ~(a ^ b) is 0x80000001, so bit 31 survives and V is set.
    f.V = (((sum ^ a) & ~(a ^ b)) >> 31) != 0;
    // An extended addition handles the upper word of a longer value, so a zero word keeps Z only
    // if the lower words had left it set.
    f.Z = sum == 0 && (!extended || oldZ);
    f.N = (sum >> 31) != 0;
    return f;
}

// Unsigned arithmetic makes this wrap modulo 2^32 rather than overflow: 0 stays 0, and 0x80000000
// maps to itself. These are the two values for which flags taken from "add the negated operand"
// differ from those of a subtraction.
std::uint32_t Negate(std::uint32_t v)
{
    return 0u - v;
}

// Flags of the 32-bit subtraction minuend - subtrahend: the carry is "no
// borrow", the overflow that of the true signed difference.
Flags SubtractFlags(std::uint32_t minuend, std::uint32_t subtrahend)
{
    std::uint32_t difference = minuend - subtrahend;
    Flags f;
    f.C = minuend >= subtrahend;
    // Overflow needs operands of different sign and a difference whose sign is not the minuend's.
    // For 0x80000000 - 1 = 0x7FFFFFFF the two XORs are 0x80000001 and 0xFFFFFFFF, so V is set.
    f.V = (((minuend ^ subtrahend) & (minuend ^ difference)) >> 31) != 0;
    f.Z = difference == 0;
    f.N = (difference >> 31) != 0;
    return f;
}

// Flags of IADD and ISCADD by AvgMode: NegA subtracts a from b, NegB b from
// a, anything else adds.
Flags NegatedAddFlags(std::uint32_t avgMode, std::uint32_t a, std::uint32_t b)
{
    if (avgMode == NegA)
    {
        return SubtractFlags(b, a);
    }
    if (avgMode == NegB)
    {
        return SubtractFlags(a, b);
    }
    // NoNeg and PlusOne both end here. The last argument is ignored because the addition is not
    // extended.
    return AddFlags(a, b, false, false, false);
}

// Operations of the emitted program with this instruction.
int Count(const EmitterHarness& h, Instruction inst)
{
    int count = 0;
    for (const auto* op : h.Operations())
    {
        count += op->Inst == inst ? 1 : 0;
    }
    return count;
}

// Looks at the emitted operations rather than at a run, so it also catches a flag write that
// happens to store the value already there. Null destinations are skipped.
bool WritesAnyFlag(const EmitterHarness& h)
{
    for (const auto* op : h.Operations())
    {
        for (std::int32_t i = 0; i < op->DestsCount(); i++)
        {
            const auto* dest = op->GetDest(i);
            if (dest != nullptr && dest->Type == OperandType::Register &&
                dest->GetRegisterType() == static_cast<std::int32_t>(RegisterType::Flag))
            {
                return true;
            }
        }
    }
    return false;
}

// Supplies the random operands and the check for undefined behaviour. GoogleTest builds a new
// fixture for each test, so every test starts the sequence from the same seed and does not depend
// on which tests ran before it.
class IntegerArithmeticTest : public ::testing::Test
{
protected:
    std::mt19937 rng_{20240611};

    std::uint32_t Random() { return static_cast<std::uint32_t>(rng_()); }
    // The first draw is widened before the shift; as a 32-bit value its bits could not be moved
    // into the upper word.
    std::uint64_t Random64() { return std::uint64_t{Random()} << 32 | Random(); }

    // Random values with the edges that matter for carries and signs mixed in.
    std::uint32_t Interesting()
    {
        static const std::uint32_t edges[] = {0,          1,      0x7FFFFFFF, 0x80000000,
                                              0xFFFFFFFF, 0xFFFF, 0x10000,    0x8000};
        // The low two bits decide whether to use an edge, about one time in four, while the bits
        // from 8 up choose which. Indexing with the low bits would reach only entries 0 and 4,
        // since they are already known to be a multiple of 4. The other branch draws again, so its
        // values are not limited to those with nonzero low bits.
        std::uint32_t pick = Random();
        return pick % 4 == 0 ? edges[(pick >> 8) % std::size(edges)] : Random();
    }

    // A run can give the right number by luck through an operation that is undefined on real
    // hosts. The interpreter counts such reads, shifts and bitfield operations, and none may have
    // occurred.
    static void ExpectFullyDefined(const EmitterHarness& h)
    {
        EXPECT_EQ(h.Interpreter.UndefinedReads(), 0);
        EXPECT_EQ(h.Interpreter.UndefinedShifts(), 0);
        EXPECT_EQ(h.Interpreter.UndefinedBitfields(), 0);
    }
};

// IADD

// Runs the program with R3:R2 = a and R5:R4 = b; returns R1:R0.
std::uint64_t RunOnWordPairs(EmitterHarness& h, std::uint64_t a, std::uint64_t b)
{
    // Only registers are loaded here. The flags keep whatever the caller or the previous run left,
    // which the low-word instruction must not depend on.
    h.Interpreter.SetGpr(2, static_cast<std::uint32_t>(a));
    h.Interpreter.SetGpr(3, static_cast<std::uint32_t>(a >> 32));
    h.Interpreter.SetGpr(4, static_cast<std::uint32_t>(b));
    h.Interpreter.SetGpr(5, static_cast<std::uint32_t>(b >> 32));
    h.Run();
    return std::uint64_t{h.Interpreter.Gpr(1)} << 32 | h.Interpreter.Gpr(0);
}

// Flags of a 64-bit result: its zero and sign, and the given carry and overflow.
Flags WideFlags(std::uint64_t result, bool carry, bool overflow)
{
    Flags f;
    f.Z = result == 0;
    f.N = static_cast<std::int64_t>(result) < 0;
    f.C = carry;
    f.V = overflow;
    return f;
}

// The carry must travel from the low word to the high word. For 0x00000000FFFFFFFF + 1 the low
// word becomes 0 with C set, and the high word 0 + 0 + 1 = 1. Z must end clear although the low
// word was zero.
TEST_F(IntegerArithmeticTest, IaddCarryChainEqualsSixtyFourBitAddition)
{
    // R1:R0 = R3:R2 + R5:R4, flags kept across both words.
    EmitterHarness h;
    // Bit 47 makes an IADD write the flags and bit 43 makes it extended, reading C and Z. Only the
    // high-word instruction has bit 43, so the low word starts a fresh chain, and it must be
    // emitted first.
    h.Emit({Encode(&InstEmit::IaddR).Rd(0).Ra(2).Rb(4).Bit(47),
            Encode(&InstEmit::IaddR).Rd(1).Ra(3).Rb(5).Bit(43).Bit(47)});

    // The last pair is the one where the high word wraps only because of the incoming carry: 0 +
    // 0xFFFFFFFF + 1. The pair before it wraps in the high word with no carry from the low one.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {0, 0},
        {0xFFFFFFFFFFFFFFFF, 1},
        {0x00000000FFFFFFFF, 1},
        {0x7FFFFFFFFFFFFFFF, 1},
        {0x8000000000000000, 0x8000000000000000},
        {0xFFFFFFFF00000000, 0x0000000100000000},
        {0x00000000FFFFFFFF, 0xFFFFFFFF00000001},
    };
    for (int i = 0; i < 500; i++)
    {
        cases.emplace_back(Random64(), Random64());
    }

    for (auto [a, b] : cases)
    {
        // All flags start set, so a low word that wrongly took in the old carry would be off by
        // one.
        SetFlags(h.Interpreter, {true, true, true, true});
        std::uint64_t result = RunOnWordPairs(h, a, b);

        std::uint64_t sum = a + b;
        auto sa = static_cast<std::int64_t>(a);
        auto sb = static_cast<std::int64_t>(b);
        auto ss = static_cast<std::int64_t>(sum);
        // An unsigned sum has wrapped exactly when it is smaller than an operand. Signed overflow
        // is read from the signs: 0x7FFFFFFFFFFFFFFF + 1 has two non-negative operands and a
        // negative sum.
        Flags expected = WideFlags(sum, sum < a, (sa < 0) == (sb < 0) && (ss < 0) != (sa < 0));
        ASSERT_EQ(result, sum) << std::hex << a << " + " << b;
        ASSERT_EQ(ReadFlags(h.Interpreter), expected) << std::hex << a << " + " << b;
    }
    ExpectFullyDefined(h);
}

// Covers the register, immediate, constant buffer and 32-bit immediate forms under each AvgMode
// value. The forms place the second operand, and partly the control fields, differently, but share
// one expected result.
TEST_F(IntegerArithmeticTest, IaddFormsNegateAndSetFlags)
{
    struct Case
    {
        const char* Name;
        std::uint32_t AvgMode;
    };
    const Case modes[] = {{"NoNeg", NoNeg}, {"NegB", NegB}, {"NegA", NegA}, {"PlusOne", PlusOne}};

    for (const Case& mode : modes)
    {
        for (int form = 0; form < 4; form++)
        {
            SCOPED_TRACE(std::string(mode.Name) + " form " + std::to_string(form));
            std::uint32_t a = Interesting();
            std::uint32_t b = Interesting();
            std::uint64_t word = 0;
            EmitterHarness h;
            switch (form)
            {
            case 0:
                word = Encode(&InstEmit::IaddR).Rd(0).Ra(1).Rb(2).Bit(47).Bits(48, 2, mode.AvgMode);
                h.Interpreter.SetGpr(2, b);
                break;
            case 1:
            {
                // Spans the signed 20-bit range: a draw of 0 gives -0x80000 and a draw of 0xFFFFF
                // gives 0x7FFFF. The random b is replaced, so the model sees the sign-extended
                // immediate.
                auto imm = static_cast<std::int32_t>(Random() % 0x100000) - 0x80000;
                b = static_cast<std::uint32_t>(imm);
                word = Encode(&InstEmit::IaddI).Rd(0).Ra(1).SImm20(imm).Bit(47).Bits(48, 2, mode.AvgMode);
                break;
            }
            case 2:
            {
                word = Encode(&InstEmit::IaddC).Rd(0).Ra(1).Cbuf(3, 2).Bit(47).Bits(48, 2, mode.AvgMode);
                // The operand sits at word 2 behind two zeros, so reading the wrong offset gives 0
                // instead of b.
                const std::uint32_t words[] = {0, 0, b};
                h.Interpreter.SetConstantBufferWords(3, words);
                break;
            }
            default:
                // This form has a full 32-bit immediate, which moves the flag-write bit to 52 and
                // AvgMode to bits 55 and 56.
                word = Encode(&InstEmit::Iadd32i).Rd(0).Ra(1).Imm32(b).Bit(52).Bits(55, 2, mode.AvgMode);
                break;
            }
            h.Emit({word});
            h.Interpreter.SetGpr(1, a);
            h.Run();

            std::uint32_t ea = mode.AvgMode == NegA ? Negate(a) : a;
            std::uint32_t eb = mode.AvgMode == NegB ? Negate(b) : b;
            EXPECT_EQ(h.Interpreter.Gpr(0), ea + eb);
            // The flags are modelled from the original operands, not from ea and eb. With NegB and
            // b = 0, ea + eb never carries, yet the subtraction has no borrow and C must be set.
            EXPECT_EQ(ReadFlags(h.Interpreter), NegatedAddFlags(mode.AvgMode, a, b));
            ExpectFullyDefined(h);
        }
    }
}

TEST_F(IntegerArithmeticTest, Iadd32iExtendedReadsTheCarryFromItsOwnFieldPositions)
{
    EmitterHarness h;
    h.Emit({Encode(&InstEmit::Iadd32i).Rd(0).Ra(1).Imm32(0xFFFFFFFF).Bit(52).Bit(53)});
    h.Interpreter.SetGpr(1, 1);
    // With the carry ignored, 1 + 0xFFFFFFFF would give 0 and leave Z set. Starting with both Z
    // and C set makes the extended result, 1 with Z clear, clearly different.
    SetFlags(h.Interpreter, {true, false, true, false});
    h.Run();
    // 1 + 0xFFFFFFFF + 1: wraps to 1 with carry out.
    EXPECT_EQ(h.Interpreter.Gpr(0), 1u);
    EXPECT_EQ(ReadFlags(h.Interpreter), (Flags{false, false, true, false}));
}

// RZ + RZ with bit 43 copies the carry into a register, since the sum is 0 + 0 + C. It also clears
// C, because this sum cannot wrap.
TEST_F(IntegerArithmeticTest, ExtendedAddOfZeroRegistersYieldsTheCarryAsOneOrZero)
{
    EmitterHarness h;
    h.Emit({Encode(&InstEmit::IaddR).Rd(0).Ra(RZ).Rb(RZ).Bit(43).Bit(47)});
    // The flag is expected to be masked to its lowest bit before it is added, so that the carry
    // contributes exactly 0 or 1.
    EXPECT_NE(h.Dump().find("BitwiseAnd F2, 1"), std::string::npos);

    struct Case
    {
        bool CarryIn;
        bool OldZ;
        std::uint32_t Result;
        bool Z;
    };
    // The zero flag stays set only when the lower word was zero as well.
    const Case cases[] = {{true, true, 1, false}, {false, true, 0, true}, {false, false, 0, false}};
    for (const Case& c : cases)
    {
        // N and V are seeded only as noise. Z and C are inputs of the instruction and must be set
        // again before each run, because the run overwrites them.
        SetFlags(h.Interpreter, {c.OldZ, true, c.CarryIn, true});
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(0), c.Result);
        EXPECT_EQ(h.Interpreter.Flag(FlagZ), c.Z);
        EXPECT_FALSE(h.Interpreter.Flag(FlagC));
    }
}

TEST_F(IntegerArithmeticTest, SubtractionCarryMeansNoBorrow)
{
    // IADD.CC with NegB: C is set exactly when a >= b (unsigned), also when
    // b is 0 although a + (-0) does not wrap.
    EmitterHarness h;
    h.Emit({Encode(&InstEmit::IaddR).Rd(0).Ra(1).Rb(2).Bit(47).Bits(48, 2, NegB)});
    // The value is still computed by adding the negated operand; only the flags need separate
    // treatment.
    EXPECT_NE(h.Dump().find("Negate R2"), std::string::npos);

    struct Case
    {
        std::uint32_t A, B;
        bool C;
    };
    // For nonzero b, adding -b carries exactly when a >= b: 5 + 0xFFFFFFFD wraps to 2, while 3 +
    // 0xFFFFFFFB gives 0xFFFFFFFE without wrapping. The pairs with b = 0 are those where that rule
    // breaks down.
    const Case cases[] = {{5, 3, true}, {3, 5, false}, {5, 5, true}, {5, 0, true}, {0, 0, true}, {0, 1, false}};
    for (const Case& c : cases)
    {
        h.Interpreter.SetGpr(1, c.A);
        h.Interpreter.SetGpr(2, c.B);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(0), c.A - c.B);
        EXPECT_EQ(h.Interpreter.Flag(FlagC), c.C) << c.A << " - " << c.B;
    }
}

TEST_F(IntegerArithmeticTest, SubtractionFlagsAreThoseOfTheTrueDifference)
{
    // -0x80000000 wraps to itself and ISCADD can shift the subtracted operand
    // to 0, yet the flags follow the subtraction: V its signed overflow, C
    // "no borrow".
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
        std::uint32_t Shift; // ISCADD's shift of A
        bool SubtractsA;
        std::uint32_t Subtracted; // the register value of the subtracted operand
    };
    auto iadd = [](std::uint32_t mode)
    { return Encode(&InstEmit::IaddR).Rd(0).Ra(1).Rb(2).Bit(47).Bits(48, 2, mode); };
    auto iscadd = [](std::uint32_t mode, std::uint32_t shift)
    { return Encode(&InstEmit::IscaddR).Rd(0).Ra(1).Rb(2).Bits(39, 5, shift).Bit(47).Bits(48, 2, mode); };
    // The subtrahend ends up as 0x80000000 or 0 in each row, after ISCADD's shift: 1 << 31 gives
    // the former, 0x80000000 << 1 and 0x10000 << 16 the latter. These are the values that are
    // their own negation.
    const Case cases[] = {
        {"IADD NegB", iadd(NegB), 0, false, 0x80000000},
        {"IADD NegA", iadd(NegA), 0, true, 0x80000000},
        {"ISCADD NegB", iscadd(NegB, 0), 0, false, 0x80000000},
        {"ISCADD NegB of 0", iscadd(NegB, 4), 4, false, 0},
        {"ISCADD NegA, 1 << 31", iscadd(NegA, 31), 31, true, 1},
        {"ISCADD NegA, 0x80000000 << 1", iscadd(NegA, 1), 1, true, 0x80000000},
        {"ISCADD NegA, 0x10000 << 16", iscadd(NegA, 16), 16, true, 0x10000},
    };
    // Against a subtrahend of 0x80000000, the entry 0x80000000 gives difference 0 with V clear.
    // Adding the negated operand instead would be 0x80000000 + 0x80000000, which overflows and
    // would wrongly set V.
    const std::uint32_t others[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678};
    for (const Case& c : cases)
    {
        EmitterHarness h;
        h.Emit({c.Word});
        for (std::uint32_t other : others)
        {
            SCOPED_TRACE(std::string(c.Name) + " other " + std::to_string(other));
            std::uint32_t a = c.SubtractsA ? c.Subtracted : other;
            std::uint32_t b = c.SubtractsA ? other : c.Subtracted;
            h.Interpreter.SetGpr(1, a);
            h.Interpreter.SetGpr(2, b);
            SetFlags(h.Interpreter, {true, true, true, true});
            h.Run();

            // The shift applies to A whichever side is negated, so with NegB the shifted value is
            // the minuend. IADD rows have shift 0 and pass A through.
            std::uint32_t shiftedA = a << c.Shift;
            std::uint32_t minuend = c.SubtractsA ? b : shiftedA;
            std::uint32_t subtrahend = c.SubtractsA ? shiftedA : b;
            EXPECT_EQ(h.Interpreter.Gpr(0), minuend - subtrahend);
            EXPECT_EQ(ReadFlags(h.Interpreter), SubtractFlags(minuend, subtrahend));
            ExpectFullyDefined(h);
        }
    }
}

TEST_F(IntegerArithmeticTest, NegatedCarryChainEqualsSixtyFourBitSubtraction)
{
    // A 64-bit subtraction as the guest compiler writes it: IADD.CC on the low
    // words, IADD.X on the high words, both negating the same side. With NegB
    // R1:R0 = R3:R2 - R5:R4, with NegA R1:R0 = R5:R4 - R3:R2. The flags are
    // those of the 64-bit difference: carry means no borrow.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cases = {
        {0, 0},
        {5, 5},
        {0x100000000, 1},
        {0x100000000, 0},
        {0, 1},
        {0x123456789, 0x100000000},
        {1, 0xFFFFFFFF},
        {0x8000000000000000, 1},
        {0, 0x8000000000000000},
        {0x7FFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF},
        {0xFFFFFFFF00000000, 0xFFFFFFFF00000000},
    };
    for (int i = 0; i < 500; i++)
    {
        cases.emplace_back(Random64(), Random64());
        // A zero low word in the subtrahend never borrows, so the low instruction must hand on C
        // set. Fully random pairs would almost never produce this case.
        cases.emplace_back(Random64(), Random64() & 0xFFFFFFFF00000000);
    }
    for (std::uint32_t mode : {NegB, NegA})
    {
        SCOPED_TRACE(mode == NegB ? "NegB" : "NegA");
        EmitterHarness h;
        // For 0x100000000 - 1 the low word is 0 - 1 = 0xFFFFFFFF with a borrow, so C is clear. The
        // high word is then 1 - 0 - 1 = 0. Both instructions need the same mode, or the chain
        // would mix an addition with a subtraction.
        h.Emit({Encode(&InstEmit::IaddR).Rd(0).Ra(2).Rb(4).Bit(47).Bits(48, 2, mode),
                Encode(&InstEmit::IaddR).Rd(1).Ra(3).Rb(5).Bit(43).Bit(47).Bits(48, 2, mode)});
        for (auto [minuend, subtrahend] : cases)
        {
            // A is the first source operand, so the pair is swapped for NegA. The expected
            // difference stays minuend - subtrahend in both modes.
            std::uint64_t a = mode == NegB ? minuend : subtrahend;
            std::uint64_t b = mode == NegB ? subtrahend : minuend;
            std::uint64_t result = RunOnWordPairs(h, a, b);

            std::uint64_t difference = minuend - subtrahend;
            auto sm = static_cast<std::int64_t>(minuend);
            auto ss = static_cast<std::int64_t>(subtrahend);
            auto sd = static_cast<std::int64_t>(difference);
            // V needs operands of different sign and a difference whose sign is not the minuend's,
            // as in 0x8000000000000000 - 1.
            Flags expected =
                WideFlags(difference, minuend >= subtrahend, (sm < 0) != (ss < 0) && (sd < 0) != (sm < 0));
            ASSERT_EQ(result, difference) << std::hex << minuend << " - " << subtrahend;
            ASSERT_EQ(ReadFlags(h.Interpreter), expected) << std::hex << minuend << " - " << subtrahend;
        }
        ExpectFullyDefined(h);
    }
}

TEST_F(IntegerArithmeticTest, AdditionsWithoutWriteCCWriteNoFlags)
{
    // Reading the carry must not imply writing flags: the IADD and XMAD rows are extended but lack
    // the flag-write bit. The IMAD and IADD3 rows do have bit 47 set and are still expected to
    // leave the flags alone.
    const std::uint64_t words[] = {
        Encode(&InstEmit::IaddR).Rd(0).Ra(1).Rb(2).Bit(43),
        Encode(&InstEmit::Iadd32i).Rd(0).Ra(1).Imm32(7),
        Encode(&InstEmit::IscaddR).Rd(0).Ra(1).Rb(2).Bits(39, 5, 3),
        Encode(&InstEmit::Iscadd32i).Rd(0).Ra(1).Imm32(7),
        Encode(&InstEmit::XmadR).Rd(0).Ra(1).Rb(2).Rc(3).Bit(38),
        Encode(&InstEmit::ImadR).Rd(0).Ra(1).Rb(2).Rc(3).Bit(47),
        Encode(&InstEmit::Iadd3R).Rd(0).Ra(1).Rb(2).Rc(3).Bit(47),
    };
    for (std::uint64_t word : words)
    {
        EmitterHarness h;
        h.Emit({word});
        EXPECT_FALSE(WritesAnyFlag(h)) << h.Dump();
    }
}

// IADD3

std::uint32_t Half(std::uint32_t v, std::uint32_t part)
{
    // Selector 1 takes the low half and 2 the high half, both zero-extended. Any other value,
    // including the invalid 3, takes the whole word.
    return part == 1 ? (v & 0xFFFF) : part == 2 ? (v >> 16) : v;
}

// Pins the order of IADD3's steps: select a half, negate it, add A and B, shift that sum by 16,
// then add C unshifted.
TEST_F(IntegerArithmeticTest, Iadd3SelectsHalvesShiftsAndNegates)
{
    struct Case
    {
        // Lrs shifts A + B right by 16 for 1 and left by 16 for 2. The values 0 and 3 leave it as
        // it is, and the last case below covers 3.
        std::uint32_t PartA, PartB, PartC, Lrs;
        bool NegA, NegB, NegC;
    };
    const Case cases[] = {
        {0, 0, 0, 0, false, false, false}, {1, 2, 0, 0, false, false, false},
        {2, 1, 1, 0, true, false, false},  {0, 0, 0, 1, false, true, false},
        {0, 0, 0, 2, false, false, true},  {1, 1, 2, 1, true, true, true},
        {2, 2, 2, 2, true, false, true},   {0, 0, 0, 3, true, true, false},
    };
    for (const Case& c : cases)
    {
        EmitterHarness h;
        h.Emit({Encode(&InstEmit::Iadd3R)
                    .Rd(0)
                    .Ra(1)
                    .Rb(2)
                    .Rc(3)
                    .Bits(31, 2, c.PartC)
                    .Bits(33, 2, c.PartB)
                    .Bits(35, 2, c.PartA)
                    .Bits(37, 2, c.Lrs)
                    .Bit(49, c.NegC)
                    .Bit(50, c.NegB)
                    .Bit(51, c.NegA)});
        for (int i = 0; i < 50; i++)
        {
            std::uint32_t a = Interesting(), b = Interesting(), cc = Interesting();
            h.Interpreter.SetGpr(1, a);
            h.Interpreter.SetGpr(2, b);
            h.Interpreter.SetGpr(3, cc);
            h.Run();

            std::uint32_t ea = c.NegA ? Negate(Half(a, c.PartA)) : Half(a, c.PartA);
            std::uint32_t eb = c.NegB ? Negate(Half(b, c.PartB)) : Half(b, c.PartB);
            std::uint32_t ec = c.NegC ? Negate(Half(cc, c.PartC)) : Half(cc, c.PartC);
            // The sum is kept to 32 bits before the shift. With a = 0 and a negated b = 1 it is
            // 0xFFFFFFFF, and a right shift leaves 0xFFFF; a carry out of the addition would be
            // lost as well.
            std::uint32_t sum = ea + eb;
            // The right shift is logical: a negative sum loses its sign.
            sum = c.Lrs == 1 ? sum >> 16 : c.Lrs == 2 ? sum << 16 : sum;
            ASSERT_EQ(h.Interpreter.Gpr(0), sum + ec);
        }
        // The valid selectors 0, 1 and 2 must not trigger the note that selector 3 does.
        EXPECT_TRUE(h.Accessor.Notes.empty());
        ExpectFullyDefined(h);
    }
}

TEST_F(IntegerArithmeticTest, Iadd3ImmediateAndConstantFormsAddWholeWords)
{
    EmitterHarness hi;
    // Bit 49 negates C, so this is 100 - 5 - 7 = 88.
    hi.Emit({Encode(&InstEmit::Iadd3I).Rd(0).Ra(1).SImm20(-5).Rc(3).Bit(49)});
    hi.Interpreter.SetGpr(1, 100);
    hi.Interpreter.SetGpr(3, 7);
    hi.Run();
    EXPECT_EQ(hi.Interpreter.Gpr(0), 100u - 5u - 7u);

    EmitterHarness hc;
    // Bits 51 and 50 negate A and B. The result wraps to 0xEDCB9987.
    hc.Emit({Encode(&InstEmit::Iadd3C).Rd(0).Ra(1).Cbuf(1, 1).Rc(3).Bit(51).Bit(50)});
    const std::uint32_t words[] = {0, 0x12345678};
    hc.Interpreter.SetConstantBufferWords(1, words);
    hc.Interpreter.SetGpr(1, 0x1000);
    hc.Interpreter.SetGpr(3, 0xFFFFFFFF);
    hc.Run();
    EXPECT_EQ(hc.Interpreter.Gpr(0), 0u - 0x1000u - 0x12345678u + 0xFFFFFFFFu);
}

TEST_F(IntegerArithmeticTest, Iadd3InvalidHalfSelectionIsNotedAndUsesTheWholeWord)
{
    EmitterHarness h;
    h.Emit({Encode(&InstEmit::Iadd3R).Rd(0).Ra(1).Rb(2).Rc(3).Bits(33, 2, 3)});
    // The note is recorded while emitting, so it can be checked before anything runs. The sum then
    // is 1 + 0xABCD0000 + 2, which shows that B was used whole.
    ASSERT_EQ(h.Accessor.Notes, std::vector<std::string>{"Iadd3 has invalid component selection 3."});
    h.Interpreter.SetGpr(1, 1);
    h.Interpreter.SetGpr(2, 0xABCD0000);
    h.Interpreter.SetGpr(3, 2);
    h.Run();
    EXPECT_EQ(h.Interpreter.Gpr(0), 0xABCD0003u);
}

// IMAD and IMUL

// The guest's multiply-add: low or high word of the 64-bit product of the
// operands read signed or unsigned, plus c.
std::uint32_t MulAdd(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t avgMode, bool signedA,
                     bool signedB, bool high)
{
    // B is negated as a 32-bit word before it is widened, which matters for the high word. With a
    // = 2 and b = 1, both unsigned, the product is 2 * 0xFFFFFFFF = 0x1FFFFFFFE and its high word
    // is 1.
    if (avgMode == NegA)
    {
        b = Negate(b);
    }
    if (avgMode == NegB)
    {
        c = Negate(c);
    }
    // Signedness changes only the high word. For a = 0xFFFFFFFF and b = 2, unsigned a gives
    // 0x1FFFFFFFE with high word 1; signed a gives -2 with high word 0xFFFFFFFF. The low word is
    // 0xFFFFFFFE in both.
    std::int64_t wa = signedA ? std::int64_t{static_cast<std::int32_t>(a)} : std::int64_t{a};
    std::int64_t wb = signedB ? std::int64_t{static_cast<std::int32_t>(b)} : std::int64_t{b};
    // Multiplying mod 2^64 keeps bits 0-63 of the exact product.
    std::uint64_t product = static_cast<std::uint64_t>(wa) * static_cast<std::uint64_t>(wb);
    auto word = static_cast<std::uint32_t>(high ? product >> 32 : product);
    return word + c;
}

TEST_F(IntegerArithmeticTest, ImadMatchesTheWideProductForEverySignednessAndNegation)
{
    // The five bits of config hold high, signedA, signedB and the two-bit AvgMode, from the lowest
    // up. Config 13 is binary 01101: high word, B signed, mode NegB.
    for (std::uint32_t config = 0; config < 32; config++)
    {
        bool high = (config & 1) != 0;
        bool signedA = (config & 2) != 0;
        bool signedB = (config & 4) != 0;
        std::uint32_t avgMode = config >> 3;
        SCOPED_TRACE("config " + std::to_string(config));

        EmitterHarness h;
        h.Emit({Encode(&InstEmit::ImadR)
                    .Rd(0)
                    .Ra(1)
                    .Rb(2)
                    .Rc(3)
                    .Bit(48, signedA)
                    .Bits(51, 2, avgMode)
                    .Bit(53, signedB)
                    .Bit(54, high)});
        for (int i = 0; i < 40; i++)
        {
            std::uint32_t a = Interesting(), b = Interesting(), c = Interesting();
            h.Interpreter.SetGpr(1, a);
            h.Interpreter.SetGpr(2, b);
            h.Interpreter.SetGpr(3, c);
            h.Run();
            ASSERT_EQ(h.Interpreter.Gpr(0), MulAdd(a, b, c, avgMode, signedA, signedB, high))
                << std::hex << a << " * " << b << " + " << c;
        }
        ExpectFullyDefined(h);
        EXPECT_FALSE(WritesAnyFlag(h));
    }
}

TEST_F(IntegerArithmeticTest, ImadAndImulFormsReadTheirOperands)
{
    // The operand is the last of four words, so a wrong offset inside the buffer reads 0.
    const std::uint32_t cbuf[] = {0, 0, 0, 0xFFFFFFF0};
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
        std::uint32_t Expected;
    };
    // R1 = 0x12345, R2 = 0xFFFFFFFD (-3), R3 = 1000, R0 starts as 5; cb2[3] = -16.
    const std::uint32_t a = 0x12345, r2 = 0xFFFFFFFD, r3 = 1000, r0 = 5, cb = 0xFFFFFFF0;
    // Expected values come from MulAdd, where a literal 0 in the last three places means false. In
    // ImadRc the register named by the Rc field is the second factor and the constant is the
    // addend. The last two rows differ only in sign bits: 0xFFFFFFFD * 0xFFFFFFFF has high word
    // 0xFFFFFFFC unsigned, but 0 as -3 * -1.
    const Case cases[] = {
        {"ImadI", Encode(&InstEmit::ImadI).Rd(0).Ra(1).SImm20(-7).Rc(3),
         MulAdd(a, Negate(7), r3, 0, 0, 0, 0)},
        {"ImadC hi signed", Encode(&InstEmit::ImadC).Rd(0).Ra(1).Cbuf(2, 3).Rc(3).Bit(48).Bit(53).Bit(54),
         MulAdd(a, cb, r3, 0, true, true, true)},
        {"ImadRc", Encode(&InstEmit::ImadRc).Rd(0).Ra(1).Rc(2).Cbuf(2, 3), MulAdd(a, r2, cb, 0, 0, 0, 0)},
        {"Imad32i uses Rd as addend", Encode(&InstEmit::Imad32i).Rd(0).Ra(1).Imm32(0x10001).Bits(55, 2, NegB),
         MulAdd(a, 0x10001, r0, NegB, 0, 0, 0)},
        {"Imad32i hi signed",
         Encode(&InstEmit::Imad32i).Rd(0).Ra(2).Imm32(0x80000000).Bit(53).Bit(54).Bit(57),
         MulAdd(r2, 0x80000000, r0, 0, true, true, true)},
        {"Imad32i hi B signed", Encode(&InstEmit::Imad32i).Rd(0).Ra(1).Imm32(0x80000000).Bit(53).Bit(57),
         MulAdd(a, 0x80000000, r0, 0, false, true, true)},
        {"ImulR hi A signed", Encode(&InstEmit::ImulR).Rd(0).Ra(2).Rb(3).Bit(39).Bit(40),
         MulAdd(r2, r3, 0, 0, true, false, true)},
        {"ImulI hi B signed", Encode(&InstEmit::ImulI).Rd(0).Ra(1).SImm20(-2).Bit(39).Bit(41),
         MulAdd(a, Negate(2), 0, 0, false, true, true)},
        {"ImulC lo", Encode(&InstEmit::ImulC).Rd(0).Ra(1).Cbuf(2, 3), MulAdd(a, cb, 0, 0, 0, 0, 0)},
        {"Imul32i hi unsigned", Encode(&InstEmit::Imul32i).Rd(0).Ra(2).Imm32(0xFFFFFFFF).Bit(53),
         MulAdd(r2, 0xFFFFFFFF, 0, 0, false, false, true)},
        {"Imul32i hi signed",
         Encode(&InstEmit::Imul32i).Rd(0).Ra(2).Imm32(0xFFFFFFFF).Bit(53).Bit(54).Bit(55),
         MulAdd(r2, 0xFFFFFFFF, 0, 0, true, true, true)},
    };
    for (const Case& c : cases)
    {
        EmitterHarness h;
        h.Emit({c.Word});
        h.Interpreter.SetConstantBufferWords(2, cbuf);
        // R0 must be set before each run because the Imad32i rows read the destination register as
        // their addend.
        h.Interpreter.SetGpr(0, r0);
        h.Interpreter.SetGpr(1, a);
        h.Interpreter.SetGpr(2, r2);
        h.Interpreter.SetGpr(3, r3);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(0), c.Expected) << c.Name;
    }
}

// Counts operations because adding zero would not change the result. XMAD differs: its dump below
// keeps an addition of 0.
TEST_F(IntegerArithmeticTest, ImadAddsOnlyAnAddendThatIsNotTheConstantZero)
{
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
        int Adds;
        int Negates;
    };
    const Case cases[] = {
        {"IMUL", Encode(&InstEmit::ImulR).Rd(0).Ra(1).Rb(2), 0, 0},
        {"IMAD with RZ", Encode(&InstEmit::ImadR).Rd(0).Ra(1).Rb(2).Rc(RZ), 0, 0},
        {"IMAD with a register", Encode(&InstEmit::ImadR).Rd(0).Ra(1).Rb(2).Rc(3), 1, 0},
        // The negated RZ is an operation result, so it is added.
        {"IMAD NegB with RZ", Encode(&InstEmit::ImadR).Rd(0).Ra(1).Rb(2).Rc(RZ).Bits(51, 2, NegB), 1, 1},
    };
    for (const Case& c : cases)
    {
        EmitterHarness h;
        h.Emit({c.Word});
        EXPECT_EQ(Count(h, Instruction::Add), c.Adds) << c.Name;
        EXPECT_EQ(Count(h, Instruction::Negate), c.Negates) << c.Name;
    }
}

TEST_F(IntegerArithmeticTest, ImadHighWordUsesTheSignedMultiplyOnlyWhenBothOperandsAreSigned)
{
    // Bit 39 selects the high word, and bits 40 and 41 mark A and B as signed. With both set, one
    // signed high multiply is enough.
    EmitterHarness both;
    both.Emit({Encode(&InstEmit::ImulR).Rd(0).Ra(1).Rb(2).Bit(39).Bit(40).Bit(41)});
    EXPECT_EQ(Count(both, Instruction::MultiplyHighS32), 1);
    EXPECT_EQ(Count(both, Instruction::MultiplyHighU32), 0);
    EXPECT_EQ(Count(both, Instruction::Add), 0);

    // With only B signed, the unsigned high word needs a correction: the sign word of B times A is
    // added. For A = 2 and B = 0xFFFFFFFF the unsigned high word is 1 and the correction
    // 0xFFFFFFFE, giving 0xFFFFFFFF, the high word of -2.
    EmitterHarness one;
    one.Emit({Encode(&InstEmit::ImulR).Rd(0).Ra(1).Rb(2).Bit(39).Bit(41)});
    EXPECT_EQ(Count(one, Instruction::MultiplyHighU32), 1);
    EXPECT_EQ(Count(one, Instruction::ShiftRightS32), 1);
    EXPECT_EQ(Count(one, Instruction::Multiply), 1);
    EXPECT_EQ(Count(one, Instruction::Add), 1);
}

// ISCADD

TEST_F(IntegerArithmeticTest, IscaddShiftsNegatesAndSetsFlags)
{
    for (int i = 0; i < 64; i++)
    {
        std::uint32_t shift = Random() % 32;
        std::uint32_t avgMode = Random() % 4;
        // Cycling the form gives each of the four 16 turns, while shift and mode are drawn at
        // random.
        int form = i % 4;
        std::uint32_t a = Interesting(), b = Interesting();
        SCOPED_TRACE("form " + std::to_string(form) + " shift " + std::to_string(shift) + " mode " +
                     std::to_string(avgMode));

        EmitterHarness h;
        std::uint64_t word = 0;
        // Filled before the immediate form replaces b. That is harmless, since only the constant
        // form reads this buffer.
        const std::uint32_t cbuf[] = {b};
        switch (form)
        {
        case 0:
            word =
                Encode(&InstEmit::IscaddR).Rd(0).Ra(1).Rb(2).Bits(39, 5, shift).Bit(47).Bits(48, 2, avgMode);
            break;
        case 1:
        {
            auto imm = static_cast<std::int32_t>(Random() % 0x100000) - 0x80000;
            b = static_cast<std::uint32_t>(imm);
            word = Encode(&InstEmit::IscaddI)
                       .Rd(0)
                       .Ra(1)
                       .SImm20(imm)
                       .Bits(39, 5, shift)
                       .Bit(47)
                       .Bits(48, 2, avgMode);
            break;
        }
        case 2:
            word = Encode(&InstEmit::IscaddC)
                       .Rd(0)
                       .Ra(1)
                       .Cbuf(4, 0)
                       .Bits(39, 5, shift)
                       .Bit(47)
                       .Bits(48, 2, avgMode);
            break;
        default:
            // No negation in the 32-bit immediate form.
            avgMode = NoNeg;
            word = Encode(&InstEmit::Iscadd32i).Rd(0).Ra(1).Imm32(b).Bit(52).Bits(53, 5, shift);
            break;
        }
        h.Emit({word});
        h.Interpreter.SetConstantBufferWords(4, cbuf);
        h.Interpreter.SetGpr(1, a);
        h.Interpreter.SetGpr(2, b);
        h.Run();

        std::uint32_t ea = a << shift;
        // Must come before ea is negated: NegatedAddFlags takes the shifted but unnegated operand
        // and does the subtraction itself.
        EXPECT_EQ(ReadFlags(h.Interpreter), NegatedAddFlags(avgMode, ea, b));
        ea = avgMode == NegA ? Negate(ea) : ea;
        std::uint32_t eb = avgMode == NegB ? Negate(b) : b;
        EXPECT_EQ(h.Interpreter.Gpr(0), ea + eb);
        ExpectFullyDefined(h);
    }
}

TEST_F(IntegerArithmeticTest, IscaddShiftsEvenByZero)
{
    EmitterHarness h;
    h.Emit({Encode(&InstEmit::IscaddR).Rd(0).Ra(1).Rb(2)});
    // A dropped shift by 0 would not change any result, so the emitted text is checked instead.
    EXPECT_NE(h.Dump().find("ShiftLeft R1, 0"), std::string::npos);
}

// LEA and LEA.HI

TEST_F(IntegerArithmeticTest, LeaAddsTheShiftedOrNegatedShiftedOperand)
{
    const std::uint32_t cbuf[] = {0, 0x40000000};
    for (int i = 0; i < 48; i++)
    {
        std::uint32_t shift = Random() % 32;
        // The low bit of i picks the sign and the next bits the form, so 48 rounds give each of
        // the six combinations eight random inputs.
        bool negA = (i & 1) != 0;
        int form = (i >> 1) % 3;
        std::uint32_t a = Interesting(), b = Interesting();
        EmitterHarness h;
        std::uint64_t word = 0;
        switch (form)
        {
        case 0:
            word = Encode(&InstEmit::LeaR).Rd(0).Ra(1).Rb(2).Bits(39, 5, shift).Bit(45, negA);
            break;
        case 1:
            // The 20-bit immediate -1 sign-extends to this word, which the model needs as its b.
            b = 0xFFFFFFFF;
            word = Encode(&InstEmit::LeaI).Rd(0).Ra(1).SImm20(-1).Bits(39, 5, shift).Bit(45, negA);
            break;
        default:
            b = cbuf[1];
            word = Encode(&InstEmit::LeaC).Rd(0).Ra(1).Cbuf(6, 1).Bits(39, 5, shift).Bit(45, negA);
            break;
        }
        h.Emit({word});
        h.Interpreter.SetConstantBufferWords(6, cbuf);
        h.Interpreter.SetGpr(1, a);
        h.Interpreter.SetGpr(2, b);
        h.Run();
        std::uint32_t shifted = a << shift;
        // Negation applies to the shifted operand, not to the sum: a = 1 with shift 4 contributes
        // 0xFFFFFFF0, and b is added as it stands.
        EXPECT_EQ(h.Interpreter.Gpr(0), (negA ? Negate(shifted) : shifted) + b) << form << " " << shift;
        EXPECT_FALSE(WritesAnyFlag(h));
        ExpectFullyDefined(h);
    }
}

TEST_F(IntegerArithmeticTest, LeaHiAddsTheHighWordOfTheShiftedSixtyFourBitValue)
{
    for (int i = 0; i < 96; i++)
    {
        // Shift 0 is the edge (no bits of A reach the high word).
        std::uint32_t shift = i < 4 ? 0 : Random() % 32;
        bool negA = (i & 1) != 0;
        bool cbufForm = (i & 2) != 0;
        // With a = 0 the low word is zero, so negation reaches the high word as a full -c; any
        // nonzero low word would give ~c instead. The first four rounds cover this for both forms
        // and both signs.
        std::uint32_t a = i < 4 ? 0 : Interesting();
        std::uint32_t b = Interesting(), c = Interesting();
        SCOPED_TRACE("shift " + std::to_string(shift) + (negA ? " neg" : "") + (cbufForm ? " cbuf" : ""));

        EmitterHarness h;
        const std::uint32_t cbuf[] = {0, 0, b};
        // The two forms keep their fields in different places: shift at bit 51 and negation at 56
        // for the constant form, 28 and 37 for the register form.
        h.Emit({cbufForm
                    ? Encode(&InstEmit::LeaHiC).Rd(0).Ra(1).Cbuf(5, 2).Rc(3).Bits(51, 5, shift).Bit(56, negA)
                    : Encode(&InstEmit::LeaHiR).Rd(0).Ra(1).Rb(2).Rc(3).Bits(28, 5, shift).Bit(37, negA)});
        h.Interpreter.SetConstantBufferWords(5, cbuf);
        h.Interpreter.SetGpr(1, a);
        h.Interpreter.SetGpr(2, b);
        h.Interpreter.SetGpr(3, c);
        h.Run();

        // C is the upper word and A the lower. With c = 1, a = 0xF0000000 and shift 4 the value is
        // 0x1F00000000, so the high word is 0x1F. Negating all 64 bits keeps the borrow out of the
        // low word.
        std::uint64_t value = (std::uint64_t{c} << 32 | a) << shift;
        if (negA)
        {
            value = 0 - value;
        }
        EXPECT_EQ(h.Interpreter.Gpr(0), static_cast<std::uint32_t>(value >> 32) + b);
        EXPECT_FALSE(WritesAnyFlag(h));
        ExpectFullyDefined(h);
    }
}

// For shift 0 the bits of A that reach the high word would be A >> 32, which is undefined for a
// 32-bit shift. The emitter is expected to use the constant 0 and emit no right shift at all.
TEST_F(IntegerArithmeticTest, LeaHiWithShiftZeroTakesZeroAsTheBitsOfA)
{
    EmitterHarness h;
    h.Emit({Encode(&InstEmit::LeaHiR).Rd(0).Ra(1).Rb(2).Rc(3)});
    EXPECT_NE(h.Dump().find("BitwiseOr 0, "), std::string::npos) << h.Dump();
    EXPECT_EQ(Count(h, Instruction::ShiftRightU32), 0);
}

// XMAD

// One XMAD as the guest defines it.
struct XmadConfig
{
    // Selects what is added: 0 C itself, 1 its low half, 2 its high half, 3 C less a sign
    // correction, 4 C plus B shifted left by 16. XmadOtherForms cases fill this struct by
    // position, so the member order matters.
    std::uint32_t Mode = 0;
    bool SignedA = false, SignedB = false, HighA = false, HighB = false;
    bool Psl = false, Mrg = false, X = false, WriteCC = false;
};

// For v = 0x8765ABCD, high and signed, the half 0x8765 becomes 0xFFFF8765; unsigned it stays
// 0x8765.
std::uint32_t Extend16(std::uint32_t v, bool high, bool isSigned)
{
    std::uint32_t half = high ? v >> 16 : v & 0xFFFF;
    return isSigned ? static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(half)))
                    : half;
}

// Flags is both input and expected output: C and Z are read for an extended XMAD, and the object
// is replaced only when WriteCC is set.
std::uint32_t XmadModel(const XmadConfig& x, std::uint32_t a, std::uint32_t b, std::uint32_t c, Flags& flags)
{
    std::uint32_t ea = Extend16(a, x.HighA, x.SignedA);
    std::uint32_t eb = Extend16(b, x.HighB, x.SignedB);
    // A product of two 16-bit halves fits in 32 bits for every mix of signs, so nothing is lost
    // before the optional shift.
    std::uint32_t product = ea * eb;
    if (x.Psl)
    {
        product <<= 16;
    }
    std::uint32_t addend = c;
    switch (x.Mode)
    {
    case 1:
        addend = c & 0xFFFF;
        break;
    case 2:
        addend = c >> 16;
        break;
    case 3:
        // Takes 0x10000 off C for each factor that is negative after extension. Two negative
        // factors turn 0x00030004 into 0x00010004.
        addend = c - (((ea >> 31) << 16) + ((eb >> 31) << 16));
        break;
    case 4:
        // Uses the whole operand B, not the selected half, so HighB and SignedB have no influence
        // here. The shift leaves only B's low half, in the upper position.
        addend = c + (b << 16);
        break;
    default:
        break;
    }
    bool carryIn = x.X && flags.C;
    std::uint32_t result = product + addend + (carryIn ? 1 : 0);
    if (x.WriteCC)
    {
        Flags next = AddFlags(product, addend, carryIn, x.X, flags.Z);
        // Equality with a carry in means the addend was 0xFFFFFFFF: 5 + 0xFFFFFFFF + 1 wraps back
        // to 5 and must carry. The test reads the old C, so the new flags are built aside and
        // stored last.
        if (x.X)
        {
            // The extended carry is "wrapped, or equal to the product with a carry in".
            next.C = result < product || (result == product && flags.C);
        }
        flags = next;
    }
    // The merge comes after the flags, which therefore describe the full sum and not the merged
    // register value.
    if (x.Mrg)
    {
        result = (result & 0xFFFF) | (b << 16);
    }
    return result;
}

TEST_F(IntegerArithmeticTest, XmadRegisterFormMatchesTheModelForEveryModeAndHalf)
{
    // Runs through 5 modes, 16 choices of halves and signs, and 4 of X and WriteCC. Config 117 is
    // mode 2 with HighA, HighB and SignedA, plus X without WriteCC.
    for (std::uint32_t config = 0; config < 5 * 16 * 4; config++)
    {
        XmadConfig x;
        x.Mode = config % 5;
        std::uint32_t halves = (config / 5) % 16;
        x.HighA = (halves & 1) != 0;
        x.HighB = (halves & 2) != 0;
        x.SignedA = (halves & 4) != 0;
        x.SignedB = (halves & 8) != 0;
        std::uint32_t extra = config / 80;
        // One draw serves the whole configuration: bits 0 and 1 choose Psl and Mrg, and bits 2 to
        // 5 give the starting flags used for its six runs.
        std::uint32_t mix = Random();
        x.Psl = (mix & 1) != 0;
        x.Mrg = (mix & 2) != 0;
        x.X = (extra & 1) != 0;
        x.WriteCC = (extra & 2) != 0;
        SCOPED_TRACE("config " + std::to_string(config) + " mix " + std::to_string(mix & 3));

        EmitterHarness h;
        h.Emit({Encode(&InstEmit::XmadR)
                    .Rd(0)
                    .Ra(1)
                    .Rb(2)
                    .Rc(3)
                    .Bit(35, x.HighB)
                    .Bit(36, x.Psl)
                    .Bit(37, x.Mrg)
                    .Bit(38, x.X)
                    .Bit(47, x.WriteCC)
                    .Bit(48, x.SignedA)
                    .Bit(49, x.SignedB)
                    .Bits(50, 3, x.Mode)
                    .Bit(53, x.HighA)});
        for (int i = 0; i < 6; i++)
        {
            std::uint32_t a = Interesting(), b = Interesting(), c = Interesting();
            Flags flags{(mix & 4) != 0, (mix & 8) != 0, (mix & 16) != 0, (mix & 32) != 0};
            SetFlags(h.Interpreter, flags);
            h.Interpreter.SetGpr(1, a);
            h.Interpreter.SetGpr(2, b);
            h.Interpreter.SetGpr(3, c);
            h.Run();
            // This call turns flags from the starting values into the expected ones. It must
            // follow SetFlags, and without WriteCC it leaves them as seeded, which the flag check
            // then requires of the program too.
            std::uint32_t expected = XmadModel(x, a, b, c, flags);
            ASSERT_EQ(h.Interpreter.Gpr(0), expected) << std::hex << a << " " << b << " " << c;
            ASSERT_EQ(ReadFlags(h.Interpreter), flags) << std::hex << a << " " << b << " " << c;
        }
        ExpectFullyDefined(h);
    }
}

TEST_F(IntegerArithmeticTest, XmadOtherFormsReadTheirOperandsAndFields)
{
    const std::uint32_t a = 0x8765ABCD, r2 = 0xF00D1234, r3 = 0x00030004, cb = 0x9ABC8001;
    const std::uint32_t cbuf[] = {cb};
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
        XmadConfig Config;
        // The operands as the model should see them, whichever register, immediate or constant
        // word they come from.
        std::uint32_t B, C;
    };
    // The constant forms move HighB to bit 52 and have a two-bit mode; XmadC also moves Psl and
    // Mrg to bits 55 and 56. In the first row the factors are 0xFFFF8765 and -2, with product
    // 0xF136. The addend is 0x00030004 - 0x20000, so R0 is 0x0001F13A.
    const Case cases[] = {
        {"XmadI hi A, Csfu, signed",
         Encode(&InstEmit::XmadI)
             .Rd(0)
             .Ra(1)
             .Bits(20, 16, 0xFFFE)
             .Rc(3)
             .Bit(48)
             .Bit(49)
             .Bits(50, 3, 3)
             .Bit(53),
         {3, true, true, true, false, false, false, false, false},
         0xFFFE,
         r3},
        {"XmadI Psl Mrg Cbcc",
         Encode(&InstEmit::XmadI).Rd(0).Ra(1).Bits(20, 16, 0x1234).Rc(3).Bit(36).Bit(37).Bits(50, 3, 4),
         {4, false, false, false, false, true, true, false, false},
         0x1234,
         r3},
        {"XmadC hi B, Chi, Psl",
         Encode(&InstEmit::XmadC).Rd(0).Ra(1).Cbuf(7, 0).Rc(3).Bits(50, 2, 2).Bit(52).Bit(55),
         {2, false, false, false, true, true, false, false, false},
         cb,
         r3},
        {"XmadC Mrg, Clo, signed B",
         Encode(&InstEmit::XmadC).Rd(0).Ra(1).Cbuf(7, 0).Rc(3).Bits(50, 2, 1).Bit(49).Bit(56),
         {1, false, true, false, false, false, true, false, false},
         cb,
         r3},
        {"XmadRc hi A hi B, Csfu",
         Encode(&InstEmit::XmadRc).Rd(0).Ra(1).Rc(2).Cbuf(7, 0).Bits(50, 2, 3).Bit(48).Bit(52).Bit(53),
         {3, true, false, true, true, false, false, false, false},
         r2,
         cb},
    };
    for (const Case& c : cases)
    {
        EmitterHarness h;
        h.Emit({c.Word});
        h.Interpreter.SetConstantBufferWords(7, cbuf);
        h.Interpreter.SetGpr(1, a);
        h.Interpreter.SetGpr(2, r2);
        h.Interpreter.SetGpr(3, r3);
        h.Run();
        // No case sets X or WriteCC, so the model neither reads nor changes these flags.
        Flags flags;
        EXPECT_EQ(h.Interpreter.Gpr(0), XmadModel(c.Config, a, c.B, c.C, flags)) << c.Name;
    }
}

TEST_F(IntegerArithmeticTest, XmadWithAnUndefinedModeIsNotedAndWritesNothing)
{
    // These are the values of the three-bit mode field that name no addend.
    for (std::uint32_t mode : {5u, 6u, 7u})
    {
        EmitterHarness h;
        h.Emit({Encode(&InstEmit::XmadR).Rd(0).Ra(1).Rb(2).Rc(3).Bits(50, 3, mode)});
        EXPECT_EQ(h.Accessor.Notes,
                  std::vector<std::string>{"Invalid XMAD mode \"" + std::to_string(mode) + "\"."});
        // The product is still computed, read by nothing.
        EXPECT_EQ(Count(h, Instruction::Multiply), 1);
        EXPECT_EQ(h.Dump().find("R0 = "), std::string::npos);
    }
}

// The guest's 32 x 32-bit multiplication: low x low, then low x high merged
// with B, then high x (merged high) shifted, plus the first with Cbcc.
std::vector<std::uint64_t> XmadMultiply(std::uint32_t addend)
{
    // With a = 0x00020003 and b = 0x00040005, R3 is 3 * 5 = 0xF and R4 is 3 * 4 merged with B's
    // low half, 0x0005000C. R5 adds (2 * 5) << 16, 0xF and 0xC << 16, giving 0x0016000F, the low
    // word of a * b. The addend is a register index and must not be 3, 4 or 5, which the sequence
    // writes.
    return {Encode(&InstEmit::XmadR).Rd(3).Ra(1).Rb(2).Rc(addend),
            Encode(&InstEmit::XmadR).Rd(4).Ra(1).Rb(2).Rc(RZ).Bit(35).Bit(37),
            Encode(&InstEmit::XmadR).Rd(5).Ra(1).Rb(4).Rc(3).Bit(35).Bit(36).Bits(50, 3, 4).Bit(53)};
}

TEST_F(IntegerArithmeticTest, ThreeXmadSequenceMultipliesThirtyTwoBitValues)
{
    EmitterHarness h;
    h.Emit(XmadMultiply(RZ));
    EmitterHarness withAddend;
    withAddend.Emit(XmadMultiply(6));

    // The addend enters in the first XMAD and passes through R3 to the result, so one sequence
    // also yields a * b + c modulo 2^32.
    for (int i = 0; i < 400; i++)
    {
        std::uint32_t a = Interesting(), b = Interesting(), c = Interesting();
        h.Interpreter.SetGpr(1, a);
        h.Interpreter.SetGpr(2, b);
        h.Run();
        ASSERT_EQ(h.Interpreter.Gpr(5), a * b) << std::hex << a << " * " << b;

        withAddend.Interpreter.SetGpr(1, a);
        withAddend.Interpreter.SetGpr(2, b);
        withAddend.Interpreter.SetGpr(6, c);
        withAddend.Run();
        ASSERT_EQ(withAddend.Interpreter.Gpr(5), a * b + c) << std::hex << a << " * " << b << " + " << c;
    }
    ExpectFullyDefined(h);
}

TEST_F(IntegerArithmeticTest, ThreeXmadSequenceHasTheShapeTheMultiplyRecognitionExpects)
{
    // low x low plus the zero register (an addition of 0, looked through as a
    // copy); the merge of low x high; then shl16(a.high x t1.high) added to
    // t0 + shl16(t1) from Cbcc.
    EmitterHarness h;
    h.Emit(XmadMultiply(RZ));
    // The whole text is compared, so operand order, temporary numbering and the additions of 0 all
    // count. A change to the emitter that keeps the results right can still fail here.
    EXPECT_EQ(h.Dump(), "L0 = MarkLabel\n"
                        "%0 = BitwiseAnd R1, 65535\n"
                        "%1 = BitwiseAnd R2, 65535\n"
                        "%2 = Multiply %0, %1\n"
                        "%3 = Add %2, 0\n"
                        "R3 = Copy %3\n"
                        "%4 = BitwiseAnd R1, 65535\n"
                        "%5 = ShiftRightU32 R2, 16\n"
                        "%6 = Multiply %4, %5\n"
                        "%7 = Add %6, 0\n"
                        "%8 = BitwiseAnd %7, 65535\n"
                        "%9 = ShiftLeft R2, 16\n"
                        "%10 = BitwiseOr %8, %9\n"
                        "R4 = Copy %10\n"
                        "%11 = ShiftRightU32 R1, 16\n"
                        "%12 = ShiftRightU32 R4, 16\n"
                        "%13 = Multiply %11, %12\n"
                        "%14 = ShiftLeft %13, 16\n"
                        "%15 = ShiftLeft R4, 16\n"
                        "%16 = Add R3, %15\n"
                        "%17 = Add %14, %16\n"
                        "R5 = Copy %17\n"
                        "Return\n");
}

TEST_F(IntegerArithmeticTest, TwoXmadSequenceMultipliesByASixteenBitImmediate)
{
    EmitterHarness h;
    // The first XMAD multiplies A's low half, the second its high half, shifted left by 16 and
    // added to the first. For a = 0x00020003 that is 3000 + (2000 << 16) = 131075000, which is
    // 131075 * 1000.
    h.Emit({Encode(&InstEmit::XmadI).Rd(3).Ra(1).Bits(20, 16, 1000).Rc(RZ),
            Encode(&InstEmit::XmadI).Rd(4).Ra(1).Bits(20, 16, 1000).Rc(3).Bit(36).Bit(53)});
    for (int i = 0; i < 200; i++)
    {
        std::uint32_t a = Interesting();
        h.Interpreter.SetGpr(1, a);
        h.Run();
        ASSERT_EQ(h.Interpreter.Gpr(4), a * 1000u) << a;
    }
    ExpectFullyDefined(h);
}

TEST_F(IntegerArithmeticTest, XmadMergeAndCbccUseOperandBAsRead)
{
    // High and signed B change the multiplied half, not what is merged in.
    EmitterHarness h;
    h.Emit({Encode(&InstEmit::XmadR).Rd(0).Ra(1).Rb(2).Rc(3).Bit(35).Bit(49).Bit(37).Bits(50, 3, 4)});
    h.Interpreter.SetGpr(1, 3);
    // The halves differ on purpose: 0xFFFE, read as -2, is multiplied, while 5 is what Cbcc adds
    // and the merge places on top. Merging the selected half would leave 0xFFFE in the upper word.
    h.Interpreter.SetGpr(2, 0xFFFE0005);
    h.Interpreter.SetGpr(3, 0x10);
    h.Run();
    // 3 * -2 = -6; + 0x10 + (B << 16) = 0x0005000A; merged low half 0x000A with B's low half on top.
    EXPECT_EQ(h.Interpreter.Gpr(0), 0x0005000Au);
}

} // namespace
