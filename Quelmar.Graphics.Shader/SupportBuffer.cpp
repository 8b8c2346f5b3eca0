/*
 * Describes the members of the support buffer block, in the order that the offsets and field
 * indices in the header rely on.
 */
#include "Quelmar.Graphics.Shader/SupportBuffer.h"

namespace Quelmar::Graphics::Shader
{

using StructuredIr::StructureField;
using StructuredIr::StructureType;
using Translation::AggregateType;

// Built on the first call and shared afterwards. Member order must match the Field constants, and
// lengths must match the byte offsets: render_scale starts at 192 and takes 73 * 16 = 1168 bytes,
// which puts tfe_offset at 1360. Inserting or resizing a member shifts every later offset.
std::shared_ptr<const StructureType> SupportBuffer::GetStructureType()
{
    // The layout never changes: every program shares one description.
    static const std::shared_ptr<const StructureType> type = std::make_shared<const StructureType>(std::vector<StructureField>{
        {AggregateType::U32, "alpha_test", 1},
        {AggregateType::Array | AggregateType::U32, "is_bgra", IsBgraCount},
        {AggregateType::Vector4 | AggregateType::FP32, "viewport_inverse", 1},
        {AggregateType::Vector4 | AggregateType::FP32, "viewport_size", 1},
        {AggregateType::S32, "frag_scale_count", 1},
        {AggregateType::Array | AggregateType::FP32, "render_scale", RenderScaleCount},
        {AggregateType::Vector4 | AggregateType::S32, "tfe_offset", 1},
        {AggregateType::S32, "tfe_vertex_count", 1},
        {AggregateType::FP32, "point_size", 1},
        {AggregateType::Vector4 | AggregateType::FP32, "pcss", 1},
        {AggregateType::Vector4 | AggregateType::FP32, "shadow_spread", 1},
    });
    return type;
}

} // namespace Quelmar::Graphics::Shader
