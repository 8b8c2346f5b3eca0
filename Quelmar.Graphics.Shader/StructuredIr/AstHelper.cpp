#include "Quelmar.Graphics.Shader/StructuredIr/AstHelper.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::StorageKind;

AstOperand* AstHelper::AsLocal(IAstNode* node)
{
    AstOperand* operand = AstCast<AstOperand>(node);
    return operand && operand->IsLocal() ? operand : nullptr;
}

void AstHelper::AddUse(IAstNode* node, IAstNode* parent)
{
    if (AstOperand* local = AsLocal(node))
    {
        local->MutableUses().Add(parent);
    }
}

void AstHelper::AddDef(IAstNode* node, IAstNode* parent)
{
    if (AstOperand* local = AsLocal(node))
    {
        local->MutableDefs().Add(parent);
    }
}

void AstHelper::AddFirstUse(IAstNode* node, IAstNode* parent)
{
    if (AstOperand* local = AsLocal(node))
    {
        local->MutableUses().AddNew(parent);
    }
}

void AstHelper::AddFirstDef(IAstNode* node, IAstNode* parent)
{
    if (AstOperand* local = AsLocal(node))
    {
        local->MutableDefs().AddNew(parent);
    }
}

void AstHelper::RemoveUse(IAstNode* node, IAstNode* parent)
{
    if (AstOperand* local = AsLocal(node))
    {
        local->MutableUses().Remove(parent);
    }
}

void AstHelper::RemoveDef(IAstNode* node, IAstNode* parent)
{
    if (AstOperand* local = AsLocal(node))
    {
        local->MutableDefs().Remove(parent);
    }
}

IAstNode* AstHelper::InverseCond(Common::Arena& arena, IAstNode* cond)
{
    return arena.New<AstOperation>(Instruction::LogicalNot, StorageKind::None, false,
                                   std::initializer_list<IAstNode*>{cond});
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
