/*
 * Lists the kinds of operand and, in an EnumTraits table, their names.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

// The kind decides how Operand::Value is read: raw bits for Constant, slot and offset for
// ConstantBuffer, type and index for Register.
enum class OperandType : std::int32_t
{
    Argument = 0,
    Constant = 1,
    ConstantBuffer = 2,
    Label = 3,
    LocalVariable = 4,
    Register = 5,
    Undefined = 6,
};

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation

template <>
struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType>
{
    using E = Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType;
    static constexpr bool IsFlags = false;
    // Needs a row for every enumerator, kept in step by hand.
    static constexpr EnumMember<E> Members[] = {
        {E::Argument, "Argument"},
        {E::Constant, "Constant"},
        {E::ConstantBuffer, "ConstantBuffer"},
        {E::Label, "Label"},
        {E::LocalVariable, "LocalVariable"},
        {E::Register, "Register"},
        {E::Undefined, "Undefined"},
    };
};
