/*
 * Checks two-input and three-input bitwise instructions by emitting them through an
 * EmitterHarness, running them in its interpreter and comparing results, flags and predicates with
 * values computed on the host. Three-input results are checked against Lop3Model, which evaluates
 * a truth table bit by bit. Where the shape of the code matters, a test inspects the emitted
 * operations or their printed form, and the last two tests call Lop3Expression without an
 * instruction around it.
 */
#include "support/EmitterHarness.h"
#include "support/IrDump.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/Lop3Expression.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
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
using Quelmar::Graphics::Shader::Instructions::Lop3Expression;
using Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType;

// Naming this predicate as destination means that no predicate is written.
constexpr std::uint32_t PT = 7;
constexpr int FlagZ = 0;
constexpr int FlagN = 1;

// The guest's three-input logic: bit k of the table is the result for the
// input bits a, b, c with k = 4a + 2b + c.
std::uint32_t Lop3Model(std::uint32_t table, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    // Each of the 32 bit positions is looked up on its own. With table 0xC0 and input bits a = 1,
    // b = 1, c = 0, k is 6, and bit 6 of 0xC0 is set, so the result bit is 1.
    std::uint32_t result = 0;
    for (int bit = 0; bit < 32; bit++)
    {
        std::uint32_t k = ((a >> bit) & 1) << 2 | ((b >> bit) & 1) << 1 | ((c >> bit) & 1);
        result |= ((table >> k) & 1u) << bit;
    }
    return result;
}

// Looks at the emitted operations and not at interpreter state, so it also catches a write that
// would leave the predicate's value unchanged. It needs no Run.
bool WritesAnyPredicate(const EmitterHarness& h)
{
    for (const auto* op : h.Operations())
    {
        const auto* dest = op->Dest();
        // An operation may have no destination, and the register type is asked for only once the
        // operand is known to be a register; the order of the conditions matters.
        if (dest != nullptr && dest->Type == OperandType::Register &&
            dest->GetRegisterType() == static_cast<std::int32_t>(RegisterType::Predicate))
        {
            return true;
        }
    }
    return false;
}

class IntegerLogicTest : public ::testing::Test
{
protected:
    // Each test gets a new fixture and so starts again from this seed, which keeps its random
    // inputs repeatable.
    std::mt19937 rng_{99173};

    std::uint32_t Random() { return static_cast<std::uint32_t>(rng_()); }
};

// LOP and LOP32I

TEST_F(IntegerLogicTest, LopAppliesItsOperationInversionsAndPredicateOutput)
{
    // One counter packs all settings: bits 0 and 1 the operation, bit 2 and bit 3 the inversions
    // of A and B, bits 4 and 5 the predicate operation. Config 46 is binary 101110: Xor, both
    // inputs inverted, predicate set when the result is zero.
    for (std::uint32_t config = 0; config < 64; config++)
    {
        std::uint32_t logicOp = config & 3;
        bool negA = (config & 4) != 0;
        bool negB = (config & 8) != 0;
        std::uint32_t predOp = config >> 4;
        SCOPED_TRACE("config " + std::to_string(config));

        EmitterHarness h;
        h.Emit({Encode(&InstEmit::LopR)
                    .Rd(0)
                    .Ra(1)
                    .Rb(2)
                    .Bit(39, negA)
                    .Bit(40, negB)
                    .Bits(41, 2, logicOp)
                    .Bits(44, 2, predOp)
                    .Bit(47)
                    .Bits(48, 3, 0)});
        for (int i = 0; i < 12; i++)
        {
            std::uint32_t a = Random(), b = Random();
            if (i == 0)
            {
                // Random words rarely give a zero result, so the first two rounds use all-zero and
                // all-one inputs to reach the zero cases of the flag and the predicate.
                a = 0, b = 0;
            }
            if (i == 1)
            {
                a = 0xFFFFFFFF, b = 0xFFFFFFFF;
            }
            h.Interpreter.SetGpr(1, a);
            h.Interpreter.SetGpr(2, b);
            h.Run();
            std::uint32_t ea = negA ? ~a : a;
            std::uint32_t eb = negB ? ~b : b;
            // Operation 3 passes B through and ignores A, but B's inversion still applies because
            // it happens first.
            std::uint32_t expected = logicOp == 0   ? (ea & eb)
                                     : logicOp == 1 ? (ea | eb)
                                     : logicOp == 2 ? (ea ^ eb)
                                                    : eb;
            // Predicate operations 0 and 1 are constants; 2 and 3 test the final result, not the
            // inputs.
            bool pred = predOp == 0   ? false
                        : predOp == 1 ? true
                        : predOp == 2 ? expected == 0
                                      : expected != 0;
            ASSERT_EQ(h.Interpreter.Gpr(0), expected);
            ASSERT_EQ(h.Interpreter.Predicate(0), pred);
            ASSERT_EQ(h.Interpreter.Flag(FlagZ), expected == 0);
            ASSERT_EQ(h.Interpreter.Flag(FlagN), (expected >> 31) != 0);
        }
        EXPECT_EQ(h.Interpreter.UndefinedReads(), 0);
    }
}

