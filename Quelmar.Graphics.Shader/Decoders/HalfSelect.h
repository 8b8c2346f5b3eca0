/*
 * Defines which part of a 32-bit operand is taken, the whole word or one of its halves, as fixed
 * numbers with a parallel name table; a new member has to be entered in both lists.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Half of a 32-bit word an instruction reads.
enum class HalfSelect : std::int32_t
{
    B32 = 0,
    H0 = 1,
    H1 = 2,
};

} // namespace Quelmar::Graphics::Shader::Decoders

// Stands outside the namespace above because a specialization of a Quelmar::Common template must
// be declared in a namespace that encloses it.
template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::HalfSelect>
{
    using E = Quelmar::Graphics::Shader::Decoders::HalfSelect;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::B32, "B32"},
        {E::H0, "H0"},
        {E::H1, "H1"},
    };
};
