/*
 * Gives field access to the integer compare, minimum/maximum and logic encodings, with separate
 * records for each source of operand B. Ra is at bits 8-15 in each record, while the low byte
 * holds either Rd or, in the ISETP forms, two predicate numbers. Flags above bit 38 keep their
 * positions across the register, immediate and constant buffer forms of most instructions. LOP32I
 * and LOP3 are the exceptions, since their wider immediate or lookup table forces fields to move,
 * and some forms lose fields altogether.
 */
#pragma once

#include "Quelmar.Graphics.Shader/Decoders/BoolOp.h"
#include "Quelmar.Graphics.Shader/Decoders/IComp.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"
#include "Quelmar.Graphics.Shader/Decoders/LogicOp.h"
#include "Quelmar.Graphics.Shader/Decoders/PredicateOp.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Integer compare, minimum/maximum and logic instructions. The I forms carry
// the 20-bit immediate unsigned; the emitters sign-extend it.

struct InstIcmpR
{
    // Signed and Cond work together: Cond names the relation and Signed how the operands are read.
    // As an example, 0xFFFFFFFF is below 0 when signed but above it when unsigned.
    QUELMAR_INST_RECORD(InstIcmpR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(Signed, 48)
    QUELMAR_INST_ENUM(Cond, IComp, 49, 3)
};

// Rc at 39-46 fits between the two parts of the immediate, so it stays a full register field.
struct InstIcmpI
{
    QUELMAR_INST_RECORD(InstIcmpI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(Signed, 48)
    QUELMAR_INST_ENUM(Cond, IComp, 49, 3)
};

// The constant buffer replaces Rb only; Rc is still a register.
struct InstIcmpC
{
    QUELMAR_INST_RECORD(InstIcmpC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(Signed, 48)
    QUELMAR_INST_ENUM(Cond, IComp, 49, 3)
};

// Shares its bit ranges with InstIcmpC, but the operands swap roles. Handling one record as the
// other would decode without error and compare against the wrong source.
struct InstIcmpRc
{
    QUELMAR_INST_RECORD(InstIcmpRc)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(Signed, 48)
    QUELMAR_INST_ENUM(Cond, IComp, 49, 3)
};

// Bits 39-51 are fully used from SrcPred to Cond, so there is no spare bit among them. SrcPred is
// a predicate number from 0 to 7, where 7 is PT, and SrcPredInv negates it before use.
struct InstIsetR
{
    QUELMAR_INST_RECORD(InstIsetR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(X, 43)
    QUELMAR_INST_BOOL(BVal, 44)
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(Signed, 48)
    QUELMAR_INST_ENUM(Cond, IComp, 49, 3)
};

// The control fields occupy the same bits as in the register form; only the second operand
// changes.
struct InstIsetI
{
    QUELMAR_INST_RECORD(InstIsetI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(X, 43)
    QUELMAR_INST_BOOL(BVal, 44)
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(Signed, 48)
    QUELMAR_INST_ENUM(Cond, IComp, 49, 3)
};

// CbufSlot ends at 38 and SrcPred starts at 39, with no gap between them.
struct InstIsetC
{
    QUELMAR_INST_RECORD(InstIsetC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(X, 43)
    QUELMAR_INST_BOOL(BVal, 44)
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(Signed, 48)
    QUELMAR_INST_ENUM(Cond, IComp, 49, 3)
};

// DestPredInv is a three-bit predicate number naming a second destination, not a flag like
// SrcPredInv. With the low byte at 0x0F, bits 0-2 give DestPredInv = 7 and bits 3-5 give DestPred
// = 1.
struct InstIsetpR
{
    QUELMAR_INST_RECORD(InstIsetpR)
    QUELMAR_INST_UINT(DestPredInv, 0, 3)
    QUELMAR_INST_UINT(DestPred, 3, 3)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(X, 43)
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)
    QUELMAR_INST_BOOL(Signed, 48)
    QUELMAR_INST_ENUM(Cond, IComp, 49, 3)
};

// The result goes to predicates rather than a register, so BVal and WriteCC of the ISET forms have
// no counterpart here.
struct InstIsetpI
{
    QUELMAR_INST_RECORD(InstIsetpI)
    QUELMAR_INST_UINT(DestPredInv, 0, 3)
    QUELMAR_INST_UINT(DestPred, 3, 3)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(X, 43)
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)
    QUELMAR_INST_BOOL(Signed, 48)
    QUELMAR_INST_ENUM(Cond, IComp, 49, 3)
};

// Both destinations stay in bits 0-5, below Ra, whatever the source of the second operand.
struct InstIsetpC
{
    QUELMAR_INST_RECORD(InstIsetpC)
    QUELMAR_INST_UINT(DestPredInv, 0, 3)
    QUELMAR_INST_UINT(DestPred, 3, 3)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(X, 43)
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)
    QUELMAR_INST_BOOL(Signed, 48)
    QUELMAR_INST_ENUM(Cond, IComp, 49, 3)
};

// No field names the operation as minimum or maximum; the choice comes from the source predicate
// after SrcPredInv is applied. Signed matters here as in the compares, since it changes which
// operand counts as smaller.
struct InstImnmxR
{
    QUELMAR_INST_RECORD(InstImnmxR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(Signed, 48)
};

// The immediate leaves 39-55 free, so the predicate and flags do not move.
struct InstImnmxI
{
    QUELMAR_INST_RECORD(InstImnmxI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(Signed, 48)
};

// Reads the second operand from a constant buffer; the choice between minimum and maximum is
// encoded as in the register form.
struct InstImnmxC
{
    QUELMAR_INST_RECORD(InstImnmxC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(Signed, 48)
};

// There are two results: Rd, and a predicate numbered by LopDestPred that PredicateOp derives from
// the logic result. NegA and NegB act on the inputs, before LogicOp.
struct InstLopR
{
    QUELMAR_INST_RECORD(InstLopR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_BOOL(NegA, 39)
    QUELMAR_INST_BOOL(NegB, 40)
    QUELMAR_INST_ENUM(LogicOp, LogicOp, 41, 2)
    QUELMAR_INST_BOOL(X, 43)
    QUELMAR_INST_ENUM(PredicateOp, PredicateOp, 44, 2)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_UINT(LopDestPred, 48, 3)
};

// Bit 56 is part of the immediate here, whereas in InstLop32i it is NegB.
struct InstLopI
{
    QUELMAR_INST_RECORD(InstLopI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_BOOL(NegA, 39)
    QUELMAR_INST_BOOL(NegB, 40)
    QUELMAR_INST_ENUM(LogicOp, LogicOp, 41, 2)
    QUELMAR_INST_BOOL(X, 43)
    QUELMAR_INST_ENUM(PredicateOp, PredicateOp, 44, 2)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_UINT(LopDestPred, 48, 3)
};

// Keeps the predicate result of the register form, as the constant buffer ends below NegA at 39.
struct InstLopC
{
    QUELMAR_INST_RECORD(InstLopC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(NegA, 39)
    QUELMAR_INST_BOOL(NegB, 40)
    QUELMAR_INST_ENUM(LogicOp, LogicOp, 41, 2)
    QUELMAR_INST_BOOL(X, 43)
    QUELMAR_INST_ENUM(PredicateOp, PredicateOp, 44, 2)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_UINT(LopDestPred, 48, 3)
};

// The long immediate pushes the flags to 52-57 and leaves this form without PredicateOp and
// LopDestPred, so it can't set a predicate. WriteCC now comes first, ahead of LogicOp and the
// negations.
struct InstLop32i
{
    QUELMAR_INST_RECORD(InstLop32i)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm32, 20, 32)
    QUELMAR_INST_BOOL(WriteCC, 52)
    QUELMAR_INST_ENUM(LogicOp, LogicOp, 53, 2)
    QUELMAR_INST_BOOL(NegA, 55)
    QUELMAR_INST_BOOL(NegB, 56)
    QUELMAR_INST_BOOL(X, 57)
};

// Lut is a truth table with one bit for each of the 2 x 2 x 2 = 8 combinations of the three input
// bits. For example, 0x80 has only bit 7 set, so a result bit is 1 only where all three inputs are
// 1, which is a three-way AND.
struct InstLop3R
{
    QUELMAR_INST_RECORD(InstLop3R)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_UINT(Lut, 28, 8)
    QUELMAR_INST_ENUM(PredicateOp, PredicateOp, 36, 2)
    QUELMAR_INST_BOOL(X, 38)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_UINT(LopDestPred, 48, 3)
};

// The immediate covers bits 28-38, so Lut moves to 48-55, over the place of LopDestPred. This form
// has no predicate result and no X.
struct InstLop3I
{
    QUELMAR_INST_RECORD(InstLop3I)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_UINT(Lut, 48, 8)
};

// Lut is at 48-55 as in the immediate form, not at 28 as in the register form, because the
// constant buffer operand covers bits 28-35.
struct InstLop3C
{
    QUELMAR_INST_RECORD(InstLop3C)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_UINT(Lut, 48, 8)
};

} // namespace Quelmar::Graphics::Shader::Decoders
