#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"

#include <span>

namespace Quelmar::Graphics::Shader::Translation
{

// Immediate dominators and dominance frontiers of a function's blocks.
class Dominance
{
public:
    Dominance() = delete;

    // Sets the immediate dominator of every block reachable from the entry
    // (the entry dominates itself).
    static void FindDominators(ControlFlowGraph& cfg);

    // Fills the dominance frontiers; needs the immediate dominators.
    static void FindDominanceFrontiers(std::span<IntermediateRepresentation::BasicBlock* const> blocks);
};

} // namespace Quelmar::Graphics::Shader::Translation
