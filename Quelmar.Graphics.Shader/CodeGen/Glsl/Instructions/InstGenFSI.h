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

// Fragment-shader interlock, with the host's interlock or ordering extension,
// or nothing.
class InstGenFSI
{
public:
    InstGenFSI() = delete;

    static std::optional<std::string> FSIBegin(CodeGenContext& context);
    static std::optional<std::string> FSIEnd(CodeGenContext& context);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
