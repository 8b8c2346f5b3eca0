/*
 * Computes 32-bit hashes for texts, value lists and instruction records. Each result comes from a
 * running state that takes in one value at a time and then goes through Finalise, so the order of
 * the values matters. Combiner holds that state for lists and is told the count up front, while
 * texts use a simpler mix over UTF-16 units. Operand hashes come from IOperand, which for an
 * instruction calls back into Combine here, so hashing can recurse through nested records.
 */
#include "Spv.Builder/DeterministicHashCode.h"

#include "Spv.Builder/IOperand.h"
#include "Spv.Builder/Instruction.h"
#include "Spv.Builder/LiteralInteger.h"
#include "Spv.Builder/Utf8Reader.h"

#include <bit>

namespace Spv::Builder
{

namespace
{

constexpr std::uint32_t Prime2 = 0x85EBCA77;
constexpr std::uint32_t Prime3 = 0xC2B2AE3D;
constexpr std::uint32_t Prime4 = 0x27D4EB2F;
constexpr std::uint32_t StringSeed = 0x9E3779B1;

// Multiplication only carries bits upward, so the xor-shifts are what let high bits affect low
// ones.
std::uint32_t Finalise(std::uint32_t h)
{
    h ^= h >> 15;
    h *= Prime2;
    h ^= h >> 13;
    h *= Prime3;
    h ^= h >> 16;
    return h;
}

// Running state of a Combine over a known number of values.
class Combiner
{
public:
    // Two values start from Prime2 + 8, so lists of different lengths begin apart.
    explicit Combiner(std::size_t count) : h_(Prime2 + 4u * static_cast<std::uint32_t>(count)) {}

    void Add(std::uint32_t value) { h_ = std::rotl(h_ + value * Prime3, 17) * Prime4; }

    std::int32_t Result() const { return static_cast<std::int32_t>(Finalise(h_)); }

private:
    std::uint32_t h_;
};

std::uint32_t Fold(std::uint64_t value)
{
    return static_cast<std::uint32_t>(value) ^ static_cast<std::uint32_t>(value >> 32);
}

} // namespace

std::int32_t DeterministicHashCode::GetHashCode(std::string_view text)
{
    // First pass: the UTF-16 length, which seeds the hash.
    std::uint32_t units = 0;
    for (Utf8Reader reader(text); !reader.AtEnd();)
    {
        // Must count units the way the second pass emits them: one below 0x10000, two from there
        // on.
        units += reader.Next() >= 0x10000 ? 2 : 1;
    }
    std::uint32_t h = units + StringSeed;
    auto mix = [&h](std::uint32_t unit) { h = h + ((h << 7) ^ unit); };
    for (Utf8Reader reader(text); !reader.AtEnd();)
    {
        char32_t c = reader.Next();
        if (c >= 0x10000)
        {
            // Splits into a surrogate pair: 0x1F600 leaves v = 0xF600, giving units 0xD83D and
            // 0xDE00.
            std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
            mix(0xD800 + (v >> 10));
            mix(0xDC00 + (v & 0x3FF));
        }
        else
        {
            mix(static_cast<std::uint32_t>(c));
        }
    }
    return static_cast<std::int32_t>(Finalise(h));
}

std::int32_t DeterministicHashCode::Combine(std::uint32_t value1, std::uint32_t value2)
{
    Combiner combiner(2);
    combiner.Add(value1);
    combiner.Add(value2);
    return combiner.Result();
}

std::int32_t DeterministicHashCode::Combine(std::uint32_t value1, std::uint64_t value2)
{
    Combiner combiner(2);
    combiner.Add(value1);
    combiner.Add(Fold(value2));
    return combiner.Result();
}

std::int32_t DeterministicHashCode::Combine(std::uint32_t value1, std::uint32_t value2,
                                            const IOperand* value3, std::uint32_t value4)
{
    Combiner combiner(4);
    combiner.Add(value1);
    combiner.Add(value2);
    combiner.Add(static_cast<std::uint32_t>(IOperand::HashOf(value3)));
    combiner.Add(value4);
    return combiner.Result();
}

std::int32_t DeterministicHashCode::Combine(std::span<IOperand* const> operands)
{
    Combiner combiner(operands.size());
    for (const IOperand* operand : operands)
    {
        combiner.Add(static_cast<std::uint32_t>(IOperand::HashOf(operand)));
    }
    return combiner.Result();
}

std::int32_t DeterministicHashCode::KeyOf(std::uint32_t opcode, std::span<IOperand* const> operands)
{
    Combiner combiner(operands.size() + 1);
    combiner.Add(opcode);
    // Slots are read directly here, so none may be null, unlike in the span Combine.
    for (const IOperand* operand : operands)
    {
        switch (operand->Type())
        {
        case OperandType::Instruction:
        {
            const auto* record = static_cast<const Instruction*>(operand);
            // Without an id the record's full hash is used, which walks its operands.
            combiner.Add(record->Id != Instruction::InvalidId
                             ? record->Id
                             : static_cast<std::uint32_t>(record->GetHashCode()));
            break;
        }
        case OperandType::Number:
            // Only the value counts: a one-word and a two-word literal with the same Data hash
            // alike.
            combiner.Add(Fold(static_cast<const LiteralInteger*>(operand)->Data));
            break;
        default:
            combiner.Add(static_cast<std::uint32_t>(operand->GetHashCode()));
            break;
        }
    }
    return combiner.Result();
}

} // namespace Spv::Builder
