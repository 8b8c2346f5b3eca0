/*
 * Lists the languages a translation can target and, in the EnumTraits specialization, pairs each
 * value with its text name. The pairs are written by hand, so a new enumerator needs its own row
 * there.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Translation
{

// Output language of a translation. Arb has no generator.
enum class TargetLanguage : std::int32_t
{
    Glsl = 0,
    Spirv = 1,
    Arb = 2,
};

} // namespace Quelmar::Graphics::Shader::Translation

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Translation::TargetLanguage>
{
    using E = Quelmar::Graphics::Shader::Translation::TargetLanguage;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Glsl, "Glsl"},
        {E::Spirv, "Spirv"},
        {E::Arb, "Arb"},
    };
};
