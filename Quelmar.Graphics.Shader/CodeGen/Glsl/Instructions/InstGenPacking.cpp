/*
 * Builds the GLSL calls that pack two values into one and take one half back out. The packers wrap
 * sources 0 and 1 in a uvec2 or vec2, because the GLSL functions take a single vector. The
 * unpackers return a vector where one half is wanted, so they append the swizzle that GetMask
 * derives from the operation's Index.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenPacking.h"

#include "Quelmar.Graphics.Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGen.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Common/Exception.h"

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

std::string InstGenPacking::PackDouble2x32(CodeGenContext& context, const StructuredIr::AstOperation& operation)
{
    return "packDouble2x32(uvec2(" + InstGen::GetSourceExpression(context, operation, 0) + ", " +
           InstGen::GetSourceExpression(context, operation, 1) + "))";
}

std::string InstGenPacking::PackHalf2x16(CodeGenContext& context, const StructuredIr::AstOperation& operation)
{
    return "packHalf2x16(vec2(" + InstGen::GetSourceExpression(context, operation, 0) + ", " +
           InstGen::GetSourceExpression(context, operation, 1) + "))";
}

std::string InstGenPacking::UnpackDouble2x32(CodeGenContext& context, const StructuredIr::AstOperation& operation)
{
    return "unpackDouble2x32(" + InstGen::GetSourceExpression(context, operation, 0) + ")" +
           GetMask(operation.Index);
}

std::string InstGenPacking::UnpackHalf2x16(CodeGenContext& context, const StructuredIr::AstOperation& operation)
{
    return "unpackHalf2x16(" + InstGen::GetSourceExpression(context, operation, 0) + ")" + GetMask(operation.Index);
}

std::string InstGenPacking::GetMask(std::int32_t index)
{
    // Both unpack functions return two components: index 0 is the low half and 1 the high half,
    // and an index of 2 throws here instead of reaching the GLSL as a bad swizzle.
    if (index < 0 || index > 1)
    {
        throw Common::IndexOutOfRangeException();
    }
    return index == 0 ? ".x" : ".y";
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
