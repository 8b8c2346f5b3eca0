#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// How PRMT picks its four result bytes from the eight bytes of A and C.
// Index reads one selector nibble of B per byte; the other modes derive the
// selectors from a start byte in bits 0-1 of B. 7 to 15 act as Index.
enum class PMode : std::int32_t
{
    Index = 0,
    Forward4Extract = 1,
    Backward4Extract = 2,
    Replicate8 = 3,
    EdgeClampLeft = 4,
    EdgeClampRight = 5,
    Replicate16 = 6,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::PMode>
{
    using E = Quelmar::Graphics::Shader::Decoders::PMode;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Index, "Index"},
        {E::Forward4Extract, "Forward4Extract"},
        {E::Backward4Extract, "Backward4Extract"},
        {E::Replicate8, "Replicate8"},
        {E::EdgeClampLeft, "EdgeClampLeft"},
        {E::EdgeClampRight, "EdgeClampRight"},
        {E::Replicate16, "Replicate16"},
    };
};
