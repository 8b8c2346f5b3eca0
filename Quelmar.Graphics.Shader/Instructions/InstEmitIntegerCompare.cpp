/*
 * Turns the integer compare, compare-and-set and min/max instructions into intermediate
 * operations. Each public handler decodes its instruction, builds operands for its register,
 * immediate or constant-buffer form and hands them to one shared body, so the forms differ only in
 * where an operand comes from. The set bodies take a boolean from GetIntComparison or, when
 * extended, from GetIntComparisonExtended, which also reads the flags an earlier instruction left.
 * Booleans are whole 32-bit masks, 0 or -1, which is why bitwise operations can combine and invert
 * them.
 */
#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsIntegerCompare.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitAluHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <string>

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using namespace Decoders;
using IntermediateRepresentation::NewOperation;

namespace
{

// Indexes passed to Flag(); the extended comparison reads these two flags and no others.
constexpr std::int32_t FlagZ = 0;
constexpr std::int32_t FlagC = 2;

Operand* Imm20(std::uint32_t imm20)
{
    return Const(InstEmitHelper::SignExtendImm20(imm20));
}

std::string UnexpectedCondition(IComp cond)
{
    return "Unexpected condition \"" + Common::EnumToString(cond) + "\".";
}

// The instruction is a parameter so that GetIntComparison can pick the signed or unsigned opcode.
// The answer lands in a fresh local, leaving a and b untouched.
Operand* Compare(EmitterContext& context, Instruction inst, Operand* a, Operand* b)
{
    Operand* dest = Local();
    context.Add(NewOperation(inst, dest, {a, b}));
    return dest;
}

} // namespace

// Returns an operand holding the mask for "a cond b". F and T give constants and add no operation.
// isSigned matters for the ordered conditions only: with a = 0xFFFFFFFF and b = 1, Lt holds when
// signed (-1 < 1) and fails when unsigned, while Eq and Ne compare bits either way.
Operand* InstEmit::GetIntComparison(EmitterContext& context, IComp cond, Operand* a, Operand* b,
                                    bool isSigned)
{
    switch (cond)
    {
    case IComp::F:
        return Const(0);
    case IComp::T:
        return Const(-1);
    case IComp::Lt:
        return Compare(context, isSigned ? Instruction::CompareLess : Instruction::CompareLessU32, a, b);
    case IComp::Eq:
        return Compare(context, Instruction::CompareEqual, a, b);
    case IComp::Le:
        return Compare(context,
                       isSigned ? Instruction::CompareLessOrEqual : Instruction::CompareLessOrEqualU32, a, b);
    case IComp::Gt:
        return Compare(context, isSigned ? Instruction::CompareGreater : Instruction::CompareGreaterU32, a,
                       b);
    case IComp::Ne:
        return Compare(context, Instruction::CompareNotEqual, a, b);
    case IComp::Ge:
        return Compare(context,
                       isSigned ? Instruction::CompareGreaterOrEqual : Instruction::CompareGreaterOrEqualU32,
                       a, b);
    }
    // Reached when cond matches none of the cases, so a caller never gets a null operand back.
    throw Common::InvalidOperationException(UnexpectedCondition(cond));
}

