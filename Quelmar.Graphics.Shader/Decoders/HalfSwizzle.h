#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// How a 32-bit operand of a half-precision pair instruction becomes two lanes.
enum class HalfSwizzle : std::int32_t
{
    F16 = 0,
    F32 = 1,
    H0H0 = 2,
    H1H1 = 3,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::HalfSwizzle>
{
    using E = Quelmar::Graphics::Shader::Decoders::HalfSwizzle;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::F16, "F16"},
        {E::F32, "F32"},
        {E::H0H0, "H0H0"},
        {E::H1H1, "H1H1"},
    };
};
