/*
 * Translates the guest's integer additions, multiply-adds, scaled additions, address computations
 * and 16-bit multiply-adds into intermediate operations. The entry points decode one instruction
 * form each, turn its register, immediate or constant buffer sources into operands, and mostly
 * hand them to a shared body for the arithmetic. The bodies copy to the destination register last,
 * since a source may name the same register. Where condition codes are written, SetIaddFlags runs
 * before that copy because it still compares the result with the sources. The carry flag links
 * instructions: one addition leaves it and a later extended one takes it in, which is how wider
 * values are handled.
 */
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsIntegerArithmetic.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitAluHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandType.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <string>

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using namespace Decoders;
using IntermediateRepresentation::OperandType;

namespace
{

// Indices for Flag(). Only carry and overflow are written directly here; zero and negative go
// through SetZnFlags.
constexpr std::int32_t FlagC = 2;
constexpr std::int32_t FlagV = 3;

// The 20-bit field is signed, so 0xFFFFF becomes -1 and 0x7FFFF stays positive.
Operand* Imm20(std::uint32_t imm20)
{
    return Const(InstEmitHelper::SignExtendImm20(imm20));
}

// The operand of one half of an IADD3 source.
Operand* ExtendHalf(EmitterContext& context, Operand* value, HalfSelect part)
{
    // Halves are zero-extended, never sign-extended: H1 of 0xFFFF0000 is 0xFFFF, not -1. An
    // unknown selection is logged and the full word is used.
    switch (part)
    {
    case HalfSelect::B32:
        return value;
    case HalfSelect::H0:
        return BitwiseAnd(context, value, Const(0xFFFF));
    case HalfSelect::H1:
        return ShiftRightU32(context, value, Const(16));
    default:
        context.GpuAccessor().Log("Iadd3 has invalid component selection " +
                                  std::to_string(static_cast<std::int32_t>(part)) + ".");
        return value;
    }
}

// One 16-bit half of an XMAD source, extended to 32 bits.
Operand* Extend16To32(EmitterContext& context, Operand* value, bool high, bool isSigned)
{
    // For 0x8001FFFE the four cases give 0xFFFF8001 (high, signed), -2 (low, signed), 0x8001
    // (high, unsigned) and 0xFFFE (low, unsigned). A signed high half needs only the arithmetic
    // shift, as its sign is already in bit 31.
    if (high && isSigned)
    {
        return ShiftRightS32(context, value, Const(16));
    }
    if (isSigned)
    {
        return BitfieldExtractS32(context, value, Const(0), Const(16));
    }
    if (high)
    {
        return ShiftRightU32(context, value, Const(16));
    }
    return BitwiseAnd(context, value, Const(0xFFFF));
}

// Only logs. Both callers return straight afterwards, before any copy, so the destination register
// and the flags keep their values.
void LogInvalidXmadMode(EmitterContext& context, std::int32_t mode)
{
    context.GpuAccessor().Log("Invalid XMAD mode \"" + std::to_string(mode) + "\".");
}

// IR carry input of the extended (.X) forms: the carry flag as 0 or 1.
Operand* CarryIn(EmitterContext& context)
{
    // The flag is stored from comparisons, whose true value is all ones. Added without the mask,
    // it would subtract 1 instead of adding it.
    return BitwiseAnd(context, Flag(FlagC), Const(1));
}

// Looks at the operand at translation time, so it matches a literal 0 and also RZ, which reads as
// Const(0). A register that merely holds 0 at run time does not match.
bool IsConstantZero(const Operand* operand)
{
    return operand->Type == OperandType::Constant && operand->Value == 0;
}

} // namespace

// IADD

void InstEmit::IaddR(EmitterContext& context)
{
    auto op = context.GetOp<InstIaddR>();
    EmitIadd(context, Reg(op.Ra()), Reg(op.Rb()), op.Rd(), op.AvgMode(), op.X(), op.WriteCC());
}

void InstEmit::IaddI(EmitterContext& context)
{
    auto op = context.GetOp<InstIaddI>();
    EmitIadd(context, Reg(op.Ra()), Imm20(op.Imm20()), op.Rd(), op.AvgMode(), op.X(), op.WriteCC());
}

