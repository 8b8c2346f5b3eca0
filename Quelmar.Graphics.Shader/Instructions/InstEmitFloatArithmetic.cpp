/*
 * Emits IR for floating-point addition, multiplication and fused multiply-add in single, double
 * and paired half precision. Each entry point decodes its instruction, turns registers, immediates
 * or constant-buffer words into operands, and hands them to a shared emitter. The scalar emitters
 * apply the source modifiers, compute, and end in WriteResult, which saturates, stores and sets
 * flags. The half forms apply modifiers while unpacking the two lanes, compute each lane in FP32
 * and end in WriteHalfResult, which sets no flags. Sources have to become operands before the
 * destination is written, since some forms read rd as well.
 */
#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsFloatArithmetic.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitAluHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitFloatHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

// FADD, FMUL, FFMA and their double-precision and half-precision pair forms.

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using namespace Decoders;
using F = InstEmitFloatHelper;

namespace
{

// Saturates a scalar result on request, writes it to rd (a double to the
// pair rd, rd | 1) and sets its zero and negative flags on request.
void WriteResult(EmitterContext& context, Instruction fpType, Operand* result, std::uint32_t rd,
                 bool saturate, bool writeCC)
{
    // Saturation comes first so that the register and the flags describe the same value: a result
    // of -2 saturates to 0, and the flags are then derived from 0.
    if (saturate)
    {
        result = FPSaturate(context, result, fpType);
    }
    InstEmitHelper::SetDest(context, result, rd, fpType == Instruction::FP64);
    // The flags are derived from the operand, not by reading rd back, so they do not depend on
    // what the register write does.
    InstEmitAluHelper::SetFPZnFlags(context, result, writeCC, fpType);
}

// Computes lane 0 and then lane 1 with `lane`, each saturated on request,
// and writes the pair to rd in the output format.
template <typename Lane>
void WriteHalfResult(EmitterContext& context, OFmt ofmt, std::uint32_t rd, bool saturate, Lane lane)
{
    // Both lanes are finished before the one register write. Storing lane 0 early could change a
    // source that lane 1 still needs when rd is also an input.
    std::array<Operand*, 2> result{};
    for (std::size_t i = 0; i < result.size(); i++)
    {
        result[i] = lane(i);
        if (saturate)
        {
            // Lanes are held as FP32 until they are packed, whatever the output format, so
            // saturation works in FP32 too.
            result[i] = FPSaturate(context, result[i], Instruction::FP32);
        }
    }
    Copy(context, Reg(rd), InstEmitHelper::GetHalfPacked(context, ofmt, result, rd));
}

// result = a + b with the add modifiers (absolute value before negation, A
// before B), saturated on request, written to rd with its flags.
void EmitAdd(EmitterContext& context, Instruction fpType, Operand* a, Operand* b, std::uint32_t rd, bool absA,
             bool negA, bool absB, bool negB, bool saturate, bool writeCC)
{
    // There is no separate subtraction: a - b is an addition with negB set. With a = 2, b = -5 and
    // both B modifiers set, b becomes 5, then -5, and the sum is -3.
    a = F::AbsNeg(context, a, absA, negA, fpType);
    b = F::AbsNeg(context, b, absB, negB, fpType);
    Operand* result = FPAdd(context, a, b, fpType);
    WriteResult(context, fpType, result, rd, saturate, writeCC);
}

// result = a * b + c; the product's negation goes to b.
void EmitFma(EmitterContext& context, Instruction fpType, Operand* a, Operand* b, Operand* c,
             std::uint32_t rd, bool negA, bool negC, bool saturate, bool writeCC)
{
    // The product does not exist as a separate value in a fused operation, so its sign has to be
    // moved to a factor. One factor suffices, as negating both would cancel. With a = 2, b = 3, c
    // = 1 and both negations set, this computes 2 * -3 + -1 = -7.
    b = F::AbsNeg(context, b, false, negA, fpType);
    c = F::AbsNeg(context, c, false, negC, fpType);
    // The fused operation rounds once, after the addition. Splitting it into a multiply and an add
    // would round twice and could change the low bits.
    Operand* result = FPFusedMultiplyAdd(context, a, b, c, fpType);
    WriteResult(context, fpType, result, rd, saturate, writeCC);
}

// The FP32 factor of a multiply scale; 0 for NoScale and for the value
// without a name.
float ScaleFactor(MultiplyScale scale)
{
    // D members divide and M members multiply. Each factor is a power of two and none is 0, which
    // leaves 0 free as the marker that EmitFmul tests for.
    switch (scale)
    {
    case MultiplyScale::D2:
        return 0.5f;
    case MultiplyScale::D4:
        return 0.25f;
    case MultiplyScale::D8:
        return 0.125f;
    case MultiplyScale::M8:
        return 8.0f;
    case MultiplyScale::M4:
        return 4.0f;
    case MultiplyScale::M2:
        return 2.0f;
    default:
        return 0.0f;
    }
}

// Gives the two lanes of a source, indexed 0 and 1, with its modifiers applied. The defaults let a
// form without modifiers omit them; a call that passes a single flag sets the absolute value, so a
// lone negation has to be written as false, then the flag.
std::array<Operand*, 2> Half(EmitterContext& context, Operand* value, HalfSwizzle swizzle,
                             bool absolute = false, bool negate = false)
{
    return F::GetHalfOperand(context, value, swizzle, absolute, negate);
}

} // namespace

