/*
 * Defines the cache codes of loads and the table of their names.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Cache operation of surface loads. Cg (1) makes the access coherent.
enum class CacheOpLd : std::int32_t
{
    Ca = 0,
    // Same name and value as in CacheOpSt; 0, 2 and 3 are other operations there, so don't cast
    // between the two.
    Cg = 1,
    Ci = 2,
    Cv = 3,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::CacheOpLd>
{
    using E = Quelmar::Graphics::Shader::Decoders::CacheOpLd;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Ca, "Ca"},
        {E::Cg, "Cg"},
        {E::Ci, "Ci"},
        {E::Cv, "Cv"},
    };
};