void InstEmit::IaddC(EmitterContext& context)
{
    auto op = context.GetOp<InstIaddC>();
    EmitIadd(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd(), op.AvgMode(), op.X(),
             op.WriteCC());
}

void InstEmit::Iadd32i(EmitterContext& context)
{
    auto op = context.GetOp<InstIadd32i>();
    // The immediate fills the whole word, so unlike the 20-bit form it needs no sign extension.
    EmitIadd(context, Reg(op.Ra()), ConstU(op.Imm32()), op.Rd(), op.AvgMode(), op.X(), op.WriteCC());
}

// IADD3

void InstEmit::Iadd3R(EmitterContext& context)
{
    auto op = context.GetOp<InstIadd3R>();
    // This form alone passes on a shift mode and half selections from the instruction; the other
    // two fix them to no shift and full words.
    EmitIadd3(context, op.Lrs(), Reg(op.Ra()), Reg(op.Rb()), Reg(op.Rc()), op.PartA(), op.PartB(), op.PartC(),
              op.Rd(), op.NegA(), op.NegB(), op.NegC());
}

void InstEmit::Iadd3I(EmitterContext& context)
{
    auto op = context.GetOp<InstIadd3I>();
    EmitIadd3(context, Lrs::None, Reg(op.Ra()), Imm20(op.Imm20()), Reg(op.Rc()), HalfSelect::B32,
              HalfSelect::B32, HalfSelect::B32, op.Rd(), op.NegA(), op.NegB(), op.NegC());
}

void InstEmit::Iadd3C(EmitterContext& context)
{
    auto op = context.GetOp<InstIadd3C>();
    EmitIadd3(context, Lrs::None, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), Reg(op.Rc()),
              HalfSelect::B32, HalfSelect::B32, HalfSelect::B32, op.Rd(), op.NegA(), op.NegB(), op.NegC());
}

// IMAD

void InstEmit::ImadR(EmitterContext& context)
{
    auto op = context.GetOp<InstImadR>();
    EmitImad(context, Reg(op.Ra()), Reg(op.Rb()), Reg(op.Rc()), op.Rd(), op.AvgMode(), op.ASigned(),
             op.BSigned(), op.Hilo());
}

void InstEmit::ImadI(EmitterContext& context)
{
    auto op = context.GetOp<InstImadI>();
    EmitImad(context, Reg(op.Ra()), Imm20(op.Imm20()), Reg(op.Rc()), op.Rd(), op.AvgMode(), op.ASigned(),
             op.BSigned(), op.Hilo());
}

void InstEmit::ImadC(EmitterContext& context)
{
    auto op = context.GetOp<InstImadC>();
    EmitImad(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), Reg(op.Rc()), op.Rd(), op.AvgMode(),
             op.ASigned(), op.BSigned(), op.Hilo());
}

void InstEmit::ImadRc(EmitterContext& context)
{
    auto op = context.GetOp<InstImadRc>();
    // The roles of the last two sources are swapped against ImadC: Rc is the second factor and the
    // constant buffer word is the addend.
    EmitImad(context, Reg(op.Ra()), Reg(op.Rc()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd(), op.AvgMode(),
             op.ASigned(), op.BSigned(), op.Hilo());
}

void InstEmit::Imad32i(EmitterContext& context)
{
    auto op = context.GetOp<InstImad32i>();
    // Rd is both addend and destination. This works because EmitImad reads the addend before its
    // final copy.
    EmitImad(context, Reg(op.Ra()), ConstU(op.Imm32()), Reg(op.Rd()), op.Rd(), op.AvgMode(), op.ASigned(),
             op.BSigned(), op.Hilo());
}

// IMUL: IMAD without addend.

void InstEmit::ImulR(EmitterContext& context)
{
    auto op = context.GetOp<InstImulR>();
    // The constant zero addend is recognised by IsConstantZero, so no addition is emitted, and
    // NoNeg leaves both factors as they are.
    EmitImad(context, Reg(op.Ra()), Reg(op.Rb()), Const(0), op.Rd(), AvgMode::NoNeg, op.ASigned(),
             op.BSigned(), op.Hilo());
}

void InstEmit::ImulI(EmitterContext& context)
{
    auto op = context.GetOp<InstImulI>();
    EmitImad(context, Reg(op.Ra()), Imm20(op.Imm20()), Const(0), op.Rd(), AvgMode::NoNeg, op.ASigned(),
             op.BSigned(), op.Hilo());
}

void InstEmit::ImulC(EmitterContext& context)
{
    auto op = context.GetOp<InstImulC>();
    EmitImad(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), Const(0), op.Rd(), AvgMode::NoNeg,
             op.ASigned(), op.BSigned(), op.Hilo());
}

