#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

namespace Quelmar::Graphics::Shader::Instructions
{

// TEMPORARY: both bodies are empty until the emitter context exists. Each
// becomes one call that appends its text to the accessor's log.

void InstEmit::NotImplemented([[maybe_unused]] Translation::EmitterContext& context,
                              [[maybe_unused]] std::string_view name)
{
    // Logging lands with EmitterContext.
}

void InstEmit::LogUnimplemented([[maybe_unused]] Translation::EmitterContext& context,
                                [[maybe_unused]] std::string message)
{
    // Logging lands with EmitterContext.
}

} // namespace Quelmar::Graphics::Shader::Instructions
