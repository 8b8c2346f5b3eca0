#pragma once

#include "Quelmar.Common/SmallVector.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/INode.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/StorageKind.h"

#include <initializer_list>
#include <span>
#include <type_traits>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

using OperandList = std::span<Operand* const>;

// An IR operation: an instruction with destinations and sources. Every
// change to a source or destination keeps the def-use links of local
// variables up to date. Constructors copy the operand lists they are given.
class Operation : public INode
{
public:
    // Sources only; Inst is None until set.
    explicit Operation(OperandList sources);
    Operation(Instruction inst, std::int32_t index, OperandList dests, OperandList sources);
    Operation(Instruction inst, Operand* dest, OperandList sources);
    Operation(Instruction inst, IntermediateRepresentation::StorageKind storageKind, Operand* dest,
              OperandList sources);

    static bool IsKind(NodeKind kind)
    {
        return kind == NodeKind::Operation || kind == NodeKind::CommentNode ||
               kind == NodeKind::TextureOperation;
    }

    using ArenaNoTeardown = Operation;

    Instruction Inst = Instruction::None;
    IntermediateRepresentation::StorageKind StorageKind = IntermediateRepresentation::StorageKind::None;
    std::int32_t Index = 0;
    bool ForcePrecise = false;

    // Final: the passes read slots through Operation all the time, and
    // these calls then go straight here, inlined, instead of through the
    // node's table of virtual functions.
    std::int32_t DestsCount() const final { return static_cast<std::int32_t>(dests_.size()); }
    std::int32_t SourcesCount() const final { return static_cast<std::int32_t>(sources_.size()); }
    Operand* GetDest(std::int32_t index) const final
    {
        if (index < 0 || static_cast<std::size_t>(index) >= dests_.size())
        {
            ThrowIndexOutOfRange();
        }
        return dests_[static_cast<std::size_t>(index)];
    }
    Operand* GetSource(std::int32_t index) const final
    {
        if (index < 0 || static_cast<std::size_t>(index) >= sources_.size())
        {
            ThrowIndexOutOfRange();
        }
        return sources_[static_cast<std::size_t>(index)];
    }
    void SetSource(std::int32_t index, Operand* source) final;

    OperandList Dests() const { return dests_; }
    OperandList Sources() const { return sources_; }

    // The first destination, or null.
    Operand* Dest() const { return dests_.empty() ? nullptr : dests_[0]; }
    // Null clears the destinations; otherwise the operation has exactly this
    // one, and a local variable is assigned by it.
    void SetDest(Operand* dest);
    void SetDest(std::int32_t index, Operand* dest);

    void AppendDests(OperandList dests);
    void AppendSources(OperandList sources);
    void InsertSource(std::int32_t index, Operand* source);
    void RemoveSource(std::int32_t index);

    // Becomes `inst` with the single source `source`; destinations, storage
    // kind, index and precision stay.
    void TurnInto(Instruction inst, Operand* source);

    // Rewrites a double-precision operation into its single-precision form.
    void TurnDoubleIntoFloat();

protected:
    Operation(NodeKind kind, Instruction inst, std::int32_t index, OperandList dests, OperandList sources);

private:
    [[noreturn]] static void ThrowIndexOutOfRange();
    void InitSources(OperandList sources);
    void InitDests(OperandList dests);
    bool ReadsInAnotherSlot(const Operand* operand, std::int32_t exceptIndex) const;
    void AddUse(Operand* operand);
    void DropUse(Operand* operand, std::int32_t exceptIndex);

    // Kept in the arena, with the node: operations need no teardown.
    Common::SmallVector<Operand*, 1, true> dests_;
    Common::SmallVector<Operand*, 4, true> sources_;

    static_assert(std::is_trivially_destructible_v<decltype(dests_)> &&
                  std::is_trivially_destructible_v<decltype(sources_)>);
};

static_assert(std::is_trivially_destructible_v<Operand>, "operands are left to the arena without teardown");

// New operations in the current arena, with the sources written in place:
// NewOperation(Instruction::Add, dest, {a, b}).
inline Operation* NewOperation(Instruction inst, Operand* dest, std::initializer_list<Operand*> sources)
{
    return Common::New<Operation>(inst, dest, OperandList(sources.begin(), sources.size()));
}

inline Operation* NewOperation(Instruction inst, StorageKind storageKind, Operand* dest,
                               std::initializer_list<Operand*> sources)
{
    return Common::New<Operation>(inst, storageKind, dest, OperandList(sources.begin(), sources.size()));
}

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
