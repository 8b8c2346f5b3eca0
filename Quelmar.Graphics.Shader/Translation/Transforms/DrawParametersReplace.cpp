/*
 * Detects operations of a vertex program that read the draw parameters and records the finding as
 * a feature flag. RunPass tests one operation per call through HasConstantBufferDrawParameters;
 * the flag is only ever set here, so a single match anywhere in the walk is enough.
 */
#include "Quelmar.Graphics.Shader/Translation/Transforms/DrawParametersReplace.h"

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

bool DrawParametersReplace::IsEnabled(IGpuAccessor&, ShaderStage stage, TargetLanguage, FeatureFlags)
{
    return stage == ShaderStage::Vertex;
}

bool DrawParametersReplace::HasConstantBufferDrawParameters(const Operation& operation)
{
    for (std::int32_t index = 0; index < operation.SourcesCount(); index++)
    {
        const Operand* source = operation.GetSource(index);
        if (!source || source->Type != OperandType::ConstantBuffer)
        {
            continue;
        }
        // The operand packs the slot in the top 5 bits and the word offset in the low 27: 401
        // gives slot 0, offset 401, a match, while 0x08000191 gives slot 1, offset 401, no match.
        // The unsigned cast keeps the shift from smearing the sign bit into slots 16 and up.
        auto value = static_cast<std::uint32_t>(source->Value);
        std::uint32_t slot = value >> 27;
        std::uint32_t offset = value & 0x7FFFFFF;
        if (slot == 0 && offset >= 400 && offset <= 402)
        {
            return true;
        }
    }
    return false;
}

BasicBlock::Node* DrawParametersReplace::RunPass(TransformContext& context, BasicBlock::Node* node)
{
    if (HasConstantBufferDrawParameters(*NodeCast<Operation>(node->Value)))
    {
        *context.UsedFeatures |= FeatureFlags::DrawParameters;
    }
    return node;
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
