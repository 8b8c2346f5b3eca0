#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Texel offsets of TLD4: none, one packed register, or four offsets in two
// packed registers.
enum class TexOffset : std::int32_t
{
    None = 0,
    Aoffi = 1,
    Ptp = 2,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::TexOffset>
{
    using E = Quelmar::Graphics::Shader::Decoders::TexOffset;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::None, "None"},
        {E::Aoffi, "Aoffi"},
        {E::Ptp, "Ptp"},
    };
};
