/*
 * Defines the barrier mode codes and the EnumTraits table that names them.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Barrier mode of BAR; only Sync is translated.
enum class BarOp : std::int32_t
{
    Sync = 0,
    Arv = 1,
    Red = 2,
    Scan = 3,
    // 4 needs a third bit, and a three-bit field can also hold 5 to 7, which have no member here.
    SyncAll = 4,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::BarOp>
{
    using E = Quelmar::Graphics::Shader::Decoders::BarOp;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Sync, "Sync"}, {E::Arv, "Arv"}, {E::Red, "Red"}, {E::Scan, "Scan"}, {E::SyncAll, "SyncAll"},
    };
};
