#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation
{

// The blocks of one function, cut from its flat operation list at labels
// and branches, with the unreachable ones removed and a depth-first
// post-order (fall-through explored before the branch target).
class ControlFlowGraph
{
public:
    explicit ControlFlowGraph(std::vector<IntermediateRepresentation::BasicBlock*> blocks);

    // Cuts the list into blocks. The entry block never has predecessors: when
    // the first operation is a backward-branch target, an empty entry block
    // is put in front of it. An empty list is an ArgumentException.
    static ControlFlowGraph Create(std::span<IntermediateRepresentation::Operation* const> operations);

    // Whether Create ends the current block after an operation with this
    // instruction (exactly Branch, BranchIfFalse or BranchIfTrue). A block
    // also starts at every MarkLabel.
    static bool EndsBlock(IntermediateRepresentation::Instruction inst)
    {
        using IntermediateRepresentation::Instruction;
        return inst == Instruction::Branch || inst == Instruction::BranchIfFalse ||
               inst == Instruction::BranchIfTrue;
    }

    // The node is an operation whose instruction is exactly Branch, Discard
    // or Return.
    static bool EndsWithUnconditionalInst(const IntermediateRepresentation::INode* node);

    std::vector<IntermediateRepresentation::BasicBlock*> Blocks;
    std::vector<IntermediateRepresentation::BasicBlock*> PostOrderBlocks;
    std::vector<std::int32_t> PostOrderIndex;
    // False when Create saw no Call operation, so call fix-ups have nothing
    // to do; a graph made from blocks directly claims calls.
    bool MayHaveCalls = true;

private:
    static void RemoveUnreachableBlocks(std::vector<IntermediateRepresentation::BasicBlock*>& blocks);
};

} // namespace Quelmar::Graphics::Shader::Translation
