#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Operand of the surface atomics and reductions. The last two take their
// format from the image.
enum class SuatomSize : std::int32_t
{
    U32 = 0,
    S32 = 1,
    U64 = 2,
    F32FtzRn = 3,
    F16x2FtzRn = 4,
    S64 = 5,
    ImageFormat32 = 6,
    ImageFormat64 = 7,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::SuatomSize>
{
    using E = Quelmar::Graphics::Shader::Decoders::SuatomSize;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::U32, "U32"},
        {E::S32, "S32"},
        {E::U64, "U64"},
        {E::F32FtzRn, "F32FtzRn"},
        {E::F16x2FtzRn, "F16x2FtzRn"},
        {E::S64, "S64"},
        {E::ImageFormat32, "ImageFormat32"},
        {E::ImageFormat64, "ImageFormat64"},
    };
};
