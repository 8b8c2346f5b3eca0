#include "Quelmar.Graphics.Shader/Translation/Transforms/SharedStoreSmallIntCas.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::NewOperation;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;

namespace
{

// Inserts `inst` of the sources before `node`; returns its destination.
Operand* InsertBefore(BasicBlock& block, BasicBlock::Node* node, Instruction inst, StorageKind kind,
                      std::initializer_list<Operand*> sources)
{
    Operand* dest = OperandHelper::Local();
    block.Operations.AddBefore(node, NewOperation(inst, kind, dest, sources));
    return dest;
}

Operand* InsertBefore(BasicBlock& block, BasicBlock::Node* node, Instruction inst,
                      std::initializer_list<Operand*> sources)
{
    return InsertBefore(block, node, inst, StorageKind::None, sources);
}

void Rewrite(BasicBlock& block, BasicBlock::Node* node, Operation& store)
{
    bool isByte = store.StorageKind == StorageKind::SharedMemory8;
    Operand* id = store.GetSource(0);
    Operand* address = store.GetSource(1);
    Operand* value = store.GetSource(2);
    Operand* mask = OperandHelper::Const(isByte ? 0xFF : 0xFFFF);

    Operand* word = InsertBefore(block, node, Instruction::ShiftRightU32, {address, OperandHelper::Const(2)});
    Operand* byte =
        InsertBefore(block, node, Instruction::BitwiseAnd, {address, OperandHelper::Const(isByte ? 3 : 2)});
    Operand* shift = InsertBefore(block, node, Instruction::ShiftLeft, {byte, OperandHelper::Const(3)});
    Operand* part = InsertBefore(block, node, Instruction::ShiftLeft, {mask, shift});
    Operand* clear = InsertBefore(block, node, Instruction::BitwiseNot, {part});
    Operand* bits = InsertBefore(block, node, Instruction::BitwiseAnd, {value, mask});
    bits = InsertBefore(block, node, Instruction::ShiftLeft, {bits, shift});
    InsertBefore(block, node, Instruction::AtomicAnd, StorageKind::SharedMemory, {id, word, clear});
    InsertBefore(block, node, Instruction::AtomicOr, StorageKind::SharedMemory, {id, word, bits});
    Optimizations::Utils::DeleteNode(node, &store);
}

} // namespace

bool SharedStoreSmallIntCas::IsEnabled(const TransformContext& context)
{
    return context.Stage == ShaderStage::Compute && context.UsedFeatures != nullptr &&
           HasFlag(*context.UsedFeatures, FeatureFlags::SharedMemory);
}

void SharedStoreSmallIntCas::RunPass(TransformContext& context)
{
    for (BasicBlock* block : context.Blocks)
    {
        for (BasicBlock::Node* node = block->Operations.First(); node != nullptr;)
        {
            BasicBlock::Node* next = node->Next();
            auto* operation = IntermediateRepresentation::NodeCast<Operation>(node->Value);
            if (operation != nullptr && operation->Inst == Instruction::Store &&
                operation->SourcesCount() == 3 &&
                (operation->StorageKind == StorageKind::SharedMemory8 ||
                 operation->StorageKind == StorageKind::SharedMemory16))
            {
                Rewrite(*block, node, *operation);
            }
            node = next;
        }
    }
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
