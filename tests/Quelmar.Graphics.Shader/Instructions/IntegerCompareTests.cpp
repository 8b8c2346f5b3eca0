/*
 * Each test encodes one instruction, or a short sequence, emits it through an EmitterHarness and
 * executes the result in the harness's interpreter. Registers, predicates and flags are then
 * checked against values worked out on the host, mostly by Compare32 and Compare64, or by Combine
 * where a source predicate takes part. A program is usually emitted once and run many times, so a
 * test loads its inputs before each Run and reads the outputs straight after. Other tests compare
 * the printed IR, or call the comparison emitters directly to provoke their exceptions.
 */
#include "support/EmitterHarness.h"
#include "support/IrDump.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"

#include "PredicateReference.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using Quelmar::Graphics::Shader::Decoders::IComp;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using Quelmar::Graphics::Shader::IntermediateRepresentation::OperandHelper;

// As a source this predicate reads as true, and inverted as false; as a destination it takes a
// result the test does not look at.
constexpr std::uint32_t PT = 7;
// A true comparison fills the whole register with ones, which is also -1, so the N flag follows
// it.
constexpr std::uint32_t True = 0xFFFFFFFF;
constexpr int FlagZ = 0;
constexpr int FlagN = 1;
constexpr int FlagC = 2;

// Indexed by the three-bit condition field, so the order has to match the cases in Compare. The
// names only appear in failure messages.
const char* const CondNames[] = {"F", "Lt", "Eq", "Le", "Gt", "Ne", "Ge", "T"};

// The guest comparison of two values already widened to a common type.
template <typename T> bool Compare(std::uint32_t cond, T a, T b)
{
    // The condition code works as a mask: 1 accepts less, 2 equal and 4 greater. So 3 is less or
    // equal, 5 is 1 + 4 and means not equal, and 7 accepts everything. Code 0 accepts nothing and
    // ends in the default branch. Signedness comes from T alone.
    switch (cond)
    {
    case 1:
        return a < b;
    case 2:
        return a == b;
    case 3:
        return a <= b;
    case 4:
        return a > b;
    case 5:
        return a != b;
    case 6:
        return a >= b;
    case 7:
        return true;
    default:
        return false;
    }
}

// The casts keep the bits and change only how they are ordered. With condition 1, a = 0xFFFFFFFF
// and b = 0, the signed answer is true (-1 < 0) and the unsigned one false.
bool Compare32(std::uint32_t cond, std::uint32_t a, std::uint32_t b, bool isSigned)
{
    return isSigned ? Compare(cond, static_cast<std::int32_t>(a), static_cast<std::int32_t>(b))
                    : Compare(cond, a, b);
}

// The sign is taken from bit 63 only. The top bit of the low word always counts as magnitude,
// which is why the extended compares may treat low words as unsigned in both modes.
bool Compare64(std::uint32_t cond, std::uint64_t a, std::uint64_t b, bool isSigned)
{
    return isSigned ? Compare(cond, static_cast<std::int64_t>(a), static_cast<std::int64_t>(b))
                    : Compare(cond, a, b);
}

using KorvaneTest::PredicateReference::Combine;

// GoogleTest builds a new fixture object for each test, so no generator state passes from one test
// to the next.
class IntegerCompareTest : public ::testing::Test
{
protected:
    // The fixed seed makes each test draw the same operands on each run, whichever tests ran
    // before it. Adding a draw shifts all later values within that test.
    std::mt19937 rng_{7031};

    // The generator's result type may be wider than 32 bits on some platforms, hence the cast; its
    // values fit in 32 bits.
    std::uint32_t Random() { return static_cast<std::uint32_t>(rng_()); }

    // Operand pairs that hit equality, sign boundaries and random values.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Pairs(int randomCount)
    {
        // 0x80000000 against 0x7FFFFFFF is listed in both directions because its order flips with
        // signedness: it is the smallest signed value but the larger unsigned one.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs = {
            {0, 0},
            {1, 0},
            {0, 1},
            {0xFFFFFFFF, 0},
            {0, 0xFFFFFFFF},
            {0x80000000, 0x7FFFFFFF},
            {0x7FFFFFFF, 0x80000000},
            {0x80000000, 0x80000000},
            {5, 5},
        };
        for (int i = 0; i < randomCount; i++)
        {
            std::uint32_t a = Random();
            // Two independent random words are almost never equal, so every fifth pair repeats a.
            // With randomCount = 40 that gives 8 equal pairs, at i = 0, 5, 10 and so on.
            pairs.emplace_back(a, i % 5 == 0 ? a : Random());
        }
        return pairs;
    }

    // A correct result can still come from code that depended on an undefined value, so both
    // interpreter counters are checked besides the results.
    static void ExpectFullyDefined(const EmitterHarness& h)
    {
        EXPECT_EQ(h.Interpreter.UndefinedReads(), 0);
        EXPECT_EQ(h.Interpreter.UndefinedShifts(), 0);
    }
};

