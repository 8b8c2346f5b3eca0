/*
 * Maps the bits of the floating-point instructions that compare values, or pick a minimum or
 * maximum, in double, single and paired half precision. The families differ in where the result
 * goes: some records have a destination register Rd, others two predicate numbers in the same low
 * bits. As a rule a record lists its operands and takes the rest from a macro shared by its
 * family, so an edit to a macro reaches all forms of that family, double precision included. The
 * macros are undefined at the end, since the arithmetic records define some under the same names.
 */
#pragma once

#include "Quelmar.Graphics.Shader/Decoders/BoolOp.h"
#include "Quelmar.Graphics.Shader/Decoders/FComp.h"
#include "Quelmar.Graphics.Shader/Decoders/HalfSwizzle.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Floating-point compare and minimum/maximum instructions.

// Operand B from a constant buffer.
#define QUELMAR_FP_CBUF                                                                                      \
    QUELMAR_INST_UINT(CbufOffset, 20, 14)                                                                    \
    QUELMAR_INST_UINT(CbufSlot, 34, 5)

// The two 10-bit half-precision immediates; BimmH1 keeps its top bit at bit 56.
#define QUELMAR_FP_BIMM                                                                                      \
    QUELMAR_INST_UINT(BimmH0, 20, 10)                                                                        \
    QUELMAR_INST_JOINED(BimmH1, 30, 9, 56, 1)

// Fields of FSET and DSET.
#define QUELMAR_FSET_FIELDS                                                                                  \
    QUELMAR_INST_UINT(SrcPred, 39, 3)                                                                        \
    QUELMAR_INST_BOOL(SrcPredInv, 42)                                                                        \
    QUELMAR_INST_BOOL(NegA, 43)                                                                              \
    QUELMAR_INST_BOOL(AbsB, 44)                                                                              \
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)                                                                 \
    QUELMAR_INST_BOOL(WriteCC, 47)                                                                           \
    QUELMAR_INST_ENUM(FComp, FComp, 48, 4)                                                                   \
    QUELMAR_INST_BOOL(BVal, 52)                                                                              \
    QUELMAR_INST_BOOL(NegB, 53)                                                                              \
    QUELMAR_INST_BOOL(AbsA, 54)

// Fields of FSETP and DSETP.
#define QUELMAR_FSETP_FIELDS                                                                                 \
    QUELMAR_INST_UINT(DestPredInv, 0, 3)                                                                     \
    QUELMAR_INST_UINT(DestPred, 3, 3)                                                                        \
    QUELMAR_INST_BOOL(NegB, 6)                                                                               \
    QUELMAR_INST_BOOL(AbsA, 7)                                                                               \
    QUELMAR_INST_UINT(SrcPred, 39, 3)                                                                        \
    QUELMAR_INST_BOOL(SrcPredInv, 42)                                                                        \
    QUELMAR_INST_BOOL(NegA, 43)                                                                              \
    QUELMAR_INST_BOOL(AbsB, 44)                                                                              \
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)                                                                 \
    QUELMAR_INST_ENUM(FComp, FComp, 48, 4)

// Fields of FMNMX and DMNMX.
#define QUELMAR_FMNMX_FIELDS                                                                                 \
    QUELMAR_INST_UINT(SrcPred, 39, 3)                                                                        \
    QUELMAR_INST_BOOL(SrcPredInv, 42)                                                                        \
    QUELMAR_INST_BOOL(NegB, 45)                                                                              \
    QUELMAR_INST_BOOL(AbsA, 46)                                                                              \
    QUELMAR_INST_BOOL(WriteCC, 47)                                                                           \
    QUELMAR_INST_BOOL(NegA, 48)                                                                              \
    QUELMAR_INST_BOOL(AbsB, 49)

// Fields every HSET2 and HSETP2 form has.
#define QUELMAR_HSET2_FIELDS                                                                                 \
    QUELMAR_INST_UINT(SrcPred, 39, 3)                                                                        \
    QUELMAR_INST_BOOL(SrcPredInv, 42)                                                                        \
    QUELMAR_INST_BOOL(NegA, 43)                                                                              \
    QUELMAR_INST_BOOL(AbsA, 44)                                                                              \
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)                                                                 \
    QUELMAR_INST_ENUM(SwizzleA, HalfSwizzle, 47, 2)

