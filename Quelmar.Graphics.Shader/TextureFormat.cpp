/*
 * Answers two questions about an image format: its GLSL layout qualifier, looked up in a table by
 * enum value, and the component type of its texels, chosen by a switch. The two are independent,
 * so a new format has to be considered in both.
 */
#include "Quelmar.Graphics.Shader/TextureFormat.h"

#include <array>
#include <string_view>

namespace Quelmar::Graphics::Shader
{

using Translation::AggregateType;

namespace
{

// Layout qualifiers of formats 1 to 39, in enumeration order.
constexpr std::array<std::string_view, 39> GlslFormats = {
    "r8",      "r8_snorm",    "r8ui",       "r8i",     "r16f",     "r16",        "r16_snorm",      "r16ui",
    "r16i",    "r32f",        "r32ui",      "r32i",    "rg8",      "rg8_snorm",  "rg8ui",          "rg8i",
    "rg16f",   "rg16",        "rg16_snorm", "rg16ui",  "rg16i",    "rg32f",      "rg32ui",         "rg32i",
    "rgba8",   "rgba8_snorm", "rgba8ui",    "rgba8i",  "rgba16f",  "rgba16",     "rgba16_snorm",   "rgba16ui",
    "rgba16i", "rgba32f",     "rgba32ui",   "rgba32i", "rgb10_a2", "rgb10_a2ui", "r11f_g11f_b10f",
};

} // namespace

// The table has no entry for Unknown, so a format's index is its value minus one: R32Uint is 11
// and reads entry 10, "r32ui".
std::string TextureFormatExtensions::ToGlslFormat(TextureFormat format)
{
    // Compare in 64 bits: the value may be any 32-bit number.
    std::int64_t index = static_cast<std::int64_t>(format) - 1;
    // Unknown gives -1 and R11G11B10Float gives 38, the last valid index.
    if (index < 0 || index >= static_cast<std::int64_t>(GlslFormats.size()))
    {
        return {};
    }
    return std::string(GlslFormats[static_cast<std::size_t>(index)]);
}

AggregateType TextureFormatExtensions::GetComponentType(TextureFormat format)
{
    switch (format)
    {
    case TextureFormat::R8Uint:
    case TextureFormat::R16Uint:
    case TextureFormat::R32Uint:
    case TextureFormat::R8G8Uint:
    case TextureFormat::R16G16Uint:
    case TextureFormat::R32G32Uint:
    case TextureFormat::R8G8B8A8Uint:
    case TextureFormat::R16G16B16A16Uint:
    case TextureFormat::R32G32B32A32Uint:
    case TextureFormat::R10G10B10A2Uint:
        return AggregateType::U32;
    case TextureFormat::R8Sint:
    case TextureFormat::R16Sint:
    case TextureFormat::R32Sint:
    case TextureFormat::R8G8Sint:
    case TextureFormat::R16G16Sint:
    case TextureFormat::R32G32Sint:
    case TextureFormat::R8G8B8A8Sint:
    case TextureFormat::R16G16B16A16Sint:
    case TextureFormat::R32G32B32A32Sint:
        return AggregateType::S32;
    // Float, Unorm and Snorm formats all end here, since normalized texels are read as floats. A
    // new integer format without a case above would also be typed FP32.
    default:
        return AggregateType::FP32;
    }
}

} // namespace Quelmar::Graphics::Shader
