#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace Spv::Builder
{

class IOperand;

// Hash with a fixed seed, so every run computes the same values for the
// de-duplication maps: xxHash32 primes for the mixing and the xxHash32
// avalanche step at the end. All arithmetic is unsigned 32-bit and wraps;
// results are read as signed 32-bit.
class DeterministicHashCode
{
public:
    // Hash of a text over its UTF-16 code units (its characters, for ASCII).
    static std::int32_t GetHashCode(std::string_view text);

    static std::int32_t Combine(std::uint32_t value1, std::uint32_t value2);
    // The 64-bit value enters as its low word XOR its high word.
    static std::int32_t Combine(std::uint32_t value1, std::uint64_t value2);
    // The operand enters with its own hash, 0 when absent.
    static std::int32_t Combine(std::uint32_t value1, std::uint32_t value2, const IOperand* value3,
                                std::uint32_t value4);
    // Each operand enters with its own hash, 0 for an empty slot.
    static std::int32_t Combine(std::span<IOperand* const> operands);
    // Hash of an opcode and operands for the de-duplication maps. It agrees
    // with the content equality of records but reads no more than each
    // operand itself: a record with an id enters as its id (equal records
    // have equal ids), a number as its value.
    static std::int32_t KeyOf(std::uint32_t opcode, std::span<IOperand* const> operands);
};

} // namespace Spv::Builder
