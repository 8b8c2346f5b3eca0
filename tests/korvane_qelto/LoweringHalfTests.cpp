/*
 * Checks the lowering of packed half-precision instructions in two ways. Table tests compare the
 * lowered words or the failure text; other tests run the words in the harness's interpreter and
 * compare R5, which catches a sequence whose fields look plausible but which computes the wrong
 * value. The multi-word emulations are checked for their results, for untouched predicates and for
 * guarded writes, and the operand forms of HADD2, HMUL2 and HFMA2 are checked against a per-lane
 * model. A last test translates several instructions as one program.
 */
#include "LoweringHandlerTables.h"
#include "support/EmitterHarness.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

using namespace AmpereTest;
using namespace AmpereTest::Expected;

namespace
{

using KorvaneTest::EmitterHarness;

// Half-precision bit patterns: one sign bit, five exponent bits biased by 15, ten fraction bits.
// 0x4200 has exponent field 16 and fraction 0x200, so 2 * 1.5 = 3.
constexpr std::uint32_t One = 0x3c00;
constexpr std::uint32_t MinusOne = 0xbc00;
constexpr std::uint32_t Two = 0x4000;
constexpr std::uint32_t Three = 0x4200;
constexpr std::uint32_t NaN = 0x7e00;
constexpr std::uint32_t MinusNaN = 0xfe00;

// Lane 0 is the low half: Halves(One, Two) is 0x40003c00. Neither argument is masked, so a low
// value above 0xffff would spill into the high half.
constexpr std::uint32_t Halves(std::uint32_t low, std::uint32_t high)
{
    return high << 16 | low;
}

constexpr std::int32_t GuestPredicates = 7;

// Runs the words of one lowered instruction on one thread whose registers
// the list sets and whose predicates P0-P6 all hold `predicates`; returns
// the interpreter's R5 (the destination used below), and in `after`, when
// given, the predicates as the instruction left them.
std::uint32_t RunOne(const Insn& insn, std::initializer_list<std::pair<int, std::uint32_t>> registers,
                     bool predicates = false, std::vector<bool>* after = nullptr)
{
    const std::vector<std::uint64_t> words = LowerWords(insn);
    EmitterHarness harness;
    harness.Emit(std::span<const std::uint64_t>(words));
    for (const auto& [reg, value] : registers)
    {
        harness.Interpreter.SetGpr(reg, value);
    }
    for (std::int32_t p = 0; p < GuestPredicates; ++p)
    {
        harness.Interpreter.SetPredicate(p, predicates);
    }
    harness.Run();
    // The null check sits in the loop condition, so without `after` nothing is read back. Values
    // are appended, so the caller must pass an empty vector to get exactly seven entries.
    for (std::int32_t p = 0; after != nullptr && p < GuestPredicates; ++p)
    {
        after->push_back(harness.Interpreter.Predicate(p));
    }
    return harness.Interpreter.Gpr(5);
}

GuestWordEncoder Widen(std::uint32_t d, std::uint32_t source)
{
    // Codes 2 and 1 are the destination and source formats, single from half, a conversion that is
    // exact. Rows add bit 41 to read the high half and bit 45 to negate.
    return Encode(&InstEmit::F2fR).Rd(d).Rb(source).Bits(8, 2, 2).Bits(10, 2, 1);
}
GuestWordEncoder Narrow(std::uint32_t d, std::uint32_t source)
{
    return Encode(&InstEmit::F2fR).Rd(d).Rb(source).Bits(8, 2, 1).Bits(10, 2, 2);
}

TEST(LoweringHalfTest, FieldsMoveToTheTwins)
{
    // Bits 81-84 describe the register in bits 64-71, whichever operand it is. With an immediate C
    // it is B, so its swizzle and sign go to bits 28-29 and 31; with an immediate B it is C, so
    // they go to bits 35-36 and 30. The two HADD2.F32 rows differ because x + -0.0 is x, which one
    // widening word gives, while x + +0.0 turns -0.0 into +0.0 and needs a real FADD. F2FP fills
    // its scratch registers unguarded and guards just the final IscaddR.
    const std::vector<WordCase> rows = {
        {"hadd2 of -a.H1H1 and |b|",
         Sm86(0x230).Guard(2).Rd(4).Ra(2).Rb(3).Bit(72).Bits(74, 2, 3).Bit(62),
         {Encode(&InstEmit::Hadd2R).Rd(4).Ra(2).Rb(3).Bits(47, 2, 3).Bit(43).Bit(30).Guard(2)}},
        {"hmul2 with both operands negated carries no negation",
         Sm86(0x232).Rd(4).Ra(2).Rb(3).Bit(72).Bit(63),
         {Encode(&InstEmit::Hmul2R).Rd(4).Ra(2).Rb(3)}},
        {"hmul2 with one operand negated and bit 76",
         Sm86(0x232).Rd(4).Ra(2).Rb(3).Bit(63).Bit(76),
         {Encode(&InstEmit::Hmul2R).Rd(4).Ra(2).Rb(3).Bit(31).Bits(39, 2, 2)}},
        {"hfma2 with an immediate C: B from bits 64-71 with C's modifiers",
         Sm86(0x431).Rd(4).Ra(2).Rc(3).Imm32(Halves(One, One)).Bit(84).Bits(81, 2, 2),
         {Mov32i(254, Halves(One, One)),
          Encode(&InstEmit::Hfma2R).Rd(4).Ra(2).Rb(3).Bits(28, 2, 2).Bit(31).Rc(254)}},
        {"hfma2 with an immediate B and -c.H0H0, flushing",
         Sm86(0x831).Rd(4).Ra(2).Imm32(Halves(One, Two)).Rc(5).Bits(81, 2, 2).Bit(84).Bit(80),
         {Mov32i(253, Halves(One, Two)),
          Encode(&InstEmit::Hfma2R).Rd(4).Ra(2).Rb(253).Rc(5).Bits(35, 2, 2).Bit(30).Bits(37, 2, 1)}},
        {"hadd2 of a constant's -|H1H1|",
         Sm86(0x630).Rd(4).Ra(2).Cbuf(3, 0x10).Bits(60, 2, 3).Bit(62).Bit(63),
         {Encode(&InstEmit::MovC).Rd(253).Bits(39, 4, 15).Bits(34, 5, 3).Bits(20, 14, 4),
          Encode(&InstEmit::Hadd2R).Rd(4).Ra(2).Rb(253).Bits(28, 2, 3).Bit(30).Bit(31)}},
        {"hadd2 of an immediate",
         Sm86(0x430).Rd(4).Ra(2).Rc(3).Imm32(Halves(One, Two)),
         {Mov32i(253, Halves(One, Two)), Encode(&InstEmit::Hadd2R).Rd(4).Ra(2).Rb(253)}},
        {"hadd2.f32 of -RZ and -b.H1H1 converts the high half",
         Sm86(0x230).Guard(1).Rd(4).Ra(RZ).Bit(72).Rb(3).Bits(60, 2, 3).Bit(63).Bit(78),
         {Widen(4, 3).Bit(41).Bit(45).Guard(1)}},
        {"hadd2.f32 of RZ and -b.H1H1 converts the high half and adds +0.0",
         Sm86(0x230).Guard(1).Rd(4).Ra(RZ).Rb(3).Bits(60, 2, 3).Bit(63).Bit(78),
         {Widen(253, 3).Bit(41).Bit(45), Encode(&InstEmit::FaddR).Rd(4).Ra(253).Rb(RZ).Guard(1)}},
        {"hsetp2: P1 and !P7 from a.lt(b)",
         Sm86(0x234).Guard(3).Ra(2).Rb(3).Bits(76, 4, 1).Bits(81, 3, 1).Bits(84, 3, 7).Bits(87, 4, 7).Bit(71),
         {Encode(&InstEmit::Hsetp2R).Bits(0, 3, 7).Bits(3, 3, 1).Ra(2).Rb(3).Bits(35, 4, 1).Bits(39, 4, 7).Bit(49).Guard(3)}},
        {"hsetp2 xor-combined with !P2",
         Sm86(0x234).Ra(2).Rb(3).Bits(76, 4, 1).Bits(81, 3, 1).Bits(84, 3, 7).Bits(87, 4, 0xa).Bits(69, 2, 2),
         {Encode(&InstEmit::Hsetp2R).Bits(0, 3, 7).Bits(3, 3, 1).Ra(2).Rb(3).Bits(35, 4, 1).Bits(39, 4, 0xa).Bits(45, 2, 2)}},
        {"hsetp2 of an immediate",
         Sm86(0x434).Ra(2).Imm32(Halves(One, One)).Bits(76, 4, 2).Bits(81, 3, 1).Bits(84, 3, 7).Bits(87, 4, 7),
         {Mov32i(253, Halves(One, One)),
          Encode(&InstEmit::Hsetp2R).Bits(0, 3, 7).Bits(3, 3, 1).Ra(2).Rb(253).Bits(35, 4, 2).Bits(39, 4, 7)}},
        {"f2fp keeping the third operand's low half",
         Sm86(0x23e).Guard(1).Rd(4).Ra(2).Rb(3).Rc(5).Bit(78),
         {Mov(247, 5), Narrow(246, 3),
          Encode(&InstEmit::IscaddR).Rd(4).Ra(247).Rb(246).Bits(39, 5, 16).Guard(1)}},
    };
    ExpectLowersTo(rows);

    // HADD2.F32 is accepted only as a conversion: A must be RZ, and the default 0 in bits 60-61,
    // which selects both halves of B, is refused. HFMA2.RELU, chosen by bit 79, needs 7 (PT) in
    // bits 87-90, so its other failing rows set that value first. Bits 40-59 are refused for a
    // register HSETP2, but in the immediate form they are part of the value.
    const std::vector<FailCase> fails = {
        {"hadd2.f32 with A other than RZ", Sm86(0x230).Rd(4).Ra(2).Rb(3).Bits(60, 2, 3).Bit(78), "HADD2.F32 mode"},
        {"hadd2.f32 of both halves", Sm86(0x230).Rd(4).Ra(RZ).Rb(3).Bit(78), "HADD2.F32 mode"},
        {"hadd2.f32 with bit 76", Sm86(0x230).Rd(4).Ra(RZ).Bit(72).Rb(3).Bits(60, 2, 2).Bit(78).Bit(76),
         "HADD2.F32 mode"},
        {"hadd2.f32 with bit 79", Sm86(0x230).Rd(4).Ra(RZ).Bit(72).Rb(3).Bits(60, 2, 2).Bit(78).Bit(79),
         "HADD2.F32 mode"},
        {"hadd2.f32 with bit 91", Sm86(0x230).Rd(4).Ra(RZ).Bit(72).Rb(3).Bits(60, 2, 2).Bit(78).Bit(91),
         "HADD2.F32 mode"},
        {"hadd2.f32 with saturation", Sm86(0x230).Rd(4).Ra(RZ).Bit(72).Rb(3).Bits(60, 2, 2).Bit(78).Bit(77),
         "HADD2.F32 mode"},
        {"hadd2.f32 with bits 81-90", Sm86(0x230).Rd(4).Ra(RZ).Bit(72).Rb(3).Bits(60, 2, 2).Bit(78).Bit(90),
         "HADD2.F32 mode"},
        {"hfma2.relu with bits 85-86", Sm86(0x231).Rd(4).Ra(2).Rb(3).Rc(5).Bit(79).Bit(86).Bits(87, 4, 7),
         "HFMA2.RELU mode"},
        {"hfma2.relu with saturation", Sm86(0x231).Rd(4).Ra(2).Rb(3).Rc(5).Bit(79).Bit(77).Bits(87, 4, 7),
         "HFMA2.RELU mode"},
        {"hfma2.relu without PT in bits 87-90", Sm86(0x231).Rd(4).Ra(2).Rb(3).Rc(5).Bit(79), "HFMA2.RELU mode"},
        {"hadd2 with bit 79", Sm86(0x230).Rd(4).Ra(2).Rb(3).Bit(79), "half arithmetic mode"},
        {"hmul2 with bit 91", Sm86(0x232).Rd(4).Ra(2).Rb(3).Bit(91), "half arithmetic mode"},
        {"hmul2 with bit 81", Sm86(0x232).Rd(4).Ra(2).Rb(3).Bit(81), "half arithmetic mode"},
        {"hfma2 with bit 87", Sm86(0x231).Rd(4).Ra(2).Rb(3).Rc(5).Bit(87), "half arithmetic mode"},
        {"hfma2 with bit 85", Sm86(0x231).Rd(4).Ra(2).Rb(3).Rc(5).Bit(85), "half arithmetic mode"},
        {"hmul2 with bit 78", Sm86(0x232).Rd(4).Ra(2).Rb(3).Bit(78), "half arithmetic mode"},
        {"hadd2 with bit 90", Sm86(0x230).Rd(4).Ra(2).Rb(3).Bit(90), "half arithmetic mode"},
        {"hadd2 with bit 76", Sm86(0x230).Rd(4).Ra(2).Rb(3).Bit(76), "HADD2 mode"},
        {"hfma2 of |a|", Sm86(0x231).Rd(4).Ra(2).Rb(3).Rc(5).Bit(73), "HFMA2 absolute operand"},
        {"hfma2 of |b|", Sm86(0x231).Rd(4).Ra(2).Rb(3).Rc(5).Bit(62), "HFMA2 absolute operand"},
        {"hfma2 of |c|", Sm86(0x231).Rd(4).Ra(2).Rb(3).Rc(5).Bit(83), "HFMA2 absolute operand"},
        {"hsetp2 with bits 40-59", Sm86(0x234).Ra(2).Rb(3).Bit(45), "HSETP2 mode"},
        {"hsetp2 with bits 64-68", Sm86(0x234).Ra(2).Rb(3).Bit(64), "HSETP2 mode"},
        {"hsetp2 combination 3", Sm86(0x234).Ra(2).Rb(3).Bits(69, 2, 3), "predicate combination"},
        {"hsetp2 of an immediate, combination 3", Sm86(0x434).Ra(2).Imm32(Halves(One, One)).Bits(69, 2, 3),
         "predicate combination"},
        {"hmnmx2 with bit 76", Sm86(0x240).Rd(4).Ra(2).Rb(3).Bit(76), "HMNMX2 mode"},
        {"hmnmx2 with bit 86", Sm86(0x240).Rd(4).Ra(2).Rb(3).Bit(86), "HMNMX2 mode"},
        {"hmnmx2 with bit 91", Sm86(0x240).Rd(4).Ra(2).Rb(3).Bit(91), "HMNMX2 mode"},
        {"hmnmx2 of an f32 operand", Sm86(0x240).Rd(4).Ra(2).Rb(3).Bits(74, 2, 1), "HMNMX2 F32 operand"},
        {"hmnmx2 of an f32 B", Sm86(0x240).Rd(4).Ra(2).Rb(3).Bits(60, 2, 1), "HMNMX2 F32 operand"},
        {"f2fp with bit 72", Sm86(0x23e).Rd(4).Ra(2).Rb(3).Bit(72), "F2FP mode"},
        {"f2fp of -b", Sm86(0x23e).Rd(4).Ra(2).Rb(3).Bit(63), "F2FP mode"},
        {"f2fp rounding", Sm86(0x23e).Rd(4).Ra(2).Rb(3).Bit(79), "F2FP mode"},
        {"f2fp bits 81-90", Sm86(0x23e).Rd(4).Ra(2).Rb(3).Bit(81), "F2FP mode"},
    };
    ExpectFailsWith(fails);
}

// HFMA2.RELU: max(h, 0) per half with NaN kept and its sign cleared;
// negative halves and -0 become +0.
TEST(LoweringHalfTest, ReluClampsEachHalf)
{
    // Multiplying by one and adding zero passes ordinary values of A through the HFMA2, so the
    // clamp decides the result.
    const Sm86 relu = Sm86(0x231).Rd(5).Ra(2).Rb(3).Rc(4).Bit(79).Bits(87, 4, 7);
    const std::uint32_t ones = Halves(One, One);
    // The low half -1 becomes 0 while the high half 2 stays. Clamping the register as one signed
    // word would leave 0x4000bc00 as it is.
    EXPECT_EQ(RunOne(relu, {{2, Halves(MinusOne, Two)}, {3, ones}, {4, 0}}), Halves(0, Two));
    EXPECT_EQ(RunOne(relu, {{2, Halves(0x8000, Three)}, {3, ones}, {4, 0x80000000}}), Halves(0, Three));
    for (const std::uint32_t nan : {NaN, MinusNaN})
    {
        const std::uint32_t result = RunOne(relu, {{2, Halves(MinusOne, nan)}, {3, ones}, {4, 0}});
        EXPECT_EQ(result & 0xffff, 0u);
        const std::uint32_t high = result >> 16;
        // The mask takes in the sign bit as well as the exponent, so a NaN with its sign still
        // set, 0xfe00, gives 0xfc00 and fails. The payload is left open apart from being nonzero,
        // since a zero fraction would be infinity.
        EXPECT_EQ(high & 0xfc00, 0x7c00u) << std::hex << high;
        EXPECT_NE(high & 0x3ff, 0u) << "still a NaN";
    }
}

// The instructions lowered to sequences of several words, each writing R5
// from R2-R4.
const std::pair<const char*, Sm86> Emulations[] = {
    {"hfma2.relu", Sm86(0x231).Rd(5).Ra(2).Rb(3).Rc(4).Bit(79).Bits(87, 4, 7)},
    {"hmnmx2", Sm86(0x240).Rd(5).Ra(2).Rb(3).Bits(87, 4, 15)},
    {"f2fp", Sm86(0x23e).Rd(5).Ra(2).Rb(3)},
    {"hadd2.f32", Sm86(0x230).Rd(5).Ra(RZ).Rb(3).Bits(60, 2, 2).Bit(78)},
};

// The emulations build on 64-bit forms some of which can write a predicate
// (LOP through bits 48-50); a guest predicate live across them keeps its
// value.
TEST(LoweringHalfTest, EmulationsLeaveThePredicatesAlone)
{
    for (const auto& [name, insn] : Emulations)
    {
        // Both fills are needed: a stray write of true would go unnoticed among true predicates,
        // and a stray false among false ones.
        for (const bool value : {true, false})
        {
            // Declared inside the loop because RunOne appends; a vector kept across runs would
            // grow to fourteen entries and no longer match seven.
            std::vector<bool> after;
            RunOne(insn, {{2, Halves(MinusOne, NaN)}, {3, Halves(One, Two)}, {4, 0}}, value, &after);
            EXPECT_EQ(after, std::vector<bool>(GuestPredicates, value)) << name;
        }
    }
}

// The emulations compute in scratch registers; only their last word, which
// writes the destination, carries the guard. A false guard leaves R5 as it
// was, a true one writes it.
TEST(LoweringHalfTest, EmulationsWriteTheDestinationUnderTheGuard)
{
    // A marker the emulations must not produce from the operands below, so that an unwritten R5
    // can be told from a written one.
    constexpr std::uint32_t Before = 0x12345678;
    for (const auto& [name, insn] : Emulations)
    {
        const Sm86 guarded = Sm86(insn).Guard(0);
        const std::initializer_list<std::pair<int, std::uint32_t>> registers = {
            {2, Halves(One, Two)}, {3, Halves(Three, MinusOne)}, {4, 0}, {5, Before}};
        EXPECT_EQ(RunOne(guarded, registers, false), Before) << name;
        EXPECT_EQ(RunOne(guarded, registers, true), RunOne(insn, registers)) << name;
        // Without this check, an emulation whose result happened to equal the marker would pass
        // the first comparison while ignoring its guard.
        EXPECT_NE(RunOne(insn, registers), Before) << name;
    }
}

TEST(LoweringHalfTest, MinMaxAndPackingCompute)
{
    // HMNMX2 against the halves of an immediate: PT picks the minimum.
    const std::uint32_t a = Halves(Three, MinusOne);
    const std::uint32_t b = Halves(One, Two);
    EXPECT_EQ(RunOne(Sm86(0x840).Rd(5).Ra(2).Imm32(b).Bits(87, 4, 7), {{2, a}}), Halves(One, MinusOne));
    // The value 15 in bits 87-90 is !PT and picks the maximum: max(3, 1) = 3 in the low lane and
    // max(-1, 2) = 2 in the high one.
    EXPECT_EQ(RunOne(Sm86(0x840).Rd(5).Ra(2).Imm32(b).Bits(87, 4, 15), {{2, a}}), Halves(Three, Two));
    // A swizzled H1H1: both lanes compare the high half of A.
    EXPECT_EQ(RunOne(Sm86(0x240).Rd(5).Ra(2).Rb(3).Bits(74, 2, 3).Bits(87, 4, 15), {{2, a}, {3, b}}),
              Halves(One, Two));

    // F2FP packs B into the low half and A (or C's low bits) into the high.
    const std::uint32_t two = 0x40000000;
    const std::uint32_t minusOne = 0xbf800000;
    EXPECT_EQ(RunOne(Sm86(0x23e).Rd(5).Ra(2).Rb(3), {{2, two}, {3, minusOne}}), Halves(MinusOne, Two));
    // With bit 78 set, C's low 16 bits go up unconverted: 0xabcd1234 shifted left by 16 leaves
    // 0x12340000, to which the half for -1.0, 0xbc00, is added. R2 isn't loaded, because this
    // variant doesn't read A.
    EXPECT_EQ(RunOne(Sm86(0x23e).Rd(5).Ra(2).Rb(3).Rc(4).Bit(78), {{3, minusOne}, {4, 0xabcd1234}}),
              Halves(MinusOne, 0x1234));
    // HADD2.F32 of the low half.
    EXPECT_EQ(RunOne(Sm86(0x230).Rd(5).Ra(RZ).Rb(3).Bits(60, 2, 2).Bit(78), {{3, Halves(Three, One)}}),
              0x40400000u);
}

// HADD2.F32 RZ + b: the sign of RZ decides what a zero half becomes. -0.0 +
// -0.0 is -0.0, but +0.0 + -0.0 is +0.0; -RZ is the compiler's conversion.
TEST(LoweringHalfTest, HalfToSingleAddsTheSignedZeroOfRz)
{
    constexpr std::uint32_t MinusZero = 0x8000;
    struct Row
    {
        const char* Name;
        bool NegateA;
        // The absolute value is taken before the negation, so -|RZ| is still -0.0 and |RZ| is
        // +0.0.
        bool AbsoluteA;
        std::uint32_t Half;
        std::uint32_t Expected;
    };
    const Row rows[] = {
        {"-RZ keeps -0.0", true, false, MinusZero, 0x80000000},
        {"-|RZ| keeps -0.0", true, true, MinusZero, 0x80000000},
        {"RZ makes -0.0 +0.0", false, false, MinusZero, 0},
        {"|RZ| makes -0.0 +0.0", false, true, MinusZero, 0},
        {"RZ keeps +0.0", false, false, 0, 0},
        {"RZ and -1.0", false, false, MinusOne, 0xbf800000},
        {"-RZ and 3.0", true, false, Three, 0x40400000},
    };
    for (const Row& row : rows)
    {
        // The half sits in the high lane, read through H1H1.
        const Sm86 insn =
            Sm86(0x230).Rd(5).Ra(RZ).Bit(72, row.NegateA).Bit(73, row.AbsoluteA).Rb(3).Bits(60, 2, 3).Bit(78);
        // The low half holds 1.0, so reading the wrong lane would give 0x3f800000 with -RZ or RZ,
        // which no row expects. R5 starts nonzero, so the rows expecting 0 also prove that it was
        // written.
        EXPECT_EQ(RunOne(insn, {{3, Halves(One, row.Half)}, {5, 0x12345678}}), row.Expected) << row.Name;
    }
}

// Every operand form of HADD2, HMUL2 and HFMA2 against a per-lane model:
// each lane reads its half of A, B and C as the swizzle says (F32: one
// single-precision value for both lanes), takes the absolute value, then
// the negation, computes exactly and rounds once to half precision,
// clamping to [0, 1] when saturating. The operands have few significant
// bits, so that every sum and product is exact before that rounding.
TEST(LoweringHalfTest, ArithmeticFollowsEachOperandForm)
{
    enum class Source
    {
        // As a form's C it means there is no third operand; the loop below also uses it for
        // operand 0, which is A in R2 for each form.
        None,
        Register,   // bits 32-39, swizzle 60-61, |x| 62, -x 63: R3
        RegisterC,  // bits 64-71, swizzle 81-82, |x| 83, -x 84: R4
        Immediate,  // bits 32-63, no swizzle or modifier
        Constant,   // c[3][0x10], swizzle 60-61, |x| 62, -x 63
    };
    struct Form
    {
        // The bits above the low nine choose the source form: 0x430 is HADD2 in form 2 and 0x832
        // is HMUL2 in form 4, both taking B as an immediate.
        std::uint32_t Opcode;
        Source B;
        Source C;
    };
    // For HFMA2, forms 2 and 3 read B from bits 64-71 and take the immediate or constant as C,
    // while forms 4 and 5 keep C in those bits and take it as B.
    const Form forms[] = {
        {0x230, Source::Register, Source::None},   {0x430, Source::Immediate, Source::None},
        {0x630, Source::Constant, Source::None},   {0x232, Source::Register, Source::None},
        {0x832, Source::Immediate, Source::None},  {0xa32, Source::Constant, Source::None},
        {0x231, Source::Register, Source::RegisterC}, {0x431, Source::RegisterC, Source::Immediate},
        {0x631, Source::RegisterC, Source::Constant}, {0x831, Source::Immediate, Source::RegisterC},
        {0xa31, Source::Constant, Source::RegisterC},
    };
    struct Value
    {
        std::uint32_t Bits = 0;
        std::uint32_t Swizzle = 0;
        bool Absolute = false;
        bool Negate = false;
    };
    // Models one operand read. Swizzle 0 gives lane i its own half, 2 the low half, 3 the high
    // half, and 1 the whole word as a float. For bits 0x40003c00, lanes 0 and 1 read 1 and 2 under
    // swizzle 0, 1 and 1 under 2, and 2 and 2 under 3.
    const auto lane = [](const Value& v, int i)
    {
        double x = v.Swizzle == 1 ? std::bit_cast<float>(v.Bits)
                                  : static_cast<double>(std::bit_cast<_Float16>(static_cast<std::uint16_t>(
                                        v.Bits >> (v.Swizzle == 2 ? 0 : v.Swizzle == 3 ? 16 : 16 * i))));
        x = v.Absolute ? std::fabs(x) : x;
        return v.Negate ? -x : x;
    };
    // The fixed seed repeats the draws from run to run of a build, so a reported draw number can
    // be found again. The forms share the generator, so adding one changes the draws of those
    // after it.
    std::mt19937 rng(86);
    // A half in [1/8, 16) of either sign with four significant bits.
    const auto half = [&rng]() -> std::uint32_t
    { return (rng() & 1) << 15 | (12 + rng() % 5) << 10 | (rng() & 0xf) << 6; };
    for (const Form& form : forms)
    {
        const std::uint32_t kind = form.Opcode & 0x1ff;
        for (int draw = 0; draw < 64; ++draw)
        {
            const bool saturate = rng() % 4 == 0;
            Sm86 insn = Sm86(form.Opcode).Rd(5).Ra(2).Bit(77, saturate);
            std::uint32_t registers[3] = {};
            std::uint32_t constant = 0;
            // Operand 0 is A in R2; B and C come from their form's source.
            Value operands[3];
            for (int k = 0; k < 3; ++k)
            {
                const Source source = k == 0 ? Source::None : k == 1 ? form.B : form.C;
                // HFMA2 (0x31) alone has a third operand; stopping here leaves C's fields out of
                // the other encodings.
                if (k == 2 && kind != 0x31)
                {
                    break;
                }
                Value& v = operands[k];
                v.Bits = half() | half() << 16;
                v.Swizzle = source == Source::Immediate ? 0 : rng() % 4;
                if (v.Swizzle == 1)
                {
                    // An F32 operand is a whole single, so the low half drawn above is widened to
                    // one; the conversion is exact and keeps the few significant bits the model
                    // depends on.
                    v.Bits = std::bit_cast<std::uint32_t>(
                        static_cast<float>(std::bit_cast<_Float16>(static_cast<std::uint16_t>(v.Bits))));
                }
                // HFMA2 refuses absolute operands.
                v.Absolute = source != Source::Immediate && kind != 0x31 && (rng() & 1) != 0;
                v.Negate = source != Source::Immediate && (rng() & 1) != 0;
                switch (source)
                {
                case Source::None:
                    // A's modifiers are ordered differently from those of B and C: its negation
                    // sits below its absolute value, in bits 72 and 73.
                    insn.Bits(74, 2, v.Swizzle).Bit(73, v.Absolute).Bit(72, v.Negate);
                    registers[0] = v.Bits;
                    break;
                case Source::Register:
                    insn.Rb(3).Bits(60, 2, v.Swizzle).Bit(62, v.Absolute).Bit(63, v.Negate);
                    registers[1] = v.Bits;
                    break;
                case Source::RegisterC:
                    insn.Rc(4).Bits(81, 2, v.Swizzle).Bit(83, v.Absolute).Bit(84, v.Negate);
                    registers[2] = v.Bits;
                    break;
                case Source::Immediate:
                    insn.Imm32(v.Bits);
                    break;
                case Source::Constant:
                    // Byte offset 0x10 is word 4 of bank 3, which is where the bank array below
                    // places the value.
                    insn.Cbuf(3, 0x10).Bits(60, 2, v.Swizzle).Bit(62, v.Absolute).Bit(63, v.Negate);
                    constant = v.Bits;
                    break;
                }
            }
            std::uint32_t expected = 0;
            for (int i = 0; i < 2; ++i)
            {
                const double a = lane(operands[0], i);
                const double b = lane(operands[1], i);
                // The double holds each sum and product exactly, so the later conversion to
                // _Float16 is the only rounding.
                double r = kind == 0x30 ? a + b : kind == 0x32 ? a * b : a * b + lane(operands[2], i);
                r = saturate ? std::fmin(std::fmax(r, 0.0), 1.0) : r;
                expected |= std::uint32_t{std::bit_cast<std::uint16_t>(static_cast<_Float16>(r))} << (16 * i);
            }

            // The words are kept so that a failure can print them. RunOne isn't used here because
            // it sets no constant buffer.
            const std::vector<std::uint64_t> words = LowerWords(insn);
            EmitterHarness harness;
            harness.Emit(std::span<const std::uint64_t>(words));
            for (int r = 0; r < 3; ++r)
            {
                harness.Interpreter.SetGpr(2 + r, registers[r]);
            }
            const std::uint32_t bank[5] = {0, 0, 0, 0, constant};
            harness.Interpreter.SetConstantBufferWords(3, bank);
            harness.Run();
            ASSERT_EQ(harness.Interpreter.Gpr(5), expected)
                << std::hex << "op " << form.Opcode << ", draw " << std::dec << draw << std::hex << ": A "
                << registers[0] << ", R3 " << registers[1] << ", R4 " << registers[2] << ", c " << constant
                << "\n" << HexWords(words);
        }
    }
}

// Sends a mix of half instructions through TranslateSm86 as one program, where the tests above
// lower one instruction at a time, so that their sequences are also tried in succession.
TEST(LoweringHalfTest, LoweredHalfProgramsTranslate)
{
    const std::vector<Insn> program = {
        Sm86(0x230).Rd(4).Ra(2).Rb(3).Bit(72).Bits(74, 2, 3),
        Sm86(0x431).Rd(4).Ra(2).Rc(3).Imm32(Halves(One, One)),
        Sm86(0x231).Rd(5).Ra(2).Rb(3).Rc(4).Bit(79).Bits(87, 4, 7),
        Sm86(0x832).Rd(6).Ra(2).Imm32(Halves(Two, Two)),
        Sm86(0x234).Ra(2).Rb(3).Bits(76, 4, 1).Bits(81, 3, 1).Bits(84, 3, 7).Bits(87, 4, 7),
        Sm86(0x840).Rd(7).Ra(2).Imm32(Halves(One, Two)).Bits(87, 4, 7),
        Sm86(0x23e).Rd(8).Ra(2).Rb(3),
        Sm86(0x230).Rd(9).Ra(RZ).Rb(3).Bits(60, 2, 2).Bit(78),
    };
    EXPECT_EQ(TranslateSm86("half", program), "");
}

} // namespace
