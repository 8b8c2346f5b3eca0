/*
 * Finds an operand's type, from the operand itself when it is a local and from its operand type
 * otherwise.
 */
#include "Quelmar.Graphics.Shader/StructuredIr/OperandInfo.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{

using IntermediateRepresentation::OperandType;
using Translation::AggregateType;

AggregateType OperandInfo::GetVarType(const AstOperand& operand)
{
    // Locals are answered first because the overload below accepts just three operand types and
    // throws for the rest.
    return operand.IsLocal() ? operand.VarType : GetVarType(operand.Type);
}

AggregateType OperandInfo::GetVarType(OperandType type)
{
    switch (type)
    {
    case OperandType::Argument:
    case OperandType::Constant:
    case OperandType::Undefined:
        return AggregateType::S32;
    default:
        throw Common::ArgumentException("Invalid operand type \"" + Common::EnumToString(type) + "\".");
    }
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
