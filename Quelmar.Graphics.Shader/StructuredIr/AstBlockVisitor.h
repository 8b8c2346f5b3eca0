#pragma once

#include "Quelmar.Graphics.Shader/StructuredIr/BlockVisitationEventArgs.h"
#include "Quelmar.Graphics.Shader/StructuredIr/IAstNode.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <vector>

namespace Quelmar::Graphics::Shader::StructuredIr
{

class AstBlock;

// Walks the statements under a block depth-first, in order, as an explicit
// cursor: each Next() yields the next non-block node, raising BlockEntered
// when the walk goes down into a child block and BlockLeft when it comes
// back out. Blocks themselves are never yielded and the starting block gets
// no events; an empty block gets its two events back to back.
//
// While a node is yielded, Block() is its parent. The successor is taken
// before the node is handed out, so the consumer may remove the yielded
// node from its block.
class AstBlockVisitor
{
public:
    using Handler = std::function<void(AstBlockVisitor& sender, const BlockVisitationEventArgs& e)>;

    explicit AstBlockVisitor(AstBlock* block);

    AstBlockVisitor(const AstBlockVisitor&) = delete;
    AstBlockVisitor& operator=(const AstBlockVisitor&) = delete;

    // Handlers, called in subscription order.
    std::vector<Handler> BlockEntered;
    std::vector<Handler> BlockLeft;

    // The block of the node last yielded.
    AstBlock* Block() const { return block_; }

    // The next node, or null once the walk is over.
    IAstNode* Next();

    // For range-for: `for (IAstNode* node : visitor.Visit())`.
    class Iterator
    {
    public:
        using value_type = IAstNode*;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::input_iterator_tag;

        Iterator() = default;
        explicit Iterator(AstBlockVisitor* visitor) : visitor_(visitor), node_(visitor->Next()) {}
        IAstNode* operator*() const { return node_; }
        Iterator& operator++()
        {
            node_ = visitor_->Next();
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(const Iterator& other) const { return node_ == other.node_; }

    private:
        AstBlockVisitor* visitor_ = nullptr;
        IAstNode* node_ = nullptr;
    };

    class Range
    {
    public:
        explicit Range(AstBlockVisitor* visitor) : visitor_(visitor) {}
        Iterator begin() const { return Iterator(visitor_); }
        Iterator end() const { return Iterator(); }

    private:
        AstBlockVisitor* visitor_;
    };

    Range Visit() { return Range(this); }

private:
    void Raise(const std::vector<Handler>& handlers, AstBlock* block);

    AstBlock* root_;
    AstBlock* block_;
    IAstNode* pending_ = nullptr;
    bool started_ = false;
    bool done_ = false;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