// DADD

void InstEmit::DaddR(EmitterContext& context)
{
    auto op = context.GetOp<InstDaddR>();
    // The sources are built in separate statements so that A is handled before B. Nested as call
    // arguments, their order would be up to the compiler.
    Operand* a = F::Pair(context, op.Ra());
    Operand* b = F::Pair(context, op.Rb());
    // The double-precision entry points pass false for saturation, here and in DFMA and DMUL.
    EmitAdd(context, Instruction::FP64, a, b, op.Rd(), op.AbsA(), op.NegA(), op.AbsB(), op.NegB(), false,
            op.WriteCC());
}

void InstEmit::DaddI(EmitterContext& context)
{
    auto op = context.GetOp<InstDaddI>();
    Operand* a = F::Pair(context, op.Ra());
    // The expanded immediate is treated like any other B: EmitAdd still applies AbsB and NegB to
    // it.
    Operand* b = F::Imm20F64(context, op.Imm20());
    EmitAdd(context, Instruction::FP64, a, b, op.Rd(), op.AbsA(), op.NegA(), op.AbsB(), op.NegB(), false,
            op.WriteCC());
}

void InstEmit::DaddC(EmitterContext& context)
{
    auto op = context.GetOp<InstDaddC>();
    Operand* a = F::Pair(context, op.Ra());
    // The constant buffer supplies a double here, so the operand is built from a pair and not from
    // a single Cbuf word as in FaddC.
    Operand* b = F::CbufPair(context, op.CbufSlot(), op.CbufOffset());
    EmitAdd(context, Instruction::FP64, a, b, op.Rd(), op.AbsA(), op.NegA(), op.AbsB(), op.NegB(), false,
            op.WriteCC());
}

// DFMA

void InstEmit::DfmaR(EmitterContext& context)
{
    auto op = context.GetOp<InstDfmaR>();
    Operand* a = F::Pair(context, op.Ra());
    Operand* b = F::Pair(context, op.Rb());
    Operand* c = F::Pair(context, op.Rc());
    // NegA carries the sign of the whole product, not of A alone; EmitFma puts it on b.
    EmitFma(context, Instruction::FP64, a, b, c, op.Rd(), op.NegA(), op.NegC(), false, op.WriteCC());
}

void InstEmit::DfmaI(EmitterContext& context)
{
    auto op = context.GetOp<InstDfmaI>();
    Operand* a = F::Pair(context, op.Ra());
    Operand* b = F::Imm20F64(context, op.Imm20());
    Operand* c = F::Pair(context, op.Rc());
    EmitFma(context, Instruction::FP64, a, b, c, op.Rd(), op.NegA(), op.NegC(), false, op.WriteCC());
}

void InstEmit::DfmaC(EmitterContext& context)
{
    auto op = context.GetOp<InstDfmaC>();
    Operand* a = F::Pair(context, op.Ra());
    Operand* b = F::CbufPair(context, op.CbufSlot(), op.CbufOffset());
    Operand* c = F::Pair(context, op.Rc());
    EmitFma(context, Instruction::FP64, a, b, c, op.Rd(), op.NegA(), op.NegC(), false, op.WriteCC());
}

