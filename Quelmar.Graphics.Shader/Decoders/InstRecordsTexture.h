/*
 * Names the bit fields of the texture instruction words, one record type per encoding form, so
 * operands can be read by name. Each field gives its lowest bit and then its width: Imm13 at 36
 * with width 13 covers bits 36 to 48. Shared macros supply the fields that related forms have in
 * common, and each record adds its own. The records check nothing about the opcode, so a word has
 * to be matched to its form before its fields mean anything.
 */
#pragma once

#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"
#include "Quelmar.Graphics.Shader/Decoders/Lod.h"
#include "Quelmar.Graphics.Shader/Decoders/TexComp.h"
#include "Quelmar.Graphics.Shader/Decoders/TexDim.h"
#include "Quelmar.Graphics.Shader/Decoders/TexOffset.h"
#include "Quelmar.Graphics.Shader/Decoders/TexQuery.h"
#include "Quelmar.Graphics.Shader/Decoders/TexsTarget.h"
#include "Quelmar.Graphics.Shader/Decoders/TldsTarget.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Texture instructions. The bound forms name the texture by the 13-bit
// handle Imm13; the bindless forms (suffix B) read it from a register.

// Rd, Ra, Rb, the dimension and the component write mask, which every
// full-register form but TXQ has in the same place.
#define QUELMAR_INST_TEXTURE_FIELDS(Record)                                                                  \
    QUELMAR_INST_RECORD(Record)                                                                              \
    QUELMAR_INST_UINT(Rd, 0, 8)                                                                              \
    QUELMAR_INST_UINT(Ra, 8, 8)                                                                              \
    QUELMAR_INST_UINT(Rb, 20, 8)                                                                             \
    QUELMAR_INST_ENUM(Dim, TexDim, 28, 3)                                                                    \
    QUELMAR_INST_UINT(WMask, 31, 4)

// The enum field is called LodMode because a member called Lod would hide the enum type Lod inside
// the record.
struct InstTex
{
    QUELMAR_INST_TEXTURE_FIELDS(InstTex)
    QUELMAR_INST_UINT(Imm13, 36, 13)
    QUELMAR_INST_BOOL(Dc, 50)
    QUELMAR_INST_BOOL(Aoffi, 54)
    QUELMAR_INST_ENUM(LodMode, Lod, 55, 3)
};

// With no handle in bits 36 to 48, the options move down into that range: the offset flag from 54
// to 36 and LodMode from 55 to 37, both by 18 bits. Dc stays at 50. The flag is named Aoffib here,
// so code shared with InstTex cannot read it under one name.
struct InstTexB
{
    QUELMAR_INST_TEXTURE_FIELDS(InstTexB)
    QUELMAR_INST_BOOL(Aoffib, 36)
    QUELMAR_INST_ENUM(LodMode, Lod, 37, 3)
    QUELMAR_INST_BOOL(Dc, 50)
};

// Lod is a single flag here, not the three-bit mode of InstTex, and bit 50 is Ms where InstTex has
// Dc. Toff fills the one bit between the end of WMask (34) and the start of Imm13 (36).
struct InstTld
{
    QUELMAR_INST_TEXTURE_FIELDS(InstTld)
    QUELMAR_INST_BOOL(Toff, 35)
    QUELMAR_INST_UINT(Imm13, 36, 13)
    QUELMAR_INST_BOOL(Ms, 50)
    QUELMAR_INST_BOOL(Lod, 55)
};

// Unlike InstTexB, the options keep the positions they have in the bound form.
struct InstTldB
{
    QUELMAR_INST_TEXTURE_FIELDS(InstTldB)
    QUELMAR_INST_BOOL(Toff, 35)
    QUELMAR_INST_BOOL(Ms, 50)
    QUELMAR_INST_BOOL(Lod, 55)
};

// Offset and Comp lie on the bits InstTex uses for Aoffi and LodMode. An Offset of 2 with Comp 0
// sets only bit 55, which InstTex would read as LodMode 1.
struct InstTld4
{
    QUELMAR_INST_TEXTURE_FIELDS(InstTld4)
    QUELMAR_INST_UINT(Imm13, 36, 13)
    QUELMAR_INST_BOOL(Dc, 50)
    QUELMAR_INST_ENUM(Offset, TexOffset, 54, 2)
    QUELMAR_INST_ENUM(Comp, TexComp, 56, 2)
};

// Offset and Comp sit 18 bits lower than in InstTld4, the same move InstTexB makes.
struct InstTld4B
{
    QUELMAR_INST_TEXTURE_FIELDS(InstTld4B)
    QUELMAR_INST_ENUM(Offset, TexOffset, 36, 2)
    QUELMAR_INST_ENUM(Comp, TexComp, 38, 2)
    QUELMAR_INST_BOOL(Dc, 50)
};

