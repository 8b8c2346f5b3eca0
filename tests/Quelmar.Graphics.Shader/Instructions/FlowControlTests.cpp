#include "GuestProgramWords.h"

#include "support/EmitterHarness.h"
#include "support/SpirvTools.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"
#include "Quelmar.Graphics.Shader/Decoders/IComp.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/TranslationOptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using KorvaneTest::EmitterHarness;
using KorvaneTest::Encode;
using KorvaneTest::GuestWordEncoder;
using Quelmar::Graphics::Shader::Decoders::DecodedFunctionType;
using Quelmar::Graphics::Shader::Decoders::IComp;
using Quelmar::Graphics::Shader::Decoders::InstEmitter;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Operation;

using namespace KorvaneTest::GuestProgramWords;

GuestWordEncoder Kil()
{
    return Encode(&InstEmit::Kil);
}

GuestWordEncoder Mov32i(std::uint32_t rd, std::uint32_t value)
{
    return Encode(&InstEmit::Mov32i).Rd(rd).Imm32(value);
}

GuestWordEncoder Iadd32i(std::uint32_t rd, std::uint32_t ra, std::uint32_t value)
{
    return Encode(&InstEmit::Iadd32i).Rd(rd).Ra(ra).Imm32(value);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

std::size_t CountOf(const EmitterHarness& h, Instruction inst, std::size_t function = 0)
{
    const auto& operations = h.Operations(function);
    return static_cast<std::size_t>(std::count_if(operations.begin(), operations.end(),
                                                  [inst](const Operation* op) { return op->Inst == inst; }));
}

// The constants that the dump's CompareEqual operations test against, in order.
std::vector<std::uint64_t> ComparedConstants(const std::string& dump)
{
    std::vector<std::uint64_t> constants;
    for (const std::string& line : Lines(dump))
    {
        if (line.find("= CompareEqual ") != std::string::npos)
        {
            constants.push_back(std::stoull(line.substr(line.rfind(", ") + 2)));
        }
    }
    return constants;
}

bool HasNote(const EmitterHarness& h, const std::string& note)
{
    return std::find(h.Accessor.Notes.begin(), h.Accessor.Notes.end(), note) != h.Accessor.Notes.end();
}

// What a condition-code test says about the flags; tests 24 to 29 have no
// meaning and give the caller's default.
bool ConditionHolds(std::uint32_t test, bool z, bool n, bool c, bool v, bool fallback)
{
    switch (test)
    {
    case 0:
        return false;
    case 1:
        return (n && !z) != v;
    case 2:
        return !n && z;
    case 3:
        return n != (z || v);
    case 4:
        return !((n != v) || z);
    case 5:
        return !z;
    case 6:
        return n == v;
    case 7:
        return !(n && z);
    case 8:
        return n && z;
    case 9:
        return n != v;
    case 10:
        return z;
    case 11:
        return (n != v) || z;
    case 12:
        return !n != (v || z);
    case 13:
        return n || !z;
    case 14:
        return (!n || z) != v;
    case 15:
        return true;
    case 16:
        return !v;
    case 17:
        return !c;
    case 18:
        return !n;
    case 19:
        return z || !c;
    case 20:
        return c && !z;
    case 21:
        return n;
    case 22:
        return c;
    case 23:
        return v;
    case 30:
        return n || z;
    case 31:
        return !(n || z);
    default:
        return fallback;
    }
}

void SetFlags(EmitterHarness& h, std::uint32_t flags)
{
    for (int i = 0; i < 4; i++)
    {
        h.Interpreter.SetFlag(i, ((flags >> i) & 1) != 0);
    }
}

// ---------------------------------------------------------------------------
// Condition-code tests, seen through the branches that read them. The
// program kills the thread unless the branch (or the exit) is taken.

TEST(FlowControlConditionTest, BraIsTakenExactlyWhenTheTestHoldsAndUndefinedTestsCountAsTrue)
{
    for (std::uint32_t test = 0; test < 32; test++)
    {
        for (std::uint32_t flags = 0; flags < 16; flags++)
        {
            EmitterHarness h;
            h.Emit({Bra(0, 2, test), Kil()});
            SetFlags(h, flags);
            h.Run();
            const bool expected = ConditionHolds(test, flags & 1, flags & 2, flags & 4, flags & 8, true);
            ASSERT_EQ(!h.Interpreter.Discarded(), expected) << "test " << test << " flags " << flags;
        }
    }
}

TEST(FlowControlConditionTest, ExitLeavesExactlyWhenTheTestHoldsAndUndefinedTestsCountAsFalse)
{
    for (std::uint32_t test = 0; test < 32; test++)
    {
        for (std::uint32_t flags = 0; flags < 16; flags++)
        {
            EmitterHarness h;
            h.Emit({Exit(test), Kil()});
            SetFlags(h, flags);
            h.Run();
            const bool expected = ConditionHolds(test, flags & 1, flags & 2, flags & 4, flags & 8, false);
            ASSERT_EQ(!h.Interpreter.Discarded(), expected) << "test " << test << " flags " << flags;
        }
    }
}

TEST(FlowControlConditionTest, ExitWithTestFOrAnUndefinedTestEmitsNothing)
{
    for (std::uint32_t test : {0u, 24u, 29u})
    {
        EmitterHarness h;
        h.Emit({Exit(test)});
        // Only the appended exit returns.
        EXPECT_EQ(CountOf(h, Instruction::Return), 1u) << test;
        EXPECT_EQ(CountOf(h, Instruction::BranchIfFalse), 0u) << test;
    }
}

TEST(FlowControlConditionTest, ExitWithARealTestSkipsAroundItsReturn)
{
    EmitterHarness h;
    h.Emit({Exit(5), Kil()}); // NE: not Z
    const std::vector<std::string> lines = Lines(h.Dump());
    const std::vector<std::string> expected = {"%0 = BitwiseNot F0", "L1 = BranchIfFalse %0", "Return",
                                               "L1 = MarkLabel"};
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5), expected) << h.Dump();
}

