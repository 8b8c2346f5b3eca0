#pragma once

#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstInfo.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{
class IAstNode;
}

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

// The instruction table (one row per IR opcode, type flags ignored) and the
// parenthesis rule of the expression printer.
class InstGenHelper
{
public:
    InstGenHelper() = delete;

    // The row of inst's opcode; opcodes without a row give an empty InstInfo.
    static const InstInfo& GetInstructionInfo(IntermediateRepresentation::Instruction inst);

    // Whether `node`, printed as an operand of the parent instruction, needs
    // parentheses. isLeft is true only for the left operand of a binary
    // operator.
    static bool NeedsParenthesis(const StructuredIr::IAstNode* node, IntermediateRepresentation::Instruction parentInst,
                                 const InstInfo& parentInfo, bool isLeft);

    // A constant operand whose value is negative as a signed 32-bit number.
    static bool IsNegativeConst(const StructuredIr::IAstNode* node);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
