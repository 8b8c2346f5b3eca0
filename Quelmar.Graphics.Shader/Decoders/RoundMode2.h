/*
 * Numbers the rounding choices of F2I and gives each a printable name.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Rounding of F2I.
enum class RoundMode2 : std::int32_t
{
    // IntegerRound has the same four members at 4 to 7, so a value of one enum must not be cast
    // straight to the other.
    Round = 0,
    Floor = 1,
    Ceil = 2,
    Trunc = 3,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::RoundMode2>
{
    using E = Quelmar::Graphics::Shader::Decoders::RoundMode2;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Round, "Round"},
        {E::Floor, "Floor"},
        {E::Ceil, "Ceil"},
        {E::Trunc, "Trunc"},
    };
};
