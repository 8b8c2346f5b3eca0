#pragma once

#include <cstdint>

// Bit patterns of awkward binary32 values, for tests of what float
// operations give at their edges.
namespace KorvaneTest::FloatBits
{

inline constexpr std::uint32_t PositiveZero = 0x00000000u;
inline constexpr std::uint32_t NegativeZero = 0x80000000u;
inline constexpr std::uint32_t QuietNan = 0x7FC00000u;
inline constexpr std::uint32_t QuietNanWithPayload = 0x7FC12345u;
inline constexpr std::uint32_t SignalingNan = 0x7F800001u;
inline constexpr std::uint32_t SmallestSubnormal = 0x00000001u;
inline constexpr std::uint32_t SmallestNormal = 0x00800000u;
inline constexpr std::uint32_t Largest = 0x7F7FFFFFu;
inline constexpr std::uint32_t Infinity = 0x7F800000u;
inline constexpr std::uint32_t NegativeInfinity = 0xFF800000u;

} // namespace KorvaneTest::FloatBits
