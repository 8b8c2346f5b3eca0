/*
 * Keeps a block's children as a doubly linked list threaded through the nodes themselves, and
 * keeps the block registered as a reader of its condition when that is a local variable. The
 * insert methods run their checks first, which throw before any link changes, and leave the
 * linking and counting to Bind; Remove undoes what Bind did. A node has one set of links, so
 * moving it takes a Remove before the insert.
 */
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstHelper.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::StorageKind;

AstBlock::AstBlock(AstBlockType type, IAstNode* condition) : IAstNode(AstNodeKind::Block), Type(type)
{
    SetCondition(condition);
}

void AstBlock::SetCondition(IAstNode* condition)
{
    // The old use goes before the new one is added: if both conditions are the same local, the
    // opposite order would leave the block missing from its use set.
    AstHelper::RemoveUse(condition_, this);
    AstHelper::AddUse(condition, this);
    condition_ = condition;
}

void AstBlock::AndCondition(Common::Arena& arena, IAstNode* cond)
{
    // The new operation is built first and registers itself as a reader of the old condition; only
    // then does SetCondition take the block out of that use set.
    SetCondition(arena.New<AstOperation>(Instruction::LogicalAnd, StorageKind::None, false,
                                         std::initializer_list<IAstNode*>{condition_, cond}));
}

void AstBlock::OrCondition(Common::Arena& arena, IAstNode* cond)
{
    SetCondition(arena.New<AstOperation>(Instruction::LogicalOr, StorageKind::None, false,
                                         std::initializer_list<IAstNode*>{condition_, cond}));
}

void AstBlock::CheckInsertable(IAstNode* node) const
{
    if (!node)
    {
        throw Common::ArgumentException("Value cannot be null.", "node");
    }
    if (node->parent_)
    {
        throw Common::ArgumentException("Node already belongs to a block.");
    }
    // A detached block may still be this block or one of its ancestors (a
    // root has no parent); putting it here would make a cycle. Only a block
    // with children can be an ancestor: statements and new blocks are
    // inserted without walking up, so building a deep tree stays linear.
    if (node == this)
    {
        throw Common::ArgumentException("A block cannot be put inside itself.");
    }
    const auto* inserted = AstCast<AstBlock>(node);
    if (!inserted || inserted->Empty())
    {
        return;
    }
    for (const AstBlock* block = parent_; block; block = block->parent_)
    {
        if (block == node)
        {
            throw Common::ArgumentException("A block cannot be put inside itself.");
        }
    }
}

void AstBlock::CheckChild(const IAstNode* node, const char* paramName) const
{
    if (!node || node->parent_ != this)
    {
        throw Common::ArgumentException("The node does not belong to this block.", paramName);
    }
}

// A null neighbour means that end of the list, so first_ or last_ takes the link instead; in an
// empty block both are null and the node becomes first and last at once.
void AstBlock::Bind(IAstNode* node, IAstNode* previous, IAstNode* next)
{
    node->parent_ = this;
    node->previous_ = previous;
    node->next_ = next;
    (previous ? previous->next_ : first_) = node;
    (next ? next->previous_ : last_) = node;
    count_++;
    blockCount_ += node->Kind() == AstNodeKind::Block ? 1 : 0;
}

void AstBlock::AddFirst(IAstNode* node)
{
    CheckInsertable(node);
    Bind(node, nullptr, first_);
}

void AstBlock::AddLast(IAstNode* node)
{
    CheckInsertable(node);
    Bind(node, last_, nullptr);
}

void AstBlock::AddBefore(IAstNode* next, IAstNode* node)
{
    CheckChild(next, "next");
    CheckInsertable(node);
    Bind(node, next->previous_, next);
}

void AstBlock::AddAfter(IAstNode* prev, IAstNode* node)
{
    CheckChild(prev, "prev");
    CheckInsertable(node);
    Bind(node, prev, prev->next_);
}

void AstBlock::Remove(IAstNode* node)
{
    CheckChild(node, "node");
    (node->previous_ ? node->previous_->next_ : first_) = node->next_;
    (node->next_ ? node->next_->previous_ : last_) = node->previous_;
    // With the parent cleared the node passes CheckInsertable again. Its own links are cleared
    // only now because joining the neighbours above reads them.
    node->parent_ = nullptr;
    node->next_ = nullptr;
    node->previous_ = nullptr;
    count_--;
    blockCount_ -= node->Kind() == AstNodeKind::Block ? 1 : 0;
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
