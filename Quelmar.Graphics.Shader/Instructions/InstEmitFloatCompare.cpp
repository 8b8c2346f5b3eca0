#include "Quelmar.Graphics.Shader/Decoders/InstRecordsFloatCompare.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitAluHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitFloatHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

// FSET, FSETP, FCMP, FMNMX and their double-precision and half-precision
// pair forms.

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using namespace Decoders;
using IntermediateRepresentation::NewOperation;
using F = InstEmitFloatHelper;

namespace
{

Instruction FloatType(bool isFP64)
{
    return isFP64 ? Instruction::FP64 : Instruction::FP32;
}

// The ordered comparison of a condition's low three bits (1 to 6).
Instruction OrderedComparison(std::int32_t cond)
{
    // The three bits act as a set of accepted outcomes: 1 is less, 2 is equal and 4 is greater. So
    // 3 (1 + 2) is less or equal, 5 (1 + 4) is not equal and 6 (2 + 4) is greater or equal.
    switch (cond)
    {
    case 1:
        return Instruction::CompareLess;
    case 2:
        return Instruction::CompareEqual;
    case 3:
        return Instruction::CompareLessOrEqual;
    case 4:
        return Instruction::CompareGreater;
    case 5:
        return Instruction::CompareNotEqual;
    // This covers 6. A 0 or 7 would land here too, so the caller has to handle conditions without
    // an ordered comparison before calling.
    default:
        return Instruction::CompareGreaterOrEqual;
    }
}

// Minimum when pred holds, else maximum, written to rd with its flags.
void EmitFmnmx(EmitterContext& context, Operand* a, Operand* b, std::uint32_t srcPred, bool srcPredInv,
               std::uint32_t rd, bool absA, bool negA, bool absB, bool negB, bool writeCC, bool isFP64)
{
    Instruction fpType = FloatType(isFP64);
    Operand* pred = InstEmitHelper::GetPredicate(context, srcPred, srcPredInv);
    // AbsNeg takes the absolute value first and negates second, so with both modifiers set -3 and
    // 3 both become -3.
    a = F::AbsNeg(context, a, absA, negA, fpType);
    b = F::AbsNeg(context, b, absB, negB, fpType);
    // Both results are computed and one is selected, because the predicate is known only when the
    // shader runs. This needs no branch. With a = 2 and b = 5, a true predicate writes 2 and a
    // false one writes 5; srcPredInv swaps the two cases.
    Operand* min = FPMinimum(context, a, b, fpType);
    Operand* max = FPMaximum(context, a, b, fpType);
    Operand* result = ConditionalSelect(context, pred, min, max);
    InstEmitHelper::SetDest(context, result, rd, isFP64);
    // The flags come from the selected value in the operation's own precision, unlike EmitFset,
    // whose flags use single precision for doubles as well.
    InstEmitAluHelper::SetFPZnFlags(context, result, writeCC, fpType);
}

// Lane 0 and lane 1 come back as FP32 values with the modifiers applied to both, which is why the
// half-precision emitters below compare with Instruction::FP32.
std::array<Operand*, 2> Half(EmitterContext& context, Operand* value, HalfSwizzle swizzle, bool absolute,
                             bool negate)
{
    return F::GetHalfOperand(context, value, swizzle, absolute, negate);
}

} // namespace