void InstEmit::DfmaRc(EmitterContext& context)
{
    auto op = context.GetOp<InstDfmaRc>();
    Operand* a = F::Pair(context, op.Ra());
    // The last two sources trade places in this form: register Rc is the second factor and the
    // constant buffer gives the addend. NegC therefore acts on the constant-buffer value, and NegA
    // on the product with Rc.
    Operand* b = F::Pair(context, op.Rc());
    Operand* c = F::CbufPair(context, op.CbufSlot(), op.CbufOffset());
    EmitFma(context, Instruction::FP64, a, b, c, op.Rd(), op.NegA(), op.NegC(), false, op.WriteCC());
}

// DMUL

void InstEmit::DmulR(EmitterContext& context)
{
    auto op = context.GetOp<InstDmulR>();
    Operand* a = F::Pair(context, op.Ra());
    Operand* b = F::Pair(context, op.Rb());
    // With NoScale, EmitFmul skips the scaling step and emits a single multiplication.
    EmitFmul(context, Instruction::FP64, MultiplyScale::NoScale, a, b, op.Rd(), op.NegA(), false,
             op.WriteCC());
}

void InstEmit::DmulI(EmitterContext& context)
{
    auto op = context.GetOp<InstDmulI>();
    Operand* a = F::Pair(context, op.Ra());
    Operand* b = F::Imm20F64(context, op.Imm20());
    EmitFmul(context, Instruction::FP64, MultiplyScale::NoScale, a, b, op.Rd(), op.NegA(), false,
             op.WriteCC());
}

void InstEmit::DmulC(EmitterContext& context)
{
    auto op = context.GetOp<InstDmulC>();
    Operand* a = F::Pair(context, op.Ra());
    Operand* b = F::CbufPair(context, op.CbufSlot(), op.CbufOffset());
    EmitFmul(context, Instruction::FP64, MultiplyScale::NoScale, a, b, op.Rd(), op.NegA(), false,
             op.WriteCC());
}

// FADD

void InstEmit::FaddR(EmitterContext& context)
{
    auto op = context.GetOp<InstFaddR>();
    // Reg and Cbuf take no context and so emit nothing, which is why they can be written directly
    // as arguments, unlike the double pairs above.
    EmitAdd(context, Instruction::FP32, Reg(op.Ra()), Reg(op.Rb()), op.Rd(), op.AbsA(), op.NegA(), op.AbsB(),
            op.NegB(), op.Sat(), op.WriteCC());
}

void InstEmit::FaddI(EmitterContext& context)
{
    auto op = context.GetOp<InstFaddI>();
    EmitAdd(context, Instruction::FP32, Reg(op.Ra()), F::Imm20F32(op.Imm20()), op.Rd(), op.AbsA(), op.NegA(),
            op.AbsB(), op.NegB(), op.Sat(), op.WriteCC());
}

void InstEmit::FaddC(EmitterContext& context)
{
    auto op = context.GetOp<InstFaddC>();
    EmitAdd(context, Instruction::FP32, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd(),
            op.AbsA(), op.NegA(), op.AbsB(), op.NegB(), op.Sat(), op.WriteCC());
}

void InstEmit::Fadd32i(EmitterContext& context)
{
    auto op = context.GetOp<InstFadd32i>();
    // The immediate holds the complete bit pattern of a single, so it goes in as raw bits without
    // numeric conversion: 0x3F800000 is read as 1.0. Saturation is fixed to false for this form.
    EmitAdd(context, Instruction::FP32, Reg(op.Ra()), ConstU(op.Imm32()), op.Rd(), op.AbsA(), op.NegA(),
            op.AbsB(), op.NegB(), false, op.WriteCC());
}

// FFMA

void InstEmit::FfmaR(EmitterContext& context)
{
    auto op = context.GetOp<InstFfmaR>();
    EmitFma(context, Instruction::FP32, Reg(op.Ra()), Reg(op.Rb()), Reg(op.Rc()), op.Rd(), op.NegA(),
            op.NegC(), op.Sat(), op.WriteCC());
}

void InstEmit::FfmaI(EmitterContext& context)
{
    auto op = context.GetOp<InstFfmaI>();
    EmitFma(context, Instruction::FP32, Reg(op.Ra()), F::Imm20F32(op.Imm20()), Reg(op.Rc()), op.Rd(),
            op.NegA(), op.NegC(), op.Sat(), op.WriteCC());
}