// ISETP

TEST_F(IntegerCompareTest, IsetpComparesForEveryConditionSignedAndUnsigned)
{
    for (std::uint32_t cond = 0; cond < 8; cond++)
    {
        for (bool isSigned : {false, true})
        {
            SCOPED_TRACE(std::string(CondNames[cond]) + (isSigned ? " signed" : " unsigned"));
            EmitterHarness h;
            // The program depends on the condition and signedness but not on the operands, so it
            // is emitted once and then run for all 49 pairs. Bits 45 and 46 stay clear, which
            // selects And; with a true source predicate that leaves the comparison unchanged.
            h.Emit({Encode(&InstEmit::IsetpR)
                        .DestPred(0)
                        .DestPredInv(1)
                        .Ra(1)
                        .Rb(2)
                        .SrcPred(PT)
                        .Bit(48, isSigned)
                        .Bits(49, 3, cond)});
            for (auto [a, b] : Pairs(40))
            {
                h.Interpreter.SetGpr(1, a);
                h.Interpreter.SetGpr(2, b);
                h.Run();
                bool expected = Compare32(cond, a, b, isSigned);
                ASSERT_EQ(h.Interpreter.Predicate(0), expected) << std::hex << a << " " << b;
                // The second destination is the plain complement here only because the source
                // predicate is true. IsetpCombinesBothDestinationsWithTheSourcePredicate covers
                // the general rule.
                ASSERT_EQ(h.Interpreter.Predicate(1), !expected) << std::hex << a << " " << b;
            }
            ExpectFullyDefined(h);
        }
    }
}

TEST_F(IntegerCompareTest, IsetpImmediateAndConstantFormsReadOperandB)
{
    // The constant forms read word 2. The zeros before it expose a wrong offset: 0x10 < 0 is
    // false, while the unsigned case expects true.
    const std::uint32_t cbuf[] = {0, 0, 0xFFFFFFF0};
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
        std::uint32_t A;
        bool Expected;
    };
    // The signed immediate case asks -4 < -3, the unsigned one 0xFFFFFFFE > 0xFFFFFFFD. Both
    // constant cases compare 0x10 with 0xFFFFFFF0 and differ only in bit 48: unsigned this is 16 <
    // 4294967280, true, and signed it is 16 < -16, false.
    const Case cases[] = {
        // The immediate is sign-extended: -3 is 0xFFFFFFFD.
        {"I signed",
         Encode(&InstEmit::IsetpI)
             .DestPred(0)
             .DestPredInv(PT)
             .Ra(1)
             .SImm20(-3)
             .SrcPred(PT)
             .Bit(48)
             .Bits(49, 3, 1),
         0xFFFFFFFC, true},
        {"I unsigned",
         Encode(&InstEmit::IsetpI).DestPred(0).DestPredInv(PT).Ra(1).SImm20(-3).SrcPred(PT).Bits(49, 3, 4),
         0xFFFFFFFE, true},
        {"C unsigned",
         Encode(&InstEmit::IsetpC).DestPred(0).DestPredInv(PT).Ra(1).Cbuf(9, 2).SrcPred(PT).Bits(49, 3, 1),
         0x10, true},
        {"C signed",
         Encode(&InstEmit::IsetpC)
             .DestPred(0)
             .DestPredInv(PT)
             .Ra(1)
             .Cbuf(9, 2)
             .SrcPred(PT)
             .Bit(48)
             .Bits(49, 3, 1),
         0x10, false},
    };
    for (const Case& c : cases)
    {
        EmitterHarness h;
        h.Emit({c.Word});
        // The slot has to match the first argument of Cbuf in the encoded words.
        h.Interpreter.SetConstantBufferWords(9, cbuf);
        h.Interpreter.SetGpr(1, c.A);
        h.Run();
        EXPECT_EQ(h.Interpreter.Predicate(0), c.Expected) << c.Name;
    }
}

