/*
 * Builds operations and edits their operand slots while keeping the def-use links in step. A local
 * variable that is read has the operation in its Uses set, and one that is written points back to
 * it through Assignment. Source changes go through AddUse and DropUse, or unlink all the old
 * sources at once in TurnInto. Uses holds an operation once however many slots read the local, so
 * a link may go only with the last such slot.
 */
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

#include "Quelmar.Common/Exception.h"

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

using Common::ArgumentException;
using Common::ArgumentOutOfRangeException;
using Common::IndexOutOfRangeException;

namespace
{

bool IsLocal(const Operand* operand)
{
    return operand && operand->Type == OperandType::LocalVariable;
}

} // namespace

Operation::Operation(OperandList sources) : INode(NodeKind::Operation)
{
    InitSources(sources);
}

Operation::Operation(Instruction inst, std::int32_t index, OperandList dests, OperandList sources)
    : Operation(NodeKind::Operation, inst, index, dests, sources)
{
}

Operation::Operation(NodeKind kind, Instruction inst, std::int32_t index, OperandList dests,
                     OperandList sources)
    : INode(kind), Inst(inst), Index(index)
{
    // Sources come first because InitSources can throw; no destination then points at an operation
    // that was never finished.
    InitSources(sources);
    InitDests(dests);
}

Operation::Operation(Instruction inst, Operand* dest, OperandList sources)
    : INode(NodeKind::Operation), Inst(inst)
{
    InitSources(sources);
    if (dest)
    {
        dests_.push_back(dest);
        dest->Assignment = this;
    }
}

Operation::Operation(Instruction inst, IntermediateRepresentation::StorageKind storageKind, Operand* dest,
                     OperandList sources)
    : Operation(inst, dest, sources)
{
    StorageKind = storageKind;
}

void Operation::InitSources(OperandList sources)
{
    // Checks the whole list before linking anything, so a null source leaves no operand with a use
    // by a failed operation.
    for (Operand* source : sources)
    {
        if (!source)
        {
            throw ArgumentException("Value cannot be null.", "sources");
        }
    }
    sources_.Assign(sources);
    for (Operand* source : sources)
    {
        AddUse(source);
    }
}

void Operation::InitDests(OperandList dests)
{
    dests_.Assign(dests);
    for (Operand* dest : dests)
    {
        // Null entries are accepted here and keep their slot; IsLocal is false for them.
        if (IsLocal(dest))
        {
            dest->Assignment = this;
        }
    }
}

void Operation::ThrowIndexOutOfRange()
{
    throw IndexOutOfRangeException();
}

// For an Add of x and x, replacing slot 0 still finds x in slot 1, so the link stays. The slot
// being changed is skipped because it still holds the old operand.
bool Operation::ReadsInAnotherSlot(const Operand* operand, std::int32_t exceptIndex) const
{
    for (std::int32_t i = 0; i < SourcesCount(); i++)
    {
        if (i != exceptIndex && sources_[i] == operand)
        {
            return true;
        }
    }
    return false;
}

void Operation::AddUse(Operand* operand)
{
    if (IsLocal(operand))
    {
        operand->Uses.Add(this);
    }
}

// The operation stays a user of a local while another slot still reads it.
void Operation::DropUse(Operand* operand, std::int32_t exceptIndex)
{
    if (IsLocal(operand) && !ReadsInAnotherSlot(operand, exceptIndex))
    {
        operand->Uses.Remove(this);
    }
}

void Operation::SetSource(std::int32_t index, Operand* source)
{
    if (index < 0 || index >= SourcesCount())
    {
        throw IndexOutOfRangeException();
    }
    // Dropping comes before adding: when the slot is set to the local it already holds, the
    // reverse order would remove the link just made.
    DropUse(sources_[index], index);
    AddUse(source);
    sources_[index] = source;
}

void Operation::SetDest(Operand* dest)
{
    if (!dest)
    {
        dests_.clear();
        return;
    }
    // The address is that of the parameter, so the one-element list does not overlap the storage
    // being overwritten.
    dests_.Assign(OperandList(&dest, 1));
    if (IsLocal(dest))
    {
        dest->Assignment = this;
    }
}

void Operation::SetDest(std::int32_t index, Operand* dest)
{
    if (index < 0 || index >= DestsCount())
    {
        throw IndexOutOfRangeException();
    }
    Operand* old = dests_[index];
    // Only unlink an assignment that is ours: the old destination may have
    // been handed to another node already.
    if (IsLocal(old) && old->Assignment == this)
    {
        old->Assignment = nullptr;
    }
    // Linked after the old destination is unlinked, so setting the same local again leaves it
    // assigned by this operation.
    if (IsLocal(dest))
    {
        dest->Assignment = this;
    }
    dests_[index] = dest;
}

void Operation::AppendDests(OperandList dests)
{
    for (Operand* dest : dests)
    {
        dests_.push_back(dest);
        if (IsLocal(dest))
        {
            dest->Assignment = this;
        }
    }
}

void Operation::AppendSources(OperandList sources)
{
    for (Operand* source : sources)
    {
        sources_.push_back(source);
        AddUse(source);
    }
}

void Operation::InsertSource(std::int32_t index, Operand* source)
{
    // An index equal to the count is allowed and adds the source at the end.
    if (index < 0 || index > SourcesCount())
    {
        throw ArgumentOutOfRangeException("index");
    }
    sources_.Insert(static_cast<std::size_t>(index), source);
    AddUse(source);
}

void Operation::RemoveSource(std::int32_t index)
{
    // Checks the index and drops the use while the slot still exists; erasing then moves the later
    // sources down by one.
    SetSource(index, nullptr);
    sources_.Erase(static_cast<std::size_t>(index));
}

void Operation::TurnInto(Instruction inst, Operand* source)
{
    if (!source)
    {
        throw ArgumentException("Value cannot be null.", "source");
    }
    Inst = inst;
    // Every slot is going away, so no test for other readers is needed. The new source may be one
    // of the old ones, as when an operation folds to a copy of its own input, so its use is added
    // only after this loop.
    for (Operand* old : sources_)
    {
        if (IsLocal(old))
        {
            old->Uses.Remove(this);
        }
    }
    sources_.Assign(OperandList(&source, 1));
    AddUse(source);
}

void Operation::TurnDoubleIntoFloat()
{
    // Compares the bits outside Mask, which hold the type: FP64 | Add becomes FP32 | Add with the
    // opcode unchanged. Conversions name their types in the opcode itself and are matched whole
    // below.
    if ((Inst & ~Instruction::Mask) == Instruction::FP64)
    {
        Inst = (Inst & Instruction::Mask) | Instruction::FP32;
        return;
    }
    switch (Inst)
    {
    case Instruction::ConvertFP32ToFP64:
    case Instruction::ConvertFP64ToFP32:
        // With FP64 narrowed to FP32 both sides have the same type, so nothing is left to convert.
        Inst = Instruction::Copy;
        break;
    case Instruction::ConvertFP64ToS32:
        Inst = Instruction::ConvertFP32ToS32;
        break;
    case Instruction::ConvertFP64ToU32:
        Inst = Instruction::ConvertFP32ToU32;
        break;
    case Instruction::ConvertS32ToFP64:
        Inst = Instruction::ConvertS32ToFP32;
        break;
    case Instruction::ConvertU32ToFP64:
        Inst = Instruction::ConvertU32ToFP32;
        break;
    // Instructions without a double-precision form stay as they are.
    default:
        break;
    }
}

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
