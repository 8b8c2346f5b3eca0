#include "Quelmar.Graphics.Shader/Translation/Transforms/SharedAtomicSignedCas.h"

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

bool SharedAtomicSignedCas::IsEnabled(IGpuAccessor&, ShaderStage stage, TargetLanguage targetLanguage,
                                      FeatureFlags usedFeatures)
{
    return targetLanguage != TargetLanguage::Spirv && stage == ShaderStage::Compute &&
           HasFlag(usedFeatures, FeatureFlags::SharedMemory);
}

BasicBlock::Node* SharedAtomicSignedCas::RunPass(TransformContext& context, BasicBlock::Node* node)
{
    auto* operation = NodeCast<Operation>(node->Value);
    HelperFunctionName name;
    if (operation->Inst == Instruction::AtomicMaxS32)
    {
        name = HelperFunctionName::SharedAtomicMaxS32;
    }
    else if (operation->Inst == Instruction::AtomicMinS32)
    {
        name = HelperFunctionName::SharedAtomicMinS32;
    }
    else
    {
        return node;
    }
    if (operation->StorageKind != StorageKind::SharedMemory || operation->SourcesCount() != 3 ||
        !operation->GetSource(0) || !context.HelperFunctionManager)
    {
        return node;
    }

    std::int32_t id =
        context.HelperFunctionManager->GetOrCreateFunctionId(name, operation->GetSource(0)->Value);
    Operand* result = operation->Dest();
    Operand* word = operation->GetSource(1);
    Operand* value = operation->GetSource(2);
    // The call takes the destination over; clearing the list first keeps
    // the call as its assignment.
    operation->SetDest(nullptr);
    auto* call = IntermediateRepresentation::NewOperation(Instruction::Call, result,
                                                          {OperandHelper::Const(id), word, value});
    BasicBlock::Node* callNode = node->List()->AddBefore(node, call);
    Optimizations::Utils::DeleteNode(node, operation);
    return callNode;
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
