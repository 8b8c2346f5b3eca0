#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// What the logic instructions write to their predicate destination.
enum class PredicateOp : std::int32_t
{
    F = 0,  // false
    T = 1,  // true
    Z = 2,  // the result is zero
    Nz = 3, // the result is not zero
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::PredicateOp>
{
    using E = Quelmar::Graphics::Shader::Decoders::PredicateOp;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::F, "F"},
        {E::T, "T"},
        {E::Z, "Z"},
        {E::Nz, "Nz"},
    };
};
