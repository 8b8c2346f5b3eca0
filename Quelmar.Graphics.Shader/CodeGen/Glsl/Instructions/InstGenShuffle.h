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

// Reads of a value from another lane of the subgroup.
class InstGenShuffle
{
public:
    InstGenShuffle() = delete;

    static std::string Shuffle(CodeGenContext& context, const StructuredIr::AstOperation& operation);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
