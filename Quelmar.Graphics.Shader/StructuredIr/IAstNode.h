#pragma once

#include <cstdint>

namespace Quelmar::Graphics::Shader::StructuredIr
{

class AstBlock;

// What a structured-program node is, for type tests without RTTI.
enum class AstNodeKind : std::uint8_t
{
    Block,
    Assignment,
    Comment,
    Operand,
    Operation,
    TextureOperation,
};

// A node of the structured program. Statements (assignments, operations,
// comments and blocks) sit in exactly one block's child list; expressions
// (operands and operations used as sources or conditions) sit in none and
// may be shared by several readers once expressions are propagated.
//
// The child list is intrusive: a node carries its parent and its two
// siblings, so insertion next to a known child and removal take constant
// time and need no allocation. Only AstBlock changes these links.
//
// Nodes live in the arena of their StructuredProgramInfo and are never
// destroyed one by one.
class IAstNode
{
public:
    IAstNode(const IAstNode&) = delete;
    IAstNode& operator=(const IAstNode&) = delete;

    AstNodeKind Kind() const { return kind_; }

    // The block that holds the node, or null while it is detached.
    AstBlock* Parent() const { return parent_; }
    // Siblings in the parent's list, or null at either end.
    IAstNode* NextSibling() const { return next_; }
    IAstNode* PreviousSibling() const { return previous_; }

protected:
    explicit IAstNode(AstNodeKind kind) : kind_(kind) {}
    ~IAstNode() = default;

private:
    friend class AstBlock;

    AstBlock* parent_ = nullptr;
    IAstNode* next_ = nullptr;
    IAstNode* previous_ = nullptr;
    AstNodeKind kind_;
};

// Type test and cast: AstCast<AstOperation>(node) is null unless the node is
// an AstOperation or an AstTextureOperation; the other kinds test exactly.
template <typename T> T* AstCast(IAstNode* node)
{
    return node && T::IsKind(node->Kind()) ? static_cast<T*>(node) : nullptr;
}

template <typename T> const T* AstCast(const IAstNode* node)
{
    return node && T::IsKind(node->Kind()) ? static_cast<const T*>(node) : nullptr;
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
