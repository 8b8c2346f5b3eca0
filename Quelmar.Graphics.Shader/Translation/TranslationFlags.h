#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Translation
{

// VertexA is accepted but has no effect. Compute: the program has no header
// and is translated as a compute shader. DebugMode: per-instruction comments
// and notes for undecodable instructions.
enum class TranslationFlags : std::int32_t
{
    None = 0x0,
    VertexA = 0x1,
    Compute = 0x2,
    DebugMode = 0x4,
};
QUELMAR_FLAG_ENUM(TranslationFlags)

} // namespace Quelmar::Graphics::Shader::Translation

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Translation::TranslationFlags>
{
    using E = Quelmar::Graphics::Shader::Translation::TranslationFlags;
    static constexpr bool IsFlags = true;
    static constexpr EnumMember<E> Members[] = {
        {E::None, "None"},
        {E::VertexA, "VertexA"},
        {E::Compute, "Compute"},
        {E::DebugMode, "DebugMode"},
    };
};
