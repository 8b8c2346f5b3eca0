#include "Quelmar.Graphics.Shader/Decoders/InstRecordsAluVideo.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitAluHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

// The video instructions VMAD, VMNMX and VSETP: each operand is a selected
// byte, half or the whole word of a register, zero- or sign-extended.

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using Decoders::AvgMode;
using Decoders::IComp;
using Decoders::InstVmad;
using Decoders::InstVmnmx;
using Decoders::InstVsetp;
using Decoders::VectorSelect;

namespace
{

bool IsSignedSelect(VectorSelect select)
{
    return (static_cast<std::int32_t>(select) & 8) != 0;
}

// 6, 7, 14 and 15 read the whole word.
bool IsWholeWord(VectorSelect select)
{
    return (static_cast<std::int32_t>(select) & 7) >= 6;
}

struct VideoOperand
{
    Operand* Value = nullptr;
    bool IsSigned = false;
    // The part of the word the value came from.
    VectorSelect Select = VectorSelect::U32;
};

// Operand B of a video instruction: a selected part of Rb, or the 16-bit
// immediate. The immediate overlaps Rb and the low bits of BSelect, so its
// signedness is bit 3 of BSelect alone and it counts as a half, whatever the
// overlapping bits say.
template <typename T> VideoOperand GetVideoB(EmitterContext& context, const T& op)
{
    VectorSelect select = op.BSelect();
    bool isSigned = IsSignedSelect(select);
    if (op.BVideo())
    {
        return {InstEmitAluHelper::Extend(context, Reg(op.Rb()), select), isSigned, select};
    }
    std::uint32_t imm = op.Imm16();
    std::uint32_t value = isSigned ? (imm ^ 0x8000u) - 0x8000u : imm;
    return {ConstU(value), isSigned, isSigned ? VectorSelect::S16H0 : VectorSelect::U16H0};
}

// Compares a signed with an unsigned whole word. Neither 32-bit comparison
// is right for every pair, so both are widened to 64 bits (the signed one
// sign-extended, the unsigned one zero-extended) and compared as high and
// low words: signed on the high words, unsigned on the low words.
Operand* IntComparison64(EmitterContext& context, IComp cond, Operand* a, bool aSigned, Operand* b, bool bSigned)
{
    if (cond == IComp::F || cond == IComp::T)
    {
        // Constant answers; nothing is appended.
        return InstEmit::GetIntComparison(context, cond, a, b, false);
    }

    Operand* aHigh = aSigned ? ShiftRightS32(context, a, Const(31)) : Const(0);
    Operand* bHigh = bSigned ? ShiftRightS32(context, b, Const(31)) : Const(0);

    if (cond == IComp::Eq)
    {
        Operand* highEqual = ICompareEqual(context, aHigh, bHigh);
        Operand* lowEqual = ICompareEqual(context, a, b);
        return BitwiseAnd(context, highEqual, lowEqual);
    }
    if (cond == IComp::Ne)
    {
        Operand* highDiffers = ICompareNotEqual(context, aHigh, bHigh);
        Operand* lowDiffers = ICompareNotEqual(context, a, b);
        return BitwiseOr(context, highDiffers, lowDiffers);
    }

    bool less = cond == IComp::Lt || cond == IComp::Le;
    Operand* highDecides = less ? ICompareLess(context, aHigh, bHigh) : ICompareGreater(context, aHigh, bHigh);
    Operand* highEqual = ICompareEqual(context, aHigh, bHigh);
    Operand* low = nullptr;
    switch (cond)
    {
    case IComp::Lt:
        low = ICompareLessUnsigned(context, a, b);
        break;
    case IComp::Le:
        low = ICompareLessOrEqualUnsigned(context, a, b);
        break;
    case IComp::Gt:
        low = ICompareGreaterUnsigned(context, a, b);
        break;
    default:
        low = ICompareGreaterOrEqualUnsigned(context, a, b);
        break;
    }
    Operand* tie = BitwiseAnd(context, highEqual, low);
    return BitwiseOr(context, highDecides, tie);
}

// hi:lo += high:low, with the carry out of the low word.
void AddLong(EmitterContext& context, Operand*& lo, Operand*& hi, Operand* low, Operand* high)
{
    Operand* carry = nullptr;
    lo = InstEmitAluHelper::AddWithCarry(context, lo, low, carry);
    if (high != nullptr)
    {
        hi = IAdd(context, hi, high);
    }
    hi = IAdd(context, hi, carry);
}

} // namespace

