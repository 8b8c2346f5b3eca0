#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>
#include <string>

namespace Quelmar::Graphics::Shader
{

// Output primitive of a geometry shader, in the program header's encoding.
enum class OutputTopology : std::int32_t
{
    PointList = 1,
    LineStrip = 6,
    TriangleStrip = 7,
};

class OutputTopologyExtensions
{
public:
    // "line_strip", "triangle_strip", else "points".
    static std::string GetGlslString(OutputTopology topology);
};

} // namespace Quelmar::Graphics::Shader

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::OutputTopology>
{
    using E = Quelmar::Graphics::Shader::OutputTopology;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::PointList, "PointList"},
        {E::LineStrip, "LineStrip"},
        {E::TriangleStrip, "TriangleStrip"},
    };
};
