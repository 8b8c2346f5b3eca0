#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Width of the SHF funnel. 1 has no name and is a 32-bit funnel like U32;
// the 64-bit funnels fill the high word with zeros (U64) or its sign (S64).
enum class MaxShift : std::int32_t
{
    U32 = 0,
    U64 = 2,
    S64 = 3,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::MaxShift>
{
    using E = Quelmar::Graphics::Shader::Decoders::MaxShift;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::U32, "U32"},
        {E::U64, "U64"},
        {E::S64, "S64"},
    };
};
