/*
 * Keeps the use and definition sets of local variables in step with the nodes that read and write
 * them, and holds small helpers for conditions and nesting depth. The add and remove methods go
 * through AsLocal, so a caller can pass whatever node sits in a slot without testing it. A set
 * holds a parent once, however many of its slots name the local, so a caller removes a parent only
 * when no other slot of the same kind still holds that local.
 */
#include "Quelmar.Graphics.Shader/StructuredIr/AstHelper.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"

#include <algorithm>
#include <utility>
#include <vector>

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

// The caller must know that the parent is absent; the AstOperation constructor compares its own
// slots before it calls this.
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

std::string AstHelper::NestingTooDeepMessage(Translation::TargetLanguage language)
{
    return "The program's branches nest deeper than the " + std::to_string(MaxNesting) + " levels a " +
           (language == Translation::TargetLanguage::Spirv ? "SPIR-V module" : "GLSL text") + " can hold.";
}

// A main block without inner blocks gives 0; an If in main that holds a loop gives 2.
std::int32_t AstHelper::Nesting(const AstBlock* main)
{
    std::int32_t deepest = 0;
    std::vector<std::pair<const AstBlock*, std::int32_t>> pending{{main, 0}};
    while (!pending.empty())
    {
        // Copied out of the vector, since pop_back ends the element and the pushes below may move
        // the storage.
        const auto [block, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (const IAstNode* child : *block)
        {
            if (const auto* inner = AstCast<AstBlock>(child))
            {
                pending.emplace_back(inner, depth + 1);
            }
        }
    }
    return deepest;
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
