#pragma once

#include "Spv.Builder/LiteralInteger.h"

#include <bit>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace Spv::Builder
{

// A numeric literal by value, before it becomes a pooled LiteralInteger.
// Emitters take their literal parameters as Literal, so call sites pass plain
// numbers and enumerants: the implicit conversions fix the literal's kind and
// width. 64-bit integers have no conversion (SPIR-V code here never needs
// them), which also makes size_t and long arguments a compile error instead
// of a silent narrowing.
class Literal
{
public:
    using IntegerType = LiteralInteger::IntegerType;

    std::uint64_t Data;
    IntegerType Kind;

    constexpr Literal(std::int32_t value)
        : Data(static_cast<std::uint64_t>(static_cast<std::int64_t>(value))), Kind(IntegerType::Int32)
    {
    }
    constexpr Literal(std::uint32_t value) : Data(value), Kind(IntegerType::UInt32) {}
    constexpr Literal(float value) : Data(std::bit_cast<std::uint32_t>(value)), Kind(IntegerType::Float32) {}
    constexpr Literal(double value) : Data(std::bit_cast<std::uint64_t>(value)), Kind(IntegerType::Float64) {}

    // Any enumerant (storage class, decoration, capability, masks): its value
    // as a signed 32-bit literal.
    template <typename E>
    requires std::is_enum_v<E>
    constexpr Literal(E value)
        : Literal(static_cast<std::int32_t>(static_cast<std::underlying_type_t<E>>(value)))
    {
    }

    // Exactly bool: a pointer must not turn into a literal by accident.
    template <typename B>
    requires std::same_as<B, bool>
    constexpr Literal(B value) : Literal(static_cast<std::int32_t>(value ? 1 : 0)) {}

    constexpr std::uint16_t WordCount() const
    {
        return Kind == IntegerType::UInt64 || Kind == IntegerType::Int64 || Kind == IntegerType::Float64 ? 2
                                                                                                         : 1;
    }
};

} // namespace Spv::Builder
