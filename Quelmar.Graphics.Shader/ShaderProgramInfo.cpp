/*
 * Builds the description of a translated shader by storing the constructor's arguments unchanged,
 * without checking them against the stage.
 */
#include "Quelmar.Graphics.Shader/ShaderProgramInfo.h"

#include <utility>

namespace Quelmar::Graphics::Shader
{

// Neighbouring parameters share types: two buffer lists, two texture lists, three integers and
// four flags. Swapped arguments still compile, so check the order at each call. The lists come by
// value, so a caller that passes a named vector without std::move still pays for one copy.
ShaderProgramInfo::ShaderProgramInfo(
    std::vector<BufferDescriptor> cBuffers, std::vector<BufferDescriptor> sBuffers,
    std::vector<TextureDescriptor> textures, std::vector<TextureDescriptor> images, ShaderStage stage,
    std::int32_t geometryVerticesPerPrimitive, std::int32_t geometryMaxOutputVertices,
    std::int32_t threadsPerInputPrimitive, bool usesFragCoord, bool usesInstanceId, bool usesDrawParameters,
    bool usesRtLayer, std::uint8_t clipDistancesWritten, std::int32_t fragmentOutputMap)
    : CBuffers(std::move(cBuffers)), SBuffers(std::move(sBuffers)), Textures(std::move(textures)),
      Images(std::move(images)), Stage(stage), GeometryVerticesPerPrimitive(geometryVerticesPerPrimitive),
      GeometryMaxOutputVertices(geometryMaxOutputVertices),
      ThreadsPerInputPrimitive(threadsPerInputPrimitive), UsesFragCoord(usesFragCoord),
      UsesInstanceId(usesInstanceId), UsesDrawParameters(usesDrawParameters), UsesRtLayer(usesRtLayer),
      ClipDistancesWritten(clipDistancesWritten), FragmentOutputMap(fragmentOutputMap)
{
}

} // namespace Quelmar::Graphics::Shader