// Compares two 64-bit values whose high words are a and b. Unequal high words decide alone; equal
// ones defer to the flags. The code must therefore be emitted while Z and C still describe the
// lower words. isSigned affects only the high words, since the sign bit lies there and the lower
// words always compare as unsigned.
Operand* InstEmit::GetIntComparisonExtended(EmitterContext& context, IComp cond, Operand* a, Operand* b,
                                            bool isSigned)
{
    // a and b are high words; Z (lower words equal) and C (lower word of a not
    // below b's, unsigned) left by the lower-word operation settle ties.
    auto less = [&]()
    { return isSigned ? ICompareLess(context, a, b) : ICompareLessUnsigned(context, a, b); };
    // These lambdas emit operations when called, not when defined, so each condition adds only the
    // comparison it uses.
    auto greater = [&]()
    { return isSigned ? ICompareGreater(context, a, b) : ICompareGreaterUnsigned(context, a, b); };

    switch (cond)
    {
    case IComp::F:
        return Const(0);
    case IComp::T:
        return Const(-1);
    // For a = 0x00000001_00000002 and b = 0x00000001_00000005, below is 0, equal is -1 and C is
    // clear, so borrow and tie are -1 and the result is true.
    case IComp::Lt:
    {
        Operand* below = less();
        Operand* equal = ICompareEqual(context, a, b);
        Operand* borrow = BitwiseNot(context, Flag(FlagC));
        Operand* tie = BitwiseAnd(context, equal, borrow);
        return BitwiseOr(context, below, tie);
    }
    // Both halves must match: the high words by comparison, the lower ones through Z.
    case IComp::Eq:
    {
        Operand* equal = ICompareEqual(context, a, b);
        return BitwiseAnd(context, equal, Flag(FlagZ));
    }
    case IComp::Le:
    {
        Operand* below = less();
        Operand* equal = ICompareEqual(context, a, b);
        Operand* borrow = BitwiseNot(context, Flag(FlagC));
        // Equal lower words leave C set, so borrow alone would miss them. With lower words 5 and
        // 5, borrow is 0 and Z supplies the true.
        Operand* lowerNotAbove = BitwiseOr(context, Flag(FlagZ), borrow);
        Operand* tie = BitwiseAnd(context, equal, lowerNotAbove);
        return BitwiseOr(context, below, tie);
    }
    case IComp::Gt:
    {
        Operand* above = greater();
        Operand* equal = ICompareEqual(context, a, b);
        // C is also set when the lower words are equal, so a strict "above" needs Z clear as well.
        Operand* notZero = BitwiseNot(context, Flag(FlagZ));
        Operand* lowerAbove = BitwiseAnd(context, notZero, Flag(FlagC));
        Operand* tie = BitwiseAnd(context, equal, lowerAbove);
        return BitwiseOr(context, above, tie);
    }
    // The exact complement of Eq: a difference in either half is enough.
    case IComp::Ne:
    {
        Operand* notEqual = ICompareNotEqual(context, a, b);
        Operand* notZero = BitwiseNot(context, Flag(FlagZ));
        return BitwiseOr(context, notEqual, notZero);
    }
    case IComp::Ge:
    {
        Operand* above = greater();
        Operand* equal = ICompareEqual(context, a, b);
        // C by itself means "above or equal" for the lower words, so Z is not needed here.
        Operand* tie = BitwiseAnd(context, equal, Flag(FlagC));
        return BitwiseOr(context, above, tie);
    }
    }
    throw Common::ArgumentException(UnexpectedCondition(cond));
}

// ICMP

void InstEmit::IcmpR(EmitterContext& context)
{
    auto op = context.GetOp<InstIcmpR>();
    EmitIcmp(context, op.Cond(), Reg(op.Ra()), Reg(op.Rb()), Reg(op.Rc()), op.Rd(), op.Signed());
}

void InstEmit::IcmpI(EmitterContext& context)
{
    auto op = context.GetOp<InstIcmpI>();
    EmitIcmp(context, op.Cond(), Reg(op.Ra()), Imm20(op.Imm20()), Reg(op.Rc()), op.Rd(), op.Signed());
}

void InstEmit::IcmpC(EmitterContext& context)
{
    auto op = context.GetOp<InstIcmpC>();
    EmitIcmp(context, op.Cond(), Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), Reg(op.Rc()), op.Rd(),
             op.Signed());
}

