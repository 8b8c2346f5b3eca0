#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation
{
class ResourceManager;
}

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

// Resolves bindless texture and image accesses to bound ones. Tracing a
// handle back to the constant buffer that holds it is not built yet, so
// every bindless access is one whose handle source cannot be found: it is
// noted, its destinations read 0 and the access is removed, leaving no
// operation without a binding for the code generators.
class BindlessElimination
{
public:
    BindlessElimination() = delete;

    static void RunPass(IntermediateRepresentation::BasicBlock& block, ResourceManager& resourceManager,
                        IGpuAccessor& gpuAccessor);
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
