#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Quelmar::Graphics::Shader
{

// A descriptor set and binding, compared by value.
struct SetBindingPair
{
    std::int32_t SetIndex = 0;
    std::int32_t Binding = 0;

    bool operator==(const SetBindingPair&) const = default;

    // "SetBindingPair { SetIndex = 0, Binding = 3 }"
    std::string ToString() const;
    // SetIndex * -1521134295 + Binding, wrapping on 32 bits.
    std::int32_t GetHashCode() const;
};

} // namespace Quelmar::Graphics::Shader

template <> struct std::hash<Quelmar::Graphics::Shader::SetBindingPair>
{
    std::size_t operator()(const Quelmar::Graphics::Shader::SetBindingPair& pair) const
    {
        return static_cast<std::uint32_t>(pair.GetHashCode());
    }
};
