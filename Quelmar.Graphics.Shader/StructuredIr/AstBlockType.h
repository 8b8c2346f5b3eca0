#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::StructuredIr
{

// Structuring makes Main, If and DoWhile blocks, goto elimination also Else;
// ElseIf and While are known to the code generators but made by no pass.
enum class AstBlockType : std::int32_t
{
    DoWhile = 0,
    If = 1,
    Else = 2,
    ElseIf = 3,
    Main = 4,
    While = 5,
};

} // namespace Quelmar::Graphics::Shader::StructuredIr

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::StructuredIr::AstBlockType>
{
    using E = Quelmar::Graphics::Shader::StructuredIr::AstBlockType;
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::DoWhile, "DoWhile"}, {E::If, "If"},     {E::Else, "Else"},
        {E::ElseIf, "ElseIf"},   {E::Main, "Main"}, {E::While, "While"},
    };
};
