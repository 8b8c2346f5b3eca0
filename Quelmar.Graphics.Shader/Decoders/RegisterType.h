#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// Kinds of guest register: the four condition-code flags (0 zero,
// 1 negative, 2 carry, 3 overflow), general registers 0-255 (255 is RZ) and
// predicates 0-7 (7 is PT).
enum class RegisterType : std::int32_t
{
    Flag = 0,
    General = 1,
    Predicate = 2,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::RegisterType>
{
    using E = Quelmar::Graphics::Shader::Decoders::RegisterType;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Flag, "Flag"},
        {E::General, "General"},
        {E::Predicate, "Predicate"},
    };
};
