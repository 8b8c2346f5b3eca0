/*
 * Gives the vote kinds their numeric codes and pairs each with its spelling for name lookup.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Vote of VOTE. 3 names no vote.
enum class VoteMode : std::int32_t
{
    All = 0,
    Any = 1,
    Eq = 2,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::VoteMode>
{
    using E = Quelmar::Graphics::Shader::Decoders::VoteMode;
    static constexpr bool IsFlags = false;
    // A value of 3 has no row, so it has no name to be found.
    static constexpr EnumMember<E> Members[] = {
        {E::All, "All"},
        {E::Any, "Any"},
        {E::Eq, "Eq"},
    };
};