TEST_F(IntegerCompareTest, IsetpCombinesBothDestinationsWithTheSourcePredicate)
{
    // The two-bit field at 45 selects And, Or, Xor or, with 3, no combination.
    for (std::uint32_t op = 0; op < 4; op++)
    {
        for (bool srcInv : {false, true})
        {
            EmitterHarness h;
            h.Emit({Encode(&InstEmit::IsetpR)
                        .DestPred(0)
                        .DestPredInv(1)
                        .Ra(1)
                        .Rb(2)
                        .SrcPred(2, srcInv)
                        .Bits(45, 2, op)
                        .Bits(49, 3, 1)});
            for (bool p2 : {false, true})
            {
                // Against R2 = 2 the value 1 makes the comparison true and 3 makes it false.
                // Together with both values of P2 this covers all four input pairs of each
                // operation.
                for (std::uint32_t a : {1u, 3u})
                {
                    h.Interpreter.SetPredicate(2, p2);
                    h.Interpreter.SetGpr(1, a);
                    h.Interpreter.SetGpr(2, 2);
                    h.Run();
                    bool cmp = a < 2;
                    // Inversion applies to the source predicate before it is combined. With And
                    // and a false effective source both destinations become false, which a plain
                    // complement could not give.
                    bool pred = p2 != srcInv;
                    // The second destination is the inverted comparison
                    // combined, not the complement of the first.
                    EXPECT_EQ(h.Interpreter.Predicate(0), Combine(op, cmp, pred)) << op << srcInv << p2 << a;
                    EXPECT_EQ(h.Interpreter.Predicate(1), Combine(op, !cmp, pred)) << op << srcInv << p2 << a;
                }
            }
        }
    }
}

TEST_F(IntegerCompareTest, IsetpFirstDestinationMayBeTheSourcePredicate)
{
    // ISETP.LT P2, P1, R1, R2, P2: the second result combines with P2's
    // value from before the instruction.
    for (std::uint32_t op = 0; op < 3; op++)
    {
        EmitterHarness h;
        // P2 is both source and first destination, so both results have to be computed before P2
        // is written. Take And, P2 = true and a = 3: the first result is false and the second
        // true. Rereading P2 after the first write would make the second false as well.
        h.Emit({Encode(&InstEmit::IsetpR)
                    .DestPred(2)
                    .DestPredInv(1)
                    .Ra(1)
                    .Rb(2)
                    .SrcPred(2)
                    .Bits(45, 2, op)
                    .Bits(49, 3, 1)});
        for (bool p2 : {false, true})
        {
            for (std::uint32_t a : {1u, 3u})
            {
                h.Interpreter.SetPredicate(2, p2);
                h.Interpreter.SetGpr(1, a);
                h.Interpreter.SetGpr(2, 2);
                h.Run();
                EXPECT_EQ(h.Interpreter.Predicate(2), Combine(op, a < 2, p2)) << op << p2 << a;
                EXPECT_EQ(h.Interpreter.Predicate(1), Combine(op, a >= 2, p2)) << op << p2 << a;
            }
        }
    }
}

TEST_F(IntegerCompareTest, IsetpAlwaysTrueWithPtWritesTrueAndTheAndOfItsComplement)
{
    EmitterHarness h;
    h.Emit({Encode(&InstEmit::IsetpR).DestPred(0).DestPredInv(1).Ra(1).Rb(2).SrcPred(PT).Bits(49, 3, 7)});
    // Condition 7 turns the comparison into the constant -1 and the true predicate into another,
    // yet the And operations are still emitted. Both results are formed before either copy, the
    // order that lets the first destination double as the source predicate.
    EXPECT_EQ(h.Dump(), "L0 = MarkLabel\n"
                        "%0 = BitwiseNot -1\n"
                        "%1 = BitwiseAnd -1, -1\n"
                        "%2 = BitwiseAnd %0, -1\n"
                        "P0 = Copy %1\n"
                        "P1 = Copy %2\n"
                        "Return\n");
    // No registers are loaded first, because the program above reads none.
    h.Run();
    EXPECT_TRUE(h.Interpreter.Predicate(0));
    EXPECT_FALSE(h.Interpreter.Predicate(1));
}

