#pragma once

#include "Quelmar.Graphics.Shader/StructuredIr/AstBlockType.h"
#include "Quelmar.Graphics.Shader/StructuredIr/IAstNode.h"

#include <cstddef>
#include <iterator>

namespace Quelmar::Common
{
class Arena;
}

namespace Quelmar::Graphics::Shader::StructuredIr
{

// A block of statements: the function body (Main), a conditional (If, Else,
// ElseIf), or a loop (DoWhile, While). The condition of an If is the
// condition for entering it; the condition of a DoWhile is tested after
// each pass through its body.
class AstBlock : public IAstNode
{
public:
    AstBlock(AstBlockType type, IAstNode* condition);

    static bool IsKind(AstNodeKind kind) { return kind == AstNodeKind::Block; }

    // Goto elimination and the optimizer retype blocks (an Else whose If
    // became empty turns into an If).
    AstBlockType Type;

    IAstNode* Condition() const { return condition_; }
    // Moves the use registration of a local-variable condition.
    void SetCondition(IAstNode* condition);

    // Condition = old condition && cond (or ||), as new operations in the
    // arena.
    void AndCondition(Common::Arena& arena, IAstNode* cond);
    void OrCondition(Common::Arena& arena, IAstNode* cond);

    IAstNode* First() const { return first_; }
    IAstNode* Last() const { return last_; }
    std::size_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    // How many of the children are blocks: a walk that looks for blocks
    // skips the statements of a block without any.
    std::size_t BlockCount() const { return blockCount_; }

    // Insert a detached node. A node that still has a parent is rejected
    // with ArgumentException("Node already belongs to a block.") before
    // anything changes; `next` and `prev` must be children of this block.
    void AddFirst(IAstNode* node);
    void AddLast(IAstNode* node);
    void AddBefore(IAstNode* next, IAstNode* node);
    void AddAfter(IAstNode* prev, IAstNode* node);

    // Detaches a child. Use and definition sets are left alone.
    void Remove(IAstNode* node);

    // Walks the children in order. The successor is read when the iterator
    // advances, so do not remove the current child during the walk (the
    // AstBlockVisitor allows that).
    class Iterator
    {
    public:
        using value_type = IAstNode*;
        using difference_type = std::ptrdiff_t;
        using reference = IAstNode*;
        using pointer = IAstNode**;
        using iterator_category = std::forward_iterator_tag;

        Iterator() = default;
        explicit Iterator(IAstNode* node) : node_(node) {}
        IAstNode* operator*() const { return node_; }
        Iterator& operator++()
        {
            node_ = node_->NextSibling();
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iterator&) const = default;

    private:
        IAstNode* node_ = nullptr;
    };

    Iterator begin() const { return Iterator(first_); }
    Iterator end() const { return Iterator(nullptr); }

private:
    void CheckInsertable(IAstNode* node) const;
    void CheckChild(const IAstNode* node, const char* paramName) const;
    void Bind(IAstNode* node, IAstNode* previous, IAstNode* next);

    IAstNode* condition_ = nullptr;
    IAstNode* first_ = nullptr;
    IAstNode* last_ = nullptr;
    std::size_t count_ = 0;
    std::size_t blockCount_ = 0;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
