/*
 * Defines the integral rounding choices of F2F and their printable names.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Rounding of F2F to an integral value. 0 to 3 round nothing.
enum class IntegerRound : std::int32_t
{
    // The members are those of RoundMode2 in the same order, each 4 higher: Floor is 1 there and 5
    // here.
    Round = 4,
    Floor = 5,
    Ceil = 6,
    Trunc = 7,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::IntegerRound>
{
    using E = Quelmar::Graphics::Shader::Decoders::IntegerRound;
    static constexpr bool IsFlags = false;
    // Values 0 to 3 have no row, as they have no enumerator.
    static constexpr EnumMember<E> Members[] = {
        {E::Round, "Round"},
        {E::Floor, "Floor"},
        {E::Ceil, "Ceil"},
        {E::Trunc, "Trunc"},
    };
};
