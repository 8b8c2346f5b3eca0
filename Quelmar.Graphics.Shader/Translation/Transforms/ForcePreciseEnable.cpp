/*
 * Finds reciprocals of a sum with a constant in fragment programs and marks the addition as
 * precise. RunPass starts at the division, checks that the dividend is 1.0, then follows the
 * divisor back to the operation that assigned it. No node is added, moved or removed, so the walk
 * resumes from the same one.
 */
#include "Quelmar.Graphics.Shader/Translation/Transforms/ForcePreciseEnable.h"

#include <bit>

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

bool ForcePreciseEnable::IsEnabled(IGpuAccessor& gpuAccessor, ShaderStage stage, TargetLanguage, FeatureFlags)
{
    return stage == ShaderStage::Fragment && gpuAccessor.QueryHostReducedPrecision();
}

BasicBlock::Node* ForcePreciseEnable::RunPass(TransformContext&, BasicBlock::Node* node)
{
    auto* operation = NodeCast<Operation>(node->Value);
    if (operation->Inst != (Instruction::Divide | Instruction::FP32) || operation->SourcesCount() < 2)
    {
        return node;
    }
    const Operand* dividend = operation->GetSource(0);
    // A constant keeps a float as its raw bits, so they are reinterpreted, not converted:
    // 0x3F800000 reads as 1.0f and passes, while an integer 1 reads as a tiny denormal and is
    // rejected.
    if (!dividend || dividend->Type != OperandType::Constant ||
        std::bit_cast<float>(static_cast<std::uint32_t>(dividend->Value)) != 1.0f)
    {
        return node;
    }
    Operation* sum = Optimizations::Utils::AssignedBy(operation->GetSource(1));
    // Only a sum whose second source is the constant matches.
    if (sum && sum->Inst == (Instruction::Add | Instruction::FP32) && sum->SourcesCount() >= 2 &&
        sum->GetSource(1) && sum->GetSource(1)->Type == OperandType::Constant)
    {
        sum->ForcePrecise = true;
    }
    return node;
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
