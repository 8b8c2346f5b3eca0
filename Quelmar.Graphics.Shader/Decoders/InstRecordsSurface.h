/*
 * Lays out the surface instructions from shared field macros, so that each record adds just what
 * sets it apart, chiefly how the image is named. Rd, Ra and Dim have the same position in each
 * family: atomics, component access, raw access and reductions. The macros also declare the record
 * itself, so the name passed in has to be that of the enclosing struct. They are undefined at the
 * end and exist only within this header, so a new record must be placed before that point.
 */
#pragma once

#include "Quelmar.Graphics.Shader/Decoders/CacheOpLd.h"
#include "Quelmar.Graphics.Shader/Decoders/CacheOpSt.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"
#include "Quelmar.Graphics.Shader/Decoders/SuDim.h"
#include "Quelmar.Graphics.Shader/Decoders/SuRgba.h"
#include "Quelmar.Graphics.Shader/Decoders/SuSize.h"
#include "Quelmar.Graphics.Shader/Decoders/SuatomOp.h"
#include "Quelmar.Graphics.Shader/Decoders/SuatomSize.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Surface (storage image) instructions. The bound forms name the image by
// the 13-bit handle Imm13; the bindless forms (suffix B) read it from Rc.
// Ba: the first coordinate is a byte offset rather than an element index.

#define QUELMAR_INST_SU_IMM13 QUELMAR_INST_UINT(Imm13, 36, 13)
// Rc covers bits 39-46 and Imm13 bits 36-48. The two overlap, so a record can use one or the other
// but not both.
#define QUELMAR_INST_SU_RC QUELMAR_INST_UINT(Rc, 39, 8)

// Atomics: Rd receives the result, Rb (and Rb + 1 for compare-and-swap)
// holds the operands.
#define QUELMAR_INST_SUATOM_FIELDS(Record)                                                                   \
    QUELMAR_INST_RECORD(Record)                                                                              \
    QUELMAR_INST_UINT(Rd, 0, 8)                                                                              \
    QUELMAR_INST_UINT(Ra, 8, 8)                                                                              \
    QUELMAR_INST_UINT(Rb, 20, 8)                                                                             \
    QUELMAR_INST_BOOL(Ba, 28)                                                                                \
    QUELMAR_INST_ENUM(Dim, SuDim, 33, 3)

// Component loads and stores: Rd is the first destination of a load, the
// first value register of a store.
#define QUELMAR_INST_SU_COMPONENT_FIELDS(Record, CacheOpType)                                                \
    QUELMAR_INST_RECORD(Record)                                                                              \
    QUELMAR_INST_UINT(Rd, 0, 8)                                                                              \
    QUELMAR_INST_UINT(Ra, 8, 8)                                                                              \
    QUELMAR_INST_ENUM(Rgba, SuRgba, 20, 4)                                                                   \
    QUELMAR_INST_ENUM(CacheOp, CacheOpType, 24, 2)                                                           \
    QUELMAR_INST_ENUM(Dim, SuDim, 33, 3)

// Raw loads and stores of whole elements.
#define QUELMAR_INST_SU_DATA_FIELDS(Record, CacheOpType)                                                     \
    QUELMAR_INST_RECORD(Record)                                                                              \
    QUELMAR_INST_UINT(Rd, 0, 8)                                                                              \
    QUELMAR_INST_UINT(Ra, 8, 8)                                                                              \
    QUELMAR_INST_ENUM(Size, SuSize, 20, 3)                                                                   \
    QUELMAR_INST_BOOL(Ba, 23)                                                                                \
    QUELMAR_INST_ENUM(CacheOp, CacheOpType, 24, 2)                                                           \
    QUELMAR_INST_ENUM(Dim, SuDim, 33, 3)

// Reductions: Rd is the value register. Op holds a reduction operation
// numbered as SuatomOp 0-7.
#define QUELMAR_INST_SURED_FIELDS(Record)                                                                    \
    QUELMAR_INST_RECORD(Record)                                                                              \
    QUELMAR_INST_UINT(Rd, 0, 8)                                                                              \
    QUELMAR_INST_UINT(Ra, 8, 8)                                                                              \
    QUELMAR_INST_ENUM(Size, SuatomSize, 20, 3)                                                               \
    QUELMAR_INST_BOOL(Ba, 23)                                                                                \
    QUELMAR_INST_UINT(Op, 24, 3)                                                                             \
    QUELMAR_INST_ENUM(Dim, SuDim, 33, 3)

// Imm13 covers bits 36-48, so Size is at 51-53 here rather than at 36 as in the bindless form. Op
// fills the gap between Ba at 28 and Dim at 33.
struct InstSuatom
{
    QUELMAR_INST_SUATOM_FIELDS(InstSuatom)
    QUELMAR_INST_ENUM(Op, SuatomOp, 29, 4)
    QUELMAR_INST_SU_IMM13
    QUELMAR_INST_ENUM(Size, SuatomSize, 51, 3)
};

