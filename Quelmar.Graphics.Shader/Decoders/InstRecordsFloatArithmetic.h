/*
 * Gives the bit positions of the operands and modifiers of floating-point add, multiply and fused
 * multiply-add, in double, single and paired half precision. Each record names its own destination
 * and operands, then pulls in macros for the field groups that several records share, so changing
 * one macro moves those bits in every record that uses it. The position of a modifier depends on
 * the form: wide operands such as a 32-bit immediate push it to higher bits. The macros are
 * undefined at the end because another header defines some of the same names, and leaving them set
 * could cause a clash if the bodies ever differ.
 */
#pragma once

#include "Quelmar.Graphics.Shader/Decoders/HalfSwizzle.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"
#include "Quelmar.Graphics.Shader/Decoders/MultiplyScale.h"
#include "Quelmar.Graphics.Shader/Decoders/OFmt.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Floating-point arithmetic: double and single precision add, multiply and
// fused multiply-add, and the half-precision pair instructions. In
// InstHfma232i the A swizzle and NegC lie inside the 32-bit immediate, and
// the same bits are read as both.

// Operand B from a constant buffer.
#define QUELMAR_FP_CBUF                                                                                      \
    QUELMAR_INST_UINT(CbufOffset, 20, 14)                                                                    \
    QUELMAR_INST_UINT(CbufSlot, 34, 5)

// The two 10-bit half-precision immediates; BimmH1 keeps its top bit at bit 56.
#define QUELMAR_FP_BIMM                                                                                      \
    QUELMAR_INST_UINT(BimmH0, 20, 10)                                                                        \
    QUELMAR_INST_JOINED(BimmH1, 30, 9, 56, 1)

// Modifiers of DADD and FADD.
#define QUELMAR_FP_ADD_MODIFIERS                                                                             \
    QUELMAR_INST_BOOL(NegB, 45)                                                                              \
    QUELMAR_INST_BOOL(AbsA, 46)                                                                              \
    QUELMAR_INST_BOOL(WriteCC, 47)                                                                           \
    QUELMAR_INST_BOOL(NegA, 48)                                                                              \
    QUELMAR_INST_BOOL(AbsB, 49)

// Modifiers of DFMA and FFMA; NegA negates the product.
#define QUELMAR_FP_FMA_MODIFIERS                                                                             \
    QUELMAR_INST_BOOL(WriteCC, 47)                                                                           \
    QUELMAR_INST_BOOL(NegA, 48)                                                                              \
    QUELMAR_INST_BOOL(NegC, 49)

// Modifiers of FMUL; NegA negates the product.
#define QUELMAR_FP_FMUL_MODIFIERS                                                                            \
    QUELMAR_INST_ENUM(MultiplyScale, MultiplyScale, 41, 3)                                                   \
    QUELMAR_INST_BOOL(WriteCC, 47)                                                                           \
    QUELMAR_INST_BOOL(NegA, 48)                                                                              \
    QUELMAR_INST_BOOL(Sat, 50)

// Operand A and the output format of the half-precision pairs.
#define QUELMAR_HALF_A_FIELDS                                                                                \
    QUELMAR_INST_BOOL(AbsA, 44)                                                                              \
    QUELMAR_INST_ENUM(SwizzleA, HalfSwizzle, 47, 2)                                                          \
    QUELMAR_INST_ENUM(OFmt, OFmt, 49, 2)

// Fields of the HFMA2 forms with an immediate or constant-buffer operand; SwizzleC is the swizzle of the
// register operand Rc.
#define QUELMAR_HFMA2_FIELDS                                                                                 \
    QUELMAR_INST_UINT(Rc, 39, 8)                                                                             \
    QUELMAR_INST_ENUM(SwizzleA, HalfSwizzle, 47, 2)                                                          \
    QUELMAR_INST_ENUM(OFmt, OFmt, 49, 2)                                                                     \
    QUELMAR_INST_BOOL(NegC, 51)                                                                              \
    QUELMAR_INST_BOOL(Sat, 52)                                                                               \
    QUELMAR_INST_ENUM(SwizzleC, HalfSwizzle, 53, 2)

