#pragma once

#include "Spv.Builder/IOperand.h"
#include "Spv.Builder/InstructionOperands.h"
#include "Spv.Builder/Specification.h"

#include <cstdint>
#include <span>
#include <string>

namespace Spv::Builder
{

class Literal;
class LiteralInteger;

// One SPIR-V instruction in memory: opcode, optional result type, optional
// result id and operands. Records come from the module's instruction pool and
// refer to each other by plain pointers; an instruction used as an operand
// (or as a result type) is written as its id, which is read only when the
// module is written, so records may be referenced before they are placed.
class Instruction final : public IOperand
{
public:
    static constexpr std::uint32_t InvalidId = 0xFFFFFFFF;
    // A SPIR-V instruction's word count is a 16-bit field.
    static constexpr std::uint32_t MaxWordCount = 0xFFFF;

    Instruction* ResultType = nullptr;
    Specification::Op Opcode = Specification::Op::OpNop;
    std::uint32_t Id = InvalidId;
    InstructionOperands Operands;

    Instruction() : IOperand(OperandType::Instruction) {}
    // Records are referenced by address; copies would silently split them.
    Instruction(const Instruction&) = delete;
    Instruction& operator=(const Instruction&) = delete;

    // (Re)initialises a record just taken from the pool; the operands are
    // emptied.
    void Set(Specification::Op opcode, std::uint32_t id = InvalidId, Instruction* resultType = nullptr)
    {
        Opcode = opcode;
        Id = id;
        ResultType = resultType;
        Operands.Clear();
    }

    void AddOperand(IOperand* operand) { Operands.Add(operand); }
    // A numeric literal from the calling thread's current literal pool
    // (used to append mask parameters to a placed record).
    void AddOperand(const Literal& value);
    void AddOperand(std::span<IOperand* const> operands);
    void AddOperand(std::span<LiteralInteger* const> operands);
    void AddOperand(std::span<Instruction* const> operands);

    // Words of the whole instruction. An instruction longer than the 16-bit
    // word-count field allows is an InvalidOperationException: writing it
    // would corrupt the binary.
    std::uint16_t GetTotalWordCount() const;

    // Appends the instruction's words. Fails with an InvalidOperationException
    // when its result type or an instruction operand has no id yet; the
    // writer is then left as it was before the call.
    void Write(BinaryWriter& writer) const;

    // Writes the id as one operand word; fails when the id is not bound.
    void WriteOperand(BinaryWriter& writer) const;
    // The id; fails when it is not bound.
    std::uint32_t BoundId() const
    {
        if (Id == InvalidId) [[unlikely]]
        {
            ThrowUnbound(Opcode);
        }
        return Id;
    }

    std::uint32_t GetWordCount() const { return 1; }

    // Same id, equal result types (recursively) and equal operands; the
    // opcode takes no part.
    bool Equals(const Instruction& other) const;
    bool Equals(const IOperand& other) const;
    // Same operand count and pairwise equal operands.
    bool EqualsContent(const Instruction& other) const;
    // The result types have the same opcode and equal operands, whatever
    // their ids. Both instructions must have result types.
    bool EqualsResultType(const Instruction& other) const;

    std::int32_t GetHashCode() const;
    std::int32_t GetHashCodeContent() const;
    std::int32_t GetHashCodeResultType() const;

    // Diagnostic text, e.g. "OpTypeInt(Width: Int32 32, Signed: Int32 1)".
    // Instruction operands appear as their own text; below MaxTextDepth
    // levels of nesting only as opcode name and "(...)", so the text of a
    // long dependency chain stays small and cannot exhaust the stack.
    std::string ToString() const { return ToString(0); }
    std::string ToString(std::int32_t depth) const;

    static constexpr std::int32_t MaxTextDepth = 8;

private:
    [[noreturn]] static void ThrowUnbound(Specification::Op opcode);
    std::uint64_t CountWords() const;
    // Write for instructions with text operands: word by word.
    void WriteGeneral(BinaryWriter& writer) const;
};

} // namespace Spv::Builder
