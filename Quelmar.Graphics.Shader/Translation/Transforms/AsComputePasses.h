#pragma once

#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// The two rewrites of a vertex or geometry program run as a compute
// program, in their order: VertexToCompute, then GeometryToCompute. Each
// runs when its enabling test passes and visits every operation of the
// function once; the walk goes on after the node a rewrite returns.
class AsComputePasses
{
public:
    AsComputePasses() = delete;

    static void Run(TransformContext& context);
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
