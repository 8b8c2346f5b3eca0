#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Component mask of the surface loads and stores: R is the first component.
enum class SuRgba : std::int32_t
{
    None = 0,
    R = 1,
    G = 2,
    B = 4,
    A = 8,
};
QUELMAR_FLAG_ENUM(SuRgba)

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::SuRgba>
{
    using E = Quelmar::Graphics::Shader::Decoders::SuRgba;
    static constexpr bool IsFlags = true;
    static constexpr EnumMember<E> Members[] = {
        {E::None, "None"}, {E::R, "R"}, {E::G, "G"}, {E::B, "B"}, {E::A, "A"},
    };
};
