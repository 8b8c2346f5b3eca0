#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/FeatureFlags.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// A constant-buffer load that picks a vector component by a run-time index
// becomes one load per component and a chain of selects.
class VectorComponentSelect
{
public:
    VectorComponentSelect() = delete;

    // No host needs it: it answers false for every input.
    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);

    static IntermediateRepresentation::BasicBlock::Node*
    RunPass(TransformContext& context, IntermediateRepresentation::BasicBlock::Node* node);
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
