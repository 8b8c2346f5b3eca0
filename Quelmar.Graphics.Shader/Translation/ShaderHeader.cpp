/*
 * Decodes the 80-byte header of a graphics program into named fields. One constructor fetches the
 * code and splits it into twenty 32-bit words, the other takes the words directly, and both end in
 * Parse, which picks the bit fields apart. A short program or an invalid stage throws out of the
 * constructor, so no partly filled header reaches a caller.
 */
#include "Quelmar.Graphics.Shader/Translation/ShaderHeader.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"

#include <string>

namespace Quelmar::Graphics::Shader::Translation
{

namespace
{

// The width must stay below 32, since shifting a 32-bit value by 32 is undefined. For the word
// 0x1461, position 10 and width 4 give 5.
constexpr std::uint32_t Bits(std::uint32_t word, int position, int width)
{
    return (word >> position) & ((1u << width) - 1);
}

constexpr bool Bit(std::uint32_t word, int position)
{
    return (word >> position) & 1;
}

} // namespace

ShaderHeader::ShaderHeader(IGpuAccessor& gpuAccessor, std::uint64_t address)
{
    std::span<const std::uint64_t> code = gpuAccessor.GetCode(address, Size);
    // The span counts 64-bit units, so 80 bytes are 10 elements. Checked before the loop below,
    // which reads all ten.
    if (code.size() < Size / 8)
    {
        throw Common::IndexOutOfRangeException("The program is shorter than its 80-byte header.");
    }
    std::uint32_t words[20];
    for (int i = 0; i < 20; i++)
    {
        // The low half of each unit comes first: word 2 is the low half of code[1], word 3 its
        // high half.
        words[i] = static_cast<std::uint32_t>(code[i / 2] >> (i % 2 * 32));
    }
    Parse(words);
}

ShaderHeader::ShaderHeader(const std::uint32_t (&words)[20])
{
    Parse(words);
}

void ShaderHeader::Parse(const std::uint32_t (&words)[20])
{
    std::uint32_t w0 = words[0];
    HeaderType = static_cast<std::int32_t>(Bits(w0, 0, 5));
    HeaderVersion = static_cast<std::int32_t>(Bits(w0, 5, 5));
    std::uint32_t stage = Bits(w0, 10, 4);
    // The 4-bit field can hold up to 15, so the range is checked before the cast to the enum.
    if (stage > static_cast<std::uint32_t>(ShaderStage::Fragment))
    {
        throw Common::InvalidOperationException("Invalid shader stage " + std::to_string(stage) +
                                                " in the program header.");
    }
    // A stage field of 0 is read as a vertex program.
    Stage = stage == 0 ? ShaderStage::Vertex : static_cast<ShaderStage>(stage);
    MultipleRenderTargets = Bit(w0, 14);
    DiscardsPixels = Bit(w0, 15);
    WritesGlobalMemory = Bit(w0, 16);
    IsaVersion = static_cast<std::int32_t>(Bits(w0, 17, 4));
    GeometryPassthrough = Bit(w0, 24);
    AccessesMemory = Bit(w0, 26);
    UsesFp64 = Bit(w0, 27);
    StreamOutputMask = static_cast<std::int32_t>(Bits(w0, 28, 4));

    LocalMemoryLowSize = static_cast<std::int32_t>(Bits(words[1], 0, 24));
    PatchAttributeCount = static_cast<std::int32_t>(Bits(words[1], 24, 8));
    LocalMemoryHighSize = static_cast<std::int32_t>(Bits(words[2], 0, 24));
    ThreadsPerInputPrimitive = static_cast<std::int32_t>(Bits(words[2], 24, 8));
    CallStackSize = static_cast<std::int32_t>(Bits(words[3], 0, 24));
    OutputTopology = static_cast<Shader::OutputTopology>(Bits(words[3], 24, 4));
    MaxOutputVertexCount = static_cast<std::int32_t>(Bits(words[4], 0, 12));
    StoreRequestStart = static_cast<std::int32_t>(Bits(words[4], 12, 8));
    StoreRequestEnd = static_cast<std::int32_t>(Bits(words[4], 24, 8));

    for (int i = 0; i < 32; i++)
    {
        // Four one-byte entries are packed per word, lowest byte first, in words 6 to 13. Entry 13
        // is in word 9, bits 8-15.
        ImapTypes[i] = ImapPixelType::FromByte(static_cast<std::uint8_t>(words[6 + i / 4] >> (i % 4 * 8)));
    }

    OutputTargetMask = static_cast<std::int32_t>(words[18]);
    OutputsSampleMask = Bit(words[19], 0);
    OutputsDepth = Bit(words[19], 1);
}

} // namespace Quelmar::Graphics::Shader::Translation
