#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::PhiNode;
using IntermediateRepresentation::StorageKind;

bool Utils::IsInputLoad(const INode* node)
{
    const auto* operation = NodeCast<Operation>(node);
    return operation && operation->Inst == Instruction::Load && operation->StorageKind == StorageKind::Input;
}

bool Utils::IsInputLoad(const INode* node, IoVariable ioVariable, std::int32_t elemIndex)
{
    if (!IsInputLoad(node))
    {
        return false;
    }
    const auto* operation = NodeCast<Operation>(node);
    if (operation->SourcesCount() != 2)
    {
        return false;
    }
    const Operand* variable = operation->GetSource(0);
    const Operand* element = operation->GetSource(1);
    return variable && element && IsConstant(variable, static_cast<std::int32_t>(ioVariable)) &&
           IsConstant(element, elemIndex);
}

bool Utils::IsSameOperand(const Operand* x, const Operand* y)
{
    if (!x || !y)
    {
        return false;
    }
    return x->Type == y->Type && x->Value == y->Value &&
           (x == y || x->Type == OperandType::Constant || x->Type == OperandType::ConstantBuffer);
}

bool Utils::AreAllSourcesEqual(const Operation* x, const Operation* y)
{
    if (!x || !y || x->SourcesCount() != y->SourcesCount())
    {
        return false;
    }
    for (std::int32_t index = 0; index < x->SourcesCount(); index++)
    {
        if (!IsSameOperand(x->GetSource(index), y->GetSource(index)))
        {
            return false;
        }
    }
    return true;
}

bool Utils::AreAllSourcesTheSameOperand(const INode* node)
{
    if (!node || node->SourcesCount() == 0)
    {
        return false;
    }
    const Operand* first = node->GetSource(0);
    if (!first)
    {
        return false;
    }
    for (std::int32_t index = 1; index < node->SourcesCount(); index++)
    {
        if (!IsSameOperand(first, node->GetSource(index)))
        {
            return false;
        }
    }
    return true;
}

Operation* Utils::FindBranchSource(BasicBlock* block)
{
    if (!block)
    {
        return nullptr;
    }
    for (BasicBlock* predecessor : block->Predecessors)
    {
        auto* last = NodeCast<Operation>(predecessor->GetLastOp());
        if (last && (last->Inst == Instruction::BranchIfFalse || last->Inst == Instruction::BranchIfTrue) &&
            predecessor->Next() == block)
        {
            return last;
        }
    }
    return nullptr;
}

namespace
{

// Whether the operation's result follows from its sources alone. A vote,
// a shuffle or a load of the same sources gives another value where other
// invocations are active or memory has changed.
bool ComputesFromSourcesAlone(const Operation& operation)
{
    const Instruction inst = operation.Inst;
    if (InstructionExtensions::IsComparison(inst))
    {
        return true;
    }
    switch (InstructionExtensions::Opcode(inst))
    {
    case Instruction::BitwiseAnd:
    case Instruction::BitwiseExclusiveOr:
    case Instruction::BitwiseNot:
    case Instruction::BitwiseOr:
    case Instruction::ConditionalSelect:
    case Instruction::IsNan:
    case Instruction::LogicalAnd:
    case Instruction::LogicalExclusiveOr:
    case Instruction::LogicalNot:
    case Instruction::LogicalOr:
        return true;
    default:
        return false;
    }
}

} // namespace

bool Utils::IsSameCondition(const Operand* x, const Operand* y)
{
    if (x == y)
    {
        return x != nullptr;
    }
    if (!x || !y)
    {
        return false;
    }
    const auto* xOperation = NodeCast<Operation>(x->Assignment);
    const auto* yOperation = NodeCast<Operation>(y->Assignment);
    return xOperation && yOperation && xOperation->Inst == yOperation->Inst &&
           ComputesFromSourcesAlone(*xOperation) && AreAllSourcesEqual(xOperation, yOperation);
}

