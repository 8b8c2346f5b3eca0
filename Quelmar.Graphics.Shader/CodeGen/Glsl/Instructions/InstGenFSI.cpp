#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenFSI.h"

#include "Quelmar.Graphics.Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

namespace
{

// GLSL takes the interlock calls only as statements of main's own body,
// outside any flow control. The guest reaches them through calls of its
// own routines, which may sit in a branch or in another function: there
// the call is left out, as on a host without the interlock.
bool InMainBody(const CodeGenContext& context)
{
    return !context.ProgramInfo.Functions.empty() &&
           context.ActiveFunction == context.ProgramInfo.Functions.front() && context.IndentLevel() == 1;
}

} // namespace

std::optional<std::string> InstGenFSI::FSIBegin(CodeGenContext& context)
{
    if (context.HostCapabilities.SupportsFragmentShaderInterlock)
    {
        if (!InMainBody(context) || context.InterlockBegun)
        {
            context.GpuAccessor.Log("Shader has an interlock begin GLSL cannot place, it will be removed.");
            return std::nullopt;
        }
        context.InterlockBegun = true;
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
        // An end needs the begin printed before it.
        if (!InMainBody(context) || !context.InterlockBegun || context.InterlockEnded)
        {
            context.GpuAccessor.Log("Shader has an interlock end GLSL cannot place, it will be removed.");
            return std::nullopt;
        }
        context.InterlockEnded = true;
        return "endInvocationInterlockARB()";
    }
    return std::nullopt;
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
