/*
 * Defines the tessellation patch types, their GLSL spelling and the table that pairs each value
 * with its name.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>
#include <string>

namespace Quelmar::Graphics::Shader
{

enum class TessPatchType : std::int32_t
{
    Isolines = 0,
    Triangles = 1,
    Quads = 2,
};

class TessPatchTypeExtensions
{
public:
    // "isolines", "quads", else "triangles".
    static std::string GetGlsl(TessPatchType type);
};

} // namespace Quelmar::Graphics::Shader

// The rows are written by hand, so a new enum member needs one here too.
template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::TessPatchType>
{
    using E = Quelmar::Graphics::Shader::TessPatchType;
    // The values are alternatives, not bits to combine.
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Isolines, "Isolines"},
        {E::Triangles, "Triangles"},
        {E::Quads, "Quads"},
    };
};
