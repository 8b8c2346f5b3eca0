/*
 * Names the bit ranges of the integer add, multiply, scaled-add, address and XMAD encodings, one
 * record per instruction form, so that code using them need not shift and mask by hand. Rd and Ra
 * stay at bits 0-7 and 8-15 in each record. The forms differ mainly in operand B: a register at
 * bit 20, a split 20-bit immediate, a constant buffer offset and slot filling bits 20-38, or a
 * 32-bit immediate filling bits 20-51. Whatever that operand covers pushes flags elsewhere, so a
 * position taken from one form can't be assumed for its siblings.
 */
#pragma once

#include "Quelmar.Graphics.Shader/Decoders/AvgMode.h"
#include "Quelmar.Graphics.Shader/Decoders/HalfSelect.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"
#include "Quelmar.Graphics.Shader/Decoders/Lrs.h"
#include "Quelmar.Graphics.Shader/Decoders/XmadCop.h"
#include "Quelmar.Graphics.Shader/Decoders/XmadCop2.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Integer addition, multiplication, scaled add, address and XMAD instructions.

struct InstIaddR
{
    // Field lines give a name, a first bit and a width: AvgMode, at 48 with width 2, covers bits
    // 48 and 49.
    QUELMAR_INST_RECORD(InstIaddR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_BOOL(X, 43)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_ENUM(AvgMode, AvgMode, 48, 2)
};

// Imm20 is not contiguous. It takes 19 bits from 20-38 and one from bit 56, which leaves the bits
// in between free for the same flags as the register form.
struct InstIaddI
{
    QUELMAR_INST_RECORD(InstIaddI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_BOOL(X, 43)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_ENUM(AvgMode, AvgMode, 48, 2)
};

// CbufOffset covers bits 20-33 and CbufSlot bits 34-38, so the slot ranges over 0-31 and the pair
// ends exactly where the flag area may begin.
struct InstIaddC
{
    QUELMAR_INST_RECORD(InstIaddC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(X, 43)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_ENUM(AvgMode, AvgMode, 48, 2)
};

// The immediate runs to bit 51 and covers the places where the shorter IADD forms keep X, WriteCC
// and AvgMode, so these move above it. WriteCC (52) now comes below X (53), the reverse of the
// shorter forms.
struct InstIadd32i
{
    QUELMAR_INST_RECORD(InstIadd32i)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm32, 20, 32)
    QUELMAR_INST_BOOL(WriteCC, 52)
    QUELMAR_INST_BOOL(X, 53)
    QUELMAR_INST_ENUM(AvgMode, AvgMode, 55, 2)
};

// Fields for C come lowest and those for A highest, both in the half selectors (31, 33, 35) and in
// the negations (49, 50, 51). Swapping two of them would still decode, but would apply to the
// wrong operand.
struct InstIadd3R
{
    QUELMAR_INST_RECORD(InstIadd3R)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_ENUM(PartC, HalfSelect, 31, 2)
    QUELMAR_INST_ENUM(PartB, HalfSelect, 33, 2)
    QUELMAR_INST_ENUM(PartA, HalfSelect, 35, 2)
    QUELMAR_INST_ENUM(Lrs, Lrs, 37, 2)
    QUELMAR_INST_BOOL(NegC, 49)
    QUELMAR_INST_BOOL(NegB, 50)
    QUELMAR_INST_BOOL(NegA, 51)
};

// Bits 31-38, which hold the half selectors and Lrs in the register form, belong to the immediate
// here, so those fields do not exist.
struct InstIadd3I
{
    QUELMAR_INST_RECORD(InstIadd3I)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(NegC, 49)
    QUELMAR_INST_BOOL(NegB, 50)
    QUELMAR_INST_BOOL(NegA, 51)
};

// The constant buffer operand fills bits 20-38, so this form has no half selectors or Lrs either;
// the negations keep their places.
struct InstIadd3C
{
    QUELMAR_INST_RECORD(InstIadd3C)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(NegC, 49)
    QUELMAR_INST_BOOL(NegB, 50)
    QUELMAR_INST_BOOL(NegA, 51)
};

// Rc sits at bits 39-46, so the flags start at 48. The two signedness flags are not neighbours:
// ASigned is bit 48 and BSigned bit 53, with AvgMode between them at 51-52.
struct InstImadR
{
    QUELMAR_INST_RECORD(InstImadR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(ASigned, 48)
    QUELMAR_INST_ENUM(AvgMode, AvgMode, 51, 2)
    QUELMAR_INST_BOOL(BSigned, 53)
    QUELMAR_INST_BOOL(Hilo, 54)
};

// The detached immediate bit, 56, lies above Hilo at 54, so the flags match the register form.
struct InstImadI
{
    QUELMAR_INST_RECORD(InstImadI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(ASigned, 48)
    QUELMAR_INST_ENUM(AvgMode, AvgMode, 51, 2)
    QUELMAR_INST_BOOL(BSigned, 53)
    QUELMAR_INST_BOOL(Hilo, 54)
};

// Rc remains a register in this form; the constant buffer takes the place of Rb.
struct InstImadC
{
    QUELMAR_INST_RECORD(InstImadC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(ASigned, 48)
    QUELMAR_INST_ENUM(AvgMode, AvgMode, 51, 2)
    QUELMAR_INST_BOOL(BSigned, 53)
    QUELMAR_INST_BOOL(Hilo, 54)
};

// The bit ranges are the same as in InstImadC and only the operand roles differ. No field tells
// the two apart, so the roles have to come from the record type.
struct InstImadRc
{
    QUELMAR_INST_RECORD(InstImadRc)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(ASigned, 48)
    QUELMAR_INST_ENUM(AvgMode, AvgMode, 51, 2)
    QUELMAR_INST_BOOL(BSigned, 53)
    QUELMAR_INST_BOOL(Hilo, 54)
};

// Rd is also the addend.
struct InstImad32i
{
    // There is no Rc field, and the flags are packed above the immediate in another order than in
    // the shorter forms: Hilo, ASigned, AvgMode, BSigned.
    QUELMAR_INST_RECORD(InstImad32i)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm32, 20, 32)
    QUELMAR_INST_BOOL(Hilo, 53)
    QUELMAR_INST_BOOL(ASigned, 54)
    QUELMAR_INST_ENUM(AvgMode, AvgMode, 55, 2)
    QUELMAR_INST_BOOL(BSigned, 57)
};

// No third register is encoded, so the flags can use bits 39-41, which lie inside the Rc range of
// the IMAD forms.
struct InstImulR
{
    QUELMAR_INST_RECORD(InstImulR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_BOOL(Hilo, 39)
    QUELMAR_INST_BOOL(ASigned, 40)
    QUELMAR_INST_BOOL(BSigned, 41)
};

// The contiguous part of the immediate ends at bit 38, directly below Hilo.
struct InstImulI
{
    QUELMAR_INST_RECORD(InstImulI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_BOOL(Hilo, 39)
    QUELMAR_INST_BOOL(ASigned, 40)
    QUELMAR_INST_BOOL(BSigned, 41)
};

// CbufSlot also ends at bit 38, so the flags are placed as in the register form.
struct InstImulC
{
    QUELMAR_INST_RECORD(InstImulC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(Hilo, 39)
    QUELMAR_INST_BOOL(ASigned, 40)
    QUELMAR_INST_BOOL(BSigned, 41)
};

// BSigned is bit 55 here but bit 57 in InstImad32i, where AvgMode takes 55-56. The two 32-bit
// immediate layouts are not interchangeable.
struct InstImul32i
{
    QUELMAR_INST_RECORD(InstImul32i)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm32, 20, 32)
    QUELMAR_INST_BOOL(Hilo, 53)
    QUELMAR_INST_BOOL(ASigned, 54)
    QUELMAR_INST_BOOL(BSigned, 55)
};

// Shift is five bits wide and so ranges over 0-31; a shift by the full 32 bits can't be encoded.
struct InstIscaddR
{
    QUELMAR_INST_RECORD(InstIscaddR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Shift, 39, 5)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_ENUM(AvgMode, AvgMode, 48, 2)
};

// Shift, at 39-43, falls in the gap between the two parts of the immediate and is not part of its
// value.
struct InstIscaddI
{
    QUELMAR_INST_RECORD(InstIscaddI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(Shift, 39, 5)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_ENUM(AvgMode, AvgMode, 48, 2)
};

// CbufSlot (34-38) and Shift (39-43) are adjacent five-bit fields, so a start bit that is off by
// one mixes them.
struct InstIscaddC
{
    QUELMAR_INST_RECORD(InstIscaddC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(Shift, 39, 5)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_ENUM(AvgMode, AvgMode, 48, 2)
};

// Shift moves to 53-57 because bit 39 lies inside the immediate. This form has no AvgMode field,
// so code shared with the other ISCADD forms can't read it from here.
struct InstIscadd32i
{
    QUELMAR_INST_RECORD(InstIscadd32i)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm32, 20, 32)
    QUELMAR_INST_BOOL(WriteCC, 52)
    QUELMAR_INST_UINT(Shift, 53, 5)
};

// Shift is placed as in ISCADD, but there is no WriteCC or AvgMode field, and bit 45 holds NegA.
struct InstLeaR
{
    QUELMAR_INST_RECORD(InstLeaR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Shift, 39, 5)
    QUELMAR_INST_BOOL(NegA, 45)
};

// NegA at 45 lies between the two parts of the immediate, so it needs no move from the register
// form.
struct InstLeaI
{
    QUELMAR_INST_RECORD(InstLeaI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(Shift, 39, 5)
    QUELMAR_INST_BOOL(NegA, 45)
};

struct InstLeaC
{
    QUELMAR_INST_RECORD(InstLeaC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(Shift, 39, 5)
    QUELMAR_INST_BOOL(NegA, 45)
};

// Rc is the high word of the shifted value.
struct InstLeaHiR
{
    // Rc covers the bits that hold Shift and NegA in InstLeaR, so both move down into the gap
    // above Rb, to 28-32 and 37.
    QUELMAR_INST_RECORD(InstLeaHiR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_UINT(Shift, 28, 5)
    QUELMAR_INST_BOOL(NegA, 37)
};

// The constant buffer fills 20-38 and Rc 39-46, which rules out both places used by the other LEA
// forms. Shift goes to 51-55 and NegA to 56, a bit that belongs to Imm20 in the immediate forms.
struct InstLeaHiC
{
    QUELMAR_INST_RECORD(InstLeaHiC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_UINT(Shift, 51, 5)
    QUELMAR_INST_BOOL(NegA, 56)
};

// XMAD multiplies 16-bit halves, so HiloA and HiloB choose the half taken from each source. Cop is
// three bits wide here, at 50-52.
struct InstXmadR
{
    QUELMAR_INST_RECORD(InstXmadR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(HiloB, 35)
    QUELMAR_INST_BOOL(Psl, 36)
    QUELMAR_INST_BOOL(Mrg, 37)
    QUELMAR_INST_BOOL(X, 38)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(ASigned, 48)
    QUELMAR_INST_BOOL(BSigned, 49)
    QUELMAR_INST_ENUM(Cop, XmadCop, 50, 3)
    QUELMAR_INST_BOOL(HiloA, 53)
};

// Operand B is the 16-bit immediate, zero-extended.
struct InstXmadI
{
    // Imm16 reaches bit 35, the place of HiloB in the register form. A 16-bit operand has no half
    // to choose, so that field is absent.
    QUELMAR_INST_RECORD(InstXmadI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm16, 20, 16)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(Psl, 36)
    QUELMAR_INST_BOOL(Mrg, 37)
    QUELMAR_INST_BOOL(X, 38)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(ASigned, 48)
    QUELMAR_INST_BOOL(BSigned, 49)
    QUELMAR_INST_ENUM(Cop, XmadCop, 50, 3)
    QUELMAR_INST_BOOL(HiloA, 53)
};

// The constant buffer covers 35-38, so HiloB, X, Psl and Mrg move to 52 and 54-56. HiloB thereby
// takes the third bit of Cop, which shrinks to two bits and uses its own enum, XmadCop2.
struct InstXmadC
{
    QUELMAR_INST_RECORD(InstXmadC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(ASigned, 48)
    QUELMAR_INST_BOOL(BSigned, 49)
    QUELMAR_INST_ENUM(Cop, XmadCop2, 50, 2)
    QUELMAR_INST_BOOL(HiloB, 52)
    QUELMAR_INST_BOOL(HiloA, 53)
    QUELMAR_INST_BOOL(X, 54)
    QUELMAR_INST_BOOL(Psl, 55)
    QUELMAR_INST_BOOL(Mrg, 56)
};

// Rc is operand B, the constant buffer operand C.
struct InstXmadRc
{
    // Psl and Mrg are not encoded in this form; the other fields sit where InstXmadC has them.
    QUELMAR_INST_RECORD(InstXmadRc)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(ASigned, 48)
    QUELMAR_INST_BOOL(BSigned, 49)
    QUELMAR_INST_ENUM(Cop, XmadCop2, 50, 2)
    QUELMAR_INST_BOOL(HiloB, 52)
    QUELMAR_INST_BOOL(HiloA, 53)
    QUELMAR_INST_BOOL(X, 54)
};

} // namespace Quelmar::Graphics::Shader::Decoders