// Returns -1 when the condition holds and 0 when it does not. Callers rely on all bits being
// equal: BitwiseNot then gives the logical complement, and HSET2 can cut a 16-bit mask from it.
// The operands must match fpType and already carry their modifiers.
Operand* InstEmit::GetFPComparison(EmitterContext& context, FComp cond, Operand* srcA, Operand* srcB,
                                   Instruction fpType)
{
    switch (cond)
    {
    // T and F ignore the operands, so they yield plain constants and add no operation, even when
    // an operand is a NaN.
    case FComp::T:
        return Const(-1);
    case FComp::F:
        return Const(0);
    case FComp::Num:
    case FComp::Nan:
    {
        // Nan holds when at least one operand is a NaN, and Num is its complement, so it needs
        // both to be numbers. With A = NaN and B = 1.0, Nan gives -1 and Num gives 0.
        Operand* isNanA = IsNan(context, srcA, fpType);
        Operand* isNanB = IsNan(context, srcB, fpType);
        Operand* result = BitwiseOr(context, isNanA, isNanB);
        return cond == FComp::Num ? BitwiseNot(context, result) : result;
    }
    default:
        break;
    }

    // The remaining conditions split into an ordered comparison in the low three bits and an "or
    // unordered" flag in bit 3. A code of 9 is 8 + 1: less, or either operand is a NaN.
    auto code = static_cast<std::int32_t>(cond);
    Operand* result = Local();
    // The operation is built by hand because its opcode is chosen here at translation time; the
    // precision is a flag OR-ed into the opcode.
    context.Add(NewOperation(OrderedComparison(code & 7) | fpType, result, {srcA, srcB}));
    if ((code & 8) != 0)
    {
        // The unordered form also holds when either operand is a NaN.
        result = BitwiseOr(context, result, IsNan(context, srcA, fpType));
        // For code 9 with A = 1.0 and B = NaN, the less comparison gives 0 and the test of A gives
        // 0, but the test of B gives -1, so the result is true.
        result = BitwiseOr(context, result, IsNan(context, srcB, fpType));
    }
    return result;
}

// DSET

void InstEmit::DsetR(EmitterContext& context)
{
    auto op = context.GetOp<InstDsetR>();
    // A double has to be packed into one operand before the shared emitter sees it. Pair joins
    // registers r and r | 1, so Ra = 4 reads register 4 as the low word and 5 as the high word.
    Operand* a = F::Pair(context, op.Ra());
    Operand* b = F::Pair(context, op.Rb());
    // The last argument selects FP64 for the modifiers and the comparison.
    EmitFset(context, op.FComp(), op.BoolOp(), a, b, op.SrcPred(), op.SrcPredInv(), op.Rd(), op.AbsA(),
             op.AbsB(), op.NegA(), op.NegB(), op.BVal(), op.WriteCC(), true);
}

void InstEmit::DsetI(EmitterContext& context)
{
    auto op = context.GetOp<InstDsetI>();
    Operand* a = F::Pair(context, op.Ra());
    // The immediate supplies the top 20 bits of the double's high word. 0x3FF00 shifted left by 12
    // is 0x3FF00000, which with a zero low word is 1.0.
    Operand* b = F::Imm20F64(context, op.Imm20());
    EmitFset(context, op.FComp(), op.BoolOp(), a, b, op.SrcPred(), op.SrcPredInv(), op.Rd(), op.AbsA(),
             op.AbsB(), op.NegA(), op.NegB(), op.BVal(), op.WriteCC(), true);
}

void InstEmit::DsetC(EmitterContext& context)
{
    auto op = context.GetOp<InstDsetC>();
    Operand* a = F::Pair(context, op.Ra());
    // The offset counts 32-bit words, so the double occupies offset and offset + 1.
    Operand* b = F::CbufPair(context, op.CbufSlot(), op.CbufOffset());
    EmitFset(context, op.FComp(), op.BoolOp(), a, b, op.SrcPred(), op.SrcPredInv(), op.Rd(), op.AbsA(),
             op.AbsB(), op.NegA(), op.NegB(), op.BVal(), op.WriteCC(), true);
}

// DSETP

