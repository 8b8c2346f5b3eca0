/*
 * Lays out, bit by bit, the instructions that convert float to float, float to integer, integer to
 * float and integer to integer. Each record covers one instruction in one form, and the last
 * letter of its name tells where operand B comes from. A field entry gives a first bit and a
 * width; a joined entry adds a second such pair for the upper part of the value. The records share
 * no state, but the caller must know which one fits before reading a word, because the same bit
 * means different things from family to family.
 */
#pragma once

#include "Quelmar.Graphics.Shader/Decoders/ByteSel.h"
#include "Quelmar.Graphics.Shader/Decoders/DstFmt.h"
#include "Quelmar.Graphics.Shader/Decoders/IDstFmt.h"
#include "Quelmar.Graphics.Shader/Decoders/ISrcDstFmt.h"
#include "Quelmar.Graphics.Shader/Decoders/ISrcFmt.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"
#include "Quelmar.Graphics.Shader/Decoders/IntegerRound.h"
#include "Quelmar.Graphics.Shader/Decoders/RoundMode2.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Conversions between floating-point and integer formats. The source is
// operand B of the form: Rb, the 20-bit immediate, or a constant-buffer word.
// Some formats are stored in two places; the bit beside the pair is the
// format's top bit.

struct InstF2fR
{
    // RoundMode is split around Sh: bits 39 and 40 are its low two bits and bit 42 is its third,
    // so bits 39 and 42 set with bit 40 clear give 1 + 4 = 5. Three adjacent bits from 39 would
    // wrongly take in Sh at bit 41.
    QUELMAR_INST_RECORD(InstF2fR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_ENUM(DstFmt, DstFmt, 8, 2)
    QUELMAR_INST_ENUM(SrcFmt, DstFmt, 10, 2)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_JOINED_ENUM(RoundMode, IntegerRound, 39, 2, 42, 1)
    QUELMAR_INST_BOOL(Sh, 41)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(AbsB, 49)
    QUELMAR_INST_BOOL(Sat, 50)
};

// Imm20 takes its low 19 bits from bits 20 to 38 and its top bit from bit 56, so bit 56 alone
// gives 0x80000.
struct InstF2fI
{
    QUELMAR_INST_RECORD(InstF2fI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_ENUM(DstFmt, DstFmt, 8, 2)
    QUELMAR_INST_ENUM(SrcFmt, DstFmt, 10, 2)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_JOINED_ENUM(RoundMode, IntegerRound, 39, 2, 42, 1)
    QUELMAR_INST_BOOL(Sh, 41)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(AbsB, 49)
    QUELMAR_INST_BOOL(Sat, 50)
};

// CbufOffset in bits 20 to 33 and CbufSlot in bits 34 to 38 together fill the 19 bits that hold
// the low part of Imm20 in the immediate form.
struct InstF2fC
{
    QUELMAR_INST_RECORD(InstF2fC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_ENUM(DstFmt, DstFmt, 8, 2)
    QUELMAR_INST_ENUM(SrcFmt, DstFmt, 10, 2)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_JOINED_ENUM(RoundMode, IntegerRound, 39, 2, 42, 1)
    QUELMAR_INST_BOOL(Sh, 41)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(AbsB, 49)
    QUELMAR_INST_BOOL(Sat, 50)
};

// RoundMode is a two-bit value of a different enum from the one in the F2F records, and bit 42 is
// not part of it. IDstFmt has three bits, the third at bit 12, while SrcFmt has two.
struct InstF2iR
{
    QUELMAR_INST_RECORD(InstF2iR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_JOINED_ENUM(IDstFmt, IDstFmt, 8, 2, 12, 1)
    QUELMAR_INST_ENUM(SrcFmt, DstFmt, 10, 2)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_ENUM(RoundMode, RoundMode2, 39, 2)
    QUELMAR_INST_BOOL(Sh, 41)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(AbsB, 49)
};

// There is no Sat field as in InstF2fI, so bit 50 is not read.
struct InstF2iI
{
    QUELMAR_INST_RECORD(InstF2iI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_JOINED_ENUM(IDstFmt, IDstFmt, 8, 2, 12, 1)
    QUELMAR_INST_ENUM(SrcFmt, DstFmt, 10, 2)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_ENUM(RoundMode, RoundMode2, 39, 2)
    QUELMAR_INST_BOOL(Sh, 41)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(AbsB, 49)
};

struct InstF2iC
{
    QUELMAR_INST_RECORD(InstF2iC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_JOINED_ENUM(IDstFmt, IDstFmt, 8, 2, 12, 1)
    QUELMAR_INST_ENUM(SrcFmt, DstFmt, 10, 2)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_ENUM(RoundMode, RoundMode2, 39, 2)
    QUELMAR_INST_BOOL(Sh, 41)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(AbsB, 49)
};

// Bits 41 and 42 are ByteSel here, whereas the F2F records use them for Sh and the top bit of
// RoundMode. ISrcFmt finds its third bit at bit 13, and no rounding mode is read.
struct InstI2fR
{
    QUELMAR_INST_RECORD(InstI2fR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_ENUM(DstFmt, DstFmt, 8, 2)
    QUELMAR_INST_JOINED_ENUM(ISrcFmt, ISrcFmt, 10, 2, 13, 1)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_ENUM(ByteSel, ByteSel, 41, 2)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(AbsB, 49)
};

struct InstI2fI
{
    QUELMAR_INST_RECORD(InstI2fI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_ENUM(DstFmt, DstFmt, 8, 2)
    QUELMAR_INST_JOINED_ENUM(ISrcFmt, ISrcFmt, 10, 2, 13, 1)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_ENUM(ByteSel, ByteSel, 41, 2)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(AbsB, 49)
};

struct InstI2fC
{
    QUELMAR_INST_RECORD(InstI2fC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_ENUM(DstFmt, DstFmt, 8, 2)
    QUELMAR_INST_JOINED_ENUM(ISrcFmt, ISrcFmt, 10, 2, 13, 1)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_ENUM(ByteSel, ByteSel, 41, 2)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(AbsB, 49)
};

// Source and destination share one enum, with their third bits at 13 and 12: bits 8 and 12 set
// with bit 9 clear make IDstFmt 1 + 4 = 5. Of the conversion records, the I2I ones alone carry
// WriteCC.
struct InstI2iR
{
    QUELMAR_INST_RECORD(InstI2iR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_JOINED_ENUM(IDstFmt, ISrcDstFmt, 8, 2, 12, 1)
    QUELMAR_INST_JOINED_ENUM(ISrcFmt, ISrcDstFmt, 10, 2, 13, 1)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_ENUM(ByteSel, ByteSel, 41, 2)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(AbsB, 49)
    QUELMAR_INST_BOOL(Sat, 50)
};

struct InstI2iI
{
    QUELMAR_INST_RECORD(InstI2iI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_JOINED_ENUM(IDstFmt, ISrcDstFmt, 8, 2, 12, 1)
    QUELMAR_INST_JOINED_ENUM(ISrcFmt, ISrcDstFmt, 10, 2, 13, 1)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_ENUM(ByteSel, ByteSel, 41, 2)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(AbsB, 49)
    QUELMAR_INST_BOOL(Sat, 50)
};

struct InstI2iC
{
    QUELMAR_INST_RECORD(InstI2iC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_JOINED_ENUM(IDstFmt, ISrcDstFmt, 8, 2, 12, 1)
    QUELMAR_INST_JOINED_ENUM(ISrcFmt, ISrcDstFmt, 10, 2, 13, 1)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_ENUM(ByteSel, ByteSel, 41, 2)
    QUELMAR_INST_BOOL(NegB, 45)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(AbsB, 49)
    QUELMAR_INST_BOOL(Sat, 50)
};

} // namespace Quelmar::Graphics::Shader::Decoders
