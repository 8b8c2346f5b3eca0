#pragma once

#include "../Spirv/SpirvTestHarness.h"

#include "Quelmar.Graphics.Shader/ShaderStage.h"

#include <string>

namespace KorvaneTest
{

// The compiler's stage name of a shader stage: "vert", "frag", "comp", ...
std::string GlslStageName(Quelmar::Graphics::Shader::ShaderStage stage);

// The GLSL text of the harness's program (its parameters as for SPIR-V).
std::string GenerateGlsl(SpirvTestHarness& h);
// GenerateGlsl, with a test failure naming the compiler's message when the
// text does not compile for the harness's stage (with Vulkan semantics for
// host API 1, the Vulkan forms).
std::string GenerateValidGlsl(SpirvTestHarness& h);
// The message of a generation that must fail, or "generation succeeded".
std::string GlslGenerationError(SpirvTestHarness& h);

// The lines of a text with CR LF line ends, without their ends.
std::vector<std::string> GlslLines(const std::string& text);
// Whether one of the text's lines is exactly `line`.
bool HasGlslLine(const std::string& text, const std::string& line);

} // namespace KorvaneTest
