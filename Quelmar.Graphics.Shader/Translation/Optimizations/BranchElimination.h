#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

// Drops a conditional branch whose fall-through path (past any empty
// blocks) starts with an unconditional branch to the same label: both ways
// lead to the same place, unless a phi of that place takes different values
// from the two ways (then the branch stays).
class BranchElimination
{
public:
    BranchElimination() = delete;

    // True when the block's branch target was cleared; the caller then
    // removes the block's last node (the branch).
    static bool RunPass(IntermediateRepresentation::BasicBlock& block);

    // The next block starts with an unconditional branch to the label the
    // current branch goes to.
    static bool IsRedundantBranch(const IntermediateRepresentation::Operation& current,
                                  const IntermediateRepresentation::BasicBlock& nextBlock);
    // The next block with nodes in fall-through order, or null. An empty
    // block with a branch target is an InvalidOperationException.
    static IntermediateRepresentation::BasicBlock* Next(IntermediateRepresentation::BasicBlock* block);
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
