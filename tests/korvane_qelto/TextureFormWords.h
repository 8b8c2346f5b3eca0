#pragma once

// Guest words of the texture and image forms, shared by the tests that
// translate them (pipelines) and run them (execution on the CPU driver).
#include "support/GuestWordEncoder.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include <cstdint>
#include <vector>

namespace KorvaneTest::TextureForms
{

using Words = std::vector<std::uint64_t>;
using Quelmar::Graphics::Shader::Decoders::InstEmitter;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

constexpr std::uint32_t TextureHandle = 0x10;
constexpr std::uint32_t ImageHandle = 0x20;
constexpr std::uint32_t ResultHandle = 0x21;
constexpr std::uint32_t RZ = 255;

// Coordinates from R0, further sources from R4, results to R8. R4-R7 hold
// constants where the back end needs constant offsets.
inline GuestWordEncoder Word(InstEmitter form, std::uint32_t dim, std::uint32_t mask = 0xF)
{
    return Encode(form).Rd(8).Ra(0).Rb(4).Bits(28, 3, dim).Bits(31, 4, mask).Bits(36, 13, TextureHandle);
}

inline GuestWordEncoder Compact(InstEmitter form, std::uint32_t target, std::uint32_t writeMask = 4,
                                std::uint32_t rd2 = 10)
{
    return Encode(form)
        .Rd(8)
        .Ra(0)
        .Rb(4)
        .Rd2(rd2)
        .Bits(36, 13, TextureHandle)
        .Bits(50, 3, writeMask)
        .Bits(53, 4, target);
}

inline GuestWordEncoder Gather(InstEmitter form, std::uint32_t rd2 = 10)
{
    return Encode(form).Rd(8).Ra(0).Rb(4).Rd2(rd2).Bits(36, 13, TextureHandle);
}

inline GuestWordEncoder Image(InstEmitter form, std::uint32_t dim)
{
    return Encode(form).Rd(8).Ra(0).Bits(33, 3, dim).Bits(36, 13, ImageHandle);
}

inline std::uint64_t Mov32i(std::uint32_t rd, std::uint32_t value)
{
    return Encode(&InstEmit::Mov32i).Rd(rd).Imm32(value);
}

inline Words With(const Words& head, std::uint64_t word)
{
    Words words = head;
    words.push_back(word);
    return words;
}

} // namespace KorvaneTest::TextureForms
