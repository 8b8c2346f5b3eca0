#pragma once

#include "Quelmar.Graphics.Shader/CodeGen/CodeGenParameters.h"

#include <optional>
#include <string>

namespace Quelmar::Graphics::Shader::StructuredIr
{
class AstBlock;
class StructuredFunction;
class StructuredProgramInfo;
} // namespace Quelmar::Graphics::Shader::StructuredIr

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

class CodeGenContext;

// Prints a structured program as GLSL source: the declarations, prototypes
// of the called functions, their definitions, and the entry function as
// "main". Any error fails the whole generation; no partial text is returned.
class GlslGenerator
{
public:
    GlslGenerator() = delete;

    static std::string Generate(const StructuredIr::StructuredProgramInfo& info, const CodeGenParameters& parameters);

    // One function definition, under `name` or the function's own name.
    static void PrintFunction(CodeGenContext& context, const StructuredIr::StructuredFunction& function,
                              const std::optional<std::string>& name = std::nullopt);

    static std::string GetFunctionSignature(CodeGenContext& context, const StructuredIr::StructuredFunction& function,
                                            const std::optional<std::string>& name = std::nullopt);

    // The statements of a function body.
    static void PrintBlock(CodeGenContext& context, StructuredIr::AstBlock* block, bool isMainFunction);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
