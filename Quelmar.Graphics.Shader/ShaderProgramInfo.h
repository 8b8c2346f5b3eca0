#pragma once

#include "Quelmar.Graphics.Shader/BufferDescriptor.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/TextureDescriptor.h"

#include <cstdint>
#include <vector>

namespace Quelmar::Graphics::Shader
{

// What the host learns about a translated shader besides its code. Treat it
// as read-only once built.
class ShaderProgramInfo
{
public:
    std::vector<BufferDescriptor> CBuffers;
    std::vector<BufferDescriptor> SBuffers;
    std::vector<TextureDescriptor> Textures;
    std::vector<TextureDescriptor> Images;
    ShaderStage Stage = ShaderStage::Compute;
    std::int32_t GeometryVerticesPerPrimitive = 0;
    std::int32_t GeometryMaxOutputVertices = 0;
    std::int32_t ThreadsPerInputPrimitive = 0;
    bool UsesFragCoord = false;
    bool UsesInstanceId = false;
    bool UsesDrawParameters = false;
    bool UsesRtLayer = false;
    // Bit n: clip distance n (0-7) is written.
    std::uint8_t ClipDistancesWritten = 0;
    // Output target mask of the program header.
    std::int32_t FragmentOutputMap = 0;

    // The four lists are taken over (moved), not copied.
    ShaderProgramInfo(std::vector<BufferDescriptor> cBuffers, std::vector<BufferDescriptor> sBuffers,
                      std::vector<TextureDescriptor> textures, std::vector<TextureDescriptor> images,
                      ShaderStage stage, std::int32_t geometryVerticesPerPrimitive,
                      std::int32_t geometryMaxOutputVertices, std::int32_t threadsPerInputPrimitive,
                      bool usesFragCoord, bool usesInstanceId, bool usesDrawParameters, bool usesRtLayer,
                      std::uint8_t clipDistancesWritten, std::int32_t fragmentOutputMap);
};

} // namespace Quelmar::Graphics::Shader