void InstEmit::FfmaC(EmitterContext& context)
{
    auto op = context.GetOp<InstFfmaC>();
    EmitFma(context, Instruction::FP32, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), Reg(op.Rc()),
            op.Rd(), op.NegA(), op.NegC(), op.Sat(), op.WriteCC());
}

void InstEmit::FfmaRc(EmitterContext& context)
{
    auto op = context.GetOp<InstFfmaRc>();
    // As in DfmaRc, Rc is the factor and the constant buffer the addend, so the operand order
    // differs from FfmaC.
    EmitFma(context, Instruction::FP32, Reg(op.Ra()), Reg(op.Rc()), Cbuf(op.CbufSlot(), op.CbufOffset()),
            op.Rd(), op.NegA(), op.NegC(), op.Sat(), op.WriteCC());
}

void InstEmit::Ffma32i(EmitterContext& context)
{
    auto op = context.GetOp<InstFfma32i>();
    // Rd is both addend and destination, which makes this an accumulation: with A = 2, an
    // immediate of 3.0 and 4 in Rd, Rd becomes 10. The old value is read by the operation before
    // WriteResult replaces it.
    EmitFma(context, Instruction::FP32, Reg(op.Ra()), ConstU(op.Imm32()), Reg(op.Rd()), op.Rd(), op.NegA(),
            op.NegC(), op.Sat(), op.WriteCC());
}

// FMUL

void InstEmit::FmulR(EmitterContext& context)
{
    auto op = context.GetOp<InstFmulR>();
    // The scale belongs to the multiplication and reaches EmitFmul undecoded, so a value without a
    // name is handled there for the three forms that carry one.
    EmitFmul(context, Instruction::FP32, op.MultiplyScale(), Reg(op.Ra()), Reg(op.Rb()), op.Rd(), op.NegA(),
             op.Sat(), op.WriteCC());
}

void InstEmit::FmulI(EmitterContext& context)
{
    auto op = context.GetOp<InstFmulI>();
    EmitFmul(context, Instruction::FP32, op.MultiplyScale(), Reg(op.Ra()), F::Imm20F32(op.Imm20()), op.Rd(),
             op.NegA(), op.Sat(), op.WriteCC());
}

void InstEmit::FmulC(EmitterContext& context)
{
    auto op = context.GetOp<InstFmulC>();
    EmitFmul(context, Instruction::FP32, op.MultiplyScale(), Reg(op.Ra()),
             Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd(), op.NegA(), op.Sat(), op.WriteCC());
}

void InstEmit::Fmul32i(EmitterContext& context)
{
    auto op = context.GetOp<InstFmul32i>();
    // Neither scale nor negation is taken from this form. A negative product can still be had
    // through the sign bit of the immediate.
    EmitFmul(context, Instruction::FP32, MultiplyScale::NoScale, Reg(op.Ra()), ConstU(op.Imm32()), op.Rd(),
             false, op.Sat(), op.WriteCC());
}

// Computes (srcA * scale) * srcB, with the product's negation moved to srcB. For a = 6, b = 4, D2
// and negate, b becomes -4, a becomes 3 and the result is -12. The scaling and the product are two
// separate rounded multiplications.
void InstEmit::EmitFmul(EmitterContext& context, Instruction fpType, MultiplyScale scale, Operand* srcA,
                        Operand* srcB, std::uint32_t rd, bool negate, bool saturate, bool writeCC)
{
    srcB = F::AbsNeg(context, srcB, false, negate, fpType);

    if (scale != MultiplyScale::NoScale)
    {
        float factor = ScaleFactor(scale);
        // Comparing with exactly 0 is reliable because ScaleFactor returns literals. Using the 0
        // as a factor would wipe out the product; the code logs the value and translation goes on.
        if (factor == 0.0f)
        {
            // The 3-bit field's one unnamed value: the product stays unscaled.
            factor = 1.0f;
            context.GpuAccessor().Log("Invalid FP multiply scale \"" + Common::EnumToString(scale) + "\".");
        }
        Operand* factorOperand = ConstF(factor);
        if (fpType == Instruction::FP64)
        {
            // Both inputs of the multiplication must have the same precision. The factor is a
            // power of two or 1, so widening it to a double is exact.
            factorOperand = FP32ConvertToFP64(context, factorOperand);
        }
        // Scaling a source rather than the product matters near the limits. In FP32 with a =
        // 2^100, b = 2^28 and D2, the unscaled product 2^128 would overflow to infinity, whereas
        // 2^99 * 2^28 = 2^127 stays finite.
        srcA = FPMultiply(context, srcA, factorOperand, fpType);
    }

    Operand* result = FPMultiply(context, srcA, srcB, fpType);
    WriteResult(context, fpType, result, rd, saturate, writeCC);
}