void InstEmit::DsetpR(EmitterContext& context)
{
    auto op = context.GetOp<InstDsetpR>();
    Operand* a = F::Pair(context, op.Ra());
    Operand* b = F::Pair(context, op.Rb());
    // The false fills the writeCC parameter, which EmitFsetp ignores, and the true selects FP64.
    // Both are plain bools, so the compiler would not notice if they were swapped.
    EmitFsetp(context, op.FComp(), op.BoolOp(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(),
              op.DestPredInv(), op.AbsA(), op.AbsB(), op.NegA(), op.NegB(), false, true);
}

void InstEmit::DsetpI(EmitterContext& context)
{
    auto op = context.GetOp<InstDsetpI>();
    Operand* a = F::Pair(context, op.Ra());
    Operand* b = F::Imm20F64(context, op.Imm20());
    EmitFsetp(context, op.FComp(), op.BoolOp(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(),
              op.DestPredInv(), op.AbsA(), op.AbsB(), op.NegA(), op.NegB(), false, true);
}

void InstEmit::DsetpC(EmitterContext& context)
{
    auto op = context.GetOp<InstDsetpC>();
    Operand* a = F::Pair(context, op.Ra());
    Operand* b = F::CbufPair(context, op.CbufSlot(), op.CbufOffset());
    EmitFsetp(context, op.FComp(), op.BoolOp(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(),
              op.DestPredInv(), op.AbsA(), op.AbsB(), op.NegA(), op.NegB(), false, true);
}

// FCMP: Rd = A when C compared with 0.0 meets the condition, else B.

void InstEmit::FcmpR(EmitterContext& context)
{
    auto op = context.GetOp<InstFcmpR>();
    EmitFcmp(context, op.FComp(), Reg(op.Ra()), Reg(op.Rb()), Reg(op.Rc()), op.Rd());
}

void InstEmit::FcmpI(EmitterContext& context)
{
    auto op = context.GetOp<InstFcmpI>();
    // The 20 bits become the top of the float's bit pattern: 0x3F800 shifted left by 12 is
    // 0x3F800000, or 1.0.
    EmitFcmp(context, op.FComp(), Reg(op.Ra()), F::Imm20F32(op.Imm20()), Reg(op.Rc()), op.Rd());
}

void InstEmit::FcmpC(EmitterContext& context)
{
    auto op = context.GetOp<InstFcmpC>();
    EmitFcmp(context, op.FComp(), Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), Reg(op.Rc()), op.Rd());
}

void InstEmit::FcmpRc(EmitterContext& context)
{
    auto op = context.GetOp<InstFcmpRc>();
    // Here the constant-buffer word is the value tested against zero and Rc is the alternative
    // result, the reverse of their roles in FcmpC.
    EmitFcmp(context, op.FComp(), Reg(op.Ra()), Reg(op.Rc()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd());
}

void InstEmit::EmitFcmp(EmitterContext& context, FComp cond, Operand* srcA, Operand* srcB, Operand* srcC,
                        std::uint32_t rd)
{
    // C is the left operand, so a "less" condition means C < 0.0. The integer constant 0 has the
    // same bits as the float 0.0.
    Operand* cmp = GetFPComparison(context, cond, srcC, Const(0), Instruction::FP32);
    // With a "greater" condition, C = 2.5 copies A and C = -1.0 copies B. A NaN in C fails the
    // ordered comparison and copies B, unless the condition has its unordered bit set. A and B are
    // passed on without modifiers, and no flags are written.
    Copy(context, Reg(rd), ConditionalSelect(context, cmp, srcA, srcB));
}

// FSET

void InstEmit::FsetR(EmitterContext& context)
{
    auto op = context.GetOp<InstFsetR>();
    EmitFset(context, op.FComp(), op.BoolOp(), Reg(op.Ra()), Reg(op.Rb()), op.SrcPred(), op.SrcPredInv(),
             op.Rd(), op.AbsA(), op.AbsB(), op.NegA(), op.NegB(), op.BVal(), op.WriteCC(), false);
}

void InstEmit::FsetI(EmitterContext& context)
{
    auto op = context.GetOp<InstFsetI>();
    EmitFset(context, op.FComp(), op.BoolOp(), Reg(op.Ra()), F::Imm20F32(op.Imm20()), op.SrcPred(),
             op.SrcPredInv(), op.Rd(), op.AbsA(), op.AbsB(), op.NegA(), op.NegB(), op.BVal(), op.WriteCC(),
             false);
}

void InstEmit::FsetC(EmitterContext& context)
{
    auto op = context.GetOp<InstFsetC>();
    EmitFset(context, op.FComp(), op.BoolOp(), Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()),
             op.SrcPred(), op.SrcPredInv(), op.Rd(), op.AbsA(), op.AbsB(), op.NegA(), op.NegB(), op.BVal(),
             op.WriteCC(), false);
}

void InstEmit::EmitFset(EmitterContext& context, FComp cond, BoolOp boolOp, Operand* srcA, Operand* srcB,
                        std::uint32_t srcPred, bool srcPredInv, std::uint32_t rd, bool absoluteA,
                        bool absoluteB, bool negateA, bool negateB, bool boolFloat, bool writeCC, bool isFP64)
{
    Instruction fpType = FloatType(isFP64);
    // The modifiers must come before the comparison: with absoluteA, A = -2.0 is compared as 2.0.
    srcA = F::AbsNeg(context, srcA, absoluteA, negateA, fpType);
    srcB = F::AbsNeg(context, srcB, absoluteB, negateB, fpType);
    Operand* result = GetFPComparison(context, cond, srcA, srcB, fpType);
    Operand* pred = InstEmitHelper::GetPredicate(context, srcPred, srcPredInv);
    // The predicate is merged while the result is still a -1 or 0 mask; EmitSetResult turns it
    // into the register value afterwards, in the form boolFloat selects.
    result = InstEmitAluHelper::GetPredLogicalOp(context, boolOp, result, pred);
    // The float form's flags compare 1.0 or 0.0 in single precision, also in
    // the double-precision forms.
    EmitSetResult(context, result, rd, boolFloat, writeCC, false);
}

// FSETP

void InstEmit::FsetpR(EmitterContext& context)
{
    auto op = context.GetOp<InstFsetpR>();
    EmitFsetp(context, op.FComp(), op.BoolOp(), Reg(op.Ra()), Reg(op.Rb()), op.SrcPred(), op.SrcPredInv(),
              op.DestPred(), op.DestPredInv(), op.AbsA(), op.AbsB(), op.NegA(), op.NegB(), op.WriteCC(),
              false);
}

void InstEmit::FsetpI(EmitterContext& context)
{
    auto op = context.GetOp<InstFsetpI>();
    EmitFsetp(context, op.FComp(), op.BoolOp(), Reg(op.Ra()), F::Imm20F32(op.Imm20()), op.SrcPred(),
              op.SrcPredInv(), op.DestPred(), op.DestPredInv(), op.AbsA(), op.AbsB(), op.NegA(), op.NegB(),
              op.WriteCC(), false);
}

void InstEmit::FsetpC(EmitterContext& context)
{
    auto op = context.GetOp<InstFsetpC>();
    EmitFsetp(context, op.FComp(), op.BoolOp(), Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()),
              op.SrcPred(), op.SrcPredInv(), op.DestPred(), op.DestPredInv(), op.AbsA(), op.AbsB(), op.NegA(),
              op.NegB(), op.WriteCC(), false);
}

// writeCC has no effect: the predicate forms write no condition flags.
void InstEmit::EmitFsetp(EmitterContext& context, FComp cond, BoolOp boolOp, Operand* srcA, Operand* srcB,
                         std::uint32_t srcPred, bool srcPredInv, std::uint32_t destPred,
                         std::uint32_t destPredInv, bool absoluteA, bool absoluteB, bool negateA,
                         bool negateB, bool /*writeCC*/, bool isFP64)
{
    // destPred and destPredInv are both predicate numbers. Despite its name, destPredInv names the
    // second destination and is not a flag like srcPredInv.
    Instruction fpType = FloatType(isFP64);
    srcA = F::AbsNeg(context, srcA, absoluteA, negateA, fpType);
    srcB = F::AbsNeg(context, srcB, absoluteB, negateB, fpType);
    Operand* result = GetFPComparison(context, cond, srcA, srcB, fpType);
    // The complement is taken before the predicate is merged. If the comparison is true, the
    // predicate false and the operation an AND, both destinations become false; complementing the
    // merged result would set the second to true.
    Operand* inverted = BitwiseNot(context, result);
    Operand* pred = InstEmitHelper::GetPredicate(context, srcPred, srcPredInv);

    // The second destination gets the inverted comparison combined with the
    // same predicate, not the complement of the first result.
    InstEmitHelper::SetPredicatePair(context, boolOp, result, inverted, pred, destPred, destPredInv);
}

// HSET2

void InstEmit::Hset2R(EmitterContext& context)
{
    auto op = context.GetOp<InstHset2R>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA(), op.AbsA(), op.NegA());
    auto b = Half(context, Reg(op.Rb()), op.SwizzleB(), op.AbsB(), op.NegB());
    EmitHset2(context, op.FComp(), op.BoolOp(), a, b, op.SrcPred(), op.SrcPredInv(), op.Rd(), op.Bval());
}

