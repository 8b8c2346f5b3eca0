/*
 * Expands a constant-buffer load whose last index is known only at run time into one load for each
 * component, then picks the wanted one with compares and selects. RunPass first checks that the
 * load has this form and that the field is a vector, and returns the node untouched otherwise. The
 * original operation ends as a copy of the last select, so its destination and its place in the
 * list stay the same.
 */
#include "Quelmar.Graphics.Shader/Translation/Transforms/VectorComponentSelect.h"

#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"

#include <vector>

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

bool VectorComponentSelect::IsEnabled(IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags)
{
    return false;
}

BasicBlock::Node* VectorComponentSelect::RunPass(TransformContext& context, BasicBlock::Node* node)
{
    auto* operation = NodeCast<Operation>(node->Value);
    std::int32_t count = operation->SourcesCount();
    // The binding, the field and the component need three separate sources; with only two, the
    // last one would be the field itself.
    if (operation->Inst != Instruction::Load || operation->StorageKind != StorageKind::ConstantBuffer ||
        count < 3)
    {
        return node;
    }
    const Operand* binding = operation->GetSource(0);
    const Operand* field = operation->GetSource(1);
    Operand* selector = operation->GetSource(count - 1);
    // A constant selector already names one component, so there is nothing to expand.
    if (!binding || binding->Type != OperandType::Constant || !field ||
        field->Type != OperandType::Constant || !selector || selector->Type == OperandType::Constant ||
        !context.ResourceManager)
    {
        return node;
    }

    const auto* buffer = context.ResourceManager->Properties().ConstantBuffers().TryGetValue(binding->Value);
    if (!buffer || !buffer->Type || field->Value < 0 ||
        static_cast<std::size_t>(field->Value) >= buffer->Type->Fields.size())
    {
        return node;
    }
    // The mask keeps the bits that tell the vector sizes apart, so the element type does not
    // disturb the comparisons below.
    auto vector =
        static_cast<std::int32_t>(buffer->Type->Fields[static_cast<std::size_t>(field->Value)].Type) &
        static_cast<std::int32_t>(AggregateType::Vector4);
    std::int32_t components = vector == static_cast<std::int32_t>(AggregateType::Vector2)   ? 2
                              : vector == static_cast<std::int32_t>(AggregateType::Vector3) ? 3
                              : vector == static_cast<std::int32_t>(AggregateType::Vector4) ? 4
                                                                                            : 1;
    if (components == 1)
    {
        return node;
    }

    BasicBlock::NodeList& list = *node->List();
    // Only the last source changes from load to load; any index between the field and the
    // component is kept.
    std::vector<Operand*> sources(operation->Sources().begin(), operation->Sources().end());
    Operand* running = nullptr;
    for (std::int32_t i = 0; i < components; i++)
    {
        sources.back() = OperandHelper::Const(i);
        Operand* value = OperandHelper::Local();
        list.AddBefore(node, Common::New<Operation>(
                                 Instruction::Load, StorageKind::ConstantBuffer, value,
                                 IntermediateRepresentation::OperandList(sources.data(), sources.size())));
        if (i == 0)
        {
            // Component 0 needs no compare: it is the value left when no later component matches.
            running = value;
            continue;
        }
        Operand* equal = OperandHelper::Local();
        Operand* select = OperandHelper::Local();
        list.AddBefore(node,
                       NewOperation(Instruction::CompareEqual, equal, {selector, OperandHelper::Const(i)}));
        // With three components and selector 2, the value stays component 0 after i = 1 and
        // becomes component 2 after i = 2. Selector 5 matches nothing and yields component 0.
        list.AddBefore(node, NewOperation(Instruction::ConditionalSelect, select, {equal, value, running}));
        running = select;
    }
    // The new operations stand before this node, so the walk, which continues after it, does not
    // visit them.
    operation->TurnInto(Instruction::Copy, running);
    return node;
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