// The modifiers of A and B are interleaved rather than grouped: NegB is bit 45 and AbsB bit 49,
// with AbsA at 46 and NegA at 48 between them. There is no saturation field, unlike in InstFaddR.
struct InstDaddR
{
    QUELMAR_INST_RECORD(InstDaddR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_FP_ADD_MODIFIERS
};

// The immediate surrounds the modifiers: its low 19 bits end at bit 38 and its top bit is at 56,
// so bits 45 to 49 stay free for them.
struct InstDaddI
{
    QUELMAR_INST_RECORD(InstDaddI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_FP_ADD_MODIFIERS
};

struct InstDaddC
{
    QUELMAR_INST_RECORD(InstDaddC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_FP_ADD_MODIFIERS
};

// Rc fills bits 39 to 46, which covers the places of NegB and AbsA in the add records. That leaves
// room for fewer modifiers, and bit 49 means NegC here instead of AbsB.
struct InstDfmaR
{
    QUELMAR_INST_RECORD(InstDfmaR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_FP_FMA_MODIFIERS
};

struct InstDfmaI
{
    QUELMAR_INST_RECORD(InstDfmaI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_FP_FMA_MODIFIERS
};

// The constant-buffer fields end at bit 38 and Rc starts at bit 39, so the two operands touch
// without overlapping.
struct InstDfmaC
{
    QUELMAR_INST_RECORD(InstDfmaC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_FP_FMA_MODIFIERS
};

// Every field has the same position as in InstDfmaC. The bits read here cannot tell the two forms
// apart, so that choice has to be made before a record is picked, and a layout change in one
// probably belongs in the other too.
struct InstDfmaRc
{
    QUELMAR_INST_RECORD(InstDfmaRc)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_FP_FMA_MODIFIERS
};

// One sign bit is enough for a product, since negating either operand gives the same result; NegA
// therefore serves for both and there is no NegB.
struct InstDmulR
{
    QUELMAR_INST_RECORD(InstDmulR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(NegA, 48)
};

struct InstDmulI
{
    QUELMAR_INST_RECORD(InstDmulI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(NegA, 48)
};

struct InstDmulC
{
    QUELMAR_INST_RECORD(InstDmulC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(NegA, 48)
};

// Same layout as InstDaddR with Sat added at bit 50, just above the shared modifiers. Sat is kept
// out of the shared macro because the double-precision records have no such field.
struct InstFaddR
{
    QUELMAR_INST_RECORD(InstFaddR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_FP_ADD_MODIFIERS
    QUELMAR_INST_BOOL(Sat, 50)
};

struct InstFaddI
{
    QUELMAR_INST_RECORD(InstFaddI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_FP_ADD_MODIFIERS
    QUELMAR_INST_BOOL(Sat, 50)
};

struct InstFaddC
{
    QUELMAR_INST_RECORD(InstFaddC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_FP_ADD_MODIFIERS
    QUELMAR_INST_BOOL(Sat, 50)
};

// Imm32 covers bits 20 to 51, which swallows the usual modifier positions, so the modifiers move
// to bit 52 and above in a different order. NegA and AbsB are at 56 and 57, and bit 55, which is
// Sat in InstFmul32i, is not read here.
struct InstFadd32i
{
    QUELMAR_INST_RECORD(InstFadd32i)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm32, 20, 32)
    QUELMAR_INST_BOOL(WriteCC, 52)
    QUELMAR_INST_BOOL(NegB, 53)
    QUELMAR_INST_BOOL(AbsA, 54)
    QUELMAR_INST_BOOL(NegA, 56)
    QUELMAR_INST_BOOL(AbsB, 57)
};

// Sat is bit 50, as in the FADD records, and follows NegC at bit 49.
struct InstFfmaR
{
    QUELMAR_INST_RECORD(InstFfmaR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_FP_FMA_MODIFIERS
    QUELMAR_INST_BOOL(Sat, 50)
};

struct InstFfmaI
{
    QUELMAR_INST_RECORD(InstFfmaI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_FP_FMA_MODIFIERS
    QUELMAR_INST_BOOL(Sat, 50)
};

struct InstFfmaC
{
    QUELMAR_INST_RECORD(InstFfmaC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_FP_FMA_MODIFIERS
    QUELMAR_INST_BOOL(Sat, 50)
};

// Matches InstFfmaC field for field, so only the record type tells later code which of the two
// forms it is handling.
struct InstFfmaRc
{
    QUELMAR_INST_RECORD(InstFfmaRc)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_FP_FMA_MODIFIERS
    QUELMAR_INST_BOOL(Sat, 50)
};

// The immediate runs over bits 39 to 46, where the other FFMA records keep Rc, so this form has no
// Rc field although NegC is still read. The modifiers sit above the immediate, from bit 52.
struct InstFfma32i
{
    QUELMAR_INST_RECORD(InstFfma32i)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm32, 20, 32)
    QUELMAR_INST_BOOL(WriteCC, 52)
    QUELMAR_INST_BOOL(Sat, 55)
    QUELMAR_INST_BOOL(NegA, 56)
    QUELMAR_INST_BOOL(NegC, 57)
};

// MultiplyScale is a three-bit value in bits 41 to 43; bits 41 and 43 set with bit 42 clear give 1
// + 4 = 5. The DMUL records have no scale and no saturation.
struct InstFmulR
{
    QUELMAR_INST_RECORD(InstFmulR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_FP_FMUL_MODIFIERS
};

struct InstFmulI
{
    QUELMAR_INST_RECORD(InstFmulI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_FP_FMUL_MODIFIERS
};

struct InstFmulC
{
    QUELMAR_INST_RECORD(InstFmulC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_FP_FMUL_MODIFIERS
};

// Neither MultiplyScale nor NegA is read in this form. Bits 41 to 43 and 48, which hold them in
// the other FMUL records, belong to the immediate here.
struct InstFmul32i
{
    QUELMAR_INST_RECORD(InstFmul32i)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm32, 20, 32)
    QUELMAR_INST_BOOL(WriteCC, 52)
    QUELMAR_INST_BOOL(Sat, 55)
};

// Rb needs only bits 20 to 27, so the B modifiers and Sat fit right above it, from bit 28 to bit
// 32. The immediate and constant-buffer forms use those bits for the operand and have to keep Sat
// elsewhere.
struct InstHadd2R
{
    QUELMAR_INST_RECORD(InstHadd2R)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_ENUM(SwizzleB, HalfSwizzle, 28, 2)
    QUELMAR_INST_BOOL(AbsB, 30)
    QUELMAR_INST_BOOL(NegB, 31)
    QUELMAR_INST_BOOL(Sat, 32)
    QUELMAR_INST_BOOL(NegA, 43)
    QUELMAR_HALF_A_FIELDS
};

// BimmH1 joins bits 30 to 38 with bit 56 as its tenth bit: bits 30 and 56 set give 1 + 512 =
// 0x201. BimmH0 is ten adjacent bits and needs no joining. Sat is at bit 52, not 32.
struct InstHadd2I
{
    QUELMAR_INST_RECORD(InstHadd2I)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_BIMM
    QUELMAR_INST_BOOL(NegA, 43)
    QUELMAR_HALF_A_FIELDS
    QUELMAR_INST_BOOL(Sat, 52)
};

// Bit 56 is NegB here but the top bit of BimmH1 in InstHadd2I, so the two forms must not be read
// through each other's record. There is no swizzle field for B.
struct InstHadd2C
{
    QUELMAR_INST_RECORD(InstHadd2C)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_INST_BOOL(NegA, 43)
    QUELMAR_HALF_A_FIELDS
    QUELMAR_INST_BOOL(Sat, 52)
    QUELMAR_INST_BOOL(AbsB, 54)
    QUELMAR_INST_BOOL(NegB, 56)
};

// SwizzleA moves from bit 47 to bit 53 to clear the immediate. Bit 52 is Sat, whereas the
// single-precision InstFadd32i has WriteCC there.
struct InstHadd232i
{
    QUELMAR_INST_RECORD(InstHadd232i)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm32, 20, 32)
    QUELMAR_INST_BOOL(Sat, 52)
    QUELMAR_INST_ENUM(SwizzleA, HalfSwizzle, 53, 2)
    QUELMAR_INST_BOOL(NegA, 56)
};

// NegA is bit 31 in this form, the place of NegB in InstHadd2R, while the other two HMUL2 forms
// that read it have it at bit 43.
struct InstHmul2R
{
    QUELMAR_INST_RECORD(InstHmul2R)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_ENUM(SwizzleB, HalfSwizzle, 28, 2)
    QUELMAR_INST_BOOL(AbsB, 30)
    QUELMAR_INST_BOOL(NegA, 31)
    QUELMAR_INST_BOOL(Sat, 32)
    QUELMAR_HALF_A_FIELDS
};

struct InstHmul2I
{
    QUELMAR_INST_RECORD(InstHmul2I)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_BIMM
    QUELMAR_INST_BOOL(NegA, 43)
    QUELMAR_HALF_A_FIELDS
    QUELMAR_INST_BOOL(Sat, 52)
};

// AbsB is at bit 54 as in InstHadd2C, but no NegB is read from bit 56, as the sign of the product
// is carried by NegA alone.
struct InstHmul2C
{
    QUELMAR_INST_RECORD(InstHmul2C)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_INST_BOOL(NegA, 43)
    QUELMAR_HALF_A_FIELDS
    QUELMAR_INST_BOOL(Sat, 52)
    QUELMAR_INST_BOOL(AbsB, 54)
};

// Bit 56 is not read as NegA, unlike in InstHadd232i.
struct InstHmul232i
{
    QUELMAR_INST_RECORD(InstHmul232i)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm32, 20, 32)
    QUELMAR_INST_BOOL(Sat, 52)
    QUELMAR_INST_ENUM(SwizzleA, HalfSwizzle, 53, 2)
};

// Bit 30 is NegC here, though it is AbsB in InstHadd2R and InstHmul2R. This form does not use the
// shared HFMA2 macro because NegC, Sat and SwizzleC sit at 30, 32 and 35 rather than 51, 52 and
// 53.
struct InstHfma2R
{
    QUELMAR_INST_RECORD(InstHfma2R)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_ENUM(SwizzleB, HalfSwizzle, 28, 2)
    QUELMAR_INST_BOOL(NegC, 30)
    QUELMAR_INST_BOOL(NegA, 31)
    QUELMAR_INST_BOOL(Sat, 32)
    QUELMAR_INST_ENUM(SwizzleC, HalfSwizzle, 35, 2)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_ENUM(SwizzleA, HalfSwizzle, 47, 2)
    QUELMAR_INST_ENUM(OFmt, OFmt, 49, 2)
};

// No NegA is read, as bit 56, its place in the constant-buffer forms, is the top bit of BimmH1.
struct InstHfma2I
{
    QUELMAR_INST_RECORD(InstHfma2I)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_BIMM
    QUELMAR_HFMA2_FIELDS
};

struct InstHfma2C
{
    QUELMAR_INST_RECORD(InstHfma2C)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_HFMA2_FIELDS
    QUELMAR_INST_BOOL(NegA, 56)
};

// Identical in layout to InstHfma2C, including NegA at bit 56, so the distinction rests on the
// type alone.
struct InstHfma2Rc
{
    QUELMAR_INST_RECORD(InstHfma2Rc)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_HFMA2_FIELDS
    QUELMAR_INST_BOOL(NegA, 56)
};

// Bit n of the word is bit n - 20 of Imm32, so SwizzleA is immediate bits 27 and 28 and NegC is
// immediate bit 31. An immediate of 0x80000000 thus also reads as NegC set with a SwizzleA value
// of 0.
struct InstHfma232i
{
    QUELMAR_INST_RECORD(InstHfma232i)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm32, 20, 32)
    QUELMAR_INST_ENUM(SwizzleA, HalfSwizzle, 47, 2)
    QUELMAR_INST_BOOL(NegC, 51)
};

#undef QUELMAR_FP_CBUF
#undef QUELMAR_FP_BIMM
#undef QUELMAR_FP_ADD_MODIFIERS
#undef QUELMAR_FP_FMA_MODIFIERS
#undef QUELMAR_FP_FMUL_MODIFIERS
#undef QUELMAR_HALF_A_FIELDS
#undef QUELMAR_HFMA2_FIELDS

} // namespace Quelmar::Graphics::Shader::Decoders
