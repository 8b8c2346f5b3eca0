#pragma once

#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Bit-field, shift and condition-code instructions.

struct InstShlR
{
    QUELMAR_INST_RECORD(InstShlR)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_BOOL(M, 39)
};

struct InstShlI
{
    QUELMAR_INST_RECORD(InstShlI)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_JOINED(Imm20, 20, 19, 56, 1)
    QUELMAR_INST_BOOL(M, 39)
};

struct InstShlC
{
    QUELMAR_INST_RECORD(InstShlC)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(CbufOffset, 20, 14)
    QUELMAR_INST_UINT(CbufSlot, 34, 5)
    QUELMAR_INST_BOOL(M, 39)
};

} // namespace Quelmar::Graphics::Shader::Decoders
