/*
 * Maps a tessellation spacing mode to its GLSL layout word.
 */
#include "Quelmar.Graphics.Shader/TessSpacing.h"

namespace Quelmar::Graphics::Shader
{

std::string TessSpacingExtensions::GetGlsl(TessSpacing spacing)
{
    switch (spacing)
    {
    case TessSpacing::FractionalEvenSpacing:
        return "fractional_even_spacing";
    case TessSpacing::FractionalOddSpacing:
        return "fractional_odd_spacing";
    // EqualSpacing lands here along with any value outside the enum.
    default:
        return "equal_spacing";
    }
}

} // namespace Quelmar::Graphics::Shader
