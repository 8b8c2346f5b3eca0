/*
 * Declares the printer that turns a call operation into the text of a GLSL function call, returned
 * as a string.
 */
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

// Calls of the program's own functions.
class InstGenCall
{
public:
    InstGenCall() = delete;

    static std::string Call(CodeGenContext& context, const StructuredIr::AstOperation& operation);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