// ---------------------------------------------------------------------------
// BRA

struct GuardCase
{
    std::uint32_t Pred;
    bool Negated;
    bool Value;
    bool Taken;
};

constexpr GuardCase GuardCases[] = {
    {PT, false, true, true}, {0, false, true, true}, {0, false, false, false},
    {0, true, true, false},  {0, true, false, true},
};

TEST(FlowControlBraTest, FollowsTheGuardPredicateWithAndWithoutATest)
{
    for (const GuardCase& guard : GuardCases)
    {
        for (std::uint32_t test : {CccT, 5u})
        {
            for (bool z : {false, true})
            {
                EmitterHarness h;
                h.Emit({Bra(0, 2, test).Guard(guard.Pred, guard.Negated), Kil()});
                h.Interpreter.SetPredicate(0, guard.Value);
                h.Interpreter.SetFlag(0, z);
                h.Run();
                const bool taken = guard.Taken && (test == CccT || !z);
                EXPECT_EQ(!h.Interpreter.Discarded(), taken)
                    << "pred " << guard.Pred << (guard.Negated ? "!" : "") << "=" << guard.Value << " test "
                    << test << " z " << z;
            }
        }
    }
}

TEST(FlowControlBraTest, ABranchToTheNextWordEmitsNothing)
{
    EmitterHarness h;
    h.Emit({Bra(0, 1), Kil()});
    EXPECT_EQ(CountOf(h, Instruction::Branch), 0u) << h.Dump();
    h.Run();
    EXPECT_TRUE(h.Interpreter.Discarded());
}

TEST(FlowControlBraTest, AnUnconditionalBranchIsOneBranchToTheTargetLabel)
{
    EmitterHarness h;
    h.Emit({Bra(0, 2), Kil()});
    EXPECT_EQ(h.Dump(), "L0 = MarkLabel\n"
                        "L1 = Branch\n"
                        "L1 = MarkLabel\n"
                        "Return\n")
        << h.Dump();
}

TEST(FlowControlBraTest, GuardAndTestCombineAsTheBranchCondition)
{
    struct Case
    {
        bool Negated;
        std::uint32_t Test;
        std::vector<std::string> Expected;
    };
    const Case cases[] = {
        {true, CccT, {"L1 = BranchIfFalse P2"}},
        {false, CccT, {"L1 = BranchIfTrue P2"}},
        {false, 5, {"%0 = BitwiseNot F0", "%1 = BitwiseAnd P2, %0", "L1 = BranchIfTrue %1"}},
        {true,
         5,
         {"%0 = BitwiseNot F0", "%1 = BitwiseNot P2", "%2 = BitwiseAnd %1, %0", "L1 = BranchIfTrue %2"}},
    };
    for (const Case& c : cases)
    {
        EmitterHarness h;
        h.Emit({Bra(0, 2, c.Test).Guard(2, c.Negated), Kil()});
        const std::vector<std::string> lines = Lines(h.Dump());
        ASSERT_GT(lines.size(), c.Expected.size());
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 1 + c.Expected.size()),
                  c.Expected)
            << h.Dump();
    }
}

// ---------------------------------------------------------------------------
// KIL and predicated EXIT

TEST(FlowControlKilTest, KilDiscardsAndItsGuardIsAppliedAroundIt)
{
    EmitterHarness h;
    h.Emit({Kil()});
    EXPECT_EQ(CountOf(h, Instruction::Discard), 1u);
    h.Run();
    EXPECT_TRUE(h.Interpreter.Discarded());

    for (bool value : {false, true})
    {
        EmitterHarness g;
        g.Emit({Kil().Guard(1)});
        g.Interpreter.SetPredicate(1, value);
        g.Run();
        EXPECT_EQ(g.Interpreter.Discarded(), value);
    }
}

TEST(FlowControlExitTest, APredicatedExitLeavesOnlyWhenItsGuardHolds)
{
    for (const GuardCase& guard : GuardCases)
    {
        EmitterHarness h;
        h.Emit({Exit().Guard(guard.Pred, guard.Negated), Kil()});
        h.Interpreter.SetPredicate(0, guard.Value);
        h.Run();
        EXPECT_EQ(!h.Interpreter.Discarded(), guard.Taken);
    }
}

// ---------------------------------------------------------------------------
// Structured branches: PBK/BRK, PCNT/CONT, SSY/SYNC

struct PushPopPair
{
    InstEmitter Push;
    InstEmitter Pop;
};

const PushPopPair PushPopPairs[] = {
    {&InstEmit::Pbk, &InstEmit::Brk}, {&InstEmit::Pcnt, &InstEmit::Cont}, {&InstEmit::Ssy, &InstEmit::Sync}};

