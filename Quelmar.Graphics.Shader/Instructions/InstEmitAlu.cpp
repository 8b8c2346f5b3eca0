/*
 * Turns range reduction, one-operand math, no-op and byte permute instructions into intermediate
 * operations. Apart from the empty no-op, each instruction method decodes its record from the
 * context, wraps its register, immediate or constant buffer operands, and finishes by copying one
 * result to Rd. The range reduction and permute variants differ only in where their operands come
 * from and share one routine per family. The C++ loops and switches run during translation, while
 * the operations they add work on values known only when the shader runs.
 */
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsAluVideo.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <string>

// RRO, MUFU, NOP and PRMT: ALU instructions that belong to no larger family.

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using Decoders::InstMufu;
using Decoders::InstPrmtC;
using Decoders::InstPrmtI;
using Decoders::InstPrmtR;
using Decoders::InstPrmtRc;
using Decoders::InstRroC;
using Decoders::InstRroI;
using Decoders::InstRroR;
using Decoders::MufuOp;
using Decoders::PMode;

namespace
{

// The range reduction itself is left to the operations that consume the
// value, so only the operand modifiers are applied.
void EmitRro(EmitterContext& context, Operand* source, bool negate, bool absolute, std::uint32_t rd)
{
    // Absolute has to come before negate: with both flags set the result is -|x|, and the other
    // order would lose the minus sign.
    if (absolute)
    {
        source = FPAbsolute(context, source, Instruction::FP32);
    }
    if (negate)
    {
        source = FPNegate(context, source, Instruction::FP32);
    }
    Copy(context, Reg(rd), source);
}

// The pool byte selector of result byte i, for every mode but Index.
Operand* PrmtSelector(EmitterContext& context, PMode mode, Operand* start, std::int32_t i)
{
    // Selectors 0 to 3 name the bytes of the first source and 4 to 7 those of the second. The
    // caller has already masked start to 0 to 3.
    switch (mode)
    {
    // Four consecutive bytes upwards: start 3 gives selectors 3, 4, 5, 6, so the last byte of A is
    // followed by the first three of C.
    case PMode::Forward4Extract: {
        Operand* sum = IAdd(context, start, Const(i));
        return BitwiseAnd(context, sum, Const(7));
    }
    // Start 1 gives 9, 8, 7, 6 before the mask and 1, 0, 7, 6 after it, so the walk downwards
    // wraps from A into the top of C.
    case PMode::Backward4Extract: {
        // start - i modulo 8, kept non-negative.
        Operand* sum = IAdd(context, start, Const(8 - i));
        return BitwiseAnd(context, sum, Const(7));
    }
    case PMode::Replicate8:
        return start;
    // The two clamps stay within A. With start 2, the left one yields 2, 2, 2, 3 and the right one
    // 0, 1, 2, 2.
    case PMode::EdgeClampLeft:
        return IMaximumU32(context, start, Const(i));
    case PMode::EdgeClampRight:
        return IMinimumU32(context, start, Const(i));
    default: {
        // Replicate16: one half of A, twice.
        Operand* half = BitwiseAnd(context, start, Const(1));
        // Only bit 0 of start matters here: start 3 yields selectors 2, 3, 2, 3, and start 2
        // yields 0, 1, 0, 1.
        Operand* base = ShiftLeft(context, half, Const(1));
        return BitwiseOr(context, base, Const(i & 1));
    }
    }
}

} // namespace

// All four bytes are always assembled, whatever the mode.
Operand* InstEmit::EmitPrmt(EmitterContext& context, Operand* a, Operand* b, Operand* c, std::int32_t mode)
{
    auto pmode = static_cast<PMode>(mode);
    // Mode values above 6 are handled as Index too, so they never reach PrmtSelector.
    bool isIndex = mode == 0 || mode > 6;

    Operand* result = Const(0);
    Operand* start = BitwiseAnd(context, b, Const(3));

    for (std::int32_t i = 0; i < 4; i++)
    {
        Operand* selector = nullptr;
        Operand* signFlag = nullptr;
        if (isIndex)
        {
            // Result byte i is steered by nibble i of b, so only the low 16 bits count: 0x3210
            // returns a unchanged and 0x7654 returns c.
            Operand* nibble = BitfieldExtractU32(context, b, Const(4 * i), Const(4));
            selector = BitwiseAnd(context, nibble, Const(7));
            signFlag = BitwiseAnd(context, nibble, Const(8));
        }
        else
        {
            selector = PrmtSelector(context, pmode, start, i);
        }

        // Both the source and the bit position depend on a runtime selector, hence a select and a
        // variable extract. Selector 6 fails the test, picks c, and reads byte 2 at bit offset 16.
        Operand* fromA = ICompareLessUnsigned(context, selector, Const(4));
        Operand* source = ConditionalSelect(context, fromA, a, c);
        Operand* byteIndex = BitwiseAnd(context, selector, Const(3));
        Operand* bitOffset = ShiftLeft(context, byteIndex, Const(3));
        Operand* byte = BitfieldExtractU32(context, source, bitOffset, Const(8));

        if (isIndex)
        {
            // Bit 3 of the nibble replicates the chosen byte's sign bit.
            Operand* top = BitwiseAnd(context, byte, Const(0x80));
            // The fill is a whole byte: with the flag set, 0x90 becomes 0xFF and 0x35 becomes 0.
            // With the flag clear the byte passes unchanged.
            Operand* negative = ICompareNotEqual(context, top, Const(0));
            Operand* fill = ConditionalSelect(context, negative, Const(0xFF), Const(0));
            Operand* replicate = ICompareNotEqual(context, signFlag, Const(0));
            byte = ConditionalSelect(context, replicate, fill, byte);
        }

        // The byte is at most 0xFF, so each one lands in its own eight bits and the OR cannot
        // disturb those already placed.
        Operand* placed = ShiftLeft(context, byte, Const(8 * i));
        result = BitwiseOr(context, result, placed);
    }

    return result;
}

