#pragma once

#include <cstdint>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

class Operand;

// What a node is, for type tests without RTTI.
enum class NodeKind : std::uint8_t
{
    Operation,
    CommentNode,
    TextureOperation,
    PhiNode,
};

// A node of a block's operation list: an Operation (or one of its two
// subclasses) or a PhiNode. Slot accessors check their index.
class INode
{
public:
    virtual ~INode() = default;

    virtual std::int32_t DestsCount() const = 0;
    virtual std::int32_t SourcesCount() const = 0;
    virtual Operand* GetDest(std::int32_t index) const = 0;
    virtual Operand* GetSource(std::int32_t index) const = 0;
    virtual void SetSource(std::int32_t index, Operand* source) = 0;

    NodeKind Kind() const { return kind_; }

    // Scratch of the IR optimizer: a mark set when something the node's
    // rewrite depends on has changed since the optimizer last looked at it,
    // and the position of the block it was last seen in.
    bool IsMarked() const { return marked_; }
    void SetMarked(bool marked) { marked_ = marked; }
    std::uint32_t MarkBlock() const { return markBlock_; }
    void SetMarkBlock(std::uint32_t block) { markBlock_ = block; }

protected:
    explicit INode(NodeKind kind) : kind_(kind) {}
    INode(const INode&) = delete;
    INode& operator=(const INode&) = delete;

private:
    NodeKind kind_;
    bool marked_ = false;
    std::uint32_t markBlock_ = 0;
};

// Type test and cast: NodeCast<Operation>(node) is null unless the node is
// an Operation or one of its subclasses.
template <typename T> T* NodeCast(INode* node)
{
    return node && T::IsKind(node->Kind()) ? static_cast<T*>(node) : nullptr;
}

template <typename T> const T* NodeCast(const INode* node)
{
    return node && T::IsKind(node->Kind()) ? static_cast<const T*>(node) : nullptr;
}

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
