#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"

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

// Bindless texture accesses whose handle is read from a constant buffer at a
// run-time index become accesses to a texture array indexed at run time.
// Runs on each block before BindlessElimination, which handles the rest.
class BindlessToArray
{
public:
    BindlessToArray() = delete;

    // The SPIR-V run: a handle loaded from any constant buffer at a run-time
    // index (optionally OR'ed with a separate sampler word) selects one of 32
    // entries, the number of the 64-bit entry within the buffer, clamped to 31.
    static void RunPass(IntermediateRepresentation::BasicBlock& block, ResourceManager& resourceManager,
                        IGpuAccessor& gpuAccessor);

    // The GLSL run: only handles read from constant buffer 2 at x + c bind a
    // 4-entry array at handle c / 4, indexed by x >> 3, clamped to 3.
    static void RunPassOgl(IntermediateRepresentation::BasicBlock& block, ResourceManager& resourceManager);

private:
    static bool TryConvert(IntermediateRepresentation::BasicBlock& block, ResourceManager& resourceManager,
                           IntermediateRepresentation::TextureOperation& texOp,
                           IntermediateRepresentation::BasicBlock::Node* node);
    static bool TryConvertOgl(ResourceManager& resourceManager, IntermediateRepresentation::TextureOperation& texOp,
                              IntermediateRepresentation::BasicBlock::Node* node);
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
