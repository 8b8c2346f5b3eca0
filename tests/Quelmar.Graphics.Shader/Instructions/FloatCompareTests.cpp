/*
 * Runs single emitted guest instructions in an interpreter and compares the registers, predicates
 * and flags they leave with results worked out by host floating-point arithmetic. Tables describe
 * each compare, select and minimum/maximum form by the bit positions of its fields. The randomized
 * tests fill those fields, place the operands, and then decode the finished word again to compute
 * the expected result, so both sides work from the same modifiers. Compare and Combine serve the
 * scalar and half-precision tests alike, so a change to either shifts the expectations of both.
 * Within a run, operands must be placed before the word is read, and registers, predicates and
 * flags must be set before Run. The remaining tests use fixed words and chosen operands to pin
 * down NaN handling, overlapping predicates and a few plain cases.
 */
#include "FloatTestSupport.h"

#include "support/EmitterHarness.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include "PredicateReference.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using namespace KorvaneTest::FloatTest;
using Quelmar::Graphics::Shader::Decoders::InstEmitter;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

// Predicate index that counts as true: the reference ignores the randomly chosen predicate value
// when a word selects it, leaving only the inversion bit to matter.
constexpr std::uint32_t PT = 7;
// The source predicate the tests vary (PT is the other choice).
constexpr std::uint32_t SourcePred = 2;

// Indexed by the 4-bit condition code and used only to label failures, so the order must follow
// the codes in Compare.
const char* const CondNames[] = {"F",   "Lt",  "Eq",  "Le",  "Gt",  "Ne",  "Ge",  "Num",
                                 "Nan", "Ltu", "Equ", "Leu", "Gtu", "Neu", "Geu", "T"};

// The guest's 16 comparison conditions. Bit 3 of 9-14 makes the ordered
// comparison of the low three bits also hold for unordered operands.
template <typename T> bool Compare(std::uint32_t cond, T a, T b)
{
    // Worked out once because the ordered codes must fail on a NaN, while codes 8 to 14 accept
    // one.
    const bool unordered = std::isnan(a) || std::isnan(b);
    switch (cond)
    {
    case 0:
        return false;
    case 7:
        return !unordered;
    case 8:
        return unordered;
    case 15:
        return true;
    default:
        break;
    }
    bool ordered = false;
    // Only codes 1-6 and 9-14 get here, so the low three bits are 1 to 6. Code 12 (Gtu) gives 12 &
    // 7 = 4, the a > b test; with a NaN operand that is false, and bit 3 then turns the result
    // true.
    switch (cond & 7)
    {
    case 1:
        ordered = a < b;
        break;
    case 2:
        ordered = a == b;
        break;
    case 3:
        ordered = a <= b;
        break;
    case 4:
        ordered = a > b;
        break;
    case 5:
        // The host's != is true when an operand is NaN, unlike the other operators here. Without
        // the explicit check, Ne (5) would accept NaN and give the same answers as Neu (13).
        ordered = !unordered && a != b;
        break;
    // Only low bits 6 reach this label, because 0, 7, 8 and 15 have already returned.
    default:
        ordered = a >= b;
        break;
    }
    return ordered || ((cond & 8) != 0 && unordered);
}

using KorvaneTest::PredicateReference::Combine;

// NaN-ignoring minimum and maximum (the other operand wins over a NaN).
template <typename T> T Minimum(T a, T b)
{
    // With two NaNs this returns b, which is itself NaN. On a tie it returns a, so a +0/-0 pair
    // gives whichever zero came first; SameResult allows for both cases.
    return std::isnan(a) ? b : std::isnan(b) ? a : (b < a ? b : a);
}
template <typename T> T Maximum(T a, T b)
{
    return std::isnan(a) ? b : std::isnan(b) ? a : (b > a ? b : a);
}

// Selects the branch of Reference that computes the expectation, and whether the checks look at
// two predicates or at the destination register.
enum class Kind
{
    Set,     // FSET, DSET: a register
    SetP,    // FSETP, DSETP: two predicates
    Compare, // FCMP: select by C against zero
    MinMax,  // FMNMX, DMNMX
};