TEST_F(IntegerCompareTest, IsetpWithoutCombinationStillReadsTheSourcePredicate)
{
    EmitterHarness h;
    h.Emit({Encode(&InstEmit::IsetpR)
                .DestPred(0)
                .DestPredInv(1)
                .Ra(1)
                .Rb(2)
                .SrcPred(3, true)
                .Bits(45, 2, 3)
                .Bits(49, 3, 2)});
    // Operation 3 ignores the source in its result, but the inverted read of P3 is still expected
    // in the IR.
    EXPECT_NE(h.Dump().find("BitwiseNot P3"), std::string::npos);
    // P3 = true is inverted to false, while 4 == 4 is true. An And with that source would clear
    // P0, so a true P0 shows that the source was not and-ed in.
    h.Interpreter.SetPredicate(3, true);
    h.Interpreter.SetGpr(1, 4);
    h.Interpreter.SetGpr(2, 4);
    h.Run();
    EXPECT_TRUE(h.Interpreter.Predicate(0));
    EXPECT_FALSE(h.Interpreter.Predicate(1));
}

// Extended (multi-word) compares

struct WideCase
{
    // Whole 64-bit operands. The tests split them into a low and a high register, or derive flags
    // from the low halves.
    std::uint64_t A, B;
};

// Deriving from IntegerCompareTest gives these tests the same seeded generator and the check for
// undefined reads.
class ExtendedCompareTest : public IntegerCompareTest
{
protected:
    // 64-bit pairs that tie in the high word, tie entirely, or differ, with
    // sign boundaries in the high word and zero low words.
    std::vector<WideCase> WidePairs()
    {
        std::vector<WideCase> pairs;
        const std::uint32_t highs[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
        for (int i = 0; i < 300; i++)
        {
            // The tests on i overlap on purpose. Every even i ties the high words, and i = 14 also
            // ties the low words, giving full equality. At i = 0 the high words tie and both low
            // words end up zero. Random words alone would almost never produce such ties.
            std::uint32_t aHigh = i % 3 == 0 ? highs[Random() % 5] : Random();
            std::uint32_t bHigh = i % 2 == 0 ? aHigh : (i % 3 == 1 ? highs[Random() % 5] : Random());
            std::uint32_t aLow = Random();
            std::uint32_t bLow = i % 7 == 0 ? aLow : Random();
            if (i % 11 == 0)
            {
                // A zero low word in B is the delicate case for the carry. A + ~B + 1 carries out
                // when B is 0, but A plus an already negated 0 does not, although A >= 0 requires
                // C to be set.
                bLow = 0;
            }
            if (i % 13 == 0)
            {
                // With A's low word zero the subtraction borrows unless B's low word is zero too.
                aLow = 0;
            }
            // The high word is widened before the shift, since shifting a 32-bit value by 32 is
            // undefined. The shift binds tighter than the or.
            pairs.push_back({std::uint64_t{aHigh} << 32 | aLow, std::uint64_t{bHigh} << 32 | bLow});
        }
        return pairs;
    }
};

TEST_F(ExtendedCompareTest, IsetpXAfterALowWordSubtractionMatchesSixtyFourBitCompares)
{
    // IADD RZ.CC, R2, -R4 (or -R4, R2) leaves Z (low words equal) and C (no
    // borrow, also when R4 is 0); the extended compare of R3 and R5 settles
    // ties with them.
    struct Subtraction
    {
        const char* Name;
        std::uint64_t Word;
    };
    // Both words compute R2 - R4. The first negates operand B and the second swaps the registers
    // and negates operand A, so carry handling is checked for a negation on either side. Register
    // 255 drops the difference, and bit 47 keeps the flags.
    const Subtraction subtractions[] = {
        {"R2 + -R4", Encode(&InstEmit::IaddR).Rd(255).Ra(2).Rb(4).Bit(47).Bits(48, 2, 1)},
        {"-R4 + R2", Encode(&InstEmit::IaddR).Rd(255).Ra(4).Rb(2).Bit(47).Bits(48, 2, 2)},
    };
    for (const Subtraction& subtraction : subtractions)
    {
        for (std::uint32_t cond = 0; cond < 8; cond++)
        {
            for (bool isSigned : {false, true})
            {
                SCOPED_TRACE(std::string(CondNames[cond]) + (isSigned ? " signed " : " unsigned ") +
                             subtraction.Name);
                EmitterHarness h;
                // The subtraction has to come first because both compares consume its flags. ISET
                // has to see the same Z and C as ISETP, so nothing between them may change the
                // flags.
                h.Emit({subtraction.Word,
                        Encode(&InstEmit::IsetpR)
                            .DestPred(0)
                            .DestPredInv(1)
                            .Ra(3)
                            .Rb(5)
                            .SrcPred(PT)
                            .Bit(43)
                            .Bit(48, isSigned)
                            .Bits(49, 3, cond),
                        Encode(&InstEmit::IsetR)
                            .Rd(0)
                            .Ra(3)
                            .Rb(5)
                            .SrcPred(PT)
                            .Bit(43)
                            .Bit(48, isSigned)
                            .Bits(49, 3, cond)});
                for (const WideCase& c : WidePairs())
                {
                    // R2 and R4 hold the low words for the subtraction, R3 and R5 the high words
                    // for the extended compares.
                    h.Interpreter.SetGpr(2, static_cast<std::uint32_t>(c.A));
                    h.Interpreter.SetGpr(3, static_cast<std::uint32_t>(c.A >> 32));
                    h.Interpreter.SetGpr(4, static_cast<std::uint32_t>(c.B));
                    h.Interpreter.SetGpr(5, static_cast<std::uint32_t>(c.B >> 32));
                    h.Run();
                    bool expected = Compare64(cond, c.A, c.B, isSigned);
                    ASSERT_EQ(h.Interpreter.Predicate(0), expected) << std::hex << c.A << " " << c.B;
                    ASSERT_EQ(h.Interpreter.Predicate(1), !expected) << std::hex << c.A << " " << c.B;
                    // ISET has the same condition, signedness and operands as ISETP, so its
                    // register has to agree with P0.
                    ASSERT_EQ(h.Interpreter.Gpr(0), expected ? True : 0u) << std::hex << c.A << " " << c.B;
                }
                ExpectFullyDefined(h);
            }
        }
    }
}

TEST_F(ExtendedCompareTest, ExtendedComparesUseZeroAndNoBorrowFlagsOfTheLowerWords)
{
    for (std::uint32_t cond = 0; cond < 8; cond++)
    {
        for (bool isSigned : {false, true})
        {
            SCOPED_TRACE(std::string(CondNames[cond]) + (isSigned ? " signed" : " unsigned"));
            EmitterHarness h;
            // Only the compare is emitted here; the flags a low-word subtraction would leave are
            // set by hand for each pair. This separates a mistake in the compare from one in
            // IADD's carry.
            h.Emit({Encode(&InstEmit::IsetpR)
                        .DestPred(0)
                        .DestPredInv(PT)
                        .Ra(3)
                        .Rb(5)
                        .SrcPred(PT)
                        .Bit(43)
                        .Bit(48, isSigned)
                        .Bits(49, 3, cond)});
            for (const WideCase& c : WidePairs())
            {
                auto aLow = static_cast<std::uint32_t>(c.A);
                auto bLow = static_cast<std::uint32_t>(c.B);
                // The low words are compared unsigned even when isSigned is set, since only the
                // high word carries the sign. For 0x100000005 against 0x100000003 the high words
                // tie, Z is clear and C is set, so Gt, Ge and Ne hold while Lt, Le and Eq do not.
                h.Interpreter.SetFlag(FlagZ, aLow == bLow);
                h.Interpreter.SetFlag(FlagC, aLow >= bLow);
                h.Interpreter.SetGpr(3, static_cast<std::uint32_t>(c.A >> 32));
                h.Interpreter.SetGpr(5, static_cast<std::uint32_t>(c.B >> 32));
                h.Run();
                ASSERT_EQ(h.Interpreter.Predicate(0), Compare64(cond, c.A, c.B, isSigned))
                    << std::hex << c.A << " " << c.B;
            }
        }
    }
}

TEST_F(IntegerCompareTest, ConditionsOutsideTheFieldAreRejected)
{
    // Locals are destroyed in reverse order, so the context goes before the scope and the scope
    // before the arena.
    Quelmar::Common::Arena arena;
    Quelmar::Common::ArenaScope scope(arena);
    Quelmar::Graphics::Shader::Translation::EmitterContext context;
    // The encoded field has three bits and cannot hold 8, so the emitters are called directly
    // instead of going through an instruction word.
    auto cond = static_cast<IComp>(8);
    try
    {
        InstEmit::GetIntComparison(context, cond, OperandHelper::Const(1), OperandHelper::Const(2), true);
        // Reached only if the call returns normally; without it a missing exception would go
        // unnoticed.
        FAIL() << "no exception";
    }
    catch (const Quelmar::Common::InvalidOperationException& e)
    {
        EXPECT_EQ(e.Message(), "Unexpected condition \"8\".");
    }
    try
    {
        // The extended variant reports the same text through a different exception type, so the
        // two calls need separate catch clauses.
        InstEmit::GetIntComparisonExtended(context, cond, OperandHelper::Const(1), OperandHelper::Const(2),
                                           true);
        FAIL() << "no exception";
    }
    catch (const Quelmar::Common::ArgumentException& e)
    {
        EXPECT_EQ(e.Message(), "Unexpected condition \"8\".");
    }
    // Both calls have to throw before they append anything, so a rejected condition leaves the
    // context empty.
    EXPECT_EQ(context.OperationsCount(), 0);
}

// ISET

TEST_F(IntegerCompareTest, IsetWritesMinusOneOrOnePointZeroAndItsFlags)
{
    struct Case
    {
        const char* Name;
        bool BVal;
        std::uint32_t A;
        std::uint32_t Result;
        bool Z, N;
    };
    // The condition is Lt against R2 = 5, so A = 1 is true and A = 9 false. Integer true is
    // negative and sets N. Float true is 1.0, or 0x3F800000, which is neither zero nor negative
    // and leaves both flags clear.
    const Case cases[] = {
        {"integer true", false, 1, True, false, true},
        {"integer false", false, 9, 0, true, false},
        {"float true", true, 1, 0x3F800000, false, false},
        {"float false", true, 9, 0, true, false},
    };
    for (const Case& c : cases)
    {
        EmitterHarness h;
        h.Emit(
            {Encode(&InstEmit::IsetR).Rd(0).Ra(1).Rb(2).SrcPred(PT).Bit(44, c.BVal).Bit(47).Bits(49, 3, 1)});
        h.Interpreter.SetGpr(1, c.A);
        h.Interpreter.SetGpr(2, 5);
        // Both flags start as the opposite of what is expected, so an instruction that failed to
        // write them could not pass.
        h.Interpreter.SetFlag(FlagZ, !c.Z);
        h.Interpreter.SetFlag(FlagN, !c.N);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(0), c.Result) << c.Name;
        EXPECT_EQ(h.Interpreter.Flag(FlagZ), c.Z) << c.Name;
        EXPECT_EQ(h.Interpreter.Flag(FlagN), c.N) << c.Name;
        ExpectFullyDefined(h);
    }
}

