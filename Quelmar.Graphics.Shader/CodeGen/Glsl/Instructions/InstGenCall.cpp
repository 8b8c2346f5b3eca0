/*
 * Prints a call of one of the program's functions as name(arguments). Source 0 is an operand whose
 * Value is the function's index, and the sources after it are the arguments, each converted to the
 * type of the parameter it fills.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenCall.h"

#include "Quelmar.Graphics.Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGen.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

std::string InstGenCall::Call(CodeGenContext& context, const StructuredIr::AstOperation& operation)
{
    const auto* index = StructuredIr::AstCast<StructuredIr::AstOperand>(operation.GetSource(0));
    if (index == nullptr)
    {
        throw Common::InvalidOperationException("The first source of a call is not an operand.");
    }
    const StructuredIr::StructuredFunction& function = context.GetFunction(index->Value);
    std::string arguments;
    for (std::int32_t i = 1; i < operation.SourcesCount(); i++)
    {
        if (i != 1)
        {
            arguments += ", ";
        }
        // Parameter numbers trail source numbers by one, as source 0 names the function: source 1
        // fills parameter 0, source 2 parameter 1.
        arguments += InstGen::GetSourceExpression(context, operation, i, function.GetArgumentType(i - 1));
    }
    return function.Name + "(" + arguments + ")";
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
