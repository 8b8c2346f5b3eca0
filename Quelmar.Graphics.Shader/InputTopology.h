#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>
#include <string>

namespace Quelmar::Graphics::Shader
{

// Input primitive of a geometry shader.
enum class InputTopology : std::uint8_t
{
    Points = 0,
    Lines = 1,
    LinesAdjacency = 2,
    Triangles = 3,
    TrianglesAdjacency = 4,
};

class InputTopologyExtensions
{
public:
    // The layout qualifier of a geometry shader's input; "points" for
    // anything unknown.
    static std::string GetGlslString(InputTopology topology);
    // Vertices per input primitive, adjacency vertices included.
    static std::int32_t GetInputVertexCount(InputTopology topology);
    // Vertices per input primitive without the adjacency vertices.
    static std::int32_t GetInputVertexCountNoAdjacency(InputTopology topology);
};

} // namespace Quelmar::Graphics::Shader

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::InputTopology>
{
    using E = Quelmar::Graphics::Shader::InputTopology;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Points, "Points"},
        {E::Lines, "Lines"},
        {E::LinesAdjacency, "LinesAdjacency"},
        {E::Triangles, "Triangles"},
        {E::TrianglesAdjacency, "TrianglesAdjacency"},
    };
};
