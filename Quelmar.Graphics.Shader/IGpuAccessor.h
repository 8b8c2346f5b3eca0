#pragma once

#include "Quelmar.Graphics.Shader/GpuGraphicsState.h"
#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/SetBindingPair.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"

#include <cstdint>
#include <span>
#include <string>

namespace Quelmar::Graphics::Shader
{

// The library's only view of the world outside the guest program. One
// accessor serves one translation, on the caller's thread.
//
// The pure virtual members are what an implementation answers. The
// non-virtual ones are questions with a single answer in this system; they
// live here so the code that asks them reads as it would with a real answer.
class IGpuAccessor
{
public:
    virtual ~IGpuAccessor() = default;

    // Guest code and data.

    // The program's 64-bit little-endian words from the byte address to the
    // end of the program. An address beyond the end fails (the failure is
    // not caught by the library). The minimum size is a hint.
    virtual std::span<const std::uint64_t> GetCode(std::uint64_t address, std::int32_t minimumSize) = 0;
    // One little-endian word of constant buffer 1; 0 outside the data. Never
    // fails.
    virtual std::uint32_t ConstantBuffer1Read(std::int32_t offset) = 0;
    // The number of bytes of constant buffer 1 data: reads whose four bytes
    // reach past it answer 0. The decoder bounds jump tables by it instead
    // of reading (and having noted) one missing entry after another.
    virtual std::uint64_t ConstantBuffer1Size() = 0;

    // Program state.

    virtual GpuGraphicsState QueryGraphicsState() = 0;
    virtual std::int32_t QueryComputeLocalSizeX() = 0;
    virtual std::int32_t QueryComputeLocalSizeY() = 0;
    virtual std::int32_t QueryComputeLocalSizeZ() = 0;
    virtual std::int32_t QueryComputeLocalMemorySize() = 0;
    virtual std::int32_t QueryComputeSharedMemorySize() = 0;
    // Type and format of a texture or image named by a handle. Never fail: an
    // unknown handle gets a usable default.
    virtual SamplerType QuerySamplerType(std::int32_t handle, std::int32_t cbufSlot) = 0;
    virtual TextureFormat QueryTextureFormat(std::int32_t handle, std::int32_t cbufSlot) = 0;
    // Whether to add the previous-frame position output (vertex shaders).
    virtual bool QueryMotionPrevious() = 0;

    // Host facts.

    virtual bool QueryHostReducedPrecision() = 0;
    virtual bool QueryHostSupportsShaderFloat64() = 0;
    virtual bool QueryZeroLocals() = 0;
    virtual std::int32_t QueryHostSubgroupSize() = 0;
    virtual bool QueryHostSupportsBufferDeviceAddress() = 0;
    virtual bool QueryHasUnalignedStorageBuffer() = 0;
    virtual std::int32_t QueryHostStorageBufferOffsetAlignment() = 0;
    // Sub-texel bias added to gather coordinates; 0 for none.
    virtual std::int32_t QueryHostGatherBiasPrecision() = 0;

    // Bindings. Every call returns a fresh pair; the library asks at most
    // once per slot or texture and never expects set 0, binding 0 (the
    // support buffer).

    // The slot is the guest constant-buffer slot or storage-buffer index,
    // for implementations that want to record it.
    virtual SetBindingPair CreateConstantBufferBinding(std::int32_t slot) = 0;
    virtual SetBindingPair CreateStorageBufferBinding(std::int32_t slot) = 0;
    virtual SetBindingPair CreateTextureBinding(std::int32_t count, bool isBuffer) = 0;
    virtual SetBindingPair CreateImageBinding(std::int32_t count, bool isBuffer) = 0;

    // Output to the caller.

    // Appends one note about the guest program. Never fails.
    virtual void Log(std::string text) = 0;
    // Results of the previous-frame position output: the chosen output
    // location (-1 for none) and the mask of constant-buffer banks it reads.
    virtual void SetMotionPreviousLocation(std::int32_t location) = 0;
    virtual void SetMotionPreviousBanks(std::int32_t banks) = 0;

    // Fixed answers.

    // Transform feedback: never enabled, so no outputs, strides or varying
    // locations; the host supports it, so it is never emulated.
    bool QueryTransformFeedbackEnabled() const { return false; }
    std::span<const std::uint8_t> QueryTransformFeedbackVaryingLocations(std::int32_t /*bufferIndex*/) const
    {
        return {};
    }
    std::int32_t QueryTransformFeedbackStride(std::int32_t /*bufferIndex*/) const { return 0; }
    bool QueryHostSupportsTransformFeedback() const { return true; }

    // The constant host capabilities.
    bool QueryHostSupportsFragmentShaderInterlock() const { return true; }
    bool QueryHostSupportsFragmentShaderOrdering() const { return false; }
    bool QueryHostSupportsGeometryShaderPassthrough() const { return true; }
    bool QueryHostSupportsShaderBallot() const { return true; }
    bool QueryHostSupportsShaderBarrierDivergence() const { return true; }
    bool QueryHostSupportsNonUniformIndexing() const { return false; }
    bool QueryHostSupportsTextureShadowLod() const { return true; }
    bool QueryHostSupportsViewportMask() const { return true; }

    // Sscaled and Uscaled vertex inputs are read as floats.
    bool QueryHostSupportsScaledVertexFormats() const { return true; }

    // The vector-component-select rewriting is never wanted.
    bool QueryHostNeedsVectorComponentSelect() const { return false; }

    // Texture sampling coordinates never need normalising.
    bool QueryTextureNeedsCoordNormalization(std::int32_t /*handle*/, std::int32_t /*cbufSlot*/) const
    {
        return false;
    }
};

} // namespace Quelmar::Graphics::Shader
