/*
 * Renders a structured shader tree as text that tests compare with expected strings. Block joins
 * the lines of its statements, Statement calls back into Block for nested ones, and Expression
 * recurses through operands and operations. The numbering of locals lives in the object, so
 * several calls on one instance share it, and rendering chosen operands first fixes their names.
 */
#include "AstText.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstComment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"

using namespace Quelmar::Graphics::Shader::StructuredIr;
using Quelmar::Common::EnumToString;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;
using Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType;
using Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;

namespace KorvaneTest
{

std::string AstText::Function(const StructuredFunction& function)
{
    // Going straight to Block prints the main block's statements unindented and without braces;
    // Statement would add both.
    return Block(*function.MainBlock, 0);
}

std::string AstText::Block(const AstBlock& block, int depth)
{
    std::string text;
    for (const IAstNode* node : block)
    {
        text += Statement(node, depth);
    }
    return text;
}

std::string AstText::Statement(const IAstNode* node, int depth)
{
    std::string indent(static_cast<std::size_t>(depth) * 4, ' ');
    if (const auto* block = AstCast<AstBlock>(node))
    {
        // The body is rendered before the condition, so new locals inside it take the lower
        // numbers: with one new local in each, the body gets t0 and the condition t1.
        std::string body = Block(*block, depth + 1);
        switch (block->Type)
        {
        case AstBlockType::If:
            return indent + "if (" + Expression(block->Condition()) + ") {\n" + body + indent + "}\n";
        case AstBlockType::ElseIf:
            return indent + "else if (" + Expression(block->Condition()) + ") {\n" + body + indent + "}\n";
        case AstBlockType::Else:
            return indent + "else {\n" + body + indent + "}\n";
        case AstBlockType::DoWhile:
            return indent + "do {\n" + body + indent + "} while (" + Expression(block->Condition()) + ")\n";
        case AstBlockType::While:
            return indent + "while (" + Expression(block->Condition()) + ") {\n" + body + indent + "}\n";
        case AstBlockType::Main:
            return indent + "{\n" + body + indent + "}\n";
        }
    }
    if (const auto* assignment = AstCast<AstAssignment>(node))
    {
        return indent + Expression(assignment->Destination()) + " = " + Expression(assignment->Source()) +
               "\n";
    }
    if (const auto* comment = AstCast<AstComment>(node))
    {
        return indent + "// " + comment->Comment + "\n";
    }
    return indent + Expression(node) + "\n";
}

std::string AstText::Expression(const IAstNode* node)
{
    if (!node)
    {
        return "null";
    }
    if (const auto* operand = AstCast<AstOperand>(node))
    {
        switch (operand->Type)
        {
        case OperandType::LocalVariable:
        {
            // The key is the node's address, so two operands share a name only if they are the
            // same object. emplace keeps an existing entry, and a new one gets the map's size
            // before insertion: 0, then 1.
            auto [it, added] = locals_.emplace(operand, static_cast<int>(locals_.size()));
            return "t" + std::to_string(it->second);
        }
        case OperandType::Constant:
            return std::to_string(operand->Value);
        case OperandType::Argument:
            return "arg" + std::to_string(operand->Value);
        case OperandType::Undefined:
            return "undef";
        default:
            return EnumToString(operand->Type) + ":" + std::to_string(operand->Value);
        }
    }
    if (const auto* op = AstCast<AstOperation>(node))
    {
        // The mask drops the flag bits so that the bare operation can be named; the precision
        // flags come back below as suffixes.
        std::string text = EnumToString(op->Inst & Instruction::Mask);
        if (HasFlag(op->Inst, Instruction::FP32))
        {
            text += ".FP32";
        }
        if (HasFlag(op->Inst, Instruction::FP64))
        {
            text += ".FP64";
        }
        if (op->StorageKind != StorageKind::None)
        {
            text += "." + EnumToString(op->StorageKind);
        }
        if (op->SourcesCount() == 0)
        {
            return text;
        }
        text += "(";
        for (std::int32_t i = 0; i < op->SourcesCount(); i++)
        {
            // Sources from index ReadSourcesCount on follow a single "; out " marker: three
            // sources with two read print as (a, b; out c).
            text += i == 0 ? "" : (i == op->ReadSourcesCount() ? "; out " : ", ");
            text += Expression(op->GetSource(i));
        }
        return text + ")";
    }
    // Blocks, assignments and comments also end up here when passed as expressions.
    return "?";
}

} // namespace KorvaneTest
