/*
 * Keeps a phi's sources, one per predecessor block, in step with the use sets of the local
 * variables they read. Changes to an existing source go through Write, which updates the value,
 * the slot lists and the use sets of the old and new operand together. The slot lists exist once
 * the phi has IndexedSources sources; from then on IsRead and ReplaceSource follow them instead of
 * scanning.
 */
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"

#include "Quelmar.Common/Exception.h"

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

using Common::ArgumentException;
using Common::ArgumentOutOfRangeException;
using Common::IndexOutOfRangeException;

PhiNode::PhiNode(Operand* dest) : INode(NodeKind::PhiNode), Dest(dest)
{
    // A null `dest` is accepted: DestsCount is then 0 and GetDest(0) returns null.
    if (dest)
    {
        dest->Assignment = this;
    }
}

void PhiNode::AddSource(BasicBlock* block, Operand* operand)
{
    // A repeated block returns before anything else changes, so the rejected operand gains no use.
    if (!Blocks.Add(block))
    {
        return;
    }
    // A null operand is stored as it is, though SetSource refuses one.
    if (operand && operand->Type == OperandType::LocalVariable)
    {
        operand->Uses.Add(this);
    }
    sources_.push_back({block, operand});
    const auto slot = static_cast<std::int32_t>(sources_.size() - 1);
    if (slots_)
    {
        // Both vectors must cover the new slot before Link writes to it.
        slots_->Next.push_back(-1);
        slots_->Previous.push_back(-1);
        Link(slot);
    }
    else if (sources_.size() == IndexedSources)
    {
        // Sources arrive one at a time, so the count meets 16 exactly once; slots 0 to 15 are then
        // linked in one go.
        slots_ = std::make_unique<SlotLists>();
        slots_->Next.assign(sources_.size(), -1);
        slots_->Previous.assign(sources_.size(), -1);
        for (std::int32_t i = 0; i <= slot; i++)
        {
            Link(i);
        }
    }
}

Operand* PhiNode::GetDest(std::int32_t index) const
{
    if (index != 0)
    {
        throw ArgumentOutOfRangeException("index");
    }
    return Dest;
}

Operand* PhiNode::GetSource(std::int32_t index) const
{
    if (index < 0 || index >= SourcesCount())
    {
        throw IndexOutOfRangeException();
    }
    return sources_[index].Value;
}

BasicBlock* PhiNode::GetBlock(std::int32_t index) const
{
    if (index < 0 || index >= SourcesCount())
    {
        throw IndexOutOfRangeException();
    }
    return sources_[index].Block;
}

void PhiNode::SetSource(std::int32_t index, Operand* source)
{
    if (index < 0 || index >= SourcesCount())
    {
        throw IndexOutOfRangeException();
    }
    // Write reads the type of the new operand without a null test.
    if (!source)
    {
        throw ArgumentException("Value cannot be null.", "source");
    }
    Write(index, source);
}

bool PhiNode::ReplaceSource(const Operand* from, Operand* to)
{
    if (!to)
    {
        throw ArgumentException("Value cannot be null.", "to");
    }
    // Must not reach the indexed loop: Write would put each slot back at the head of the same list
    // and the loop would not end.
    if (from == to)
    {
        return IsRead(from);
    }
    bool replaced = false;
    if (slots_)
    {
        // Each write takes the slot off `from`'s list, so the list's head
        // is always the next slot to rewrite.
        for (const std::int32_t* first = slots_->First.TryGetValue(from); first && *first != 0;
             first = slots_->First.TryGetValue(from))
        {
            Write(*first - 1, to);
            replaced = true;
        }
        return replaced;
    }
    for (std::size_t slot = 0; slot < sources_.size(); slot++)
    {
        if (sources_[slot].Value == from)
        {
            Write(static_cast<std::int32_t>(slot), to);
            replaced = true;
        }
    }
    return replaced;
}

void PhiNode::Write(std::int32_t slot, Operand* source)
{
    Operand* old = sources_[slot].Value;
    if (slots_)
    {
        // Unlink finds the list through the slot's current value, so it has to run before the
        // value changes, and Link after.
        Unlink(slot);
    }
    sources_[slot].Value = source;
    if (slots_)
    {
        Link(slot);
    }
    // The phi stays a user while another predecessor still supplies it.
    if (old && old->Type == OperandType::LocalVariable && !IsRead(old))
    {
        old->Uses.Remove(this);
    }
    if (source->Type == OperandType::LocalVariable)
    {
        source->Uses.Add(this);
    }
}

bool PhiNode::IsRead(const Operand* value) const
{
    if (slots_)
    {
        // A value whose last slot was unlinked keeps its map entry with 0, so finding the entry is
        // not enough.
        const std::int32_t* first = slots_->First.TryGetValue(value);
        return first && *first != 0;
    }
    for (const PhiSource& source : sources_)
    {
        if (source.Value == value)
        {
            return true;
        }
    }
    return false;
}

// Puts the slot at the head of its value's list. With slot 2 alone in the list, First is 3;
// linking slot 5 sets Next[5] = 2, Previous[2] = 5 and First = 6.
void PhiNode::Link(std::int32_t slot)
{
    std::int32_t& first = slots_->First.GetOrAdd(sources_[slot].Value);
    slots_->Previous[slot] = -1;
    slots_->Next[slot] = first - 1;
    if (first != 0)
    {
        slots_->Previous[first - 1] = slot;
    }
    first = slot + 1;
}

void PhiNode::Unlink(std::int32_t slot)
{
    const std::int32_t previous = slots_->Previous[slot];
    const std::int32_t next = slots_->Next[slot];
    if (previous >= 0)
    {
        slots_->Next[previous] = next;
    }
    else
    {
        // The slot was the head, so its successor takes over. Without one, next is -1 and First
        // becomes 0, the empty mark.
        slots_->First.At(sources_[slot].Value) = next + 1;
    }
    if (next >= 0)
    {
        slots_->Previous[next] = previous;
    }
}

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
