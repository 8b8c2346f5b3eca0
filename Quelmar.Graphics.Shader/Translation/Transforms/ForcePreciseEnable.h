#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/FeatureFlags.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// On hosts that compute with reduced precision, 1.0 / (x + c) loses the
// guest's exact result where the sum nearly cancels: the addition is marked
// precise, so the host may not fuse or reorder it.
class ForcePreciseEnable
{
public:
    ForcePreciseEnable() = delete;

    // Fragment programs on hosts with reduced precision.
    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);

    static IntermediateRepresentation::BasicBlock::Node*
    RunPass(TransformContext& context, IntermediateRepresentation::BasicBlock::Node* node);
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
