#pragma once

#include "Quelmar.Graphics.Shader/Decoders/Ccc.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Control-transfer instructions. Pred and PredInv are the guard predicate
// (7 is PT) and its negation; Offset is the signed byte offset from the next
// instruction word (InstOp::GetAbsoluteAddress gives the target).
// The pops (BRK, CONT, SYNC) test the condition code like BRA when they have
// a single target.

struct InstBra
{
    QUELMAR_INST_RECORD(InstBra)
    QUELMAR_INST_ENUM(Ccc, Ccc, 0, 5)
    QUELMAR_INST_UINT(Pred, 16, 3)
    QUELMAR_INST_BOOL(PredInv, 19)
    QUELMAR_INST_SINT(Offset, 20, 24)
};

struct InstBrx
{
    QUELMAR_INST_RECORD(InstBrx)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Pred, 16, 3)
    QUELMAR_INST_BOOL(PredInv, 19)
    QUELMAR_INST_SINT(Offset, 20, 24)
};

struct InstBrk
{
    QUELMAR_INST_RECORD(InstBrk)
    QUELMAR_INST_ENUM(Ccc, Ccc, 0, 5)
    QUELMAR_INST_UINT(Pred, 16, 3)
    QUELMAR_INST_BOOL(PredInv, 19)
};

struct InstCont
{
    QUELMAR_INST_RECORD(InstCont)
    QUELMAR_INST_ENUM(Ccc, Ccc, 0, 5)
    QUELMAR_INST_UINT(Pred, 16, 3)
    QUELMAR_INST_BOOL(PredInv, 19)
};

struct InstSync
{
    QUELMAR_INST_RECORD(InstSync)
    QUELMAR_INST_ENUM(Ccc, Ccc, 0, 5)
    QUELMAR_INST_UINT(Pred, 16, 3)
    QUELMAR_INST_BOOL(PredInv, 19)
};

struct InstPbk
{
    QUELMAR_INST_RECORD(InstPbk)
    QUELMAR_INST_SINT(Offset, 20, 24)
};

struct InstPcnt
{
    QUELMAR_INST_RECORD(InstPcnt)
    QUELMAR_INST_SINT(Offset, 20, 24)
};

struct InstSsy
{
    QUELMAR_INST_RECORD(InstSsy)
    QUELMAR_INST_SINT(Offset, 20, 24)
};

struct InstCal
{
    QUELMAR_INST_RECORD(InstCal)
    QUELMAR_INST_SINT(Offset, 20, 24)
};

struct InstRet
{
    QUELMAR_INST_RECORD(InstRet)
    QUELMAR_INST_UINT(Pred, 16, 3)
    QUELMAR_INST_BOOL(PredInv, 19)
};

struct InstExit
{
    QUELMAR_INST_RECORD(InstExit)
    QUELMAR_INST_ENUM(Ccc, Ccc, 0, 5)
    QUELMAR_INST_UINT(Pred, 16, 3)
    QUELMAR_INST_BOOL(PredInv, 19)
};

struct InstKil
{
    QUELMAR_INST_RECORD(InstKil)
    QUELMAR_INST_UINT(Pred, 16, 3)
    QUELMAR_INST_BOOL(PredInv, 19)
};

} // namespace Quelmar::Graphics::Shader::Decoders