void InstEmit::Vmad(EmitterContext& context)
{
    auto op = context.GetOp<InstVmad>();
    VectorSelect aSelect = op.ASelect();
    bool aSigned = IsSignedSelect(aSelect);
    AvgMode avgMode = op.AvgMode();

    Operand* a = InstEmitAluHelper::Extend(context, Reg(op.Ra()), aSelect);

    // C takes the signedness of the product. Its high word is needed when it
    // is signed or negated, so that a negative C reaches the upper half.
    bool bSignedField = IsSignedSelect(op.BSelect());
    bool cSigned = aSigned || bSignedField || avgMode == AvgMode::NegA;
    Operand* c = Reg(op.Rc());
    Operand* cHigh = nullptr;
    if (cSigned)
    {
        cHigh = ShiftRightS32(context, c, Const(31));
    }
    if (avgMode == AvgMode::NegB)
    {
        auto [negLow, negHigh] = InstEmitAluHelper::NegateLong(context, c, cHigh != nullptr ? cHigh : Const(0));
        c = negLow;
        cHigh = negHigh;
    }

    VideoOperand b = GetVideoB(context, op);

    Operand* lo = IMultiply(context, a, b.Value);
    Operand* hi = nullptr;
    if (aSigned && b.IsSigned)
    {
        hi = MultiplyHighS32(context, a, b.Value);
    }
    else if (!aSigned && !b.IsSigned)
    {
        hi = MultiplyHighU32(context, a, b.Value);
    }
    else
    {
        // A negative signed operand subtracts the unsigned one from the
        // unsigned high product.
        Operand* signedOperand = aSigned ? a : b.Value;
        Operand* unsignedOperand = aSigned ? b.Value : a;
        Operand* sign = ShiftRightS32(context, signedOperand, Const(31));
        Operand* correction = IMultiply(context, unsignedOperand, sign);
        Operand* high = MultiplyHighU32(context, a, b.Value);
        hi = IAdd(context, correction, high);
    }

    // Two unsigned words multiply to as much as 2^64 - 2^33 + 1. Negated, or
    // less a negated C, a product of 2^62 or more can leave the signed 64-bit
    // range the rest works in, and the wrapped value would saturate to the
    // wrong limit. Such a product is far outside the 32-bit range whatever C
    // and the scale do, so it saturates by the sign of the negation.
    bool negated = avgMode == AvgMode::NegA || avgMode == AvgMode::NegB;
    Operand* wideProduct = nullptr;
    if (op.Sat() && negated && !aSigned && !b.IsSigned && IsWholeWord(aSelect) && IsWholeWord(b.Select))
    {
        wideProduct = ICompareGreaterOrEqualUnsigned(context, hi, ConstU(0x40000000u));
    }

    if (avgMode == AvgMode::NegA)
    {
        auto [negLow, negHigh] = InstEmitAluHelper::NegateLong(context, lo, hi);
        lo = negLow;
        hi = negHigh;
    }

    AddLong(context, lo, hi, c, cHigh);

    if (avgMode == AvgMode::PlusOne)
    {
        AddLong(context, lo, hi, Const(1), nullptr);
    }

    // The result is signed when either operand is, whatever part of the word
    // it was read from: the sign bit of a selection is the operand's type,
    // the selection only picks the bits. A signed byte times an unsigned one
    // is a signed product, and saturating it as unsigned would turn every
    // negative result into 0. A negation makes the result signed too.
    bool signedResult = aSigned || b.IsSigned || negated;

    std::int32_t shift = op.VideoScale() == 1 ? 7 : op.VideoScale() == 2 ? 15 : 0;
    if (shift != 0)
    {
        Operand* lowPart = ShiftRightU32(context, lo, Const(shift));
        Operand* highPart = ShiftLeft(context, hi, Const(32 - shift));
        lo = BitwiseOr(context, lowPart, highPart);
        hi = signedResult ? ShiftRightS32(context, hi, Const(shift)) : ShiftRightU32(context, hi, Const(shift));
    }

    if (op.Sat())
    {
        if (!signedResult)
        {
            // Unsigned operands, an unsigned C and no negation: the value is
            // never negative, and anything above 32 bits clamps to all ones,
            // also when bit 63 of a large product is set.
            Operand* overflow = ICompareNotEqual(context, hi, Const(0));
            lo = ConditionalSelect(context, overflow, ConstU(0xFFFFFFFFu), lo);
        }
        else
        {
            Operand* sign = ShiftRightS32(context, hi, Const(31));
            Operand* lowSign = ShiftRightS32(context, lo, Const(31));
            Operand* overflow = ICompareNotEqual(context, hi, lowSign);
            Operand* clamp = ConditionalSelect(context, sign, ConstU(0x80000000u), Const(0x7FFFFFFF));
            lo = ConditionalSelect(context, overflow, clamp, lo);
            if (wideProduct != nullptr)
            {
                Operand* limit = avgMode == AvgMode::NegA ? ConstU(0x80000000u) : Const(0x7FFFFFFF);
                lo = ConditionalSelect(context, wideProduct, limit, lo);
            }
        }
    }

    Copy(context, Reg(op.Rd()), lo);
}

