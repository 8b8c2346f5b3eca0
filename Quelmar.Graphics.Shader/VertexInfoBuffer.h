#pragma once

#include "Quelmar.Graphics.Shader/StructuredIr/StructureType.h"

#include <cstdint>
#include <memory>

namespace Quelmar::Graphics::Shader
{

// Layout of the "vb_info" uniform block read when a vertex or geometry
// shader runs as compute. Every member is a vector of four 32-bit words.
class VertexInfoBuffer
{
public:
    static constexpr std::int32_t RequiredSize = 1056;

    static constexpr std::int32_t VertexAttributeCount = 32;

    // Byte offsets.
    static constexpr std::int32_t VertexCountsOffset = 0;
    static constexpr std::int32_t GeometryCountsOffset = 16;
    static constexpr std::int32_t VertexStridesOffset = 32;
    static constexpr std::int32_t VertexOffsetsOffset = 544;

    // Member indices in GetStructureType.
    static constexpr std::int32_t VertexCountsField = 0;
    static constexpr std::int32_t GeometryCountsField = 1;
    static constexpr std::int32_t VertexStridesField = 2;
    static constexpr std::int32_t VertexOffsetsField = 3;

    // A new structure of the block's four members.
    static std::shared_ptr<const StructuredIr::StructureType> GetStructureType();
};

} // namespace Quelmar::Graphics::Shader
