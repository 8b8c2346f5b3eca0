/*
 * Decodes the operands of memory accesses: an address register, in most records a signed offset,
 * an access size, and the data registers. Offsets and sizes are not uniform, since units, widths
 * and size enums change between records, so address code has to follow the record at hand.
 */
#pragma once

#include "Quelmar.Graphics.Shader/Decoders/AtomOp.h"
#include "Quelmar.Graphics.Shader/Decoders/AtomSize.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"
#include "Quelmar.Graphics.Shader/Decoders/LsSize.h"
#include "Quelmar.Graphics.Shader/Decoders/LsSize2.h"
#include "Quelmar.Graphics.Shader/Decoders/RedOp.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Memory loads, stores and atomics. E marks a 64-bit global address held in
// the pair Ra, Ra + 1.

struct InstAtom
{
    // Offset is 20 bits signed, from -524288 to 524287.
    QUELMAR_INST_RECORD(InstAtom)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_SINT(Offset, 28, 20) // bytes
    QUELMAR_INST_BOOL(E, 48)
    QUELMAR_INST_ENUM(Size, AtomSize, 49, 3)
    QUELMAR_INST_ENUM(Op, AtomOp, 52, 4)
};

// There is no offset field, so the address comes from Ra alone (or the pair when E is set).
struct InstAtomCas
{
    QUELMAR_INST_RECORD(InstAtomCas)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8) // comparand; Rb + 1 holds the new value
    QUELMAR_INST_BOOL(E, 48)
    QUELMAR_INST_UINT(Mode, 50, 2)
};

// The offset counts words while Ra counts bytes, so it must be multiplied by 4 before the
// addition: an offset of 3 means 12 bytes. Size is a plain two-bit number here, not an AtomSize.
struct InstAtoms
{
    QUELMAR_INST_RECORD(InstAtoms)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8) // byte address
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Size, 28, 2)    // U32, S32, U64, S64
    QUELMAR_INST_SINT(Offset, 30, 22) // 32-bit words
    QUELMAR_INST_ENUM(Op, AtomOp, 52, 4)
};

// Unlike constant buffer operands elsewhere, the offset is signed and 16 bits wide, so 0xFFFC
// means -4, and the slot starts at 36.
struct InstLdc
{
    QUELMAR_INST_RECORD(InstLdc)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_SINT(Offset, 20, 16) // bytes
    QUELMAR_INST_UINT(Slot, 36, 5)
    QUELMAR_INST_UINT(AddressMode, 44, 2) // 0: plain
    QUELMAR_INST_ENUM(Size, LsSize2, 48, 3)
};

// E is bit 45 here, but 48 in the atomics.
struct InstLdg
{
    QUELMAR_INST_RECORD(InstLdg)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_SINT(Offset, 20, 24) // bytes
    QUELMAR_INST_BOOL(E, 45)
    QUELMAR_INST_ENUM(Size, LsSize, 48, 3)
};

// Size is an LsSize2, whereas the matching load uses LsSize.
struct InstStg
{
    QUELMAR_INST_RECORD(InstStg)
    QUELMAR_INST_UINT(Rd, 0, 8) // first register stored
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_SINT(Offset, 20, 24) // bytes
    QUELMAR_INST_BOOL(E, 45)
    QUELMAR_INST_ENUM(Size, LsSize2, 48, 3)
};

// Local and shared memory: Rd is the first destination, or the first
// register stored.
#define QUELMAR_INST_LOCAL_SHARED_FIELDS                                                                     \
    QUELMAR_INST_UINT(Rd, 0, 8)                                                                              \
    QUELMAR_INST_UINT(Ra, 8, 8)                                                                              \
    QUELMAR_INST_SINT(Offset, 20, 24) /* bytes */                                                            \
    QUELMAR_INST_ENUM(Size, LsSize2, 48, 3)

// These four records expand one field list, so changing it changes them all.
struct InstLdl
{
    QUELMAR_INST_RECORD(InstLdl)
    QUELMAR_INST_LOCAL_SHARED_FIELDS
};

struct InstLds
{
    QUELMAR_INST_RECORD(InstLds)
    QUELMAR_INST_LOCAL_SHARED_FIELDS
};

struct InstStl
{
    QUELMAR_INST_RECORD(InstStl)
    QUELMAR_INST_LOCAL_SHARED_FIELDS
};

struct InstSts
{
    QUELMAR_INST_RECORD(InstSts)
    QUELMAR_INST_LOCAL_SHARED_FIELDS
};

#undef QUELMAR_INST_LOCAL_SHARED_FIELDS

// No result is returned, hence no destination register. Size and Op use the bits where InstAtom
// has Rb.
struct InstRed
{
    QUELMAR_INST_RECORD(InstRed)
    QUELMAR_INST_UINT(Rd, 0, 8) // the value, a source
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_ENUM(Size, AtomSize, 20, 3)
    QUELMAR_INST_ENUM(Op, RedOp, 23, 3)
    QUELMAR_INST_SINT(Offset, 28, 20) // bytes
    QUELMAR_INST_BOOL(E, 48)
};

} // namespace Quelmar::Graphics::Shader::Decoders
