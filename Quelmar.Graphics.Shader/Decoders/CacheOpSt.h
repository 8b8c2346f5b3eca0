/*
 * Defines the cache codes of stores and the table of their names.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Cache operation of surface stores. Cg (1) makes the access coherent.
enum class CacheOpSt : std::int32_t
{
    Wb = 0,
    Cg = 1,
    Cs = 2,
    Wt = 3,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::CacheOpSt>
{
    using E = Quelmar::Graphics::Shader::Decoders::CacheOpSt;
    // 3 is Wt, not Cg (1) combined with Cs (2), so a value is compared whole, not bit by bit.
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Wb, "Wb"},
        {E::Cg, "Cg"},
        {E::Cs, "Cs"},
        {E::Wt, "Wt"},
    };
};
