#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Two-input operation of LOP and LOP32I.
enum class LogicOp : std::int32_t
{
    And = 0,
    Or = 1,
    Xor = 2,
    PassB = 3, // operand B, after its optional inversion
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::LogicOp>
{
    using E = Quelmar::Graphics::Shader::Decoders::LogicOp;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::And, "And"},
        {E::Or, "Or"},
        {E::Xor, "Xor"},
        {E::PassB, "PassB"},
    };
};