// SrcPred is a three-bit predicate number and SrcPredInv a single flag beside it at bit 42. The A
// and B modifiers are scattered, with NegA and AbsB at 43 and 44 but NegB and AbsA at 53 and 54,
// so they cannot be read as one group.
struct InstFsetR
{
    QUELMAR_INST_RECORD(InstFsetR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_FSET_FIELDS
};

// The top bit of Imm20 is bit 56, just beyond the last modifier at bit 54, and so does not disturb
// the FSET fields.
struct InstFsetI
{
    QUELMAR_INST_RECORD(InstFsetI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_FSET_FIELDS
};

struct InstFsetC
{
    QUELMAR_INST_RECORD(InstFsetC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_FSET_FIELDS
};

// Uses the same field macro as InstFsetR, so nothing in the fields says whether the operands are
// single or double precision; the record type carries that.
struct InstDsetR
{
    QUELMAR_INST_RECORD(InstDsetR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_FSET_FIELDS
};

struct InstDsetI
{
    QUELMAR_INST_RECORD(InstDsetI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_FSET_FIELDS
};

struct InstDsetC
{
    QUELMAR_INST_RECORD(InstDsetC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_FSET_FIELDS
};

// There is no Rd: bits 0 to 7 hold two predicate numbers and then NegB and AbsA. Despite its name,
// DestPredInv is a three-bit number like DestPred, not a flag like SrcPredInv. With the low eight
// bits equal to 0x0A, DestPredInv is 2 and DestPred is 1.
struct InstFsetpR
{
    QUELMAR_INST_RECORD(InstFsetpR)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_FSETP_FIELDS
    QUELMAR_INST_BOOL(WriteCC, 47)
};

// NegB and AbsA stay at bits 6 and 7 in the immediate form too, far from NegA and AbsB at 43 and
// 44.
struct InstFsetpI
{
    QUELMAR_INST_RECORD(InstFsetpI)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_FSETP_FIELDS
    QUELMAR_INST_BOOL(WriteCC, 47)
};

struct InstFsetpC
{
    QUELMAR_INST_RECORD(InstFsetpC)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_FSETP_FIELDS
    QUELMAR_INST_BOOL(WriteCC, 47)
};

// WriteCC is not read here, which is why the FSETP records add it themselves instead of taking it
// from the shared macro.
struct InstDsetpR
{
    QUELMAR_INST_RECORD(InstDsetpR)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_FSETP_FIELDS
};

struct InstDsetpI
{
    QUELMAR_INST_RECORD(InstDsetpI)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_FSETP_FIELDS
};

struct InstDsetpC
{
    QUELMAR_INST_RECORD(InstDsetpC)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_FSETP_FIELDS
};

// Rc occupies bits 39 to 46, the place of the predicate and BoolOp in the other compares, so this
// record has neither. It also reads no sign or absolute-value modifiers; FComp stays at bits 48 to
// 51 as in FSET.
struct InstFcmpR
{
    QUELMAR_INST_RECORD(InstFcmpR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_ENUM(FComp, FComp, 48, 4)
};

struct InstFcmpI
{
    QUELMAR_INST_RECORD(InstFcmpI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_ENUM(FComp, FComp, 48, 4)
};

struct InstFcmpC
{
    QUELMAR_INST_RECORD(InstFcmpC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_ENUM(FComp, FComp, 48, 4)
};

// Has the same fields at the same bits as InstFcmpC. Code that handles both must go by the type to
// know which form it has.
struct InstFcmpRc
{
    QUELMAR_INST_RECORD(InstFcmpRc)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_ENUM(FComp, FComp, 48, 4)
};

// FComp lies in bits 35 to 38 and Bval at bit 49, which is possible only because a register
// operand leaves the bits above Rb free. The other HSET2 forms move both fields.
struct InstHset2R
{
    QUELMAR_INST_RECORD(InstHset2R)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_ENUM(SwizzleB, HalfSwizzle, 28, 2)
    QUELMAR_INST_BOOL(AbsB, 30)
    QUELMAR_INST_BOOL(NegB, 31)
    QUELMAR_INST_ENUM(FComp, FComp, 35, 4)
    QUELMAR_HSET2_FIELDS
    QUELMAR_INST_BOOL(Bval, 49)
};

// The immediates fill bits 20 to 38, so FComp goes to bits 49 to 52 and Bval to bit 53. Reading
// FComp with the register form's positions would return part of BimmH1.
struct InstHset2I
{
    QUELMAR_INST_RECORD(InstHset2I)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_BIMM
    QUELMAR_HSET2_FIELDS
    QUELMAR_INST_ENUM(FComp, FComp, 49, 4)
    QUELMAR_INST_BOOL(Bval, 53)
};

// FComp and Bval are placed as in InstHset2I, since the constant-buffer slot also reaches bit 38.
// Bit 56 is free to be NegB because there is no split immediate.
struct InstHset2C
{
    QUELMAR_INST_RECORD(InstHset2C)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_HSET2_FIELDS
    QUELMAR_INST_ENUM(FComp, FComp, 49, 4)
    QUELMAR_INST_BOOL(Bval, 53)
    QUELMAR_INST_BOOL(NegB, 56)
};

// Shares its macro with HSET2, but bits 0 to 5 hold two three-bit predicate numbers in place of
// Rd, and bit 49 is HAnd where InstHset2R has Bval. Bits 6 and 7 are not read, as NegB and AbsA
// are at 31 and 44 here, unlike in FSETP.
struct InstHsetp2R
{
    QUELMAR_INST_RECORD(InstHsetp2R)
    QUELMAR_INST_UINT(DestPredInv, 0, 3)
    QUELMAR_INST_UINT(DestPred, 3, 3)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_ENUM(SwizzleB, HalfSwizzle, 28, 2)
    QUELMAR_INST_BOOL(AbsB, 30)
    QUELMAR_INST_BOOL(NegB, 31)
    QUELMAR_INST_ENUM(FComp, FComp, 35, 4)
    QUELMAR_HSET2_FIELDS
    QUELMAR_INST_BOOL(HAnd, 49)
};

// HAnd follows FComp at bit 53, the position of Bval in InstHset2I, so the two records differ in
// what that bit means.
struct InstHsetp2I
{
    QUELMAR_INST_RECORD(InstHsetp2I)
    QUELMAR_INST_UINT(DestPredInv, 0, 3)
    QUELMAR_INST_UINT(DestPred, 3, 3)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_BIMM
    QUELMAR_HSET2_FIELDS
    QUELMAR_INST_ENUM(FComp, FComp, 49, 4)
    QUELMAR_INST_BOOL(HAnd, 53)
};

// AbsB is read at bit 54 as well as NegB at bit 56; in the register form they are neighbours at
// bits 30 and 31.
struct InstHsetp2C
{
    QUELMAR_INST_RECORD(InstHsetp2C)
    QUELMAR_INST_UINT(DestPredInv, 0, 3)
    QUELMAR_INST_UINT(DestPred, 3, 3)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_HSET2_FIELDS
    QUELMAR_INST_ENUM(FComp, FComp, 49, 4)
    QUELMAR_INST_BOOL(HAnd, 53)
    QUELMAR_INST_BOOL(AbsB, 54)
    QUELMAR_INST_BOOL(NegB, 56)
};

// No field is set aside for choosing minimum or maximum; the predicate number with its inversion
// flag is the only selector in the record. The operand modifiers and WriteCC at bits 45 to 49 are
// placed as in the FADD records.
struct InstFmnmxR
{
    QUELMAR_INST_RECORD(InstFmnmxR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_FMNMX_FIELDS
};

struct InstFmnmxI
{
    QUELMAR_INST_RECORD(InstFmnmxI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_FMNMX_FIELDS
};

// The constant-buffer slot ends at bit 38, directly below SrcPred at bit 39, so widening either
// one would make them collide.
struct InstFmnmxC
{
    QUELMAR_INST_RECORD(InstFmnmxC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_FMNMX_FIELDS
};

// Takes the whole FMNMX macro, WriteCC included, so unlike the DSETP records this double-precision
// family has the same fields as its single-precision counterpart.
struct InstDmnmxR
{
    QUELMAR_INST_RECORD(InstDmnmxR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_FMNMX_FIELDS
};

struct InstDmnmxI
{
    QUELMAR_INST_RECORD(InstDmnmxI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_FMNMX_FIELDS
};

// Its layout equals that of InstFmnmxC, which leaves the type as the sole sign of operand
// precision.
struct InstDmnmxC
{
    QUELMAR_INST_RECORD(InstDmnmxC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_FP_CBUF
    QUELMAR_FMNMX_FIELDS
};

#undef QUELMAR_FP_CBUF
#undef QUELMAR_FP_BIMM
#undef QUELMAR_FSET_FIELDS
#undef QUELMAR_FSETP_FIELDS
#undef QUELMAR_FMNMX_FIELDS
#undef QUELMAR_HSET2_FIELDS

} // namespace Quelmar::Graphics::Shader::Decoders
