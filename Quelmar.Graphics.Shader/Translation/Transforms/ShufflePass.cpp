/*
 * Lowers the four guest shuffle instructions to something the host can run. RunPass maps the
 * instruction to a helper name, lets through only operations with three sources and two
 * destinations, then takes one of two routes: an inline sequence around a host shuffle, or a call
 * of a helper obtained from the HelperFunctionManager. Both routes insert the new operations
 * before the old node, delete that node and return the last one inserted.
 */
#include "Quelmar.Graphics.Shader/Translation/Transforms/ShufflePass.h"

#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::NewOperation;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;

bool ShufflePass::IsEnabled(IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags usedFeatures)
{
    return HasFlag(usedFeatures, FeatureFlags::Shuffle);
}

BasicBlock::Node* ShufflePass::RunPass(TransformContext& context, BasicBlock::Node* node)
{
    auto* operation = NodeCast<Operation>(node->Value);
    HelperFunctionName name;
    switch (operation->Inst)
    {
    case Instruction::Shuffle:
        name = HelperFunctionName::Shuffle;
        break;
    case Instruction::ShuffleDown:
        name = HelperFunctionName::ShuffleDown;
        break;
    case Instruction::ShuffleUp:
        name = HelperFunctionName::ShuffleUp;
        break;
    case Instruction::ShuffleXor:
        name = HelperFunctionName::ShuffleXor;
        break;
    default:
        return node;
    }
    // Only the guest form (clamp/segment operand, in-range flag) is ours.
    if (operation->SourcesCount() != 3 || operation->DestsCount() != 2 || !context.HelperFunctionManager)
    {
        return node;
    }

    Operand* value = operation->GetSource(0);
    Operand* lane = operation->GetSource(1);
    Operand* mask = operation->GetSource(2);
    // Both destinations are read now because either route clears them on the old operation later.
    // The second may be null when nothing wants the flag.
    Operand* result = operation->GetDest(0);
    Operand* inRangeDest = operation->GetDest(1);
    BasicBlock::NodeList& list = *node->List();
    std::int32_t subgroupSize = context.GpuAccessor->QueryHostSubgroupSize();

    // Both conditions must hold: a mask of 15, a mask that is not constant, or a host subgroup
    // size of 64 goes to the helper instead, as do the down, up and xor forms.
    if (name == HelperFunctionName::Shuffle && Optimizations::Utils::IsConstant(mask, 31) &&
        subgroupSize == 32)
    {
        // A full-warp index shuffle on a host whose subgroup is the warp.
        Operand* inRange = OperandHelper::Local();
        Operand* shuffled = OperandHelper::Local();
        // The comparison is unsigned, so one test covers both ends: lane 31 passes, 32 fails, and
        // -1 fails too because it reads as 4294967295.
        list.AddBefore(node, NewOperation(Instruction::CompareLessOrEqualU32, inRange,
                                          {lane, OperandHelper::Const(31)}));
        // This shuffle has two sources and one destination, so the shape test above would leave it
        // alone if the pass ever met it.
        list.AddBefore(node, NewOperation(Instruction::Shuffle, shuffled, {value, lane}));
        if (inRangeDest)
        {
            list.AddBefore(node, NewOperation(Instruction::Copy, inRangeDest, {inRange}));
        }
        // An out-of-range lane yields the invocation's own value: for lane 40 the flag is false
        // and the select drops the shuffled operand in favour of value.
        BasicBlock::Node* selectNode = list.AddBefore(
            node, NewOperation(Instruction::ConditionalSelect, result, {inRange, shuffled, value}));
        // The new operations assign the destinations now; clearing the list
        // leaves those assignments alone.
        operation->SetDest(nullptr);
        Optimizations::Utils::DeleteNode(node, operation);
        return selectNode;
    }

    std::int32_t id = context.HelperFunctionManager->GetOrCreateShuffleFunctionId(name, subgroupSize);
    // The helper always writes its flag: it needs a variable even where
    // nothing reads it.
    if (!inRangeDest)
    {
        inRangeDest = OperandHelper::Local();
    }
    // The old operation gives up its destinations before the call takes result over, so the call
    // is left as the one that assigns it.
    operation->SetDest(nullptr);
    auto* call =
        NewOperation(Instruction::Call, result, {OperandHelper::Const(id), value, lane, mask, inRangeDest});
    BasicBlock::Node* callNode = list.AddBefore(node, call);
    // The call writes the flag through its out-argument.
    if (inRangeDest->Type == OperandType::LocalVariable)
    {
        // The flag is passed among the call's sources, so the link from the variable back to the
        // operation that writes it is set by hand; operands of other types are skipped.
        inRangeDest->Assignment = call;
    }
    Optimizations::Utils::DeleteNode(node, operation);
    return callNode;
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
