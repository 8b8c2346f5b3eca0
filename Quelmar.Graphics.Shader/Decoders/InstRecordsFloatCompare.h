#pragma once

#include "Quelmar.Graphics.Shader/Decoders/BoolOp.h"
#include "Quelmar.Graphics.Shader/Decoders/FComp.h"
#include "Quelmar.Graphics.Shader/Decoders/HalfSwizzle.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Floating-point compare and minimum/maximum instructions. The immediate
// half-precision forms hold two 10-bit immediates as in the arithmetic ones.

struct InstHset2I
{
    QUELMAR_INST_RECORD(InstHset2I)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(BimmH0, 20, 10)
    QUELMAR_INST_JOINED(BimmH1, 30, 9, 56, 1)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(NegA, 43)
    QUELMAR_INST_BOOL(AbsA, 44)
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)
    QUELMAR_INST_ENUM(SwizzleA, HalfSwizzle, 47, 2)
    QUELMAR_INST_ENUM(FComp, FComp, 49, 4)
    QUELMAR_INST_BOOL(Bval, 53)
};

struct InstHsetp2I
{
    QUELMAR_INST_RECORD(InstHsetp2I)
    QUELMAR_INST_UINT(DestPredInv, 0, 3)
    QUELMAR_INST_UINT(DestPred, 3, 3)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(BimmH0, 20, 10)
    QUELMAR_INST_JOINED(BimmH1, 30, 9, 56, 1)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_BOOL(NegA, 43)
    QUELMAR_INST_BOOL(AbsA, 44)
    QUELMAR_INST_ENUM(BoolOp, BoolOp, 45, 2)
    QUELMAR_INST_ENUM(SwizzleA, HalfSwizzle, 47, 2)
    QUELMAR_INST_ENUM(FComp, FComp, 49, 4)
    QUELMAR_INST_BOOL(HAnd, 53)
};

} // namespace Quelmar::Graphics::Shader::Decoders
