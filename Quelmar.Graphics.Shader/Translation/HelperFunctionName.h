#pragma once

#include <cstdint>
#include <string>

namespace Quelmar::Graphics::Shader::Translation
{

// The IR functions a translation can add for operations the host has no
// direct form of.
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

// The member's name ("ConvertDoubleToFloat"), or its number for a value
// outside the enumeration.
std::string HelperFunctionNameText(HelperFunctionName name);

} // namespace Quelmar::Graphics::Shader::Translation