// One scalar compare form with its field bits (None where absent).
struct CompareForm
{
    const char* Name;
    InstEmitter Emitter;
    Kind What;
    bool IsDouble = false;
    Source B = Source::Reg;
    Source C = Source::None;
    // Set, SetP and Compare forms all rely on this default position for the condition field;
    // MinMaxForm has to clear it explicitly.
    int FComp = 48;
    int BoolOp = None;
    // Lowest bit of a 3-bit predicate index; the inversion bit is taken from SrcPred + 3, which is
    // bit 42 for the forms that set 39.
    int SrcPred = None;
    int AbsA = None;
    int NegA = None;
    int AbsB = None;
    int NegB = None;
    int WriteCC = None;
    int BVal = None;
};

// The only scalar kind with a BVal bit, which switches the true result from all ones to 1.0f.
constexpr CompareForm SetForm(const char* name, InstEmitter emitter, bool isDouble, Source b)
{
    return {.Name = name,
            .Emitter = emitter,
            .What = Kind::Set,
            .IsDouble = isDouble,
            .B = b,
            .BoolOp = 45,
            .SrcPred = 39,
            .AbsA = 54,
            .NegA = 43,
            .AbsB = 44,
            .NegB = 53,
            .WriteCC = 47,
            .BVal = 52};
}

// AbsA and NegB sit at bits 7 and 6 here, not at 54 and 53 as in SetForm. WriteCC stays None, so
// the reference expects both flags to keep their initial values.
constexpr CompareForm SetPForm(const char* name, InstEmitter emitter, bool isDouble, Source b)
{
    return {.Name = name,
            .Emitter = emitter,
            .What = Kind::SetP,
            .IsDouble = isDouble,
            .B = b,
            .BoolOp = 45,
            .SrcPred = 39,
            .AbsA = 7,
            .NegA = 43,
            .AbsB = 44,
            .NegB = 6};
}

// Has neither a condition nor a boolean operation: the source predicate alone decides between
// minimum and maximum. The abs and neg positions differ from both compare layouts, so they cannot
// be shared.
constexpr CompareForm MinMaxForm(const char* name, InstEmitter emitter, bool isDouble, Source b)
{
    return {.Name = name,
            .Emitter = emitter,
            .What = Kind::MinMax,
            .IsDouble = isDouble,
            .B = b,
            .FComp = None,
            .SrcPred = 39,
            .AbsA = 46,
            .NegA = 48,
            .AbsB = 49,
            .NegB = 45,
            .WriteCC = 47};
}

// Leaves IsDouble false and has no sign modifiers, source predicate or flag write, so in the
// reference the condition field is the only modifier that affects the result.
constexpr CompareForm CmpForm(const char* name, InstEmitter emitter, Source b, Source c)
{
    return {.Name = name, .Emitter = emitter, .What = Kind::Compare, .B = b, .C = c};
}

// The row order fixes each form's random seed, so inserting a row changes the values drawn for all
// rows after it. FcmpRc swaps the usual roles: B comes from the Rc register and C from the
// constant buffer.
const CompareForm CompareForms[] = {
    SetForm("FsetR", &InstEmit::FsetR, false, Source::Reg),
    SetForm("FsetI", &InstEmit::FsetI, false, Source::Imm20),
    SetForm("FsetC", &InstEmit::FsetC, false, Source::Cbuf),
    SetForm("DsetR", &InstEmit::DsetR, true, Source::Reg),
    SetForm("DsetI", &InstEmit::DsetI, true, Source::Imm20),
    SetForm("DsetC", &InstEmit::DsetC, true, Source::Cbuf),
    SetPForm("FsetpR", &InstEmit::FsetpR, false, Source::Reg),
    SetPForm("FsetpI", &InstEmit::FsetpI, false, Source::Imm20),
    SetPForm("FsetpC", &InstEmit::FsetpC, false, Source::Cbuf),
    SetPForm("DsetpR", &InstEmit::DsetpR, true, Source::Reg),
    SetPForm("DsetpI", &InstEmit::DsetpI, true, Source::Imm20),
    SetPForm("DsetpC", &InstEmit::DsetpC, true, Source::Cbuf),
    CmpForm("FcmpR", &InstEmit::FcmpR, Source::Reg, Source::Reg),
    CmpForm("FcmpI", &InstEmit::FcmpI, Source::Imm20, Source::Reg),
    CmpForm("FcmpC", &InstEmit::FcmpC, Source::Cbuf, Source::Reg),
    CmpForm("FcmpRc", &InstEmit::FcmpRc, Source::RegRc, Source::Cbuf),
    MinMaxForm("FmnmxR", &InstEmit::FmnmxR, false, Source::Reg),
    MinMaxForm("FmnmxI", &InstEmit::FmnmxI, false, Source::Imm20),
    MinMaxForm("FmnmxC", &InstEmit::FmnmxC, false, Source::Cbuf),
    MinMaxForm("DmnmxR", &InstEmit::DmnmxR, true, Source::Reg),
    MinMaxForm("DmnmxI", &InstEmit::DmnmxI, true, Source::Imm20),
    MinMaxForm("DmnmxC", &InstEmit::DmnmxC, true, Source::Cbuf),
};

