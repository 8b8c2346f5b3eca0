#pragma once

#include "Quelmar.Common/OrderedMap.h"
#include "Quelmar.Graphics.Shader/StructuredIr/ShaderProperties.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quelmar::Graphics::Shader::StructuredIr
{
struct IoDefinition;
class StructuredFunction;
class StructuredProgramInfo;
} // namespace Quelmar::Graphics::Shader::StructuredIr

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

class CodeGenContext;

// Everything of the GLSL text before the functions (version, extensions,
// resources, stage layouts, inputs and outputs, helper functions), the
// locals at the top of each function, and the GLSL names of types.
class Declarations
{
public:
    Declarations() = delete;

    using IoList = std::vector<StructuredIr::IoDefinition>;

    static void Declare(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info);

    // Every local the function's body reads or writes, each once, before
    // any statement: the function's own list first, then any local the body
    // uses that the list misses.
    static void DeclareLocals(CodeGenContext& context, const StructuredIr::StructuredFunction& function);

    // "float", "uvec4", "precise vec2", "precise double", ...; Array,
    // Invalid and vectors of Void are an ArgumentException. Reduced
    // precision drops "precise ".
    static std::string GetVarTypeName(CodeGenContext& context, Translation::AggregateType type, bool precise);

    static void DeclareBuffers(CodeGenContext& context, const StructuredIr::ShaderProperties::BufferMap& buffers,
                               std::string_view declType);
    static void DeclareMemories(CodeGenContext& context, const StructuredIr::ShaderProperties::MemoryMap& memories,
                                bool isShared);
    static void DeclareSamplers(CodeGenContext& context, const StructuredIr::ShaderProperties::TextureMap& textures);
    static void DeclareImages(CodeGenContext& context, const StructuredIr::ShaderProperties::TextureMap& images);

    static void DeclareInputAttributes(CodeGenContext& context, const IoList& inputs);
    static void DeclareInputAttribute(CodeGenContext& context, std::int32_t location, std::int32_t component);
    static void DeclareInputAttributesPerPatch(CodeGenContext& context, const IoList& inputs);
    static void DeclareInputAttributePerPatch(CodeGenContext& context, std::int32_t patchIndex);
    static void DeclareOutputAttributes(CodeGenContext& context, const IoList& outputs);
    static void DeclareOutputAttribute(CodeGenContext& context, std::int32_t location, std::int32_t component);
    static void DeclareOutputDualSourceBlendAttribute(CodeGenContext& context, std::int32_t location);
    static void DeclareOutputAttributesPerPatch(CodeGenContext& context, const IoList& outputs);
    static void DeclareOutputAttributePerPatch(CodeGenContext& context, std::int32_t patchIndex);

    // Inputs of the tessellation and geometry stages and outputs of the
    // tessellation control stage are arrays over vertices.
    static bool IsArrayAttributeGlsl(ShaderStage stage, bool isOutput);

    // Writes an embedded helper source (resource path) with its
    // placeholders filled in, then a blank line.
    static void AppendHelperFunction(CodeGenContext& context, std::string_view resource);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
