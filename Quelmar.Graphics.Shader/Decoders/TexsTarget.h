/*
 * Gives each supported mix of texture shape, level-of-detail choice and depth compare one code,
 * and pairs each code with its spelling for name lookup.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Texture kind and options of TEXS. 14 and 15 name nothing.
enum class TexsTarget : std::int32_t
{
    // A flat list, so no bit stands for an option. Bit 2 is set in Texture2DDepthCompare (4) but
    // also in TextureCube (12), which has no compare; shape and options have to be told apart case
    // by case.
    Texture1DLodZero = 0,
    Texture2D = 1,
    Texture2DLodZero = 2,
    Texture2DLodLevel = 3,
    Texture2DDepthCompare = 4,
    Texture2DLodLevelDepthCompare = 5,
    Texture2DLodZeroDepthCompare = 6,
    Texture2DArray = 7,
    Texture2DArrayLodZero = 8,
    Texture2DArrayLodZeroDepthCompare = 9,
    Texture3D = 10,
    Texture3DLodZero = 11,
    TextureCube = 12,
    TextureCubeLodLevel = 13,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::TexsTarget>
{
    using E = Quelmar::Graphics::Shader::Decoders::TexsTarget;
    static constexpr bool IsFlags = false;
    // Holds no row for 14 and 15, so a value cast from a raw four-bit field may find no name.
    static constexpr EnumMember<E> Members[] = {
        {E::Texture1DLodZero, "Texture1DLodZero"},
        {E::Texture2D, "Texture2D"},
        {E::Texture2DLodZero, "Texture2DLodZero"},
        {E::Texture2DLodLevel, "Texture2DLodLevel"},
        {E::Texture2DDepthCompare, "Texture2DDepthCompare"},
        {E::Texture2DLodLevelDepthCompare, "Texture2DLodLevelDepthCompare"},
        {E::Texture2DLodZeroDepthCompare, "Texture2DLodZeroDepthCompare"},
        {E::Texture2DArray, "Texture2DArray"},
        {E::Texture2DArrayLodZero, "Texture2DArrayLodZero"},
        {E::Texture2DArrayLodZeroDepthCompare, "Texture2DArrayLodZeroDepthCompare"},
        {E::Texture3D, "Texture3D"},
        {E::Texture3DLodZero, "Texture3DLodZero"},
        {E::TextureCube, "TextureCube"},
        {E::TextureCubeLodLevel, "TextureCubeLodLevel"},
    };
};