TEST_F(IntegerLogicTest, LopFormsAndPredicateDestinations)
{
    const std::uint32_t cbuf[] = {0x0F0F0F0F};
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
        std::uint32_t Expected;
        bool WritesPredicate;
    };
    // R1 = 0x12345678.
    const Case cases[] = {
        {"LopI Xor with a sign-extended immediate",
         Encode(&InstEmit::LopI).Rd(0).Ra(1).SImm20(-1).Bits(41, 2, 2).Bits(44, 2, 3).Bits(48, 3, 0),
         ~0x12345678u, true},
        {"LopC And, predicate PT",
         Encode(&InstEmit::LopC).Rd(0).Ra(1).Cbuf(2, 0).Bits(44, 2, 3).Bits(48, 3, PT), 0x02040608u, false},
        {"Lop32i Or NOT B", Encode(&InstEmit::Lop32i).Rd(0).Ra(1).Imm32(0xFFFF0000).Bits(53, 2, 1).Bit(56),
         0x1234FFFFu, false},
        {"Lop32i PassB NOT A", Encode(&InstEmit::Lop32i).Rd(0).Ra(1).Imm32(0xABCD).Bits(53, 2, 3).Bit(55),
         0xABCDu, false},
    };
    // The immediate -1 makes Xor a complement. The constant masks each byte of R1 to its low half,
    // giving 0x02040608. For Lop32i, the inverted immediate 0x0000FFFF or-ed with R1 gives
    // 0x1234FFFF, and PassB returns 0xABCD whatever the inversion of A does.
    for (const Case& c : cases)
    {
        EmitterHarness h;
        h.Emit({c.Word});
        EXPECT_EQ(WritesAnyPredicate(h), c.WritesPredicate) << c.Name;
        h.Interpreter.SetConstantBufferWords(2, cbuf);
        h.Interpreter.SetGpr(1, 0x12345678);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(0), c.Expected) << c.Name;
    }
}

TEST_F(IntegerLogicTest, ExtendedLogicChainsOnlyTheZeroFlag)
{
    EmitterHarness h;
    // And with 0 always gives 0, so an unchained Z would be set on both rounds. Here Z has to be
    // and-ed with its old value, and a clear Z therefore stays clear despite the zero result.
    h.Emit({Encode(&InstEmit::Lop32i).Rd(0).Ra(1).Imm32(0).Bits(53, 2, 0).Bit(52).Bit(57)});
    for (bool oldZ : {false, true})
    {
        h.Interpreter.SetGpr(1, 0xFFFFFFFF);
        h.Interpreter.SetFlag(FlagZ, oldZ);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(0), 0u);
        EXPECT_EQ(h.Interpreter.Flag(FlagZ), oldZ);
    }
}

// LOP3

TEST_F(IntegerLogicTest, Lop3ComputesEveryTruthTable)
{
    for (std::uint32_t table = 0; table < 256; table++)
    {
        SCOPED_TRACE("table " + std::to_string(table));
        EmitterHarness h;
        h.Emit({Encode(&InstEmit::Lop3R).Rd(0).Ra(1).Rb(2).Rc(3).Bits(28, 8, table)});
        for (int i = 0; i < 4; i++)
        {
            // The first inputs cover all eight bit combinations.
            std::uint32_t a = i == 0 ? 0xF0F0F0F0 : Random();
            std::uint32_t b = i == 0 ? 0xCCCCCCCC : Random();
            std::uint32_t c = i == 0 ? 0xAAAAAAAA : Random();
            h.Interpreter.SetGpr(1, a);
            h.Interpreter.SetGpr(2, b);
            h.Interpreter.SetGpr(3, c);
            h.Run();
            // In the first round the input bits at position k of each byte spell k itself, so each
            // result byte equals the table: 0x96 gives 0x96969696. A failure there shows directly
            // which table entry is wrong.
            ASSERT_EQ(h.Interpreter.Gpr(0), Lop3Model(table, a, b, c));
        }
        EXPECT_EQ(h.Interpreter.UndefinedReads(), 0);
    }
}

