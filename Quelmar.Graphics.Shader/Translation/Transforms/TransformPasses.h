#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionName.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// Drives one transform pass over one function. A pass is a class with
//
//   static bool IsEnabled(IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags);
//   static BasicBlock::Node* RunPass(TransformContext&, BasicBlock::Node* node);
//
// RunPass sees every node that holds an operation (phis are skipped) and
// returns the node the walk continues after: the node itself when it stays,
// or the last node it inserted in place of it.
class TransformPasses
{
public:
    TransformPasses() = delete;

    template <typename Pass> static void RunPass(TransformContext& context)
    {
        if (!Pass::IsEnabled(*context.GpuAccessor, context.Stage, context.TargetLanguage,
                             *context.UsedFeatures))
        {
            return;
        }
        for (std::size_t index = 0; index < context.Blocks.size(); index++)
        {
            IntermediateRepresentation::BasicBlock* block = context.Blocks[index];
            for (auto* node = block->Operations.First(); node != nullptr; node = node->Next())
            {
                if (IntermediateRepresentation::NodeCast<IntermediateRepresentation::Operation>(node->Value))
                {
                    node = Pass::RunPass(context, node);
                }
            }
        }
    }

    // Replaces `operation` (sources: the shared memory's id, a word offset
    // and a value) by a call of the helper `name` made for that memory,
    // with the word offset and the value. The call takes the operation's
    // destination over, if it has one. Returns the call's node.
    static IntermediateRepresentation::BasicBlock::Node* ReplaceWithSharedMemoryHelperCall(
        TransformContext& context, IntermediateRepresentation::BasicBlock::Node* node,
        IntermediateRepresentation::Operation* operation, HelperFunctionName name);
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
