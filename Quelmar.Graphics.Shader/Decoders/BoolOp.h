#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// How a comparison result combines with a source predicate. 3 passes the
// comparison through unchanged.
enum class BoolOp : std::int32_t
{
    And = 0,
    Or = 1,
    Xor = 2,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::BoolOp>
{
    using E = Quelmar::Graphics::Shader::Decoders::BoolOp;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::And, "And"},
        {E::Or, "Or"},
        {E::Xor, "Xor"},
    };
};