// Here Rc is the second value to choose from, and the constant-buffer word is the one tested
// against zero. The other forms test Rc.
void InstEmit::IcmpRc(EmitterContext& context)
{
    auto op = context.GetOp<InstIcmpRc>();
    EmitIcmp(context, op.Cond(), Reg(op.Ra()), Reg(op.Rc()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd(),
             op.Signed());
}

// ISET

void InstEmit::IsetR(EmitterContext& context)
{
    auto op = context.GetOp<InstIsetR>();
    EmitIset(context, op.Cond(), op.BoolOp(), Reg(op.Ra()), Reg(op.Rb()), op.SrcPred(), op.SrcPredInv(),
             op.Rd(), op.BVal(), op.Signed(), op.X(), op.WriteCC());
}

void InstEmit::IsetI(EmitterContext& context)
{
    auto op = context.GetOp<InstIsetI>();
    EmitIset(context, op.Cond(), op.BoolOp(), Reg(op.Ra()), Imm20(op.Imm20()), op.SrcPred(), op.SrcPredInv(),
             op.Rd(), op.BVal(), op.Signed(), op.X(), op.WriteCC());
}

void InstEmit::IsetC(EmitterContext& context)
{
    auto op = context.GetOp<InstIsetC>();
    EmitIset(context, op.Cond(), op.BoolOp(), Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()),
             op.SrcPred(), op.SrcPredInv(), op.Rd(), op.BVal(), op.Signed(), op.X(), op.WriteCC());
}

// ISETP

void InstEmit::IsetpR(EmitterContext& context)
{
    auto op = context.GetOp<InstIsetpR>();
    // ISETP passes no destination register and no flag switch: its results go to two predicates.
    EmitIsetp(context, op.Cond(), op.BoolOp(), Reg(op.Ra()), Reg(op.Rb()), op.SrcPred(), op.SrcPredInv(),
              op.DestPred(), op.DestPredInv(), op.Signed(), op.X());
}

void InstEmit::IsetpI(EmitterContext& context)
{
    auto op = context.GetOp<InstIsetpI>();
    EmitIsetp(context, op.Cond(), op.BoolOp(), Reg(op.Ra()), Imm20(op.Imm20()), op.SrcPred(), op.SrcPredInv(),
              op.DestPred(), op.DestPredInv(), op.Signed(), op.X());
}

void InstEmit::IsetpC(EmitterContext& context)
{
    auto op = context.GetOp<InstIsetpC>();
    EmitIsetp(context, op.Cond(), op.BoolOp(), Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()),
              op.SrcPred(), op.SrcPredInv(), op.DestPred(), op.DestPredInv(), op.Signed(), op.X());
}

// IMNMX

void InstEmit::ImnmxR(EmitterContext& context)
{
    auto op = context.GetOp<InstImnmxR>();
    // The predicate becomes an operand here because EmitImnmx uses it as a run-time selector, not
    // as an input to a logical operation.
    Operand* pred = InstEmitHelper::GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    EmitImnmx(context, Reg(op.Ra()), Reg(op.Rb()), pred, op.Rd(), op.Signed(), op.WriteCC());
}

void InstEmit::ImnmxI(EmitterContext& context)
{
    auto op = context.GetOp<InstImnmxI>();
    Operand* pred = InstEmitHelper::GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    EmitImnmx(context, Reg(op.Ra()), Imm20(op.Imm20()), pred, op.Rd(), op.Signed(), op.WriteCC());
}

void InstEmit::ImnmxC(EmitterContext& context)
{
    auto op = context.GetOp<InstImnmxC>();
    Operand* pred = InstEmitHelper::GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    EmitImnmx(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), pred, op.Rd(), op.Signed(),
              op.WriteCC());
}

// Shared bodies

void InstEmit::EmitIcmp(EmitterContext& context, IComp cond, Operand* a, Operand* b, Operand* c,
                        std::uint32_t rd, bool isSigned)
{
    // C is tested against zero and picks A when the test holds.
    Operand* cmp = GetIntComparison(context, cond, c, Const(0), isSigned);
    // With Lt and c = 0xFFFFFFFD, the signed test sees -3 < 0 and picks a. The unsigned test can
    // never find a value below zero, so it picks b.
    Operand* result = ConditionalSelect(context, cmp, a, b);
    Copy(context, Reg(rd), result);
}

