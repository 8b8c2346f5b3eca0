#pragma once

#include <cstdint>

namespace korvane_qelto
{

// Builders of 64-bit guest instruction words. Every word the lowering emits
// is a fixed base word of its form OR-ed with the field values below; the
// field functions mask their value to the field's width, so a stray value
// can never spill into the opcode bits and change the instruction.
struct AmpereWords
{
    // Any field: bits position .. position + width - 1.
    static constexpr std::uint64_t Field(std::uint64_t value, int position, int width)
    {
        return (value & ((std::uint64_t{1} << width) - 1)) << position;
    }
    static constexpr std::uint64_t Bit(bool value, int position) { return Field(value ? 1 : 0, position, 1); }

    // The register fields most forms share.
    static constexpr std::uint64_t Rd(std::uint32_t reg) { return Field(reg, 0, 8); }
    static constexpr std::uint64_t Ra(std::uint32_t reg) { return Field(reg, 8, 8); }
    static constexpr std::uint64_t Rb(std::uint32_t reg) { return Field(reg, 20, 8); }
    static constexpr std::uint64_t Rc(std::uint32_t reg) { return Field(reg, 39, 8); }
    // 32-bit immediate of the 32I forms (bits 20-51).
    static constexpr std::uint64_t Imm32(std::uint32_t value) { return Field(value, 20, 32); }
    // Signed 24-bit byte offset of the local, shared and global accesses and
    // branch distance of the branch forms (bits 20-43).
    static constexpr std::uint64_t Offset24(std::int64_t value)
    {
        return Field(static_cast<std::uint64_t>(value), 20, 24);
    }
    // Instruction predicate: index bits 16-18, negation bit 19 (4-bit value,
    // 7 = PT).
    static constexpr std::uint64_t Predicate(std::uint32_t predicate) { return Field(predicate, 16, 4); }
    // A 4-bit predicate operand (index, then negation) at bits position ..
    // position + 3, as the selecting and combining predicates are stored.
    static constexpr std::uint64_t PredicateOperand(std::uint32_t predicate, int position)
    {
        return Field(predicate, position, 4);
    }

    static constexpr std::uint32_t PT = 7;
    static constexpr std::uint32_t RZ = 255;
    static constexpr std::uint64_t PredicatePT = std::uint64_t{7} << 16;

    // Base words. Forms with a fixed lane mask or condition-code test carry it
    // in the base.
    static constexpr std::uint64_t MovR = 0x5c98078000000000;   // lane mask 0xf in bits 39-42
    static constexpr std::uint64_t MovC = 0x4c98078000000000;   // word offset 20-33, slot 34-38
    static constexpr std::uint64_t Mov32i = 0x010000000000f000; // lane mask 0xf in bits 12-15
    static constexpr std::uint64_t Lop32i = 0x0400000000000000; // logic op bits 53-54
    static constexpr std::uint64_t Fmul32i = 0x1e00000000000000;
    static constexpr std::uint64_t Iadd3R = 0x5cc0000000000000;  // negate B bit 50
    static constexpr std::uint64_t SelR = 0x5ca0000000000000;    // predicate bits 39-42
    static constexpr std::uint64_t IsetpLtU = 0x5b62038000000000; // LT, unsigned, AND with PT
    static constexpr std::uint64_t Iadd32iCc = 0x1c10000000000000; // condition-code write bit 52
    static constexpr std::uint64_t P2rI = 0x38e8000000000000;      // mask bits 20-27
    static constexpr std::uint64_t R2pI = 0x38f0000000000000;      // mask bits 20-27
    static constexpr std::uint64_t Ldl = 0xef40000000000000;       // size bits 48-50
    static constexpr std::uint64_t Stl = 0xef50000000000000;
    static constexpr std::uint64_t Bra = 0xe240000000000000;
    static constexpr std::uint64_t Cal = 0xe260000000000000;
    static constexpr std::uint64_t Ret = 0xe320000000000000;
    static constexpr std::uint64_t Exit = 0xe300000000000000;
    static constexpr std::uint64_t Kil = 0xe330000000000000;
    static constexpr std::uint64_t Membar = 0xef98000000000000; // level bits 8-9
    static constexpr std::uint64_t Ldc = 0xef90000000000000;    // offset 20-35, slot 36-40, size 48-50

    // Condition-code tests of the control forms (bits 0-4).
    static constexpr std::uint64_t CcAlways = 15;
    static constexpr std::uint64_t CcEqual = 2;

    // `LsSize2` 32-bit, in bits 48-50.
    static constexpr std::uint64_t Size32 = std::uint64_t{4} << 48;

    // The unconditional EXIT that ends every lowered program.
    static constexpr std::uint64_t FinalExit = Exit | PredicatePT | CcAlways;
};

} // namespace korvane_qelto
