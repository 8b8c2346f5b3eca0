#pragma once

#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"

#include <cstdint>
#include <span>
#include <vector>

namespace KorvaneTest::AsCompute
{

// Sets the accessor up for a corpus program translated to run as compute:
// its bindings start after the two reserved constant-buffer bindings, and a
// geometry program gets the input topology of its source.
void Prepare(const CorpusProgram& program, FakeGpuAccessor& accessor);

// The module with every descriptor moved to set 0: binding b of set s
// becomes binding 64 s + b. The run harness binds set 0 only.
std::vector<std::uint8_t> FlattenDescriptorSets(std::span<const std::uint8_t> spirv);

} // namespace KorvaneTest::AsCompute
