#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Translation
{

// A value's type: element type in bits 0-7, vector size in bits 8-9, and
// the Array flag.
enum class AggregateType : std::int32_t
{
    Invalid = 0,
    Void = 1,
    Bool = 2,
    FP32 = 3,
    FP64 = 4,
    S32 = 5,
    U32 = 6,
    ElementTypeMask = 0xFF,
    ElementCountShift = 8,
    Scalar = 0,
    Vector2 = 0x100,
    Vector3 = 0x200,
    Vector4 = 0x300,
    ElementCountMask = 0x300,
    Array = 0x400,
};
QUELMAR_FLAG_ENUM(AggregateType)

class AggregateTypeExtensions
{
public:
    // 4 bytes per Bool, FP32, S32 or U32 element, 8 per FP64, 0 otherwise,
    // times the vector size; the Array flag is ignored.
    static std::int32_t GetSizeInBytes(AggregateType type);
};

} // namespace Quelmar::Graphics::Shader::Translation

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Translation::AggregateType>
{
    using E = Quelmar::Graphics::Shader::Translation::AggregateType;
    static constexpr bool IsFlags = true;
    static constexpr EnumMember<E> Members[] = {
        {E::Invalid, "Invalid"},
        {E::Void, "Void"},
        {E::Bool, "Bool"},
        {E::FP32, "FP32"},
        {E::FP64, "FP64"},
        {E::S32, "S32"},
        {E::U32, "U32"},
        {E::ElementTypeMask, "ElementTypeMask"},
        {E::ElementCountShift, "ElementCountShift"},
        {E::Scalar, "Scalar"},
        {E::Vector2, "Vector2"},
        {E::Vector3, "Vector3"},
        {E::Vector4, "Vector4"},
        {E::ElementCountMask, "ElementCountMask"},
        {E::Array, "Array"},
    };
};
