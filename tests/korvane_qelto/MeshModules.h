#pragma once

#include "korvane_qelto/AmpereLowering.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KorvaneTest
{

// Small fixtures for the task and mesh rewriting: compute modules written
// word by word (so a test controls exactly what the rewriting meets) and
// hand-encoded sm86 task and mesh programs.
struct ComputeShape
{
    // Workgroup arrays of uint, each of this many words.
    std::vector<std::uint32_t> SharedArrays = {64};
    bool GlslImport = true;
    // An OpExtension after the capability.
    bool Extension = false;
    // A BufferBlock storage buffer at binding 1 written through two access
    // chains; Block + StorageBuffer when false.
    bool BufferBlock = true;
    std::uint32_t ExecutionModel = 5; // GLCompute
    std::uint32_t LocalSize = 32;
    std::uint32_t Version = 0x00010300;
};

// A valid SPIR-V compute module of that shape (spirv-val, vulkan1.1). Its
// main function stores 7 to word 0 of each shared array and of the buffer.
std::vector<std::uint8_t> ComputeWords(const ComputeShape& shape = {});

// The 128-byte header of an sm86 mesh program whose output map names the
// given attribute byte addresses (0x60-0x7c system values, 0x80 + 16l + 4c
// generic components).
std::vector<std::uint8_t> MeshHeader(const std::vector<std::int32_t>& outputs);

// A mesh description as the job translation hands it to the lowering.
korvane_qelto::AmpereLowering::MeshInfo MeshDescription(std::int32_t stage, std::int32_t threads,
                                                         std::int32_t maxVertices, std::int32_t maxPrimitives,
                                                         std::int32_t topology, std::int32_t payload, bool task);

} // namespace KorvaneTest
