#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

// Guest compilers multiply 32-bit integers with two or three 16 x 16-bit
// XMADs. This pass finds the IR of the two usual sequences (32 x 32 bits,
// and 32 bits by a 16-bit constant) and puts one Multiply, plus an Add for
// the sequence's addend, in place of the final addition; the rest of the
// sequence is left for dead-code removal. Runs before any other
// optimisation, while copies are still in place. A sequence whose XMADs
// share one guest predicate is found too: each XMAD sits in a block of its
// own then, and its results reach the next through phis whose value is
// known wherever that predicate holds.
class XmadOptimizer
{
public:
    XmadOptimizer() = delete;

    static void RunPass(IntermediateRepresentation::BasicBlock& block);

private:
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;

    // The matchers answer false on any missing piece; their out-operands
    // start as null.
    // `block` holds the operation: phis are resolved for it.
    static bool TryMatchXmad32x32Pattern(Operation& operation, IntermediateRepresentation::BasicBlock* block,
                                         Operand*& a, Operand*& b, Operand*& addend);
    static bool TryMatchXmad32x16Pattern(Operation& operation, IntermediateRepresentation::BasicBlock* block,
                                         Operand*& a, Operand*& b, Operand*& addend);
    // lo(a) * lo(b), or that plus an addend.
    static bool TryMatchLowTimesLow(Operation& operation, Operand*& a, Operand*& b, Operand*& addend);
    // lo(lo(a) * hi(b)) | shl16(b): the merging XMAD of a.low by b.high.
    static bool TryMatchLowTimesHigh(Operation& operation, IntermediateRepresentation::BasicBlock* block,
                                     Operand* a, Operand* b);
    // shl16(hi(a) * lo(k)) with k equal in value to the constant b.
    static bool TryMatchHighTimesLow(Operation& operation, IntermediateRepresentation::BasicBlock* block,
                                     Operand* a, Operand* b);
    // shl16(hi(a) * hi(w)) where w is a copy of y.
    static bool TryMatchHighTimesHigh(Operation& operation, IntermediateRepresentation::BasicBlock* block,
                                      Operand* a, Operand* y);

    // x of BitwiseAnd(x, 0xFFFF) assigning the operand, or null.
    static Operand* GetMasked16Source(Operand* operand);
    // x of inst(x, 16) assigning the operand, or null.
    static Operand* GetShifted16Source(Operand* operand, IntermediateRepresentation::Instruction inst);
    // The operand with copies (and additions of 0) looked through, and with
    // phis whose value is known where `block` runs (not null) resolved: not
    // a loop header's phi, and only in a block entered from one place.
    static Operand* GetCopySource(Operand* operand, IntermediateRepresentation::BasicBlock* block);
    static bool IsCopy(const Operation& operation);
    // The sequence's operands compare through copies, as one operand object
    // or as the same constant or constant-buffer word: the emitter makes
    // those anew for each XMAD that reads them.
    static bool IsSameValue(Operand* x, Operand* y, IntermediateRepresentation::BasicBlock* block);
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
