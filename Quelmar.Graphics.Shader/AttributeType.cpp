/*
 * Turns the type of a vertex attribute or fragment output into the shader's type for one
 * component: packing bits are masked off first, and a type without a case throws.
 */
#include "Quelmar.Graphics.Shader/AttributeType.h"

#include "Quelmar.Common/Exception.h"

namespace Quelmar::Graphics::Shader
{

using Translation::AggregateType;

namespace
{

// Keeps bits 0 to 5: PackedRgb10A2Signed with Sint is 0x81, and 0x81 & 0x3F leaves 0x01, Sint.
constexpr std::uint8_t TypeMask = 0x3F;

AttributeType BaseType(AttributeType type)
{
    return static_cast<AttributeType>(static_cast<std::uint8_t>(type) & TypeMask);
}

[[noreturn]] void ThrowInvalid(AttributeType type)
{
    // Callers pass the type unmasked, so the message shows its packing as well.
    throw Common::ArgumentException("Invalid attribute type \"" + Common::EnumToString(type) + "\".");
}

} // namespace

AggregateType AttributeTypeExtensions::GetAggregate(AttributeType type)
{
    switch (BaseType(type))
    {
    case AttributeType::Float:
        return AggregateType::FP32;
    case AttributeType::Sint:
        return AggregateType::S32;
    case AttributeType::Uint:
        return AggregateType::U32;
    default:
        ThrowInvalid(type);
    }
}

AggregateType AttributeTypeExtensions::AsAggregate(AttributeType type, bool supportsScaledFormats)
{
    switch (BaseType(type))
    {
    case AttributeType::Float:
        return AggregateType::FP32;
    case AttributeType::Sint:
        return AggregateType::S32;
    case AttributeType::Uint:
        return AggregateType::U32;
    case AttributeType::Sscaled:
        // The shader's type must match what the host fetches: floats for a scaled format, integers
        // for its substitute.
        return supportsScaledFormats ? AggregateType::FP32 : AggregateType::S32;
    case AttributeType::Uscaled:
        return supportsScaledFormats ? AggregateType::FP32 : AggregateType::U32;
    default:
        ThrowInvalid(type);
    }
}

} // namespace Quelmar::Graphics::Shader
