#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Translation
{

// The helper functions a translation can add to its own functions.
enum class HelperFunctionName : std::int32_t
{
    Invalid = 0,
    ConvertDoubleToFloat = 1,
    ConvertFloatToDouble = 2,
    SharedAtomicMaxS32 = 3,
    SharedAtomicMinS32 = 4,
    SharedStore8 = 5,
    SharedStore16 = 6,
    Shuffle = 7,
    ShuffleDown = 8,
    ShuffleUp = 9,
    ShuffleXor = 10,
    TexelFetchScale = 11,
    TextureSizeUnscale = 12,
};

} // namespace Quelmar::Graphics::Shader::Translation

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Translation::HelperFunctionName>
{
    using E = Quelmar::Graphics::Shader::Translation::HelperFunctionName;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Invalid, "Invalid"},
        {E::ConvertDoubleToFloat, "ConvertDoubleToFloat"},
        {E::ConvertFloatToDouble, "ConvertFloatToDouble"},
        {E::SharedAtomicMaxS32, "SharedAtomicMaxS32"},
        {E::SharedAtomicMinS32, "SharedAtomicMinS32"},
        {E::SharedStore8, "SharedStore8"},
        {E::SharedStore16, "SharedStore16"},
        {E::Shuffle, "Shuffle"},
        {E::ShuffleDown, "ShuffleDown"},
        {E::ShuffleUp, "ShuffleUp"},
        {E::ShuffleXor, "ShuffleXor"},
        {E::TexelFetchScale, "TexelFetchScale"},
        {E::TextureSizeUnscale, "TextureSizeUnscale"},
    };
};
