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

// STAND-IN: resolving bindless texture handles to bound textures is not
// built yet. This entry point leaves the IR unchanged; the real pass
// replaces this file.
class BindlessElimination
{
public:
    BindlessElimination() = delete;

    static void RunPass(IntermediateRepresentation::BasicBlock& /*block*/, ResourceManager& /*resourceManager*/,
                        IGpuAccessor& /*gpuAccessor*/)
    {
    }
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
