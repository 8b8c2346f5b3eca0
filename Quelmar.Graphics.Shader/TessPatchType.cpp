/*
 * Maps a tessellation patch type to its GLSL layout word.
 */
#include "Quelmar.Graphics.Shader/TessPatchType.h"

namespace Quelmar::Graphics::Shader
{

std::string TessPatchTypeExtensions::GetGlsl(TessPatchType type)
{
    switch (type)
    {
    case TessPatchType::Isolines:
        return "isolines";
    case TessPatchType::Quads:
        return "quads";
    // Triangles lands here along with any value outside the enum.
    default:
        return "triangles";
    }
}

} // namespace Quelmar::Graphics::Shader
