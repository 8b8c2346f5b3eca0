/*
 * Numbers the components a gather can pick and pairs each with its spelling for name lookup.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Component gathered by TLD4.
enum class TexComp : std::int32_t
{
    R = 0,
    G = 1,
    B = 2,
    A = 3,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::TexComp>
{
    using E = Quelmar::Graphics::Shader::Decoders::TexComp;
    // An index, not a mask like SuRgba: B is 2 here but 4 there.
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::R, "R"},
        {E::G, "G"},
        {E::B, "B"},
        {E::A, "A"},
    };
};
