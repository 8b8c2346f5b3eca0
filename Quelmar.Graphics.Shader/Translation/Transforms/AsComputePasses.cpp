/*
 * Drives both rewrites over the blocks of one function through a shared walk, which tests a pass
 * once up front and then hands it the operation nodes in block order.
 */
#include "Quelmar.Graphics.Shader/Translation/Transforms/AsComputePasses.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/GeometryToCompute.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/VertexToCompute.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

namespace
{

template <typename Pass> void RunNodePass(TransformContext& context)
{
    if (!Pass::IsEnabled(*context.GpuAccessor, context.Stage, context.TargetLanguage, *context.UsedFeatures))
    {
        return;
    }
    for (IntermediateRepresentation::BasicBlock* block : context.Blocks)
    {
        for (auto* node = block->Operations.First(); node != nullptr; node = node->Next())
        {
            if (IntermediateRepresentation::NodeCast<IntermediateRepresentation::Operation>(node->Value) !=
                nullptr)
            {
                // The pass may delete the node it was given, so the walk steps on from the node it
                // returns, which must be non-null and still linked in this list.
                node = Pass::RunPass(context, node);
            }
        }
    }
}

} // namespace

void AsComputePasses::Run(TransformContext& context)
{
    RunNodePass<VertexToCompute>(context);
    RunNodePass<GeometryToCompute>(context);
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