// What the guest leaves behind: Rd (R0, or R0:R1 for a double minimum or
// maximum), P0 and P1, and the zero and negative flags.
struct Outcome
{
    // The flags default to true because CheckCompareForm sets both before each run; true here
    // therefore means that the instruction left them alone.
    std::uint64_t Rd = 0;
    bool P0 = false;
    bool P1 = false;
    bool Z = true;
    bool N = true;
};

// Reinterprets raw operand bits as T. The single-precision path keeps only the low 32 bits, which
// lets one 64-bit type carry operands of both widths.
template <typename T> T Value(std::uint64_t bits)
{
    if constexpr (sizeof(T) == 8)
    {
        return F64(bits);
    }
    else
    {
        return F32(static_cast<std::uint32_t>(bits));
    }
}

template <typename T> std::uint64_t ToBits(T value)
{
    return Bits(value);
}

// The reference outcome of a scalar form for operand bits a, b, c and the
// source predicate's register value.
template <typename T>
Outcome Reference(const CompareForm& form, std::uint64_t word, std::uint64_t a, std::uint64_t b,
                  std::uint64_t c, bool predValue)
{
    Outcome out;
    // Modifiers are decoded from the emitted word, not from the random choices that built it, so
    // the expectation follows what the emitter was really given.
    const T x = AbsNeg(Value<T>(a), FieldSet(word, form.AbsA), FieldSet(word, form.NegA));
    const T y = AbsNeg(Value<T>(b), FieldSet(word, form.AbsB), FieldSet(word, form.NegB));
    const std::uint32_t cond = FieldValue(word, form.FComp, 4);
    const std::uint32_t boolOp = FieldValue(word, form.BoolOp, 2);
    const std::uint32_t srcPred = FieldValue(word, form.SrcPred, 3);
    // The None test must come first: None + 3 is no longer None and would read an unrelated bit as
    // the inversion.
    const bool inverted = form.SrcPred != None && FieldSet(word, form.SrcPred + 3);
    // The comparison with inverted acts as an exclusive or. PT with the inversion bit set gives
    // true != true, so false, whatever predValue is.
    const bool pred = (srcPred == PT || predValue) != inverted;
    const bool writeCC = FieldSet(word, form.WriteCC);
    switch (form.What)
    {
    case Kind::Set:
    {
        const bool r = Combine(boolOp, Compare(cond, x, y), pred);
        if (FieldSet(word, form.BVal))
        {
            // The true result is the 32-bit 1.0f even for the double forms, which is why DSET is
            // checked through one register. 1.0 is not negative, so N is false when flags are
            // written.
            out.Rd = r ? Bits(1.0f) : 0;
            out.Z = writeCC ? !r : true;
            out.N = writeCC ? false : true;
        }
        else
        {
            out.Rd = r ? 0xFFFFFFFFu : 0;
            out.Z = writeCC ? !r : true;
            // All ones is -1 as a signed integer, so N follows r here, unlike the BVal case.
            out.N = writeCC ? r : true;
        }
        break;
    }
    case Kind::SetP:
    {
        const bool r = Compare(cond, x, y);
        out.P0 = Combine(boolOp, r, pred);
        // P1 combines the negated comparison with the predicate; it is not the complement of P0.
        // Under And with a false predicate, both results are false.
        out.P1 = Combine(boolOp, !r, pred);
        break;
    }
    case Kind::Compare:
        // Copies the raw bits of a or b, so a selected NaN keeps its exact pattern. C is compared
        // as a single-precision value, and a NaN in C selects a only for conditions that accept
        // unordered operands.
        out.Rd = Compare(cond, F32(static_cast<std::uint32_t>(c)), 0.0f) ? a : b;
        break;
    case Kind::MinMax:
    {
        const T r = pred ? Minimum(x, y) : Maximum(x, y);
        out.Rd = ToBits(r);
        // Both flags come from host comparisons: -0 sets Z but not N, and a NaN result sets
        // neither.
        out.Z = writeCC ? r == 0 : true;
        out.N = writeCC ? r < 0 : true;
        break;
    }
    }
    return out;
}

