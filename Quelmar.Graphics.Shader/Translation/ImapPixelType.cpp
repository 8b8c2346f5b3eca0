/*
 * Reduces the four component modes of an input to one; None comes back only when all four are
 * None.
 */
#include "Quelmar.Graphics.Shader/Translation/ImapPixelType.h"

namespace Quelmar::Graphics::Shader::Translation
{

PixelImap ImapPixelType::GetFirstUsedType() const
{
    if (X != PixelImap::None)
    {
        return X;
    }
    if (Y != PixelImap::None)
    {
        return Y;
    }
    return Z != PixelImap::None ? Z : W;
}

} // namespace Quelmar::Graphics::Shader::Translation
