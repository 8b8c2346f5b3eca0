#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/FeatureFlags.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// A geometry program run as a compute program, one invocation per input
// primitive (x), instance (y) and geometry invocation (z): inputs are read
// from the records the vertex stage left in the vertex-output buffer,
// outputs go to the local vertex record, and each emitted vertex or
// primitive end is appended to this invocation's ranges of the geometry
// vertex and index buffers. Emits beyond the ranges are dropped.
class GeometryToCompute
{
public:
    GeometryToCompute() = delete;

    // When the translation runs vertex and geometry programs as compute.
    static bool IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, TargetLanguage targetLanguage,
                          FeatureFlags usedFeatures);

    // The geometry invocations per input primitive: the header's count,
    // with 0 taken as 1.
    static std::int32_t GetThreadsPerInputPrimitive(const ShaderDefinitions& definitions);

    // Rewrites one node; returns the node the walk continues after.
    static IntermediateRepresentation::BasicBlock::Node*
    RunPass(TransformContext& context, IntermediateRepresentation::BasicBlock::Node* node);
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
