/*
 * Translates a program of 16-byte sm86 instructions into an image of 8-byte words, grouped in
 * fours behind a scheduling word. Lower decodes the input, has MeshInfo work out the shared memory
 * for mesh programs, and lets a Lowerer produce the words. If registers run out it repeats that
 * run with a spill area in local memory. Only then are byte offsets fixed and branch distances
 * patched in, since both depend on the final word count. C1Bytes is per-thread input that must be
 * set on the calling thread before Lower runs.
 */
#include "korvane_qelto/AmpereLowering.h"

#include "korvane_qelto/AmpereLoweringLowerer.h"
#include "korvane_qelto/AmpereWords.h"

#include <cstring>
#include <limits>

namespace korvane_qelto
{

// Returned by reference so that callers can set or clear it. While it is empty, Lower leaves the
// Lowerer's own C1 untouched.
std::optional<std::vector<std::uint8_t>>& AmpereLowering::C1Bytes()
{
    static thread_local std::optional<std::vector<std::uint8_t>> bytes;
    return bytes;
}
constinit thread_local std::int32_t AmpereLowering::UrBase = 0;

namespace
{

// Reads little-endian, starting from the highest byte. There is no bounds check: eight bytes must
// exist from offset on.
std::uint64_t ReadWord64(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
    {
        value = (value << 8) | bytes[offset + static_cast<std::size_t>(i)];
    }
    return value;
}

std::uint32_t ReadWord32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Writes the low byte first and never grows the vector, so the caller must have sized it.
void WriteWord64(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
    {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Gives 16 for 16 and 32 for 17. Meant for values from 0 up, as division truncates towards zero.
std::int64_t RoundUp16(std::int64_t value)
{
    return (value + 15) / 16 * 16;
}

} // namespace

std::string AmpereLowering::Hex(std::uint64_t value, int minDigits)
{
    // Digits come out lowest first and are reversed below; 16 places hold any 64-bit value.
    // Hex(0x2a, 4) gives "002a", and the do loop makes zero yield one digit.
    static constexpr char Digits[] = "0123456789abcdef";
    char buffer[16];
    int count = 0;
    do
    {
        buffer[count++] = Digits[value & 15];
        value >>= 4;
    } while (value != 0);
    std::string text;
    for (int i = count; i < minDigits; ++i)
    {
        text.push_back('0');
    }
    while (count > 0)
    {
        text.push_back(buffer[--count]);
    }
    return text;
}

std::int32_t AmpereLowering::MeshInfo::IndicesPerPrimitive() const
{
    return Topology == 1 ? 1 : Topology == 2 ? 2 : 3;
}

// Sizes the shared memory. Outputs is appended to, so it must be empty on entry.
void AmpereLowering::MeshInfo::Layout(std::span<const std::uint8_t, 128> header)
{
    if (Stage != 7)
    {
        PayloadOffset = 0;
        SharedBytes = Payload;
    }
    else
    {
        if (header[52] != 0 || header[72] != 0 || header[73] != 0)
        {
            throw LoweringException("mesh output map: system values A or C");
        }
        for (int i = 0; i < 8; ++i)
        {
            // Bit 3, for example, stands for the output at 0x6c.
            if ((header[53] >> i) & 1)
            {
                Outputs.push_back(0x60 + 4 * i);
            }
        }
        for (int i = 0; i < 32; ++i)
        {
            for (int c = 0; c < 4; ++c)
            {
                // Each byte covers two vectors of four components. For i = 3 and c = 1 this tests
                // bit 5 of byte 55 and adds 0xb4.
                if ((header[static_cast<std::size_t>(54 + i / 2)] >> (c + 4 * (i & 1))) & 1)
                {
                    Outputs.push_back(0x80 + 16 * i + 4 * c);
                }
            }
        }
        // Job values are untrusted: the sizes are worked out in 64 bits and
        // must fit the 32-bit fields they land in.
        const std::int64_t groups = (std::int64_t{MaxVertices} + 31) / 32;
        // Vertices are stored in groups of 32, with 4 bytes per vertex and output, so 128 per
        // group. 40 vertices with 5 outputs take 2 * 5 * 128 = 1280 bytes.
        const std::int64_t vertexBytes = RoundUp16(groups * static_cast<std::int64_t>(Outputs.size()) * 128);
        // One byte per index plus 4 more follow the vertices: 1280 + 3 * 50 + 4 = 1434, rounded up
        // to 1440.
        const std::int64_t payloadOffset =
            RoundUp16(vertexBytes + std::int64_t{IndicesPerPrimitive()} * MaxPrimitives + 4);
        const std::int64_t sharedBytes = payloadOffset + (Task ? std::int64_t{Payload} : 0);
        constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
        if (vertexBytes > limit || payloadOffset > limit || sharedBytes > limit || vertexBytes < 0 ||
            payloadOffset < 0 || sharedBytes < 0)
        {
            throw LoweringException("mesh shared memory layout does not fit 32 bits");
        }
        VertexBase = 0;
        VertexBytes = static_cast<std::int32_t>(vertexBytes);
        PayloadOffset = static_cast<std::int32_t>(payloadOffset);
        SharedBytes = static_cast<std::int32_t>(sharedBytes);
    }
    if (SharedBytes == 0)
    {
        // Keeps the size from ever being zero.
        SharedBytes = 16;
    }
}

// Here size counts the 128-byte header that graphics and mesh programs carry. localMemory stays 0
// unless registers had to be spilled. Input that cannot be lowered ends in an exception.
std::vector<std::uint8_t> AmpereLowering::Lower(std::span<const std::uint8_t> code, std::int32_t size,
                                                bool isGraphics, std::int32_t& localMemory,
                                                const std::array<std::int32_t, 3>* handleTable, MeshInfo* mesh,
                                                std::int32_t localMemorySize)
{
    localMemory = 0;
    const std::int64_t h = isGraphics || mesh != nullptr ? 128 : 0;
    // Testing h < size first rules out negative sizes before the cast to unsigned.
    if (!(h < size && static_cast<std::uint64_t>(size) <= code.size() && (size - h) % 16 == 0))
    {
        throw LoweringException("sm86 program size 0x" + Hex(static_cast<std::uint32_t>(size)) + " (file 0x" +
                                Hex(code.size()) + ")");
    }
    const std::size_t count = static_cast<std::size_t>((size - h) / 16);
    std::vector<Insn> insns(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::size_t at = static_cast<std::size_t>(h) + 16 * i;
        insns[i] = Insn{ReadWord64(code, at), ReadWord64(code, at + 8)};
    }
    if (mesh != nullptr)
    {
        // The size check guarantees these 128 bytes. The layout must be ready before a Lowerer
        // receives mesh.
        std::array<std::uint8_t, 128> header{};
        std::memcpy(header.data(), code.data(), header.size());
        mesh->Layout(header);
    }

    std::vector<std::uint64_t> words;
    std::vector<Lowerer::Branch> branches;
    std::vector<int> map;
    // Builds a new Lowerer for each try, as a failed run stops midway.
    const auto attempt = [&](int spillBase, SpillLayout layout) {
        Lowerer lowerer(insns, !isGraphics, handleTable, mesh, spillBase, layout);
        if (const std::optional<std::vector<std::uint8_t>>& c1 = C1Bytes())
        {
            lowerer.C1 = *c1;
        }
        words = lowerer.Run(branches, map);
    };
    bool spilled = false;
    try
    {
        attempt(-1, SpillLayout{});
    }
    catch (const RegisterPressureException&)
    {
        // Without a header, the spill area starts after the caller's local memory, or at 4096 if
        // none is given.
        std::int64_t spillBase = localMemorySize > 0 ? localMemorySize : 4096;
        if (h > 0)
        {
            // Spills go behind the local memory the header declares: 32 low, 0 high and a call
            // stack of 2048 give 32 + 64 = 96.
            const std::int64_t low = ReadWord32(code, 4) & 0xffffff;
            const std::int64_t high = ReadWord32(code, 8) & 0xffffff;
            const std::int64_t callStack = ReadWord32(code, 12) & 0xffffff;
            spillBase = (low + high + callStack / 32 + 15) / 16 * 16;
        }
        // Every value above is below 2^26, so it fits the Lowerer's int; the
        // Lowerer rejects an area its offsets cannot reach.
        const int base = static_cast<int>(spillBase);
        // The second layout is tried only when the first fails with UrPoolException; any other
        // failure, or one in the second try, leaves Lower.
        try
        {
            attempt(base, SpillLayouts[0]);
            localMemory = base + SpillLayouts[0].SpillBytes();
        }
        catch (const UrPoolException&)
        {
            attempt(base, SpillLayouts[1]);
            localMemory = base + SpillLayouts[1].SpillBytes();
        }
        spilled = true;
    }

    // Slot offsets: each 32-byte group opens with a scheduling word.
    const std::int64_t headerBytes = isGraphics ? 80 : 0;
    const std::size_t m = words.size();
    // One entry more than there are words, for the closing exit.
    std::vector<std::int64_t> offset(m + 1);
    std::int64_t pos = headerBytes;
    for (std::size_t i = 0; i <= m; ++i)
    {
        // With no output header the slots are 8, 16, 24, 40 and so on; with the 80-byte one, 88,
        // 96, 104, 120.
        if ((pos - headerBytes) % 32 == 0)
        {
            pos += 8;
        }
        offset[i] = pos;
        pos += 8;
    }

    for (const Lowerer::Branch& branch : branches)
    {
        if (branch.CodeIndex < 0 || static_cast<std::size_t>(branch.CodeIndex) >= m || branch.Target < 0 ||
            static_cast<std::size_t>(branch.Target) >= map.size())
        {
            throw LoweringException("sm86 lowered branch distance");
        }
        const std::int64_t target = offset[static_cast<std::size_t>(map[static_cast<std::size_t>(branch.Target)])];
        // Distances count from the end of the branch word: from 88 to 120 is 120 - 96 = 24.
        const std::int64_t d = target - (offset[static_cast<std::size_t>(branch.CodeIndex)] + 8);
        // The range of a signed 24-bit field.
        if (d < -8388608 || d > 8388607)
        {
            throw LoweringException("sm86 lowered branch distance");
        }
        // The distance is ORed in, so the word must arrive with that field clear.
        words[static_cast<std::size_t>(branch.CodeIndex)] |= AmpereWords::Offset24(d);
    }

    // Zero-filled, and the scheduling words stay zero. The 24 bytes hold the exit and two zero
    // words.
    std::vector<std::uint8_t> image(static_cast<std::size_t>(offset[m] + 24), 0);
    if (isGraphics)
    {
        std::memcpy(image.data(), code.data(), 80);
        if (spilled)
        {
            // Replaces the low 24 bits with the size including spills and keeps the top byte.
            const std::uint32_t word1 =
                (ReadWord32(image, 4) & 0xff000000u) | static_cast<std::uint32_t>(localMemory);
            for (int i = 0; i < 4; ++i)
            {
                image[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(word1 >> (8 * i));
            }
        }
    }
    for (std::size_t j = 0; j < m; ++j)
    {
        WriteWord64(image, static_cast<std::size_t>(offset[j]), words[j]);
    }
    WriteWord64(image, static_cast<std::size_t>(offset[m]), AmpereWords::FinalExit);
    return image;
}

} // namespace korvane_qelto
