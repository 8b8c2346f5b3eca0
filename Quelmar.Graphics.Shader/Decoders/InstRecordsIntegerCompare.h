#pragma once

#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Integer compare, minimum/maximum and logic instructions.

struct InstImnmxR
{
    QUELMAR_INST_RECORD(InstImnmxR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(SrcPred, 39, 3) // PT selects the minimum
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(Signed, 48)
};

struct InstImnmxI
{
    QUELMAR_INST_RECORD(InstImnmxI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(Signed, 48)
};

struct InstImnmxC
{
    QUELMAR_INST_RECORD(InstImnmxC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(WriteCC, 47)
    QUELMAR_INST_BOOL(Signed, 48)
};

} // namespace Quelmar::Graphics::Shader::Decoders
