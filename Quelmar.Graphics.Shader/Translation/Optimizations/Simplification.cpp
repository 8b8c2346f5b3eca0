/*
 * Turns a single integer or untyped operation into a Copy when a constant source, or the way its
 * sources were computed, already settles the result. RunPass picks a helper by instruction, and
 * the helper tests its whole pattern before changing anything, so an operation that does not match
 * stays as it was. Rewrites happen in place and no node is unlinked here. Only the xor exchange
 * also alters the operations that define its sources.
 */
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Simplification.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"

#include <utility>

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;

void Simplification::RunPass(Operation& operation)
{
    // The whole Inst value is compared, so an Add carrying a type flag matches no case and falls
    // to the default.
    switch (operation.Inst)
    {
    case Instruction::Add:
        TryEliminateBinaryOpCommutative(operation, 0);
        break;
    case Instruction::BitwiseAnd:
        TryEliminateBitwiseAnd(operation);
        break;
    case Instruction::BitwiseExclusiveOr:
        // The exchange goes first; once it succeeds the operation is already a Copy, so the x ^ 0
        // test must not run on it.
        if (!TryEliminateXorSwap(operation))
        {
            TryEliminateBinaryOpCommutative(operation, 0);
        }
        break;
    case Instruction::BitwiseOr:
        TryEliminateBitwiseOr(operation);
        break;
    case Instruction::CompareNotEqual:
        TryEliminateCompareNotEqual(operation);
        break;
    case Instruction::ConditionalSelect:
        TryEliminateConditionalSelect(operation);
        break;
    case Instruction::Divide:
        TryEliminateBinaryOpY(operation, 1);
        break;
    case Instruction::Multiply:
        TryEliminateBinaryOpCommutative(operation, 1);
        break;
    case Instruction::ShiftLeft:
    case Instruction::ShiftRightS32:
    case Instruction::ShiftRightU32:
    case Instruction::Subtract:
        TryEliminateBinaryOpY(operation, 0);
        break;
    default:
        break;
    }
}

// An all-ones mask keeps the other source (6 & -1 is 6) and a zero on either side gives 0. For -1
// & 0 the first test wins and copies y, which is still 0.
void Simplification::TryEliminateBitwiseAnd(Operation& operation)
{
    Operand* x = operation.GetSource(0);
    Operand* y = operation.GetSource(1);
    if (IsConstEqual(x, -1))
    {
        operation.TurnInto(Instruction::Copy, y);
    }
    else if (IsConstEqual(y, -1))
    {
        operation.TurnInto(Instruction::Copy, x);
    }
    else if (IsConstEqual(x, 0) || IsConstEqual(y, 0))
    {
        operation.TurnInto(Instruction::Copy, OperandHelper::Const(0));
    }
}

// r = p ^ q with p = a ^ b and q = p ^ b is the exchange idiom: q is a and
// r is b. When p feeds only q and r, p itself can hold b.
bool Simplification::TryEliminateXorSwap(Operation& xorOperation)
{
    Operand* p = xorOperation.GetSource(0);
    Operand* q = xorOperation.GetSource(1);
    auto* pOperation = p ? NodeCast<Operation>(p->Assignment) : nullptr;
    auto* qOperation = q ? NodeCast<Operation>(q->Assignment) : nullptr;
    if (!pOperation || !qOperation || pOperation == qOperation ||
        pOperation->Inst != Instruction::BitwiseExclusiveOr || qOperation->Inst != Instruction::BitwiseExclusiveOr)
    {
        return false;
    }
    // The two permitted uses are q's operation and this one; a third reader would find b where it
    // expects a ^ b. Sources are matched by pointer and position, so q = b ^ p is not recognised.
    if (p->Uses.Count() != 2 || qOperation->GetSource(0) != p ||
        qOperation->GetSource(1) != pOperation->GetSource(1))
    {
        return false;
    }
    // Both must be read before p's operation is rewritten, as that replaces its sources. With a =
    // 5 and b = 3, p was 6, q was 5 and r was 3; afterwards p is 3, q is 5 and r copies p, 3.
    Operand* a = pOperation->GetSource(0);
    Operand* b = pOperation->GetSource(1);
    pOperation->TurnInto(Instruction::Copy, b);
    qOperation->TurnInto(Instruction::Copy, a);
    xorOperation.TurnInto(Instruction::Copy, p);
    return true;
}

void Simplification::TryEliminateBitwiseOr(Operation& operation)
{
    Operand* x = operation.GetSource(0);
    Operand* y = operation.GetSource(1);
    if (IsConstEqual(x, 0))
    {
        operation.TurnInto(Instruction::Copy, y);
    }
    else if (IsConstEqual(y, 0))
    {
        operation.TurnInto(Instruction::Copy, x);
    }
    else if (IsConstEqual(x, -1) || IsConstEqual(y, -1))
    {
        operation.TurnInto(Instruction::Copy, OperandHelper::Const(-1));
    }
}

// Only the right source is tested because these operations are not commutative: 8 - 0 is 8, but 0
// - 8 is -8.
void Simplification::TryEliminateBinaryOpY(Operation& operation, std::int32_t comparand)
{
    Operand* x = operation.GetSource(0);
    Operand* y = operation.GetSource(1);
    if (IsConstEqual(y, comparand))
    {
        operation.TurnInto(Instruction::Copy, x);
    }
}

// The comparand must be the operation's neutral value: 0 for add and xor, 1 for multiply. A
// multiply by 0 is therefore left alone.
void Simplification::TryEliminateBinaryOpCommutative(Operation& operation, std::int32_t comparand)
{
    Operand* x = operation.GetSource(0);
    Operand* y = operation.GetSource(1);
    if (IsConstEqual(x, comparand))
    {
        operation.TurnInto(Instruction::Copy, y);
    }
    else if (IsConstEqual(y, comparand))
    {
        operation.TurnInto(Instruction::Copy, x);
    }
}

// A comparison result is -1 or 0, so comparing it with 0 changes nothing.
void Simplification::TryEliminateCompareNotEqual(Operation& operation)
{
    Operand* x = operation.GetSource(0);
    Operand* y = operation.GetSource(1);
    // Moves a constant to y so that 0 != x is handled like x != 0. A null y ends up in x, which
    // the test below rejects.
    if (x && x->Type == OperandType::Constant)
    {
        std::swap(x, y);
    }
    if (!IsConstEqual(y, 0) || !x)
    {
        return;
    }
    // Only the immediate definition is examined, so a comparison reached through a Copy does not
    // count.
    const auto* xOperation = NodeCast<Operation>(x->Assignment);
    if (xOperation && InstructionExtensions::IsComparison(xOperation->Inst))
    {
        operation.TurnInto(Instruction::Copy, x);
    }
}

void Simplification::TryEliminateConditionalSelect(Operation& operation)
{
    Operand* condition = operation.GetSource(0);
    if (!condition || condition->Type != OperandType::Constant)
    {
        return;
    }
    // Any nonzero condition selects source 1, not just -1; zero selects source 2.
    Operand* chosen = condition->Value != 0 ? operation.GetSource(1) : operation.GetSource(2);
    operation.TurnInto(Instruction::Copy, chosen);
}

// The type is tested as well as the value, since other operand kinds also carry a Value. A null
// operand never matches.
bool Simplification::IsConstEqual(const Operand* operand, std::int32_t comparand)
{
    return operand && operand->Type == OperandType::Constant && operand->Value == comparand;
}

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
