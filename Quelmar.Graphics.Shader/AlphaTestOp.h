/*
 * Numbers the comparisons of the alpha test from 1 to 8 and pairs each with its name for text
 * conversion; 0 is not a member, so a zeroed value names no comparison.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader
{

// Comparison of the fragment alpha test; Always skips the test.
enum class AlphaTestOp : std::int32_t
{
    Never = 1,
    Less = 2,
    Equal = 3,
    LessOrEqual = 4,
    Greater = 5,
    NotEqual = 6,
    GreaterOrEqual = 7,
    Always = 8,
};

} // namespace Quelmar::Graphics::Shader

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::AlphaTestOp>
{
    using E = Quelmar::Graphics::Shader::AlphaTestOp;
    static constexpr bool IsFlags = false;
    // The rows are written by hand, so a new comparison needs one here too.
    static constexpr EnumMember<E> Members[] = {
        {E::Never, "Never"},
        {E::Less, "Less"},
        {E::Equal, "Equal"},
        {E::LessOrEqual, "LessOrEqual"},
        {E::Greater, "Greater"},
        {E::NotEqual, "NotEqual"},
        {E::GreaterOrEqual, "GreaterOrEqual"},
        {E::Always, "Always"},
    };
};
