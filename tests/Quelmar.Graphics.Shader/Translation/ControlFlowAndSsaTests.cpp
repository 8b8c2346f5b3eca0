/*
 * Checks the passes that turn a flat list of IR operations into basic blocks, dominance data,
 * register usage and SSA form. A test emits operations into one shared emitter context, builds a
 * graph from them, and inspects the blocks or runs the later passes. Those passes depend on each
 * other in order: dominators, then frontiers, then renaming, which rewrites the operations in
 * place. Results are compared with expected block shapes and dumped text, with slow reference
 * algorithms, or with the memory words an interpreter leaves after running the code.
 */
#include "support/IrDump.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/Dominance.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/RegisterUsage.h"
#include "Quelmar.Graphics.Shader/Translation/Ssa.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <random>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Decoders::Register;
using Decoders::RegisterType;

namespace
{

// Members are constructed in declaration order and destroyed in reverse, so arena_ has to come
// before scope_, which binds to it, and context_ comes last so that it is built and torn down
// while the arena still exists.
class CfgTest : public ::testing::Test
{
protected:
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};
    EmitterContext context_;

    static Operand* R(int index) { return OperandHelper::Register(Register(index, RegisterType::General)); }
    static Operand* P(int index) { return OperandHelper::Register(Register(index, RegisterType::Predicate)); }
    static Operand* C(int value) { return OperandHelper::Const(value); }

    // The label travels in the destination slot, for a mark as well as for a branch. That shared
    // operand is what ties a jump to its target, so both calls need the same label object.
    void Mark(Operand* label) { context_.Add(NewOperation(Instruction::MarkLabel, label, {})); }
    void Jump(Operand* label) { context_.Add(NewOperation(Instruction::Branch, label, {})); }
    void Ret() { context_.Add(NewOperation(Instruction::Return, nullptr, {})); }
    // An observable effect: store the register to local memory word `slot`.
    void Observe(int slot, Operand* value) { Store(context_, StorageKind::LocalMemory, 0, C(slot), value); }

    // Covers the operations emitted so far, so a test has to finish emitting before it calls this.
    ControlFlowGraph Cfg() { return ControlFlowGraph::Create(context_.Operations()); }

    // CFG, dominance and SSA as the pipeline runs them on the entry function.
    Function* ToSsa()
    {
        // The blocks are edited in place by each step and then handed to the function, so the
        // function outlives this local graph object. Frontiers are found by climbing immediate
        // dominators, and renaming needs the frontiers to place phis, so the three calls can't be
        // swapped.
        ControlFlowGraph cfg = Cfg();
        Dominance::FindDominators(cfg);
        Dominance::FindDominanceFrontiers(cfg.Blocks);
        Ssa::Rename(cfg.Blocks);
        return Quelmar::Common::New<Function>(cfg.Blocks, "fun0", false, 0, 0);
    }

    static std::string Dump(const Function& function)
    {
        // Local numbers are kept in the dump object, so a new one per call starts the numbering
        // again from %0.
        KorvaneTest::IrDump dump;
        return dump.Function(function);
    }
};

// The branch condition is a local that nothing assigns. That is fine here because the code is
// never run; the test looks at edges alone.
TEST_F(CfgTest, ConditionalBranchToItselfMakesASelfLoop)
{
    Operand* a = OperandHelper::Label();
    Operand* x = OperandHelper::Local();
    Mark(a);
    Copy(context_, R(0), C(1));
    BranchIfTrue(context_, a, x);
    Copy(context_, R(1), C(2));
    ControlFlowGraph cfg = Cfg();
    // The entry was a branch target: an empty entry block comes first.
    ASSERT_EQ(cfg.Blocks.size(), 3u);
    BasicBlock* loop = cfg.Blocks[1];
    EXPECT_TRUE(cfg.Blocks[0]->Operations.Count() == 0);
    EXPECT_EQ(cfg.Blocks[0]->Next(), loop);
    EXPECT_EQ(loop->Branch(), loop);
    EXPECT_EQ(loop->Next(), cfg.Blocks[2]);
    // The comparison is sensitive to order: the loop's own back edge is listed before the edge
    // from the empty entry.
    EXPECT_EQ(loop->Predecessors, (std::vector<BasicBlock*>{loop, cfg.Blocks[0]}));
    EXPECT_TRUE(cfg.Blocks[0]->Predecessors.empty());
    EXPECT_EQ(cfg.PostOrderBlocks.back(), cfg.Blocks[0]);
}

