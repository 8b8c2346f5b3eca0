/*
 * Redirects narrow stores to shared memory to helper functions, one per width. IsEnabled admits
 * compute programs that use shared memory, whatever the target language; RunPass picks the helper
 * from the storage kind, checks that the node really is a store of the expected shape, and passes
 * it to TransformPasses::ReplaceWithSharedMemoryHelperCall.
 */
#include "Quelmar.Graphics.Shader/Translation/Transforms/SharedStoreSmallIntCas.h"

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

bool SharedStoreSmallIntCas::IsEnabled(IGpuAccessor&, ShaderStage stage, TargetLanguage,
                                       FeatureFlags usedFeatures)
{
    return stage == ShaderStage::Compute && HasFlag(usedFeatures, FeatureFlags::SharedMemory);
}

BasicBlock::Node* SharedStoreSmallIntCas::RunPass(TransformContext& context, BasicBlock::Node* node)
{
    auto* operation = NodeCast<Operation>(node->Value);
    HelperFunctionName name;
    // The storage kind picks the helper before the instruction is known, so a load from
    // SharedMemory8 also gets the name SharedStore8 here; the Store test below is what sends it
    // back unchanged.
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

    return TransformPasses::ReplaceWithSharedMemoryHelperCall(context, node, operation, name);
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
