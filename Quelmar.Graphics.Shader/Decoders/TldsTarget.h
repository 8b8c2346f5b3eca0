/*
 * Gives each supported mix of shape, level-of-detail choice, offset and multisampling one code,
 * and pairs each code with its spelling for name lookup.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Texture kind and options of TLDS. 3, 9 to 11 and 13 to 15 name nothing.
enum class TldsTarget : std::int32_t
{
    // The numbering is separate from TexsTarget: 1 is Texture1DLodLevel here but Texture2D there,
    // so a value must not be cast from one to the other.
    Texture1DLodZero = 0,
    Texture1DLodLevel = 1,
    Texture2DLodZero = 2,
    Texture2DLodZeroOffset = 4,
    Texture2DLodLevel = 5,
    Texture2DLodZeroMultisample = 6,
    Texture3DLodZero = 7,
    Texture2DArrayLodZero = 8,
    Texture2DLodLevelOffset = 12,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::TldsTarget>
{
    using E = Quelmar::Graphics::Shader::Decoders::TldsTarget;
    static constexpr bool IsFlags = false;
    // Rows skip the gaps: Texture2DLodLevelOffset is 12 but stands at index 8.
    static constexpr EnumMember<E> Members[] = {
        {E::Texture1DLodZero, "Texture1DLodZero"},
        {E::Texture1DLodLevel, "Texture1DLodLevel"},
        {E::Texture2DLodZero, "Texture2DLodZero"},
        {E::Texture2DLodZeroOffset, "Texture2DLodZeroOffset"},
        {E::Texture2DLodLevel, "Texture2DLodLevel"},
        {E::Texture2DLodZeroMultisample, "Texture2DLodZeroMultisample"},
        {E::Texture3DLodZero, "Texture3DLodZero"},
        {E::Texture2DArrayLodZero, "Texture2DArrayLodZero"},
        {E::Texture2DLodLevelOffset, "Texture2DLodLevelOffset"},
    };
};
