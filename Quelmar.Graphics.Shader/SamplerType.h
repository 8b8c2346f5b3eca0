#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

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

} // namespace Quelmar::Graphics::Shader

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::SamplerType>
{
    using E = Quelmar::Graphics::Shader::SamplerType;
    static constexpr bool IsFlags = true;
    static constexpr EnumMember<E> Members[] = {
        {E::None, "None"},
        {E::Texture1D, "Texture1D"},
        {E::TextureBuffer, "TextureBuffer"},
        {E::Texture2D, "Texture2D"},
        {E::Texture3D, "Texture3D"},
        {E::TextureCube, "TextureCube"},
        {E::Mask, "Mask"},
        {E::Array, "Array"},
        {E::Multisample, "Multisample"},
        {E::Shadow, "Shadow"},
    };
};
