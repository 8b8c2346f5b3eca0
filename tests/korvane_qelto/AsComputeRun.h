#pragma once

#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"

#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace KorvaneTest::AsCompute
{

// Sets the accessor up for a corpus program translated to run as compute:
// its bindings start after the reserved ones, and a geometry program gets
// the input topology of its source.
void Prepare(const CorpusProgram& program, FakeGpuAccessor& accessor);

// The module with every descriptor moved to set 0: binding b of set s
// becomes binding 64 s + b. The run harness binds set 0 only.
std::vector<std::uint8_t> FlattenDescriptorSets(std::span<const std::uint8_t> spirv);

// Where a vertex stage captures what it read and wrote.
constexpr std::uint32_t CapturedInputsBinding = 40;
constexpr std::uint32_t CapturedOutputsBinding = 41;

// A vertex program's GLSL translation turned into a vertex stage whose
// inputs and outputs go through storage buffers: attribute location l of
// vertex v is vec4 `CapturedInputsBinding`[l x vertices + v], and the
// outputs are written as the compute form's vertex records (word offsets of
// `layout`, `recordSize` words per vertex) to `CapturedOutputsBinding`.
// Throws std::runtime_error on a text it cannot follow.
std::string CapturingVertexStage(const std::string& glsl,
                                 const Quelmar::Graphics::Shader::Translation::ResourceReservations& layout,
                                 std::uint32_t vertices);

} // namespace KorvaneTest::AsCompute