void InstEmit::Vmnmx(EmitterContext& context)
{
    auto op = context.GetOp<InstVmnmx>();
    bool aSigned = IsSignedSelect(op.ASelect());
    bool max = op.Mn();

    Operand* a = InstEmitAluHelper::Extend(context, Reg(op.Ra()), op.ASelect());
    Operand* c = Reg(op.Rc());
    VideoOperand b = GetVideoB(context, op);

    bool isSigned = false;
    Operand* result = nullptr;
    if (aSigned == b.IsSigned)
    {
        isSigned = aSigned;
        if (max)
        {
            result = isSigned ? IMaximumS32(context, a, b.Value) : IMaximumU32(context, a, b.Value);
        }
        else
        {
            result = isSigned ? IMinimumS32(context, a, b.Value) : IMinimumU32(context, a, b.Value);
        }
    }
    else
    {
        // While the unsigned operand is below 2^31 both fit a signed word and
        // the signed operation is exact. Above that the unsigned operand is
        // the larger one: it is the maximum, the signed operand the minimum.
        isSigned = !max;
        Operand* unsignedOperand = aSigned ? b.Value : a;
        Operand* signedOperand = aSigned ? a : b.Value;
        Operand* both = max ? IMaximumS32(context, a, b.Value) : IMinimumS32(context, a, b.Value);
        Operand* large = ICompareLess(context, unsignedOperand, Const(0));
        result = ConditionalSelect(context, large, max ? unsignedOperand : signedOperand, both);
    }

    if (op.Sat())
    {
        if (op.DFormat() && !isSigned)
        {
            result = IMinimumU32(context, result, Const(0x7FFFFFFF));
        }
        else if (!op.DFormat() && isSigned)
        {
            result = IMaximumS32(context, result, Const(0));
        }
    }

    switch (op.VideoOp())
    {
    case 0:
        result = BitfieldInsert(context, c, result, Const(16), Const(16));
        break;
    case 1:
        result = BitfieldInsert(context, c, result, Const(0), Const(16));
        break;
    case 2:
        result = BitfieldInsert(context, c, result, Const(0), Const(8));
        break;
    case 3:
        result = BitfieldInsert(context, c, result, Const(16), Const(8));
        break;
    case 4:
        result = IAdd(context, result, c);
        break;
    case 5:
        result = op.DFormat() ? IMinimumS32(context, result, c) : IMinimumU32(context, result, c);
        break;
    case 6:
        result = op.DFormat() ? IMaximumS32(context, result, c) : IMaximumU32(context, result, c);
        break;
    default:
        break;
    }

    Copy(context, Reg(op.Rd()), result);
}

void InstEmit::Vsetp(EmitterContext& context)
{
    auto op = context.GetOp<InstVsetp>();
    VectorSelect aSelect = op.ASelect();
    bool aSigned = IsSignedSelect(aSelect);

    Operand* a = InstEmitAluHelper::Extend(context, Reg(op.Ra()), aSelect);
    VideoOperand b = GetVideoB(context, op);

    Operand* cmp = nullptr;
    if (aSigned == b.IsSigned)
    {
        cmp = InstEmit::GetIntComparison(context, op.VComp(), a, b.Value, aSigned);
    }
    else if (IsWholeWord(aSelect) || IsWholeWord(b.Select))
    {
        cmp = IntComparison64(context, op.VComp(), a, aSigned, b.Value, b.IsSigned);
    }
    else
    {
        // Extended bytes and halves fit a signed word either way.
        cmp = InstEmit::GetIntComparison(context, op.VComp(), a, b.Value, true);
    }

    Operand* inverse = BitwiseNot(context, cmp);
    Operand* pred = InstEmitHelper::GetPredicate(context, op.SrcPred(), op.SrcPredInv());

    InstEmitHelper::SetPredicatePair(context, op.BoolOp(), cmp, inverse, pred, op.DestPred(),
                                     op.DestPredInv());
}

} // namespace Quelmar::Graphics::Shader::Instructions
