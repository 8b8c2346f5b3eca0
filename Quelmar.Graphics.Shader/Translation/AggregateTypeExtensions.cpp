/*
 * Computes a type's byte size as element size times vector size, each read from its own bits of
 * the value.
 */
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

namespace Quelmar::Graphics::Shader::Translation
{

std::int32_t AggregateTypeExtensions::GetSizeInBytes(AggregateType type)
{
    std::int32_t elementSize;
    switch (type & AggregateType::ElementTypeMask)
    {
    case AggregateType::Bool:
    case AggregateType::FP32:
    case AggregateType::S32:
    case AggregateType::U32:
        elementSize = 4;
        break;
    case AggregateType::FP64:
        elementSize = 8;
        break;
    // Void and Invalid give 0, which stays 0 for every vector size below.
    default:
        elementSize = 0;
        break;
    }
    // Vector3 | FP64 is 0x204: element type 4 gives 8 bytes, and 0x200 selects three elements, 24
    // bytes in all.
    switch (type & AggregateType::ElementCountMask)
    {
    case AggregateType::Vector2:
        return elementSize * 2;
    case AggregateType::Vector3:
        return elementSize * 3;
    case AggregateType::Vector4:
        return elementSize * 4;
    default:
        return elementSize;
    }
}

} // namespace Quelmar::Graphics::Shader::Translation
