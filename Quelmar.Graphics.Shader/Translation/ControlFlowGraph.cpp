#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Common/FlatHashMap.h"

#include <span>
#include <cstdint>
#include <unordered_set>

namespace Quelmar::Graphics::Shader::Translation
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::Operation;

namespace
{

// Whether a block sits in the list at its own index.
bool InList(const BasicBlock* block, std::span<BasicBlock* const> blocks)
{
    return block->Index >= 0 && static_cast<std::size_t>(block->Index) < blocks.size() &&
           blocks[static_cast<std::size_t>(block->Index)] == block;
}

// A set of blocks, flat over the blocks of a list (by their index); a block
// outside the list goes to a side set.
class BlockMarks
{
public:
    explicit BlockMarks(std::span<BasicBlock* const> blocks) : blocks_(blocks), marks_(blocks.size(), 0) {}

    // Whether the block was not marked before.
    bool Mark(BasicBlock* block)
    {
        if (InList(block, blocks_))
        {
            char& mark = marks_[static_cast<std::size_t>(block->Index)];
            bool added = mark == 0;
            mark = 1;
            return added;
        }
        return others_.insert(block).second;
    }

    bool Contains(BasicBlock* block) const
    {
        return InList(block, blocks_) ? marks_[static_cast<std::size_t>(block->Index)] != 0
                                      : others_.contains(block);
    }

private:
    std::span<BasicBlock* const> blocks_;
    std::vector<char> marks_;
    std::unordered_set<BasicBlock*> others_;
};

} // namespace

ControlFlowGraph::ControlFlowGraph(std::vector<BasicBlock*> blocks) : Blocks(std::move(blocks))
{
    PostOrderIndex.assign(Blocks.size(), 0);
    if (Blocks.empty())
    {
        return;
    }
    BlockMarks visited(Blocks);
    visited.Mark(Blocks[0]);
    std::vector<BasicBlock*> stack{Blocks[0]};
    while (!stack.empty())
    {
        BasicBlock* block = stack.back();
        stack.pop_back();
        if (block->Next() && visited.Mark(block->Next()))
        {
            stack.push_back(block);
            stack.push_back(block->Next());
        }
        else if (block->Branch() && visited.Mark(block->Branch()))
        {
            stack.push_back(block);
            stack.push_back(block->Branch());
        }
        else
        {
            if (block->Index >= 0 && static_cast<std::size_t>(block->Index) < PostOrderIndex.size())
            {
                PostOrderIndex[block->Index] = static_cast<std::int32_t>(PostOrderBlocks.size());
            }
            PostOrderBlocks.push_back(block);
        }
    }
}

bool ControlFlowGraph::EndsWithUnconditionalInst(const INode* node)
{
    const auto* operation = NodeCast<Operation>(node);
    if (!operation)
    {
        return false;
    }
    return operation->Inst == Instruction::Branch || operation->Inst == Instruction::Discard ||
           operation->Inst == Instruction::Return;
}

ControlFlowGraph ControlFlowGraph::Create(std::span<Operation* const> operations)
{
    if (operations.empty())
    {
        throw Common::ArgumentException("A function needs at least one operation.", "operations");
    }

    // The block of each label operand (null until the label has one).
    Common::FlatHashMap<std::uint64_t, BasicBlock*> labels;
    auto blockOf = [&](const Operand* label) -> BasicBlock*& {
        return labels.GetOrAdd(reinterpret_cast<std::uintptr_t>(label));
    };
    std::vector<BasicBlock*> blocks;
    // The branch targets in program order, for placing those no label placed.
    std::vector<BasicBlock*> branchTargets;
    BasicBlock* current = nullptr;
    bool needsNewBlock = true;

    auto place = [&](BasicBlock* block) {
        block->Index = static_cast<std::int32_t>(blocks.size());
        blocks.push_back(block);
        if (current && !EndsWithUnconditionalInst(current->GetLastOp()))
        {
            current->SetNext(block);
        }
        current = block;
    };

    bool sawCall = false;
    for (std::size_t i = 0; i < operations.size(); i++)
    {
        Operation* operation = operations[i];
        sawCall = sawCall || operation->Inst == Instruction::Call;
        if (operation->Inst == Instruction::MarkLabel)
        {
            BasicBlock*& block = blockOf(operation->DestsCount() > 0 ? operation->GetDest(0) : nullptr);
            if (!block)
            {
                block = Common::New<BasicBlock>();
            }
            place(block);
            needsNewBlock = false;
            continue;
        }

        if (needsNewBlock)
        {
            place(Common::New<BasicBlock>());
        }
        current->Operations.AddLast(operation);

        Instruction inst = operation->Inst;
        needsNewBlock = EndsBlock(inst);
        if (needsNewBlock)
        {
            BasicBlock*& target = blockOf(operation->DestsCount() > 0 ? operation->GetDest(0) : nullptr);
            if (!target)
            {
                target = Common::New<BasicBlock>();
            }
            current->SetBranch(target);
            branchTargets.push_back(target);
        }
    }

    // A label that is branched to but never marked still needs a block in the
    // list: it becomes an empty block at the end.
    for (BasicBlock* target : branchTargets)
    {
        if (!InList(target, blocks))
        {
            target->Index = static_cast<std::int32_t>(blocks.size());
            blocks.push_back(target);
        }
    }

    // The entry must not be a branch target: its phis and argument loads
    // would run on every back edge. Put an empty block in front.
    if (!blocks[0]->Predecessors.empty())
    {
        BasicBlock* entry = Common::New<BasicBlock>();
        entry->SetNext(blocks[0]);
        blocks.insert(blocks.begin(), entry);
        for (std::size_t i = 0; i < blocks.size(); i++)
        {
            blocks[i]->Index = static_cast<std::int32_t>(i);
        }
    }

    RemoveUnreachableBlocks(blocks);
    ControlFlowGraph graph(std::move(blocks));
    graph.MayHaveCalls = sawCall;
    return graph;
}

// Removes every block the walk from the entry does not reach, cycles cut off
// from the entry included, and renumbers the rest.
void ControlFlowGraph::RemoveUnreachableBlocks(std::vector<BasicBlock*>& blocks)
{
    BlockMarks reached(blocks);
    reached.Mark(blocks[0]);
    std::vector<BasicBlock*> work{blocks[0]};
    while (!work.empty())
    {
        BasicBlock* block = work.back();
        work.pop_back();
        for (BasicBlock* successor : {block->Next(), block->Branch()})
        {
            if (successor && reached.Mark(successor))
            {
                work.push_back(successor);
            }
        }
    }

    std::vector<BasicBlock*> kept;
    kept.reserve(blocks.size());
    for (BasicBlock* block : blocks)
    {
        if (reached.Contains(block))
        {
            kept.push_back(block);
        }
        else
        {
            block->SetNext(nullptr);
            block->SetBranch(nullptr);
        }
    }
    for (std::size_t i = 0; i < kept.size(); i++)
    {
        kept[i]->Index = static_cast<std::int32_t>(i);
    }
    blocks = std::move(kept);
}

} // namespace Quelmar::Graphics::Shader::Translation
