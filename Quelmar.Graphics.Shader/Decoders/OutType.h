/*
 * Numbers the actions of OUT and gives each a printable name.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Primitive action of the geometry OUT instruction.
enum class OutType : std::int32_t
{
    // 0 has no member. EmitThenCut is 3, the bits of Emit (1) and Cut (2) together.
    Emit = 1,
    Cut = 2,
    EmitThenCut = 3,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::OutType>
{
    using E = Quelmar::Graphics::Shader::Decoders::OutType;
    // Although 3 equals 1 | 2, it has its own row below.
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Emit, "Emit"},
        {E::Cut, "Cut"},
        {E::EmitThenCut, "EmitThenCut"},
    };
};
