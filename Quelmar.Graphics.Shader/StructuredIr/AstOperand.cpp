#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{

AstOperand::AstOperand(const IntermediateRepresentation::Operand& operand)
    : AstOperand(operand.Type, operand.Value)
{
}

AstOperand::AstOperand(IntermediateRepresentation::OperandType type, std::int32_t value)
    : IAstNode(AstNodeKind::Operand), Type(type), Value(value)
{
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