// HADD2

void InstEmit::Hadd2R(EmitterContext& context)
{
    auto op = context.GetOp<InstHadd2R>();
    // Modifiers are applied to the lanes here, so EmitHadd2Hmul2 receives finished values and
    // needs no modifier parameters.
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA(), op.AbsA(), op.NegA());
    auto b = Half(context, Reg(op.Rb()), op.SwizzleB(), op.AbsB(), op.NegB());
    EmitHadd2Hmul2(context, op.OFmt(), a, b, true, op.Rd(), op.Sat());
}

void InstEmit::Hadd2I(EmitterContext& context)
{
    auto op = context.GetOp<InstHadd2I>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA(), op.AbsA(), op.NegA());
    // The two lanes of the immediate come from separate instruction fields, so there is no swizzle
    // to apply, and no modifiers are passed for B.
    auto b = InstEmitHelper::GetHalfSrc(op.BimmH0(), op.BimmH1());
    EmitHadd2Hmul2(context, op.OFmt(), a, b, true, op.Rd(), op.Sat());
}

void InstEmit::Hadd2C(EmitterContext& context)
{
    auto op = context.GetOp<InstHadd2C>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA(), op.AbsA(), op.NegA());
    // The swizzle of a constant-buffer source is fixed to F32 here, not read from the instruction;
    // the other constant-buffer half forms do the same.
    auto b = Half(context, Cbuf(op.CbufSlot(), op.CbufOffset()), HalfSwizzle::F32, op.AbsB(), op.NegB());
    EmitHadd2Hmul2(context, op.OFmt(), a, b, true, op.Rd(), op.Sat());
}

void InstEmit::Hadd232i(EmitterContext& context)
{
    auto op = context.GetOp<InstHadd232i>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA(), false, op.NegA());
    // This overload takes both lanes from one 32-bit immediate. The form also fixes the output
    // format to F16 and applies no absolute value to A.
    auto b = InstEmitHelper::GetHalfSrc(op.Imm32());
    EmitHadd2Hmul2(context, OFmt::F16, a, b, true, op.Rd(), op.Sat());
}

// HMUL2: the product's negation goes to the lanes of B.

void InstEmit::Hmul2R(EmitterContext& context)
{
    auto op = context.GetOp<InstHmul2R>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA(), op.AbsA());
    // Negating B flips the sign of both lane products. A must then stay without it, or the two
    // negations would cancel.
    auto b = Half(context, Reg(op.Rb()), op.SwizzleB(), op.AbsB(), op.NegA());
    EmitHadd2Hmul2(context, op.OFmt(), a, b, false, op.Rd(), op.Sat());
}

void InstEmit::Hmul2I(EmitterContext& context)
{
    auto op = context.GetOp<InstHmul2I>();
    // The immediate B is built without modifiers, so here the negation goes to A instead; the sign
    // of the product is the same.
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA(), op.AbsA(), op.NegA());
    auto b = InstEmitHelper::GetHalfSrc(op.BimmH0(), op.BimmH1());
    EmitHadd2Hmul2(context, op.OFmt(), a, b, false, op.Rd(), op.Sat());
}

void InstEmit::Hmul2C(EmitterContext& context)
{
    auto op = context.GetOp<InstHmul2C>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA(), op.AbsA());
    auto b = Half(context, Cbuf(op.CbufSlot(), op.CbufOffset()), HalfSwizzle::F32, op.AbsB(), op.NegA());
    EmitHadd2Hmul2(context, op.OFmt(), a, b, false, op.Rd(), op.Sat());
}

void InstEmit::Hmul232i(EmitterContext& context)
{
    auto op = context.GetOp<InstHmul232i>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA());
    // No modifiers are applied in this form, so the signs of the products come from the register
    // lanes and the immediate itself.
    auto b = InstEmitHelper::GetHalfSrc(op.Imm32());
    EmitHadd2Hmul2(context, OFmt::F16, a, b, false, op.Rd(), op.Sat());
}