// Nothing marks a label between the jump and the copy to R1, so no edge can lead to that copy. The
// block at the label then has index 1, which shows that the dropped code leaves no gap in the
// numbering.
TEST_F(CfgTest, CodeAfterAnUnconditionalBranchIsDropped)
{
    Operand* l = OperandHelper::Label();
    Copy(context_, R(0), C(1));
    Jump(l);
    Copy(context_, R(1), C(2));
    Mark(l);
    Copy(context_, R(2), C(3));
    ControlFlowGraph cfg = Cfg();
    ASSERT_EQ(cfg.Blocks.size(), 2u);
    EXPECT_EQ(cfg.Blocks[1]->Index, 1);
    EXPECT_EQ(cfg.Blocks[0]->Branch(), cfg.Blocks[1]);
    // An unconditional branch has no fall-through, so the one way out of the first block is its
    // branch edge.
    EXPECT_EQ(cfg.Blocks[0]->Next(), nullptr);
}

// A return neither ends a block nor makes the code behind it disappear: the copy, the return and
// the second copy all stay in block 0, which gives the count of 3.
TEST_F(CfgTest, ReturnDoesNotStartABlockByItself)
{
    Copy(context_, R(0), C(1));
    Ret();
    Copy(context_, R(1), C(2));
    ControlFlowGraph cfg = Cfg();
    ASSERT_EQ(cfg.Blocks.size(), 1u);
    EXPECT_EQ(cfg.Blocks[0]->Operations.Count(), 3u);
}

// The taken branch and the fall-through both lead to block 1, and the predecessor list keeps one
// entry per edge. Block 0 is therefore listed twice, and code that walks predecessors must cope
// with the repeat.
TEST_F(CfgTest, BranchToTheNextLabelGivesTwoEdges)
{
    Operand* l = OperandHelper::Label();
    BranchIfFalse(context_, l, OperandHelper::Local());
    Mark(l);
    Copy(context_, R(0), C(1));
    ControlFlowGraph cfg = Cfg();
    ASSERT_EQ(cfg.Blocks.size(), 2u);
    EXPECT_EQ(cfg.Blocks[1]->Predecessors, (std::vector<BasicBlock*>{cfg.Blocks[0], cfg.Blocks[0]}));
}

// Blocks a and b jump to each other, so each has a predecessor although the entry reaches neither.
// Dropping blocks without predecessors would keep them; what counts is being reachable from the
// entry. The entry and the end block remain.
TEST_F(CfgTest, UnreachableCycleIsRemoved)
{
    Operand* a = OperandHelper::Label();
    Operand* b = OperandHelper::Label();
    Operand* end = OperandHelper::Label();
    Jump(end);
    Mark(a);
    Copy(context_, R(0), C(1));
    Jump(b);
    Mark(b);
    Copy(context_, R(1), C(1));
    Jump(a);
    Mark(end);
    Ret();
    ControlFlowGraph cfg = Cfg();
    ASSERT_EQ(cfg.Blocks.size(), 2u);
    EXPECT_EQ(cfg.Blocks[1]->Predecessors, std::vector<BasicBlock*>{cfg.Blocks[0]});
    // Dominance runs on the pruned graph, where the end block has the entry as its one predecessor
    // and so as its immediate dominator.
    Dominance::FindDominators(cfg);
    Dominance::FindDominanceFrontiers(cfg.Blocks);
    EXPECT_EQ(cfg.Blocks[1]->ImmediateDominator, cfg.Blocks[0]);
}

