/*
 * Gives the operand-type codes of the atomics a type of their own and, through EnumTraits, a table
 * of their names.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Operand size and type of the global and shared atomics.
enum class AtomSize : std::int32_t
{
    U32 = 0,
    S32 = 1,
    U64 = 2,
    F32FtzRn = 3,
    F16x2FtzRn = 4,
    S64 = 5,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::AtomSize>
{
    using E = Quelmar::Graphics::Shader::Decoders::AtomSize;
    // The values are plain codes, not bits to combine: 5 is S64, not S32 (1) together with
    // F16x2FtzRn (4).
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::U32, "U32"},
        {E::S32, "S32"},
        {E::U64, "U64"},
        {E::F32FtzRn, "F32FtzRn"},
        {E::F16x2FtzRn, "F16x2FtzRn"},
        {E::S64, "S64"},
    };
};