void InstEmit::EmitHadd2Hmul2(EmitterContext& context, OFmt ofmt, const HalfOperand& srcA,
                              const HalfOperand& srcB, bool isAdd, std::uint32_t rd, bool saturate)
{
    // Lane i of A meets lane i of B; the lanes do not mix. For A = (1, 2) and B = (3, 4), the
    // addition gives (4, 6) and the multiplication (3, 8). The lambda may capture by reference
    // because WriteHalfResult runs it before returning.
    WriteHalfResult(context, ofmt, rd, saturate,
                    [&](std::size_t i)
                    {
                        return isAdd ? FPAdd(context, srcA[i], srcB[i], Instruction::FP32)
                                     : FPMultiply(context, srcA[i], srcB[i], Instruction::FP32);
                    });
}

// HFMA2: the product's negation goes to the lanes of B.

void InstEmit::Hfma2R(EmitterContext& context)
{
    auto op = context.GetOp<InstHfma2R>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA());
    // NegA and NegC follow an explicit false because the fourth parameter of Half is the absolute
    // value, which these forms do not use.
    auto b = Half(context, Reg(op.Rb()), op.SwizzleB(), false, op.NegA());
    auto c = Half(context, Reg(op.Rc()), op.SwizzleC(), false, op.NegC());
    EmitHfma2(context, op.OFmt(), a, b, c, op.Rd(), op.Sat());
}

void InstEmit::Hfma2I(EmitterContext& context)
{
    auto op = context.GetOp<InstHfma2I>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA());
    auto b = InstEmitHelper::GetHalfSrc(op.BimmH0(), op.BimmH1());
    auto c = Half(context, Reg(op.Rc()), op.SwizzleC(), false, op.NegC());
    EmitHfma2(context, op.OFmt(), a, b, c, op.Rd(), op.Sat());
}

void InstEmit::Hfma2C(EmitterContext& context)
{
    auto op = context.GetOp<InstHfma2C>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA());
    auto b = Half(context, Cbuf(op.CbufSlot(), op.CbufOffset()), HalfSwizzle::F32, false, op.NegA());
    auto c = Half(context, Reg(op.Rc()), op.SwizzleC(), false, op.NegC());
    EmitHfma2(context, op.OFmt(), a, b, c, op.Rd(), op.Sat());
}

void InstEmit::Hfma2Rc(EmitterContext& context)
{
    auto op = context.GetOp<InstHfma2Rc>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA());
    // Rc, with its own swizzle, becomes the second factor and the constant buffer the addend, so
    // NegA lands on the lanes of Rc and NegC on the constant.
    auto b = Half(context, Reg(op.Rc()), op.SwizzleC(), false, op.NegA());
    auto c = Half(context, Cbuf(op.CbufSlot(), op.CbufOffset()), HalfSwizzle::F32, false, op.NegC());
    EmitHfma2(context, op.OFmt(), a, b, c, op.Rd(), op.Sat());
}

// The A swizzle and NegC of this form lie inside its 32-bit immediate.
void InstEmit::Hfma232i(EmitterContext& context)
{
    auto op = context.GetOp<InstHfma232i>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA());
    auto b = InstEmitHelper::GetHalfSrc(op.Imm32());
    // Rd supplies the addend and also receives the result. Its lanes are unpacked here, ahead of
    // the write in WriteHalfResult, so the old contents are used. Its swizzle is fixed to F16.
    auto c = Half(context, Reg(op.Rd()), HalfSwizzle::F16, false, op.NegC());
    EmitHfma2(context, OFmt::F16, a, b, c, op.Rd(), false);
}

void InstEmit::EmitHfma2(EmitterContext& context, OFmt ofmt, const HalfOperand& srcA, const HalfOperand& srcB,
                         const HalfOperand& srcC, std::uint32_t rd, bool saturate)
{
    // Each lane is a fused operation in FP32 on already modified inputs. For lanes a = 2, b = 3
    // and c = 1 the result is 7, saturated on request and then packed with the other lane.
    WriteHalfResult(context, ofmt, rd, saturate,
                    [&](std::size_t i)
                    { return FPFusedMultiplyAdd(context, srcA[i], srcB[i], srcC[i], Instruction::FP32); });
}

} // namespace Quelmar::Graphics::Shader::Instructions
