#pragma once

#include "Quelmar.Graphics.Shader/ShaderStage.h"

#include <cstdint>
#include <vector>

namespace KorvaneTest
{

// A whole guest program of one stage around instruction words: for graphics
// stages an 80-byte header (tessellation control with four output
// vertices, geometry emitting triangle strips of three vertices, fragment
// writing colour targets 0 and 1), then the instructions laid out as the
// emitter harness does, with EXIT appended. Compute programs have no header.
std::vector<std::uint64_t> StageProgramWords(Quelmar::Graphics::Shader::ShaderStage stage,
                                             const std::vector<std::uint64_t>& code);

} // namespace KorvaneTest
