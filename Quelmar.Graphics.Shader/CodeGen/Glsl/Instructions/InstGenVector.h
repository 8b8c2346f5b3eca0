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

// Reads of one component of a vector.
class InstGenVector
{
public:
    InstGenVector() = delete;

    static std::string VectorExtract(CodeGenContext& context, const StructuredIr::AstOperation& operation);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
