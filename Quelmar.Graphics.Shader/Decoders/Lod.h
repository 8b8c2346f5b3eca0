#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Level-of-detail mode of TEX: implicit, level zero, bias or explicit level
// from a register. 4 and 5 name nothing and behave as Default.
enum class Lod : std::int32_t
{
    Default = 0,
    Zero = 1,
    Bias = 2,
    Level = 3,
    BiasArray = 6,
    LevelArray = 7,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::Lod>
{
    using E = Quelmar::Graphics::Shader::Decoders::Lod;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Default, "Default"}, {E::Zero, "Zero"},           {E::Bias, "Bias"},
        {E::Level, "Level"},     {E::BiasArray, "BiasArray"}, {E::LevelArray, "LevelArray"},
    };
};
