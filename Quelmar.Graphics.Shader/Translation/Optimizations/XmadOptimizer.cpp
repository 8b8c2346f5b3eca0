/*
 * Finds 32-bit integer products that were assembled from 16-bit halves and rebuilds them as one
 * Multiply. RunPass hands each two-source Add of a block to two whole-sequence matchers, which
 * work backwards from that addition through the operations that assign its sources. The low
 * product supplies a, b and the addend, so it is matched before the other partial products are
 * compared with them. Matching leaves the IR untouched; RunPass rewrites it after a full match.
 */
#include "Quelmar.Graphics.Shader/Translation/Optimizations/XmadOptimizer.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Optimizer.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"

#include <utility>

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::NewOperation;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandType;

namespace
{

// An integer operation of `inst` with exactly `sources` sources.
bool Is(const IntermediateRepresentation::Operation* operation, Instruction inst, std::int32_t sources = 2)
{
    // The exact count lets callers read those sources without another check, and a null operation
    // answers false, so a result of AssignedBy can be passed straight in.
    return operation && operation->Inst == inst && operation->SourcesCount() == sources;
}

} // namespace

void XmadOptimizer::RunPass(BasicBlock& block)
{
    for (BasicBlock::Node* node = block.Operations.First(); node; node = node->Next())
    {
        auto* operation = NodeCast<Operation>(node->Value);
        // Both patterns end in an addition: anything else is passed over
        // without looking for either.
        if (!Is(operation, Instruction::Add))
        {
            continue;
        }
        Operand* a = nullptr;
        Operand* b = nullptr;
        Operand* addend = nullptr;
        // Each matcher resets the three out-operands first, so nothing a failed first try left in
        // them reaches the second.
        if (!TryMatchXmad32x32Pattern(*operation, &block, a, b, addend) &&
            !TryMatchXmad32x16Pattern(*operation, &block, a, b, addend))
        {
            continue;
        }

        // The replacement writes the same destination operand, so readers of the old sum need no
        // change.
        Operand* dest = operation->Dest();
        BasicBlock::Node* last;
        if (!addend)
        {
            last = block.Operations.AddAfter(node, NewOperation(Instruction::Multiply, dest, {a, b}));
        }
        else
        {
            Operand* product = OperandHelper::Local();
            BasicBlock::Node* multiply =
                block.Operations.AddAfter(node, NewOperation(Instruction::Multiply, product, {a, b}));
            last =
                block.Operations.AddAfter(multiply, NewOperation(Instruction::Add, dest, {product, addend}));
        }
        // The old node goes last because its replacements are placed relative to it. The walk then
        // resumes after them, so the new Add is not itself matched.
        Optimizer::RemoveNode(block, node);
        node = last;
    }
}

// Modulo 2^32, a * b is lo(a) * lo(b) + shl16(lo(a) * hi(b)) + shl16(hi(a) * lo(b)). The merged y
// carries lo(b) in its upper half, so hi(y) stands in for lo(b) in the last product. With a =
// 0x00020003 and b = 0x00040005 the low product is 0xF, y is 0x0005000C and shifts to 0x000C0000,
// and hi(a) * hi(y) = 10 shifts to 0x000A0000. Their sum, 0x0016000F, is the low 32 bits of a * b.
bool XmadOptimizer::TryMatchXmad32x32Pattern(Operation& operation, BasicBlock* block, Operand*& a,
                                             Operand*& b, Operand*& addend)
{
    a = b = addend = nullptr;
    if (!Is(&operation, Instruction::Add))
    {
        return false;
    }
    Operand* s0 = operation.GetSource(0);
    Operand* s1 = operation.GetSource(1);

    // t0 + shl16(t): the low product with its addend, plus the merged
    // middle product moved up.
    Operation* sum = Utils::AssignedBy(s1, Instruction::Add);
    if (!Is(sum, Instruction::Add))
    {
        return false;
    }
    Operation* lowTimesLow = Utils::AssignedBy(GetCopySource(sum->GetSource(0), block));
    if (!lowTimesLow || !TryMatchLowTimesLow(*lowTimesLow, a, b, addend))
    {
        return false;
    }

    Operand* merged = GetShifted16Source(sum->GetSource(1), Instruction::ShiftLeft);
    if (!merged)
    {
        return false;
    }
    // TryMatchHighTimesHigh compares y by identity, so it has to be resolved through copies here,
    // just as w is there.
    Operand* y = GetCopySource(merged, block);
    Operation* lowTimesHigh = Utils::AssignedBy(y);
    Operation* highTimesHigh = Utils::AssignedBy(s0);
    if (!lowTimesHigh || !highTimesHigh)
    {
        return false;
    }
    // The low product is symmetric: the other two may take either operand
    // as the one split into halves (compilers load a constant-buffer b into
    // a register and put it first).
    for (int order = 0; order < 2; order++)
    {
        if (TryMatchLowTimesHigh(*lowTimesHigh, block, a, b) &&
            TryMatchHighTimesHigh(*highTimesHigh, block, a, y))
        {
            return true;
        }
        std::swap(a, b);
    }
    a = b = addend = nullptr;
    return false;
}

