/*
 * Forwards each operation on an operand to the concrete class named by its kind tag, in place of
 * virtual calls. The casts are valid only while the tag matches the object's real class, and a new
 * kind needs a case in each of the switches here. Instruction's hash and comparison come back
 * through these methods for its own operands, so one call can walk a whole tree of records.
 */
#include "Spv.Builder/IOperand.h"

#include "Spv.Builder/Instruction.h"
#include "Spv.Builder/LiteralInteger.h"
#include "Spv.Builder/LiteralString.h"

#include "Quelmar.Common/Exception.h"

namespace Spv::Builder
{

// The kinds are closed; a tag outside them means memory that is not an
// operand, which is reported rather than read further.
namespace
{
// Being noreturn, it lets the value-returning switches end in their default case without a return
// statement.
[[noreturn]] void ThrowInvalidKind()
{
    throw Quelmar::Common::InvalidOperationException("Invalid operand kind.");
}
} // namespace

std::uint32_t IOperand::GetWordCount() const
{
    switch (type_)
    {
    case OperandType::Instruction:
        // Each kind must declare its own method of this name: without one, the call through the
        // cast would resolve to this method again and never end.
        return static_cast<const Instruction*>(this)->GetWordCount();
    case OperandType::Number:
        return static_cast<const LiteralInteger*>(this)->GetWordCount();
    case OperandType::String:
        return static_cast<const LiteralString*>(this)->GetWordCount();
    default:
        ThrowInvalidKind();
    }
}

void IOperand::WriteOperand(BinaryWriter& writer) const
{
    switch (type_)
    {
    case OperandType::Instruction:
        return static_cast<const Instruction*>(this)->WriteOperand(writer);
    case OperandType::Number:
        return static_cast<const LiteralInteger*>(this)->WriteOperand(writer);
    case OperandType::String:
        return static_cast<const LiteralString*>(this)->WriteOperand(writer);
    default:
        ThrowInvalidKind();
    }
}

bool IOperand::Equals(const IOperand& other) const
{
    switch (type_)
    {
    case OperandType::Instruction:
        // Only this operand's kind is tested here; the method called has to check the other's, as
        // Instruction does before casting it.
        return static_cast<const Instruction*>(this)->Equals(other);
    case OperandType::Number:
        return static_cast<const LiteralInteger*>(this)->Equals(other);
    case OperandType::String:
        return static_cast<const LiteralString*>(this)->Equals(other);
    default:
        ThrowInvalidKind();
    }
}

std::int32_t IOperand::GetHashCode() const
{
    switch (type_)
    {
    case OperandType::Instruction:
        return static_cast<const Instruction*>(this)->GetHashCode();
    case OperandType::Number:
        return static_cast<const LiteralInteger*>(this)->GetHashCode();
    case OperandType::String:
        return static_cast<const LiteralString*>(this)->GetHashCode();
    default:
        ThrowInvalidKind();
    }
}

std::string IOperand::ToString() const
{
    switch (type_)
    {
    case OperandType::Instruction:
        return static_cast<const Instruction*>(this)->ToString();
    case OperandType::Number:
        return static_cast<const LiteralInteger*>(this)->ToString();
    case OperandType::String:
        return static_cast<const LiteralString*>(this)->ToString();
    default:
        ThrowInvalidKind();
    }
}

} // namespace Spv::Builder
