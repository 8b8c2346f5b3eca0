/*
 * Turns an instruction record into SPIR-V words, and compares, hashes and prints it. Write fills a
 * claimed stretch of the BinaryWriter and falls back to WriteGeneral when it meets a text operand;
 * both put the result type first, then the id, then the operands, and set the head word last, once
 * the length is known. Either one cuts the stream back to where it began before an exception
 * leaves, so a failed instruction leaves no bytes behind. Comparison and hashing come in parts
 * (operands, result type, whole record) so that a map key can leave out the record's own id.
 */
#include "Spv.Builder/Instruction.h"

#include "Spv.Builder/BinaryWriter.h"
#include "Spv.Builder/DeterministicHashCode.h"
#include "Spv.Builder/Literal.h"
#include "Spv.Builder/LiteralInteger.h"
#include "Spv.Builder/LiteralString.h"
#include "Spv.Builder/OpcodeNames.h"

#include "Quelmar.Common/Exception.h"

#include <string_view>

namespace Spv::Builder
{

namespace
{

constexpr std::string_view ConstantLabels[] = {"Value"};
constexpr std::string_view TypeIntLabels[] = {"Width", "Signed"};
constexpr std::string_view TypeFloatLabels[] = {"Width"};

// Operand labels of the diagnostic text, by opcode.
std::span<const std::string_view> LabelsOf(Specification::Op opcode)
{
    switch (opcode)
    {
    case Specification::Op::OpConstant:
        return ConstantLabels;
    case Specification::Op::OpTypeInt:
        return TypeIntLabels;
    case Specification::Op::OpTypeFloat:
        return TypeFloatLabels;
    default:
        return {};
    }
}

// The writing loop dispatches on the operand kind here, where every kind
// is complete, so the common cases (ids and one-word literals) inline.
std::uint32_t OperandWords(const IOperand* operand)
{
    switch (operand->Type())
    {
    // An instruction used as an operand is written as its id alone, whatever its own length.
    case OperandType::Instruction:
        return 1;
    case OperandType::Number:
        return static_cast<const LiteralInteger*>(operand)->WordCount;
    default:
        return operand->GetWordCount();
    }
}

} // namespace

void Instruction::AddOperand(const Literal& value)
{
    Operands.Add(LiteralInteger::Create(value));
}

void Instruction::AddOperand(std::span<IOperand* const> operands)
{
    for (IOperand* operand : operands)
    {
        Operands.Add(operand);
    }
}

// A span of derived pointers does not convert to a span of base pointers, so each element is
// converted on its own.
void Instruction::AddOperand(std::span<LiteralInteger* const> operands)
{
    for (LiteralInteger* operand : operands)
    {
        Operands.Add(operand);
    }
}

void Instruction::AddOperand(std::span<Instruction* const> operands)
{
    for (Instruction* operand : operands)
    {
        Operands.Add(operand);
    }
}

std::uint64_t Instruction::CountWords() const
{
    // Starts with the head word that holds length and opcode. The sum is 64 bits wide so that long
    // texts cannot wrap it past the limit check.
    std::uint64_t words = 1;
    if (ResultType)
    {
        words++;
    }
    if (Id != InvalidId)
    {
        words++;
    }
    for (const IOperand* operand : Operands.AsSpan())
    {
        words += OperandWords(operand);
    }
    return words;
}

std::uint16_t Instruction::GetTotalWordCount() const
{
    std::uint64_t words = CountWords();
    if (words > MaxWordCount)
    {
        throw Quelmar::Common::InvalidOperationException(
            "Instruction " + OpcodeNames::GetName(Opcode) + " would take " + std::to_string(words) +
            " words, more than the 65535 a SPIR-V instruction can hold.");
    }
    return static_cast<std::uint16_t>(words);
}

void Instruction::Write(BinaryWriter& writer) const
{
    // Ids and numbers take at most two words each, so the words of an
    // instruction made only of those fit in one claimed stretch that is
    // filled without per-word checks; the unused rest is given back. A text
    // operand sends the instruction the general way.
    std::span<IOperand* const> operands = Operands.AsSpan();
    const std::size_t start = writer.Length();
    // Three words cover head, result type and id. A constant with a type, an id and a one-word
    // number claims 4 * (3 + 2) = 20 bytes, fills 16 and gives 4 back.
    std::uint8_t* const first = writer.Claim(4 * (3 + 2 * operands.size()));
    std::uint8_t* out = first + 4;
    try
    {
        if (ResultType)
        {
            BinaryWriter::StoreUInt32(out, ResultType->BoundId());
            out += 4;
        }
        if (Id != InvalidId)
        {
            BinaryWriter::StoreUInt32(out, Id);
            out += 4;
        }
        for (const IOperand* operand : operands)
        {
            switch (operand->Type())
            {
            case OperandType::Instruction:
                BinaryWriter::StoreUInt32(out, static_cast<const Instruction*>(operand)->BoundId());
                out += 4;
                break;
            case OperandType::Number:
            {
                const auto* number = static_cast<const LiteralInteger*>(operand);
                BinaryWriter::StoreUInt32(out, static_cast<std::uint32_t>(number->Data));
                out += 4;
                // The low word is already out; the high one follows only for wide numbers, so a
                // two-word 0x100000002 gives 2, then 1.
                if (number->WordCount != 1)
                {
                    BinaryWriter::StoreUInt32(out, static_cast<std::uint32_t>(number->Data >> 32));
                    out += 4;
                }
                break;
            }
            default:
                // The claim has to go first, since WriteGeneral appends at the writer's current
                // end. It may also move the buffer, so out must not be used afterwards.
                writer.Truncate(start);
                WriteGeneral(writer);
                return;
            }
        }
    }
    catch (...)
    {
        writer.Truncate(start);
        throw;
    }
    const std::size_t words = static_cast<std::size_t>(out - first) / 4;
    // The pointer to the head word stays valid, because truncating only lowers the length and does
    // not move the buffer.
    writer.Truncate(start + 4 * words);
    if (words > MaxWordCount)
    {
        // Cut back before throwing, as this check sits outside the try block.
        writer.Truncate(start);
        GetTotalWordCount(); // throws with the instruction's size
        throw Quelmar::Common::InvalidOperationException("An instruction is too long for SPIR-V.");
    }
    // Four words of opcode 43 give 0x0004002B: length in the high half, opcode in the low half.
    BinaryWriter::StoreUInt32(first, static_cast<std::uint32_t>(words) << 16 |
                                         (static_cast<std::uint32_t>(Opcode) & 0xFFFF));
}

void Instruction::WriteGeneral(BinaryWriter& writer) const
{
    // The word count goes in once the words are out: one pass over the
    // operands instead of a counting pass and a writing pass.
    std::size_t start = writer.Length();
    try
    {
        writer.WriteUInt32(0);
        if (ResultType)
        {
            ResultType->WriteOperand(writer);
        }
        if (Id != InvalidId)
        {
            writer.WriteUInt32(Id);
        }
        for (const IOperand* operand : Operands.AsSpan())
        {
            switch (operand->Type())
            {
            case OperandType::Instruction:
                static_cast<const Instruction*>(operand)->WriteOperand(writer);
                break;
            case OperandType::Number:
                static_cast<const LiteralInteger*>(operand)->WriteOperand(writer);
                break;
            default:
                operand->WriteOperand(writer);
                break;
            }
        }
        const std::size_t words = (writer.Length() - start) / 4;
        if (words > MaxWordCount)
        {
            // The catch below takes the words back, so no cut is needed here, unlike in Write.
            GetTotalWordCount(); // throws with the instruction's size
            throw Quelmar::Common::InvalidOperationException("An instruction is too long for SPIR-V.");
        }
        // Patches by position rather than through a pointer, because the writes above may have
        // reallocated the buffer.
        writer.PatchUInt32(start, static_cast<std::uint32_t>(words) << 16 |
                                      (static_cast<std::uint32_t>(Opcode) & 0xFFFF));
    }
    catch (...)
    {
        writer.Truncate(start);
        throw;
    }
}

// Variables and labels each need their own call before use, so the opcode decides which one the
// message names.
void Instruction::ThrowUnbound(Specification::Op opcode)
{
    switch (opcode)
    {
    case Specification::Op::OpVariable:
        throw Quelmar::Common::InvalidOperationException(
            "Id wasn't bound to the module, please make sure to call AddLocalVariable or AddGlobalVariable");
    case Specification::Op::OpLabel:
        throw Quelmar::Common::InvalidOperationException(
            "Id wasn't bound to the module, please make sure to call AddLabel");
    default:
        throw Quelmar::Common::InvalidOperationException("Internal error");
    }
}

void Instruction::WriteOperand(BinaryWriter& writer) const
{
    writer.WriteUInt32(BoundId());
}

bool Instruction::Equals(const Instruction& other) const
{
    if (this == &other)
    {
        return true;
    }
    // Separate records with different ids differ even when their contents match; EqualsContent is
    // the test that ignores this record's id.
    if (Id != other.Id)
    {
        return false;
    }
    if ((ResultType == nullptr) != (other.ResultType == nullptr))
    {
        return false;
    }
    if (ResultType && !ResultType->Equals(*other.ResultType))
    {
        return false;
    }
    return EqualsContent(other);
}

bool Instruction::Equals(const IOperand& other) const
{
    return other.Type() == OperandType::Instruction && Equals(static_cast<const Instruction&>(other));
}

// Compares operands only, in order; opcode and result type are up to the caller, as in
// ConstantKey. Operands that are instructions are compared by the full Equals, so their ids count.
bool Instruction::EqualsContent(const Instruction& other) const
{
    std::span<IOperand* const> mine = Operands.AsSpan();
    std::span<IOperand* const> theirs = other.Operands.AsSpan();
    if (mine.size() != theirs.size())
    {
        return false;
    }
    for (std::size_t i = 0; i < mine.size(); i++)
    {
        if (!mine[i]->Equals(*theirs[i]))
        {
            return false;
        }
    }
    return true;
}

bool Instruction::EqualsResultType(const Instruction& other) const
{
    if (!ResultType || !other.ResultType)
    {
        // With at least one side null, the pointers match just when both are null.
        return ResultType == other.ResultType;
    }
    // The ids of the two types are passed over, so two separate declarations of a 32-bit signed
    // int match.
    return ResultType->Opcode == other.ResultType->Opcode && ResultType->EqualsContent(*other.ResultType);
}

std::int32_t Instruction::GetHashCode() const
{
    // Includes the id, so giving a record an id changes its hash.
    return DeterministicHashCode::Combine(static_cast<std::uint32_t>(Opcode), Id, ResultType,
                                          static_cast<std::uint32_t>(GetHashCodeContent()));
}

std::int32_t Instruction::GetHashCodeContent() const
{
    return DeterministicHashCode::Combine(Operands.AsSpan());
}

std::int32_t Instruction::GetHashCodeResultType() const
{
    if (!ResultType)
    {
        return 0;
    }
    return DeterministicHashCode::Combine(static_cast<std::uint32_t>(ResultType->Opcode),
                                          static_cast<std::uint32_t>(ResultType->GetHashCodeContent()));
}

std::string Instruction::ToString(std::int32_t depth) const
{
    // Bounds the recursion through nested result types: at the limit only the name is printed,
    // followed by (...).
    if (depth >= MaxTextDepth)
    {
        return OpcodeNames::GetName(Opcode) + "(...)";
    }
    std::string text;
    if (ResultType)
    {
        text = ResultType->ToString(depth + 1) + " ";
    }
    text += OpcodeNames::GetName(Opcode);
    text += "(";
    text += Operands.ToString(LabelsOf(Opcode), depth);
    text += ")";
    return text;
}

} // namespace Spv::Builder
