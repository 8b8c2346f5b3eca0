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

// A vertex program run as a compute program, one invocation per vertex
// (x) and instance (y): vertex inputs are computed from the invocation id,
// the vertex-information buffer and a fetch from each attribute's buffer
// texture; outputs go to the local vertex record that the epilogue copies
// to the vertex-output buffer.
class VertexToCompute
{
public:
    VertexToCompute() = delete;

    // When the translation runs vertex and geometry programs as compute.
    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);

    // Rewrites one node; returns the node the walk continues after.
    static IntermediateRepresentation::BasicBlock::Node*
    RunPass(TransformContext& context, IntermediateRepresentation::BasicBlock::Node* node);
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