// Minimum and maximum may pick either zero of a +0/-0 pair, and any NaN
// stands for NaN; everything else must match bit for bit.
template <typename T> bool SameResult(const CompareForm& form, std::uint64_t expected, std::uint64_t actual)
{
    if (form.What != Kind::MinMax)
    {
        return expected == actual;
    }
    const T e = Value<T>(expected);
    const T a = Value<T>(actual);
    // An expected +0 accepts an actual -0 and the reverse, because the two compare equal; nonzero
    // values and NaN go to SameFloat.
    return e == 0 ? a == 0 : SameFloat(e, a);
}

// Tries 48 random modifier settings with 16 operand sets each, 768 runs per form. T must agree
// with form.IsDouble, because the operand width is taken from sizeof(T). A failed ASSERT returns
// from this function only, so the caller still goes on to the next form.
template <typename T> void CheckCompareForm(const CompareForm& form, std::uint32_t seed)
{
    constexpr bool isDouble = sizeof(T) == 8;
    ValuePicker values(seed);
    for (int setting = 0; setting < 48; setting++)
    {
        GuestWordEncoder modifiers = BaseWord(form.Emitter);
        if (form.What == Kind::SetP)
        {
            // Sends the two results to P0 and P1, the predicates read back below. SourcePred is 2,
            // so destinations and source never overlap here; that overlap has its own test.
            modifiers.DestPred(0).DestPredInv(1);
        }
        for (int bit : {form.AbsA, form.NegA, form.AbsB, form.NegB, form.WriteCC, form.BVal})
        {
            RandomBit(modifiers, values, bit);
        }
        RandomBits(modifiers, values, form.FComp, 4);
        RandomBits(modifiers, values, form.BoolOp, 2);
        if (form.SrcPred != None)
        {
            // Half of the settings use PT and half the settable predicate, each with or without
            // inversion.
            modifiers.SrcPred(values.Chance(50) ? PT : SourcePred, values.Chance(50));
        }

        HarnessCache harnesses;
        EmitterHarness* h = nullptr;
        for (int run = 0; run < 16; run++)
        {
            // Starts from a fresh copy, so operand bits placed in one run do not carry over into
            // the next.
            GuestWordEncoder word = modifiers;
            std::uint64_t a = isDouble ? values.Double() : values.Float();
            // About one run in seven reuses a, since independent draws would seldom be equal and
            // the equality side of Eq, Le and Ge would go mostly untested.
            std::uint64_t b = values.Chance(15) ? a : isDouble ? values.Double() : values.Float();
            std::uint64_t c = values.Float();
            if constexpr (isDouble)
            {
                // The value returned replaces b, so the loading step and the reference both use
                // the operand as placed, not as first drawn.
                b = PlaceDouble(word, Slot::B, form.B, b);
            }
            else
            {
                b = PlaceWord(word, Slot::B, form.B, static_cast<std::uint32_t>(b));
            }
            c = PlaceWord(word, Slot::C, form.C, static_cast<std::uint32_t>(c));
            const bool predValue = values.Chance(50);
            // Read only after both operands are placed, because placing them may change the word.
            // The same value selects the harness and feeds the reference.
            const std::uint64_t emitted = word.Word();
            h = &harnesses.For(emitted);
            if constexpr (isDouble)
            {
                LoadDouble(*h, Slot::A, Source::Reg, a);
                LoadDouble(*h, Slot::B, form.B, b);
            }
            else
            {
                LoadWord(*h, Slot::A, Source::Reg, static_cast<std::uint32_t>(a));
                LoadWord(*h, Slot::B, form.B, static_cast<std::uint32_t>(b));
            }
            LoadWord(*h, Slot::C, form.C, static_cast<std::uint32_t>(c));
            // Set even when the word selects PT, so a false value here would expose an instruction
            // that read the wrong predicate.
            h->Interpreter.SetPredicate(SourcePred, predValue);
            // Starting from true makes an unwanted flag write visible: without WriteCC, a nonzero
            // result that cleared Z would fail the check below.
            h->Interpreter.SetFlag(FlagZ, true);
            h->Interpreter.SetFlag(FlagN, true);
            h->Run();

            const Outcome expected = Reference<T>(form, emitted, a, b, c, predValue);
            const bool wide = isDouble && form.What == Kind::MinMax;
            // Only the double minimum and maximum write a register pair; DSET leaves a 32-bit
            // result, so reading 64 bits for it would bring in a register it does not define.
            const std::uint64_t rd = wide ? Gpr64(*h, RegD) : h->Interpreter.Gpr(RegD);
            std::ostringstream where;
            where << form.Name << " word " << std::hex << emitted << " a " << a << " b " << b << " c " << c
                  << " p " << predValue;
            if (form.What == Kind::SetP)
            {
                ASSERT_EQ(h->Interpreter.Predicate(0), expected.P0) << where.str();
                ASSERT_EQ(h->Interpreter.Predicate(1), expected.P1) << where.str();
            }
            else
            {
                ASSERT_TRUE(SameResult<T>(form, expected.Rd, rd))
                    << where.str() << ": expected " << expected.Rd << ", got " << rd;
            }
            EXPECT_EQ(h->Interpreter.Flag(FlagZ), expected.Z) << where.str();
            EXPECT_EQ(h->Interpreter.Flag(FlagN), expected.N) << where.str();
        }
        EXPECT_EQ(h->Interpreter.UndefinedReads(), 0) << form.Name;
        EXPECT_TRUE(h->Accessor.Notes.empty()) << form.Name;
    }
}

