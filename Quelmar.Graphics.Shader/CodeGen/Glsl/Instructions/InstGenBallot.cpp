/*
 * Prints the GLSL for one word of a subgroup ballot. The operation's Index picks the word and
 * source 0 is the condition; the host's ballot support decides which of two spellings is returned.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenBallot.h"

#include "Quelmar.Graphics.Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGen.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/IoMap.h"

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

std::string InstGenBallot::Ballot(CodeGenContext& context, const StructuredIr::AstOperation& operation)
{
    const char letter = IoMap::ComponentLetter(operation.Index);
    const std::string value = InstGen::GetSourceExpression(context, operation, 0);
    if (!context.HostCapabilities.SupportsShaderBallot)
    {
        // subgroupBallot gives a uvec4, so each of the four component letters is valid here.
        return "subgroupBallot(" + value + ")." + letter;
    }
    // ARB ballots cover 64 lanes: the mask unpacks to two words only.
    if (operation.Index >= 2)
    {
        return "0u";
    }
    return "unpackUint2x32(ballotARB(" + value + "))." + letter;
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
