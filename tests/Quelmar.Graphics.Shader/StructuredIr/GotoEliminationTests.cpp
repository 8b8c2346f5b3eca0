#include "AstText.h"
#include "support/AstInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/GotoElimination.h"
#include "Quelmar.Graphics.Shader/StructuredIr/GotoStatement.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader::StructuredIr;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;
using Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType;
using Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;
using Quelmar::Graphics::Shader::Translation::AggregateType;

namespace
{

// Builds trees by hand as structuring leaves them: statements are
// Barrier(n) markers, a goto is `t = cond; Branch...` and its label
// `t = 0`.
class GotoEliminationTest : public ::testing::Test
{
protected:
    Quelmar::Common::Arena arena;
    AstBlock* main = arena.New<AstBlock>(AstBlockType::Main, nullptr);
    std::vector<GotoStatement*> gotos;
    int temps = 0;

    AstOperand* Local() { return arena.New<AstOperand>(OperandType::LocalVariable, 0); }
    AstOperand* Constant(int value) { return arena.New<AstOperand>(OperandType::Constant, value); }
    AstOperation* Marker(int n)
    {
        return arena.New<AstOperation>(Instruction::Barrier, StorageKind::None, false,
                                       std::initializer_list<IAstNode*>{Constant(n)});
    }
    AstOperation* Exit(Instruction inst)
    {
        return arena.New<AstOperation>(inst, StorageKind::None, false, std::initializer_list<IAstNode*>{});
    }
    AstBlock* Block(AstBlockType type, IAstNode* condition) { return arena.New<AstBlock>(type, condition); }

    // The label of a new goto (to be placed by the test) and the goto with
    // its condition assignment appended to `where`.
    AstAssignment* NewLabel()
    {
        AstOperand* temp = Local();
        temp->VarType = AggregateType::Bool;
        return arena.New<AstAssignment>(temp, Constant(0));
    }
    GotoStatement* AddGoto(AstBlock* where, AstAssignment* label, IAstNode* condition, bool isLoop,
                           Instruction inst = Instruction::BranchIfTrue)
    {
        where->AddLast(arena.New<AstAssignment>(label->Destination(), condition));
        auto* op = Exit(inst);
        where->AddLast(op);
        auto* s = arena.New<GotoStatement>(op, label, isLoop);
        gotos.push_back(s);
        return s;
    }

    void Eliminate()
    {
        GotoElimination::Eliminate(gotos, arena,
                                   [this](AggregateType type)
                                   {
                                       temps++;
                                       AstOperand* temp = Local();
                                       temp->VarType = type;
                                       return temp;
                                   });
    }

