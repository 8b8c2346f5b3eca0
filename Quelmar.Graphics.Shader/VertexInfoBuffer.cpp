/*
 * Describes the block's members for shader code, in the order that the header's field indices and
 * byte offsets rely on.
 */
#include "Quelmar.Graphics.Shader/VertexInfoBuffer.h"

namespace Quelmar::Graphics::Shader
{

using StructuredIr::StructureField;
using StructuredIr::StructureType;
using Translation::AggregateType;

std::shared_ptr<const StructureType> VertexInfoBuffer::GetStructureType()
{
    // Four words take 16 bytes and each array 32 * 16 = 512, which gives offsets 0, 16, 32 and 544
    // and a size of 1056.
    return std::make_shared<const StructureType>(std::vector<StructureField>{
        {AggregateType::Vector4 | AggregateType::U32, "vertex_counts", 1},
        {AggregateType::Vector4 | AggregateType::U32, "geometry_counts", 1},
        {AggregateType::Array | AggregateType::Vector4 | AggregateType::U32, "vertex_strides",
         VertexAttributeCount},
        {AggregateType::Array | AggregateType::Vector4 | AggregateType::U32, "vertex_offsets",
         VertexAttributeCount},
    });
}

} // namespace Quelmar::Graphics::Shader
