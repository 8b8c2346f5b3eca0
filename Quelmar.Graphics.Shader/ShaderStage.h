/*
 * Numbers the shader stages from 0 without gaps and gives them printable names through EnumTraits.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader
{

enum class ShaderStage : std::uint8_t
{
    Compute = 0,
    Vertex = 1,
    TessellationControl = 2,
    TessellationEvaluation = 3,
    Geometry = 4,
    Fragment = 5,
    // One past the last stage, so it must stay last and grow with the list; it is not a stage
    // itself.
    Count = 6,
};

} // namespace Quelmar::Graphics::Shader

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::ShaderStage>
{
    using E = Quelmar::Graphics::Shader::ShaderStage;
    static constexpr bool IsFlags = false;
    // Count is named here too, so a walk over Members meets seven entries, not six.
    static constexpr EnumMember<E> Members[] = {
        {E::Compute, "Compute"},
        {E::Vertex, "Vertex"},
        {E::TessellationControl, "TessellationControl"},
        {E::TessellationEvaluation, "TessellationEvaluation"},
        {E::Geometry, "Geometry"},
        {E::Fragment, "Fragment"},
        {E::Count, "Count"},
    };
};
