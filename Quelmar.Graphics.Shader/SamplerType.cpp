/*
 * Turns a sampler type into a coordinate count, a short name or a GLSL type name. Each public
 * method switches on the dimension from the low byte, and the naming ones then append suffixes for
 * the flag bits. The order of the suffixes is part of the name, since GLSL knows sampler2DMSArray
 * but not sampler2DArrayMS. A dimension without a case ends in ThrowInvalid.
 */
#include "Quelmar.Graphics.Shader/SamplerType.h"

#include "Quelmar.Common/Exception.h"

namespace Quelmar::Graphics::Shader
{

using Translation::AggregateType;

namespace
{

// Being noreturn, it lets the default branches of the switches end without a return value or a
// break.
[[noreturn]] void ThrowInvalid(const char* what, SamplerType type)
{
    throw Common::ArgumentException(std::string("Invalid ") + what + " type \"" + Common::EnumToString(type) +
                                    "\".");
}

// Drops the flags so that a switch can match the bare dimension: Texture2D | Array is 0x103 and
// gives 3, Texture2D.
SamplerType Dimension(SamplerType type)
{
    return type & SamplerType::Mask;
}

// "MS" and "Array" suffixes of the GLSL type names, in that order.
void AppendMultisampleAndArray(std::string& name, SamplerType type)
{
    // The flags are not checked against the dimension: Texture3D with Multisample would give
    // "sampler3DMS", so callers must pass combinations that GLSL has.
    if (HasFlag(type, SamplerType::Multisample))
    {
        name += "MS";
    }
    if (HasFlag(type, SamplerType::Array))
    {
        name += "Array";
    }
}

} // namespace

// Flags do not count, so a 2D array still gives 2 and a caller has to add the layer coordinate
// itself. A cube map takes 3 because it is sampled by a direction vector.
std::int32_t SamplerTypeExtensions::GetDimensions(SamplerType type)
{
    switch (Dimension(type))
    {
    case SamplerType::Texture1D:
    case SamplerType::TextureBuffer:
        return 1;
    case SamplerType::Texture2D:
        return 2;
    case SamplerType::Texture3D:
    case SamplerType::TextureCube:
        return 3;
    default:
        ThrowInvalid("sampler", type);
    }
}

// None has no short name and throws. Texture2D | Array | Shadow, 0x503, gives "2d", then "2da",
// then "2das".
std::string SamplerTypeExtensions::GetShortTypeName(SamplerType type)
{
    std::string name;
    switch (Dimension(type))
    {
    case SamplerType::Texture1D:
        name = "1d";
        break;
    case SamplerType::TextureBuffer:
        name = "b";
        break;
    case SamplerType::Texture2D:
        name = "2d";
        break;
    case SamplerType::Texture3D:
        name = "3d";
        break;
    case SamplerType::TextureCube:
        name = "cube";
        break;
    default:
        ThrowInvalid("sampler", type);
    }
    if (HasFlag(type, SamplerType::Multisample))
    {
        name += "ms";
    }
    if (HasFlag(type, SamplerType::Array))
    {
        name += "a";
    }
    if (HasFlag(type, SamplerType::Shadow))
    {
        name += "s";
    }
    return name;
}

std::string SamplerTypeExtensions::GetGlslSamplerTypeName(SamplerType type)
{
    std::string name;
    switch (Dimension(type))
    {
    // Accepted only in this method; with Shadow set it becomes "samplerShadow", GLSL's separate
    // comparison sampler.
    case SamplerType::None:
        name = "sampler";
        break;
    case SamplerType::Texture1D:
        name = "sampler1D";
        break;
    case SamplerType::TextureBuffer:
        name = "samplerBuffer";
        break;
    case SamplerType::Texture2D:
        name = "sampler2D";
        break;
    case SamplerType::Texture3D:
        name = "sampler3D";
        break;
    case SamplerType::TextureCube:
        name = "samplerCube";
        break;
    default:
        ThrowInvalid("sampler", type);
    }
    AppendMultisampleAndArray(name, type);
    // Shadow has to come last: 0x503 gives "sampler2DArrayShadow".
    if (HasFlag(type, SamplerType::Shadow))
    {
        name += "Shadow";
    }
    return name;
}

// The Shadow bit is ignored, as GLSL puts depth comparison in the sampler and not in the separate
// texture type.
std::string SamplerTypeExtensions::GetGlslTextureTypeName(SamplerType type)
{
    std::string name;
    switch (Dimension(type))
    {
    case SamplerType::Texture1D:
        name = "texture1D";
        break;
    case SamplerType::TextureBuffer:
        name = "textureBuffer";
        break;
    case SamplerType::Texture2D:
        name = "texture2D";
        break;
    case SamplerType::Texture3D:
        name = "texture3D";
        break;
    case SamplerType::TextureCube:
        name = "textureCube";
        break;
    default:
        ThrowInvalid("texture", type);
    }
    AppendMultisampleAndArray(name, type);
    return name;
}

// Shadow is ignored here too. The prefix goes on after the suffixes: Texture2D | Array with U32
// builds "image2D", "image2DArray", then "uimage2DArray".
std::string SamplerTypeExtensions::GetGlslImageTypeName(SamplerType type, AggregateType componentType)
{
    std::string name;
    switch (Dimension(type))
    {
    case SamplerType::Texture1D:
        name = "image1D";
        break;
    case SamplerType::TextureBuffer:
        name = "imageBuffer";
        break;
    case SamplerType::Texture2D:
        name = "image2D";
        break;
    case SamplerType::Texture3D:
        name = "image3D";
        break;
    case SamplerType::TextureCube:
        name = "imageCube";
        break;
    default:
        ThrowInvalid("sampler", type);
    }
    AppendMultisampleAndArray(name, type);
    // The comparison is with the exact scalar types; other component types leave the name without
    // a prefix, which is GLSL's floating-point form.
    if (componentType == AggregateType::S32)
    {
        name.insert(0, "i");
    }
    else if (componentType == AggregateType::U32)
    {
        name.insert(0, "u");
    }
    return name;
}

} // namespace Quelmar::Graphics::Shader
