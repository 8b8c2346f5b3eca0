#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenFSI.h"

#include "Quelmar.Graphics.Shader/CodeGen/Glsl/CodeGenContext.h"

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

std::optional<std::string> InstGenFSI::FSIBegin(CodeGenContext& context)
{
    if (context.HostCapabilities.SupportsFragmentShaderInterlock)
    {
        return "beginInvocationInterlockARB()";
    }
    if (context.HostCapabilities.SupportsFragmentShaderOrdering)
    {
        return "beginFragmentShaderOrderingINTEL()";
    }
    return std::nullopt;
}

std::optional<std::string> InstGenFSI::FSIEnd(CodeGenContext& context)
{
    if (context.HostCapabilities.SupportsFragmentShaderInterlock)
    {
        return "endInvocationInterlockARB()";
    }
    return std::nullopt;
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
