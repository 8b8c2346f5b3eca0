#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenShuffle.h"

#include "Quelmar.Graphics.Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGen.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

using Translation::AggregateType;

std::string InstGenShuffle::Shuffle(CodeGenContext& context, const StructuredIr::AstOperation& operation)
{
    const std::string valueText = InstGen::GetSourceExpression(context, operation, 0, AggregateType::FP32);
    const std::string indexText = InstGen::GetSourceExpression(context, operation, 1, AggregateType::U32);
    // Each invocation reads its own lane: readInvocationARB would want one
    // index for all of them, so the subgroup shuffle serves with or without
    // ARB ballots.
    return "subgroupShuffle(" + valueText + ", " + indexText + ")";
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
