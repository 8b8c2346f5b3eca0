#pragma once

#include "Quelmar.Graphics.Shader/StructuredIr/StructureType.h"

#include <cstdint>
#include <memory>

namespace Quelmar::Graphics::Shader
{

// Layout of the "support_buffer" uniform block at set 0, binding 0, which
// the host fills. Every member takes whole 16-byte fields; arrays have a
// 16-byte stride.
class SupportBuffer
{
public:
    static constexpr std::int32_t FieldSize = 16;
    static constexpr std::int32_t RequiredSize = 1440;

    static constexpr std::int32_t IsBgraCount = 8;
    static constexpr std::int32_t RenderScaleCount = 73;

    // Byte offsets.
    static constexpr std::int32_t AlphaTestOffset = 0;
    static constexpr std::int32_t IsBgraOffset = 16;
    static constexpr std::int32_t ViewportInverseOffset = 144;
    static constexpr std::int32_t ViewportSizeOffset = 160;
    static constexpr std::int32_t FragmentRenderScaleCountOffset = 176;
    static constexpr std::int32_t GraphicsRenderScaleOffset = 192;
    // Compute shaders have no render target: their scales start one entry
    // further.
    static constexpr std::int32_t ComputeRenderScaleOffset = GraphicsRenderScaleOffset + FieldSize;
    static constexpr std::int32_t TfeOffsetOffset = 1360;
    static constexpr std::int32_t TfeVertexCountOffset = 1376;
    static constexpr std::int32_t PointSizeOffset = 1392;
    static constexpr std::int32_t PcssOffset = 1408;
    static constexpr std::int32_t ShadowSpreadOffset = 1424;

    // Member indices in GetStructureType, the field index of a constant-buffer
    // load of the block.
    static constexpr std::int32_t AlphaTestField = 0;
    static constexpr std::int32_t IsBgraField = 1;
    static constexpr std::int32_t ViewportInverseField = 2;
    static constexpr std::int32_t ViewportSizeField = 3;
    static constexpr std::int32_t FragScaleCountField = 4;
    static constexpr std::int32_t RenderScaleField = 5;
    static constexpr std::int32_t TfeOffsetField = 6;
    static constexpr std::int32_t TfeVertexCountField = 7;
    static constexpr std::int32_t PointSizeField = 8;
    static constexpr std::int32_t PcssField = 9;
    static constexpr std::int32_t ShadowSpreadField = 10;

    // A new structure of the block's eleven members.
    static std::shared_ptr<const StructuredIr::StructureType> GetStructureType();
};

} // namespace Quelmar::Graphics::Shader