// SuatomB and SuatomB2 are two opcode rows of one layout.
#define QUELMAR_INST_SUATOM_B_FIELDS(Record)                                                                 \
    QUELMAR_INST_SUATOM_FIELDS(Record)                                                                       \
    QUELMAR_INST_ENUM(Op, SuatomOp, 29, 4)                                                                   \
    QUELMAR_INST_ENUM(Size, SuatomSize, 36, 3)                                                               \
    QUELMAR_INST_SU_RC

// With the handle in a register, bits 36-38 are free and hold Size, directly below Rc.
struct InstSuatomB
{
    QUELMAR_INST_SUATOM_B_FIELDS(InstSuatomB)
};

// A distinct type with the same fields, so code written for one form has to be instantiated or
// repeated for the other. The shared macro keeps the two layouts equal.
struct InstSuatomB2
{
    QUELMAR_INST_SUATOM_B_FIELDS(InstSuatomB2)
};

// No Op field is declared, since the operation is fixed by the opcode. Comparand and new value
// share the consecutive registers Rb and Rb + 1.
struct InstSuatomCas
{
    QUELMAR_INST_SUATOM_FIELDS(InstSuatomCas)
    QUELMAR_INST_SU_IMM13
    QUELMAR_INST_ENUM(Size, SuatomSize, 51, 3)
};

// Size moves to 36-38 as in the other bindless atomics; code shared with the bound form should
// read the field and not the bit position.
struct InstSuatomCasB
{
    QUELMAR_INST_SUATOM_FIELDS(InstSuatomCasB)
    QUELMAR_INST_ENUM(Size, SuatomSize, 36, 3)
    QUELMAR_INST_SU_RC
};

// Rgba selects components and there is no Size or Ba. Bit 23 is the top bit of Rgba here but is Ba
// in the raw forms, so the two kinds of load must not share a decoder.
struct InstSuld
{
    QUELMAR_INST_SU_COMPONENT_FIELDS(InstSuld, CacheOpLd)
    QUELMAR_INST_SU_IMM13
};

// Differs from the bound load only in the source of the handle.
struct InstSuldB
{
    QUELMAR_INST_SU_COMPONENT_FIELDS(InstSuldB, CacheOpLd)
    QUELMAR_INST_SU_RC
};

// Size states how much data is moved, in place of a component mask. Ba affects only the first
// coordinate; with 4-byte elements, element index 3 and byte offset 12 name the same place.
struct InstSuldD
{
    QUELMAR_INST_SU_DATA_FIELDS(InstSuldD, CacheOpLd)
    QUELMAR_INST_SU_IMM13
};

// Size stays at bit 20 here, unlike in the bindless atomics, where it is at 36.
struct InstSuldDB
{
    QUELMAR_INST_SU_DATA_FIELDS(InstSuldDB, CacheOpLd)
    QUELMAR_INST_SU_RC
};

// Uses the component load layout, but Rd is read rather than written, and CacheOp has the store
// enum. The same two bits therefore must not be interpreted with CacheOpLd.
struct InstSust
{
    QUELMAR_INST_SU_COMPONENT_FIELDS(InstSust, CacheOpSt)
    QUELMAR_INST_SU_IMM13
};

// Reads both the data, starting at Rd, and the handle in Rc, so register-use tracking has to count
// both as sources.
struct InstSustB
{
    QUELMAR_INST_SU_COMPONENT_FIELDS(InstSustB, CacheOpSt)
    QUELMAR_INST_SU_RC
};

// Rd is a source, and Size determines how much data is taken from it onwards.
struct InstSustD
{
    QUELMAR_INST_SU_DATA_FIELDS(InstSustD, CacheOpSt)
    QUELMAR_INST_SU_IMM13
};

// Combines the raw store fields with a handle read from a register.
struct InstSustDB
{
    QUELMAR_INST_SU_DATA_FIELDS(InstSustDB, CacheOpSt)
    QUELMAR_INST_SU_RC
};

// Op is a plain three-bit number at 24-26, so it must be converted before use as a SuatomOp. It
// covers the bits that hold CacheOp in loads and stores, and no cache field exists here.
struct InstSured
{
    QUELMAR_INST_SURED_FIELDS(InstSured)
    QUELMAR_INST_SU_IMM13
};

// Nothing is returned: Rd, Ra and Rc are all inputs.
struct InstSuredB
{
    QUELMAR_INST_SURED_FIELDS(InstSuredB)
    QUELMAR_INST_SU_RC
};

#undef QUELMAR_INST_SU_IMM13
#undef QUELMAR_INST_SU_RC
#undef QUELMAR_INST_SUATOM_FIELDS
#undef QUELMAR_INST_SUATOM_B_FIELDS
#undef QUELMAR_INST_SU_COMPONENT_FIELDS
#undef QUELMAR_INST_SU_DATA_FIELDS
#undef QUELMAR_INST_SURED_FIELDS

} // namespace Quelmar::Graphics::Shader::Decoders
