/*
 * Numbers the result formats of the half-precision pair instructions, with their printable names.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// How a half-precision pair instruction writes its two lanes.
enum class OFmt : std::int32_t
{
    // The four members use up every value of two bits, so a field of that width cannot yield an
    // unnamed one.
    F16 = 0,
    F32 = 1,
    MrgH0 = 2,
    MrgH1 = 3,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::OFmt>
{
    using E = Quelmar::Graphics::Shader::Decoders::OFmt;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::F16, "F16"},
        {E::F32, "F32"},
        {E::MrgH0, "MrgH0"},
        {E::MrgH1, "MrgH1"},
    };
};