// for (i = 0; i < R2; i++) {} ; R1 = i + 100
//   0 MOV32I R0, 0
//   1 PBK -> 6
//   2 ISETP.GE P0, R0, R2      loop head
//   3 @P0 BRK
//   4 IADD32I R0, R0, 1
//   5 BRA -> 2
//   6 IADD32I R1, R0, 100
TEST(FlowControlPushPopTest, ACountedLoopLeavesThroughItsConditionalBreak)
{
    for (std::uint32_t count : {0u, 1u, 5u})
    {
        EmitterHarness h;
        h.Emit({Mov32i(0, 0), Push(&InstEmit::Pbk, 1, 6), Isetp(0, 0, IComp::Ge, 2),
                Pop(&InstEmit::Brk).Guard(0), Iadd32i(0, 0, 1), Bra(5, 2), Iadd32i(1, 0, 100)});
        h.Interpreter.SetGpr(2, count);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(0), count);
        EXPECT_EQ(h.Interpreter.Gpr(1), count + 100);
        EXPECT_FALSE(h.Interpreter.Discarded());
    }
}

// A loop with two ways out: the PBK tells both breaking blocks.
//   0 PBK -> 6
//   1 @P0 BRK
//   2 @P1 BRK
//   3 BRA -> 1
//   4 KIL (never reached)
//   5 KIL (never reached)
//   6 EXIT
TEST(FlowControlPushPopTest, APushWritesTheNumberOfEveryConsumerInTheOrderTheyWereFound)
{
    EmitterHarness h;
    h.Emit({Push(&InstEmit::Pbk, 0, 6), Pop(&InstEmit::Brk).Guard(0), Pop(&InstEmit::Brk).Guard(1), Bra(3, 1),
            Kil(), Kil()});
    const std::vector<std::string> lines = Lines(h.Dump());
    ASSERT_GE(lines.size(), 3u);
    // Each consumer knows this push as its first (and only) one.
    EXPECT_EQ(lines[1], "%0 = Copy 0") << h.Dump();
    EXPECT_EQ(lines[2], "%1 = Copy 0") << h.Dump();

    const auto& program = h.Context().Program;
    const auto* pushBlock = program.MainFunction->Blocks().front();
    ASSERT_EQ(pushBlock->PushOps.size(), 1u);
    std::vector<std::uint64_t> consumers;
    for (const auto& consumer : pushBlock->PushOps.front()->Consumers)
    {
        consumers.push_back(consumer.Key->Address);
    }
    EXPECT_EQ(consumers, (std::vector<std::uint64_t>{AddressOf(1), AddressOf(2)}));
}

// for (i = 0; i < R2; i++) { if (i == 2) continue; R1++; }
//   0 MOV32I R0, 0
//   1 MOV32I R1, 0
//   2 MOV32I R3, 2
//   3 PBK -> 13
//   4 ISETP.GE P0, R0, R2      loop head
//   5 @P0 BRK
//   6 PCNT -> 11
//   7 ISETP.EQ P1, R0, R3
//   8 @P1 CONT
//   9 IADD32I R1, R1, 1
//  10 CONT
//  11 IADD32I R0, R0, 1        continue target
//  12 BRA -> 4
//  13 EXIT
TEST(FlowControlPushPopTest, ContinueSkipsTheRestOfTheLoopBody)
{
    for (std::uint32_t count : {0u, 2u, 3u, 6u})
    {
        EmitterHarness h;
        h.Emit({Mov32i(0, 0), Mov32i(1, 0), Mov32i(3, 2), Push(&InstEmit::Pbk, 3, 13),
                Isetp(0, 0, IComp::Ge, 2), Pop(&InstEmit::Brk).Guard(0), Push(&InstEmit::Pcnt, 6, 11),
                Isetp(1, 0, IComp::Eq, 3), Pop(&InstEmit::Cont).Guard(1), Iadd32i(1, 1, 1),
                Pop(&InstEmit::Cont), Iadd32i(0, 0, 1), Bra(12, 4)});
        h.Interpreter.SetGpr(2, count);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(0), count);
        EXPECT_EQ(h.Interpreter.Gpr(1), count > 2 ? count - 1 : count) << count;
    }
}

// if (P0) R1 = 2; else R1 = 1; R2 = R1 + 10
//   0 SSY -> 6
//   1 @P0 BRA -> 4
//   2 MOV32I R1, 1
//   3 SYNC
//   4 MOV32I R1, 2
//   5 SYNC
//   6 IADD32I R2, R1, 10
TEST(FlowControlPushPopTest, SyncJoinsBothArmsOfAnIfElse)
{
    for (bool p0 : {false, true})
    {
        EmitterHarness h;
        h.Emit({Push(&InstEmit::Ssy, 0, 6), Bra(1, 4).Guard(0), Mov32i(1, 1), Pop(&InstEmit::Sync),
                Mov32i(1, 2), Pop(&InstEmit::Sync), Iadd32i(2, 1, 10)});
        h.Interpreter.SetPredicate(0, p0);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(1), p0 ? 2u : 1u);
        EXPECT_EQ(h.Interpreter.Gpr(2), p0 ? 12u : 11u);
    }
}

// One BRK block reached after either of two pushes.
//   0 @P0 BRA -> 3
//   1 PBK -> 5                 push A
//   2 BRA -> 4
//   3 PBK -> 7                 push B
//   4 [@P1] BRK                consumes A or B
//   5 MOV32I R1, 1             A's target
//   6 BRA -> 8
//   7 MOV32I R1, 2             B's target
//   8 EXIT
std::vector<std::uint64_t> TwoPushProgram(bool guarded)
{
    GuestWordEncoder brk = Pop(&InstEmit::Brk);
    if (guarded)
    {
        brk.Guard(1);
    }
    return {Bra(0, 3).Guard(0),
            Push(&InstEmit::Pbk, 1, 5),
            Bra(2, 4),
            Push(&InstEmit::Pbk, 3, 7),
            brk,
            Mov32i(1, 1),
            Bra(6, 8),
            Mov32i(1, 2)};
}

