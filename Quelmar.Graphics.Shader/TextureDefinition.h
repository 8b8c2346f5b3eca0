#pragma once

#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"
#include "Quelmar.Graphics.Shader/TextureUsageFlags.h"

#include <cstdint>
#include <string>

namespace Quelmar::Graphics::Shader
{

// A declared texture or image. The shader properties keep one definition per
// (Set, Binding).
struct TextureDefinition
{
    // The declared variable name.
    std::string Name;
    std::int32_t Set = 0;
    std::int32_t Binding = 0;
    // 1 for a single binding.
    std::int32_t ArrayLength = 1;
    SamplerType Type = SamplerType::None;
    TextureFormat Format = TextureFormat::Unknown;
    TextureUsageFlags Flags = TextureUsageFlags::None;
    // Declared without a sampler of its own.
    bool Separate = false;

    bool operator==(const TextureDefinition&) const = default;
};

} // namespace Quelmar::Graphics::Shader
