#pragma once

#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"
#include "Quelmar.Graphics.Shader/TextureUsageFlags.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader
{

// One texture or image of a translated shader, as reported to the host.
struct TextureDescriptor
{
    std::int32_t Set = 0;
    std::int32_t Binding = 0;
    SamplerType Type = SamplerType::None;
    TextureFormat Format = TextureFormat::Unknown;
    // Constant-buffer slot of the handle, and the handle's word offset in it.
    std::int32_t CbufSlot = 0;
    std::int32_t Handle = 0;
    // 1 for a single texture.
    std::int32_t ArrayLength = 1;
    // The texture is used with a separate sampler.
    bool Separate = false;
    TextureUsageFlags Flags = TextureUsageFlags::None;

    bool operator==(const TextureDescriptor&) const = default;
};

} // namespace Quelmar::Graphics::Shader
