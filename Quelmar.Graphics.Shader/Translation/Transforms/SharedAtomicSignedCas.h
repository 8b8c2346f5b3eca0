#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/FeatureFlags.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// Signed atomic minimum and maximum on shared memory, which the GLSL target
// lacks for its unsigned shared words, become calls of a compare-and-swap
// helper.
class SharedAtomicSignedCas
{
public:
    SharedAtomicSignedCas() = delete;

    // Compute programs that use shared memory, on targets other than SPIR-V.
    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);

    static IntermediateRepresentation::BasicBlock::Node*
    RunPass(TransformContext& context, IntermediateRepresentation::BasicBlock::Node* node);
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