void InstEmit::Imul32i(EmitterContext& context)
{
    auto op = context.GetOp<InstImul32i>();
    EmitImad(context, Reg(op.Ra()), ConstU(op.Imm32()), Const(0), op.Rd(), AvgMode::NoNeg, op.ASigned(),
             op.BSigned(), op.Hilo());
}

// ISCADD

void InstEmit::IscaddR(EmitterContext& context)
{
    auto op = context.GetOp<InstIscaddR>();
    EmitIscadd(context, Reg(op.Ra()), Reg(op.Rb()), op.Rd(), op.Shift(), op.AvgMode(), op.WriteCC());
}

void InstEmit::IscaddI(EmitterContext& context)
{
    auto op = context.GetOp<InstIscaddI>();
    EmitIscadd(context, Reg(op.Ra()), Imm20(op.Imm20()), op.Rd(), op.Shift(), op.AvgMode(), op.WriteCC());
}

void InstEmit::IscaddC(EmitterContext& context)
{
    auto op = context.GetOp<InstIscaddC>();
    EmitIscadd(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd(), op.Shift(), op.AvgMode(),
               op.WriteCC());
}

void InstEmit::Iscadd32i(EmitterContext& context)
{
    auto op = context.GetOp<InstIscadd32i>();
    // This form has no negation mode, so the flags are computed as for a plain addition of the
    // shifted a and the immediate.
    Operand* a = ShiftLeft(context, Reg(op.Ra()), ConstU(op.Shift()));
    Operand* b = ConstU(op.Imm32());
    Operand* result = IAdd(context, a, b);
    SetIaddFlags(context, result, a, b, op.WriteCC(), false);
    Copy(context, Reg(op.Rd()), result);
}

// LEA

void InstEmit::LeaR(EmitterContext& context)
{
    auto op = context.GetOp<InstLeaR>();
    EmitLea(context, Reg(op.Ra()), Reg(op.Rb()), op.Rd(), op.NegA(), op.Shift());
}

void InstEmit::LeaI(EmitterContext& context)
{
    auto op = context.GetOp<InstLeaI>();
    EmitLea(context, Reg(op.Ra()), Imm20(op.Imm20()), op.Rd(), op.NegA(), op.Shift());
}

void InstEmit::LeaC(EmitterContext& context)
{
    auto op = context.GetOp<InstLeaC>();
    EmitLea(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd(), op.NegA(), op.Shift());
}

void InstEmit::LeaHiR(EmitterContext& context)
{
    auto op = context.GetOp<InstLeaHiR>();
    // Rc is the high word and Ra the low word of the value being shifted; Rb is added to the
    // resulting high word.
    EmitLeaHi(context, Reg(op.Ra()), Reg(op.Rb()), Reg(op.Rc()), op.Rd(), op.NegA(), op.Shift());
}

void InstEmit::LeaHiC(EmitterContext& context)
{
    auto op = context.GetOp<InstLeaHiC>();
    EmitLeaHi(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), Reg(op.Rc()), op.Rd(), op.NegA(),
              op.Shift());
}

// XMAD

void InstEmit::XmadR(EmitterContext& context)
{
    auto op = context.GetOp<InstXmadR>();
    EmitXmad(context, op.Cop(), Reg(op.Ra()), Reg(op.Rb()), Reg(op.Rc()), op.Rd(), op.ASigned(), op.BSigned(),
             op.HiloA(), op.HiloB(), op.Psl(), op.Mrg(), op.X(), op.WriteCC());
}

