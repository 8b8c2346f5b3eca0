/*
 * Emits the two-input LOP and three-input LOP3 logic instructions. LOP handlers go through
 * EmitLop, which applies input inversions and one bitwise operation; LOP3 handlers go through
 * EmitLop3, which builds the function from a truth table. Both then finish alike: an optional
 * predicate write, the copy to the destination register and the flag update.
 */
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsIntegerCompare.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitAluHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/Lop3Expression.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using namespace Decoders;

namespace
{

// As a destination this index means "no predicate": EmitLopPredWrite returns before it emits
// anything.
constexpr std::uint32_t PT = 7;

Operand* Imm20(std::uint32_t imm20)
{
    return Const(InstEmitHelper::SignExtendImm20(imm20));
}

// Takes no invert switches, because inverting an input of a three-input function just yields
// another truth table.
void EmitLop3(EmitterContext& context, Operand* a, Operand* b, Operand* c, std::uint32_t rd,
              std::uint32_t lut, PredicateOp predOp, std::uint32_t destPred, bool extended, bool writeCC)
{
    Operand* result = Lop3Expression::GetFromTruthTable(context, a, b, c, static_cast<std::int32_t>(lut));
    InstEmit::EmitLopPredWrite(context, result, predOp, destPred);
    Copy(context, Reg(rd), result);
    InstEmitAluHelper::SetZnFlags(context, result, writeCC, extended);
}

} // namespace

// LOP

void InstEmit::LopR(EmitterContext& context)
{
    auto op = context.GetOp<InstLopR>();
    EmitLop(context, op.LogicOp(), op.PredicateOp(), Reg(op.Ra()), Reg(op.Rb()), op.Rd(), op.LopDestPred(),
            op.NegA(), op.NegB(), op.X(), op.WriteCC());
}

void InstEmit::LopI(EmitterContext& context)
{
    auto op = context.GetOp<InstLopI>();
    EmitLop(context, op.LogicOp(), op.PredicateOp(), Reg(op.Ra()), Imm20(op.Imm20()), op.Rd(),
            op.LopDestPred(), op.NegA(), op.NegB(), op.X(), op.WriteCC());
}

void InstEmit::LopC(EmitterContext& context)
{
    auto op = context.GetOp<InstLopC>();
    EmitLop(context, op.LogicOp(), op.PredicateOp(), Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()),
            op.Rd(), op.LopDestPred(), op.NegA(), op.NegB(), op.X(), op.WriteCC());
}

// The immediate already fills 32 bits, so it skips the Imm20 sign extension. PredicateOp::F stores
// no false here, since PT suppresses the write.
void InstEmit::Lop32i(EmitterContext& context)
{
    auto op = context.GetOp<InstLop32i>();
    EmitLop(context, op.LogicOp(), PredicateOp::F, Reg(op.Ra()), ConstU(op.Imm32()), op.Rd(), PT, op.NegA(),
            op.NegB(), op.X(), op.WriteCC());
}

// LOP3

void InstEmit::Lop3R(EmitterContext& context)
{
    auto op = context.GetOp<InstLop3R>();
    EmitLop3(context, Reg(op.Ra()), Reg(op.Rb()), Reg(op.Rc()), op.Rd(), op.Lut(), op.PredicateOp(),
             op.LopDestPred(), op.X(), op.WriteCC());
}

void InstEmit::Lop3I(EmitterContext& context)
{
    auto op = context.GetOp<InstLop3I>();
    EmitLop3(context, Reg(op.Ra()), Imm20(op.Imm20()), Reg(op.Rc()), op.Rd(), op.Lut(), PredicateOp::F, PT,
             false, op.WriteCC());
}

void InstEmit::Lop3C(EmitterContext& context)
{
    auto op = context.GetOp<InstLop3C>();
    EmitLop3(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), Reg(op.Rc()), op.Rd(), op.Lut(),
             PredicateOp::F, PT, false, op.WriteCC());
}

// Shared bodies

void InstEmit::EmitLop(EmitterContext& context, LogicOp op, PredicateOp predOp, Operand* a, Operand* b,
                       std::uint32_t rd, std::uint32_t destPred, bool invertA, bool invertB, bool extended,
                       bool writeCC)
{
    // Inversion comes before the operation is chosen, so it also reaches the pass-through case.
    // And with invertB, a = 0xFF and b = 0x0F gives 0xF0.
    if (invertA)
    {
        a = BitwiseNot(context, a);
    }
    if (invertB)
    {
        b = BitwiseNot(context, b);
    }

    Operand* result;
    switch (op)
    {
    case LogicOp::And:
        result = BitwiseAnd(context, a, b);
        break;
    case LogicOp::Or:
        result = BitwiseOr(context, a, b);
        break;
    case LogicOp::Xor:
        result = BitwiseExclusiveOr(context, a, b);
        break;
    // Any other operation passes b through, inverted if asked, and ignores a.
    default:
        result = b;
        break;
    }

    // The predicate and flags use result rather than reading the register back, as register 255
    // reads 0 whatever is copied to it.
    EmitLopPredWrite(context, result, predOp, destPred);
    Copy(context, Reg(rd), result);
    // X only chains the zero flag with the lower word's.
    InstEmitAluHelper::SetZnFlags(context, result, writeCC, extended);
}

// Stores a mask of 0 or -1 derived from the whole 32-bit result. For result = 0x10, Z stores 0 and
// the default case stores -1.
void InstEmit::EmitLopPredWrite(EmitterContext& context, Operand* result, PredicateOp predOp,
                                std::uint32_t destPred)
{
    // Must stay ahead of the switch, so that a discarded predicate costs no comparison.
    if (destPred == PT)
    {
        return;
    }

    Operand* value;
    switch (predOp)
    {
    case PredicateOp::F:
        value = Const(0);
        break;
    case PredicateOp::T:
        value = Const(-1);
        break;
    case PredicateOp::Z:
        value = ICompareEqual(context, result, Const(0));
        break;
    default:
        value = ICompareNotEqual(context, result, Const(0));
        break;
    }
    Copy(context, Pred(destPred), value);
}

} // namespace Quelmar::Graphics::Shader::Instructions
