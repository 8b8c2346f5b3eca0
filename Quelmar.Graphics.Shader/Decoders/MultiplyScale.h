/*
 * Numbers the scale choices of FMUL and gives each a printable name.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Power-of-two scale FMUL applies to its product.
enum class MultiplyScale : std::int32_t
{
    // The number is a code, not an exponent: the D members count up from D2 to D8, then the M
    // members run from M8 down to M2. 7 has no member.
    NoScale = 0,
    D2 = 1,
    D4 = 2,
    D8 = 3,
    M8 = 4,
    M4 = 5,
    M2 = 6,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::MultiplyScale>
{
    using E = Quelmar::Graphics::Shader::Decoders::MultiplyScale;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::NoScale, "NoScale"}, {E::D2, "D2"}, {E::D4, "D4"}, {E::D8, "D8"},
        {E::M8, "M8"},           {E::M4, "M4"}, {E::M2, "M2"},
    };
};
