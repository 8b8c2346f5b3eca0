#pragma once

#include "Quelmar.Graphics.Shader/Decoders/HalfSwizzle.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"
#include "Quelmar.Graphics.Shader/Decoders/OFmt.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Floating-point arithmetic. The immediate forms of the half-precision pair
// instructions hold two 10-bit immediates (the top 10 bits of each half);
// the second one keeps its top bit at bit 56.

struct InstHadd2I
{
    QUELMAR_INST_RECORD(InstHadd2I)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(BimmH0, 20, 10)
    QUELMAR_INST_JOINED(BimmH1, 30, 9, 56, 1)
    QUELMAR_INST_BOOL(NegA, 43)
    QUELMAR_INST_BOOL(AbsA, 44)
    QUELMAR_INST_ENUM(SwizzleA, HalfSwizzle, 47, 2)
    QUELMAR_INST_ENUM(OFmt, OFmt, 49, 2)
    QUELMAR_INST_BOOL(Sat, 52)
};

struct InstHmul2I
{
    QUELMAR_INST_RECORD(InstHmul2I)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(BimmH0, 20, 10)
    QUELMAR_INST_JOINED(BimmH1, 30, 9, 56, 1)
    QUELMAR_INST_BOOL(NegA, 43)
    QUELMAR_INST_BOOL(AbsA, 44)
    QUELMAR_INST_ENUM(SwizzleA, HalfSwizzle, 47, 2)
    QUELMAR_INST_ENUM(OFmt, OFmt, 49, 2)
    QUELMAR_INST_BOOL(Sat, 52)
};

struct InstHfma2I
{
    QUELMAR_INST_RECORD(InstHfma2I)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(BimmH0, 20, 10)
    QUELMAR_INST_JOINED(BimmH1, 30, 9, 56, 1)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_ENUM(SwizzleA, HalfSwizzle, 47, 2)
    QUELMAR_INST_ENUM(OFmt, OFmt, 49, 2)
    QUELMAR_INST_BOOL(NegC, 51)
    QUELMAR_INST_BOOL(Sat, 52)
    QUELMAR_INST_ENUM(SwizzleC, HalfSwizzle, 53, 2)
};

} // namespace Quelmar::Graphics::Shader::Decoders
