#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

namespace Quelmar::Graphics::Shader::Decoders
{

// Bits Position .. Position + Width - 1 of a 64-bit instruction word. The
// range is checked when the field is declared, so a record can never read
// outside its word. No field of the format is wider than 32 bits.
template <int Position, int Width> struct BitField
{
    static_assert(Position >= 0 && Width >= 1 && Width <= 32 && Position + Width <= 64,
                  "a field must lie inside the 64-bit word and be at most 32 bits wide");

    static constexpr int Shift = Position;
    static constexpr int Size = Width;
    static constexpr std::uint64_t Mask = (std::uint64_t{1} << Width) - 1;

    static constexpr std::uint32_t Read(std::uint64_t word) noexcept
    {
        return static_cast<std::uint32_t>((word >> Position) & Mask);
    }

    // Two's complement, sign bit at the top of the field.
    static constexpr std::int32_t ReadSigned(std::uint64_t word) noexcept
    {
        constexpr std::uint32_t sign = std::uint32_t{1} << (Width - 1);
        return static_cast<std::int32_t>((Read(word) ^ sign) - sign);
    }

    // The word with the field replaced by the low Width bits of value.
    static constexpr std::uint64_t Insert(std::uint64_t word, std::uint32_t value) noexcept
    {
        return (word & ~(Mask << Position)) | ((value & Mask) << Position);
    }
};

// A field stored in two places: Low gives the low value bits, High the bits
// above them.
template <typename Low, typename High> struct JoinedField
{
    static_assert(Low::Size + High::Size <= 32, "a joined field must fit 32 bits");

    static constexpr int Size = Low::Size + High::Size;

    static constexpr std::uint32_t Read(std::uint64_t word) noexcept
    {
        return Low::Read(word) | (High::Read(word) << Low::Size);
    }
};

// Reads Field as an enumeration value. Values without a member are kept as
// they are; every value of the field must fit the enumeration's type.
template <typename E, typename Field> constexpr E ReadEnumField(std::uint64_t word) noexcept
{
    using U = std::underlying_type_t<E>;
    static_assert(std::is_enum_v<E>);
    static_assert((std::uint64_t{1} << Field::Size) - 1 <=
                      static_cast<std::uint64_t>(std::numeric_limits<U>::max()),
                  "the field is wider than the enumeration");
    return static_cast<E>(static_cast<U>(Field::Read(word)));
}

} // namespace Quelmar::Graphics::Shader::Decoders
