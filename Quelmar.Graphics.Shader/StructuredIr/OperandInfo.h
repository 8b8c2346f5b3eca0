#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandType.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{

class AstOperand;

// The type of an operand node.
class OperandInfo
{
public:
    OperandInfo() = delete;

    // A local's VarType; otherwise the type of its operand type.
    static Translation::AggregateType GetVarType(const AstOperand& operand);

    // S32 for Argument, Constant and Undefined; any other type is an
    // ArgumentException.
    static Translation::AggregateType GetVarType(IntermediateRepresentation::OperandType type);
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
