/*
 * Answers the shader library's queries from plain members that a test can set, and logs each call
 * as text. Most queries record their name and return one member. Code and constant buffer reads
 * check their range, and sampler and format lookups fall back to a default and leave a line in
 * Notes. The binding calls share one counter, so their results depend on the order of the calls.
 * Calls and Notes only grow here, so an accessor used for several translations holds the entries
 * of all of them.
 */
#include "FakeGpuAccessor.h"

#include "Quelmar.Common/Exception.h"

using namespace Quelmar::Graphics::Shader;

namespace KorvaneTest
{

void FakeGpuAccessor::SetCode(std::vector<std::uint8_t> code)
{
    // The exact byte count is kept for the range check in GetCode, while words_ holds whole words
    // only: 13 bytes give codeBytes_ 13 and one word.
    codeBytes_ = code.size();
    words_.assign(code.size() / 8, 0);
    for (std::size_t i = 0; i < words_.size() * 8; i++)
    {
        // Bytes are joined with the lowest address in the lowest bits, whatever the host's byte
        // order. Byte 9, for example, lands in word 1 shifted left by 8.
        words_[i / 8] |= static_cast<std::uint64_t>(code[i]) << (i % 8 * 8);
    }
}

void FakeGpuAccessor::SetCodeWords(std::vector<std::uint64_t> words)
{
    codeBytes_ = words.size() * 8;
    words_ = std::move(words);
}

std::vector<std::string> FakeGpuAccessor::CallsTo(const std::string& prefix) const
{
    std::vector<std::string> matching;
    for (const std::string& call : Calls)
    {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. An empty prefix matches every call, and a name that begins another name also
        // matches the longer one.
        if (call.rfind(prefix, 0) == 0)
        {
            matching.push_back(call);
        }
    }
    return matching;
}

GpuGraphicsState FakeGpuAccessor::DefaultGraphicsState()
{
    GpuGraphicsState state;
    state.Topology = InputTopology::Triangles;
    state.TessellationPatchType = TessPatchType::Triangles;
    state.TessellationSpacing = TessSpacing::EqualSpacing;
    state.ReservedScale = 1.0f;
    state.AlphaTestCompare = AlphaTestOp::Always;
    state.AlphaTestReference = 0.0f;
    state.OriginUpperLeft = true;
    return state;
}

std::span<const std::uint64_t> FakeGpuAccessor::GetCode(std::uint64_t address, std::int32_t minimumSize)
{
    // Recording comes before the range check, so a call that throws still shows up in Calls.
    Record("GetCode(" + std::to_string(address) + "," + std::to_string(minimumSize) + ")");
    // An address equal to the size is accepted and gives an empty span; only one beyond it throws.
    if (address > codeBytes_)
    {
        throw Quelmar::Common::ArgumentOutOfRangeException("address");
    }
    // An address inside a word rounds down to that word, so 12 starts at word 1. The span runs to
    // the end of the code, and minimumSize is only recorded, so the result can be shorter than the
    // caller asked for.
    std::size_t first = static_cast<std::size_t>(address / 8);
    return std::span<const std::uint64_t>(words_).subspan(first);
}

std::uint32_t FakeGpuAccessor::ConstantBuffer1Read(std::int32_t offset)
{
    Record("ConstantBuffer1Read(" + std::to_string(offset) + ")");
    // The sum is made in 64 bits so that an offset near the 32-bit maximum cannot overflow. With
    // 16 bytes, offset 12 is the last one that reads; 13 leaves a note and returns 0.
    if (offset < 0 ||
        static_cast<std::int64_t>(offset) + 4 > static_cast<std::int64_t>(ConstantBuffer1.size()))
    {
        Notes.push_back("c1 read at " + std::to_string(offset) + " outside " +
                        std::to_string(ConstantBuffer1.size()) + " bytes");
        return 0;
    }
    // Reading byte by byte allows offsets that are not multiples of 4 and gives a little-endian
    // value on any host.
    const std::uint8_t* p = ConstantBuffer1.data() + offset;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint64_t FakeGpuAccessor::ConstantBuffer1Size()
{
    Record("ConstantBuffer1Size");
    return ConstantBuffer1.size();
}

GpuGraphicsState FakeGpuAccessor::QueryGraphicsState()
{
    Record("QueryGraphicsState");
    return GraphicsState;
}

std::int32_t FakeGpuAccessor::QueryComputeLocalSizeX()
{
    Record("QueryComputeLocalSizeX");
    return LocalSize[0];
}

std::int32_t FakeGpuAccessor::QueryComputeLocalSizeY()
{
    Record("QueryComputeLocalSizeY");
    return LocalSize[1];
}

std::int32_t FakeGpuAccessor::QueryComputeLocalSizeZ()
{
    Record("QueryComputeLocalSizeZ");
    return LocalSize[2];
}

std::int32_t FakeGpuAccessor::QueryComputeLocalMemorySize()
{
    Record("QueryComputeLocalMemorySize");
    return LocalMemorySize;
}

std::int32_t FakeGpuAccessor::QueryComputeSharedMemorySize()
{
    Record("QueryComputeSharedMemorySize");
    return SharedMemorySize;
}

SamplerType FakeGpuAccessor::QuerySamplerType(std::int32_t handle, std::int32_t cbufSlot)
{
    Record("QuerySamplerType(" + std::to_string(handle) + "," + std::to_string(cbufSlot) + ")");
    // Only the handle selects the type. The slot is recorded but not looked at, so one handle has
    // the same type in every slot.
    auto it = SamplerTypes.find(handle);
    if (it == SamplerTypes.end())
    {
        Notes.push_back("no sampler type for handle " + std::to_string(handle));
        return SamplerType::Texture2D;
    }
    return it->second;
}

TextureFormat FakeGpuAccessor::QueryTextureFormat(std::int32_t handle, std::int32_t cbufSlot)
{
    Record("QueryTextureFormat(" + std::to_string(handle) + "," + std::to_string(cbufSlot) + ")");
    auto it = ImageFormats.find(handle);
    // A missing format does not fail the translation. The note is what tells a test that the
    // default was used.
    if (it == ImageFormats.end())
    {
        Notes.push_back("no image format for handle " + std::to_string(handle));
        return TextureFormat::R8G8B8A8Unorm;
    }
    return it->second;
}

bool FakeGpuAccessor::QueryMotionPrevious()
{
    Record("QueryMotionPrevious");
    return MotionPrevious;
}

bool FakeGpuAccessor::QueryHostReducedPrecision()
{
    Record("QueryHostReducedPrecision");
    return ReducedPrecision;
}

bool FakeGpuAccessor::QueryHostSupportsShaderFloat64()
{
    Record("QueryHostSupportsShaderFloat64");
    return SupportsShaderFloat64;
}

bool FakeGpuAccessor::QueryZeroLocals()
{
    Record("QueryZeroLocals");
    return ZeroLocals;
}

std::int32_t FakeGpuAccessor::QueryHostSubgroupSize()
{
    Record("QueryHostSubgroupSize");
    return SubgroupSize;
}

bool FakeGpuAccessor::QueryHostSupportsBufferDeviceAddress()
{
    Record("QueryHostSupportsBufferDeviceAddress");
    return SupportsBufferDeviceAddress;
}

bool FakeGpuAccessor::QueryHasUnalignedStorageBuffer()
{
    Record("QueryHasUnalignedStorageBuffer");
    return HasUnalignedStorageBuffer;
}

std::int32_t FakeGpuAccessor::QueryHostStorageBufferOffsetAlignment()
{
    Record("QueryHostStorageBufferOffsetAlignment");
    return StorageBufferOffsetAlignment;
}

std::int32_t FakeGpuAccessor::QueryHostGatherBiasPrecision()
{
    Record("QueryHostGatherBiasPrecision");
    return GatherBiasPrecision;
}

SetBindingPair FakeGpuAccessor::TakeBindings(std::int32_t count)
{
    // The pair carries the first binding of the range, taken before the counter moves. Buffers,
    // textures and images all draw from this counter, so their ranges do not overlap unless a test
    // resets NextBinding.
    SetBindingPair pair{0, NextBinding};
    // Pool arrays and empty or negative lengths take one binding.
    bool single = count <= 0 || count == 0x8000 || count == 0x1000;
    // From binding 1, a count of 3 returns 1 and moves the counter to 4; a count of 0 then returns
    // 4 and moves it to 5.
    NextBinding += single ? 1 : count;
    return pair;
}

SetBindingPair FakeGpuAccessor::CreateConstantBufferBinding(std::int32_t slot)
{
    Record("CreateConstantBufferBinding(" + std::to_string(slot) + ")");
    return TakeBindings(1);
}

SetBindingPair FakeGpuAccessor::CreateStorageBufferBinding(std::int32_t slot)
{
    Record("CreateStorageBufferBinding(" + std::to_string(slot) + ")");
    return TakeBindings(1);
}

SetBindingPair FakeGpuAccessor::CreateTextureBinding(std::int32_t count, bool isBuffer)
{
    Record("CreateTextureBinding(" + std::to_string(count) + "," + (isBuffer ? "true" : "false") + ")");
    return TakeBindings(count);
}

SetBindingPair FakeGpuAccessor::CreateImageBinding(std::int32_t count, bool isBuffer)
{
    Record("CreateImageBinding(" + std::to_string(count) + "," + (isBuffer ? "true" : "false") + ")");
    return TakeBindings(count);
}

void FakeGpuAccessor::Log(std::string text)
{
    // Calls gets the bare name without the text. The text goes to Notes, next to the accessor's
    // own remarks about failed lookups, so a test that expects empty Notes covers both.
    Record("Log");
    Notes.push_back(std::move(text));
}

void FakeGpuAccessor::SetMotionPreviousLocation(std::int32_t location)
{
    Record("SetMotionPreviousLocation(" + std::to_string(location) + ")");
    // A later call overwrites the location, while Calls keeps the argument of each one.
    MotionPreviousLocation = location;
}

void FakeGpuAccessor::SetMotionPreviousBanks(std::int32_t banks)
{
    Record("SetMotionPreviousBanks(" + std::to_string(banks) + ")");
    MotionPreviousBanks = banks;
}

} // namespace KorvaneTest
