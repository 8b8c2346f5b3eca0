/*
 * Builds operations and keeps their registrations exact while sources are replaced. The slots
 * below readCount_ register the operation as a use of a local, the slots from there on as a
 * definition, and the two ranges are handled apart throughout. Because a set records the operation
 * once for several slots, both the constructor and SetSource look for the same node in other slots
 * of the same range before they touch a set.
 */
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstHelper.h"

#include <bit>

namespace Quelmar::Graphics::Shader::StructuredIr
{

using IntermediateRepresentation::Instruction;
using Translation::AggregateType;

AstOperation::AstOperation(Instruction inst, IntermediateRepresentation::StorageKind storageKind,
                           bool forcePrecise, std::span<IAstNode* const> sources, std::int32_t sourcesCount)
    : AstOperation(AstNodeKind::Operation, inst, storageKind, forcePrecise, sources, sourcesCount)
{
}

AstOperation::AstOperation(Instruction inst, IntermediateRepresentation::StorageKind storageKind,
                           bool forcePrecise, std::initializer_list<IAstNode*> sources)
    : AstOperation(AstNodeKind::Operation, inst, storageKind, forcePrecise,
                   std::span<IAstNode* const>(sources.begin(), sources.size()),
                   static_cast<std::int32_t>(sources.size()))
{
}

AstOperation::AstOperation(AstNodeKind kind, Instruction inst,
                           IntermediateRepresentation::StorageKind storageKind, bool forcePrecise,
                           std::span<IAstNode* const> sources, std::int32_t sourcesCount)
    : IAstNode(kind), Inst(inst), StorageKind(storageKind), ForcePrecise(forcePrecise),
      sources_(std::span<IAstNode* const>(sources)), readCount_(sourcesCount)
{
    // The sign is tested first, as a negative count would turn into a huge size in the cast. A
    // count equal to the number of sources is valid and means there are no out-arguments.
    if (sourcesCount < 0 || static_cast<std::size_t>(sourcesCount) > sources.size())
    {
        throw Common::ArgumentOutOfRangeException("sourcesCount");
    }
    // A new node is in no use or definition set yet: only a source it reads
    // (or writes) twice finds itself there already.
    for (std::int32_t i = 0; i < SourcesCount(); i++)
    {
        const bool read = i < readCount_;
        bool repeated = false;
        // Only earlier slots of the same range are compared. With sources {a, b, a, a} and three
        // of them read, slot 2 repeats slot 0 and is skipped, while slot 3 starts its search at 3,
        // finds nothing and registers the operation as a definition of a.
        for (std::int32_t j = read ? 0 : readCount_; j < i && !repeated; j++)
        {
            repeated = sources_[j] == sources_[i];
        }
        if (repeated)
        {
            continue;
        }
        read ? AstHelper::AddFirstUse(sources_[i], this) : AstHelper::AddFirstDef(sources_[i], this);
    }
}

IAstNode* AstOperation::GetSource(std::int32_t index) const
{
    if (index < 0 || index >= SourcesCount())
    {
        throw Common::IndexOutOfRangeException();
    }
    return sources_[static_cast<std::size_t>(index)];
}

bool AstOperation::HoldsInAnotherSlot(const IAstNode* node, std::int32_t exceptIndex, bool read) const
{
    std::int32_t begin = read ? 0 : readCount_;
    std::int32_t end = read ? readCount_ : SourcesCount();
    for (std::int32_t i = begin; i < end; i++)
    {
        if (i != exceptIndex && sources_[static_cast<std::size_t>(i)] == node)
        {
            return true;
        }
    }
    return false;
}

// With sources {a, a}, replacing slot 0 by b leaves the use of a in place for slot 1; replacing
// slot 1 as well then drops it.
void AstOperation::SetSource(std::int32_t index, IAstNode* source)
{
    if (index < 0 || index >= SourcesCount())
    {
        throw Common::IndexOutOfRangeException();
    }
    IAstNode*& slot = sources_[static_cast<std::size_t>(index)];
    bool read = index < readCount_;
    // The operation stays registered while another slot still holds the
    // old node.
    if (!HoldsInAnotherSlot(slot, index, read))
    {
        read ? AstHelper::RemoveUse(slot, this) : AstHelper::RemoveDef(slot, this);
    }
    // The source may already be registered through another slot, so this is not the unsearched
    // AddFirstUse. It follows the removal so that setting a slot to the node it already holds
    // keeps the registration.
    read ? AstHelper::AddUse(source, this) : AstHelper::AddDef(source, this);
    slot = source;
}

AggregateType AstOperation::GetVectorType(AggregateType scalarType) const
{
    // Index is taken as a mask here: 0b1011 has three bits set and gives a three-component vector,
    // whichever positions they are in.
    switch (std::popcount(static_cast<std::uint32_t>(Index)))
    {
    case 2:
        return scalarType | AggregateType::Vector2;
    case 3:
        return scalarType | AggregateType::Vector3;
    case 4:
        return scalarType | AggregateType::Vector4;
    default:
        return scalarType;
    }
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
