/*
 * Gives the operand C modes of the constant-buffer forms their codes and pairs each with its
 * spelling for name lookup.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// How XMAD combines its product with operand C (constant-buffer forms).
enum class XmadCop2 : std::int32_t
{
    Cfull = 0,
    Clo = 1,
    Chi = 2,
    // The values up to here match XmadCop, but its Cbcc (4) has no counterpart in this type.
    Csfu = 3,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::XmadCop2>
{
    using E = Quelmar::Graphics::Shader::Decoders::XmadCop2;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Cfull, "Cfull"},
        {E::Clo, "Clo"},
        {E::Chi, "Chi"},
        {E::Csfu, "Csfu"},
    };
};
