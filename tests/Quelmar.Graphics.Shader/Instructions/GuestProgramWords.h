#pragma once

#include "support/EmitterHarness.h"
#include "support/GuestWordEncoder.h"

#include "Quelmar.Graphics.Shader/Decoders/IComp.h"
#include "Quelmar.Graphics.Shader/Decoders/InstEmitter.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Words of small guest programs laid out by the emitter harness, with their
// branch, push and call targets given as instruction indexes.
namespace KorvaneTest::GuestProgramWords
{

constexpr std::uint32_t PT = 7;
constexpr std::uint32_t CccT = 15;

// The harness lays instructions out three to a 32-byte group, behind the
// group's scheduling word: instruction k sits at this byte address.
inline std::uint64_t AddressOf(std::size_t index)
{
    return 32 * (index / 3) + 8 * (index % 3 + 1);
}

// Branch offsets count from the word after the branch.
inline std::int32_t OffsetTo(std::size_t from, std::size_t to)
{
    return static_cast<std::int32_t>(AddressOf(to) - AddressOf(from) - 8);
}

inline GuestWordEncoder Bra(std::size_t from, std::size_t to, std::uint32_t ccc = CccT)
{
    using Quelmar::Graphics::Shader::Instructions::InstEmit;
    return Encode(&InstEmit::Bra).Ccc(ccc).BranchOffset(OffsetTo(from, to));
}

inline GuestWordEncoder Push(Quelmar::Graphics::Shader::Decoders::InstEmitter push, std::size_t from,
                             std::size_t to)
{
    return Encode(push).BranchOffset(OffsetTo(from, to));
}

inline GuestWordEncoder Pop(Quelmar::Graphics::Shader::Decoders::InstEmitter pop)
{
    return Encode(pop).Ccc(CccT);
}

inline GuestWordEncoder Cal(std::size_t from, std::size_t to)
{
    using Quelmar::Graphics::Shader::Instructions::InstEmit;
    return Encode(&InstEmit::Cal).BranchOffset(OffsetTo(from, to));
}

inline GuestWordEncoder Exit(std::uint32_t ccc = CccT)
{
    using Quelmar::Graphics::Shader::Instructions::InstEmit;
    return Encode(&InstEmit::Exit).Ccc(ccc);
}

// ISETP.<cond>.S32.AND Pd, PT, Ra, Rb, PT
inline GuestWordEncoder Isetp(std::uint32_t pd, std::uint32_t ra,
                              Quelmar::Graphics::Shader::Decoders::IComp cond, std::uint32_t rb)
{
    using Quelmar::Graphics::Shader::Instructions::InstEmit;
    return Encode(&InstEmit::IsetpR)
        .DestPred(pd)
        .DestPredInv(PT)
        .Ra(ra)
        .Rb(rb)
        .SrcPred(PT)
        .Bit(48)
        .Bits(49, 3, static_cast<std::uint32_t>(cond));
}

} // namespace KorvaneTest::GuestProgramWords