void InstEmit::EmitIset(EmitterContext& context, IComp cond, BoolOp op, Operand* a, Operand* b,
                        std::uint32_t srcPred, bool srcPredInv, std::uint32_t rd, bool boolFloat,
                        bool isSigned, bool extended, bool writeCC)
{
    // This has to precede EmitSetResult, which may update the flags that the extended comparison
    // reads.
    Operand* cmp = extended ? GetIntComparisonExtended(context, cond, a, b, isSigned)
                            : GetIntComparison(context, cond, a, b, isSigned);
    Operand* pred = InstEmitHelper::GetPredicate(context, srcPred, srcPredInv);
    Operand* result = InstEmitAluHelper::GetPredLogicalOp(context, op, cmp, pred);
    EmitSetResult(context, result, rd, boolFloat, writeCC, extended);
}

// Writes one boolean to rd in either of two encodings: a true result is stored as 0xFFFFFFFF, or
// as 0x3F800000 when boolFloat is set. Zero has the same bits in both, so the integer constant 0
// also serves as 0.0.
void InstEmit::EmitSetResult(EmitterContext& context, Operand* result, std::uint32_t rd, bool boolFloat,
                             bool writeCC, bool extended)
{
    if (!boolFloat)
    {
        // The boolean itself: -1 for true, 0 for false.
        Copy(context, Reg(rd), result);
        // Only this integer path passes extended on to the flag helper; the floating-point path
        // ignores it.
        InstEmitAluHelper::SetZnFlags(context, result, writeCC, extended);
        return;
    }

    // 1.0 or 0.0, whose flags compare it as a single-precision value.
    Operand* value = ConditionalSelect(context, result, ConstF(1.0f), Const(0));
    Copy(context, Reg(rd), value);
    InstEmitAluHelper::SetFPZnFlags(context, value, writeCC, Instruction::FP32);
}

// destPredInv is the index of the second destination predicate, not an invert switch like
// srcPredInv.
void InstEmit::EmitIsetp(EmitterContext& context, IComp cond, BoolOp op, Operand* a, Operand* b,
                         std::uint32_t srcPred, bool srcPredInv, std::uint32_t destPred,
                         std::uint32_t destPredInv, bool isSigned, bool extended)
{
    Operand* cmp = extended ? GetIntComparisonExtended(context, cond, a, b, isSigned)
                            : GetIntComparison(context, cond, a, b, isSigned);
    // Inverting before the predicate is applied matters. With And, a true comparison and a false
    // predicate, both destinations become false, whereas complementing the first result would make
    // the second true.
    Operand* inverted = BitwiseNot(context, cmp);
    Operand* pred = InstEmitHelper::GetPredicate(context, srcPred, srcPredInv);

    // The second destination gets the inverted comparison combined with the
    // same predicate, not the complement of the first result.
    InstEmitHelper::SetPredicatePair(context, op, cmp, inverted, pred, destPred, destPredInv);
}

// Both candidates are computed and pred chooses at run time: true gives the minimum, false the
// maximum. For a = 0xFFFFFFFF and b = 1, the signed minimum is a (-1) and the unsigned minimum is
// b.
void InstEmit::EmitImnmx(EmitterContext& context, Operand* a, Operand* b, Operand* pred, std::uint32_t rd,
                         bool isSigned, bool writeCC)
{
    Operand* min = isSigned ? IMinimumS32(context, a, b) : IMinimumU32(context, a, b);
    Operand* max = isSigned ? IMaximumS32(context, a, b) : IMaximumU32(context, a, b);
    Operand* result = ConditionalSelect(context, pred, min, max);
    Copy(context, Reg(rd), result);
    // The flags describe the selected value alone; min/max has no extended form here, hence the
    // fixed false.
    InstEmitAluHelper::SetZnFlags(context, result, writeCC, false);
}

} // namespace Quelmar::Graphics::Shader::Instructions
