/*
 * Defines the integer comparison codes and their printable names; unlike FComp there are no
 * unordered forms, so the always-true code is 7 here and 15 there.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Integer comparison of ICMP, ISET, ISETP and VSETP.
enum class IComp : std::int32_t
{
    // The values work as sets of accepted outcomes: bit 0 is less, bit 1 equal, bit 2 greater. Le
    // is 1 + 2 = 3, Ne is 1 + 4 = 5, and T accepts all three with 7.
    F = 0,
    Lt = 1,
    Eq = 2,
    Le = 3,
    Gt = 4,
    Ne = 5,
    Ge = 6,
    T = 7,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::IComp>
{
    using E = Quelmar::Graphics::Shader::Decoders::IComp;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::F, "F"},   {E::Lt, "Lt"}, {E::Eq, "Eq"}, {E::Le, "Le"},
        {E::Gt, "Gt"}, {E::Ne, "Ne"}, {E::Ge, "Ge"}, {E::T, "T"},
    };
};
