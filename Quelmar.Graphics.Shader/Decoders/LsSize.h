#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Access size of the global loads: the sizes of LsSize2; 7, unnamed, is a
// second 128-bit size.
enum class LsSize : std::int32_t
{
    U8 = 0,
    S8 = 1,
    U16 = 2,
    S16 = 3,
    B32 = 4,
    B64 = 5,
    B128 = 6,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::LsSize>
{
    using E = Quelmar::Graphics::Shader::Decoders::LsSize;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::U8, "U8"},   {E::S8, "S8"},   {E::U16, "U16"},   {E::S16, "S16"},
        {E::B32, "B32"}, {E::B64, "B64"}, {E::B128, "B128"},
    };
};
