#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// How a decoded function is emitted, and what a CAL to it becomes.
enum class DecodedFunctionType : std::uint8_t
{
    Normal = 0,         // a function of its own; a CAL emits a call
    Omitted = 1,        // not emitted; a CAL to it emits nothing
    InterlockBegin = 2, // the guest's fragment-interlock begin routine
    InterlockEnd = 3,   // the guest's fragment-interlock end routine
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::DecodedFunctionType>
{
    using E = Quelmar::Graphics::Shader::Decoders::DecodedFunctionType;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Normal, "Normal"},
        {E::Omitted, "Omitted"},
        {E::InterlockBegin, "InterlockBegin"},
        {E::InterlockEnd, "InterlockEnd"},
    };
};
