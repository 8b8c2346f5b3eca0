// Global memory reached through 32-bit addresses (LDG, STG, ATOM and RED
// without the E flag: the address is Ra + offset, its high word 0) run on the
// CPU Vulkan driver, translated once to a module and once to GLSL text. The
// storage buffer lies below 4 GiB, so every access reaches it exactly as the
// same access with a 64-bit address does; both forms must read and write
// what the guest instructions read and write.
#include "GuestExecutionHarness.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

using namespace KorvaneTest::GuestExecution;

class GlobalAddressExecutionTest : public GuestExecutionTest
{
};

enum : std::uint32_t
{
    U8 = 0,
    S8 = 1,
    U16 = 2,
    S16 = 3,
    B32 = 4,
    B64 = 5,
    B128 = 6,
};

enum class Kind
{
    Load,
    Store,
    Reduce, // RED.ADD.U32: memory += Rd
    Exchange, // ATOM.ADD.U32: Rd = old, memory += Rd - 8
};

// Address registers, each holding an address inside the invocation's
// 64-byte region (high words in the next register, the buffer's): R24 the
// region start; R28 + byte i & 3; R30 + half-word 2 * (i & 1); R32 + 16 *
// (i & 1). R28, R30 and R32 are sums of two run-time values, R24 the
// buffer's address word plus one.
struct Access
{
    Kind What;
    std::uint32_t Size;
    std::uint32_t Ra;
    std::int32_t Offset;
    std::uint32_t Rd;
};

constexpr std::uint32_t RegionBytes = 64;

const Access Accesses[] = {
    {Kind::Store, B128, 32, 0, 4},
    {Kind::Store, U8, 28, 0, 0},
    {Kind::Store, U16, 30, 4, 1},
    {Kind::Store, B32, 32, 8, 2},
    {Kind::Store, B64, 32, 32, 2},
    {Kind::Load, B32, 24, 0, 8},
    {Kind::Load, U8, 28, 5, 9},
    {Kind::Load, S16, 30, 8, 10},
    {Kind::Load, B64, 32, 32, 11},
    {Kind::Reduce, B32, 32, 40, 3},
    {Kind::Exchange, B32, 32, 44, 13},
    {Kind::Load, B32, 32, 40, 14},
    {Kind::Load, B32, 32, 8, 15},
};

std::uint32_t RegisterCount(std::uint32_t size)
{
    return size == B64 ? 2 : size == B128 ? 4 : 1;
}

std::uint32_t AddressOffset(std::uint32_t ra, std::uint32_t invocation)
{
    switch (ra)
    {
    case 28:
        return invocation & 3;
    case 30:
        return 2 * (invocation & 1);
    case 32:
        return 16 * (invocation & 1);
    default:
        return 0;
    }
}

// Runs the table on one invocation's region (bytes) and registers.
void RunGuest(std::vector<std::uint8_t>& region, std::array<std::uint32_t, 16>& r, std::uint32_t invocation)
{
    for (const Access& a : Accesses)
    {
        const std::size_t at = AddressOffset(a.Ra, invocation) + static_cast<std::uint32_t>(a.Offset);
        const std::size_t bytes = a.Size == U8 || a.Size == S8 ? 1 : a.Size < B32 ? 2 : 4 * RegisterCount(a.Size);
        ASSERT_LE(at + bytes, region.size());
        std::uint32_t word = 0;
        std::memcpy(&word, region.data() + at, std::min<std::size_t>(bytes, 4));
        switch (a.What)
        {
        case Kind::Store:
            // Little-endian: the low bytes of Rd, or whole registers.
            std::memcpy(region.data() + at, &r[a.Rd], bytes);
            break;
        case Kind::Load:
            if (a.Size == U8)
            {
                r[a.Rd] = word & 0xFF;
            }
            else if (a.Size == S16)
            {
                r[a.Rd] = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(word)));
            }
            else
            {
                std::memcpy(&r[a.Rd], region.data() + at, bytes);
            }
            break;
        case Kind::Reduce:
            word += r[a.Rd];
            std::memcpy(region.data() + at, &word, 4);
            break;
        case Kind::Exchange:
        {
            const std::uint32_t added = word + r[a.Rd - 8];
            r[a.Rd] = word;
            std::memcpy(region.data() + at, &added, 4);
            break;
        }
        }
    }
}