    std::string Text()
    {
        KorvaneTest::AstText text;
        // Name the goto temporaries first, in goto order.
        for (GotoStatement* s : gotos)
        {
            text.Expression(s->Condition());
        }
        return text.Block(*main);
    }
};

TEST_F(GotoEliminationTest, ForwardGotoInOneBlockSkipsTheNodesBetween)
{
    AstOperand* c = Local();
    AstAssignment* label = NewLabel();
    AddGoto(main, label, c, false);
    main->AddLast(Marker(1));
    main->AddLast(Marker(2));
    main->AddLast(label);
    main->AddLast(Marker(3));
    Eliminate();
    EXPECT_EQ(Text(), "t0 = t1\n"
                      "if (LogicalNot(t0)) {\n"
                      "    Barrier(1)\n"
                      "    Barrier(2)\n"
                      "}\n"
                      "t0 = 0\n"
                      "Barrier(3)\n");
}

TEST_F(GotoEliminationTest, BackwardGotoInOneBlockBecomesALoopStartingAtTheLabel)
{
    AstOperand* c = Local();
    AstAssignment* label = NewLabel();
    main->AddLast(Marker(1));
    main->AddLast(label);
    main->AddLast(Marker(2));
    AddGoto(main, label, c, true);
    main->AddLast(Marker(3));
    Eliminate();
    EXPECT_EQ(Text(), "Barrier(1)\n"
                      "do {\n"
                      "    t0 = 0\n"
                      "    Barrier(2)\n"
                      "    t0 = t1\n"
                      "} while (t0)\n"
                      "Barrier(3)\n");
}

TEST_F(GotoEliminationTest, GotoOutOfALoopBreaksAndSkipsTheRest)
{
    AstOperand* k = Local();
    AstOperand* c = Local();
    AstAssignment* label = NewLabel();
    AstBlock* loop = Block(AstBlockType::DoWhile, k);
    main->AddLast(loop);
    loop->AddLast(Marker(1));
    AddGoto(loop, label, c, false);
    loop->AddLast(Marker(2));
    main->AddLast(Marker(3));
    main->AddLast(label);
    main->AddLast(Marker(4));
    Eliminate();
    EXPECT_EQ(Text(), "do {\n"
                      "    Barrier(1)\n"
                      "    t0 = t1\n"
                      "    if (t0) {\n"
                      "        LoopBreak\n"
                      "    }\n"
                      "    Barrier(2)\n"
                      "} while (t2)\n"
                      "if (LogicalNot(t0)) {\n"
                      "    Barrier(3)\n"
                      "}\n"
                      "t0 = 0\n"
                      "Barrier(4)\n");
}

TEST_F(GotoEliminationTest, GotoIntoAThenBranchJoinsTheIfCondition)
{
    AstOperand* k = Local();
    AstOperand* c = Local();
    AstAssignment* label = NewLabel();
    AddGoto(main, label, c, false);
    main->AddLast(Marker(1));
    AstBlock* ifBlock = Block(AstBlockType::If, k);
    main->AddLast(ifBlock);
    ifBlock->AddLast(Marker(2));
    ifBlock->AddLast(label);
    ifBlock->AddLast(Marker(3));
    Eliminate();
    EXPECT_EQ(Text(), "t0 = t1\n"
                      "if (LogicalNot(t0)) {\n"
                      "    Barrier(1)\n"
                      "}\n"
                      "if (LogicalOr(t2, t0)) {\n"
                      "    if (LogicalNot(t0)) {\n"
                      "        Barrier(2)\n"
                      "    }\n"
                      "    t0 = 0\n"
                      "    Barrier(3)\n"
                      "}\n");
}

TEST_F(GotoEliminationTest, GotoIntoAnElseExcludesTheThenBranch)
{
    AstOperand* k = Local();
    AstOperand* c = Local();
    AstAssignment* label = NewLabel();
    AddGoto(main, label, c, false);
    main->AddLast(Marker(1));
    AstBlock* ifBlock = Block(AstBlockType::If, k);
    AstBlock* elseBlock = Block(AstBlockType::Else, nullptr);
    main->AddLast(ifBlock);
    main->AddLast(elseBlock);
    ifBlock->AddLast(Marker(2));
    elseBlock->AddLast(Marker(3));
    elseBlock->AddLast(label);
    Eliminate();
    EXPECT_EQ(Text(), "t0 = t1\n"
                      "if (LogicalNot(t0)) {\n"
                      "    Barrier(1)\n"
                      "}\n"
                      "if (LogicalAnd(t2, LogicalNot(t0))) {\n"
                      "    Barrier(2)\n"
                      "}\n"
                      "else {\n"
                      "    if (LogicalNot(t0)) {\n"
                      "        Barrier(3)\n"
                      "    }\n"
                      "    t0 = 0\n"
                      "}\n");
}

TEST_F(GotoEliminationTest, IfEndingInAnUnconditionalGotoGetsTheFollowingCodeAsElse)
{
    AstOperand* k = Local();
    AstAssignment* label = NewLabel();
    AstBlock* ifBlock = Block(AstBlockType::If, k);
    main->AddLast(ifBlock);
    ifBlock->AddLast(Marker(1));
    AddGoto(ifBlock, label, Constant(-1), false, Instruction::Branch);
    main->AddLast(Marker(2));
    main->AddLast(label);
    main->AddLast(Marker(3));
    Eliminate();
    EXPECT_EQ(Text(), "if (t1) {\n"
                      "    Barrier(1)\n"
                      "    t0 = -1\n"
                      "}\n"
                      "else {\n"
                      "    Barrier(2)\n"
                      "}\n"
                      "t0 = 0\n"
                      "Barrier(3)\n");
}

// The new loop would capture the break and the continue of the loop around
// it: each leaves the new loop through its own flag and is passed on.
TEST_F(GotoEliminationTest, NewLoopAroundOuterBreakAndContinueReroutesThem)
{
    AstOperand* k = Local();
    AstOperand* c = Local();
    AstAssignment* label = NewLabel();
    AstBlock* outer = Block(AstBlockType::DoWhile, k);
    main->AddLast(outer);
    outer->AddLast(Marker(1));
    outer->AddLast(label);
    AstBlock* first = Block(AstBlockType::If, Local());
    first->AddLast(Exit(Instruction::LoopBreak));
    AstBlock* second = Block(AstBlockType::If, Local());
    second->AddLast(Exit(Instruction::LoopContinue));
    outer->AddLast(first);
    outer->AddLast(second);
    AddGoto(outer, label, c, true);
    Eliminate();
    EXPECT_EQ(temps, 2);
    // Continue reset, break reset, loop, break test, continue test.
    EXPECT_EQ(Text(), "do {\n"
                      "    Barrier(1)\n"
                      "    t1 = 0\n"
                      "    t2 = 0\n"
                      "    do {\n"
                      "        t0 = 0\n"
                      "        if (t3) {\n"
                      "            t2 = -1\n"
                      "            LoopBreak\n"
                      "        }\n"
                      "        if (t4) {\n"
                      "            t1 = -1\n"
                      "            LoopBreak\n"
                      "        }\n"
                      "        t0 = t5\n"
                      "    } while (t0)\n"
                      "    if (t2) {\n"
                      "        LoopBreak\n"
                      "    }\n"
                      "    if (t1) {\n"
                      "        LoopContinue\n"
                      "    }\n"
                      "} while (t6)\n");
}

// A goto entering a loop whose outer exits were rerouted must still clear
// the exit flag: here the break out of `outer` is taken on the first pass
// of `repeat`, and on the second pass the goto enters the new loop. A flag
// left set would break out of `outer` again when the new loop ends and skip
// the count after it.
TEST_F(GotoEliminationTest, GotoIntoALoopWithReroutedExitsClearsTheirFlags)
{
    AstOperand* n = Local();
    AstOperand* after = Local();
    auto op = [this](Instruction inst, std::initializer_list<IAstNode*> sources)
    { return arena.New<AstOperation>(inst, StorageKind::None, false, sources); };
    auto assign = [this](AstOperand* dest, IAstNode* source) { return arena.New<AstAssignment>(dest, source); };

    main->AddLast(assign(n, Constant(0)));
    main->AddLast(assign(after, Constant(0)));
    AstBlock* repeat = Block(AstBlockType::DoWhile, op(Instruction::CompareLess, {n, Constant(2)}));
    main->AddLast(repeat);
    repeat->AddLast(assign(n, op(Instruction::Add, {n, Constant(1)})));
    AstBlock* outer = Block(AstBlockType::DoWhile, Constant(0));
    repeat->AddLast(outer);

    AstAssignment* intoLoop = NewLabel();
    AstAssignment* back = NewLabel();
    // Taken on the second pass only.
    AddGoto(outer, intoLoop, op(Instruction::CompareEqual, {n, Constant(2)}), false);
    outer->AddLast(Marker(1));
    outer->AddLast(back);
    outer->AddLast(Marker(2));
    outer->AddLast(intoLoop);
    // Taken on the first pass only.
    AstBlock* leave = Block(AstBlockType::If, op(Instruction::CompareEqual, {n, Constant(1)}));
    leave->AddLast(Exit(Instruction::LoopBreak));
    outer->AddLast(leave);
    outer->AddLast(Marker(3));
    AddGoto(outer, back, Constant(0), true);
    outer->AddLast(assign(after, op(Instruction::Add, {after, Constant(1)})));
    Eliminate();

    Quelmar::Graphics::Shader::StructuredIr::StructuredProgramInfo program;
    program.Functions.push_back(program.NodeArena().New<StructuredFunction>(
        main, "main", AggregateType::Void, std::vector<AggregateType>{}, std::vector<AggregateType>{}));
    KorvaneTest::AstInterpreter interpreter;
    interpreter.Run(program);
    EXPECT_EQ(interpreter.Value(n), 2u);
    EXPECT_EQ(interpreter.Value(after), 1u) << Text();
}

TEST_F(GotoEliminationTest, BackwardGotoToTheStartOfALoopContinuesIt)
{
    AstOperand* k = Local();
    AstOperand* c = Local();
    AstAssignment* label = NewLabel();
    AstBlock* loop = Block(AstBlockType::DoWhile, k);
    main->AddLast(loop);
    loop->AddLast(label);
    loop->AddLast(Marker(1));
    AddGoto(loop, label, c, true);
    loop->AddLast(Marker(2));
    Eliminate();
    EXPECT_EQ(temps, 0);
    EXPECT_EQ(main->Count(), 1u);
    EXPECT_EQ(Text(), "do {\n"
                      "    t0 = 0\n"
                      "    Barrier(1)\n"
                      "    t0 = t1\n"
                      "    if (t0) {\n"
                      "        LoopContinue\n"
                      "    }\n"
                      "    Barrier(2)\n"
                      "} while (LogicalOr(t2, t0))\n");
}

TEST_F(GotoEliminationTest, EnclosingAMatchingBlockReusesIt)
{
    AstOperand* c = Local();
    AstAssignment* label = NewLabel();
    AddGoto(main, label, c, false);
    GotoStatement* s = gotos.back();
    auto* existing =
        Block(AstBlockType::If, arena.New<AstOperation>(Instruction::LogicalNot, StorageKind::None, false,
                                                        std::initializer_list<IAstNode*>{s->Condition()}));
    main->AddLast(existing);
    existing->AddLast(Marker(1));
    main->AddLast(label);
    Eliminate();
    EXPECT_EQ(main->Count(), 3u);
    EXPECT_EQ(AstCast<AstBlock>(main->First()->NextSibling()), existing);
    EXPECT_EQ(Text(), "t0 = t1\n"
                      "if (LogicalNot(t0)) {\n"
                      "    Barrier(1)\n"
                      "}\n"
                      "t0 = 0\n");
}

TEST_F(GotoEliminationTest, ElseWithoutIfOnTheWayIsAnError)
{
    AstOperand* c = Local();
    AstAssignment* label = NewLabel();
    AddGoto(main, label, c, false);
    main->AddLast(Marker(1));
    AstBlock* elseBlock = Block(AstBlockType::Else, nullptr);
    main->AddLast(elseBlock);
    elseBlock->AddLast(label);
    try
    {
        Eliminate();
        FAIL() << "no error";
    }
    catch (const Quelmar::Common::InvalidOperationException& e)
    {
        EXPECT_STREQ(e.what(), "Found an else without a matching if.");
    }
}

TEST_F(GotoEliminationTest, LoopExitWithoutAnyLoopIsAnError)
{
    // A break outside every loop, captured by the loop a backward goto
    // makes, has nowhere to be passed on to.
    AstOperand* c = Local();
    AstAssignment* label = NewLabel();
    main->AddLast(label);
    AstBlock* ifBlock = Block(AstBlockType::If, Local());
    ifBlock->AddLast(Exit(Instruction::LoopBreak));
    main->AddLast(ifBlock);
    AddGoto(main, label, c, true);
    EXPECT_THROW(Eliminate(), Quelmar::Common::InvalidOperationException);
}

TEST_F(GotoEliminationTest, GotoWhoseLabelIsNotPlacedIsAnError)
{
    AstAssignment* label = NewLabel();
    AddGoto(main, label, Local(), false);
    EXPECT_THROW(Eliminate(), Quelmar::Common::InvalidOperationException);
}

} // namespace
