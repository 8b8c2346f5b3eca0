#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// What an encoding form reads and writes. Only Rd, Rd2, Ib, TexB, Bra and
// NoPred change what the decoder or the translation core do; the others
// document the form. Bits 7-9 hold a 3-bit predicate-destination kind
// (PdMask), not independent flags.
enum class InstProps : std::uint16_t
{
    None = 0,
    Rd = 0x1,
    Rd2 = 0x2,
    Ra = 0x4,
    Rb = 0x8,
    Rb2 = 0x10,
    Ib = 0x20,
    Rc = 0x40,
    Pd = 0x80,
    LPd = 0x100,
    SPd = 0x180,
    TPd = 0x200,
    VPd = 0x280,
    PdMask = 0x380,
    Pdn = 0x400,
    Ps = 0x800,
    Tex = 0x1000,
    TexB = 0x2000,
    Bra = 0x4000,
    NoPred = 0x8000,
};
QUELMAR_FLAG_ENUM(InstProps)

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::InstProps>
{
    using E = Quelmar::Graphics::Shader::Decoders::InstProps;
    static constexpr bool IsFlags = true;
    static constexpr EnumMember<E> Members[] = {
        {E::None, "None"}, {E::Rd, "Rd"},   {E::Rd2, "Rd2"},   {E::Ra, "Ra"},         {E::Rb, "Rb"},
        {E::Rb2, "Rb2"},   {E::Ib, "Ib"},   {E::Rc, "Rc"},     {E::Pd, "Pd"},         {E::LPd, "LPd"},
        {E::SPd, "SPd"},   {E::TPd, "TPd"}, {E::VPd, "VPd"},   {E::PdMask, "PdMask"}, {E::Pdn, "Pdn"},
        {E::Ps, "Ps"},     {E::Tex, "Tex"}, {E::TexB, "TexB"}, {E::Bra, "Bra"},       {E::NoPred, "NoPred"},
    };
};
