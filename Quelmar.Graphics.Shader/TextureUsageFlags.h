/*
 * Defines the texture usage bits and the table that pairs each with its name.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader
{

// How a shader uses a texture or image, reported back to the host.
enum class TextureUsageFlags : std::int32_t
{
    None = 0x0,
    // Each flag has a bit of its own, so they combine freely: ImageStore with ImageCoherent is
    // 0xC.
    ResScaleUnsupported = 0x1,
    NeedsScaleValue = 0x2,
    ImageStore = 0x4,
    ImageCoherent = 0x8,
};
// A scoped enum has no bitwise operators of its own.
QUELMAR_FLAG_ENUM(TextureUsageFlags)

} // namespace Quelmar::Graphics::Shader

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::TextureUsageFlags>
{
    using E = Quelmar::Graphics::Shader::TextureUsageFlags;
    static constexpr bool IsFlags = true;
    static constexpr EnumMember<E> Members[] = {
        {E::None, "None"},
        {E::ResScaleUnsupported, "ResScaleUnsupported"},
        {E::NeedsScaleValue, "NeedsScaleValue"},
        {E::ImageStore, "ImageStore"},
        {E::ImageCoherent, "ImageCoherent"},
    };
};
