#include "Quelmar.Graphics.Shader/Translation/Optimizations/BranchElimination.h"

#include "Quelmar.Common/Exception.h"

#include <unordered_set>

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::Operation;

namespace
{

bool IsBranch(Instruction inst)
{
    return inst == Instruction::Branch || inst == Instruction::BranchIfFalse || inst == Instruction::BranchIfTrue;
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
    if (!nextBlock || !IsRedundantBranch(*branch, *nextBlock))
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