TEST_F(IntegerCompareTest, IsetFormsCombineWithTheSourcePredicate)
{
    // The constant cases compare 50 with 100. Ge is false, and Xor with !P2 = true makes it true.
    // Lt is true, but And with !P2 = false makes it 0.
    const std::uint32_t cbuf[] = {100};
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
        bool P2;
        std::uint32_t Result;
    };
    // R1 = 50.
    const Case cases[] = {
        {"I, Lt signed Or P2",
         Encode(&InstEmit::IsetI).Rd(0).Ra(1).SImm20(-1).SrcPred(2).Bits(45, 2, 1).Bit(48).Bits(49, 3, 1),
         true, True},
        {"I, Lt unsigned And P2", Encode(&InstEmit::IsetI).Rd(0).Ra(1).SImm20(-1).SrcPred(2).Bits(49, 3, 1),
         true, True},
        {"C, Ge Xor !P2",
         Encode(&InstEmit::IsetC).Rd(0).Ra(1).Cbuf(0, 0).SrcPred(2, true).Bits(45, 2, 2).Bits(49, 3, 6),
         false, True},
        {"C, Lt And !P2", Encode(&InstEmit::IsetC).Rd(0).Ra(1).Cbuf(0, 0).SrcPred(2, true).Bits(49, 3, 1),
         true, 0},
    };
    // In the immediate cases -1 becomes 0xFFFFFFFF. Signed, 50 < -1 is false and only the Or with
    // P2 makes the result true; unsigned, 50 < 0xFFFFFFFF is true by itself and survives the And.
    for (const Case& c : cases)
    {
        EmitterHarness h;
        h.Emit({c.Word});
        h.Interpreter.SetConstantBufferWords(0, cbuf);
        h.Interpreter.SetGpr(1, 50);
        h.Interpreter.SetPredicate(2, c.P2);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(0), c.Result) << c.Name;
    }
}

