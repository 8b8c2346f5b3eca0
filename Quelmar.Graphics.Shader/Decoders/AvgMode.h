/*
 * Defines the negation codes and the EnumTraits table that names them.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Operand negation of IADD, ISCADD, IMAD and VMAD.
enum class AvgMode : std::int32_t
{
    NoNeg = 0,
    NegB = 1,
    NegA = 2,
    // 3 equals NegB | NegA but is a mode of its own, not both negations, so compare whole values
    // instead of testing bits.
    PlusOne = 3,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::AvgMode>
{
    using E = Quelmar::Graphics::Shader::Decoders::AvgMode;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::NoNeg, "NoNeg"},
        {E::NegB, "NegB"},
        {E::NegA, "NegA"},
        {E::PlusOne, "PlusOne"},
    };
};
