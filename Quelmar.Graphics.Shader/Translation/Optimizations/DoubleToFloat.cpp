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

namespace
{

// A conversion of a double to a 32-bit integer is only given values inside
// the integer's range, but narrowing them to floats rounds the top of the
// range up to 2^31 (signed) or 2^32 (unsigned), where the host's float
// conversion is undefined. The narrowed conversion takes its value below
// that bound, and the bound itself converts to the largest integer, which
// the double it came from was closest to.
BasicBlock::Node* SaturateNarrowedConversion(BasicBlock::Node* node, Operation& conversion, bool isSigned)
{
    Operand* dest = conversion.Dest();
    if (!dest || conversion.SourcesCount() != 1)
    {
        return node;
    }
    const float bound = isSigned ? 2147483648.0f : 4294967296.0f;
    // The largest floats below 2^31 and 2^32.
    const float below = isSigned ? 2147483520.0f : 4294967040.0f;
    const std::int32_t max = isSigned ? 0x7FFFFFFF : -1;

    Operand* value = conversion.GetSource(0);
    conversion.SetSource(0, Utils::EmitBefore(node, Instruction::Minimum | Instruction::FP32,
                                              {value, OperandHelper::ConstF(below)}));
    Operand* converted = OperandHelper::Local();
    conversion.SetDest(0, converted);
    Operand* atBound = OperandHelper::Local();
    BasicBlock::Node* compare = node->List()->AddAfter(
        node, NewOperation(Instruction::CompareGreaterOrEqual | Instruction::FP32, atBound,
                           {value, OperandHelper::ConstF(bound)}));
    return node->List()->AddAfter(compare, NewOperation(Instruction::ConditionalSelect, dest,
                                                        {atBound, OperandHelper::Const(max), converted}));
}

} // namespace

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

    Instruction inst = operation->Inst;
    operation->TurnDoubleIntoFloat();
    if (inst == Instruction::ConvertFP64ToS32 || inst == Instruction::ConvertFP64ToU32)
    {
        return SaturateNarrowedConversion(node, *operation, inst == Instruction::ConvertFP64ToS32);
    }
    return node;
}

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