TEST_F(IntegerLogicTest, Lop3ImmediateAndConstantFormsReadTheirLutAndWriteNoPredicate)
{
    const std::uint32_t cbuf[] = {0, 0x00FF00FF};
    // Table 0x00 gives a zero result: its zero flag must not be and-ed with
    // the old (clear) one.
    for (std::uint32_t table : {0x96u, 0xE8u, 0x1Bu, 0x80u, 0x00u})
    {
        EmitterHarness hi;
        // These forms keep the table at bits 48 to 55, where the register form has its predicate
        // destination. Table bits must not be taken for a predicate number, hence the check that
        // no predicate is written.
        hi.Emit({Encode(&InstEmit::Lop3I).Rd(0).Ra(1).SImm20(-0x1234).Rc(3).Bits(48, 8, table).Bit(47)});
        hi.Interpreter.SetGpr(1, 0x12345678);
        hi.Interpreter.SetGpr(3, 0x0F0F0F0F);
        hi.Interpreter.SetFlag(FlagZ, false);
        hi.Run();
        // The immediate -0x1234 sign-extends to 0xFFFFEDCC, which is what the model gets as B.
        std::uint32_t expected = Lop3Model(table, 0x12345678, 0xFFFFEDCC, 0x0F0F0F0F);
        EXPECT_EQ(hi.Interpreter.Gpr(0), expected) << table;
        // The zero flag is not chained in these forms.
        EXPECT_EQ(hi.Interpreter.Flag(FlagZ), expected == 0);
        EXPECT_FALSE(WritesAnyPredicate(hi));

        EmitterHarness hc;
        hc.Emit({Encode(&InstEmit::Lop3C).Rd(0).Ra(1).Cbuf(4, 1).Rc(3).Bits(48, 8, table).Bit(47)});
        hc.Interpreter.SetConstantBufferWords(4, cbuf);
        hc.Interpreter.SetGpr(1, 0x12345678);
        hc.Interpreter.SetGpr(3, 0x0F0F0F0F);
        hc.Interpreter.SetFlag(FlagZ, false);
        hc.Run();
        expected = Lop3Model(table, 0x12345678, 0x00FF00FF, 0x0F0F0F0F);
        EXPECT_EQ(hc.Interpreter.Gpr(0), expected) << table;
        EXPECT_EQ(hc.Interpreter.Flag(FlagZ), expected == 0) << table;
        EXPECT_FALSE(WritesAnyPredicate(hc));
    }
}

TEST_F(IntegerLogicTest, Lop3RegisterFormWritesPredicateAndChainedZeroFlag)
{
    // Table 0xC0 is A AND B; predicate Z, destination P1; X with WriteCC.
    EmitterHarness h;
    // The register form keeps its table at bit 28, which leaves room for the predicate operation
    // at bit 36 and its destination at bit 48.
    h.Emit({Encode(&InstEmit::Lop3R)
                .Rd(0)
                .Ra(1)
                .Rb(2)
                .Rc(3)
                .Bits(28, 8, 0xC0)
                .Bits(36, 2, 2)
                .Bit(38)
                .Bit(47)
                .Bits(48, 3, 1)});
    struct Case
    {
        std::uint32_t A, B;
        bool OldZ;
        bool P1, Z;
    };
    // The first two cases both give 0, so P1 is true in both, while Z follows its old value: the
    // predicate is not chained but the flag is. In the third, 0xF0 & 0x30 is 0x30, which clears
    // both even though the old Z was set.
    const Case cases[] = {
        {0xF0, 0x0F, true, true, true}, {0xF0, 0x0F, false, true, false}, {0xF0, 0x30, true, false, false}};
    for (const Case& c : cases)
    {
        h.Interpreter.SetGpr(1, c.A);
        h.Interpreter.SetGpr(2, c.B);
        h.Interpreter.SetGpr(3, 0);
        h.Interpreter.SetFlag(FlagZ, c.OldZ);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(0), c.A & c.B);
        EXPECT_EQ(h.Interpreter.Predicate(1), c.P1);
        EXPECT_EQ(h.Interpreter.Flag(FlagZ), c.Z);
    }
}

