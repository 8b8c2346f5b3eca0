#pragma once

#include "Quelmar.Graphics.Shader/Decoders/BoolOp.h"
#include "Quelmar.Graphics.Shader/Decoders/Ccc.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"
#include "Quelmar.Graphics.Shader/Decoders/MaxShift.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Bit-field, shift and condition-code instructions. Operand B of the I forms
// is Imm20, sign-extended by the emitters.

struct InstBfeR
{
    QUELMAR_INST_RECORD(InstBfeR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_BOOL(Brev, 40)
    QUELMAR_INST_BOOL(Signed, 48)
};

// Imm20 comes back as an unsigned 20-bit value with no sign applied. Bit 56 alone set reads
// 0x80000, which becomes -524288 once an emitter sign-extends it, so code that uses the property
// directly must extend it too.
struct InstBfeI
{
    QUELMAR_INST_RECORD(InstBfeI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_BOOL(Brev, 40)
    QUELMAR_INST_BOOL(Signed, 48)
};

// CbufOffset and CbufSlot fill bits 20-38, the same span as the low part of Imm20. Their widths
// limit the offset to 0-16383 and the slot to 0-31.
struct InstBfeC
{
    QUELMAR_INST_RECORD(InstBfeC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(Brev, 40)
    QUELMAR_INST_BOOL(Signed, 48)
};

// Ra is the value inserted, B the field descriptor, C the base word.
struct InstBfiR
{
    QUELMAR_INST_RECORD(InstBfiR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Rc, 39, 8)
};

// The low part of Imm20 ends at bit 38 and Rc starts at bit 39, so the top immediate bit at 56
// lies clear of the register field.
struct InstBfiI
{
    QUELMAR_INST_RECORD(InstBfiI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(Rc, 39, 8)
};

struct InstBfiC
{
    QUELMAR_INST_RECORD(InstBfiC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(Rc, 39, 8)
};

// The descriptor comes from Rc, the base word from the constant buffer.
struct InstBfiRc
{
    // The bits are laid out as in InstBfiC; choosing this record is what swaps the roles of Rc and
    // the constant buffer.
    QUELMAR_INST_RECORD(InstBfiRc)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(Rc, 39, 8)
};

// Bit 40 is NegB here and in the POPC records, but Brev in the BFE and SHR records, so modifier
// reads cannot be shared between these families by position.
struct InstFloR
{
    QUELMAR_INST_RECORD(InstFloR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_BOOL(NegB, 40)
    QUELMAR_INST_BOOL(Sh, 41)
    QUELMAR_INST_BOOL(Signed, 48)
};

struct InstFloI
{
    QUELMAR_INST_RECORD(InstFloI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_BOOL(NegB, 40)
    QUELMAR_INST_BOOL(Sh, 41)
    QUELMAR_INST_BOOL(Signed, 48)
};

struct InstFloC
{
    QUELMAR_INST_RECORD(InstFloC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(NegB, 40)
    QUELMAR_INST_BOOL(Sh, 41)
    QUELMAR_INST_BOOL(Signed, 48)
};

struct InstPopcR
{
    QUELMAR_INST_RECORD(InstPopcR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_BOOL(NegB, 40)
};

struct InstPopcI
{
    QUELMAR_INST_RECORD(InstPopcI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_BOOL(NegB, 40)
};

struct InstPopcC
{
    QUELMAR_INST_RECORD(InstPopcC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(NegB, 40)
};

// Funnel shifts of Rc:Ra (high:low). M masks the amount to the funnel width.
struct InstShfLR
{
    QUELMAR_INST_RECORD(InstShfLR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_ENUM(MaxShift, MaxShift, 37, 2)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(M, 50)
};

// Has the same fields at the same positions as InstShfLR. The direction is not readable from any
// property and is known only by the record type.
struct InstShfRR
{
    QUELMAR_INST_RECORD(InstShfRR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_ENUM(MaxShift, MaxShift, 37, 2)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(M, 50)
};

// The immediate is six bits, 0-63, rather than Imm20, because MaxShift takes bits 37-38 and would
// collide with the longer field. It needs no sign extension.
struct InstShfLI
{
    QUELMAR_INST_RECORD(InstShfLI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm6, 20, 6)
    QUELMAR_INST_ENUM(MaxShift, MaxShift, 37, 2)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(M, 50)
};

struct InstShfRI
{
    QUELMAR_INST_RECORD(InstShfRI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm6, 20, 6)
    QUELMAR_INST_ENUM(MaxShift, MaxShift, 37, 2)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(M, 50)
};

// M is at bit 39 in the plain shifts, which have no Rc. The funnel shifts use bits 39-46 for Rc
// and keep M at bit 50, so reading M through the wrong family returns part of a register number.
struct InstShlR
{
    QUELMAR_INST_RECORD(InstShlR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_BOOL(M, 39)
};

struct InstShlI
{
    QUELMAR_INST_RECORD(InstShlI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_BOOL(M, 39)
};

struct InstShlC
{
    QUELMAR_INST_RECORD(InstShlC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(M, 39)
};

// Adds Brev and Signed to the left-shift layout, at the same bits 40 and 48 as in the BFE records.
struct InstShrR
{
    QUELMAR_INST_RECORD(InstShrR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_BOOL(M, 39)
    QUELMAR_INST_BOOL(Brev, 40)
    QUELMAR_INST_BOOL(Signed, 48)
};

struct InstShrI
{
    QUELMAR_INST_RECORD(InstShrI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_BOOL(M, 39)
    QUELMAR_INST_BOOL(Brev, 40)
    QUELMAR_INST_BOOL(Signed, 48)
};

struct InstShrC
{
    QUELMAR_INST_RECORD(InstShrC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(M, 39)
    QUELMAR_INST_BOOL(Brev, 40)
    QUELMAR_INST_BOOL(Signed, 48)
};

// Has no register source: Cond fills bits 8-12, where other records start Ra, and the second input
// is the predicate SrcPred, with SrcPredInv as its one-bit inversion flag.
struct InstCset
{
    QUELMAR_INST_RECORD(InstCset)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_ENUM(Cond, Ccc, 8, 5)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(BVal, 44) // 1.0 or 0 instead of -1 or 0
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)
};

// Replaces Rd with two 3-bit predicate indices and has no BVal, since no number is written. A low
// byte of 0x0F reads as DestPredInv 7 and DestPred 1; bits 6 and 7 belong to neither.
struct InstCsetp
{
    QUELMAR_INST_RECORD(InstCsetp)
    QUELMAR_INST_UINT(DestPredInv, 0, 3)
    QUELMAR_INST_UINT(DestPred, 3, 3)
    QUELMAR_INST_ENUM(Cond, Ccc, 8, 5)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)
};

} // namespace Quelmar::Graphics::Shader::Decoders
