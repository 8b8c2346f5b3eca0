#include "Quelmar.Graphics.Shader/Decoders/InstOp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

using namespace Quelmar::Graphics::Shader::Decoders;

namespace
{

struct TargetCase
{
    std::uint64_t Address;
    std::uint32_t OffsetBits; // bits 20-43
    std::uint64_t Target;
};

void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << std::hex << "0x" << c.Address << "+0x" << c.OffsetBits;
}

class GetAbsoluteAddressTest : public ::testing::TestWithParam<TargetCase>
{
};

TEST_P(GetAbsoluteAddressTest, AddsTheSignedOffsetToTheNextWord)
{
    const TargetCase& c = GetParam();
    // Bits outside 20-43 must not leak into the target.
    const std::uint64_t word = 0xFFFF'F000'000F'FFFFull | (static_cast<std::uint64_t>(c.OffsetBits) << 20);
    const InstOp op{nullptr, c.Address, word, InstProps::None, InstName::Bra};
    EXPECT_EQ(op.GetAbsoluteAddress(), c.Target);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GetAbsoluteAddressTest,
    ::testing::Values(TargetCase{0x28, 0xFFFFF8, 0x28},                  // -8: the branch itself
                      TargetCase{0x28, 16, 0x40},                        // forward
                      TargetCase{0x28, 0, 0x30},                         // the next word
                      TargetCase{0, 0x7FFFFF, 0x800007},                 // largest forward offset
                      TargetCase{0x800000, 0x800000, 8},                 // largest backward offset
                      TargetCase{0, 0xFFFFF0, 0xFFFF'FFFF'FFFF'FFF8ull}, // wraps below zero
                      TargetCase{0xFFFF'FFFF'FFFF'FFF8ull, 8, 8}));      // wraps above the top

} // namespace
