/*
 * Gives codes to the byte, halfword or word taken from an operand, and pairs each with its
 * spelling for name lookup.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Part of a 32-bit operand the video instructions read; bit 3 sign-extends.
// 7 and 15 read the whole word.
enum class VectorSelect : std::int32_t
{
    // For bytes the low two bits are the byte number: S8B2 is 10, so 10 & 8 marks it signed and 10
    // & 3 = 2.
    U8B0 = 0,
    U8B1 = 1,
    U8B2 = 2,
    U8B3 = 3,
    // For halfwords bit 0 picks the half: U16H1 is 5, and 5 & 1 = 1.
    U16H0 = 4,
    U16H1 = 5,
    U32 = 6,
    S8B0 = 8,
    S8B1 = 9,
    S8B2 = 10,
    S8B3 = 11,
    S16H0 = 12,
    S16H1 = 13,
    S32 = 14,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::VectorSelect>
{
    using E = Quelmar::Graphics::Shader::Decoders::VectorSelect;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::U8B0, "U8B0"},   {E::U8B1, "U8B1"},   {E::U8B2, "U8B2"},   {E::U8B3, "U8B3"}, {E::U16H0, "U16H0"},
        {E::U16H1, "U16H1"}, {E::U32, "U32"},     {E::S8B0, "S8B0"},   {E::S8B1, "S8B1"}, {E::S8B2, "S8B2"},
        {E::S8B3, "S8B3"},   {E::S16H0, "S16H0"}, {E::S16H1, "S16H1"}, {E::S32, "S32"},
    };
};
