#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/OrderedMap.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>
#include <string>

namespace Quelmar::Graphics::Shader::StructuredIr
{
class AstOperand;
class IAstNode;
} // namespace Quelmar::Graphics::Shader::StructuredIr

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

class CodeGenContext;

// Names of operands and the GLSL type of any node's text. Locals are named
// "temp_<n>", numbered across the whole program.
class OperandManager
{
public:
    // Names the local; a local named twice is an ArgumentException.
    std::string DeclareLocal(const StructuredIr::AstOperand* operand);
    bool IsDeclared(const StructuredIr::AstOperand* operand) const { return locals_.ContainsKey(operand); }

    std::string GetExpression(CodeGenContext& context, const StructuredIr::AstOperand& operand) const;

    static std::string GetArgumentName(std::int32_t index);

    static Translation::AggregateType GetNodeDestType(CodeGenContext& context, const StructuredIr::IAstNode* node);

private:
    Common::OrderedMap<const StructuredIr::AstOperand*, std::string, Common::PointerHash> locals_;
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
