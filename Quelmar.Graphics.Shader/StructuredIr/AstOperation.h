#pragma once

#include "Quelmar.Common/SmallVector.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/StorageKind.h"
#include "Quelmar.Graphics.Shader/StructuredIr/IAstNode.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>
#include <initializer_list>
#include <span>

namespace Quelmar::Graphics::Shader::StructuredIr
{

// An IR instruction applied to source nodes: a statement of its own, or an
// expression read by an assignment, another operation or a block condition.
//
// The source array holds first the values read (ReadSourcesCount() of them)
// and after them the out-arguments the operation writes (helper calls and
// multi-result instructions); the out-arguments are definitions, not uses,
// of their local variables.
class AstOperation : public IAstNode
{
public:
    // `sourcesCount` leading entries are read, the rest written.
    AstOperation(IntermediateRepresentation::Instruction inst,
                 IntermediateRepresentation::StorageKind storageKind, bool forcePrecise,
                 std::span<IAstNode* const> sources, std::int32_t sourcesCount);
    // Every entry is read.
    AstOperation(IntermediateRepresentation::Instruction inst,
                 IntermediateRepresentation::StorageKind storageKind, bool forcePrecise,
                 std::initializer_list<IAstNode*> sources);

    static bool IsKind(AstNodeKind kind)
    {
        return kind == AstNodeKind::Operation || kind == AstNodeKind::TextureOperation;
    }

    // The full instruction value, FP32/FP64 flag included.
    IntermediateRepresentation::Instruction Inst;
    IntermediateRepresentation::StorageKind StorageKind;
    bool ForcePrecise;
    // The IR operation's component index or write mask.
    std::int32_t Index = 0;

    // All entries, out-arguments included.
    std::int32_t SourcesCount() const { return static_cast<std::int32_t>(sources_.size()); }
    // The entries that are read.
    std::int32_t ReadSourcesCount() const { return readCount_; }
    std::span<IAstNode* const> Sources() const { return sources_; }
    // Index-checked (IndexOutOfRangeException).
    IAstNode* GetSource(std::int32_t index) const;
    // Replaces one entry, moving its use (or, for an out-argument, its
    // definition) registration.
    void SetSource(std::int32_t index, IAstNode* source);

    // scalarType widened by the number of bits set in Index: 2, 3 and 4 give
    // a vector, other counts the scalar type.
    Translation::AggregateType GetVectorType(Translation::AggregateType scalarType) const;

protected:
    AstOperation(AstNodeKind kind, IntermediateRepresentation::Instruction inst,
                 IntermediateRepresentation::StorageKind storageKind, bool forcePrecise,
                 std::span<IAstNode* const> sources, std::int32_t sourcesCount);

private:
    bool HoldsInAnotherSlot(const IAstNode* node, std::int32_t exceptIndex, bool read) const;

    Common::SmallVector<IAstNode*, 4> sources_;
    std::int32_t readCount_;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