TEST(FloatCompareTest, ScalarFormsAgreeWithHostComparisons)
{
    // Each form gets its own constant seed, counting up from 3 in table order, so a failing form
    // can be run again with the same seed.
    std::uint32_t seed = 3;
    for (const CompareForm& form : CompareForms)
    {
        SCOPED_TRACE(form.Name);
        if (form.IsDouble)
        {
            CheckCompareForm<double>(form, seed++);
        }
        else
        {
            CheckCompareForm<float>(form, seed++);
        }
    }
}

// Every condition over every pair of the special values, NaN on either
// side and on both included, in single and double precision.
TEST(FloatCompareTest, EveryConditionHoldsExactlyWhenTheHostSaysSo)
{
    const std::vector<float> floats = SpecialFloats();
    const std::vector<double> doubles = SpecialDoubles();
    for (std::uint32_t cond = 0; cond < 16; cond++)
    {
        SCOPED_TRACE(CondNames[cond]);
        for (bool isDouble : {false, true})
        {
            // One harness serves all operand pairs of a condition and precision: the instruction
            // is emitted once, and only the registers change between runs.
            EmitterHarness h;
            // Combine field 3 is used with PT, and the checks below require the bare comparison in
            // P0 and its negation in P1.
            h.Emit({BaseWord(isDouble ? &InstEmit::DsetpR : &InstEmit::FsetpR)
                        .DestPred(0)
                        .DestPredInv(1)
                        .Rb(RegB)
                        .SrcPred(PT)
                        .Bits(45, 2, 3)
                        .Bits(48, 4, cond)});
            const std::size_t count = isDouble ? doubles.size() : floats.size();
            for (std::size_t i = 0; i < count; i++)
            {
                for (std::size_t j = 0; j < count; j++)
                {
                    bool expected = false;
                    if (isDouble)
                    {
                        LoadDouble(h, Slot::A, Source::Reg, Bits(doubles[i]));
                        LoadDouble(h, Slot::B, Source::Reg, Bits(doubles[j]));
                        expected = Compare(cond, doubles[i], doubles[j]);
                    }
                    else
                    {
                        h.Interpreter.SetGpr(RegA, Bits(floats[i]));
                        h.Interpreter.SetGpr(RegB, Bits(floats[j]));
                        expected = Compare(cond, floats[i], floats[j]);
                    }
                    h.Run();
                    ASSERT_EQ(h.Interpreter.Predicate(0), expected)
                        << (isDouble ? "double " : "") << i << " " << j;
                    // The negation must hold for NaN too: Lt with a NaN operand gives P0 false and
                    // P1 true, which an emitter that swapped Lt for Ge to get P1 would miss.
                    ASSERT_EQ(h.Interpreter.Predicate(1), !expected)
                        << (isDouble ? "double " : "") << i << " " << j;
                }
            }
        }
    }
}

