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

// STAND-IN: turning bindless texture accesses into indexed texture arrays is
// not built yet. Both entry points leave the IR unchanged; the real pass
// replaces this file.
class BindlessToArray
{
public:
    BindlessToArray() = delete;

    // The SPIR-V run.
    static void RunPass(IntermediateRepresentation::BasicBlock& /*block*/, ResourceManager& /*resourceManager*/,
                        IGpuAccessor& /*gpuAccessor*/)
    {
    }

    // The GLSL run.
    static void RunPassOgl(IntermediateRepresentation::BasicBlock& /*block*/,
                           ResourceManager& /*resourceManager*/)
    {
    }
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
