#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Element of the raw surface loads and stores. 7 is a second 128-bit size
// that behaves as B128.
enum class SuSize : std::int32_t
{
    U8 = 0,
    S8 = 1,
    U16 = 2,
    S16 = 3,
    B32 = 4,
    B64 = 5,
    B128 = 6,
    B128Alias = 7,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::SuSize>
{
    using E = Quelmar::Graphics::Shader::Decoders::SuSize;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::U8, "U8"},   {E::S8, "S8"},   {E::U16, "U16"},   {E::S16, "S16"},
        {E::B32, "B32"}, {E::B64, "B64"}, {E::B128, "B128"}, {E::B128Alias, "B128Alias"},
    };
};
