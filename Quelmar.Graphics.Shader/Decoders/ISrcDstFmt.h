#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Integer source and destination formats of I2I. Bit 2 marks a signed format;
// 3 and 7 occur in the field but name no format.
enum class ISrcDstFmt : std::int32_t
{
    U8 = 0,
    U16 = 1,
    U32 = 2,
    S8 = 4,
    S16 = 5,
    S32 = 6,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::ISrcDstFmt>
{
    using E = Quelmar::Graphics::Shader::Decoders::ISrcDstFmt;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::U8, "U8"}, {E::U16, "U16"}, {E::U32, "U32"}, {E::S8, "S8"}, {E::S16, "S16"}, {E::S32, "S32"},
    };
};
