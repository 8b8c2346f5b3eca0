#pragma once

#include "Quelmar.Graphics.Shader/Decoders/BarOp.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"
#include "Quelmar.Graphics.Shader/Decoders/VoteMode.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Warp-wide and synchronisation instructions.

// Quad swizzle add: each lane picks its pair of factors from the mask by its
// position in the quad.
struct InstFswzadd
{
    QUELMAR_INST_RECORD(InstFswzadd)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(SwizzleAddMask, 28, 8)
    QUELMAR_INST_BOOL(WriteCC, 47)
};

// Lane shuffle. Operand B is Rb or a 5-bit immediate, operand C (clamp in
// bits 0-4, segment mask in bits 8-12) Rc or a 13-bit immediate; the two
// choices overlap their register fields.
struct InstShfl
{
    QUELMAR_INST_RECORD(InstShfl)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_UINT(Rb, 20, 8)
    QUELMAR_INST_UINT(Imm5, 20, 5)
    QUELMAR_INST_BOOL(BIsImm, 28)
    QUELMAR_INST_BOOL(CIsImm, 29)
    QUELMAR_INST_UINT(ShuffleOp, 30, 2)
    QUELMAR_INST_UINT(Imm13, 34, 13)
    QUELMAR_INST_UINT(Rc, 39, 8)
    QUELMAR_INST_UINT(DestPred, 48, 3)
};

// Vote over the warp; Rd other than RZ also receives the ballot.
struct InstVote
{
    QUELMAR_INST_RECORD(InstVote)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(SrcPred, 39, 3)
    QUELMAR_INST_BOOL(SrcPredInv, 42)
    QUELMAR_INST_UINT(DestPred, 45, 3)
    QUELMAR_INST_ENUM(VoteMode, VoteMode, 48, 2)
};

// Vote of the vertex/tessellation/geometry stages; not translated.
struct InstVotevtg
{
    QUELMAR_INST_RECORD(InstVotevtg)
};

// Workgroup barrier. The barrier number and thread count are not read.
struct InstBar
{
    QUELMAR_INST_RECORD(InstBar)
    QUELMAR_INST_ENUM(BarOp, BarOp, 32, 3)
};

// Memory barrier: level 0 orders workgroup memory, the others device memory.
struct InstMembar
{
    QUELMAR_INST_RECORD(InstMembar)
    QUELMAR_INST_UINT(Membar, 8, 2)
};

// Wait on outstanding scoreboard dependencies; the host orders them itself.
struct InstDepbar
{
    QUELMAR_INST_RECORD(InstDepbar)
};

} // namespace Quelmar::Graphics::Shader::Decoders
