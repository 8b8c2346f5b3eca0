#pragma once

#include "support/GuestWordEncoder.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include <cstdint>

// Words of the attribute instructions for tests.
namespace KorvaneTest::AttributeWords
{

constexpr std::uint32_t RZ = 255;

// ALD Rd, a[offset], Rc of `components` words; a register in Ra (set on the
// result) makes it indexed, bit 31 per-patch, bit 32 a read of outputs.
inline GuestWordEncoder Ald(std::uint32_t rd, std::uint32_t offset, std::uint32_t components = 1,
                            std::uint32_t rc = RZ)
{
    using Quelmar::Graphics::Shader::Instructions::InstEmit;
    return Encode(&InstEmit::Ald).Rd(rd).Ra(RZ).Bits(20, 11, offset).Rc(rc).Bits(47, 2, components - 1);
}

// AST a[offset], Rd of `components` words.
inline GuestWordEncoder Ast(std::uint32_t rd, std::uint32_t offset, std::uint32_t components = 1)
{
    using Quelmar::Graphics::Shader::Instructions::InstEmit;
    return Encode(&InstEmit::Ast).Rd(rd).Ra(RZ).Bits(20, 11, offset).Bits(47, 2, components - 1);
}

// IPA Rd, a[offset], Rb with interpolation mode `mode`; bit 38 makes it
// indexed by Ra, bit 51 saturates.
inline GuestWordEncoder Ipa(std::uint32_t rd, std::uint32_t offset, std::uint32_t mode = 0,
                            std::uint32_t rb = RZ)
{
    using Quelmar::Graphics::Shader::Instructions::InstEmit;
    return Encode(&InstEmit::Ipa).Rd(rd).Ra(RZ).Rb(rb).Bits(28, 10, offset).Bits(54, 2, mode);
}

// OUT (register form) with OutType `type`.
inline GuestWordEncoder Out(std::uint32_t type)
{
    using Quelmar::Graphics::Shader::Instructions::InstEmit;
    return Encode(&InstEmit::OutR).Bits(39, 2, type);
}

} // namespace KorvaneTest::AttributeWords
