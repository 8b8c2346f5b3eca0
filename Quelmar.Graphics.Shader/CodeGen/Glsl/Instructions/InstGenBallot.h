#pragma once

#include <optional>
#include <string>

namespace Quelmar::Graphics::Shader::StructuredIr
{
class AstOperation;
}

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

class CodeGenContext;

// Subgroup ballots: one 32-bit word of the ballot mask.
class InstGenBallot
{
public:
    InstGenBallot() = delete;

    // On a host with ARB ballots the mask is a uvec2: its words 2 and 3 are 0.
    static std::string Ballot(CodeGenContext& context, const StructuredIr::AstOperation& operation);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
