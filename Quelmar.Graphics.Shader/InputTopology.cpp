/*
 * Maps a geometry shader's input primitive to its GLSL layout name and to its vertex counts, by
 * one switch per question and with no shared state.
 */
#include "Quelmar.Graphics.Shader/InputTopology.h"

namespace Quelmar::Graphics::Shader
{

std::string InputTopologyExtensions::GetGlslString(InputTopology topology)
{
    switch (topology)
    {
    case InputTopology::Lines:
        return "lines";
    case InputTopology::LinesAdjacency:
        return "lines_adjacency";
    case InputTopology::Triangles:
        return "triangles";
    case InputTopology::TrianglesAdjacency:
        return "triangles_adjacency";
    // Points has no case of its own and lands here with any unknown value; the two counts below
    // treat both as one vertex in the same way.
    default:
        return "points";
    }
}

std::int32_t InputTopologyExtensions::GetInputVertexCount(InputTopology topology)
{
    switch (topology)
    {
    case InputTopology::Lines:
        return 2;
    case InputTopology::LinesAdjacency:
        // The two ends of the line plus one neighbour beyond each end.
        return 4;
    case InputTopology::Triangles:
        return 3;
    case InputTopology::TrianglesAdjacency:
        // Three corners plus one neighbouring vertex for each of the three edges.
        return 6;
    default:
        return 1;
    }
}

std::int32_t InputTopologyExtensions::GetInputVertexCountNoAdjacency(InputTopology topology)
{
    switch (topology)
    {
    case InputTopology::Lines:
    case InputTopology::LinesAdjacency:
        return 2;
    case InputTopology::Triangles:
    case InputTopology::TrianglesAdjacency:
        return 3;
    default:
        return 1;
    }
}

} // namespace Quelmar::Graphics::Shader