// Half-precision compares: HSET2 and HSETP2 with their field bits.
struct HalfCompareForm
{
    // The table rows below fill these fields by position, so the member order is part of the
    // table's format.
    const char* Name;
    InstEmitter Emitter;
    bool IsSetP;
    Source B;
    int FComp, SwizzleB, AbsB, NegB, Last; // Last: Bval of HSET2, HAnd of HSETP2
};

// Register forms keep the condition at bit 35 and the last flag at 49; immediate and
// constant-buffer forms keep them at 49 and 53. Mixing the rows up would make one field overwrite
// another.
const HalfCompareForm HalfCompareForms[] = {
    {"Hset2R", &InstEmit::Hset2R, false, Source::Reg, 35, 28, 30, 31, 49},
    {"Hset2I", &InstEmit::Hset2I, false, Source::Imm20, 49, None, None, None, 53},
    {"Hset2C", &InstEmit::Hset2C, false, Source::Cbuf, 49, None, None, 56, 53},
    {"Hsetp2R", &InstEmit::Hsetp2R, true, Source::Reg, 35, 28, 30, 31, 49},
    {"Hsetp2I", &InstEmit::Hsetp2I, true, Source::Imm20, 49, None, None, None, 53},
    {"Hsetp2C", &InstEmit::Hsetp2C, true, Source::Cbuf, 49, None, 54, 56, 53},
};