TEST_F(IntegerCompareTest, ExtendedIsetChainsTheZeroFlag)
{
    // Equal high words with a non-zero lower word: false, and Z stays clear.
    EmitterHarness h;
    // Condition 5 is Ne, bit 43 makes the compare extended and bit 47 writes the flags. The
    // registers are always equal, so the incoming Z alone decides the result.
    h.Emit({Encode(&InstEmit::IsetR).Rd(0).Ra(1).Rb(2).SrcPred(PT).Bit(43).Bit(47).Bits(49, 3, 5)});
    for (bool oldZ : {false, true})
    {
        h.Interpreter.SetGpr(1, 8);
        h.Interpreter.SetGpr(2, 8);
        h.Interpreter.SetFlag(FlagZ, oldZ);
        h.Run();
        // Ne over two words: true unless the lower words were equal too.
        EXPECT_EQ(h.Interpreter.Gpr(0), oldZ ? 0u : True);
        // An incoming set Z gives result 0 and stays set; an incoming clear Z gives all ones and
        // stays clear.
        EXPECT_EQ(h.Interpreter.Flag(FlagZ), oldZ);
    }

    // With BVal the flags are those of the float written, not chained: Eq
    // over two words with the lower words unequal writes 0.0, and Z is set.
    EmitterHarness hf;
    hf.Emit({Encode(&InstEmit::IsetR).Rd(0).Ra(1).Rb(2).SrcPred(PT).Bit(43).Bit(44).Bit(47).Bits(49, 3, 2)});
    hf.Interpreter.SetGpr(1, 8);
    hf.Interpreter.SetGpr(2, 8);
    hf.Interpreter.SetFlag(FlagZ, false);
    // N starts set so that the check below sees it being cleared. Z starts clear, so chaining with
    // the old value would keep it clear, where the float form has to set it.
    hf.Interpreter.SetFlag(FlagN, true);
    hf.Run();
    EXPECT_EQ(hf.Interpreter.Gpr(0), 0u);
    EXPECT_TRUE(hf.Interpreter.Flag(FlagZ));
    EXPECT_FALSE(hf.Interpreter.Flag(FlagN));
}