// Block 0 is the copy, block 1 the header and block 2 the body that jumps back. The header joins
// blocks 0 and 2. Climbing from block 2 passes 2 and 1 before it stops at block 0, the header's
// dominator, so both 2 and 1 get the header in their frontier. This is what lets a loop header
// receive a phi for a register written in the loop.
TEST_F(CfgTest, LoopHeaderIsInItsOwnFrontier)
{
    Operand* header = OperandHelper::Label();
    Operand* exit = OperandHelper::Label();
    Copy(context_, R(0), C(0));
    Mark(header);
    BranchIfTrue(context_, exit, OperandHelper::Local());
    Copy(context_, R(0), C(1));
    Jump(header);
    Mark(exit);
    Ret();
    ControlFlowGraph cfg = Cfg();
    Dominance::FindDominators(cfg);
    Dominance::FindDominanceFrontiers(cfg.Blocks);
    BasicBlock* loop = cfg.Blocks[1];
    EXPECT_EQ(loop->DominanceFrontiers, std::vector<BasicBlock*>{loop});
    EXPECT_EQ(loop->ImmediateDominator, cfg.Blocks[0]);
    EXPECT_EQ(cfg.Blocks[2]->ImmediateDominator, loop);
}

// Dominators and frontiers of whole graphs against references that take
// no shortcut: each block's dominator set by iterating the data-flow
// equations, and the frontiers by walking from every predecessor of a join
// all the way to the join's dominator (the order the frontiers are filled
// in decides the order of phis, so it must stay that walk's). The graphs
// are random, plus two shapes where shortcuts go wrong: branches nested
// deep that all end at one block, and a ladder of loops.
TEST(DominanceTest, DominatorsAndFrontiersMatchPlainReferences)
{
    // A graph as two parallel lists indexed by node. Node 0 is the entry, and -1 means the node
    // has no such edge.
    struct Edges
    {
        std::vector<std::int32_t> Next, Branch;
    };
    // Builds one graph, runs the passes on it and compares them with the references. A failed
    // ASSERT returns from this lambda alone, so the remaining graphs are still checked; the name
    // tells which one failed.
    auto check = [](const Edges& edges, const std::string& name) {
        Quelmar::Common::Arena arena;
        Quelmar::Common::ArenaScope scope(arena);
        // Only blocks the entry reaches, as the graph keeps them.
        const std::size_t total = edges.Next.size();
        // Maps a node of the edge lists to its block number, or -1 while it is unreached. With
        // Next = {2, -1, -1} and no branches, order becomes {0, 2} and index {0, -1, 1}, so node 2
        // turns into block 1 and node 1 is left out.
        std::vector<std::int32_t> index(total, -1);
        std::vector<std::int32_t> order{0};
        index[0] = 0;
        // The list doubles as the work queue: it grows while it is walked, so the size has to be
        // read again on each pass.
        for (std::size_t i = 0; i < order.size(); i++)
        {
            const auto at = static_cast<std::size_t>(order[i]);
            for (std::int32_t to : {edges.Next[at], edges.Branch[at]})
            {
                if (to >= 0 && index[static_cast<std::size_t>(to)] < 0)
                {
                    index[static_cast<std::size_t>(to)] = static_cast<std::int32_t>(order.size());
                    order.push_back(to);
                }
            }
        }
        const std::size_t n = order.size();
        std::vector<BasicBlock*> blocks;
        for (std::size_t i = 0; i < n; i++)
        {
            blocks.push_back(Quelmar::Common::New<BasicBlock>(static_cast<std::int32_t>(i)));
        }
        // Edges may point forward, so all blocks must exist before the first edge is set. A target
        // of a reached node was itself reached in the walk above, so its index is never -1 here.
        for (std::size_t i = 0; i < n; i++)
        {
            const auto at = static_cast<std::size_t>(order[i]);
            if (edges.Next[at] >= 0)
            {
                blocks[i]->SetNext(blocks[static_cast<std::size_t>(index[static_cast<std::size_t>(edges.Next[at])])]);
            }
            if (edges.Branch[at] >= 0)
            {
                blocks[i]->SetBranch(
                    blocks[static_cast<std::size_t>(index[static_cast<std::size_t>(edges.Branch[at])])]);
            }
        }
        ControlFlowGraph cfg(blocks);
        Dominance::FindDominators(cfg);
        Dominance::FindDominanceFrontiers(cfg.Blocks);

        // dominates[b][d]: d dominates b.
        std::vector<std::vector<bool>> dominates(n, std::vector<bool>(n, true));
        // The other sets start full and can only shrink, which makes the loop below end at the
        // largest solution. Starting them empty would go wrong at loops: a header fed by the entry
        // and a latch would intersect {entry} with an empty set and lose the entry for good.
        dominates[0].assign(n, false);
        dominates[0][0] = true;
        for (bool changed = true; changed;)
        {
            changed = false;
            for (std::size_t b = 1; b < n; b++)
            {
                // The set starts full so that the first predecessor's set passes through
                // unchanged. Each block after the entry was reached over some edge, so it has at
                // least one predecessor to narrow the set.
                std::vector<bool> meet(n, true);
                for (const BasicBlock* p : blocks[b]->Predecessors)
                {
                    for (std::size_t d = 0; d < n; d++)
                    {
                        meet[d] = meet[d] && dominates[static_cast<std::size_t>(p->Index)][d];
                    }
                }
                // A block dominates itself even where its predecessors don't have it in their
                // sets, so it is added after the intersection.
                meet[b] = true;
                if (meet != dominates[b])
                {
                    dominates[b] = meet;
                    changed = true;
                }
            }
        }
        auto count = [](const std::vector<bool>& set) { return std::count(set.begin(), set.end(), true); };
        // The entry is its own immediate dominator rather than having none, so a climb up the
        // dominators has to stop there explicitly.
        EXPECT_EQ(blocks[0]->ImmediateDominator, blocks[0]) << name;
        for (std::size_t b = 1; b < n; b++)
        {
            // The closest strict dominator is the one with the most
            // dominators of its own.
            std::size_t closest = 0;
            for (std::size_t d = 0; d < n; d++)
            {
                if (d != b && dominates[b][d] && count(dominates[d]) > count(dominates[closest]))
                {
                    closest = d;
                }
            }
            ASSERT_EQ(blocks[b]->ImmediateDominator, blocks[closest]) << name << ", block " << b;
        }

        std::vector<std::vector<BasicBlock*>> frontiers(n);
        for (BasicBlock* join : blocks)
        {
            // For a block other than the entry, a single predecessor is also its immediate
            // dominator, so the climb would stop at once and add nothing.
            if (join->Predecessors.size() < 2)
            {
                continue;
            }
            for (BasicBlock* runner : join->Predecessors)
            {
                // The runner is a copy of the pointer in the list, so climbing does not change the
                // join's predecessors.
                for (; runner != join->ImmediateDominator; runner = runner->ImmediateDominator)
                {
                    auto& frontier = frontiers[static_cast<std::size_t>(runner->Index)];
                    // Climbs from different predecessors meet at shared dominators, and a
                    // predecessor can be listed twice, so the same join may come up again for a
                    // block. It keeps its first position.
                    if (std::find(frontier.begin(), frontier.end(), join) == frontier.end())
                    {
                        frontier.push_back(join);
                    }
                    // The entry's immediate dominator is the entry itself, so without this stop a
                    // climb that missed the join's dominator would never end.
                    if (runner == blocks[0])
                    {
                        break;
                    }
                }
            }
        }
        for (std::size_t b = 0; b < n; b++)
        {
            ASSERT_EQ(blocks[b]->DominanceFrontiers, frontiers[b]) << name << ", block " << b;
        }
    };

    for (std::uint32_t seed = 1; seed <= 300; seed++)
    {
        // The standard fixes the numbers mt19937 yields for a seed, and the code takes plain
        // remainders instead of library distributions, so a failing seed gives the same graph
        // again.
        std::mt19937 rng(seed);
        const std::size_t n = 1 + rng() % 40;
        Edges edges;
        for (std::size_t i = 0; i < n; i++)
        {
            // Mostly forward edges, some back, some missing.
            auto target = [&]() -> std::int32_t {
                // Of ten rolls, 0 gives no edge, 1 and 2 give any node, including this one or an
                // earlier one, and the other seven give a later node.
                const std::uint32_t roll = rng() % 10;
                if (roll == 0)
                {
                    return -1;
                }
                if (roll < 3)
                {
                    return static_cast<std::int32_t>(rng() % n);
                }
                // The last node has no later one, and the test also keeps the remainder from
                // dividing by zero. With n = 5 and i = 2 the target is 3 + rng() % 2, so 3 or 4.
                return i + 1 < n ? static_cast<std::int32_t>(i + 1 + rng() % (n - i - 1)) : -1;
            };
            edges.Next.push_back(target());
            edges.Branch.push_back(rng() % 3 == 0 ? -1 : target());
        }
        check(edges, "seed " + std::to_string(seed));
    }

    constexpr std::int32_t depth = 300;
    Edges nested, ladder;
    for (std::int32_t i = 0; i < depth; i++)
    {
        // Level i: a test block branching to the end, then a body block.
        nested.Next.insert(nested.Next.end(), {2 * i + 1, 2 * i + 2});
        // The end is node 600, with 301 predecessors: the 300 tests and the last body. The first
        // test already branches there, so node 0 is its immediate dominator and the climbs from
        // the deep levels are long.
        nested.Branch.insert(nested.Branch.end(), {2 * depth, -1});
        // Rung i: a header that leaves to the next rung and a latch back to
        // it and to the first header.
        ladder.Next.insert(ladder.Next.end(), {2 * i + 1, i + 1 < depth ? 2 * i + 2 : -1});
        // Latches of even rungs return to their own header and those of odd rungs to node 0. Rung
        // 2 loops from node 5 to 4, while rung 1 loops from node 3 to 0. The entry thus becomes a
        // join with 151 incoming edges, 150 from odd rungs and one from rung 0.
        ladder.Branch.insert(ladder.Branch.end(), {i + 1 < depth ? 2 * i + 2 : -1, i % 2 == 0 ? 2 * i : 0});
    }
    // Node 600, the shared end, has no way out.
    nested.Next.push_back(-1);
    nested.Branch.push_back(-1);
    check(nested, "nested");
    check(ladder, "ladder");
}

