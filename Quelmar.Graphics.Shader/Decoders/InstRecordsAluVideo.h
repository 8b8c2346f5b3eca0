#pragma once

#include "Quelmar.Graphics.Shader/Decoders/AvgMode.h"
#include "Quelmar.Graphics.Shader/Decoders/BoolOp.h"
#include "Quelmar.Graphics.Shader/Decoders/IComp.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"
#include "Quelmar.Graphics.Shader/Decoders/MufuOp.h"
#include "Quelmar.Graphics.Shader/Decoders/PMode.h"
#include "Quelmar.Graphics.Shader/Decoders/VectorSelect.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Miscellaneous ALU and video instructions. In the video records Imm16
// overlaps Rb and the low bits of BSelect; BVideo says which is meant. The
// selects and VComp keep their top bit apart from the rest of the field.

struct InstRroR
{
    QUELMAR_INST_RECORD(InstRroR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(AbsB, 49)
};

// Imm20 is split: bits 20-38 give value bits 0-18 and bit 56 gives value bit 19. With only bits 20
// and 56 set it reads 0x80001.
struct InstRroI
{
    QUELMAR_INST_RECORD(InstRroI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(AbsB, 49)
};

struct InstRroC
{
    QUELMAR_INST_RECORD(InstRroC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(AbsB, 49)
};

// Takes a single source, Ra. Bits 20-23, where the register forms keep the start of Rb, select the
// function instead, so the modifiers apply to A only.
struct InstMufu
{
    QUELMAR_INST_RECORD(InstMufu)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_ENUM(MufuOp, MufuOp, 20, 4)
    QUELMAR_INST_BOOL(AbsA, 46)
    QUELMAR_INST_BOOL(NegA, 48)
    QUELMAR_INST_BOOL(Sat, 50)
};

struct InstNop
{
    QUELMAR_INST_RECORD(InstNop)
};

struct InstPrmtR
{
    QUELMAR_INST_RECORD(InstPrmtR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_ENUM(PMode, PMode, 48, 4)
};

struct InstPrmtI
{
    QUELMAR_INST_RECORD(InstPrmtI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_ENUM(PMode, PMode, 48, 4)
};

struct InstPrmtC
{
    QUELMAR_INST_RECORD(InstPrmtC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_ENUM(PMode, PMode, 48, 4)
};

// Field positions are identical to InstPrmtC, so a word reads the same through both. Only the
// record type tells an emitter which of Rc and the constant buffer plays which operand.
struct InstPrmtRc
{
    QUELMAR_INST_RECORD(InstPrmtRc)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_ENUM(PMode, PMode, 48, 4)
};

// Each select joins three low bits with a distant top bit. For BSelect, bits 28-30 holding 5 and
// bit 49 set give 5 + 8 = 13; ASelect does the same with bits 36-38 and 48.
struct InstVmad
{
    QUELMAR_INST_RECORD(InstVmad)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Imm16, 20, 16)
    QUELMAR_INST_JOINED_ENUM(BSelect, VectorSelect, 28, 3, 49, 1)
    QUELMAR_INST_JOINED_ENUM(ASelect, VectorSelect, 36, 3, 48, 1)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(BVideo, 50)
    QUELMAR_INST_UINT(VideoScale, 51, 2)
    QUELMAR_INST_ENUM(AvgMode, AvgMode, 53, 2)
    QUELMAR_INST_BOOL(Sat, 55)
};

// Shares the operand layout of InstVmad up to bit 50, but bits 51-53 are one VideoOp field here,
// where InstVmad has VideoScale and the low bit of AvgMode.
struct InstVmnmx
{
    QUELMAR_INST_RECORD(InstVmnmx)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Imm16, 20, 16)
    QUELMAR_INST_JOINED_ENUM(BSelect, VectorSelect, 28, 3, 49, 1)
    QUELMAR_INST_JOINED_ENUM(ASelect, VectorSelect, 36, 3, 48, 1)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_BOOL(BVideo, 50)
    QUELMAR_INST_UINT(VideoOp, 51, 3)
    QUELMAR_INST_BOOL(DFormat, 54)
    QUELMAR_INST_BOOL(Sat, 55)
    QUELMAR_INST_BOOL(Mn, 56)
};

// Writes predicates, so two 3-bit indices replace Rd in the low bits. DestPredInv is such an
// index, while SrcPredInv is a one-bit flag. VComp is split around BoolOp: Ge (6) is stored as 2
// in bits 43-44 and 1 in bit 47.
struct InstVsetp
{
    QUELMAR_INST_RECORD(InstVsetp)
    QUELMAR_INST_UINT(DestPredInv, 0, 3)
    QUELMAR_INST_UINT(DestPred, 3, 3)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Imm16, 20, 16)
    QUELMAR_INST_JOINED_ENUM(BSelect, VectorSelect, 28, 3, 49, 1)
    QUELMAR_INST_JOINED_ENUM(ASelect, VectorSelect, 36, 3, 48, 1)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_JOINED_ENUM(VComp, IComp, 43, 2, 47, 1)
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)
    QUELMAR_INST_BOOL(BVideo, 50)
};

} // namespace Quelmar::Graphics::Shader::Decoders
