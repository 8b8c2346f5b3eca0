/*
 * Defines the byte selector codes, each the index of its byte, and the table of their names.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Byte of a register an instruction reads or writes.
enum class ByteSel : std::int32_t
{
    B0 = 0,
    B1 = 1,
    B2 = 2,
    // 0 to 3 are all the values of a two-bit field, so none of them lacks a member.
    B3 = 3,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::ByteSel>
{
    using E = Quelmar::Graphics::Shader::Decoders::ByteSel;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::B0, "B0"},
        {E::B1, "B1"},
        {E::B2, "B2"},
        {E::B3, "B3"},
    };
};
