#pragma once

// SPIR-V opcodes and enumerations come from the Khronos headers only; the
// builder names them through this alias so call sites read
// Specification::Op::OpIAdd, Specification::StorageClass::Function, ...
#include <spirv/unified1/GLSL.std.450.h>
#include <spirv/unified1/spirv.hpp11>

namespace Spv
{
namespace Specification = ::spv;
} // namespace Spv
