#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/FeatureFlags.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// Vertex programs that read the draw parameters from constant buffer 0
// (words 400 to 402) need the host to fill them in: the pass notes the
// feature and leaves the code as it is.
class DrawParametersReplace
{
public:
    DrawParametersReplace() = delete;

    // Vertex programs.
    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);

    static IntermediateRepresentation::BasicBlock::Node*
    RunPass(TransformContext& context, IntermediateRepresentation::BasicBlock::Node* node);

    // Some source reads word 400, 401 or 402 of constant buffer 0.
    static bool HasConstantBufferDrawParameters(const IntermediateRepresentation::Operation& operation);
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