TEST(FlowControlPushPopTest, APopWithTwoPushesComparesEachInTheOrderFound)
{
    EmitterHarness h;
    h.Emit(TwoPushProgram(false));
    // Each push's number, as the pop's block numbered them.
    EXPECT_EQ(ComparedConstants(h.Dump()), (std::vector<std::uint64_t>{0, 1})) << h.Dump();

    for (bool p0 : {false, true})
    {
        h.Interpreter.SetPredicate(0, p0);
        h.Interpreter.SetGpr(1, 0);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(1), p0 ? 2u : 1u);
    }
}

TEST(FlowControlPushPopTest, AGuardedPopWithTwoPushesIsSkippedAsAWhole)
{
    for (bool p1 : {false, true})
    {
        EmitterHarness h;
        h.Emit(TwoPushProgram(true));
        h.Interpreter.SetPredicate(0, true);
        h.Interpreter.SetPredicate(1, p1);
        h.Run();
        // Not taken, the pop falls through into A's target.
        EXPECT_EQ(h.Interpreter.Gpr(1), p1 ? 2u : 1u);
    }
}

// The same pop, first after push A, on the second pass after push B.
//   0 MOV32I R0, 0
//   1 ISETP.NE P0, R0, RZ      pass head
//   2 @P0 BRA -> 5
//   3 PBK -> 7                 push A
//   4 BRA -> 6
//   5 PBK -> 9                 push B
//   6 BRK
//   7 IADD32I R1, R1, 1        A's target
//   8 BRA -> 10
//   9 IADD32I R2, R2, 1        B's target
//  10 IADD32I R0, R0, 1
//  11 ISETP.LT P1, R0, R3
//  12 @P1 BRA -> 1
TEST(FlowControlPushPopTest, ANumberLeftFromAnEarlierPassDoesNotMatch)
{
    EmitterHarness h;
    h.Emit({Mov32i(0, 0), Isetp(0, 0, IComp::Ne, 255), Bra(2, 5).Guard(0), Push(&InstEmit::Pbk, 3, 7),
            Bra(4, 6), Push(&InstEmit::Pbk, 5, 9), Pop(&InstEmit::Brk), Iadd32i(1, 1, 1), Bra(8, 10),
            Iadd32i(2, 2, 1), Iadd32i(0, 0, 1), Isetp(1, 0, IComp::Lt, 3), Bra(12, 1).Guard(1)});
    h.Interpreter.SetGpr(3, 2);
    h.Run();
    EXPECT_EQ(h.Interpreter.Gpr(1), 1u);
    EXPECT_EQ(h.Interpreter.Gpr(2), 1u);
}

// An inner push that one pop consumes early while the other way out of the
// inner part reaches the outer pop with the inner push still pending: that
// pop may consume either. When the early pop has taken the inner push, the
// outer pop must find the outer push beneath it, not the inner one again.
//   0 MOV32I R1, 0
//   1 MOV32I R3, 50
//   2 <push> A -> 10           outer
//   3 <push> B -> 6            inner
//   4 <pop>, if P0 (guard) or Z (test): consumes B
//   5 IADD32I R1, R1, 1        B still pending
//   6 IADD32I R1, R1, 10       B's target
//   7 ISETP.GT P1, R1, R3 ; 8 @P1 BRA -> 10   only a wrong pop comes here
//   9 <pop>                    consumes B (from 5) or A (from 4)
//  10 IADD32I R1, R1, 100      A's target
// The guest: 4 taken: R1 = 10, then A: 110; not taken: 11, B again: 21,
// then A: 121. Taking B again after 4 loops until R1 passes 50.
std::vector<std::uint64_t> InnerPopFirstProgram(InstEmitter push, InstEmitter pop, bool byTest)
{
    GuestWordEncoder early = Encode(pop).Ccc(byTest ? 10u /* EQ: Z */ : CccT);
    if (!byTest)
    {
        early.Guard(0);
    }
    return {Mov32i(1, 0),      Mov32i(3, 50),     Push(push, 2, 10),         Push(push, 3, 6),    early,
            Iadd32i(1, 1, 1),  Iadd32i(1, 1, 10), Isetp(1, 1, IComp::Gt, 3), Bra(8, 10).Guard(1), Pop(pop),
            Iadd32i(1, 1, 100)};
}

TEST(FlowControlPushPopTest, APopFindsThePushBelowOneThatAnotherPopConsumed)
{
    for (const PushPopPair& pair : PushPopPairs)
    {
        for (bool byTest : {false, true})
        {
            for (bool taken : {false, true})
            {
                EmitterHarness h;
                h.Emit(InnerPopFirstProgram(pair.Push, pair.Pop, byTest));
                h.Interpreter.SetPredicate(0, taken);
                h.Interpreter.SetFlag(0, taken);
                h.Interpreter.StepLimit = 10000;
                h.Run();
                EXPECT_EQ(h.Interpreter.Gpr(1), taken ? 110u : 121u)
                    << "by test " << byTest << " taken " << taken << "\n"
                    << h.Dump();
            }
        }
    }
}

