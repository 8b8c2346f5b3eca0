#include "AstText.h"
#include "support/AstInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstHelper.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/GotoElimination.h"
#include "Quelmar.Graphics.Shader/StructuredIr/GotoStatement.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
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

    void Eliminate(const NestingLimit& limit = {})
    {
        GotoElimination::Eliminate(
            gotos, arena,
            [this](AggregateType type)
            {
                temps++;
                AstOperand* temp = Local();
                temp->VarType = type;
                return temp;
            },
            limit);
    }

    // An empty tree and no gotos, for a second program in one test.
    void Restart()
    {
        main = arena.New<AstBlock>(AstBlockType::Main, nullptr);
        gotos.clear();
        temps = 0;
    }

    // `count` gotos in `main`, each past a marker, then their labels in the
    // same order: each goto jumps past the labels of the ones before it, and
    // each one eliminated nests what the ones after it made one level deeper.
    void AddCrossingGotos(int count)
    {
        std::vector<AstAssignment*> labels;
        for (int i = 0; i < count; i++)
        {
            labels.push_back(NewLabel());
            AddGoto(main, labels.back(), Local(), false);
            main->AddLast(Marker(i));
        }
        for (int i = 0; i < count; i++)
        {
            main->AddLast(labels[static_cast<std::size_t>(i)]);
            main->AddLast(Marker(count + i));
        }
    }

    // Ifs nested `depth` deep, each holding a marker, appended to `main`.
    void AddNestedIfs(int depth)
    {
        AstBlock* outer = main;
        for (int i = 0; i < depth; i++)
        {
            AstBlock* block = Block(AstBlockType::If, Local());
            block->AddLast(Marker(100 + i));
            outer->AddLast(block);
            outer = block;
        }
    }

    // The message of the nesting limit's error, or "no error".
    std::string NestingError(std::int32_t depth)
    {
        try
        {
            Eliminate(NestingLimit{depth, "too deep"});
        }
        catch (const Quelmar::Common::InvalidOperationException& e)
        {
            return e.what();
        }
        return "no error";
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

// Gotos that cross each other's labels, forwards and backwards, several to
// the same label: each goto entering a block joins its flag to the block's
// condition, and must do so once only, however many other flags the
// condition already holds. Run against the flat program they came from.
TEST_F(GotoEliminationTest, CrossingGotosKeepTheirMeaningAndJoinEachConditionOnce)
{
    constexpr int Fuel = 40;
    // The most flags one condition joined.
    std::size_t longest = 0;
    for (std::uint32_t seed = 1; seed <= 40; seed++)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
        auto op = [this](Instruction inst, std::initializer_list<IAstNode*> sources)
        { return arena.New<AstOperation>(inst, StorageKind::None, false, sources); };
        auto assign = [this](AstOperand* dest, IAstNode* source)
        { return arena.New<AstAssignment>(dest, source); };

        // The flat program: statements (acc = acc * 3 + k), gotos (to a
        // label index, after counting a step) and labels.
        enum class Kind
        {
            Statement,
            Goto,
            Label,
        };
        struct Item
        {
            Kind What;
            int Value;
        };
        // Gotos first, then the labels they jump forward to, then (for even
        // seeds) gotos jumping back to them. Statements go anywhere in a
        // section; gotos and labels keep the order of their labels, so each
        // goto jumps past the labels of the gotos before it.
        const int labelCount = pick(12, 24);
        std::vector<Item> items;
        auto segment = [&](std::vector<Item> part)
        {
            std::shuffle(part.begin(), part.end(), random);
            std::vector<Item> ordered;
            for (const Item& item : part)
            {
                if (item.What != Kind::Statement)
                {
                    ordered.push_back(item);
                }
            }
            std::stable_sort(ordered.begin(), ordered.end(),
                             [](const Item& a, const Item& b) { return a.Value < b.Value; });
            auto next = ordered.begin();
            for (Item& item : part)
            {
                if (item.What != Kind::Statement)
                {
                    item = *next++;
                }
            }
            items.insert(items.end(), part.begin(), part.end());
        };
        auto section = [&](int gotoCount, bool withLabels)
        {
            std::vector<Item> part;
            for (int g = 0; g < gotoCount; g++)
            {
                part.push_back({Kind::Goto, pick(0, labelCount - 1)});
            }
            for (int l = 0; withLabels && l < labelCount; l++)
            {
                part.push_back({Kind::Label, l});
            }
            for (int i = 0; i < 15; i++)
            {
                part.push_back({Kind::Statement, static_cast<int>(items.size() + part.size())});
            }
            segment(std::move(part));
        };
        section(20, false);
        section(0, true);
        section(seed % 2 == 0 ? 10 : 0, false);

        main = Block(AstBlockType::Main, nullptr);
        gotos.clear();
        AstOperand* acc = Local();
        AstOperand* steps = Local();
        AstOperand* mask = Local();
        std::vector<AstAssignment*> labels;
        std::vector<std::size_t> labelAt(static_cast<std::size_t>(labelCount));
        for (int l = 0; l < labelCount; l++)
        {
            labels.push_back(NewLabel());
        }
        for (std::size_t i = 0; i < items.size(); i++)
        {
            if (items[i].What == Kind::Label)
            {
                labelAt[static_cast<std::size_t>(items[i].Value)] = i;
            }
        }
        std::vector<int> gotoBit(items.size());
        int gotoCount = 0;
        main->AddLast(assign(acc, Constant(1)));
        main->AddLast(assign(steps, Constant(0)));
        // As structuring does, every flag starts cleared: an earlier goto
        // may skip the one that sets it.
        for (AstAssignment* label : labels)
        {
            main->AddLast(assign(AstCast<AstOperand>(label->Destination()), Constant(0)));
        }
        for (std::size_t i = 0; i < items.size(); i++)
        {
            const Item& item = items[i];
            switch (item.What)
            {
            case Kind::Statement:
                main->AddLast(assign(acc, op(Instruction::Add, {op(Instruction::Multiply, {acc, Constant(3)}),
                                                                Constant(item.Value)})));
                break;
            case Kind::Label:
                main->AddLast(labels.at(static_cast<std::size_t>(item.Value)));
                break;
            case Kind::Goto:
            {
                gotoBit[i] = gotoCount++ % 32;
                main->AddLast(assign(steps, op(Instruction::Add, {steps, Constant(1)})));
                IAstNode* bit = op(Instruction::BitwiseAnd, {mask, Constant(1 << gotoBit[i])});
                IAstNode* take = op(Instruction::LogicalAnd, {op(Instruction::CompareLess, {steps, Constant(Fuel)}),
                                                              op(Instruction::CompareNotEqual, {bit, Constant(0)})});
                const auto target = static_cast<std::size_t>(item.Value);
                AddGoto(main, labels.at(target), take, labelAt.at(target) < i);
                break;
            }
            }
        }
        Eliminate();

        // No condition names a flag twice with the same combining
        // operation.
        int repeated = 0;
        std::vector<const AstBlock*> pending{main};
        while (!pending.empty())
        {
            const AstBlock* block = pending.back();
            pending.pop_back();
            std::set<std::pair<Instruction, const IAstNode*>> terms;
            for (auto* c = AstCast<AstOperation>(block->Condition()); c && c->SourcesCount() == 2;
                 c = AstCast<AstOperation>(c->GetSource(0)))
            {
                const IAstNode* term = c->GetSource(1);
                if (auto* inverse = AstCast<AstOperation>(term); inverse && inverse->Inst == Instruction::LogicalNot)
                {
                    term = inverse->GetSource(0);
                }
                repeated += terms.emplace(c->Inst, term).second ? 0 : 1;
            }
            longest = std::max(longest, terms.size());
            for (const IAstNode* child : *block)
            {
                if (const auto* inner = AstCast<AstBlock>(child))
                {
                    pending.push_back(inner);
                }
            }
        }
        EXPECT_EQ(repeated, 0) << Text();

        Quelmar::Graphics::Shader::StructuredIr::StructuredProgramInfo program;
        program.Functions.push_back(program.NodeArena().New<StructuredFunction>(
            main, "main", AggregateType::Void, std::vector<AggregateType>{}, std::vector<AggregateType>{}));
        for (std::uint32_t run = 0; run < 4; run++)
        {
            const std::uint32_t maskValue = static_cast<std::uint32_t>(random());
            std::uint32_t wantAcc = 1;
            std::uint32_t wantSteps = 0;
            for (std::size_t pc = 0; pc < items.size(); pc++)
            {
                if (items[pc].What == Kind::Statement)
                {
                    wantAcc = wantAcc * 3 + static_cast<std::uint32_t>(items[pc].Value);
                }
                else if (items[pc].What == Kind::Goto && ++wantSteps < Fuel && (maskValue >> gotoBit[pc] & 1) != 0)
                {
                    pc = labelAt[static_cast<std::size_t>(items[pc].Value)];
                }
            }
            KorvaneTest::AstInterpreter interpreter;
            interpreter.SetLocal(mask, maskValue);
            interpreter.Run(program);
            EXPECT_EQ(interpreter.Value(steps), wantSteps) << "mask " << maskValue << "\n" << Text();
            EXPECT_EQ(static_cast<std::uint32_t>(interpreter.Value(acc)), wantAcc) << "mask " << maskValue;
        }
    }
    // The generator must keep reaching conditions that join many flags.
    EXPECT_GE(longest, 10u);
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

// Elimination fails as soon as a block nests past the limit, rather than
// after building the whole tree (the gotos of a large program can take time
// and memory growing with the square of their number to get there).
TEST_F(GotoEliminationTest, NestingPastTheLimitFailsAsSoonAsItHappens)
{
    AddCrossingGotos(40);
    EXPECT_EQ(NestingError(10), "too deep");
    EXPECT_EQ(AstHelper::Nesting(main), 11);
}

// Within the limit elimination gives what it gives without one; one level
// less and it fails.
TEST_F(GotoEliminationTest, NestingUpToTheLimitIsEliminatedAsWithoutIt)
{
    AddCrossingGotos(12);
    Eliminate();
    const std::int32_t deepest = AstHelper::Nesting(main);
    const std::string unlimited = Text();
    ASSERT_GT(deepest, 1);

    Restart();
    AddCrossingGotos(12);
    EXPECT_EQ(NestingError(deepest), "no error");
    EXPECT_EQ(Text(), unlimited);

    Restart();
    AddCrossingGotos(12);
    EXPECT_EQ(NestingError(deepest - 1), "too deep");
}

// A tree that structuring already nested past the limit fails before any
// goto is moved.
TEST_F(GotoEliminationTest, ATreeAlreadyPastTheLimitFailsUnchanged)
{
    AddNestedIfs(3);
    AstAssignment* label = NewLabel();
    AddGoto(main, label, Local(), false);
    main->AddLast(Marker(1));
    main->AddLast(label);
    const std::string before = Text();

    EXPECT_EQ(NestingError(2), "too deep");
    EXPECT_EQ(Text(), before);
}

// A goto skipping ifs that structuring nested wraps them in one more level.
TEST_F(GotoEliminationTest, WrappingNestedBlocksCountsTheirDepth)
{
    for (std::int32_t limit : {3, 4})
    {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Restart();
        AstAssignment* label = NewLabel();
        AddGoto(main, label, Local(), false);
        AddNestedIfs(3);
        main->AddLast(label);
        EXPECT_EQ(NestingError(limit), limit == 3 ? "too deep" : "no error");
    }
}

} // namespace
