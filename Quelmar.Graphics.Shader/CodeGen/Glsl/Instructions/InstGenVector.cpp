/*
 * Prints the read of one vector component, as a swizzle for a constant index and as a subscript
 * for one computed at run time.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenVector.h"

#include "Quelmar.Graphics.Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGen.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/IoMap.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

std::string InstGenVector::VectorExtract(CodeGenContext& context, const StructuredIr::AstOperation& operation)
{
    const std::string vector = InstGen::GetExpression(context, operation.GetSource(0));
    const auto* index = StructuredIr::AstCast<StructuredIr::AstOperand>(operation.GetSource(1));
    // A null index means source 1 is no plain operand, so its text goes in brackets. Constant 2 on
    // temp_0 gives "temp_0.z", and a constant outside 0 to 3 throws in ComponentLetter.
    if (index != nullptr && index->Type == IntermediateRepresentation::OperandType::Constant)
    {
        return vector + "." + IoMap::ComponentLetter(index->Value);
    }
    return vector + "[" + InstGen::GetSourceExpression(context, operation, 1) + "]";
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
