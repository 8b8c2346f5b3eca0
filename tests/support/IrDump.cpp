/*
 * Turns IR into text by working down from functions to blocks, nodes and operands. One object
 * holds the number maps for locals, labels and blocks, so a name stays the same across calls on
 * that object, and the order of the calls decides the numbers. Whole-function dumps register the
 * block numbers before printing; a block or phi dumped without that step shows its blocks as "b?".
 */
#include "IrDump.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/CommentNode.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"

using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Quelmar::Common::EnumToString;

namespace KorvaneTest
{

namespace
{

// The mask strips the type flags before the name lookup, and the flags return as suffixes, so Add
// with FP32 set reads "Add.FP32".
std::string InstName(Instruction inst)
{
    std::string text = EnumToString(inst & Instruction::Mask);
    if (HasFlag(inst, Instruction::FP32))
    {
        text += ".FP32";
    }
    if (HasFlag(inst, Instruction::FP64))
    {
        text += ".FP64";
    }
    return text;
}

} // namespace

std::string IrDump::Operand(const Quelmar::Graphics::Shader::IntermediateRepresentation::Operand* operand)
{
    if (!operand)
    {
        return "null";
    }
    switch (operand->Type)
    {
    case OperandType::Argument:
        return "arg" + std::to_string(operand->Value);
    case OperandType::Constant:
        return std::to_string(operand->Value);
    case OperandType::ConstantBuffer:
        return "cb" + std::to_string(operand->GetCbufSlot()) + "[" +
               std::to_string(operand->GetCbufOffset()) + "]";
    case OperandType::Label:
        // The map size is taken before the insertion, so the first label gets 0 and the next new
        // one 1. try_emplace leaves a known label's number alone.
        return "L" +
               std::to_string(labels_.try_emplace(operand, static_cast<int>(labels_.size())).first->second);
    case OperandType::LocalVariable:
        return "%" +
               std::to_string(locals_.try_emplace(operand, static_cast<int>(locals_.size())).first->second);
    case OperandType::Register:
    {
        static const char* const prefixes[] = {"F", "R", "P"};
        int type = operand->GetRegisterType();
        // A register type outside the prefix table prints its number, so type 5 with index 2 gives
        // "?5:2" instead of reading past the array.
        std::string prefix = type >= 0 && type < 3 ? prefixes[type] : "?" + std::to_string(type) + ":";
        return prefix + std::to_string(operand->GetRegisterIndex());
    }
    case OperandType::Undefined:
        return "undef";
    }
    return "?";
}

// "-" stands for no block at all, "b?" for a block that Function has not numbered on this object.
std::string IrDump::BlockName(const BasicBlock* block) const
{
    if (!block)
    {
        return "-";
    }
    auto it = blocks_.find(block);
    return it == blocks_.end() ? "b?" : "b" + std::to_string(it->second);
}

std::string IrDump::Node(const INode* node)
{
    if (const auto* comment = NodeCast<CommentNode>(node))
    {
        return "// " + comment->Comment;
    }
    if (const auto* phi = NodeCast<PhiNode>(node))
    {
        std::string text = Operand(phi->Dest) + " = Phi";
        for (std::size_t i = 0; i < phi->Sources().size(); i++)
        {
            text += i == 0 ? " " : ", ";
            text += "[" + BlockName(phi->Sources()[i].Block) + ": " + Operand(phi->Sources()[i].Value) + "]";
        }
        return text;
    }
    const auto* operation = NodeCast<Operation>(node);
    if (!operation)
    {
        return "<unknown node>";
    }
    std::string text;
    for (int i = 0; i < operation->DestsCount(); i++)
    {
        text += (i == 0 ? "" : ", ") + Operand(operation->GetDest(i));
    }
    // Operations without destinations, such as a store, get no " = ".
    if (!text.empty())
    {
        text += " = ";
    }
    text += InstName(operation->Inst);
    if (operation->StorageKind != StorageKind::None)
    {
        text += "." + EnumToString(operation->StorageKind);
    }
    // Index 0 is left out, so a missing bracket means 0.
    if (operation->Index != 0)
    {
        text += " [" + std::to_string(operation->Index) + "]";
    }
    if (const auto* texture = NodeCast<TextureOperation>(node))
    {
        text += " {" + EnumToString(texture->Type) + " " + EnumToString(texture->Format) + " " +
                EnumToString(texture->Flags) + " " + std::to_string(texture->Set) + ":" +
                std::to_string(texture->Binding) + "}";
    }
    for (int i = 0; i < operation->SourcesCount(); i++)
    {
        text += (i == 0 ? " " : ", ") + Operand(operation->GetSource(i));
    }
    if (operation->ForcePrecise)
    {
        text += " precise";
    }
    return text;
}

std::string IrDump::Block(const BasicBlock* block)
{
    std::string text = BlockName(block) + ": next " + BlockName(block->Next()) + ", branch " +
                       BlockName(block->Branch()) + "\n";
    for (const INode* node : block->Operations)
    {
        text += "  " + Node(node) + "\n";
    }
    return text;
}

std::string IrDump::Function(const Quelmar::Graphics::Shader::IntermediateRepresentation::Function& function)
{
    // Numbers are given to the whole function first because a block can name a later one as
    // successor or phi source.
    for (std::size_t i = 0; i < function.Blocks.size(); i++)
    {
        blocks_.emplace(function.Blocks[i], static_cast<int>(i));
    }
    std::string text;
    for (const BasicBlock* block : function.Blocks)
    {
        text += Block(block);
    }
    return text;
}

std::string
IrDump::Functions(std::span<Quelmar::Graphics::Shader::IntermediateRepresentation::Function* const> functions)
{
    std::string text;
    for (const auto* function : functions)
    {
        // A fresh dump per function restarts locals and labels at 0, so a change in one function
        // leaves the text of the next alone.
        IrDump dump;
        text += "function " + function->Name + "\n" + dump.Function(*function);
    }
    return text;
}

} // namespace KorvaneTest