void InstEmit::RroR(EmitterContext& context)
{
    auto op = context.GetOp<InstRroR>();
    EmitRro(context, Reg(op.Rb()), op.NegB(), op.AbsB(), op.Rd());
}

void InstEmit::RroI(EmitterContext& context)
{
    // An immediate of 0x3F800 shifts to 0x3F800000, which is 1.0f.
    auto op = context.GetOp<InstRroI>();
    // The immediate is the upper 20 bits of an FP32 value.
    EmitRro(context, ConstU(op.Imm20() << 12), op.NegB(), op.AbsB(), op.Rd());
}

void InstEmit::RroC(EmitterContext& context)
{
    auto op = context.GetOp<InstRroC>();
    EmitRro(context, Cbuf(op.CbufSlot(), op.CbufOffset()), op.NegB(), op.AbsB(), op.Rd());
}

void InstEmit::Mufu(EmitterContext& context)
{
    auto op = context.GetOp<InstMufu>();

    Operand* source = Reg(op.Ra());
    // Same modifier order as in EmitRro, so both flags together give -|x|.
    if (op.AbsA())
    {
        source = FPAbsolute(context, source, Instruction::FP32);
    }
    if (op.NegA())
    {
        source = FPNegate(context, source, Instruction::FP32);
    }

    Operand* result = nullptr;
    switch (op.MufuOp())
    {
    case MufuOp::Cos:
        result = FPCosine(context, source);
        break;
    case MufuOp::Sin:
        result = FPSine(context, source);
        break;
    case MufuOp::Ex2:
        result = FPExponentB2(context, source);
        break;
    case MufuOp::Lg2:
        result = FPLogarithmB2(context, source);
        break;
    case MufuOp::Rcp:
        result = FPDivide(context, ConstF(1.0f), source, Instruction::FP32);
        break;
    case MufuOp::Rsq:
        result = FPReciprocalSquareRoot(context, source, Instruction::FP32);
        break;
    case MufuOp::Rcp64h: {
        // The source is the high word of a double whose low word is 0; only
        // the high word of the result is kept.
        Operand* value = PackDouble2x32(context, Const(0), source);
        // For example, a source of 0x40000000 stands for 2.0; the quotient 0.5 has the high word
        // 0x3FE00000, which is what Rd receives.
        Operand* one = PackDouble2x32(context, 1.0);
        Operand* quotient = FPDivide(context, one, value, Instruction::FP64);
        result = UnpackDouble2x32(context, quotient, 1);
        break;
    }
    case MufuOp::Rsq64h: {
        // Widened and narrowed as for Rcp64h: 0x40100000 is 4.0, whose reciprocal root 0.5 again
        // returns 0x3FE00000.
        Operand* value = PackDouble2x32(context, Const(0), source);
        Operand* root = FPReciprocalSquareRoot(context, value, Instruction::FP64);
        result = UnpackDouble2x32(context, root, 1);
        break;
    }
    case MufuOp::Sqrt:
        result = FPSquareRoot(context, source);
        break;
    default:
        // An unknown operation does not stop translation: it is logged, and the source with its
        // modifiers applied becomes the result, so Rd is still written.
        context.GpuAccessor().Log("Invalid MUFU operation \"" + std::to_string(static_cast<std::int32_t>(op.MufuOp())) +
                                  "\".");
        result = source;
        break;
    }

    // Saturation acts on the finished result, including the value passed through for an unknown
    // operation.
    if (op.Sat())
    {
        result = FPSaturate(context, result, Instruction::FP32);
    }
    Copy(context, Reg(op.Rd()), result);
}

void InstEmit::Nop([[maybe_unused]] EmitterContext& context)
{
}

void InstEmit::PrmtR(EmitterContext& context)
{
    auto op = context.GetOp<InstPrmtR>();
    Operand* result =
        EmitPrmt(context, Reg(op.Ra()), Reg(op.Rb()), Reg(op.Rc()), static_cast<std::int32_t>(op.PMode()));
    Copy(context, Reg(op.Rd()), result);
}

void InstEmit::PrmtI(EmitterContext& context)
{
    // Index mode reads four nibbles, so bits 16 to 19 of the immediate have no effect there.
    auto op = context.GetOp<InstPrmtI>();
    // The immediate is used unsigned: the 20 bits zero-extended.
    Operand* result =
        EmitPrmt(context, Reg(op.Ra()), ConstU(op.Imm20()), Reg(op.Rc()), static_cast<std::int32_t>(op.PMode()));
    Copy(context, Reg(op.Rd()), result);
}

void InstEmit::PrmtC(EmitterContext& context)
{
    auto op = context.GetOp<InstPrmtC>();
    Operand* result = EmitPrmt(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), Reg(op.Rc()),
                               static_cast<std::int32_t>(op.PMode()));
    Copy(context, Reg(op.Rd()), result);
}

void InstEmit::PrmtRc(EmitterContext& context)
{
    // Here Rc holds the selector and the constant buffer supplies the second source, the reverse
    // of PrmtC. Swapping the two arguments would still compile but permute the wrong data.
    auto op = context.GetOp<InstPrmtRc>();
    Operand* result = EmitPrmt(context, Reg(op.Ra()), Reg(op.Rc()), Cbuf(op.CbufSlot(), op.CbufOffset()),
                               static_cast<std::int32_t>(op.PMode()));
    Copy(context, Reg(op.Rd()), result);
}

} // namespace Quelmar::Graphics::Shader::Instructions
