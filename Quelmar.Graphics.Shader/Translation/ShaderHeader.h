#pragma once

#include "Quelmar.Common/Memory/InlineArray.h"
#include "Quelmar.Graphics.Shader/OutputTopology.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/ImapPixelType.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation
{

// The 80-byte program header in front of a graphics program's code: twenty
// little-endian 32-bit words.
class ShaderHeader
{
public:
    static constexpr std::int32_t Size = 80;

    // Reads the header at `address`; fewer than 80 bytes of code there is an
    // IndexOutOfRangeException, a stage field above 5 an InvalidOperationException.
    ShaderHeader(IGpuAccessor& gpuAccessor, std::uint64_t address);
    // Parses twenty header words.
    explicit ShaderHeader(const std::uint32_t (&words)[20]);

    std::int32_t HeaderType = 0;
    std::int32_t HeaderVersion = 0;
    ShaderStage Stage = ShaderStage::Vertex;
    bool MultipleRenderTargets = false;
    bool DiscardsPixels = false;
    bool WritesGlobalMemory = false;
    std::int32_t IsaVersion = 0;
    bool GeometryPassthrough = false;
    bool AccessesMemory = false;
    bool UsesFp64 = false;
    std::int32_t StreamOutputMask = 0;

    std::int32_t LocalMemoryLowSize = 0;
    std::int32_t PatchAttributeCount = 0;
    std::int32_t LocalMemoryHighSize = 0;
    std::int32_t ThreadsPerInputPrimitive = 0;
    std::int32_t CallStackSize = 0;
    Shader::OutputTopology OutputTopology = Shader::OutputTopology::PointList;
    std::int32_t MaxOutputVertexCount = 0;
    std::int32_t StoreRequestStart = 0;
    std::int32_t StoreRequestEnd = 0;

    Common::Memory::Array32<ImapPixelType> ImapTypes;
    std::int32_t OutputTargetMask = 0;
    bool OutputsSampleMask = false;
    bool OutputsDepth = false;

private:
    void Parse(const std::uint32_t (&words)[20]);
};

} // namespace Quelmar::Graphics::Shader::Translation
