#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace Quelmar::Common
{

template <typename E> struct EnumMember
{
    E Value;
    std::string_view Name;
};

// Every enumeration that appears in messages or text output specialises
// EnumTraits with its member table (in declaration order) and whether it is a
// flag enumeration:
//
//   template <> struct EnumTraits<ShaderStage>
//   {
//       static constexpr bool IsFlags = false;
//       static constexpr EnumMember<ShaderStage> Members[] = {...};
//   };
template <typename E> struct EnumTraits;

namespace Detail
{
std::string FlagNames(std::uint64_t value, std::span<const std::uint64_t> values,
                      std::span<const std::string_view> names);
std::string Decimal(std::int64_t value);
} // namespace Detail

// The text form of an enumeration value: the member's name, or the number in
// decimal when no member has that value. For flag enumerations a combination
// is written as the member names joined by ", " in ascending order of value,
// the largest members taken first; leftover bits no member covers give the
// whole value in decimal.
template <typename E> std::string EnumToString(E value)
{
    using Traits = EnumTraits<E>;
    using U = std::underlying_type_t<E>;
    for (const auto& member : Traits::Members)
    {
        if (member.Value == value)
        {
            return std::string(member.Name);
        }
    }
    if constexpr (Traits::IsFlags)
    {
        constexpr std::size_t count = std::size(Traits::Members);
        std::uint64_t values[count];
        std::string_view names[count];
        for (std::size_t i = 0; i < count; i++)
        {
            values[i] =
                static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<U>>(Traits::Members[i].Value));
            names[i] = Traits::Members[i].Name;
        }
        std::uint64_t raw = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<U>>(value));
        std::string text = Detail::FlagNames(raw, values, names);
        if (!text.empty())
        {
            return text;
        }
    }
    return Detail::Decimal(static_cast<std::int64_t>(static_cast<U>(value)));
}

// The member with this exact (ordinal) name, if any.
template <typename E> std::optional<E> EnumParse(std::string_view name)
{
    for (const auto& member : EnumTraits<E>::Members)
    {
        if (member.Name == name)
        {
            return member.Value;
        }
    }
    return std::nullopt;
}

// True when some member has exactly this value.
template <typename E> bool EnumIsDefined(E value)
{
    for (const auto& member : EnumTraits<E>::Members)
    {
        if (member.Value == value)
        {
            return true;
        }
    }
    return false;
}

// Bitwise operators for a flag enumeration, declared next to it.
#define QUELMAR_FLAG_ENUM(E)                                                                                 \
    constexpr E operator|(E a, E b)                                                                          \
    {                                                                                                        \
        return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) |                                    \
                              static_cast<std::underlying_type_t<E>>(b));                                    \
    }                                                                                                        \
    constexpr E operator&(E a, E b)                                                                          \
    {                                                                                                        \
        return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) &                                    \
                              static_cast<std::underlying_type_t<E>>(b));                                    \
    }                                                                                                        \
    constexpr E operator^(E a, E b)                                                                          \
    {                                                                                                        \
        return static_cast<E>(static_cast<std::underlying_type_t<E>>(a) ^                                    \
                              static_cast<std::underlying_type_t<E>>(b));                                    \
    }                                                                                                        \
    constexpr E operator~(E a)                                                                               \
    {                                                                                                        \
        return static_cast<E>(~static_cast<std::underlying_type_t<E>>(a));                                   \
    }                                                                                                        \
    constexpr E& operator|=(E& a, E b)                                                                       \
    {                                                                                                        \
        return a = a | b;                                                                                    \
    }                                                                                                        \
    constexpr E& operator&=(E& a, E b)                                                                       \
    {                                                                                                        \
        return a = a & b;                                                                                    \
    }                                                                                                        \
    constexpr E& operator^=(E& a, E b)                                                                       \
    {                                                                                                        \
        return a = a ^ b;                                                                                    \
    }                                                                                                        \
    constexpr bool HasFlag(E value, E flag)                                                                  \
    {                                                                                                        \
        return (value & flag) == flag;                                                                       \
    }

} // namespace Quelmar::Common
