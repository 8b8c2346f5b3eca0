#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/FeatureFlags.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// Adapts texture and image operations to the host: integer texel
// coordinates and queried 2D sizes go through the resolution-scaling
// helpers, gathers get the host's sub-texel bias, and offsets that are not
// constants become coordinate arithmetic.
class TexturePass
{
public:
    TexturePass() = delete;

    // Every stage, language and feature set.
    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);

    // Rewrites the texture operation at `node`, if it is one; returns the
    // node the walk continues after.
    static IntermediateRepresentation::BasicBlock::Node* RunPass(TransformContext& context,
                                                                 IntermediateRepresentation::BasicBlock::Node* node);

    // The largest gather-bias precision used: a half sub-texel step finer
    // than the float's fraction moves no coordinate.
    static constexpr std::int32_t MaxGatherBiasPrecision = 23;
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
