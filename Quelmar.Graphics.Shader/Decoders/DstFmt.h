#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Floating-point format of F2F, F2I and I2F operands. 0 names no format.
enum class DstFmt : std::int32_t
{
    F16 = 1,
    F32 = 2,
    F64 = 3,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::DstFmt>
{
    using E = Quelmar::Graphics::Shader::Decoders::DstFmt;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::F16, "F16"},
        {E::F32, "F32"},
        {E::F64, "F64"},
    };
};
