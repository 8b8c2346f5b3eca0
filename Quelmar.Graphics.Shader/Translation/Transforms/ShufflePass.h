#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/FeatureFlags.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// Guest warp shuffles carry a clamp and a segment mask and report whether
// the source lane was in range; host shuffles do neither. Each guest
// shuffle becomes a call of a helper that computes the source lane and the
// flag, or, for a plain full-warp index shuffle on a 32-lane host, the host
// shuffle with a range test.
class ShufflePass
{
public:
    ShufflePass() = delete;

    // Programs that shuffle.
    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);

    static IntermediateRepresentation::BasicBlock::Node*
    RunPass(TransformContext& context, IntermediateRepresentation::BasicBlock::Node* node);
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
