#pragma once

#include "Quelmar.Graphics.Shader/Translation/HostCapabilities.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::StructuredIr
{
class ShaderProperties;
}

namespace Quelmar::Graphics::Shader::Translation
{
class AttributeUsage;
class ShaderDefinitions;
} // namespace Quelmar::Graphics::Shader::Translation

namespace Quelmar::Graphics::Shader::CodeGen
{

// What both code generators receive beside the structured program. The
// references point into the translation, which outlives the generation.
struct CodeGenParameters
{
    const Translation::AttributeUsage& AttributeUsage;
    const Translation::ShaderDefinitions& Definitions;
    const StructuredIr::ShaderProperties& Properties;
    Translation::HostCapabilities HostCapabilities;
    IGpuAccessor& GpuAccessor;
    std::int32_t GraphicsApi;
};

} // namespace Quelmar::Graphics::Shader::CodeGen
