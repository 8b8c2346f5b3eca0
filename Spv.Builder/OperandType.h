#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Spv::Builder
{

// Kind of an instruction operand. Number and String also enter the hashes of
// the literal operands, so the values are fixed.
enum class OperandType : std::int32_t
{
    Invalid = 0,
    Number = 1,
    String = 2,
    Instruction = 3,
};

} // namespace Spv::Builder

template <> struct Quelmar::Common::EnumTraits<Spv::Builder::OperandType>
{
    using E = Spv::Builder::OperandType;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Invalid, "Invalid"},
        {E::Number, "Number"},
        {E::String, "String"},
        {E::Instruction, "Instruction"},
    };
};
