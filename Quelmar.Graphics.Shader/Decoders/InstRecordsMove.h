/*
 * Describes the encodings that move data between registers, constants, predicates and special
 * registers. Operand B follows the usual register, split immediate or constant buffer layout, and
 * source predicates are a three-bit number with a separate negation bit. Which of Rd and Ra exist
 * depends on the direction: register-to-predicate moves have no Rd, and plain moves have no Ra.
 */
#pragma once

#include "Quelmar.Graphics.Shader/Decoders/BoolOp.h"
#include "Quelmar.Graphics.Shader/Decoders/ByteSel.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"
#include "Quelmar.Graphics.Shader/Decoders/SReg.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Move, select, predicate and special-register instructions.

// The source is Rb; Ra is not read.
struct InstMovR
{
    // Code that handles moves along with two-source instructions can't expect an Ra field here.
    QUELMAR_INST_RECORD(InstMovR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
};

// Imm20 is used unsigned.
struct InstMovI
{
    // With no sign extension, 0x80000 moves as 524288; extended from 20 bits it would become
    // 0xFFF80000.
    QUELMAR_INST_RECORD(InstMovI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
};

// The source is named by offset and slot alone, with no index register.
struct InstMovC
{
    QUELMAR_INST_RECORD(InstMovC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
};

// Takes a full 32-bit constant from bits 20-51, so nothing has to be joined or extended.
struct InstMov32i
{
    QUELMAR_INST_RECORD(InstMov32i)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Imm32, 20, 32)
};

// The predicate, negated when SrcPredInv is set, chooses between Ra and operand B. PT, number 7,
// makes the choice constant.
struct InstSelR
{
    QUELMAR_INST_RECORD(InstSelR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
};

// The predicate fields lie between the two parts of the immediate.
struct InstSelI
{
    QUELMAR_INST_RECORD(InstSelI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
};

// Only the second candidate can come from a constant buffer; the first is still Ra.
struct InstSelC
{
    QUELMAR_INST_RECORD(InstSelC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
};

// Ra holds the bits, B the mask. Ccpr targets the condition flags instead of
// the predicates.
struct InstR2pR
{
    // There is no Rd, as the result goes to predicates or flags. ByteSel has four values, enough
    // to name each byte of a 32-bit register.
    QUELMAR_INST_RECORD(InstR2pR)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_BOOL(Ccpr, 40)
    QUELMAR_INST_ENUM(ByteSel, ByteSel, 41, 2)
};

struct InstR2pI
{
    QUELMAR_INST_RECORD(InstR2pI)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_BOOL(Ccpr, 40)
    QUELMAR_INST_ENUM(ByteSel, ByteSel, 41, 2)
};

// The constant buffer supplies the mask, not the bits to be written.
struct InstR2pC
{
    QUELMAR_INST_RECORD(InstR2pC)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(Ccpr, 40)
    QUELMAR_INST_ENUM(ByteSel, ByteSel, 41, 2)
};

// The reverse direction of R2P, with a register result. Rd and Ra are separate fields, so the
// destination need not be the register that is read.
struct InstP2rR
{
    QUELMAR_INST_RECORD(InstP2rR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_BOOL(Ccpr, 40)
    QUELMAR_INST_ENUM(ByteSel, ByteSel, 41, 2)
};

// Imm20 (the mask) is used unsigned.
struct InstP2rI
{
    QUELMAR_INST_RECORD(InstP2rI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_BOOL(Ccpr, 40)
    QUELMAR_INST_ENUM(ByteSel, ByteSel, 41, 2)
};

// Ccpr and ByteSel stay at 40-42 across the three P2R forms.
struct InstP2rC
{
    QUELMAR_INST_RECORD(InstP2rC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(Ccpr, 40)
    QUELMAR_INST_ENUM(ByteSel, ByteSel, 41, 2)
};

// SReg is eight bits at 20-27, the range that holds Rb in other records.
struct InstS2r
{
    QUELMAR_INST_RECORD(InstS2r)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_ENUM(SReg, SReg, 20, 8)
};

// Three source predicates are combined in two steps, which is why there are two operations:
// BoolOpAB joins the first two, and BoolOp joins that result with SrcPred. Each source has its own
// negation bit.
struct InstPset
{
    QUELMAR_INST_RECORD(InstPset)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Src2Pred, 12, 3)
    QUELMAR_INST_BOOL(Src2PredInv, 15)
    QUELMAR_INST_ENUM(BoolOpAB, BoolOp, 24, 2)
    QUELMAR_INST_UINT(Src1Pred, 29, 3)
    QUELMAR_INST_BOOL(Src1PredInv, 32)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(BVal, 44) // 1.0 or 0 instead of -1 or 0
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)
};

// Combines its sources like InstPset but writes two predicates, so the low byte holds their
// numbers and BVal is absent. DestPredInv is a predicate number, not a flag.
struct InstPsetp
{
    QUELMAR_INST_RECORD(InstPsetp)
    QUELMAR_INST_UINT(DestPredInv, 0, 3)
    QUELMAR_INST_UINT(DestPred, 3, 3)
    QUELMAR_INST_UINT(Src2Pred, 12, 3)
    QUELMAR_INST_BOOL(Src2PredInv, 15)
    QUELMAR_INST_ENUM(BoolOpAB, BoolOp, 24, 2)
    QUELMAR_INST_UINT(Src1Pred, 29, 3)
    QUELMAR_INST_BOOL(Src1PredInv, 32)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)
};

} // namespace Quelmar::Graphics::Shader::Decoders
