#pragma once

#include "Quelmar.Graphics.Shader/Decoders/RegisterType.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Quelmar::Graphics::Shader::Decoders
{

// One guest register. How RZ and PT read in the IR is decided where
// registers become operands, not here.
struct Register
{
    std::int32_t Index = 0;
    RegisterType Type = RegisterType::Flag;

    constexpr Register() = default;
    constexpr Register(std::int32_t index, RegisterType type) : Index(index), Type(type) {}

    constexpr bool operator==(const Register&) const = default;
    constexpr bool Equals(const Register& other) const { return *this == other; }

    // (low 16 bits of the type) << 16 | low 16 bits of the index; computed
    // unsigned so that no input overflows.
    constexpr std::int32_t GetHashCode() const
    {
        return static_cast<std::int32_t>((static_cast<std::uint32_t>(Type) & 0xFFFF) << 16 |
                                         (static_cast<std::uint32_t>(Index) & 0xFFFF));
    }
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct std::hash<Quelmar::Graphics::Shader::Decoders::Register>
{
    std::size_t operator()(const Quelmar::Graphics::Shader::Decoders::Register& reg) const noexcept
    {
        return static_cast<std::uint32_t>(reg.GetHashCode());
    }
};
