#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Quelmar::Graphics::Shader::Translation
{
class HostCapabilities;
class ShaderDefinitions;
} // namespace Quelmar::Graphics::Shader::Translation

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

// GLSL names and types of the IR's input and output variables: built-ins,
// the user attributes the declarations name, fragment outputs and the
// subgroup variables, which depend on the host's ballot support.
class IoMap
{
public:
    IoMap() = delete;

    struct Variable
    {
        // Empty for a variable GLSL has no name for.
        std::optional<std::string> Name;
        Translation::AggregateType Type = Translation::AggregateType::Invalid;
    };

    static Variable GetGlslVariable(const Translation::ShaderDefinitions& definitions,
                                    const Translation::HostCapabilities& capabilities,
                                    IntermediateRepresentation::IoVariable ioVariable, std::int32_t location,
                                    std::int32_t component, bool isOutput, bool isPerPatch);

    // Built-ins reached through gl_in[] / gl_out[] in this stage.
    static bool IsPerVertexBuiltIn(ShaderStage stage, IntermediateRepresentation::IoVariable ioVariable,
                                   bool isOutput);

    static Variable GetFragmentOutputColorVariableName(const Translation::ShaderDefinitions& definitions,
                                                       std::int32_t location);
    static Variable GetPrimitiveIdVariableName(ShaderStage stage, bool isOutput);
    static Variable GetSubgroupMaskVariableName(bool supportsShaderBallot, const char* letters);
    static Variable GetSubgroupInvocationIdVariableName(bool supportsShaderBallot);
    static Variable GetUserDefinedVariableName(const Translation::ShaderDefinitions& definitions,
                                               std::int32_t location, std::int32_t component, bool isOutput,
                                               bool isPerPatch);

    // "x", "y", "z", "w" by component (0-3); others are an
    // IndexOutOfRangeException.
    static char ComponentLetter(std::int32_t component);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