TEST(FlowControlPushPopTest, APopWithOneTargetBranchesLikeBra)
{
    EmitterHarness h;
    h.Emit({Push(&InstEmit::Ssy, 0, 3), Pop(&InstEmit::Sync).Guard(2, true), Kil()});
    EXPECT_NE(h.Dump().find("= BranchIfFalse P2\n"), std::string::npos) << h.Dump();
}

// ---------------------------------------------------------------------------
// Faults: control never runs on into the block that follows in the code.

// The next block exists because the first branch reaches it.
//   0 @P0 BRA -> 2
//   1 <pop>
//   2 KIL
TEST(FlowControlFaultTest, APopWithoutAPushEndsTheThread)
{
    for (InstEmitter pop : {&InstEmit::Brk, &InstEmit::Cont, &InstEmit::Sync})
    {
        EmitterHarness h;
        h.Emit({Bra(0, 2).Guard(0), Pop(pop), Kil()});
        h.Interpreter.SetPredicate(0, false);
        h.Run();
        EXPECT_FALSE(h.Interpreter.Discarded()) << h.Dump();
    }
}

TEST(FlowControlFaultTest, AGuardedPopWithoutAPushEndsTheThreadOnlyWhenTheGuardHolds)
{
    for (bool p1 : {false, true})
    {
        EmitterHarness h;
        h.Emit({Bra(0, 2).Guard(0), Pop(&InstEmit::Brk).Guard(1), Kil()});
        h.Interpreter.SetPredicate(0, false);
        h.Interpreter.SetPredicate(1, p1);
        h.Run();
        EXPECT_EQ(h.Interpreter.Discarded(), !p1);
    }
}

// A pop's condition-code test makes it conditional like BRA's: when the
// test fails the guest runs on to the next instruction.
//   0 <push> -> 3
//   1 <pop>.<test>
//   2 MOV32I R1, 1             only when the test fails
//   3 MOV32I R2, 2             push target
TEST(FlowControlPushPopTest, APopRunsOnToTheNextInstructionWhenItsTestFails)
{
    for (const PushPopPair& pair : PushPopPairs)
    {
        for (std::uint32_t test : {0u, 5u, 10u, 15u, 24u})
        {
            for (std::uint32_t flags : {0u, 1u})
            {
                EmitterHarness h;
                h.Emit({Push(pair.Push, 0, 3), Encode(pair.Pop).Ccc(test), Mov32i(1, 1), Mov32i(2, 2)});
                SetFlags(h, flags);
                h.Run();
                const bool taken = ConditionHolds(test, flags & 1, false, false, false, true);
                EXPECT_EQ(h.Interpreter.Gpr(1), taken ? 0u : 1u) << "test " << test << " flags " << flags;
                EXPECT_EQ(h.Interpreter.Gpr(2), 2u) << "test " << test << " flags " << flags;
            }
        }
    }
}

// The same with a pop that two pushes reach.
//   0 @P0 BRA -> 3
//   1 PBK -> 6                 push A
//   2 BRA -> 4
//   3 PBK -> 8                 push B
//   4 BRK.<test>
//   5 MOV32I R3, 1             only when the test fails
//   6 MOV32I R1, 1             A's target
//   7 BRA -> 9
//   8 MOV32I R1, 2             B's target
//   9 EXIT
TEST(FlowControlPushPopTest, APopWithTwoPushesRunsOnWhenItsTestFails)
{
    for (std::uint32_t test : {0u, 10u, 15u})
    {
        for (std::uint32_t flags : {0u, 1u})
        {
            for (bool p0 : {false, true})
            {
                EmitterHarness h;
                h.Emit({Bra(0, 3).Guard(0), Push(&InstEmit::Pbk, 1, 6), Bra(2, 4), Push(&InstEmit::Pbk, 3, 8),
                        Encode(&InstEmit::Brk).Ccc(test), Mov32i(3, 1), Mov32i(1, 1), Bra(7, 9),
                        Mov32i(1, 2)});
                SetFlags(h, flags);
                h.Interpreter.SetPredicate(0, p0);
                h.Run();
                const bool taken = ConditionHolds(test, flags & 1, false, false, false, true);
                SCOPED_TRACE("test " + std::to_string(test) + " flags " + std::to_string(flags) + " p0 " +
                             std::to_string(p0));
                EXPECT_EQ(h.Interpreter.Gpr(3), taken ? 0u : 1u) << h.Dump();
                EXPECT_EQ(h.Interpreter.Gpr(1), taken && p0 ? 2u : 1u);
            }
        }
    }
}

// A path reaches the two-push pop without passing either push.
//   0 @P0 BRA -> 3
//   1 PBK -> 6
//   2 BRA -> 5
//   3 @P1 BRA -> 5
//   4 PBK -> 8
//   5 BRK
//   6 MOV32I R1, 1
//   7 BRA -> 9
//   8 MOV32I R1, 2
TEST(FlowControlFaultTest, APopWhosePushesAllFailToMatchEndsTheThread)
{
    EmitterHarness h;
    h.Emit({Bra(0, 3).Guard(0), Push(&InstEmit::Pbk, 1, 6), Bra(2, 5), Bra(3, 5).Guard(1),
            Push(&InstEmit::Pbk, 4, 8), Pop(&InstEmit::Brk), Mov32i(1, 1), Bra(7, 9), Mov32i(1, 2)});
    // The locals of a push not passed hold whatever they held; say -1.
    for (const auto* block : h.Context().Program.MainFunction->Blocks())
    {
        for (const auto* push : block->PushOps)
        {
            for (const auto& consumer : push->Consumers)
            {
                h.Interpreter.SetLocal(consumer.Value, 0xFFFFFFFFu);
            }
        }
    }
    h.Interpreter.SetPredicate(0, true);
    h.Interpreter.SetPredicate(1, true);
    h.Run();
    EXPECT_EQ(h.Interpreter.Gpr(1), 0u) << h.Dump();
}

