/*
 * Numbers the special registers that S2R can name and pairs each with its printable name.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Special register read by S2R. Values without a member read as 0.
enum class SReg : std::int32_t
{
    // The numbering is sparse, so the members cannot serve as indexes into a packed table. The
    // fixed underlying type lets an unnamed number such as 36 be held in an SReg without undefined
    // behaviour.
    LaneId = 0,
    InvocationId = 17,
    YDirection = 18,
    ThreadKill = 19,
    InvocationInfo = 29,
    ThreadId = 32,
    // X, Y and Z are consecutive here and again from CtaIdX at 37.
    ThreadIdX = 33,
    ThreadIdY = 34,
    ThreadIdZ = 35,
    CtaIdX = 37,
    CtaIdY = 38,
    CtaIdZ = 39,
    EqMask = 56,
    LtMask = 57,
    LeMask = 58,
    GtMask = 59,
    GeMask = 60,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::SReg>
{
    using E = Quelmar::Graphics::Shader::Decoders::SReg;
    static constexpr bool IsFlags = false;
    // Holds only the named registers, so a row's position is not its register number: InvocationId
    // is row 1 but value 17.
    static constexpr EnumMember<E> Members[] = {
        {E::LaneId, "LaneId"},
        {E::InvocationId, "InvocationId"},
        {E::YDirection, "YDirection"},
        {E::ThreadKill, "ThreadKill"},
        {E::InvocationInfo, "InvocationInfo"},
        {E::ThreadId, "ThreadId"},
        {E::ThreadIdX, "ThreadIdX"},
        {E::ThreadIdY, "ThreadIdY"},
        {E::ThreadIdZ, "ThreadIdZ"},
        {E::CtaIdX, "CtaIdX"},
        {E::CtaIdY, "CtaIdY"},
        {E::CtaIdZ, "CtaIdZ"},
        {E::EqMask, "EqMask"},
        {E::LtMask, "LtMask"},
        {E::LeMask, "LeMask"},
        {E::GtMask, "GtMask"},
        {E::GeMask, "GeMask"},
    };
};
