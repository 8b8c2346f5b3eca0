/*
 * Numbers the MUFU sub-operations and gives each a printable name.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Sub-operation of the multi-function unit instruction MUFU.
enum class MufuOp : std::int32_t
{
    // Numbered from 0 to 8 without a gap. Sqrt, at 8, is the first value that needs a fourth bit.
    Cos = 0,
    Sin = 1,
    Ex2 = 2,
    Lg2 = 3,
    Rcp = 4,
    Rsq = 5,
    Rcp64h = 6,
    Rsq64h = 7,
    Sqrt = 8,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::MufuOp>
{
    using E = Quelmar::Graphics::Shader::Decoders::MufuOp;
    static constexpr bool IsFlags = false;
    // An enumerator added above needs its own row here; the compiler does not report a missing
    // one.
    static constexpr EnumMember<E> Members[] = {
        {E::Cos, "Cos"}, {E::Sin, "Sin"},       {E::Ex2, "Ex2"},       {E::Lg2, "Lg2"},   {E::Rcp, "Rcp"},
        {E::Rsq, "Rsq"}, {E::Rcp64h, "Rcp64h"}, {E::Rsq64h, "Rsq64h"}, {E::Sqrt, "Sqrt"},
    };
};
