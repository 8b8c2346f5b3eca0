#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

#include <cstdint>
#include <span>

namespace Quelmar::Graphics::Shader::Translation
{
class ResourceManager;
}

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

// Cleans up one function's SSA-form IR: constant folding, simplification,
// copy and phi propagation, dead-code removal and a few idiom rewrites,
// repeated until nothing changes, around the memory and texture passes.
class Optimizer
{
public:
    Optimizer() = delete;

    // The whole sequence for one function; a function without blocks is
    // left alone. The context's resource manager and accessor must be set.
    static void RunPass(TransformContext& context);

    // Sweeps the blocks until a sweep changes nothing, or nothing another
    // sweep could act on (it only removed nodes released before); returns
    // the number of sweeps made (at least 1). Sweeps after the first look
    // only at the nodes a change may have affected since they were last
    // looked at, which comes out the same as looking at all of them. Every
    // change removes a node or turns an UnpackHalf2x16 or SwizzleAdd into a
    // Copy, Ddx or Ddy, and nothing adds nodes or creates those two, so the
    // loop always ends. Derivatives
    // exist in fragment programs only: elsewhere (matchDerivatives false) the
    // quad shuffles stay as they are, since a module of another stage may
    // not hold a derivative instruction.
    static std::int32_t RunOptimizationPasses(std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                                              ResourceManager& resourceManager, bool matchDerivatives = true);

    // Unlinks the node from the block and drops its uses of its sources.
    // Assigning nodes left without uses (and removable: no side effects, no
    // used destination) lose their own uses too, transitively; they stay in
    // their blocks for a later sweep to remove. Returns whether any use was
    // dropped (false for a node released that way earlier).
    static bool RemoveNode(IntermediateRepresentation::BasicBlock& block,
                           IntermediateRepresentation::BasicBlock::Node* node);

private:
    static void EliminateMultiplyByFragmentCoordW(IntermediateRepresentation::BasicBlock& block);
    static void EliminateMultiplyByFragmentCoordW(IntermediateRepresentation::Operation& operation);
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