// ICMP

TEST_F(IntegerCompareTest, IcmpSelectsAWhenCComparesWithZero)
{
    for (std::uint32_t cond = 0; cond < 8; cond++)
    {
        for (bool isSigned : {false, true})
        {
            EmitterHarness h;
            h.Emit({Encode(&InstEmit::IcmpR).Rd(0).Ra(1).Rb(2).Rc(3).Bit(48, isSigned).Bits(49, 3, cond)});
            // The values lie on both sides of zero and of the sign boundary. For 0x80000000 and
            // Lt, the signed form selects 111 because the value is negative, and the unsigned form
            // selects 222 because nothing is below zero.
            for (std::uint32_t c : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, Random()})
            {
                h.Interpreter.SetGpr(1, 111);
                h.Interpreter.SetGpr(2, 222);
                h.Interpreter.SetGpr(3, c);
                h.Run();
                EXPECT_EQ(h.Interpreter.Gpr(0), Compare32(cond, c, 0, isSigned) ? 111u : 222u)
                    << CondNames[cond] << isSigned << " " << c;
            }
        }
    }
}

TEST_F(IntegerCompareTest, IcmpFormsTakeBAndCFromTheirFields)
{
    // Word 1 is operand B of the C form and word 2 is the value the Rc form tests against zero.
    const std::uint32_t cbuf[] = {0, 333, 0xFFFFFFFF};
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
        std::uint32_t Expected;
    };
    // R1 = 111, R2 = 222, R3 = -1 (C of the R, I and C forms).
    const Case cases[] = {
        {"I, signed Lt picks A", Encode(&InstEmit::IcmpI).Rd(0).Ra(1).SImm20(-9).Rc(3).Bit(48).Bits(49, 3, 1),
         111},
        {"I, unsigned Lt picks B", Encode(&InstEmit::IcmpI).Rd(0).Ra(1).SImm20(-9).Rc(3).Bits(49, 3, 1),
         0xFFFFFFF7},
        {"C, Ne picks A", Encode(&InstEmit::IcmpC).Rd(0).Ra(1).Cbuf(1, 1).Rc(3).Bits(49, 3, 5), 111},
        {"C, Eq picks B", Encode(&InstEmit::IcmpC).Rd(0).Ra(1).Cbuf(1, 1).Rc(3).Bits(49, 3, 2), 333},
        // Rc form: B is R3 and C the constant -1.
        {"Rc, signed Lt picks A",
         Encode(&InstEmit::IcmpRc).Rd(0).Ra(1).Rc(2).Cbuf(1, 2).Bit(48).Bits(49, 3, 1), 111},
        {"Rc, unsigned Lt picks B", Encode(&InstEmit::IcmpRc).Rd(0).Ra(1).Rc(2).Cbuf(1, 2).Bits(49, 3, 1),
         222},
    };
    // The tested value is -1 in all cases, so signed Lt holds and unsigned Lt cannot. The
    // immediate -9 comes back as 0xFFFFFFF7 when B is picked. In the Rc form the Rc field supplies
    // B, here R2 = 222.
    for (const Case& c : cases)
    {
        EmitterHarness h;
        h.Emit({c.Word});
        h.Interpreter.SetConstantBufferWords(1, cbuf);
        h.Interpreter.SetGpr(1, 111);
        h.Interpreter.SetGpr(2, 222);
        h.Interpreter.SetGpr(3, 0xFFFFFFFF);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(0), c.Expected) << c.Name;
        ExpectFullyDefined(h);
    }
}