TEST(FlowControlFaultTest, AReturnInTheMainFunctionIsNotedAndEndsTheProgram)
{
    EmitterHarness h;
    h.Emit({Bra(0, 2).Guard(0), Encode(&InstEmit::Ret), Kil()});
    EXPECT_TRUE(HasNote(h, "Invalid return on main function."));
    h.Interpreter.SetPredicate(0, false);
    h.Run();
    EXPECT_FALSE(h.Interpreter.Discarded());
}

// The guest compiler's early return: RET goes where PRET points, which
// need not be the end of the program.
//   0 PRET -> 3
//   1 @P0 RET
//   2 MOV32I R1, 1
//   3 MOV32I R2, 7
//   4 EXIT
TEST(FlowControlPushPopTest, RetGoesToTheTargetOfPret)
{
    for (bool p0 : {false, true})
    {
        EmitterHarness h;
        h.Emit({Push(&InstEmit::Pret, 0, 3), Encode(&InstEmit::Ret).Guard(0), Mov32i(1, 1), Mov32i(2, 7), Exit()});
        EXPECT_TRUE(h.Accessor.Notes.empty());
        h.Interpreter.SetPredicate(0, p0);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(1), p0 ? 0u : 1u) << h.Dump();
        EXPECT_EQ(h.Interpreter.Gpr(2), 7u) << h.Dump();
    }
}

//   0 CAL -> 2
//   1 EXIT
//   2 @P0 BRA -> 4             called function
//   3 EXIT
//   4 KIL
//   5 RET
// The whole thread ends: see EmitterContextPrologueTest.AnExitInACalledFunctionEndsTheThread.
TEST(FlowControlFaultTest, AnExitInACalledFunctionIsNotedAndLeavesTheCall)
{
    EmitterHarness h;
    h.Emit({Cal(0, 2), Exit(), Bra(2, 4).Guard(0), Exit(), Kil(), Encode(&InstEmit::Ret)}, false);
    EXPECT_TRUE(HasNote(h, "Invalid exit on non-main function."));
    h.Interpreter.SetPredicate(0, false);
    h.Run(1);
    EXPECT_FALSE(h.Interpreter.Discarded()) << h.Dump(1);
}

//   0 @P0 BRA -> 2
//   1 BRX R3                   nothing computes a table index
//   2 KIL
TEST(FlowControlFaultTest, ABrxWithoutTargetsIsNotedAndEndsTheThread)
{
    EmitterHarness h;
    h.Emit({Bra(0, 2).Guard(0), Encode(&InstEmit::Brx).Ra(3), Kil()});
    EXPECT_TRUE(HasNote(h, "Failed to find targets for BRX instruction at 0x10."));
    EXPECT_EQ(CountOf(h, Instruction::Add), 0u);
    h.Interpreter.SetPredicate(0, false);
    h.Run();
    EXPECT_FALSE(h.Interpreter.Discarded());
}

// ---------------------------------------------------------------------------
// BRX

// The pattern the decoder reads jump tables for:
//   IMNMX.U32 R1, R0, count - 1, PT ; SHL R2, R1, 2 ; LDC R3, c[1][R2 + offset] ; BRX R3
constexpr std::uint32_t TableOffset = 0x10;

std::vector<std::uint64_t> JumpTablePrefix(std::uint32_t count)
{
    return {Encode(&InstEmit::ImnmxI).Rd(1).Ra(0).Imm20(count - 1).SrcPred(PT),
            Encode(&InstEmit::ShlI).Rd(2).Ra(1).Imm20(2),
            Encode(&InstEmit::Ldc).Rd(3).Ra(2).Bits(20, 16, TableOffset).Bits(36, 5, 1).Bits(48, 3, 4)};
}

// Table entries are offsets from the BRX's own target address.
void SetJumpTable(EmitterHarness& h, std::size_t brxIndex, const std::vector<std::size_t>& targets)
{
    std::vector<std::uint8_t> bytes(TableOffset + 4 * targets.size());
    for (std::size_t i = 0; i < targets.size(); i++)
    {
        const auto entry = static_cast<std::uint32_t>(AddressOf(targets[i]) - (AddressOf(brxIndex) + 8));
        for (std::size_t b = 0; b < 4; b++)
        {
            bytes[TableOffset + 4 * i + b] = static_cast<std::uint8_t>(entry >> (8 * b));
        }
    }
    h.Accessor.ConstantBuffer1 = bytes;
}

// Runs with R0 = index; R3 is what the LDC loads, also set beforehand.
void RunJumpTable(EmitterHarness& h, std::size_t brxIndex, const std::vector<std::size_t>& targets,
                  std::uint32_t index)
{
    h.Interpreter.SetConstantBuffer(1, h.Accessor.ConstantBuffer1);
    h.Interpreter.BindConstantBuffer(h.Resources().GetConstantBufferBinding(1), 1);
    h.Interpreter.SetGpr(0, index);
    h.Interpreter.SetGpr(
        3, static_cast<std::uint32_t>(AddressOf(targets.at(index)) - (AddressOf(brxIndex) + 8)));
    h.Run();
}

