/*
 * Selects a buffer block's packing rules and lists their names through EnumTraits.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::StructuredIr
{

enum class BufferLayout : std::int32_t
{
    Std140 = 0,
    // A float array steps by 4 bytes here, but by 16 under Std140.
    Std430 = 1,
};

} // namespace Quelmar::Graphics::Shader::StructuredIr

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::StructuredIr::BufferLayout>
{
    using E = Quelmar::Graphics::Shader::StructuredIr::BufferLayout;
    static constexpr bool IsFlags = false;
    // A new layout needs its own row.
    static constexpr EnumMember<E> Members[] = {
        {E::Std140, "Std140"},
        {E::Std430, "Std430"},
    };
};
