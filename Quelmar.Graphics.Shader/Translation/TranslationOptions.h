#pragma once

#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"
#include "Quelmar.Graphics.Shader/Translation/TranslationFlags.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Translation
{

struct TranslationOptions
{
    Translation::TargetLanguage TargetLanguage = Translation::TargetLanguage::Glsl;
    // Graphics-API selector: 1 for the Vulkan (SPIR-V) run, 0 for the GLSL
    // run. Descriptor sets are written only when it is 1.
    std::int32_t GraphicsApi = 0;
    TranslationFlags Flags = TranslationFlags::None;

    bool operator==(const TranslationOptions&) const = default;
};

} // namespace Quelmar::Graphics::Shader::Translation