void InstEmit::Hset2I(EmitterContext& context)
{
    auto op = context.GetOp<InstHset2I>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA(), op.AbsA(), op.NegA());
    // The immediate supplies both lanes itself, so no swizzle or modifier is applied to B.
    auto b = InstEmitHelper::GetHalfSrc(op.BimmH0(), op.BimmH1());
    EmitHset2(context, op.FComp(), op.BoolOp(), a, b, op.SrcPred(), op.SrcPredInv(), op.Rd(), op.Bval());
}

void InstEmit::Hset2C(EmitterContext& context)
{
    auto op = context.GetOp<InstHset2C>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA(), op.AbsA(), op.NegA());
    // B's swizzle is fixed here, while A's is read from the instruction.
    auto b = Half(context, Cbuf(op.CbufSlot(), op.CbufOffset()), HalfSwizzle::F32, false, op.NegB());
    EmitHset2(context, op.FComp(), op.BoolOp(), a, b, op.SrcPred(), op.SrcPredInv(), op.Rd(), op.Bval());
}

void InstEmit::EmitHset2(EmitterContext& context, FComp cond, BoolOp boolOp, const HalfOperand& srcA,
                         const HalfOperand& srcB, std::uint32_t srcPred, bool srcPredInv, std::uint32_t rd,
                         bool boolFloat)
{
    // The two lanes are compared independently, lane 0 for the low half of rd and lane 1 for the
    // high half. Both are then merged with the same predicate.
    Operand* low = GetFPComparison(context, cond, srcA[0], srcB[0], Instruction::FP32);
    Operand* high = GetFPComparison(context, cond, srcA[1], srcB[1], Instruction::FP32);
    Operand* pred = InstEmitHelper::GetPredicate(context, srcPred, srcPredInv);
    low = InstEmitAluHelper::GetPredLogicalOp(context, boolOp, low, pred);
    high = InstEmitAluHelper::GetPredLogicalOp(context, boolOp, high, pred);

    if (boolFloat)
    {
        // Each lane becomes half-precision 1.0 or 0.0.
        low = ConditionalSelect(context, low, ConstF(1.0f), Const(0));
        high = ConditionalSelect(context, high, ConstF(1.0f), Const(0));
        // PackHalf2x16 puts its first lane in the low 16 bits. With the low lane true and the high
        // lane false, rd becomes 0x00003C00, as 0x3C00 is 1.0 in half precision.
        Copy(context, Reg(rd), PackHalf2x16(context, low, high));
        return;
    }
    // Each lane becomes 0xFFFF or 0.
    Operand* lowBits = BitwiseAnd(context, low, Const(0xFFFF));
    // The low lane needs its mask because a true value is -1, whose upper bits would otherwise
    // fill the high lane. The high lane needs none, since the shift drops its upper 16 bits.
    Operand* highBits = ShiftLeft(context, high, Const(16));
    // Low true and high false gives 0x0000FFFF; the opposite gives 0xFFFF0000.
    Copy(context, Reg(rd), BitwiseOr(context, lowBits, highBits));
}