bool Utils::BlockConditionsMatch(BasicBlock* currentBlock, BasicBlock* queryBlock)
{
    const Operation* currentBranch = FindBranchSource(currentBlock);
    const Operation* queryBranch = FindBranchSource(queryBlock);
    return currentBranch && queryBranch && currentBranch->Inst == queryBranch->Inst &&
           currentBranch->SourcesCount() > 0 && queryBranch->SourcesCount() > 0 &&
           IsSameCondition(currentBranch->GetSource(0), queryBranch->GetSource(0));
}

namespace
{

// The block, `block` or one of its dominators, whose leading phis include
// `phi`; null when the phi is not found within a bounded walk.
const BasicBlock* FindPhiBlock(const PhiNode& phi, const BasicBlock* block)
{
    constexpr int MaxDominators = 256;
    for (int depth = 0; block && depth < MaxDominators; depth++)
    {
        for (const IntermediateRepresentation::INode* node : block->Operations)
        {
            if (!NodeCast<PhiNode>(node))
            {
                break;
            }
            if (node == &phi)
            {
                return block;
            }
        }
        if (block->ImmediateDominator == block)
        {
            break;
        }
        block = block->ImmediateDominator;
    }
    return nullptr;
}

// A phi known to sit where no loop's back edge enters.
bool IsForwardPhi(const PhiNode& phi, const BasicBlock& block)
{
    const BasicBlock* own = FindPhiBlock(phi, &block);
    if (!own)
    {
        return false;
    }
    for (const BasicBlock* predecessor : own->Predecessors)
    {
        if (!predecessor || predecessor->Index >= own->Index)
        {
            return false;
        }
    }
    return true;
}

// The predecessor of `block` that ends in the conditional branch falling
// through to it, as FindBranchSource finds it; null when there is none.
const BasicBlock* BranchSourceBlock(BasicBlock* block)
{
    const Operation* branch = Utils::FindBranchSource(block);
    if (!branch)
    {
        return nullptr;
    }
    for (const BasicBlock* predecessor : block->Predecessors)
    {
        if (predecessor->GetLastOp() == branch)
        {
            return predecessor;
        }
    }
    return nullptr;
}

// Whether `block` is entered only by its branch source not taking its
// branch.
bool EnteredOnlyByFallThrough(BasicBlock* block, const BasicBlock* source)
{
    if (!source || source->Branch() == block)
    {
        return false;
    }
    for (const BasicBlock* predecessor : block->Predecessors)
    {
        if (predecessor != source)
        {
            return false;
        }
    }
    return true;
}

// Whether the phi's operand from `from` is the one it holds wherever the
// current block, entered by the fall-through of a branch on the same
// condition, runs: `from` is entered only by the fall-through of its own
// branch source, goes on to the phi's block and nowhere else, and that
// block is entered from nowhere but those two. Any other way in (a branch
// out of `from`, a second way into `from` or into the phi's block) brings
// another value on the same condition.
bool IsValueOnCondition(BasicBlock* current, BasicBlock* from)
{
    const BasicBlock* currentSource = BranchSourceBlock(current);
    const BasicBlock* fromSource = BranchSourceBlock(from);
    if (!EnteredOnlyByFallThrough(current, currentSource) || !EnteredOnlyByFallThrough(from, fromSource))
    {
        return false;
    }
    BasicBlock* phiBlock = from->Next() ? from->Next() : from->Branch();
    if (!phiBlock || (from->HasBranch() && from->Branch() != phiBlock))
    {
        return false;
    }
    for (const BasicBlock* predecessor : phiBlock->Predecessors)
    {
        if (predecessor != from && predecessor != fromSource)
        {
            return false;
        }
    }
    return true;
}

// The value the phi defining `source` holds wherever `block` runs, or
// `source` when that is not known.
Operand* FindLastValue(Operand* source, BasicBlock* block, bool recurse, bool outsideLoops)
{
    const auto* phi = source ? NodeCast<PhiNode>(source->Assignment) : nullptr;
    if (!phi)
    {
        return source;
    }
    if (outsideLoops && (!block || block->Predecessors.size() != 1 || !IsForwardPhi(*phi, *block)))
    {
        return source;
    }
    std::int32_t count = phi->SourcesCount();
    std::int32_t undefinedCount = 0;
    // A nested phi's value where the block runs stands for this phi only
    // when no other source of this phi is defined: this phi may have come
    // by another path, with another value.
    std::int32_t nestedIndex = -1;
    Operand* nestedValue = nullptr;
    for (std::int32_t index = count - 1; index >= 0; index--)
    {
        Operand* phiSource = phi->GetSource(index);
        if (Utils::BlockConditionsMatch(block, phi->GetBlock(index)) &&
            IsValueOnCondition(block, phi->GetBlock(index)))
        {
            return phiSource;
        }
        if (recurse && phiSource && NodeCast<PhiNode>(phiSource->Assignment))
        {
            Operand* last = FindLastValue(phiSource, block, false, outsideLoops);
            if (last != phiSource)
            {
                nestedIndex = index;
                nestedValue = last;
            }
        }
        else if (phiSource && phiSource->Type == OperandType::Undefined)
        {
            undefinedCount++;
        }
    }
    // A value that is defined on one path only is the value wherever it is
    // defined at all.
    if (count > 0 && undefinedCount == count - 1)
    {
        for (std::int32_t index = count - 1; index >= 0; index--)
        {
            Operand* phiSource = phi->GetSource(index);
            if (phiSource && phiSource->Type != OperandType::Undefined)
            {
                return index == nestedIndex ? nestedValue : phiSource;
            }
        }
    }
    return source;
}

} // namespace

