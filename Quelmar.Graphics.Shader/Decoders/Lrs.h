#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Shift IADD3 applies to the sum of its first two operands. 3 shifts nothing.
enum class Lrs : std::int32_t
{
    None = 0,
    RightShift = 1,
    LeftShift = 2,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::Lrs>
{
    using E = Quelmar::Graphics::Shader::Decoders::Lrs;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::None, "None"},
        {E::RightShift, "RightShift"},
        {E::LeftShift, "LeftShift"},
    };
};
