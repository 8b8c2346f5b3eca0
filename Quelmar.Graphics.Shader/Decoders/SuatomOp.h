/*
 * Gives the surface atomic operations their numeric codes and pairs each with its spelling for
 * name lookup.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Operation of the surface atomics. 9 to 15 name nothing.
enum class SuatomOp : std::int32_t
{
    Add = 0,
    Min = 1,
    Max = 2,
    Inc = 3,
    Dec = 4,
    And = 5,
    Or = 6,
    Xor = 7,
    Exch = 8,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::SuatomOp>
{
    using E = Quelmar::Graphics::Shader::Decoders::SuatomOp;
    // The values are alternatives, not bits: Max (2) combined with Dec (4) would give 6, which is
    // Or.
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Add, "Add"}, {E::Min, "Min"}, {E::Max, "Max"}, {E::Inc, "Inc"},   {E::Dec, "Dec"},
        {E::And, "And"}, {E::Or, "Or"},   {E::Xor, "Xor"}, {E::Exch, "Exch"},
    };
};
