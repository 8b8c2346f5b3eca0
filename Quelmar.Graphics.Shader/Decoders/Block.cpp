#include "Quelmar.Graphics.Shader/Decoders/Block.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/Decoder.h"
#include "Quelmar.Graphics.Shader/Decoders/PushOpInfo.h"

#include <algorithm>
#include <iterator>

namespace Quelmar::Graphics::Shader::Decoders
{

InstOp Block::GetLastOp() const
{
    return Ops.empty() ? InstOp{} : Ops.back();
}

bool Block::HasNext() const
{
    return !Ops.empty() && !Decoder::IsUnconditionalBranch(Ops.back());
}

std::size_t Block::SplitIndex(std::span<const InstOp> ops, std::uint64_t address)
{
    const auto at = std::partition_point(ops.begin(), ops.end(),
                                         [address](const InstOp& op) { return op.Address < address; });
    if (at == ops.end())
    {
        throw Common::ArgumentException("Can't split at right block address.");
    }
    return static_cast<std::size_t>(at - ops.begin());
}

void Block::Split(Block& right)
{
    const std::size_t k = SplitIndex(Ops, right.Address);
    SplitEdges(right);

    const auto splitAt = Ops.begin() + static_cast<std::ptrdiff_t>(k);
    right.Ops.insert(right.Ops.end(), splitAt, Ops.end());
    Ops.erase(splitAt, Ops.end());

    const auto firstMoved =
        std::find_if(PushOps.begin(), PushOps.end(),
                     [&](const PushOpInfo* info) { return info->Op.Address >= right.Address; });
    right.PushOps.insert(right.PushOps.end(), firstMoved, PushOps.end());
    PushOps.erase(firstMoved, PushOps.end());
}

void Block::SplitEdges(Block& right)
{
    right.EndAddress = EndAddress;
    EndAddress = right.Address;

    // The edges out of this block now leave from right, and the blocks they
    // reach must say so: the backward register searches of the jump-table
    // resolution walk these lists. Done before the new edge into right is
    // added, so that a branch from this block to right's address becomes
    // right's edge to itself while the fall-through edge stays ours.
    std::vector<Block*> moved = std::move(Successors);
    for (Block* successor : moved)
    {
        std::replace(successor->Predecessors.begin(), successor->Predecessors.end(), this, &right);
    }
    right.Successors.insert(right.Successors.end(), moved.begin(), moved.end());
    right.Predecessors.push_back(this);
    Successors.assign(1, &right);

    // The pop at the end moved, so its consumers are right now. Removing and
    // re-adding keeps each consumer's position in the push's map.
    for (const auto& entry : SyncTargets)
    {
        PushOpInfo* pushOpInfo = entry.Value.PushOpInfo;
        if (pushOpInfo == nullptr)
        {
            continue;
        }
        if (IntermediateRepresentation::Operand** local = pushOpInfo->Consumers.TryGetValue(this))
        {
            IntermediateRepresentation::Operand* operand = *local;
            pushOpInfo->Consumers.Remove(this);
            pushOpInfo->Consumers.TryAdd(&right, operand);
        }
    }
    for (const auto& entry : SyncTargets)
    {
        right.SyncTargets.TryAdd(entry.Key, entry.Value);
    }
    SyncTargets.Clear();
}

} // namespace Quelmar::Graphics::Shader::Decoders
