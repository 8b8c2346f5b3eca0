#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/OrderedSet.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandType.h"
#include "Quelmar.Graphics.Shader/StructuredIr/IAstNode.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{
class Operand;
}

namespace Quelmar::Graphics::Shader::StructuredIr
{

// A leaf value: a local variable, constant, argument or other IR operand.
// A function has one AstOperand per local variable, shared by every node
// that reads or writes it; other operands are made anew for each reader.
class AstOperand : public IAstNode
{
public:
    using NodeSet = Common::OrderedSet<IAstNode*, Common::PointerHash>;

    // Type and value copied from the IR operand.
    explicit AstOperand(const IntermediateRepresentation::Operand& operand);
    AstOperand(IntermediateRepresentation::OperandType type, std::int32_t value);

    static bool IsKind(AstNodeKind kind) { return kind == AstNodeKind::Operand; }

    // Kept for LocalVariable operands only: the nodes that write the
    // variable (assignments to it, operations with it as an out-argument)
    // and the nodes that read it (assignments with it as source, operations
    // with it as a source, blocks with it as condition). Empty otherwise.
    const NodeSet& Defs() const { return sets_ ? sets_->Defs : EmptySet(); }
    const NodeSet& Uses() const { return sets_ ? sets_->Uses : EmptySet(); }
    // The sets to change; only locals have them (an InvalidOperationException
    // for any other operand).
    NodeSet& MutableDefs() { return Sets().Defs; }
    NodeSet& MutableUses() { return Sets().Uses; }

    // A local's sets are made in the arena the local is made in, as it is
    // made; the operand itself then has nothing to release.
    void PlacedIn(Common::Arena& arena);

    IntermediateRepresentation::OperandType Type;
    Translation::AggregateType VarType = Translation::AggregateType::S32;
    // Constant bits, argument index, or 0 for locals.
    std::int32_t Value;
    // Where a code generator keeps a local's variable while it writes the
    // local's function (its place in the function's locals, given when it
    // declares them); the structured program itself never reads it.
    std::int32_t GeneratorSlot = -1;

    bool IsLocal() const { return Type == IntermediateRepresentation::OperandType::LocalVariable; }

private:
    struct LocalSets
    {
        NodeSet Defs;
        NodeSet Uses;
    };

    static const NodeSet& EmptySet();
    LocalSets& Sets();

    LocalSets* sets_ = nullptr;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
