#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/OrderedSet.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/INode.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"

#include <vector>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

class BasicBlock;

// Chooses a value by the predecessor control came from. One source per
// predecessor: the first source given for a block wins.
class PhiNode : public INode
{
public:
    struct PhiSource
    {
        BasicBlock* Block;
        Operand* Value;
    };

    explicit PhiNode(Operand* dest);

    static bool IsKind(NodeKind kind) { return kind == NodeKind::PhiNode; }

    Operand* Dest;
    Common::OrderedSet<BasicBlock*, Common::PointerHash> Blocks;
    std::vector<PhiSource> Sources;

    void AddSource(BasicBlock* block, Operand* operand);

    std::int32_t DestsCount() const override { return Dest ? 1 : 0; }
    std::int32_t SourcesCount() const override { return static_cast<std::int32_t>(Sources.size()); }
    Operand* GetDest(std::int32_t index) const override;
    Operand* GetSource(std::int32_t index) const override;
    void SetSource(std::int32_t index, Operand* source) override;
    BasicBlock* GetBlock(std::int32_t index) const;
};

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
