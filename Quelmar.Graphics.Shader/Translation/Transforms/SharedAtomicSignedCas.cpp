/*
 * Redirects signed atomic minimum and maximum on shared memory to helper functions. IsEnabled
 * gates the pass by target, stage and used features; RunPass then takes one node, picks the helper
 * from the instruction, checks the operation's shape and leaves the rewrite to
 * TransformPasses::ReplaceWithSharedMemoryHelperCall. Neither method keeps state, and a node that
 * does not qualify is returned as it came.
 */
#include "Quelmar.Graphics.Shader/Translation/Transforms/SharedAtomicSignedCas.h"

#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/TransformPasses.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::Operand;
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
    // The instruction alone does not say which memory is meant, so the same atomic on other
    // storage has to be turned away here. The replacement also needs exactly three sources, a
    // non-null first one and a manager to supply the helper.
    if (operation->StorageKind != StorageKind::SharedMemory || operation->SourcesCount() != 3 ||
        !operation->GetSource(0) || !context.HelperFunctionManager)
    {
        return node;
    }

    return TransformPasses::ReplaceWithSharedMemoryHelperCall(context, node, operation, name);
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
