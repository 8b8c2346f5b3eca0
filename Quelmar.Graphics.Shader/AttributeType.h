#pragma once

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>
#include <string>

namespace Quelmar::Graphics::Shader
{

// Component type of a vertex attribute or fragment output: the type in the
// low 6 bits, the packing in the two high bits.
enum class AttributeType : std::uint8_t
{
    Float = 0x0,
    Sint = 0x1,
    Uint = 0x2,
    Sscaled = 0x3,
    Uscaled = 0x4,
    Packed = 0x40,
    PackedRgb10A2Signed = 0x80,
    AnyPacked = 0xC0,
};
QUELMAR_FLAG_ENUM(AttributeType)

class AttributeTypeExtensions
{
public:
    // FP32, S32 or U32 for Float, Sint and Uint (packing ignored); any other
    // type is an ArgumentException.
    static Translation::AggregateType GetAggregate(AttributeType type);
    // As GetAggregate; scaled types read as FP32 when the host supports
    // scaled formats, else as their integer type.
    static Translation::AggregateType AsAggregate(AttributeType type, bool supportsScaledFormats);
};

} // namespace Quelmar::Graphics::Shader

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::AttributeType>
{
    using E = Quelmar::Graphics::Shader::AttributeType;
    static constexpr bool IsFlags = true;
    static constexpr EnumMember<E> Members[] = {
        {E::Float, "Float"},
        {E::Sint, "Sint"},
        {E::Uint, "Uint"},
        {E::Sscaled, "Sscaled"},
        {E::Uscaled, "Uscaled"},
        {E::Packed, "Packed"},
        {E::PackedRgb10A2Signed, "PackedRgb10A2Signed"},
        {E::AnyPacked, "AnyPacked"},
    };
};