// With hi(b) zero, two partial products are enough: for a = 0x00020003 and b = 5, the low one
// gives 0xF and the high one 10 << 16, together 0x000A000F. The constant has to be the second
// source of the low product, which is where b is taken from.
bool XmadOptimizer::TryMatchXmad32x16Pattern(Operation& operation, BasicBlock* block, Operand*& a,
                                             Operand*& b, Operand*& addend)
{
    a = b = addend = nullptr;
    if (!Is(&operation, Instruction::Add))
    {
        return false;
    }
    // The shifted high product is the cheaper half to rule out: most
    // additions have none, and the walk over copies is left for the rest.
    Operation* highTimesLow = Utils::AssignedBy(operation.GetSource(0));
    if (!Is(highTimesLow, Instruction::ShiftLeft) || !Utils::IsConstant(highTimesLow->GetSource(1), 16))
    {
        return false;
    }
    Operation* lowTimesLow = Utils::AssignedBy(GetCopySource(operation.GetSource(1), block));
    if (!lowTimesLow || !TryMatchLowTimesLow(*lowTimesLow, a, b, addend))
    {
        return false;
    }
    if (!TryMatchHighTimesLow(*highTimesLow, block, a, b))
    {
        return false;
    }
    // Only a constant that fits in 16 bits is its own low half.
    return b->Type == OperandType::Constant && b->Value >= 0 && b->Value <= 0xFFFF;
}

bool XmadOptimizer::IsSameValue(Operand* x, Operand* y, BasicBlock* block)
{
    return Utils::IsSameOperand(GetCopySource(x, block), GetCopySource(y, block));
}

// An addend is recognised as the second source of the Add, with the product first. The outputs are
// set once both masks are found, so a false result leaves them null.
bool XmadOptimizer::TryMatchLowTimesLow(Operation& operation, Operand*& a, Operand*& b, Operand*& addend)
{
    a = b = addend = nullptr;
    Operation* multiply = &operation;
    Operand* sumAddend = nullptr;
    if (Is(multiply, Instruction::Add))
    {
        sumAddend = multiply->GetSource(1);
        multiply = Utils::AssignedBy(multiply->GetSource(0));
    }
    if (!Is(multiply, Instruction::Multiply))
    {
        return false;
    }
    Operand* x = GetMasked16Source(multiply->GetSource(0));
    Operand* z = GetMasked16Source(multiply->GetSource(1));
    if (!x || !z)
    {
        return false;
    }
    a = x;
    b = z;
    addend = sumAddend;
    return true;
}

bool XmadOptimizer::TryMatchLowTimesHigh(Operation& operation, BasicBlock* block, Operand* a, Operand* b)
{
    if (!Is(&operation, Instruction::BitwiseOr))
    {
        return false;
    }
    Operand* x = GetMasked16Source(operation.GetSource(0));
    if (!x)
    {
        return false;
    }
    Operation* multiply = Utils::AssignedBy(GetCopySource(x, block));
    if (!Is(multiply, Instruction::Multiply))
    {
        return false;
    }
    // b must appear twice: its high half in the product, and its low half moved up beside the
    // result. The second is what later lets hi(y) count as lo(b). A helper that finds another
    // shape returns null, which matches nothing.
    return IsSameValue(GetMasked16Source(multiply->GetSource(0)), a, block) &&
           IsSameValue(GetShifted16Source(multiply->GetSource(1), Instruction::ShiftRightU32), b, block) &&
           IsSameValue(GetShifted16Source(operation.GetSource(1), Instruction::ShiftLeft), b, block);
}

