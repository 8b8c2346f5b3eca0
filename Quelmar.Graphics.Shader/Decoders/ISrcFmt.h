#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Integer source format of I2F: the low two bits give the width (3 reads like
// 2), bit 2 marks a signed source.
enum class ISrcFmt : std::int32_t
{
    U8 = 0,
    U16 = 1,
    U32 = 2,
    S8 = 4,
    S16 = 5,
    S32 = 6,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::ISrcFmt>
{
    using E = Quelmar::Graphics::Shader::Decoders::ISrcFmt;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::U8, "U8"}, {E::U16, "U16"}, {E::U32, "U32"}, {E::S8, "S8"}, {E::S16, "S16"}, {E::S32, "S32"},
    };
};