Words Program(bool extended)
{
    Words body;
    for (std::uint32_t rd = 8; rd < 16; ++rd)
    {
        body.push_back(Mov32i(rd, 0));
    }
    const Words address = {
        // R24:R25 = the buffer's address + 64 * invocation.
        Encode(&InstEmit::MovC).Rd(24).Cbuf(0, GlobalAddressWord),
        Encode(&InstEmit::MovC).Rd(25).Cbuf(0, GlobalAddressWord + 1),
        Encode(&InstEmit::ShlI).Rd(23).Ra(21).Imm20(std::countr_zero(RegionBytes)),
        Encode(&InstEmit::IaddR).Rd(24).Ra(24).Rb(23),
        Encode(&InstEmit::MovR).Rd(29).Rb(25),
        Encode(&InstEmit::MovR).Rd(31).Rb(25),
        Encode(&InstEmit::MovR).Rd(33).Rb(25),
        Encode(&InstEmit::Lop32i).Rd(26).Ra(21).Imm32(3),
        Encode(&InstEmit::IaddR).Rd(28).Ra(26).Rb(24),
        Encode(&InstEmit::Lop32i).Rd(27).Ra(21).Imm32(1),
        Encode(&InstEmit::IaddR).Rd(30).Ra(27).Rb(27),
        Encode(&InstEmit::IaddR).Rd(30).Ra(30).Rb(24),
        Encode(&InstEmit::ShlI).Rd(27).Ra(27).Imm20(4),
        Encode(&InstEmit::IaddR).Rd(32).Ra(27).Rb(24),
    };
    body.insert(body.end(), address.begin(), address.end());
    for (const Access& a : Accesses)
    {
        switch (a.What)
        {
        case Kind::Load:
        case Kind::Store:
            body.push_back(Encode(a.What == Kind::Store ? &InstEmit::Stg : &InstEmit::Ldg)
                               .Rd(a.Rd)
                               .Ra(a.Ra)
                               .SignedBits(20, 24, a.Offset)
                               .Bits(48, 3, a.Size)
                               .Bit(45, extended));
            break;
        case Kind::Reduce:
            // RED.ADD.U32
            body.push_back(Encode(&InstEmit::Red)
                               .Rd(a.Rd)
                               .Ra(a.Ra)
                               .SignedBits(28, 20, a.Offset)
                               .Bit(48, extended)
                               .Bits(20, 3, 0)
                               .Bits(23, 3, 0));
            break;
        case Kind::Exchange:
            // ATOM.ADD.U32
            body.push_back(Encode(&InstEmit::Atom)
                               .Rd(a.Rd)
                               .Ra(a.Ra)
                               .Rb(a.Rd - 8)
                               .SignedBits(28, 20, a.Offset)
                               .Bit(48, extended)
                               .Bits(49, 3, 0)
                               .Bits(52, 4, 0));
            break;
        }
    }
    return body;
}

// The same accesses with and without the E flag: the buffer's address has
// the high word 0, so both reach the same bytes.
TEST_F(GlobalAddressExecutionTest, ThirtyTwoBitAddressesReachABufferBelowFourGiB)
{
    std::vector<Registers> inputs;
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        Registers r{};
        for (std::uint32_t j = 0; j < 8; ++j)
        {
            r[j] = 0x9E3779B9u * (8 * i + j + 1) ^ 0x80008000u;
        }
        inputs.push_back(r);
    }
    std::vector<std::uint32_t> memory(RegionBytes / 4 * Invocations);
    for (std::size_t w = 0; w < memory.size(); ++w)
    {
        memory[w] = 0xC0000000u | static_cast<std::uint32_t>(w * 0x01030507u);
    }
    for (bool extended : {false, true})
    {
        SCOPED_TRACE(extended ? "with E" : "without E");
        ProgramRun module, text;
        RunBoth(Program(extended), inputs, memory, module, text);
        if (HasFatalFailure())
        {
            return;
        }
        std::vector<std::uint8_t> expectedMemory(4 * memory.size());
        std::memcpy(expectedMemory.data(), memory.data(), expectedMemory.size());
        std::vector<Results> expected(Invocations);
        for (std::uint32_t i = 0; i < Invocations; ++i)
        {
            std::vector<std::uint8_t> region(expectedMemory.begin() + RegionBytes * i,
                                             expectedMemory.begin() + RegionBytes * (i + 1));
            std::array<std::uint32_t, 16> r{};
            std::copy(inputs[i].begin(), inputs[i].end(), r.begin());
            RunGuest(region, r, i);
            if (HasFatalFailure())
            {
                return;
            }
            std::copy(region.begin(), region.end(), expectedMemory.begin() + RegionBytes * i);
            std::copy(r.begin() + 8, r.end(), expected[i].begin());
        }
        for (const ProgramRun* run : {&module, &text})
        {
            SCOPED_TRACE(run == &module ? "module" : "GLSL text");
            ASSERT_EQ(run->Memory.size(), memory.size());
            for (std::size_t w = 0; w < memory.size(); ++w)
            {
                std::uint32_t word = 0;
                std::memcpy(&word, expectedMemory.data() + 4 * w, 4);
                EXPECT_EQ(run->Memory[w], word) << std::hex << "byte 0x" << 4 * w;
            }
            for (std::uint32_t i = 0; i < Invocations; ++i)
            {
                for (std::uint32_t j = 0; j < 8; ++j)
                {
                    EXPECT_EQ(run->Stored[i][j], expected[i][j]) << "R" << 8 + j << ", invocation " << i;
                }
            }
        }
    }
}

} // namespace
