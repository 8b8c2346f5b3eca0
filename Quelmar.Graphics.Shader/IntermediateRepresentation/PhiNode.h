#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/FlatHashMap.h"
#include "Quelmar.Common/OrderedSet.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/INode.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"

#include <memory>
#include <span>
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

    std::span<const PhiSource> Sources() const { return sources_; }

    void AddSource(BasicBlock* block, Operand* operand);

    std::int32_t DestsCount() const override { return Dest ? 1 : 0; }
    std::int32_t SourcesCount() const override { return static_cast<std::int32_t>(sources_.size()); }
    Operand* GetDest(std::int32_t index) const override;
    Operand* GetSource(std::int32_t index) const override;
    void SetSource(std::int32_t index, Operand* source) override;
    BasicBlock* GetBlock(std::int32_t index) const;

    // Makes every source that reads `from` read `to`; false when none did.
    bool ReplaceSource(const Operand* from, Operand* to);

private:
    // Where each value is read, for a phi with many predecessors: a list of
    // slots per value, linked through the slot numbers. Replacing one value
    // then costs its own slots, not a scan of every source; a join of
    // thousands of branches would otherwise cost the square of their number.
    // Small phis scan.
    struct SlotLists
    {
        // One past the first slot of each value; 0 once it has none.
        Common::FlatHashMap<const Operand*, std::int32_t> First;
        std::vector<std::int32_t> Next;
        std::vector<std::int32_t> Previous;
    };

    static constexpr std::size_t IndexedSources = 16;

    void Link(std::int32_t slot);
    void Unlink(std::int32_t slot);
    bool IsRead(const Operand* value) const;
    void Write(std::int32_t slot, Operand* source);

    std::vector<PhiSource> sources_;
    std::unique_ptr<SlotLists> slots_;
};

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
