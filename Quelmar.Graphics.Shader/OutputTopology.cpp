/*
 * Maps an output topology to its GLSL layout qualifier; a value outside the enum gives "points"
 * rather than an error.
 */
#include "Quelmar.Graphics.Shader/OutputTopology.h"

namespace Quelmar::Graphics::Shader
{

std::string OutputTopologyExtensions::GetGlslString(OutputTopology topology)
{
    switch (topology)
    {
    case OutputTopology::LineStrip:
        return "line_strip";
    case OutputTopology::TriangleStrip:
        return "triangle_strip";
    default:
        return "points";
    }
}

} // namespace Quelmar::Graphics::Shader
