/*
 * Defines the tessellation spacing modes, their GLSL spelling and the table that pairs each value
 * with its name.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>
#include <string>

namespace Quelmar::Graphics::Shader
{

enum class TessSpacing : std::int32_t
{
    EqualSpacing = 0,
    FractionalEvenSpacing = 1,
    FractionalOddSpacing = 2,
};

class TessSpacingExtensions
{
public:
    // "fractional_even_spacing", "fractional_odd_spacing", else
    // "equal_spacing".
    static std::string GetGlsl(TessSpacing spacing);
};

} // namespace Quelmar::Graphics::Shader

// The rows are written by hand, so a new enum member needs one here too.
template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::TessSpacing>
{
    using E = Quelmar::Graphics::Shader::TessSpacing;
    // The values are alternatives: 2 is a mode of its own, not a bit to combine with 1.
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::EqualSpacing, "EqualSpacing"},
        {E::FractionalEvenSpacing, "FractionalEvenSpacing"},
        {E::FractionalOddSpacing, "FractionalOddSpacing"},
    };
};
