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

const AstOperand::NodeSet& AstOperand::EmptySet()
{
    static const NodeSet empty{};
    return empty;
}

AstOperand::LocalSets& AstOperand::Sets()
{
    if (!sets_)
    {
        sets_ = std::make_unique<LocalSets>();
    }
    return *sets_;
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
