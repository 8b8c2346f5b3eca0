/*
 * Supplies the text of plain operands and works out which type the text of a node has. Locals need
 * DeclareLocal first, which stores a name under the operand's address; GetExpression then looks
 * that name up, while arguments and constants derive their text from the operand's Value.
 * GetNodeDestType is independent of the names: it asks the operand, the storage, the called
 * function or the instruction table, whichever decides the type.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/OperandManager.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGen.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenMemory.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/NumberFormatter.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstTextureOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/InstructionInfo.h"
#include "Quelmar.Graphics.Shader/StructuredIr/OperandInfo.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::OperandType;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::AstTextureOperation;
using StructuredIr::IAstNode;
using StructuredIr::InstructionInfo;
using Translation::AggregateType;

std::string OperandManager::DeclareLocal(const AstOperand* operand)
{
    // The count before insertion is the next free number, so the first local is temp_0 and the
    // second temp_1. Removing entries from the map would make numbers repeat.
    std::string name = "temp_" + std::to_string(locals_.Count());
    if (!locals_.TryAdd(operand, name))
    {
        throw Common::ArgumentException("A local variable is declared twice.");
    }
    return name;
}

std::string OperandManager::GetExpression(CodeGenContext&, const AstOperand& operand) const
{
    switch (operand.Type)
    {
    case OperandType::Argument:
        return GetArgumentName(operand.Value);
    case OperandType::Constant:
        // Constants print as signed integers whatever they mean, so the bits of 1.0 come out as
        // 0x3F800000. A literal of another type comes from TypeConversion::ReinterpretCast.
        return NumberFormatter::FormatInt(operand.Value);
    case OperandType::LocalVariable:
        // The key is the operand's address, so the very object passed to DeclareLocal is needed
        // here; an equal copy isn't found.
        return locals_.At(&operand);
    case OperandType::Undefined:
        return "undef";
    default:
        throw Common::ArgumentException("Invalid operand type \"" + Common::EnumToString(operand.Type) + "\".");
    }
}

std::string OperandManager::GetArgumentName(std::int32_t index)
{
    return "a" + std::to_string(index);
}

AggregateType OperandManager::GetNodeDestType(CodeGenContext& context, const IAstNode* node)
{
    if (const auto* operand = StructuredIr::AstCast<AstOperand>(node))
    {
        if (operand->Type == OperandType::Argument)
        {
            // The operand holds just the argument's index; its type is known to the function being
            // generated, which must therefore be set in the context.
            if (context.ActiveFunction == nullptr)
            {
                throw Common::InvalidOperationException("An argument is read outside of a function.");
            }
            return context.ActiveFunction->GetArgumentType(operand->Value);
        }
        return StructuredIr::OperandInfo::GetVarType(*operand);
    }
    const auto* operation = StructuredIr::AstCast<AstOperation>(node);
    if (operation == nullptr)
    {
        throw Common::ArgumentException("Invalid node type \"" + InstGen::GetNodeClassName(node) + "\".");
    }
    const Instruction inst = operation->Inst;
    // The storage decides the type here, not the instruction. A load or atomic on storage that
    // isn't addressable leaves the chain and gets the table type at the end.
    if (inst == Instruction::Load || InstructionExtensions::IsAtomic(inst))
    {
        if (InstGenMemory::IsAddressable(operation->StorageKind))
        {
            // The mask drops vector and array bits, leaving the scalar type of the element
            // accessed.
            return InstGenMemory::ResolveStorage(context, *operation).Type & AggregateType::ElementTypeMask;
        }
    }
    else if (inst == Instruction::Call)
    {
        // Source 0 of a call names the callee: its Value is the key for GetFunction, and the call
        // has that function's return type.
        const auto* function = StructuredIr::AstCast<AstOperand>(operation->GetSource(0));
        if (function == nullptr)
        {
            throw Common::InvalidOperationException("The first source of a call is not an operand.");
        }
        return context.GetFunction(function->Value).ReturnType;
    }
    else if (inst == Instruction::VectorExtract)
    {
        // Recurses into the vector's own type and clears the element count, so extracting from an
        // FP32 vector of four gives FP32.
        AggregateType vector = GetNodeDestType(context, operation->GetSource(0));
        return vector & ~AggregateType::ElementCountMask;
    }
    else if (const auto* texture = StructuredIr::AstCast<AstTextureOperation>(node))
    {
        // An image operation takes its component type from the texture format, a sample from the
        // instruction table, and GetVectorType shapes either one to the operation's result. Other
        // texture operations fall through to the plain table type.
        if (InstructionExtensions::IsImage(inst))
        {
            return texture->GetVectorType(TextureFormatExtensions::GetComponentType(texture->Format));
        }
        if (inst == Instruction::TextureSample)
        {
            return texture->GetVectorType(InstructionInfo::GetDestVarType(inst));
        }
    }
    return InstructionInfo::GetDestVarType(inst);
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