struct InstTmml
{
    QUELMAR_INST_TEXTURE_FIELDS(InstTmml)
    QUELMAR_INST_UINT(Imm13, 36, 13)
};

struct InstTmmlB
{
    QUELMAR_INST_TEXTURE_FIELDS(InstTmmlB)
};

struct InstTxd
{
    QUELMAR_INST_TEXTURE_FIELDS(InstTxd)
    QUELMAR_INST_BOOL(Toff, 35)
    QUELMAR_INST_UINT(Imm13, 36, 13)
};

struct InstTxdB
{
    QUELMAR_INST_TEXTURE_FIELDS(InstTxdB)
    QUELMAR_INST_BOOL(Toff, 35)
};

// Query covers bits 22 to 27, inside the range other forms give to Rb, and there is no Dim. The
// shared field macro would declare both, so the fields are spelled out.
struct InstTxq
{
    QUELMAR_INST_RECORD(InstTxq)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_ENUM(Query, TexQuery, 22, 6)
    QUELMAR_INST_UINT(WMask, 31, 4)
    QUELMAR_INST_UINT(Imm13, 36, 13)
};

// Same layout as InstTxq without the handle.
struct InstTxqB
{
    QUELMAR_INST_RECORD(InstTxqB)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_ENUM(Query, TexQuery, 22, 6)
    QUELMAR_INST_UINT(WMask, 31, 4)
};

// Compact forms: a 4-bit target instead of separate dimension and option
// fields, two destination register pairs Rd and Rd2. The F16 forms have the
// same fields and pack their results as half-precision pairs.

#define QUELMAR_INST_TEXS_FIELDS(Record, TargetType)                                                         \
    QUELMAR_INST_RECORD(Record)                                                                              \
    QUELMAR_INST_UINT(Rd, 0, 8)                                                                              \
    QUELMAR_INST_UINT(Ra, 8, 8)                                                                              \
    QUELMAR_INST_UINT(Rb, 20, 8)                                                                             \
    QUELMAR_INST_UINT(Rd2, 28, 8)                                                                            \
    QUELMAR_INST_UINT(Imm13, 36, 13)                                                                         \
    QUELMAR_INST_UINT(WMask, 50, 3)                                                                          \
    QUELMAR_INST_ENUM(Target, TargetType, 53, 4)

// Matches the layout above up to bit 48. Bits 50 to 53 then hold Dc, Aoffi and Comp, where the
// other compact forms have WMask and the lowest bit of Target, so these forms carry neither a mask
// nor a target.
#define QUELMAR_INST_TLD4S_FIELDS(Record)                                                                    \
    QUELMAR_INST_RECORD(Record)                                                                              \
    QUELMAR_INST_UINT(Rd, 0, 8)                                                                              \
    QUELMAR_INST_UINT(Ra, 8, 8)                                                                              \
    QUELMAR_INST_UINT(Rb, 20, 8)                                                                             \
    QUELMAR_INST_UINT(Rd2, 28, 8)                                                                            \
    QUELMAR_INST_UINT(Imm13, 36, 13)                                                                         \
    QUELMAR_INST_BOOL(Dc, 50)                                                                                \
    QUELMAR_INST_BOOL(Aoffi, 51)                                                                             \
    QUELMAR_INST_ENUM(Comp, TexComp, 52, 2)

// Rd2 takes bits 28 to 35, which hold Dim, WMask and Toff in the full forms. That is why WMask
// sits at 50 here and is three bits wide, not four.
struct InstTexs
{
    QUELMAR_INST_TEXS_FIELDS(InstTexs, TexsTarget)
};

struct InstTexsF16
{
    QUELMAR_INST_TEXS_FIELDS(InstTexsF16, TexsTarget)
};

// Differs from InstTexs only in the enum that gives Target its meaning: the same four bits must
// not be read through TexsTarget.
struct InstTlds
{
    QUELMAR_INST_TEXS_FIELDS(InstTlds, TldsTarget)
};

struct InstTldsF16
{
    QUELMAR_INST_TEXS_FIELDS(InstTldsF16, TldsTarget)
};

struct InstTld4s
{
    QUELMAR_INST_TLD4S_FIELDS(InstTld4s)
};

struct InstTld4sF16
{
    QUELMAR_INST_TLD4S_FIELDS(InstTld4sF16)
};

#undef QUELMAR_INST_TEXTURE_FIELDS
#undef QUELMAR_INST_TEXS_FIELDS
#undef QUELMAR_INST_TLD4S_FIELDS

} // namespace Quelmar::Graphics::Shader::Decoders
