// Chains of half-precision instructions run on the CPU Vulkan driver, as a
// module and as GLSL text: every instruction rounds its result to half
// precision as it writes its register (to nearest even, to infinity past
// 65504), and the next one reads the rounded value. The reference rounds
// with the compiler's own half type.
#include "GuestExecutionHarness.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace
{

using namespace KorvaneTest::GuestExecution;

class HalfPrecisionExecutionTest : public GuestExecutionTest
{
};

// The half nearest to `value` (rounded once), as bits.
std::uint16_t HalfBits(double value)
{
    return std::bit_cast<std::uint16_t>(static_cast<_Float16>(value));
}

double HalfValue(std::uint16_t bits)
{
    return static_cast<double>(std::bit_cast<_Float16>(bits));
}

std::uint32_t Pair(std::uint16_t low, std::uint16_t high)
{
    return static_cast<std::uint32_t>(high) << 16 | low;
}

std::uint16_t Lane(std::uint32_t pair, int lane)
{
    return static_cast<std::uint16_t>(pair >> (16 * lane));
}

// A normal half in [1/8, 16), either sign: sums and products of two are
// exact in single precision, so rounding them once to half is the guest's
// result whatever precision the host computes in.
std::uint16_t SmallHalf(std::mt19937& rng)
{
    const auto exponent = static_cast<std::uint16_t>(12 + rng() % 7);
    return static_cast<std::uint16_t>((rng() & 1) << 15 | exponent << 10 | (rng() & 0x3FF));
}

// R8 = HADD2 R0, R1; R9 = HADD2 R8, R2; R10 = HMUL2 R9, R3;
// R11 = HSET2.BF.EQ R8, R0 (1.0 in a lane where the sum rounded back to
// the first operand); R12 = F2F.F16.F32 R4 and R13 = F2F.F32.F16 R12.
TEST_F(HalfPrecisionExecutionTest, EachInstructionReadsTheRoundedResultOfTheLast)
{
    const Words body = {
        Encode(&InstEmit::Hadd2R).Rd(8).Ra(0).Rb(1),
        Encode(&InstEmit::Hadd2R).Rd(9).Ra(8).Rb(2),
        Encode(&InstEmit::Hmul2R).Rd(10).Ra(9).Rb(3),
        Encode(&InstEmit::Hset2R).Rd(11).Ra(8).Rb(0).Bits(35, 4, 2).Bits(39, 3, 7).Bit(49),
        Encode(&InstEmit::F2fR).Rd(12).Rb(4).Bits(8, 2, 1).Bits(10, 2, 2),
        Encode(&InstEmit::F2fR).Rd(13).Rb(12).Bits(8, 2, 2).Bits(10, 2, 1),
        Mov32i(14, 0),
        Mov32i(15, 0),
    };
    // Lanes of R0-R3 (a, b, c, d) at rounding edges; the rest are drawn.
    struct Lanes
    {
        std::uint16_t A, B, C, D;
    };
    const Lanes edges[] = {
        {0x3C00, 0x1000, 0x1000, 0x3C00}, // 1 + 2^-11 is a tie: 1, twice (1 + 2^-10 rounded once)
        {0x3C01, 0x1000, 0x1000, 0x3C00}, // a tie rounding up, twice
        {0x7BFF, 0x5000, 0xD000, 0x3C00}, // 65504 + 32 is infinity; minus 32 stays so
        {0x7BFF, 0x4C00, 0xCC00, 0x3C00}, // 65504 + 16 is infinity too (a tie)
        {0x7BFF, 0x4800, 0xC800, 0x4000}, // 65504 + 8 rounds to 65504, minus 8 back to it; times 2 overflows
        {0x5BFF, 0x3800, 0xBC00, 0x4200}, // 255.875 + 0.5 ties to 256.5; minus 1, times 3: 766.5 (not 766)
        {0x3555, 0x3555, 0x3555, 0x3555}, // thirds, each step inexact
        {0xFBFF, 0xD000, 0x5000, 0xC000}, // the negative side of the overflow
    };
    const float floats[] = {1.0f + 0x1p-11f, 1.0f + 0x3p-11f, 65519.0f, 65520.0f, 1.0e5f, -70000.0f, 0.1f,
                            -3.14159265f, 0x1.ffep-1f, 2049.0f, 4097.0f, -65535.0f, 4.5e22f, -3.0e38f};
    std::mt19937 rng(6045);
    std::vector<Registers> inputs;
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        std::array<Lanes, 2> lanes{};
        for (std::size_t lane = 0; lane < lanes.size(); ++lane)
        {
            const std::size_t edge = 2 * i + lane;
            lanes[lane] = edge < std::size(edges)
                              ? edges[edge]
                              : Lanes{SmallHalf(rng), SmallHalf(rng), SmallHalf(rng), SmallHalf(rng)};
        }
        // Past the table: a float of any sign and mantissa from 2^-14 (the
        // smallest normal half) to 2^17.
        const float single = i < std::size(floats)
                                 ? floats[i]
                                 : std::bit_cast<float>(static_cast<std::uint32_t>(rng() & 0x807FFFFF) |
                                                        (static_cast<std::uint32_t>(113 + rng() % 31) << 23));
        inputs.push_back({Pair(lanes[0].A, lanes[1].A), Pair(lanes[0].B, lanes[1].B),
                          Pair(lanes[0].C, lanes[1].C), Pair(lanes[0].D, lanes[1].D), F(single), 0, 0, 0});
    }
    ProgramRun module, text;
    RunBoth(body, inputs, {}, module, text);
    if (HasFatalFailure())
    {
        return;
    }
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        const Registers& in = inputs[i];
        std::array<std::uint32_t, 4> expected{};
        for (int lane = 0; lane < 2; ++lane)
        {
            const double a = HalfValue(Lane(in[0], lane));
            const std::uint16_t sum = HalfBits(a + HalfValue(Lane(in[1], lane)));
            const std::uint16_t second = HalfBits(HalfValue(sum) + HalfValue(Lane(in[2], lane)));
            const std::uint16_t product = HalfBits(HalfValue(second) * HalfValue(Lane(in[3], lane)));
            const std::uint16_t same = HalfValue(sum) == a ? 0x3C00 : 0;
            const int shift = 16 * lane;
            expected[0] |= static_cast<std::uint32_t>(sum) << shift;
            expected[1] |= static_cast<std::uint32_t>(second) << shift;
            expected[2] |= static_cast<std::uint32_t>(product) << shift;
            expected[3] |= static_cast<std::uint32_t>(same) << shift;
        }
        const std::uint16_t narrowed = HalfBits(std::bit_cast<float>(in[4]));
        for (const ProgramRun* run : {&module, &text})
        {
            const char* what = run == &module ? "module" : "GLSL text";
            const Results& r = run->Stored[i];
            for (std::size_t k = 0; k < expected.size(); ++k)
            {
                EXPECT_EQ(r[k], expected[k]) << what << ", invocation " << i << ": R" << 8 + k << std::hex
                                             << " from " << in[0] << ", " << in[1] << ", " << in[2] << ", "
                                             << in[3];
            }
            EXPECT_EQ(Lane(r[4], 0), narrowed) << what << ", invocation " << i << ": F2F.F16 of " << std::hex << in[4];
            EXPECT_EQ(r[5], F(static_cast<float>(HalfValue(narrowed))))
                << what << ", invocation " << i << ": F2F.F32 of the half of " << std::hex << in[4];
        }
    }
}

} // namespace
