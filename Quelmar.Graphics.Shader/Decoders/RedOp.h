/*
 * Numbers the reduction operations and gives each a printable name.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Operation of the reductions; the values are those of AtomOp.
enum class RedOp : std::int32_t
{
    // The eight members fill 0 to 7, every value of three bits. Renumbering one would break the
    // match with AtomOp.
    Add = 0,
    Min = 1,
    Max = 2,
    Inc = 3,
    Dec = 4,
    And = 5,
    Or = 6,
    Xor = 7,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::RedOp>
{
    using E = Quelmar::Graphics::Shader::Decoders::RedOp;
    static constexpr bool IsFlags = false;
    // Rows follow the order of the enumerators.
    static constexpr EnumMember<E> Members[] = {
        {E::Add, "Add"}, {E::Min, "Min"}, {E::Max, "Max"}, {E::Inc, "Inc"},
        {E::Dec, "Dec"}, {E::And, "And"}, {E::Or, "Or"},   {E::Xor, "Xor"},
    };
};
