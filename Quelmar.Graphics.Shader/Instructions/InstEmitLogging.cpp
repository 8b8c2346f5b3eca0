/*
 * Sends notes about instructions that are not translated to the GPU accessor's log. Neither method
 * adds an operation to the context, so the instruction leaves no trace in the emitted code.
 */
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"

namespace Quelmar::Graphics::Shader::Instructions
{

void InstEmit::NotImplemented(Translation::EmitterContext& context, std::string_view name)
{
    context.GpuAccessor().Log("Shader instruction " + std::string(name) + " is not implemented.");
}

void InstEmit::LogUnimplemented(Translation::EmitterContext& context, std::string message)
{
    context.GpuAccessor().Log(std::move(message));
}

} // namespace Quelmar::Graphics::Shader::Instructions