//   0-2 table pattern
//   3 BRX R3
//   4 MOV32I R5, 10 ; 5 BRA -> 9
//   6 MOV32I R5, 20 ; 7 BRA -> 9
//   8 MOV32I R5, 30
//   9 EXIT
TEST(FlowControlBrxTest, TargetsReachedOnlyFromTheBrxAreChainedThroughTheirBlocks)
{
    const std::vector<std::size_t> targets = {6, 4, 8};
    std::vector<std::uint64_t> program = JumpTablePrefix(3);
    const std::vector<std::uint64_t> rest = {
        Encode(&InstEmit::Brx).Ra(3), Mov32i(5, 10), Bra(5, 9), Mov32i(5, 20), Bra(7, 9), Mov32i(5, 30)};
    program.insert(program.end(), rest.begin(), rest.end());

    for (std::uint32_t index = 0; index < targets.size(); index++)
    {
        EmitterHarness h;
        SetJumpTable(h, 3, targets);
        h.Emit(program);
        // One branch to the lowest target; the two lower targets test on
        // entry for their own address and pass on to the next.
        const std::vector<std::uint64_t> expected = {AddressOf(4), AddressOf(6)};
        EXPECT_EQ(ComparedConstants(h.Dump()), expected) << h.Dump();
        EXPECT_EQ(CountOf(h, Instruction::BranchIfFalse), 2u) << h.Dump();
        const std::vector<std::string> lines = Lines(h.Dump());
        const auto add = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& line)
                                      { return line.find("= Add R3, 48") != std::string::npos; });
        ASSERT_NE(add, lines.end()) << h.Dump();
        ASSERT_NE(add + 1, lines.end());
        EXPECT_NE((add + 1)->find("= Branch"), std::string::npos) << h.Dump();

        RunJumpTable(h, 3, targets, index);
        EXPECT_EQ(h.Interpreter.Gpr(5), std::vector<std::uint32_t>({20, 10, 30})[index]);
    }
}

//   0 BRA -> 3
//   1 MOV32I R5, 40            a target before the BRX
//   2 BRA -> 10
//   3-5 table pattern
//   6 BRX R3
//   7 MOV32I R5, 10 ; 8 BRA -> 10
//   9 MOV32I R5, 20
//  10 EXIT                     a target with several predecessors
TEST(FlowControlBrxTest, OtherTargetsAreComparedAtTheBrxHighestFirstWithTheLowestAsDefault)
{
    const std::vector<std::size_t> targets = {7, 9, 1, 10};
    std::vector<std::uint64_t> program = {Bra(0, 3), Mov32i(5, 40), Bra(2, 10)};
    const std::vector<std::uint64_t> prefix = JumpTablePrefix(4);
    program.insert(program.end(), prefix.begin(), prefix.end());
    const std::vector<std::uint64_t> rest = {Encode(&InstEmit::Brx).Ra(3), Mov32i(5, 10), Bra(8, 10),
                                             Mov32i(5, 20)};
    program.insert(program.end(), rest.begin(), rest.end());

    for (std::uint32_t index = 0; index < targets.size(); index++)
    {
        EmitterHarness h;
        SetJumpTable(h, 6, targets);
        h.Emit(program);
        EXPECT_EQ(CountOf(h, Instruction::CompareEqual), 3u) << h.Dump();
        EXPECT_EQ(CountOf(h, Instruction::BranchIfFalse), 0u) << h.Dump();

        // Compared: 10, 9, 7 in that order, as absolute addresses.
        const std::vector<std::uint64_t> expected = {AddressOf(10), AddressOf(9), AddressOf(7)};
        EXPECT_EQ(ComparedConstants(h.Dump()), expected) << h.Dump();

        RunJumpTable(h, 6, targets, index);
        EXPECT_EQ(h.Interpreter.Gpr(5), std::vector<std::uint32_t>({10, 20, 40, 0})[index]);
    }
}

// A called function whose entry is also a table target: the call enters it
// without passing the BRX, so the entry cannot test the BRX's selector.
//   0 CAL -> 6
//   1 EXIT
//   2-4 table pattern
//   5 BRX R3                   targets 6 and 8
//   6 IADD32I R5, R5, 1        called function's entry
//   7 BRA -> 2
//   8 IADD32I R5, R5, 100
//   9 RET
TEST(FlowControlBrxTest, ATargetThatIsTheFunctionEntryIsNotChained)
{
    const std::vector<std::size_t> targets = {6, 8};
    std::vector<std::uint64_t> program = {Cal(0, 6), Exit()};
    const std::vector<std::uint64_t> prefix = JumpTablePrefix(2);
    program.insert(program.end(), prefix.begin(), prefix.end());
    const std::vector<std::uint64_t> rest = {Encode(&InstEmit::Brx).Ra(3), Iadd32i(5, 5, 1), Bra(7, 2),
                                             Iadd32i(5, 5, 100), Encode(&InstEmit::Ret)};
    program.insert(program.end(), rest.begin(), rest.end());

    EmitterHarness h;
    SetJumpTable(h, 5, targets);
    h.Emit(program, false);
    // Index 1: the entry runs once, then the BRX goes to 8.
    h.Interpreter.SetConstantBuffer(1, h.Accessor.ConstantBuffer1);
    h.Interpreter.BindConstantBuffer(h.Resources().GetConstantBufferBinding(1), 1);
    h.Interpreter.SetGpr(0, 1);
    h.Run(1);
    EXPECT_EQ(h.Interpreter.Gpr(5), 101u) << h.Dump(1);

    using namespace Quelmar::Graphics::Shader::Translation;
    for (TargetLanguage target : {TargetLanguage::Spirv, TargetLanguage::Glsl})
    {
        KorvaneTest::FakeGpuAccessor accessor;
        accessor.SetCodeWords(EmitterHarness::Layout(program));
        accessor.ConstantBuffer1 = h.Accessor.ConstantBuffer1;
        auto context =
            Translator::DecodeShader(0, accessor, TranslationOptions{target, 1, TranslationFlags::Compute});
        EXPECT_EQ(KorvaneTest::ValidateProgram(context->Translate(false), "comp"), "");
    }
}

