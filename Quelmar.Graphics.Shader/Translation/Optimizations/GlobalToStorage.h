#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"

#include <span>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation
{
class HelperFunctionManager;
class ResourceManager;
} // namespace Quelmar::Graphics::Shader::Translation

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

// STAND-IN: the conversion of global-memory accesses to storage-buffer
// accesses is not built yet. This entry point leaves the IR unchanged; the
// real pass replaces this file.
class GlobalToStorage
{
public:
    GlobalToStorage() = delete;

    static void RunPass(HelperFunctionManager* /*helperFunctionManager*/,
                        std::span<IntermediateRepresentation::BasicBlock* const> /*blocks*/,
                        ResourceManager& /*resourceManager*/, IGpuAccessor& /*gpuAccessor*/,
                        TargetLanguage /*targetLanguage*/)
    {
    }
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