Operand* Utils::FindLastOperation(Operand* source, BasicBlock* block, bool recurse)
{
    return FindLastValue(source, block, recurse, false);
}

Operand* Utils::FindLastOperationOutsideLoops(Operand* source, BasicBlock* block)
{
    return FindLastValue(source, block, true, true);
}

void Utils::DeleteNode(BasicBlock::Node* node, Operation* operation)
{
    if (node && node->List())
    {
        node->List()->Remove(node);
    }
    if (!operation)
    {
        return;
    }
    for (std::int32_t index = 0; index < operation->SourcesCount(); index++)
    {
        operation->SetSource(index, nullptr);
    }
    // Unlinks each destination's assignment when it still names this
    // operation (a replacement may already have taken the operand over).
    for (std::int32_t index = 0; index < operation->DestsCount(); index++)
    {
        operation->SetDest(index, nullptr);
    }
    operation->SetDest(nullptr);
}

Operation* Utils::AssignedBy(const Operand* operand)
{
    return operand ? NodeCast<Operation>(operand->Assignment) : nullptr;
}

Operation* Utils::AssignedBy(const Operand* operand, Instruction inst)
{
    Operation* operation = AssignedBy(operand);
    return operation && operation->Inst == inst ? operation : nullptr;
}

const Operand* Utils::SkipCopies(const Operand* operand)
{
    constexpr std::int32_t MaxCopyChain = 1024;
    for (std::int32_t step = 0; step < MaxCopyChain; step++)
    {
        const Operation* copy = AssignedBy(operand, Instruction::Copy);
        if (!copy || copy->SourcesCount() != 1 || !copy->GetSource(0))
        {
            break;
        }
        operand = copy->GetSource(0);
    }
    return operand;
}

Operand* Utils::SkipCopies(Operand* operand)
{
    return const_cast<Operand*>(SkipCopies(static_cast<const Operand*>(operand)));
}

bool Utils::IsConstant(const Operand* operand, std::int64_t value)
{
    return operand && operand->Type == OperandType::Constant && operand->Value == value;
}

Operand* Utils::EmitBefore(BasicBlock::Node* node, Instruction inst, std::initializer_list<Operand*> sources)
{
    Operand* dest = IntermediateRepresentation::OperandHelper::Local();
    node->List()->AddBefore(node, IntermediateRepresentation::NewOperation(inst, dest, sources));
    return dest;
}

void Utils::SetArrayAtomicFormat(IntermediateRepresentation::TextureOperation& texOp)
{
    if (IntermediateRepresentation::InstructionExtensions::Opcode(texOp.Inst) == Instruction::ImageAtomic &&
        texOp.Format == TextureFormat::Unknown)
    {
        texOp.Format = TextureFormat::R32Sint;
    }
}

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
