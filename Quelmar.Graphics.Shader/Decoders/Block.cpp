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

void Block::Split(Block& right)
{
    // The instruction at right's address, or the first one after it.
    std::size_t k = 0;
    if (!Ops.empty())
    {
        std::int64_t lower = 0;
        std::int64_t upper = static_cast<std::int64_t>(Ops.size()) - 1;
        while (lower <= upper)
        {
            const std::int64_t middle = lower + (upper - lower) / 2;
            k = static_cast<std::size_t>(middle);
            const std::uint64_t address = Ops[k].Address;
            if (address == right.Address)
            {
                break;
            }
            if (right.Address < address)
            {
                upper = middle - 1;
            }
            else
            {
                lower = middle + 1;
            }
        }
        if (Ops[k].Address < right.Address)
        {
            k++;
        }
    }
    if (k >= Ops.size())
    {
        throw Common::ArgumentException("Can't split at right block address.");
    }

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

    const auto splitAt = Ops.begin() + static_cast<std::ptrdiff_t>(k);
    right.Ops.insert(right.Ops.end(), splitAt, Ops.end());
    Ops.erase(splitAt, Ops.end());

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

    const auto firstMoved =
        std::find_if(PushOps.begin(), PushOps.end(),
                     [&](const PushOpInfo* info) { return info->Op.Address >= right.Address; });
    right.PushOps.insert(right.PushOps.end(), firstMoved, PushOps.end());
    PushOps.erase(firstMoved, PushOps.end());
}

} // namespace Quelmar::Graphics::Shader::Decoders
