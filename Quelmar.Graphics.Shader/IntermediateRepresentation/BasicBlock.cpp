/*
 * Maintains the control-flow edges and the node order of a block. SetNext and SetBranch both go
 * through AddSuccessor and store what it returns, so it changes only predecessor lists. Append
 * uses GetLastOp and IsControlFlowInst to decide where a new node goes.
 */
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

#include <algorithm>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

BasicBlock* BasicBlock::AddSuccessor(BasicBlock* oldBlock, BasicBlock* newBlock)
{
    if (oldBlock)
    {
        auto& list = oldBlock->Predecessors;
        auto it = std::find(list.begin(), list.end(), this);
        if (it != list.end())
        {
            // Erases a single entry: if Next and Branch lead to the same block, the entry of the
            // other edge has to stay.
            list.erase(it);
        }
    }
    if (newBlock)
    {
        newBlock->Predecessors.push_back(this);
    }
    return newBlock;
}

INode* BasicBlock::GetLastOp() const
{
    return Operations.Last() ? Operations.Last()->Value : nullptr;
}

BasicBlock::Node* BasicBlock::Append(INode* node)
{
    // Null for an empty block or a final PhiNode; both then take the plain add at the end.
    auto* last = NodeCast<Operation>(GetLastOp());
    if (last && IsControlFlowInst(last->Inst))
    {
        return Operations.AddBefore(Operations.Last(), node);
    }
    return Operations.AddLast(node);
}

bool BasicBlock::IsControlFlowInst(Instruction inst)
{
    switch (inst)
    {
    case Instruction::Branch:
    case Instruction::BranchIfFalse:
    case Instruction::BranchIfTrue:
    case Instruction::Discard:
    case Instruction::Return:
        return true;
    default:
        return false;
    }
}

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
