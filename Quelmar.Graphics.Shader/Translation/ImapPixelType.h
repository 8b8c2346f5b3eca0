#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Translation
{

// How a fragment input component is interpolated.
enum class PixelImap : std::int32_t
{
    None = 0,         // not read
    Constant = 1,     // flat
    Perspective = 2,  // perspective-correct
    ScreenLinear = 3, // no perspective
};

// One input-map byte of the program header: two bits per component.
struct ImapPixelType
{
    PixelImap X = PixelImap::None;
    PixelImap Y = PixelImap::None;
    PixelImap Z = PixelImap::None;
    PixelImap W = PixelImap::None;

    constexpr ImapPixelType() = default;
    constexpr ImapPixelType(PixelImap x, PixelImap y, PixelImap z, PixelImap w) : X(x), Y(y), Z(z), W(w) {}
    static constexpr ImapPixelType FromByte(std::uint8_t bits)
    {
        return ImapPixelType(static_cast<PixelImap>(bits & 3), static_cast<PixelImap>((bits >> 2) & 3),
                             static_cast<PixelImap>((bits >> 4) & 3),
                             static_cast<PixelImap>((bits >> 6) & 3));
    }

    bool operator==(const ImapPixelType&) const = default;

    // X unless it is None, else Y, else Z, else W.
    PixelImap GetFirstUsedType() const;
};

} // namespace Quelmar::Graphics::Shader::Translation

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Translation::PixelImap>
{
    using E = Quelmar::Graphics::Shader::Translation::PixelImap;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::None, "None"},
        {E::Constant, "Constant"},
        {E::Perspective, "Perspective"},
        {E::ScreenLinear, "ScreenLinear"},
    };
};
