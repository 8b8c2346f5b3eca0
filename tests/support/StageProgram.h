#pragma once

#include "Quelmar.Graphics.Shader/ShaderStage.h"

#include <cstdint>
#include <span>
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

// A graphics program as the decoder reads it: the given 80-byte header
// (words 0 to 19), then the instructions laid out as the emitter harness
// does, with EXIT appended.
std::vector<std::uint64_t> GraphicsProgramWords(std::span<const std::uint32_t, 20> header,
                                                std::span<const std::uint64_t> code);

} // namespace KorvaneTest
