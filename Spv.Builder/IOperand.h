#pragma once

#include "Spv.Builder/OperandType.h"

#include <cstdint>
#include <string>

namespace Spv::Builder
{

class BinaryWriter;

// Common base of the three operand kinds (Instruction, LiteralInteger,
// LiteralString). Dispatch goes through the kind tag rather than a vtable:
// operands are written by the hundred thousand and the kinds are closed, so
// a switch keeps the records small and trivially reusable from the pools.
// Operands are owned by the module's pools and never deleted through this
// base.
class IOperand
{
public:
    OperandType Type() const { return type_; }

    // Words the operand occupies in the binary. 32 bits wide so an oversized
    // string cannot wrap; the instruction checks the 16-bit limit.
    std::uint32_t GetWordCount() const;
    void WriteOperand(BinaryWriter& writer) const;
    // Equal only to an operand of the same kind that is equal by that kind's
    // rule.
    bool Equals(const IOperand& other) const;
    std::int32_t GetHashCode() const;
    std::string ToString() const;

    // Hash of an optional operand: 0 when absent.
    static std::int32_t HashOf(const IOperand* operand) { return operand ? operand->GetHashCode() : 0; }

protected:
    explicit IOperand(OperandType type) : type_(type) {}
    IOperand(const IOperand&) = default;
    IOperand& operator=(const IOperand&) = default;
    ~IOperand() = default;

private:
    OperandType type_;
};

} // namespace Spv::Builder