// HSETP2

void InstEmit::Hsetp2R(EmitterContext& context)
{
    auto op = context.GetOp<InstHsetp2R>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA(), op.AbsA(), op.NegA());
    auto b = Half(context, Reg(op.Rb()), op.SwizzleB(), op.AbsB(), op.NegB());
    EmitHsetp2(context, op.FComp(), op.BoolOp(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(),
               op.DestPredInv(), op.HAnd());
}

void InstEmit::Hsetp2I(EmitterContext& context)
{
    auto op = context.GetOp<InstHsetp2I>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA(), op.AbsA(), op.NegA());
    auto b = InstEmitHelper::GetHalfSrc(op.BimmH0(), op.BimmH1());
    EmitHsetp2(context, op.FComp(), op.BoolOp(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(),
               op.DestPredInv(), op.HAnd());
}

void InstEmit::Hsetp2C(EmitterContext& context)
{
    auto op = context.GetOp<InstHsetp2C>();
    auto a = Half(context, Reg(op.Ra()), op.SwizzleA(), op.AbsA(), op.NegA());
    auto b = Half(context, Cbuf(op.CbufSlot(), op.CbufOffset()), HalfSwizzle::F32, op.AbsB(), op.NegB());
    EmitHsetp2(context, op.FComp(), op.BoolOp(), a, b, op.SrcPred(), op.SrcPredInv(), op.DestPred(),
               op.DestPredInv(), op.HAnd());
}