bool XmadOptimizer::TryMatchHighTimesLow(Operation& operation, BasicBlock* block, Operand* a, Operand* b)
{
    if (!Is(&operation, Instruction::ShiftLeft) || !Utils::IsConstant(operation.GetSource(1), 16))
    {
        return false;
    }
    Operation* multiply = Utils::AssignedBy(operation.GetSource(0));
    if (!Is(multiply, Instruction::Multiply) ||
        !IsSameValue(GetShifted16Source(multiply->GetSource(0), Instruction::ShiftRightU32), a, block))
    {
        return false;
    }
    Operand* k = GetMasked16Source(multiply->GetSource(1));
    // Comparing type and value settles equality for constants, and the caller goes on to reject a
    // b that is not one.
    return k && b && k->Type == b->Type && k->Value == b->Value;
}

bool XmadOptimizer::TryMatchHighTimesHigh(Operation& operation, BasicBlock* block, Operand* a, Operand* y)
{
    if (!Is(&operation, Instruction::ShiftLeft) || !Utils::IsConstant(operation.GetSource(1), 16))
    {
        return false;
    }
    Operation* multiply = Utils::AssignedBy(operation.GetSource(0));
    if (!Is(multiply, Instruction::Multiply) ||
        !IsSameValue(GetShifted16Source(multiply->GetSource(0), Instruction::ShiftRightU32), a, block))
    {
        return false;
    }
    Operand* w = GetShifted16Source(multiply->GetSource(1), Instruction::ShiftRightU32);
    return w && GetCopySource(w, block) == y;
}

XmadOptimizer::Operand* XmadOptimizer::GetMasked16Source(Operand* operand)
{
    Operation* operation = Utils::AssignedBy(operand, Instruction::BitwiseAnd);
    if (!Is(operation, Instruction::BitwiseAnd) || !Utils::IsConstant(operation->GetSource(1), 0xFFFF))
    {
        return nullptr;
    }
    return operation->GetSource(0);
}

// For x = 0x00040005, ShiftRightU32 stands for the high half, 4, and ShiftLeft for the low half
// moved up, 0x00050000.
XmadOptimizer::Operand* XmadOptimizer::GetShifted16Source(Operand* operand, Instruction inst)
{
    Operation* operation = Utils::AssignedBy(operand, inst);
    if (!Is(operation, inst) || !Utils::IsConstant(operation->GetSource(1), 16))
    {
        return nullptr;
    }
    return operation->GetSource(0);
}

XmadOptimizer::Operand* XmadOptimizer::GetCopySource(Operand* operand, BasicBlock* block)
{
    // Copies in a loop can lead back to where they started through phis:
    // the walk gives up after this many steps.
    constexpr int MaxSteps = 64;
    for (int step = 0; step < MaxSteps; step++)
    {
        if (block)
        {
            // A phi may resolve to another phi or to a copy, so the walk starts over from its
            // value. `block` stays the same however far back the walk goes.
            Operand* last = Utils::FindLastOperationOutsideLoops(operand, block);
            if (last != operand)
            {
                operand = last;
                continue;
            }
        }
        Operation* operation = Utils::AssignedBy(operand);
        if (!operation || !IsCopy(*operation))
        {
            break;
        }
        operand = operation->GetSource(0);
    }
    // Running out of steps also ends here, with the operand reached so far.
    return operand;
}

bool XmadOptimizer::IsCopy(const Operation& operation)
{
    return (operation.Inst == Instruction::Copy && operation.SourcesCount() == 1) ||
           (Is(&operation, Instruction::Add) && Utils::IsConstant(operation.GetSource(1), 0));
}

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