TEST(FloatCompareTest, HalfPairFormsCompareEachLane)
{
    // These positions are the same in every half-precision form, so only the B operand, condition
    // and last flag need table entries.
    constexpr int SwizzleA = 47, AbsA = 44, NegA = 43, BoolOp = 45;
    std::uint32_t seed = 77;
    for (const HalfCompareForm& form : HalfCompareForms)
    {
        SCOPED_TRACE(form.Name);
        ValuePicker values(seed++);
        for (int setting = 0; setting < 48; setting++)
        {
            GuestWordEncoder modifiers = BaseWord(form.Emitter);
            if (form.IsSetP)
            {
                modifiers.DestPred(0).DestPredInv(1);
            }
            for (int bit : {AbsA, NegA, form.AbsB, form.NegB, form.Last})
            {
                RandomBit(modifiers, values, bit);
            }
            RandomBits(modifiers, values, SwizzleA, 2);
            RandomBits(modifiers, values, form.SwizzleB, 2);
            RandomBits(modifiers, values, form.FComp, 4);
            RandomBits(modifiers, values, BoolOp, 2);
            modifiers.SrcPred(values.Chance(50) ? PT : SourcePred, values.Chance(50));

            HarnessCache harnesses;
            EmitterHarness* h = nullptr;
            for (int run = 0; run < 16; run++)
            {
                GuestWordEncoder word = modifiers;
                const std::uint32_t a = values.HalfPair();
                std::uint32_t b = values.Chance(15) ? a : values.HalfPair();
                if (form.B == Source::Imm20)
                {
                    const std::uint32_t h0 = values.Below(1024);
                    const std::uint32_t h1 = values.Below(1024);
                    // Each immediate lane holds the top ten bits of a half. Lane 0 fills bits
                    // 20-29; lane 1 has nine bits from 30 and its top bit at 56, since bit 39
                    // begins the predicate field. For h1 = 0x2F0, the low field gets 0x0F0 and bit
                    // 56 is set.
                    word.Bits(20, 10, h0).Bits(30, 9, h1 & 0x1FF).Bit(56, (h1 >> 9) != 0);
                    // Rebuilds the pair that the immediate stands for, replacing the b drawn
                    // above. A lane value of 0x0F0 shifted left by 6 is 0x3C00, or 1.0 in half
                    // precision, and 0x2F0 becomes 0xBC00, or -1.0.
                    b = (h0 << 6) | (h1 << 22);
                }
                else
                {
                    // Half of the constant-buffer runs use a single-precision pattern in place of
                    // a half pair, so both kinds of bit pattern reach the operand.
                    b = form.B == Source::Cbuf && values.Chance(50) ? values.Float() : b;
                    PlaceWord(word, Slot::B, form.B, b);
                }
                const bool predValue = values.Chance(50);
                const std::uint64_t emitted = word.Word();
                h = &harnesses.For(emitted);
                LoadWord(*h, Slot::A, Source::Reg, a);
                LoadWord(*h, Slot::B, form.B, b);
                h->Interpreter.SetPredicate(SourcePred, predValue);
                h->Run();

                const auto la = Lanes(a, FieldValue(emitted, SwizzleA, 2), FieldSet(emitted, AbsA),
                                      FieldSet(emitted, NegA));
                // Constant-buffer rows have no swizzle field either, so their fixed mode of 1 has
                // to be supplied here; otherwise they would be treated like the immediates.
                const std::uint32_t swizzleB =
                    form.B == Source::Cbuf ? 1u : FieldValue(emitted, form.SwizzleB, 2); // Imm20: F16 (0)
                const auto lb =
                    Lanes(b, swizzleB, FieldSet(emitted, form.AbsB), FieldSet(emitted, form.NegB));
                const std::uint32_t cond = FieldValue(emitted, form.FComp, 4);
                const std::uint32_t boolOp = FieldValue(emitted, BoolOp, 2);
                const std::uint32_t srcPred = FieldValue(emitted, 39, 3);
                const bool pred = (srcPred == PT || predValue) != FieldSet(emitted, 42);
                bool r0 = Compare(cond, la[0], lb[0]);
                bool r1 = Compare(cond, la[1], lb[1]);
                std::ostringstream where;
                where << std::hex << "word " << emitted << " a " << a << " b " << b << " p " << predValue;
                if (form.IsSetP)
                {
                    if (FieldSet(emitted, form.Last))
                    {
                        // The order matters: r1 must be the complement of the joined result, so r0
                        // is updated first. Without this flag, r1 stays the high lane's own
                        // comparison.
                        r0 = r0 && r1;
                        r1 = !r0;
                    }
                    ASSERT_EQ(h->Interpreter.Predicate(0), Combine(boolOp, r0, pred)) << where.str();
                    ASSERT_EQ(h->Interpreter.Predicate(1), Combine(boolOp, r1, pred)) << where.str();
                }
                else
                {
                    const bool boolFloat = FieldSet(emitted, form.Last);
                    // A true lane is 1.0 in half precision or all ones, and a false lane is 0.
                    // With the float choice, a true low lane and a false high lane give
                    // 0x00003C00.
                    const std::uint32_t lane = boolFloat ? 0x3C00 : 0xFFFF;
                    const std::uint32_t expected =
                        (Combine(boolOp, r0, pred) ? lane : 0) | (Combine(boolOp, r1, pred) ? lane << 16 : 0);
                    ASSERT_EQ(h->Interpreter.Gpr(RegD), expected) << where.str();
                }
            }
            EXPECT_EQ(h->Interpreter.UndefinedReads(), 0);
        }
    }
}

