#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Integer destination format of F2I (and of I2I, read as ISrcDstFmt). Bit 2
// marks a signed format.
enum class IDstFmt : std::int32_t
{
    U16 = 1,
    U32 = 2,
    U64 = 3,
    S16 = 5,
    S32 = 6,
    S64 = 7,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::IDstFmt>
{
    using E = Quelmar::Graphics::Shader::Decoders::IDstFmt;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::U16, "U16"}, {E::U32, "U32"}, {E::U64, "U64"}, {E::S16, "S16"}, {E::S32, "S32"}, {E::S64, "S64"},
    };
};
