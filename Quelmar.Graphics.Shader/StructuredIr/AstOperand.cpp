/*
 * Ties the definition and use sets of a local variable to an arena: PlacedIn makes them there, and
 * the operand keeps only a pointer.
 */
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"

#include "Quelmar.Common/Exception.h"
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

// One shared empty set lets Defs and Uses return a reference for operands that have no sets.
const AstOperand::NodeSet& AstOperand::EmptySet()
{
    static const NodeSet empty{};
    return empty;
}

// Operands are the most numerous nodes: the arena keeps no teardown entry
// for them.
static_assert(Common::ArenaNeedsNoTeardown<AstOperand>);

void AstOperand::PlacedIn(Common::Arena& arena)
{
    // A second call keeps the sets already made, with the registrations in them.
    if (IsLocal() && !sets_)
    {
        sets_ = arena.New<LocalSets>();
    }
}

AstOperand::LocalSets& AstOperand::Sets()
{
    if (!sets_)
    {
        throw Common::InvalidOperationException(
            "Only a local variable made in an arena has definitions and uses.");
    }
    return *sets_;
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