// ---------------------------------------------------------------------------
// CAL and RET

//   0 CAL -> 3
//   1 MOV32I R1, 5
//   2 EXIT
//   3 MOV32I R2, 7             called function
//   4 RET
TEST(FlowControlCallTest, ACallNamesTheCalleeIdAndTheCalleeEndsWithReturn)
{
    EmitterHarness h;
    h.Emit({Cal(0, 3), Mov32i(1, 5), Exit(), Mov32i(2, 7), Encode(&InstEmit::Ret)}, false);
    const std::string main = h.Dump(0);
    EXPECT_NE(main.find("\nCall 1\n"), std::string::npos) << main;
    EXPECT_EQ(CountOf(h, Instruction::Return, 1), 1u);

    h.Run(1);
    EXPECT_EQ(h.Interpreter.Gpr(2), 7u);
    EXPECT_EQ(h.Interpreter.Gpr(1), 0u);
}

// A called function whose code reaches below its entry starts at its
// entry, not at its lowest instruction.
//   0 CAL -> 4
//   1 EXIT
//   2 MOV32I R1, 5             reached from the entry
//   3 RET
//   4 MOV32I R2, 7             called function's entry
//   5 BRA -> 2
TEST(FlowControlCallTest, ACalleeWithCodeBelowItsEntryStartsAtItsEntry)
{
    EmitterHarness h;
    const std::vector<std::uint64_t> code = {Cal(0, 4),    Exit(),      Mov32i(1, 5), Encode(&InstEmit::Ret),
                                             Mov32i(2, 7), Bra(5, 2)};
    h.Emit(code, false);
    h.Run(1);
    EXPECT_EQ(h.Interpreter.Gpr(2), 7u);
    EXPECT_EQ(h.Interpreter.Gpr(1), 5u);

    // The jump to the entry makes a well-formed module and text.
    using namespace Quelmar::Graphics::Shader::Translation;
    for (TargetLanguage target : {TargetLanguage::Spirv, TargetLanguage::Glsl})
    {
        KorvaneTest::FakeGpuAccessor accessor;
        accessor.SetCodeWords(EmitterHarness::Layout(code));
        auto context =
            Translator::DecodeShader(0, accessor, TranslationOptions{target, 1, TranslationFlags::Compute});
        EXPECT_EQ(KorvaneTest::ValidateProgram(context->Translate(false), "comp"), "");
    }
}

TEST(FlowControlCallTest, AGuardedReturnReturnsOnlyWhenTheGuardHolds)
{
    for (bool p0 : {false, true})
    {
        EmitterHarness h;
        h.Emit(
            {Cal(0, 3), Exit(), Kil(), Encode(&InstEmit::Ret).Guard(0), Mov32i(2, 7), Encode(&InstEmit::Ret)},
            false);
        h.Interpreter.SetPredicate(0, p0);
        h.Run(1);
        EXPECT_EQ(h.Interpreter.Gpr(2), p0 ? 0u : 7u);
    }
}

// Function matching marks callees; a CAL then becomes what the mark says.
TEST(FlowControlCallTest, ACallToAMarkedFunctionEmitsWhatTheMarkSays)
{
    using namespace Quelmar::Graphics::Shader::Translation;
    struct Case
    {
        DecodedFunctionType Type;
        Instruction Expected;
    };
    const Case cases[] = {
        {DecodedFunctionType::InterlockBegin, Instruction::FSIBegin},
        {DecodedFunctionType::InterlockEnd, Instruction::FSIEnd},
        {DecodedFunctionType::Omitted, Instruction::None},
    };
    for (const Case& c : cases)
    {
        KorvaneTest::FakeGpuAccessor accessor;
        accessor.SetCodeWords(EmitterHarness::Layout(
            std::vector<std::uint64_t>{Cal(0, 2), Exit(), Mov32i(2, 7), Encode(&InstEmit::Ret)}));
        auto context = Translator::DecodeShader(
            0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::Compute});
        Quelmar::Common::ArenaScope scope(context->Arena());
        auto resources = context->CreateResourceManager(false);
        context->Program.GetFunctionByAddress(AddressOf(2))->Type = c.Type;
        const auto codes = Translator::EmitShader(*context, *resources, context->Program, false, true);

        ASSERT_EQ(codes.size(), 1u);
        const auto& code = codes[0].Code;
        EXPECT_EQ(std::count_if(code.begin(), code.end(),
                                [](const Operation* op) { return op->Inst == Instruction::Call; }),
                  0);
        std::vector<Instruction> interlocks;
        for (const Operation* op : code)
        {
            if (op->Inst == Instruction::FSIBegin || op->Inst == Instruction::FSIEnd)
            {
                interlocks.push_back(op->Inst);
            }
        }
        EXPECT_EQ(interlocks, c.Expected == Instruction::None ? std::vector<Instruction>{}
                                                              : std::vector<Instruction>{c.Expected});
    }
}

} // namespace