TEST_F(IntegerLogicTest, Lop3BuildsShortExpressions)
{
    struct Case
    {
        std::uint32_t Table;
        const char* Ir;
    };
    // Failed attempts may leave unread inversions behind; the lines shown are
    // the whole program.
    const Case cases[] = {
        {0xF0, "R0 = Copy R1\n"},
        {0xCC, "R0 = Copy R2\n"},
        {0xAA, "R0 = Copy R3\n"},
        {0x00, "R0 = Copy 0\n"},
        {0xFF, "R0 = Copy -1\n"},
        {0x0F, "%0 = BitwiseNot R1\nR0 = Copy %0\n"},
        {0x96, "%0 = BitwiseExclusiveOr R2, R3\n%1 = BitwiseExclusiveOr R1, %0\nR0 = Copy %1\n"},
        // 0xCA after exchanging A and B.
        {0xE2, "%0 = BitwiseAnd R2, R1\n%1 = BitwiseNot R2\n%2 = BitwiseAnd %1, R3\n%3 = BitwiseOr %0, %2\n"
               "R0 = Copy %3\n"},
        // Or(x, y) before And(x, y).
        {0xE8,
         "%0 = BitwiseOr R1, R2\n%1 = BitwiseAnd R1, R2\n%2 = BitwiseOr R3, %1\n%3 = BitwiseAnd %0, %2\n"
         "R0 = Copy %3\n"},
    };
    for (const Case& c : cases)
    {
        EmitterHarness h;
        h.Emit({Encode(&InstEmit::Lop3R).Rd(0).Ra(1).Rb(2).Rc(3).Bits(28, 8, c.Table).Bits(48, 3, PT)});
        // The match is on the exact text, so a change in operation order, operand order or
        // temporary numbering fails here even if the computed value is the same. The predicate
        // field is set to 7 above to keep a predicate write out of the listing.
        EXPECT_EQ(h.Dump(), std::string("L0 = MarkLabel\n") + c.Ir + "Return\n") << c.Table;
    }
}

TEST(Lop3ExpressionTest, PermuteTableMovesBitsToTheGivenPositions)
{
    using Table = Lop3Expression::TruthTable;
    // Identity.
    EXPECT_EQ(Lop3Expression::PermuteTable(Table{0x5A}, 7, 6, 5, 4, 3, 2, 1, 0), Table{0x5A});
    // Reversal.
    EXPECT_EQ(Lop3Expression::PermuteTable(Table{0x01}, 0, 1, 2, 3, 4, 5, 6, 7), Table{0x80});
    // Exchanging A and B turns A's table into B's; inverting A complements it.
    EXPECT_EQ(Lop3Expression::PermuteTable(Table{0xF0}, 7, 6, 3, 2, 5, 4, 1, 0), Table{0xCC});
    EXPECT_EQ(Lop3Expression::PermuteTable(Table{0xF0}, 3, 2, 1, 0, 7, 6, 5, 4), Table{0x0F});
    // Inverting C exchanges each index k with its neighbour k ^ 1, so every pair of adjacent bits
    // swaps and 0xAA becomes 0x55. Inverting A exchanges k with k ^ 4, which swaps the two halves
    // of the table.
    EXPECT_EQ(Lop3Expression::PermuteTable(Table{0xAA}, 6, 7, 4, 5, 2, 3, 0, 1), Table{0x55});
}

TEST(Lop3ExpressionTest, EveryTableIsFoundAndUnknownTablesEmitNothing)
{
    Quelmar::Common::Arena arena;
    Quelmar::Common::ArenaScope scope(arena);
    using Quelmar::Graphics::Shader::IntermediateRepresentation::OperandHelper;
    Quelmar::Graphics::Shader::Translation::EmitterContext context;
    // The operands need no values, because this test only looks at returned pointers and at the
    // operation count.
    auto* a = OperandHelper::Local();
    auto* b = OperandHelper::Local();
    auto* c = OperandHelper::Local();

    // GetExpr does not know 0xE2 as it stands, yet the loop below finds it through
    // GetFromTruthTable; Lop3BuildsShortExpressions shows the form it takes with A and B
    // exchanged.
    EXPECT_EQ(Lop3Expression::GetExpr(Lop3Expression::TruthTable{0xE2}, context, a, b, c), nullptr);
    // This has to be checked before the loop, which builds its expressions in the same context.
    EXPECT_EQ(context.OperationsCount(), 0);

    for (std::int32_t table = 0; table < 256; table++)
    {
        // Only the existence of an expression is required here. Lop3ComputesEveryTruthTable checks
        // that the values are right.
        EXPECT_NE(Lop3Expression::GetFromTruthTable(context, a, b, c, table), nullptr) << table;
    }
}

} // namespace
