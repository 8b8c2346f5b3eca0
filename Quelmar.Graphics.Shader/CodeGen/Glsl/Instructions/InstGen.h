#pragma once

#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstInfo.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>

#include <optional>
#include <string>
#include <vector>

namespace Quelmar::Graphics::Shader::StructuredIr
{
class AstOperation;
class IAstNode;
} // namespace Quelmar::Graphics::Shader::StructuredIr

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

class CodeGenContext;

// The expression text of a node: operations in their call and operator
// forms, special instructions through their own printers, operands through
// the operand manager.
class InstGen
{
public:
    InstGen() = delete;

    // Empty for an operation that prints nothing (a fragment-shader
    // interlock call on a host without it).
    static std::optional<std::string> TryGetExpression(CodeGenContext& context, const StructuredIr::IAstNode* node);
    // TryGetExpression for a node read as a value: one that prints nothing
    // is an InvalidOperationException.
    static std::string GetExpression(CodeGenContext& context, const StructuredIr::IAstNode* node);

    static std::string Negate(CodeGenContext& context, const StructuredIr::AstOperation& operation,
                              const InstInfo& info);

    // Source `index` of the operation converted from its own type to the
    // type the instruction reads there.
    static std::string GetSourceExpression(CodeGenContext& context, const StructuredIr::AstOperation& operation,
                                           std::int32_t index);
    // Source `index` converted from its own type to `type`.
    static std::string GetSourceExpression(CodeGenContext& context, const StructuredIr::AstOperation& operation,
                                           std::int32_t index, Translation::AggregateType type);

    // "AstOperation", "AstBlock", ... or "null": the name failures quote.
    static std::string GetNodeClassName(const StructuredIr::IAstNode* node);

private:
    // The text of the last of `bottomUp` (an expression's operations, each
    // after its sources), printed without recursing down the expression.
    static std::optional<std::string> PrintAhead(CodeGenContext& context,
                                                 const std::vector<const StructuredIr::AstOperation*>& bottomUp);
    static std::optional<std::string> GetOperationExpression(CodeGenContext& context,
                                                             const StructuredIr::AstOperation& operation);
    static std::string GetCallExpression(CodeGenContext& context, const StructuredIr::AstOperation& operation,
                                         const InstInfo& info);
    static std::string GetOperatorExpression(CodeGenContext& context, const StructuredIr::AstOperation& operation,
                                             const InstInfo& info);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