TEST_F(CfgTest, RegisterUsageOfACallableFunction)
{
    // Inputs are registers whose value on entry may matter, outputs those the function writes. If
    // one side leaves R2 alone, that path has to hand back the caller's R2, so R2 becomes an input
    // as well as an output.
    struct Case
    {
        const char* Name;
        bool WriteBothSides;
        std::vector<Register> Inputs;
        std::vector<Register> Outputs;
    } cases[] = {
        {"both sides", true, {Register(1, RegisterType::General)}, {Register(2, RegisterType::General)}},
        {"one side",
         false,
         {Register(1, RegisterType::General), Register(2, RegisterType::General)},
         {Register(2, RegisterType::General)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // The helpers emit into this one member, so it is destroyed and rebuilt in place to give
        // each case an empty operation list. The destructor has to run before the new object takes
        // over the storage.
        context_.~EmitterContext();
        new (&context_) EmitterContext();
        Operand* otherSide = OperandHelper::Label();
        Operand* join = OperandHelper::Label();
        BranchIfTrue(context_, otherSide, R(1));
        Copy(context_, R(2), C(5));
        Jump(join);
        Mark(otherSide);
        if (c.WriteBothSides)
        {
            Copy(context_, R(2), C(6));
        }
        Mark(join);
        Ret();
        ControlFlowGraph cfg = Cfg();
        // Besides reporting the registers, the pass inserts the copies from and to arguments into
        // the blocks, which the checks below read.
        RegisterUsage::FunctionRegisterUsage usage = RegisterUsage::RunPass(cfg);
        EXPECT_EQ(usage.InArguments, c.Inputs);
        EXPECT_EQ(usage.OutArguments, c.Outputs);
        // Loads open the entry; stores sit right before the return.
        KorvaneTest::IrDump dump;
        EXPECT_EQ(dump.Node(cfg.Blocks[0]->Operations.First()->Value), "R1 = Copy arg0");
        BasicBlock* last = cfg.Blocks.back();
        // Output arguments are numbered after the inputs: R2 goes to arg1 when R1 is the one input
        // and to arg2 when R2 is an input too. The last operation is the return, so the store is
        // the one before it.
        EXPECT_EQ(dump.Node(last->Operations.Last()->Previous()->Value),
                  "arg" + std::to_string(c.Inputs.size()) + " = Copy R2");
    }
}

// The writes are emitted as predicate, flag, general register, so the expected list shows that the
// order comes from the register type and not from the code. Callers and callees must agree on this
// order for arguments to line up.
TEST_F(CfgTest, ArgumentsListGeneralRegistersThenPredicatesThenFlags)
{
    Copy(context_, OperandHelper::Register(Register(0, RegisterType::Predicate)), C(-1));
    Copy(context_, OperandHelper::Register(Register(2, RegisterType::Flag)), C(-1));
    Copy(context_, R(5), C(1));
    Ret();
    ControlFlowGraph cfg = Cfg();
    RegisterUsage::FunctionRegisterUsage usage = RegisterUsage::RunPass(cfg);
    EXPECT_TRUE(usage.InArguments.empty());
    EXPECT_EQ(usage.OutArguments,
              (std::vector<Register>{Register(5, RegisterType::General), Register(0, RegisterType::Predicate),
                                     Register(2, RegisterType::Flag)}));
    EXPECT_THROW(RegisterUsage::RegisterMask().GetMask(6), Quelmar::Common::ArgumentOutOfRangeException);
}

TEST_F(CfgTest, CallsGetTheCalleeRegistersAndACallToTheEntryGetsNone)
{
    // The pointers are kept because the fixup edits these operations in place. The first source is
    // the function number, used as an index into usages.
    auto* call = NewOperation(Instruction::Call, nullptr, {C(1)});
    auto* callEntry = NewOperation(Instruction::Call, nullptr, {C(0)});
    auto* callMissing = NewOperation(Instruction::Call, nullptr, {C(7)});
    context_.Add(call);
    context_.Add(callEntry);
    context_.Add(callMissing);
    Ret();
    ControlFlowGraph cfg = Cfg();
    // With two entries, function 7 lies past the end, and its call has to stay as it was instead
    // of being looked up.
    std::vector<RegisterUsage::FunctionRegisterUsage> usages(2);
    usages[1].InArguments = {Register(3, RegisterType::General)};
    usages[1].OutArguments = {Register(4, RegisterType::General)};
    RegisterUsage::FixupCalls(cfg.Blocks, usages);
    KorvaneTest::IrDump dump;
    // The callee's input R3 is appended after the function number, and its output R4 after the
    // existing null destination.
    EXPECT_EQ(dump.Node(call), "null, R4 = Call 1, R3");
    EXPECT_EQ(dump.Node(callEntry), "null = Call 0");
    EXPECT_EQ(dump.Node(callMissing), "null = Call 7");
}

TEST_F(CfgTest, SsaJoinsBothArmsWithOnePhi)
{
    Operand* elseLabel = OperandHelper::Label();
    Operand* join = OperandHelper::Label();
    BranchIfFalse(context_, elseLabel, P(0));
    Copy(context_, R(0), C(10));
    Jump(join);
    Mark(elseLabel);
    Copy(context_, R(0), C(20));
    Mark(join);
    Observe(0, R(0));
    Ret();
    Function* function = ToSsa();
    std::string text = Dump(*function);
    // The then-arm is b1 and the else-arm b2. The checks look for fragments because the numbers of
    // the locals are not the point here.
    EXPECT_NE(text.find("= Phi [b1: "), std::string::npos) << text;
    EXPECT_NE(text.find("], [b2: "), std::string::npos) << text;
    EXPECT_EQ(text.find(" R0"), std::string::npos) << "no register operand remains\n" << text;
    EXPECT_NE(text.find("BranchIfFalse undef"), std::string::npos) << "P0 is read before any write\n" << text;
}

// R0 is set before the if and again in the then-arm only: the join's phi
// takes the then-arm's value from that arm and the earlier value from the
// block where it was found, the else-arm's dominator. Running the function
// follows both paths.
TEST_F(CfgTest, SsaPhiNamesTheBlockWhereTheValueWasFound)
{
    Operand* elseLabel = OperandHelper::Label();
    Operand* join = OperandHelper::Label();
    // Local memory 1 holds the input word and local memory 0 the results, so the input never shows
    // up among the observed values.
    Operand* input = Load(context_, StorageKind::LocalMemory, 1, C(0));
    Copy(context_, P(0), ICompareNotEqual(context_, input, C(0)));
    Copy(context_, R(0), C(10));
    BranchIfFalse(context_, elseLabel, P(0));
    Copy(context_, R(0), C(20));
    Jump(join);
    Mark(elseLabel);
    // Leaves a trace of the else-arm in word 1, so the run can tell which path was taken and not
    // just which value arrived.
    Observe(1, C(1));
    Mark(join);
    Observe(0, R(0));
    Ret();
    Function* function = ToSsa();
    std::string text = Dump(*function);
    EXPECT_NE(text.find("= Phi [b1: %"), std::string::npos) << text;
    EXPECT_NE(text.find("], [b0: %"), std::string::npos) << "the else-arm b2 finds R0 in b0\n" << text;

    for (bool p0 : {false, true})
    {
        KorvaneTest::IrInterpreter interpreter;
        interpreter.SetMemoryWord(StorageKind::LocalMemory, 1, 0, p0 ? 1 : 0);
        Function* functions[] = {function};
        interpreter.RunFunctions(functions, 0);
        // With input 1 the then-arm runs, giving word 0 = 20 and leaving word 1 at 0. With input 0
        // the else-arm sets word 1 to 1 and R0 keeps its earlier 10.
        EXPECT_EQ(interpreter.MemoryWord(StorageKind::LocalMemory, 0, 0), p0 ? 20u : 10u) << text;
        EXPECT_EQ(interpreter.MemoryWord(StorageKind::LocalMemory, 0, 1), p0 ? 0u : 1u) << text;
    }
}

TEST_F(CfgTest, SsaReadsTheIncomingValueWhenAnInstructionRewritesItsSource)
{
    Copy(context_, R(0), C(1));
    Operand* sum = IAdd(context_, R(0), C(1));
    Copy(context_, R(0), sum);
    Operand* again = IAdd(context_, R(0), R(0));
    Observe(0, again);
    Ret();
    // Called for its effect on the operations: `again` still points to its add, whose register
    // sources have been replaced by then.
    Function* function = ToSsa();
    auto* add = NodeCast<Operation>(again->Assignment);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->GetSource(0), add->GetSource(1)) << "two reads in one block share one operand";
    EXPECT_EQ(add->GetSource(0)->Type, OperandType::LocalVariable);
    (void)function;
}

// Looks for a space, then R, P or F, then a digit, as in "Add R0". The digit keeps words such as "
// Phi" from matching. Text shorter than three characters never enters the loop, and the cast is
// needed because isdigit is undefined for negative char values.
bool HasRegisterOperand(const std::string& text)
{
    for (std::size_t i = 0; i + 2 < text.size(); i++)
    {
        if (text[i] == ' ' && (text[i + 1] == 'R' || text[i + 1] == 'P' || text[i + 1] == 'F') &&
            std::isdigit(static_cast<unsigned char>(text[i + 2])))
        {
            return true;
        }
    }
    return false;
}

// A loop at the very entry over registers with a branch inside must store
// the same values before and after SSA construction.
TEST_F(CfgTest, SsaKeepsTheBehaviourOfALoopAtTheEntry)
{
    // do { limit = mem[1][0]; if (r0 == limit) break; if (r0 & 1) r1 += r0; else r1 ^= 3; r0++; }
    // then mem[0] = {r0, r1}. r0 and r1 start undefined, which reads as 0.
    Operand* header = OperandHelper::Label();
    Operand* odd = OperandHelper::Label();
    Operand* next = OperandHelper::Label();
    Operand* exit = OperandHelper::Label();
    // The label is the very first operation and also the target of the back edge. The graph
    // therefore needs an empty entry block in front, so that the header's phis have an edge for
    // the values from before the loop.
    Mark(header);
    Operand* limit = Load(context_, StorageKind::LocalMemory, 1, C(0));
    Operand* done = ICompareEqual(context_, R(0), limit);
    BranchIfTrue(context_, exit, done);
    Operand* bit = BitwiseAnd(context_, R(0), C(1));
    Operand* isOdd = ICompareNotEqual(context_, bit, C(0));
    BranchIfTrue(context_, odd, isOdd);
    Operand* flipped = BitwiseExclusiveOr(context_, R(1), C(3));
    Copy(context_, R(1), flipped);
    Jump(next);
    Mark(odd);
    Operand* added = IAdd(context_, R(1), R(0));
    Copy(context_, R(1), added);
    Mark(next);
    Operand* incremented = IAdd(context_, R(0), C(1));
    Copy(context_, R(0), incremented);
    Jump(header);
    Mark(exit);
    Observe(0, R(0));
    Observe(1, R(1));
    Ret();

    std::vector<std::uint32_t> limits{0, 1, 2, 7, 20};
    std::vector<std::array<std::uint32_t, 2>> expected;
    // The expected words must be taken before SSA construction, which rewrites these same
    // operations.
    for (std::uint32_t value : limits)
    {
        KorvaneTest::IrInterpreter flat;
        flat.SetMemoryWord(StorageKind::LocalMemory, 1, 0, value);
        flat.RunOperations(context_.Operations());
        expected.push_back({flat.MemoryWord(StorageKind::LocalMemory, 0, 0),
                            flat.MemoryWord(StorageKind::LocalMemory, 0, 1)});
    }
    // With limit 7, r0 runs from 0 to 6 and r1 becomes 3, 4, 7, 10, 9, 14, 13. Fixed numbers here
    // make sure the reference run itself is right, not merely equal to the later one.
    EXPECT_EQ(expected[3][0], 7u);
    EXPECT_EQ(expected[3][1], 13u);

    Function* function = ToSsa();
    std::string text = Dump(*function);
    EXPECT_FALSE(HasRegisterOperand(text)) << text;
    EXPECT_TRUE(function->Blocks[0]->Predecessors.empty());
    EXPECT_NE(text.find("Phi"), std::string::npos);

    for (std::size_t i = 0; i < limits.size(); i++)
    {
        // A new interpreter for each limit keeps the memory of one run from reaching the next.
        KorvaneTest::IrInterpreter ssa;
        ssa.SetMemoryWord(StorageKind::LocalMemory, 1, 0, limits[i]);
        Function* functions[] = {function};
        ssa.RunFunctions(functions, 0);
        EXPECT_EQ(ssa.MemoryWord(StorageKind::LocalMemory, 0, 0), expected[i][0]) << limits[i];
        EXPECT_EQ(ssa.MemoryWord(StorageKind::LocalMemory, 0, 1), expected[i][1]) << limits[i];
    }
}

} // namespace
