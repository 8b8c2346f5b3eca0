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

// Bindless forms with handles read from words of constant buffer 2.
constexpr std::uint32_t TextureWord = 5;
constexpr std::uint32_t SamplerWord = 6;
constexpr std::uint32_t ImageWord = 7;
// Said by the host to be one-dimensional: a texel-buffer access of it reads
// row 0 of a two-dimensional texture or image.
constexpr std::uint32_t BufferWord = 9;

// rd = c[2][word].
inline std::uint64_t HandleFrom(std::uint32_t rd, std::uint32_t word)
{
    return Encode(&InstEmit::MovC).Rd(rd).Bits(39, 4, 15).Cbuf(2, word);
}

// rd = ra OR c[2][word], without a predicate result.
inline GuestWordEncoder OrWord(std::uint32_t rd, std::uint32_t ra, std::uint32_t word)
{
    return Encode(&InstEmit::LopC).Rd(rd).Ra(ra).Cbuf(2, word).Bits(41, 2, 1).Bits(48, 3, 7);
}

// P0 = R0 != 0.
inline std::uint64_t P0IfR0NotZero()
{
    return Encode(&InstEmit::IsetpR).DestPredInv(7).DestPred(0).Ra(0).Rb(RZ).SrcPred(7).Bits(49, 3, 5);
}

// TLD.B with the handle in R4, coordinates from R0, the level (if any) in R5.
inline std::uint64_t TldB(std::uint32_t dim, bool level)
{
    return Encode(&InstEmit::TldB).Rd(8).Ra(0).Rb(4).Bits(28, 3, dim).Bits(31, 4, 0xF).Bit(55, level);
}

// SULD.B of four components with the handle in R12.
inline std::uint64_t SuldB(std::uint32_t dim)
{
    return Encode(&InstEmit::SuldB).Rd(8).Ra(0).Bits(20, 4, 0xF).Bits(33, 3, dim).Rc(12);
}

inline Words With(const Words& head, std::uint64_t word)
{
    Words words = head;
    words.push_back(word);
    return words;
}

} // namespace KorvaneTest::TextureForms
