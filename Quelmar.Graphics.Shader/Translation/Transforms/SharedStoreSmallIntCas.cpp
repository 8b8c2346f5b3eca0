#include "Quelmar.Graphics.Shader/Translation/Transforms/SharedStoreSmallIntCas.h"

#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;

bool SharedStoreSmallIntCas::IsEnabled(IGpuAccessor&, ShaderStage stage, TargetLanguage,
                                       FeatureFlags usedFeatures)
{
    return stage == ShaderStage::Compute && HasFlag(usedFeatures, FeatureFlags::SharedMemory);
}

BasicBlock::Node* SharedStoreSmallIntCas::RunPass(TransformContext& context, BasicBlock::Node* node)
{
    auto* operation = NodeCast<Operation>(node->Value);
    HelperFunctionName name;
    if (operation->StorageKind == StorageKind::SharedMemory8)
    {
        name = HelperFunctionName::SharedStore8;
    }
    else if (operation->StorageKind == StorageKind::SharedMemory16)
    {
        name = HelperFunctionName::SharedStore16;
    }
    else
    {
        return node;
    }
    if (operation->Inst != Instruction::Store || operation->SourcesCount() != 3 || !operation->GetSource(0) ||
        !context.HelperFunctionManager)
    {
        return node;
    }

    std::int32_t id =
        context.HelperFunctionManager->GetOrCreateFunctionId(name, operation->GetSource(0)->Value);
    auto* call = IntermediateRepresentation::NewOperation(
        Instruction::Call, nullptr,
        {OperandHelper::Const(id), operation->GetSource(1), operation->GetSource(2)});
    BasicBlock::Node* callNode = node->List()->AddBefore(node, call);
    Optimizations::Utils::DeleteNode(node, operation);
    return callNode;
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
