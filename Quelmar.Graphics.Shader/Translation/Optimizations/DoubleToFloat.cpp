#include "Quelmar.Graphics.Shader/Translation/Optimizations/DoubleToFloat.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::NewOperation;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::Operation;

void DoubleToFloat::RunPass(HelperFunctionManager* helperFunctionManager, BasicBlock& block)
{
    if (!helperFunctionManager)
    {
        throw Common::ArgumentException("Value cannot be null.", "helperFunctionManager");
    }
    for (BasicBlock::Node* node = block.Operations.First(); node; node = node->Next())
    {
        if (NodeCast<Operation>(node->Value))
        {
            node = InsertSoftFloat64(*helperFunctionManager, node);
        }
    }
}

BasicBlock::Node* DoubleToFloat::InsertSoftFloat64(HelperFunctionManager& helperFunctionManager,
                                                   BasicBlock::Node* node)
{
    auto* operation = NodeCast<Operation>(node->Value);
    if (!operation)
    {
        return node;
    }

    if (operation->Inst == Instruction::PackDouble2x32 && operation->SourcesCount() == 2)
    {
        std::int32_t id =
            helperFunctionManager.GetOrCreateFunctionId(HelperFunctionName::ConvertDoubleToFloat);
        Operand* dest = operation->Dest();
        Operand* lo = operation->GetSource(0);
        Operand* hi = operation->GetSource(1);
        BasicBlock::Node* call = node->List()->AddBefore(
            node, NewOperation(Instruction::Call, dest, {OperandHelper::Const(id), lo, hi}));
        // Also unlinks the destination from the replaced operation.
        Utils::DeleteNode(node, operation);
        return call;
    }

    if (operation->Inst == Instruction::UnpackDouble2x32 && operation->SourcesCount() == 1)
    {
        std::int32_t id =
            helperFunctionManager.GetOrCreateFunctionId(HelperFunctionName::ConvertFloatToDouble);
        Operand* dest = operation->Dest();
        Operand* value = operation->GetSource(0);
        // The helper writes both words; the one not asked for goes to a
        // local nothing reads.
        Operand* low = operation->Index == 0 && dest ? dest : OperandHelper::Local();
        Operand* high = operation->Index == 1 && dest ? dest : OperandHelper::Local();
        BasicBlock::Node* call = node->List()->AddBefore(
            node, NewOperation(Instruction::Call, nullptr, {OperandHelper::Const(id), value, low, high}));
        Utils::DeleteNode(node, operation);
        return call;
    }

    operation->TurnDoubleIntoFloat();
    return node;
}

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