void InstEmit::XmadI(EmitterContext& context)
{
    auto op = context.GetOp<InstXmadI>();
    // The immediate is a single half, so the low half is always selected for B. When B is signed,
    // bit 15 of the immediate is its sign.
    EmitXmad(context, op.Cop(), Reg(op.Ra()), ConstU(op.Imm16()), Reg(op.Rc()), op.Rd(), op.ASigned(),
             op.BSigned(), op.HiloA(), false, op.Psl(), op.Mrg(), op.X(), op.WriteCC());
}

void InstEmit::XmadC(EmitterContext& context)
{
    auto op = context.GetOp<InstXmadC>();
    EmitXmad(context, op.Cop(), Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), Reg(op.Rc()), op.Rd(),
             op.ASigned(), op.BSigned(), op.HiloA(), op.HiloB(), op.Psl(), op.Mrg(), op.X(), op.WriteCC());
}

void InstEmit::XmadRc(EmitterContext& context)
{
    auto op = context.GetOp<InstXmadRc>();
    // Rc is the second factor here and the constant buffer word the addend. Product shift and
    // merge are fixed to off.
    EmitXmad(context, op.Cop(), Reg(op.Ra()), Reg(op.Rc()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd(),
             op.ASigned(), op.BSigned(), op.HiloA(), op.HiloB(), false, false, op.X(), op.WriteCC());
}

// Shared bodies

void InstEmit::EmitIadd(EmitterContext& context, Operand* a, Operand* b, std::uint32_t rd, AvgMode avgMode,
                        bool extended, bool writeCC)
{
    // A subtraction is an addition of the negated operand. The extended form
    // inverts it instead: the incoming carry supplies the +1, so IADD.CC and
    // IADD.X with NegB subtract 64-bit values as the guest does.
    Operand* subtrahend = nullptr;
    // The operand is remembered before negation because SetIaddFlags must test it for 0 and
    // 0x80000000, the two values whose negation is themselves. For 5 - 3 the sum is 5 + 0xFFFFFFFD
    // = 2, which wraps, so carry means that nothing was borrowed.
    if (avgMode == AvgMode::NegA)
    {
        subtrahend = a;
        a = extended ? BitwiseNot(context, a) : INegate(context, a);
    }
    if (avgMode == AvgMode::NegB)
    {
        subtrahend = b;
        b = extended ? BitwiseNot(context, b) : INegate(context, b);
    }

    Operand* result = IAdd(context, a, b);
    if (extended)
    {
        // The carry must be read before SetIaddFlags replaces it. Taking 1 from 0x1_00000000 shows
        // the chain: the low words give 0xFFFFFFFF with carry clear, then the high words give 1 +
        // 0xFFFFFFFF + 0 = 0.
        Operand* carry = CarryIn(context);
        result = IAdd(context, result, carry);
    }

    // The extended form passes no subtrahend: its inverted operand is exactly what was added, so
    // neither special value needs a correction.
    SetIaddFlags(context, result, a, b, writeCC, extended, extended ? nullptr : subtrahend);
    Copy(context, Reg(rd), result);
}

void InstEmit::EmitIadd3(EmitterContext& context, Lrs mode, Operand* a, Operand* b, Operand* c,
                         HalfSelect partA, HalfSelect partB, HalfSelect partC, std::uint32_t rd, bool negA,
                         bool negB, bool negC)
{
    // Each source has its half selected first and is negated afterwards, so the negation covers
    // all 32 bits: H1 of 0x00050000 negated is -5, not a 16-bit pattern.
    a = ExtendHalf(context, a, partA);
    if (negA)
    {
        a = INegate(context, a);
    }
    b = ExtendHalf(context, b, partB);
    if (negB)
    {
        b = INegate(context, b);
    }
    c = ExtendHalf(context, c, partC);
    if (negC)
    {
        c = INegate(context, c);
    }

    // The shift applies to the sum of a and b alone; c is added unshifted. With a + b =
    // 0x00030000, a right shift and c = 4, the result is 7.
    Operand* result = IAdd(context, a, b);
    if (mode == Lrs::RightShift)
    {
        result = ShiftRightU32(context, result, Const(16));
    }
    else if (mode == Lrs::LeftShift)
    {
        result = ShiftLeft(context, result, Const(16));
    }

    result = IAdd(context, result, c);
    Copy(context, Reg(rd), result);
}

void InstEmit::EmitImad(EmitterContext& context, Operand* a, Operand* b, Operand* c, std::uint32_t rd,
                        AvgMode avgMode, bool signedA, bool signedB, bool high)
{
    // The factor negated is b, although the mode names A: (-a) * b and a * (-b) have the same low
    // word.
    if (avgMode == AvgMode::NegA)
    {
        b = INegate(context, b);
    }
    // In this body NegB concerns the addend c, not the factor b.
    if (avgMode == AvgMode::NegB)
    {
        c = INegate(context, c);
    }

    Operand* product;
    // The low 32 bits of a product are the same for signed and unsigned factors, so the signedness
    // is looked at only for the high word.
    if (!high)
    {
        product = IMultiply(context, a, b);
    }
    else if (signedA && signedB)
    {
        product = MultiplyHighS32(context, a, b);
    }
    else
    {
        product = MultiplyHighU32(context, a, b);
        // A negative signed operand read as unsigned is 2^32 too large, which
        // adds the other operand once to the high word; take it off again.
        if (signedA && !signedB)
        {
            // The shift yields -1 for a negative a and 0 otherwise, so the correction is -b or 0.
            // For a = -1 and b = 2 the unsigned high word is 1, and adding -2 gives 0xFFFFFFFF,
            // the high word of -2.
            Operand* sign = ShiftRightS32(context, a, Const(31));
            Operand* correction = IMultiply(context, b, sign);
            product = IAdd(context, product, correction);
        }
        else if (signedB && !signedA)
        {
            // The mirrored case: the sign of b decides whether a is taken off.
            Operand* sign = ShiftRightS32(context, b, Const(31));
            Operand* correction = IMultiply(context, a, sign);
            product = IAdd(context, product, correction);
        }
    }

    if (!IsConstantZero(c))
    {
        product = IAdd(context, product, c);
    }

    Copy(context, Reg(rd), product);
}

void InstEmit::EmitIscadd(EmitterContext& context, Operand* a, Operand* b, std::uint32_t rd,
                          std::uint32_t shift, AvgMode avgMode, bool writeCC)
{
    // The shift comes before any negation, so NegA yields b - (a << shift): with a = 3, shift = 2
    // and b = 20 that is 20 - 12 = 8. The subtrahend kept for the flags is therefore the shifted
    // value, not the register.
    a = ShiftLeft(context, a, ConstU(shift));
    Operand* subtrahend = nullptr;
    if (avgMode == AvgMode::NegA)
    {
        subtrahend = a;
        a = INegate(context, a);
    }
    if (avgMode == AvgMode::NegB)
    {
        subtrahend = b;
        b = INegate(context, b);
    }

    Operand* result = IAdd(context, a, b);
    SetIaddFlags(context, result, a, b, writeCC, false, subtrahend);
    Copy(context, Reg(rd), result);
}

void InstEmit::EmitLea(EmitterContext& context, Operand* a, Operand* b, std::uint32_t rd, bool negateA,
                       std::uint32_t shift)
{
    // Computes (a << shift) + b, or b - (a << shift) when negated, and leaves the flags alone.
    // With a = 3, shift = 4 and b = 100 the results are 148 and 52.
    a = ShiftLeft(context, a, ConstU(shift));
    if (negateA)
    {
        a = INegate(context, a);
    }
    Operand* result = IAdd(context, a, b);
    Copy(context, Reg(rd), result);
}

void InstEmit::EmitLeaHi(EmitterContext& context, Operand* a, Operand* b, Operand* c, std::uint32_t rd,
                         bool negateA, std::uint32_t shift)
{
    // The high word of the 64-bit value c:a shifted left.
    Operand* low = ShiftLeft(context, a, ConstU(shift));
    // These are the bits of a that cross into the high word: with shift 4, 0xF0000001 contributes
    // 0xF. Shift 0 is handled apart because it would need a right shift by 32, which GLSL leaves
    // undefined for a 32-bit value.
    Operand* high = shift == 0 ? Const(0) : ShiftRightU32(context, a, ConstU(32 - shift));
    Operand* shiftedC = ShiftLeft(context, c, ConstU(shift));
    // The two parts cannot overlap: the crossing bits fill the lowest shift positions, which the
    // shifted c has left zero.
    high = BitwiseOr(context, high, shiftedC);

    if (negateA)
    {
        // 64-bit negation; only the carry out of the low word matters.
        low = BitwiseNot(context, low);
        high = BitwiseNot(context, high);
        Operand* carry = nullptr;
        // After inversion, adding 1 carries out only if the low word was 0 before it. Negating
        // 1:00000000 shows this: the inverted words are FFFFFFFE:FFFFFFFF, and the carry raises
        // the high word to FFFFFFFF. The sum itself is not used.
        InstEmitAluHelper::AddWithCarry(context, low, Const(1), carry);
        high = IAdd(context, high, carry);
    }

    Operand* result = IAdd(context, high, b);
    Copy(context, Reg(rd), result);
}

void InstEmit::EmitXmad(EmitterContext& context, XmadCop2 mode, Operand* a, Operand* b, Operand* c,
                        std::uint32_t rd, bool signedA, bool signedB, bool highA, bool highB,
                        bool productShiftLeft, bool merge, bool extended, bool writeCC)
{
    // Translates the smaller mode set into the wider one case by case; none of its modes leads to
    // Cbcc. The type of wideMode then selects the other overload, so the call below does not
    // recurse.
    XmadCop wideMode;
    switch (mode)
    {
    case XmadCop2::Cfull:
        wideMode = XmadCop::Cfull;
        break;
    case XmadCop2::Clo:
        wideMode = XmadCop::Clo;
        break;
    case XmadCop2::Chi:
        wideMode = XmadCop::Chi;
        break;
    case XmadCop2::Csfu:
        wideMode = XmadCop::Csfu;
        break;
    default:
        LogInvalidXmadMode(context, static_cast<std::int32_t>(mode));
        return;
    }
    EmitXmad(context, wideMode, a, b, c, rd, signedA, signedB, highA, highB, productShiftLeft, merge,
             extended, writeCC);
}

void InstEmit::EmitXmad(EmitterContext& context, XmadCop mode, Operand* a, Operand* b, Operand* c,
                        std::uint32_t rd, bool signedA, bool signedB, bool highA, bool highB,
                        bool productShiftLeft, bool merge, bool extended, bool writeCC)
{
    // Cbcc and merging use B as the instruction read it, not its extended half.
    Operand* srcB = b;

    a = Extend16To32(context, a, highA, signedA);
    b = Extend16To32(context, b, highB, signedB);

    // The product of two extended halves fits in 32 bits even at the extremes: 0xFFFF * 0xFFFF is
    // 0xFFFE0001.
    Operand* product = IMultiply(context, a, b);
    // Moves the product up by one half and drops its top 16 bits: 0x12345 becomes 0x23450000.
    if (productShiftLeft)
    {
        product = ShiftLeft(context, product, Const(16));
    }

    Operand* addend;
    // With C = 0xAAAABBBB, Cfull adds the whole word, Clo adds 0xBBBB and Chi adds 0xAAAA.
    switch (mode)
    {
    case XmadCop::Cfull:
        addend = c;
        break;
    case XmadCop::Clo:
        addend = BitwiseAnd(context, c, Const(0xFFFF));
        break;
    case XmadCop::Chi:
        addend = ShiftRightU32(context, c, Const(16));
        break;
    case XmadCop::Csfu:
    {
        // Takes the sign bits of both extended operands, moved to bit 16, off C.
        Operand* signA = ShiftRightU32(context, a, Const(31));
        Operand* signAShifted = ShiftLeft(context, signA, Const(16));
        Operand* signB = ShiftRightU32(context, b, Const(31));
        Operand* signBShifted = ShiftLeft(context, signB, Const(16));
        // Each negative operand contributes 0x10000, so two of them take 0x20000 off C.
        Operand* signs = IAdd(context, signAShifted, signBShifted);
        addend = ISubtract(context, c, signs);
        break;
    }
    case XmadCop::Cbcc:
    {
        // The shift keeps only the low half of the original B, whichever half was chosen as the
        // factor.
        Operand* shiftedB = ShiftLeft(context, srcB, Const(16));
        addend = IAdd(context, c, shiftedB);
        break;
    }
    default:
        LogInvalidXmadMode(context, static_cast<std::int32_t>(mode));
        return;
    }

    Operand* result = IAdd(context, product, addend);
    if (extended)
    {
        Operand* carry = CarryIn(context);
        result = IAdd(context, result, carry);
    }

    // The flags describe the full sum, so they must be set before merging overwrites its upper
    // half.
    SetIaddFlags(context, result, product, addend, writeCC, extended);

    if (merge)
    {
        // Keeps the low half of the sum and puts the low half of the original B above it:
        // 0x12345678 with B = 0xABCD gives 0xABCD5678.
        Operand* low = BitwiseAnd(context, result, Const(0xFFFF));
        Operand* shiftedB = ShiftLeft(context, srcB, Const(16));
        result = BitwiseOr(context, low, shiftedB);
    }

    Copy(context, Reg(rd), result);
}

// Expects a and b as they were really added, after any negation or inversion, and result as their
// sum including a carry taken in. A subtrahend is the value before negation and is given only for
// a plain subtraction. Callers must not have written rd yet, since a or b may be that register.
void InstEmit::SetIaddFlags(EmitterContext& context, Operand* result, Operand* a, Operand* b, bool setCC,
                            bool extended, Operand* subtrahend)
{
    if (!setCC)
    {
        return;
    }

    if (extended)
    {
        // Wrapped, or came out equal to a while a carry came in (the old C is
        // read before it is replaced).
        Operand* equal = ICompareEqual(context, result, a);
        // Covers the wrap that the less-than test misses: 5 + 0xFFFFFFFF + 1 comes back to 5 after
        // passing 2^32. Without a carry in, an equal result means b was 0 and nothing wrapped.
        Operand* equalWithCarry = BitwiseAnd(context, equal, Flag(FlagC));
        Operand* wrapped = ICompareLessUnsigned(context, result, a);
        Copy(context, Flag(FlagC), BitwiseOr(context, equalWithCarry, wrapped));
    }
    else if (subtrahend)
    {
        // x - y is x + ~y + 1: the carry out is "no borrow", which also holds
        // when y is 0 although x + (-0) does not wrap.
        Operand* wrapped = ICompareLessUnsigned(context, result, a);
        // For 7 - 0 the sum 7 is not below 7, so this test alone sets the carry.
        Operand* zero = ICompareEqual(context, subtrahend, Const(0));
        Copy(context, Flag(FlagC), BitwiseOr(context, wrapped, zero));
    }
    else
    {
        // A wrapped unsigned sum is smaller than either addend: 0xFFFFFFFF + 2 gives 1. Without a
        // wrap it is at least a.
        Copy(context, Flag(FlagC), ICompareLessUnsigned(context, result, a));
    }

    // Overflow: a and b share a sign and the result's sign differs from it.
    Operand* resultXorA = BitwiseExclusiveOr(context, result, a);
    // For 0x7FFFFFFF + 1 the result is 0x80000000: result ^ a has bit 31 set, and so has the
    // complement of a ^ b, so the addition overflowed.
    Operand* aXorB = BitwiseExclusiveOr(context, a, b);
    Operand* sameSign = BitwiseNot(context, aXorB);
    Operand* overflowBits = BitwiseAnd(context, resultXorA, sameSign);
    // The signed comparison with 0 tests bit 31 alone and turns it into the all-ones or zero form
    // that the other flags use.
    Operand* overflow = ICompareLess(context, overflowBits, Const(0));
    if (subtrahend)
    {
        // -0x80000000 is 0x80000000 again: its sign is the opposite of the
        // true negation's, which inverts the test; x - 0x80000000 overflows
        // exactly when x + 0x80000000 does not.
        Operand* negationWraps = ICompareEqual(context, subtrahend, ConstU(0x80000000u));
        // For 0 - 0x80000000 the sum is 0x80000000 from operands of different sign, so the plain
        // test says no overflow. The inversion corrects this, as 2^31 does not fit a signed word.
        overflow = BitwiseExclusiveOr(context, overflow, negationWraps);
    }
    Copy(context, Flag(FlagV), overflow);

    InstEmitAluHelper::SetZnFlags(context, result, true, extended);
}

} // namespace Quelmar::Graphics::Shader::Instructions