// IMNMX

TEST_F(IntegerCompareTest, ImnmxPicksTheMinimumWhenThePredicateHolds)
{
    for (bool isSigned : {false, true})
    {
        for (std::uint32_t pred : {2u, PT})
        {
            for (bool inv : {false, true})
            {
                EmitterHarness h;
                h.Emit({Encode(&InstEmit::ImnmxR)
                            .Rd(0)
                            .Ra(1)
                            .Rb(2)
                            .SrcPred(pred, inv)
                            .Bit(47)
                            .Bit(48, isSigned)});
                for (auto [a, b] : Pairs(20))
                {
                    // P2 is varied even when the instruction names the always-true predicate,
                    // where it must make no difference.
                    for (bool p2 : {false, true})
                    {
                        h.Interpreter.SetPredicate(2, p2);
                        h.Interpreter.SetGpr(1, a);
                        h.Interpreter.SetGpr(2, b);
                        h.Run();
                        // A true effective predicate asks for the minimum and a false one for the
                        // maximum. With the always-true predicate, inv alone decides.
                        bool takeMin = (pred == PT ? true : p2) != inv;
                        bool aFirst = Compare32(1, a, b, isSigned);
                        // a is picked when it is smaller and the minimum is wanted, or when it is
                        // not smaller and the maximum is wanted. For the minimum of 0xFFFFFFFF and
                        // 0, signed a is smaller and wins; unsigned it is not, so b = 0 is the
                        // answer. Equal operands give the same value either way.
                        std::uint32_t expected = takeMin == aFirst ? a : b;
                        ASSERT_EQ(h.Interpreter.Gpr(0), expected)
                            << isSigned << pred << inv << p2 << " " << a << " " << b;
                        ASSERT_EQ(h.Interpreter.Flag(FlagZ), expected == 0);
                        // N is bit 31 of the selected value, also in the unsigned form.
                        ASSERT_EQ(h.Interpreter.Flag(FlagN), (expected >> 31) != 0);
                    }
                }
                ExpectFullyDefined(h);
            }
        }
    }
}

TEST_F(IntegerCompareTest, ImnmxImmediateIsSignedAndConstantIsRead)
{
    const std::uint32_t cbuf[] = {0x90000000};
    EmitterHarness hi;
    // The signed minimum of 3 and -4 is -4. An unsigned reading would see 0xFFFFFFFC as the larger
    // value and return 3.
    hi.Emit({Encode(&InstEmit::ImnmxI).Rd(0).Ra(1).SImm20(-4).SrcPred(PT).Bit(48)});
    hi.Interpreter.SetGpr(1, 3);
    hi.Run();
    EXPECT_EQ(hi.Interpreter.Gpr(0), 0xFFFFFFFCu);

    EmitterHarness hc;
    // The inverted always-true predicate selects the maximum, and bit 48 is clear. Unsigned,
    // 0x90000000 beats 3; read as signed it would be negative and lose.
    hc.Emit({Encode(&InstEmit::ImnmxC).Rd(0).Ra(1).Cbuf(0, 0).SrcPred(PT, true)});
    hc.Interpreter.SetConstantBufferWords(0, cbuf);
    hc.Interpreter.SetGpr(1, 3);
    hc.Run();
    EXPECT_EQ(hc.Interpreter.Gpr(0), 0x90000000u);
}

} // namespace
