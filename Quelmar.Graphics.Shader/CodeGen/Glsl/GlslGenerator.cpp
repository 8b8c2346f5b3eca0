/*
 * Turns a structured shader program into GLSL text, collected in one CodeGenContext and returned
 * whole at the end. Functions[0] is the entry and is printed last as main, after the prototypes
 * and the definitions of the others. A body is printed by walking its block tree: visitor
 * callbacks write the block headers and scopes while the loop over the nodes writes the
 * statements, so both share the context and rely on visiting order. That loop also drops or
 * replaces operations the current stage cannot take, before InstGen prints the rest.
 * ActiveFunction has to name the function being printed, since returns take their type from it.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/GlslGenerator.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Declarations.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGen.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/NumberFormatter.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/TypeConversion.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlockVisitor.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstHelper.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstComment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <string>

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::OperandType;
using StructuredIr::AstBlock;
using StructuredIr::AstBlockType;
using StructuredIr::IAstNode;
using Translation::AggregateType;

namespace
{

// Gives the text inside the parentheses of an if or while, as a bool. A constant is formatted
// directly as a bool literal; anything else is printed with the type its node has and then
// converted to bool.
std::string GetCondition(CodeGenContext& context, const IAstNode* condition)
{
    const auto* operand = StructuredIr::AstCast<StructuredIr::AstOperand>(condition);
    if (operand != nullptr && operand->Type == OperandType::Constant)
    {
        return *NumberFormatter::TryFormat(operand->Value, AggregateType::Bool);
    }
    return TypeConversion::ReinterpretCast(InstGen::GetExpression(context, condition), condition,
                                           OperandManager::GetNodeDestType(context, condition), AggregateType::Bool);
}

// Writes the header of a nested block and opens its scope. Main has no case and would throw, so
// this relies on the visitor not reporting the root block, whose scope PrintFunction opens itself.
void OnBlockEntered(CodeGenContext& context, const AstBlock* block)
{
    switch (block->Type)
    {
    case AstBlockType::If:
        context.WriteLine("if (" + GetCondition(context, block->Condition()) + ")");
        break;
    case AstBlockType::ElseIf:
        context.WriteLine("else if (" + GetCondition(context, block->Condition()) + ")");
        break;
    case AstBlockType::Else:
        context.WriteLine("else");
        break;
    case AstBlockType::DoWhile:
        // The condition of a do-while is tested after the body, so OnBlockLeft prints it.
        context.WriteLine("do");
        break;
    default:
        throw Common::InvalidOperationException("Found unexpected block type \"" +
                                                Common::EnumToString(block->Type) + "\".");
    }
    context.EnterScope();
}

void OnBlockLeft(CodeGenContext& context, const AstBlock* block)
{
    // The scope closes before the while line is written, so the loop condition stands outside the
    // body's scope and can only use names that are visible there.
    context.LeaveScope();
    if (block->Type == AstBlockType::DoWhile)
    {
        context.WriteLine("while (" + GetCondition(context, block->Condition()) + ");");
    }
}

} // namespace

std::string GlslGenerator::Generate(const StructuredIr::StructuredProgramInfo& info, const CodeGenParameters& parameters)
{
    // Every body is measured before the context is created, so a program nested too deeply is
    // refused before anything is printed. A depth equal to MaxNesting still passes.
    for (const auto& function : info.Functions)
    {
        if (function && function->MainBlock &&
            StructuredIr::AstHelper::Nesting(function->MainBlock) > StructuredIr::AstHelper::MaxNesting)
        {
            throw Common::InvalidOperationException(
                StructuredIr::AstHelper::NestingTooDeepMessage(Translation::TargetLanguage::Glsl));
        }
    }
    CodeGenContext context(info, parameters);
    Declarations::Declare(context, info);

    const std::size_t count = info.Functions.size();
    // The loops below start at 1 and the last step reads Functions[0] unconditionally, so an empty
    // list has to stop here.
    if (count == 0)
    {
        throw Common::IndexOutOfRangeException("The program has no entry function.");
    }
    // GLSL needs a function declared before it is called. With all prototypes first, the
    // definitions may call each other whatever their order: for three functions the text holds
    // prototypes 1 and 2, definitions 1 and 2, then main.
    for (std::size_t i = 1; i < count; i++)
    {
        context.WriteLine(GetFunctionSignature(context, *info.Functions[i]) + ";");
    }
    context.WriteBlankLine();
    for (std::size_t i = 1; i < count; i++)
    {
        PrintFunction(context, *info.Functions[i]);
        context.WriteBlankLine();
    }
    // Passing the name does two things: it replaces the function's own name in the signature, and
    // it tells PrintBlock that this is the main body, where a barrier may count as uniform.
    PrintFunction(context, *info.Functions[0], "main");
    return context.GetCode();
}

void GlslGenerator::PrintFunction(CodeGenContext& context, const StructuredIr::StructuredFunction& function,
                                  const std::optional<std::string>& name)
{
    // Set before anything of the function is printed: InstGen converts a returned value to this
    // function's ReturnType, and the discard replacement in PrintBlock reads it too.
    context.ActiveFunction = &function;
    context.WriteLine(GetFunctionSignature(context, function, name));
    context.EnterScope();
    Declarations::DeclareLocals(context, function);
    // Only the name passed in is compared. A function whose own Name is "main" but which is
    // printed without an override does not count as the main body.
    PrintBlock(context, function.MainBlock, name.has_value() && *name == "main");
    context.LeaveScope();
}

// Gives the signature without a semicolon or body, so that prototype and definition come from the
// same code and agree.
std::string GlslGenerator::GetFunctionSignature(CodeGenContext& context,
                                                const StructuredIr::StructuredFunction& function,
                                                const std::optional<std::string>& name)
{
    std::string parameters;
    const std::size_t inCount = function.InArguments.size();
    for (std::size_t i = 0; i < inCount; i++)
    {
        parameters += (i != 0 ? ", " : "") + Declarations::GetVarTypeName(context, function.InArguments[i], true) +
                      " " + OperandManager::GetArgumentName(static_cast<std::int32_t>(i));
    }
    for (std::size_t j = 0; j < function.OutArguments.size(); j++)
    {
        // Outputs continue the numbering of the inputs: with two inputs, the first output is
        // argument 2. The separator tests the combined index, so an output that comes first, with
        // no inputs, gets no leading comma.
        parameters += (inCount + j != 0 ? ", " : "") + std::string("out ") +
                      Declarations::GetVarTypeName(context, function.OutArguments[j], true) + " " +
                      OperandManager::GetArgumentName(static_cast<std::int32_t>(inCount + j));
    }
    return Declarations::GetVarTypeName(context, function.ReturnType, true) + " " + name.value_or(function.Name) + "(" +
           parameters + ")";
}

void GlslGenerator::PrintBlock(CodeGenContext& context, AstBlock* block, bool isMainFunction)
{
    // The callbacks run while the loop below advances the visitor, which puts each header and
    // closing scope between the right statements.
    StructuredIr::AstBlockVisitor visitor(block);
    visitor.BlockEntered.push_back([&context](StructuredIr::AstBlockVisitor&,
                                              const StructuredIr::BlockVisitationEventArgs& e)
                                   { OnBlockEntered(context, e.Block); });
    visitor.BlockLeft.push_back([&context](StructuredIr::AstBlockVisitor&,
                                           const StructuredIr::BlockVisitationEventArgs& e)
                                { OnBlockLeft(context, e.Block); });

    const ShaderStage stage = context.Definitions.Stage;
    // Follows the order of the text, not of execution: once a return has been printed anywhere,
    // even inside an if, it stays true for the rest of the body.
    bool returned = false;
    for (IAstNode* node : visitor.Visit())
    {
        if (const auto* operation = StructuredIr::AstCast<StructuredIr::AstOperation>(node))
        {
            // Inst may carry type flags such as FP32 beside the opcode; masking them off lets the
            // comparisons below match the opcode alone.
            const Instruction inst = operation->Inst & Instruction::Mask;
            if (inst == Instruction::Return)
            {
                returned = true;
            }
            // A guest program may hold instructions its stage does not have,
            // which GLSL has in their own stages only: they go as they go in
            // the module.
            if ((inst == Instruction::EmitVertex || inst == Instruction::EndPrimitive) &&
                stage != ShaderStage::Geometry)
            {
                context.GpuAccessor.Log(inst == Instruction::EmitVertex
                                            ? "Vertex emission outside a geometry program is removed."
                                            : "Primitive end outside a geometry program is removed.");
                continue;
            }
            if (inst == Instruction::Discard && stage != ShaderStage::Fragment)
            {
                context.GpuAccessor.Log("Discard outside a fragment program; the function returns instead.");
                // The replacement leaves only the current function, so a caller carries on with
                // the zero value returned here. A function with a return type must still return
                // something, hence the zero built from its type.
                const AggregateType type =
                    context.ActiveFunction != nullptr ? context.ActiveFunction->ReturnType : AggregateType::Void;
                // A constructor takes no qualifier: the plain type name.
                context.WriteLine(type == AggregateType::Void
                                      ? std::string("return;")
                                      : "return " + Declarations::GetVarTypeName(context, type, false) + "(0);");
                // The text now holds a return, so a later tessellation control barrier in this
                // body no longer qualifies.
                returned = true;
                continue;
            }
            if (inst == Instruction::GroupMemoryBarrier && stage != ShaderStage::Compute)
            {
                // Workgroups are a compute notion: the device-wide barrier,
                // which orders at least as much, stands in.
                context.WriteLine("memoryBarrier();");
                continue;
            }
            if (inst == Instruction::Barrier)
            {
                if (stage != ShaderStage::Compute && stage != ShaderStage::TessellationControl)
                {
                    context.GpuAccessor.Log("Shader has barrier outside a compute or tessellation control "
                                            "program, the barrier will be removed.");
                    continue;
                }
                // GLSL takes a tessellation control barrier only in the
                // straight-line code of main before any return.
                const bool uniform =
                    visitor.Block()->Type == AstBlockType::Main && !returned && isMainFunction;
                // A barrier that is not uniform is always dropped in tessellation control,
                // whatever the host supports. In compute it is dropped only where the host cannot
                // take divergent barriers: one inside an if stays when
                // SupportsShaderBarrierDivergence is set. A barrier that is kept goes on to be
                // printed below.
                if (!uniform && (!context.HostCapabilities.SupportsShaderBarrierDivergence ||
                                 stage == ShaderStage::TessellationControl))
                {
                    context.GpuAccessor.Log(
                        "Shader has barrier on potentially divergent block, the barrier will be removed.");
                    continue;
                }
            }
            // An operation may have no text, in which case no line is written, rather than a lone
            // semicolon.
            if (std::optional<std::string> text = InstGen::TryGetExpression(context, operation))
            {
                context.WriteLine(*text + ";");
            }
        }
        else if (const auto* assignment = StructuredIr::AstCast<StructuredIr::AstAssignment>(node))
        {
            // Both sides may have different types, and GLSL does not convert implicitly between
            // all of them, so the source is converted to the type of the destination.
            const AggregateType destinationType = OperandManager::GetNodeDestType(context, assignment->Destination());
            const AggregateType sourceType = OperandManager::GetNodeDestType(context, assignment->Source());
            context.WriteLine(InstGen::GetExpression(context, assignment->Destination()) + " = " +
                              TypeConversion::ReinterpretCast(context, assignment->Source(), sourceType,
                                                              destinationType) +
                              ";");
        }
        else if (const auto* comment = StructuredIr::AstCast<StructuredIr::AstComment>(node))
        {
            // A comment is one line, whatever its text holds.
            std::string text = comment->Comment;
            // A line break would end the GLSL comment and leave the rest of the text to be
            // compiled as code. Each character is replaced on its own, so a CR LF pair becomes two
            // spaces.
            for (char& c : text)
            {
                if (c == '\r' || c == '\n')
                {
                    c = ' ';
                }
            }
            context.WriteLine("// " + text);
        }
        else
        {
            // Nested blocks are expected through the callbacks only; a block arriving here as a
            // node ends in this error.
            throw Common::InvalidOperationException("Found unexpected node type \"" + InstGen::GetNodeClassName(node) +
                                                    "\".");
        }
    }
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
