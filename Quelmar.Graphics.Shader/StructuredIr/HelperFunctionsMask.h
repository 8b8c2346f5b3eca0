#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::StructuredIr
{

// Helper routines the generated code needs, by the IR instructions that
// need them.
enum class HelperFunctionsMask : std::int32_t
{
    None = 0,
    // MultiplyHighS32
    MultiplyHighS32 = 0x4,
    // MultiplyHighU32
    MultiplyHighU32 = 0x8,
    // SwizzleAdd
    SwizzleAdd = 0x400,
    // FSIBegin or FSIEnd
    FragmentShaderInterlock = 0x800,
};
QUELMAR_FLAG_ENUM(HelperFunctionsMask)

} // namespace Quelmar::Graphics::Shader::StructuredIr

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::StructuredIr::HelperFunctionsMask>
{
    using E = Quelmar::Graphics::Shader::StructuredIr::HelperFunctionsMask;
    static constexpr bool IsFlags = true;
    static constexpr EnumMember<E> Members[] = {
        {E::None, "None"},
        {E::MultiplyHighS32, "MultiplyHighS32"},
        {E::MultiplyHighU32, "MultiplyHighU32"},
        {E::SwizzleAdd, "SwizzleAdd"},
        {E::FragmentShaderInterlock, "FragmentShaderInterlock"},
    };
};
