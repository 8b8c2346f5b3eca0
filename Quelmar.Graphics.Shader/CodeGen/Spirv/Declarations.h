#pragma once

#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/StructuredIr/IoDefinition.h"
#include "Quelmar.Graphics.Shader/StructuredIr/ShaderProperties.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"
#include "Spv.Builder/Instruction.h"
#include "Spv.Builder/Specification.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::StructuredIr
{
class StructuredFunction;
class StructuredProgramInfo;
} // namespace Quelmar::Graphics::Shader::StructuredIr

namespace Quelmar::Graphics::Shader::Translation
{
class ShaderDefinitions;
}

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

class CodeGenContext;

// Declares what a module needs before code: buffers, memories, textures,
// images, inputs and outputs with their decorations, the per-vertex blocks,
// and per function the parameters and locals. Every declared variable is
// recorded in the context's maps, where the instruction generators find it.
class Declarations
{
public:
    // Interpolation kinds of fragment inputs (the program header's input
    // map values).
    static constexpr std::int32_t InterpolationFlat = 1;
    static constexpr std::int32_t InterpolationNoPerspective = 3;

    static void DeclareAll(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info);
    // Every argument, in or out, as a pointer parameter.
    static void DeclareParameters(CodeGenContext& context, const StructuredIr::StructuredFunction& function);
    // Function variables, placed where the function code currently ends
    // (right after the entry label).
    static void DeclareLocals(CodeGenContext& context, const StructuredIr::StructuredFunction& function);

    static void DeclareBuffers(CodeGenContext& context,
                               const StructuredIr::ShaderProperties::BufferMap& buffers, bool isStorage);
    static void DeclareMemories(CodeGenContext& context,
                                const StructuredIr::ShaderProperties::MemoryMap& memories,
                                Common::OrderedMap<std::int32_t, Spv::Builder::Instruction*>& target,
                                Spv::Specification::StorageClass storageClass);
    static void DeclareSamplers(CodeGenContext& context,
                                const StructuredIr::ShaderProperties::TextureMap& textures);
    static void DeclareImages(CodeGenContext& context,
                              const StructuredIr::ShaderProperties::TextureMap& images);
    static void DeclareInputsAndOutputs(CodeGenContext& context,
                                        const StructuredIr::StructuredProgramInfo& info);
    static void DeclarePerVertexBlock(CodeGenContext& context);
    static void DeclareInputOrOutput(CodeGenContext& context, const StructuredIr::IoDefinition& definition,
                                     bool isOutput, bool isPerPatch, std::int32_t interpolation,
                                     std::int32_t firstLocation);

    // The vertices of a tessellation control program's output patch: the
    // header's threads per input primitive, at least one (a header may say
    // 0, which no module can declare).
    static std::uint32_t GetPatchOutputVertices(const Translation::ShaderDefinitions& definitions);
    // Dimension of the low byte of a sampler type; other values are an
    // InvalidOperationException.
    static Spv::Specification::Dim GetDim(SamplerType type);
    static Spv::Specification::ImageFormat GetImageFormat(TextureFormat format);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