// A first destination that is also the source predicate: the second result
// still combines with the predicate's value from before the instruction.
TEST(FloatCompareTest, FirstDestinationMayBeTheSourcePredicate)
{
    struct Form
    {
        const char* Name;
        GuestWordEncoder Word;
        bool First, Second; // the comparisons before the combination
    };
    // Every form compares Lt. Single A 0x3C003C00 is below B 0x40003C00;
    // double A (high word 0x3FFE0000) is above B (0x3FFC0000); the half
    // lanes are A (1.0, 1.0) and B (1.0, 2.0): the low lane is false, the
    // high one true, and HAnd gives false and its complement.
    const Form forms[] = {
        {"FsetpR", BaseWord(&InstEmit::FsetpR).Rb(RegB).Bits(48, 4, 1), true, false},
        {"DsetpR", BaseWord(&InstEmit::DsetpR).Rb(RegB).Bits(48, 4, 1), false, true},
        {"Hsetp2R", BaseWord(&InstEmit::Hsetp2R).Rb(RegB).Bits(35, 4, 1), false, true},
        {"Hsetp2R HAnd", BaseWord(&InstEmit::Hsetp2R).Rb(RegB).Bits(35, 4, 1).Bit(49), false, true},
    };
    for (const Form& form : forms)
    {
        for (std::uint32_t boolOp = 0; boolOp < 3; boolOp++)
        {
            for (bool source : {false, true})
            {
                EmitterHarness h;
                // Copies the form's word because the encoder calls change the object they are
                // called on, and the table entry is reused for each operation and source value.
                h.Emit({GuestWordEncoder(form.Word)
                            .DestPred(SourcePred)
                            .DestPredInv(1)
                            .SrcPred(SourcePred)
                            .Bits(45, 2, boolOp)});
                // One set of registers serves all forms: single and half forms read RegA and RegB
                // alone, while the double form also takes the high words from the registers after
                // them.
                h.Interpreter.SetGpr(RegA, 0x3C003C00);
                h.Interpreter.SetGpr(RegA + 1, 0x3FFE0000);
                h.Interpreter.SetGpr(RegB, 0x40003C00);
                h.Interpreter.SetGpr(RegB + 1, 0x3FFC0000);
                h.Interpreter.SetPredicate(static_cast<std::int32_t>(SourcePred), source);
                h.Interpreter.SetPredicate(1, false);
                h.Run();
                SCOPED_TRACE(std::string(form.Name) + " op " + std::to_string(boolOp) + " source " +
                             std::to_string(source));
                EXPECT_EQ(h.Interpreter.Predicate(static_cast<std::int32_t>(SourcePred)),
                          Combine(boolOp, form.First, source));
                // DsetpR with And and a true source shows the hazard: the first result writes
                // false over the source predicate, yet the second must still be true && true.
                // Reading the predicate again after that write would give false.
                EXPECT_EQ(h.Interpreter.Predicate(1), Combine(boolOp, form.Second, source));
            }
        }
    }
}

// Cases worth spelling out: the lanes of HSETP2 with and without HAnd, FSET
// with the always-true condition, FMNMX choosing by its predicate.
TEST(FloatCompareTest, SingledOutCases)
{
    // HSETP2 Eq of (1.0, 2.0) with (1.0, 1.0): lane by lane P0 = true,
    // P1 = false; with HAnd both lanes must hold, so P0 false, P1 true.
    for (bool hAnd : {false, true})
    {
        // The instruction word differs between passes, so each one emits into its own harness.
        EmitterHarness h;
        h.Emit({BaseWord(&InstEmit::Hsetp2R)
                    .DestPred(0)
                    .DestPredInv(1)
                    .Rb(RegB)
                    .Bits(35, 4, 2)
                    .SrcPred(PT)
                    .Bits(45, 2, 0)
                    .Bit(49, hAnd)});
        h.Interpreter.SetGpr(RegA, 0x40003C00);
        h.Interpreter.SetGpr(RegB, 0x3C003C00);
        h.Run();
        EXPECT_EQ(h.Interpreter.Predicate(0), !hAnd);
        EXPECT_EQ(h.Interpreter.Predicate(1), hAnd);
    }
    // FSET T with And and PT: -1, or 1.0 with BVal.
    for (bool bval : {false, true})
    {
        EmitterHarness h;
        // The operand registers are left unset because condition 15 is true for any operands, so
        // the result depends only on BVal.
        h.Emit({BaseWord(&InstEmit::FsetR).Rb(RegB).SrcPred(PT).Bits(48, 4, 15).Bit(52, bval)});
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(RegD), bval ? 0x3F800000u : 0xFFFFFFFFu);
    }
    // FMNMX with PT gives the minimum, with !PT the maximum.
    for (bool invert : {false, true})
    {
        EmitterHarness h;
        h.Emit({BaseWord(&InstEmit::FmnmxR).Rb(RegB).SrcPred(PT, invert)});
        // The operands differ in sign and size, so a swapped predicate sense would return the
        // other value and fail in both passes.
        h.Interpreter.SetGpr(RegA, Bits(-3.0f));
        h.Interpreter.SetGpr(RegB, Bits(2.0f));
        h.Run();
        EXPECT_EQ(F32(h.Interpreter.Gpr(RegD)), invert ? 2.0f : -3.0f);
    }
}

} // namespace
