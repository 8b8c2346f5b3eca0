/*
 * Swaps a shared-memory operation for a call of a helper function chosen by helper name and memory
 * id. The call goes in ahead of the old node, which is then deleted.
 */
#include "Quelmar.Graphics.Shader/Translation/Transforms/TransformPasses.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

using namespace IntermediateRepresentation;

BasicBlock::Node* TransformPasses::ReplaceWithSharedMemoryHelperCall(TransformContext& context, BasicBlock::Node* node,
                                                                     Operation* operation, HelperFunctionName name)
{
    // The memory id only picks the function; the call itself receives the word offset and the
    // value.
    std::int32_t id = context.HelperFunctionManager->GetOrCreateFunctionId(name, operation->GetSource(0)->Value);
    Operand* result = operation->Dest();
    Operand* word = operation->GetSource(1);
    Operand* value = operation->GetSource(2);
    // The call takes the destination over; clearing the list first keeps
    // the call as its assignment.
    operation->SetDest(nullptr);
    auto* call = NewOperation(Instruction::Call, result, {OperandHelper::Const(id), word, value});
    // The old node marks the insertion point, so it is deleted only afterwards. The walk reads the
    // returned node's successor, so that must be a node still in the list.
    BasicBlock::Node* callNode = node->List()->AddBefore(node, call);
    Optimizations::Utils::DeleteNode(node, operation);
    return callNode;
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
