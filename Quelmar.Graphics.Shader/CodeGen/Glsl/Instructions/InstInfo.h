#pragma once

#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstType.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

// One row of the instruction table: the GLSL operator or function name
// (null for special forms), how it prints and how tightly it binds (lower
// binds tighter; 0 for calls, unary operators and special forms).
struct InstInfo
{
    const char* OpName = nullptr;
    InstType Type = static_cast<InstType>(0);
    std::int32_t Precedence = 0;

    std::int32_t Arity() const { return static_cast<std::int32_t>(Type & InstType::ArityMask); }
    bool Has(InstType bit) const { return (Type & bit) != static_cast<InstType>(0); }
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
