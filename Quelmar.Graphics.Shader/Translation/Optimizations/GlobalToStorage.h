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

// STAND-IN: the conversion of global-memory accesses to storage-buffer and
// device-address accesses is not built yet. Only its last resort exists:
// every global-memory operation is noted and made harmless (a load or atomic
// yields 0, a store vanishes), so no global access reaches the code
// generators, which cannot address guest memory by itself. The real pass
// replaces this one.
class GlobalToStorage
{
public:
    GlobalToStorage() = delete;

    static void RunPass(HelperFunctionManager* helperFunctionManager,
                        std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                        ResourceManager& resourceManager, IGpuAccessor& gpuAccessor,
                        TargetLanguage targetLanguage);
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
