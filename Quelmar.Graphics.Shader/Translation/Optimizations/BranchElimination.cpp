#include "Quelmar.Graphics.Shader/Translation/Optimizations/BranchElimination.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"

#include <unordered_set>

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::PhiNode;

namespace
{

bool IsBranch(Instruction inst)
{
    return inst == Instruction::Branch || inst == Instruction::BranchIfFalse || inst == Instruction::BranchIfTrue;
}

// The value the phi takes when control comes from the block (its first
// source for the block), or null.
Operand* PhiValue(const PhiNode& phi, const BasicBlock* from)
{
    for (std::int32_t i = 0; i < phi.SourcesCount(); i++)
    {
        if (phi.GetBlock(i) == from)
        {
            return phi.GetSource(i);
        }
    }
    return nullptr;
}

// Whether every phi of the target takes the same value from both blocks:
// only then may control from `from` reach the target by way of `through`
// instead (a phi tells its predecessors apart).
bool SamePhiValues(const BasicBlock& target, const BasicBlock* from, const BasicBlock* through)
{
    for (const BasicBlock::Node* node = target.Operations.First(); node; node = node->Next())
    {
        const auto* phi = NodeCast<PhiNode>(node->Value);
        if (phi && PhiValue(*phi, from) != PhiValue(*phi, through))
        {
            return false;
        }
    }
    return true;
}

} // namespace

bool BranchElimination::RunPass(BasicBlock& block)
{
    if (!block.HasBranch())
    {
        return false;
    }
    const auto* branch = NodeCast<Operation>(block.GetLastOp());
    if (!branch || !IsBranch(branch->Inst))
    {
        return false;
    }
    BasicBlock* nextBlock = Next(&block);
    if (!nextBlock || !IsRedundantBranch(*branch, *nextBlock) || !SamePhiValues(*block.Branch(), &block, nextBlock))
    {
        return false;
    }
    block.SetBranch(nullptr);
    return true;
}

bool BranchElimination::IsRedundantBranch(const Operation& current, const BasicBlock& nextBlock)
{
    const auto* first = nextBlock.Operations.First();
    const auto* next = first ? NodeCast<Operation>(first->Value) : nullptr;
    return next && next->Inst == Instruction::Branch && current.Dest() && next->Dest() == current.Dest();
}

BasicBlock* BranchElimination::Next(BasicBlock* block)
{
    BasicBlock* next = block ? block->Next() : nullptr;
    if (!next || next->Operations.Count() != 0)
    {
        return next;
    }
    // Remembers the empty blocks passed: a cycle of them must not make the
    // walk endless.
    std::unordered_set<const BasicBlock*> passed;
    while (next && next->Operations.Count() == 0)
    {
        if (next->HasBranch())
        {
            throw Common::InvalidOperationException("Found a bogus empty block that \"ends with a branch\".");
        }
        if (!passed.insert(next).second)
        {
            return nullptr;
        }
        next = next->Next();
    }
    return next;
}

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
