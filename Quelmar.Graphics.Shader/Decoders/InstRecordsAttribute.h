#pragma once

#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"
#include "Quelmar.Graphics.Shader/Decoders/OutType.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Attribute loads, stores and interpolation. Offsets are attribute byte
// offsets; Ra holds an extra offset (255, RZ, for none).

// AL2P: the address of an attribute offset.
struct InstAl2p
{
    QUELMAR_INST_RECORD(InstAl2p)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm11, 20, 11)
};

struct InstAld
{
    QUELMAR_INST_RECORD(InstAld)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm11, 20, 11)
    QUELMAR_INST_BOOL(Patch, 31)
    QUELMAR_INST_BOOL(O, 32)       // reads the stage's outputs
    QUELMAR_INST_UINT(Rc, 39, 8)   // vertex index register
    QUELMAR_INST_UINT(Size, 47, 2) // components minus 1
};

struct InstAst
{
    QUELMAR_INST_RECORD(InstAst)
    QUELMAR_INST_UINT(Rd, 0, 8) // first register stored
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Imm11, 20, 11)
    QUELMAR_INST_BOOL(Patch, 31)
    QUELMAR_INST_UINT(Size, 47, 2) // components minus 1
};

struct InstIpa
{
    QUELMAR_INST_RECORD(InstIpa)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8) // multiplier
    QUELMAR_INST_UINT(Imm10, 28, 10)
    QUELMAR_INST_BOOL(Idx, 38)
    QUELMAR_INST_BOOL(Sat, 51)
    QUELMAR_INST_UINT(Mode, 54, 2)
};

// ISBERD: a read of the stage buffer.
struct InstIsberd
{
    QUELMAR_INST_RECORD(InstIsberd)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
};

// OUT emits a vertex and/or ends the primitive of a geometry program; its
// register forms differ only in the operand nobody reads.
struct InstOutR
{
    QUELMAR_INST_RECORD(InstOutR)
    QUELMAR_INST_ENUM(OutType, OutType, 39, 2)
};

struct InstOutI
{
    QUELMAR_INST_RECORD(InstOutI)
    QUELMAR_INST_ENUM(OutType, OutType, 39, 2)
};

struct InstOutC
{
    QUELMAR_INST_RECORD(InstOutC)
    QUELMAR_INST_ENUM(OutType, OutType, 39, 2)
};

} // namespace Quelmar::Graphics::Shader::Decoders
