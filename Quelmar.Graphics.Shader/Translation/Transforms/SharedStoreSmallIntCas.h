#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/FeatureFlags.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// 8- and 16-bit shared-memory stores (byte-addressed, which host shared
// memory is not) become calls of a helper that rewrites the word holding
// them with a compare-and-swap loop, so stores of other invocations to the
// word's other bytes are kept.
class SharedStoreSmallIntCas
{
public:
    SharedStoreSmallIntCas() = delete;

    // Compute programs that use shared memory.
    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);

    static IntermediateRepresentation::BasicBlock::Node*
    RunPass(TransformContext& context, IntermediateRepresentation::BasicBlock::Node* node);
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
