#pragma once

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>
#include <string>

namespace Quelmar::Graphics::Shader
{

// Dimension in the low byte, flags above it.
enum class SamplerType : std::int32_t
{
    None = 0,
    Texture1D = 1,
    TextureBuffer = 2,
    Texture2D = 3,
    Texture3D = 4,
    TextureCube = 5,
    Mask = 0xFF,
    Array = 0x100,
    Multisample = 0x200,
    Shadow = 0x400,
};
QUELMAR_FLAG_ENUM(SamplerType)

// Names and sizes derived from a sampler type. A dimension the operation has
// no name for is an ArgumentException quoting the whole type.
class SamplerTypeExtensions
{
public:
    // Coordinate count of the dimension: 1 for 1D and buffers, 2 for 2D, 3
    // for 3D and cube maps.
    static std::int32_t GetDimensions(SamplerType type);
    // Short name used inside declared resource names: "1d", "b", "2d", "3d",
    // "cube", then "ms", "a", "s" for the flags.
    static std::string GetShortTypeName(SamplerType type);
    // GLSL combined sampler type; None gives the plain "sampler" (plus the
    // flag suffixes), the type of a separate sampler.
    static std::string GetGlslSamplerTypeName(SamplerType type);
    // GLSL separate texture type; no shadow suffix, None is invalid.
    static std::string GetGlslTextureTypeName(SamplerType type);
    // GLSL image type, prefixed "i" for S32 and "u" for U32 components.
    static std::string GetGlslImageTypeName(SamplerType type, Translation::AggregateType componentType);
};

} // namespace Quelmar::Graphics::Shader

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::SamplerType>
{
    using E = Quelmar::Graphics::Shader::SamplerType;
    static constexpr bool IsFlags = true;
    static constexpr EnumMember<E> Members[] = {
        {E::None, "None"},           {E::Texture1D, "Texture1D"}, {E::TextureBuffer, "TextureBuffer"},
        {E::Texture2D, "Texture2D"}, {E::Texture3D, "Texture3D"}, {E::TextureCube, "TextureCube"},
        {E::Mask, "Mask"},           {E::Array, "Array"},         {E::Multisample, "Multisample"},
        {E::Shadow, "Shadow"},
    };
};
