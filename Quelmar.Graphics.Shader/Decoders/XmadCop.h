#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// How XMAD combines its product with operand C (register and immediate forms).
enum class XmadCop : std::int32_t
{
    Cfull = 0,
    Clo = 1,
    Chi = 2,
    Csfu = 3,
    Cbcc = 4,
};

} // namespace Quelmar::Graphics::Shader::Decoders

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Decoders::XmadCop>
{
    using E = Quelmar::Graphics::Shader::Decoders::XmadCop;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::Cfull, "Cfull"}, {E::Clo, "Clo"}, {E::Chi, "Chi"}, {E::Csfu, "Csfu"}, {E::Cbcc, "Cbcc"},
    };
};