void InstEmit::EmitHsetp2(EmitterContext& context, FComp cond, BoolOp boolOp, const HalfOperand& srcA,
                          const HalfOperand& srcB, std::uint32_t srcPred, bool srcPredInv,
                          std::uint32_t destPred, std::uint32_t destPredInv, bool hAnd)
{
    Operand* first = GetFPComparison(context, cond, srcA[0], srcB[0], Instruction::FP32);
    Operand* second = GetFPComparison(context, cond, srcA[1], srcB[1], Instruction::FP32);
    // Without hAnd each lane's comparison goes to its own destination, so the two predicates are
    // independent of each other rather than complements.
    if (hAnd)
    {
        // Both lanes, and the complement of both.
        first = BitwiseAnd(context, first, second);
        // This must follow the AND, as it complements the combined value and overwrites lane 1's
        // own result. Lanes true and false give first = 0 and second = -1.
        second = BitwiseNot(context, first);
    }
    Operand* pred = InstEmitHelper::GetPredicate(context, srcPred, srcPredInv);
    // Both values are merged with the predicate here, so after hAnd the written predicates need
    // not be complements, just as in EmitFsetp.
    InstEmitHelper::SetPredicatePair(context, boolOp, first, second, pred, destPred, destPredInv);
}

// FMNMX, DMNMX

void InstEmit::FmnmxR(EmitterContext& context)
{
    auto op = context.GetOp<InstFmnmxR>();
    // EmitFmnmx takes the modifiers operand by operand (absA, negA, absB, negB), while EmitFset
    // and EmitFsetp take both absolutes and then both negations. All are bools, so a wrong order
    // would compile and silently change the result.
    EmitFmnmx(context, Reg(op.Ra()), Reg(op.Rb()), op.SrcPred(), op.SrcPredInv(), op.Rd(), op.AbsA(),
              op.NegA(), op.AbsB(), op.NegB(), op.WriteCC(), false);
}

void InstEmit::FmnmxI(EmitterContext& context)
{
    auto op = context.GetOp<InstFmnmxI>();
    EmitFmnmx(context, Reg(op.Ra()), F::Imm20F32(op.Imm20()), op.SrcPred(), op.SrcPredInv(), op.Rd(),
              op.AbsA(), op.NegA(), op.AbsB(), op.NegB(), op.WriteCC(), false);
}

void InstEmit::FmnmxC(EmitterContext& context)
{
    auto op = context.GetOp<InstFmnmxC>();
    // The constant-buffer word is passed unmodified; EmitFmnmx applies B's modifiers.
    EmitFmnmx(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.SrcPred(), op.SrcPredInv(),
              op.Rd(), op.AbsA(), op.NegA(), op.AbsB(), op.NegB(), op.WriteCC(), false);
}

void InstEmit::DmnmxR(EmitterContext& context)
{
    auto op = context.GetOp<InstDmnmxR>();
    Operand* a = F::Pair(context, op.Ra());
    Operand* b = F::Pair(context, op.Rb());
    // The final true makes the modifiers, the minimum and maximum, the register write and the
    // flags all work on a double.
    EmitFmnmx(context, a, b, op.SrcPred(), op.SrcPredInv(), op.Rd(), op.AbsA(), op.NegA(), op.AbsB(),
              op.NegB(), op.WriteCC(), true);
}

void InstEmit::DmnmxI(EmitterContext& context)
{
    auto op = context.GetOp<InstDmnmxI>();
    Operand* a = F::Pair(context, op.Ra());
    Operand* b = F::Imm20F64(context, op.Imm20());
    EmitFmnmx(context, a, b, op.SrcPred(), op.SrcPredInv(), op.Rd(), op.AbsA(), op.NegA(), op.AbsB(),
              op.NegB(), op.WriteCC(), true);
}

void InstEmit::DmnmxC(EmitterContext& context)
{
    auto op = context.GetOp<InstDmnmxC>();
    Operand* a = F::Pair(context, op.Ra());
    // If offset is the buffer's last word, 16383, CbufPair uses 0 for the high word instead of
    // reading past the end.
    Operand* b = F::CbufPair(context, op.CbufSlot(), op.CbufOffset());
    EmitFmnmx(context, a, b, op.SrcPred(), op.SrcPredInv(), op.Rd(), op.AbsA(), op.NegA(), op.AbsB(),
              op.NegB(), op.WriteCC(), true);
}

} // namespace Quelmar::Graphics::Shader::Instructions
