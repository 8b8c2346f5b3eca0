#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGen.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/DeepExpressions.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenBallot.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenCall.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenFSI.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenHelper.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenMemory.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenPacking.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenShuffle.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenVector.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/NumberFormatter.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/TypeConversion.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOptimizer.h"
#include "Quelmar.Graphics.Shader/StructuredIr/InstructionInfo.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::StorageKind;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::IAstNode;
using StructuredIr::InstructionInfo;
using Translation::AggregateType;

namespace
{

// A float not-equal comparison: it prints as a call of the ordered
// comparison helper (Helper_OrderedNotEqual) instead of "!=".
bool IsOrderedNotEqual(Instruction inst)
{
    return inst == (Instruction::CompareNotEqual | Instruction::FP32) ||
           inst == (Instruction::CompareNotEqual | Instruction::FP64);
}

// Float minimum, maximum and clamp: GLSL's min, max and clamp of a NaN give
// whatever the host likes, while the guest (and the module) take the other
// operand. They print as calls of helpers that do; nullptr for every other
// instruction, integer minimum and maximum included.
const char* GetNanPassingHelperName(Instruction inst)
{
    const Instruction type = inst & ~Instruction::Mask;
    if (type != Instruction::FP32 && type != Instruction::FP64)
    {
        return nullptr;
    }
    switch (inst & Instruction::Mask)
    {
    case Instruction::Minimum:
        return "Helper_FMinimum";
    case Instruction::Maximum:
        return "Helper_FMaximum";
    case Instruction::Clamp:
        return "Helper_FClamp";
    default:
        return nullptr;
    }
}

// The conversions of a float to a double or an integer: a compiler folds
// them from the double precision value it holds for a constant.
bool ConvertsFromFP32(Instruction inst)
{
    const Instruction opcode = inst & Instruction::Mask;
    return opcode == Instruction::ConvertFP32ToFP64 || opcode == Instruction::ConvertFP32ToS32 ||
           opcode == Instruction::ConvertFP32ToU32;
}

// Whether a GLSL compiler may fold `node` into a constant: no local,
// argument or value read at run time below it. Compilers fold float
// constants and float arithmetic on them in double precision and keep that
// precision where the result converts to a double or an integer, so such a
// value must not reach those conversions unrounded. Deep or wide trees
// count as foldable after a bounded walk (the cautious answer).
bool IsFoldableByCompiler(const IAstNode* node, std::int32_t& budget)
{
    if (--budget < 0)
    {
        return true;
    }
    if (const auto* operand = StructuredIr::AstCast<AstOperand>(node))
    {
        return operand->Type == IntermediateRepresentation::OperandType::Constant ||
               operand->Type == IntermediateRepresentation::OperandType::Undefined;
    }
    const auto* operation = StructuredIr::AstCast<AstOperation>(node);
    if (operation == nullptr)
    {
        return false;
    }
    const Instruction inst = operation->Inst & Instruction::Mask;
    const InstInfo& info = InstGenHelper::GetInstructionInfo(inst);
    // A call of one of the text's own helper functions is never a constant
    // expression: its result reaches the reader as the float it returns.
    if (GetNanPassingHelperName(operation->Inst) != nullptr || IsOrderedNotEqual(operation->Inst) ||
        (info.OpName != nullptr && std::string_view(info.OpName).starts_with("Helper_")))
    {
        return false;
    }
    const bool pure = info.Has(InstType::Op) || (info.Has(InstType::Call) && !info.Has(InstType::Atomic)) ||
                      inst == Instruction::Negate || inst == Instruction::PackHalf2x16 ||
                      inst == Instruction::UnpackHalf2x16 || inst == Instruction::VectorExtract;
    if (!pure)
    {
        return false;
    }
    for (std::int32_t i = 0; i < operation->SourcesCount(); i++)
    {
        if (!IsFoldableByCompiler(operation->GetSource(i), budget))
        {
            return false;
        }
    }
    return true;
}

// Whether a float source must reach `operation` as a float: a compiler
// folds float arithmetic on constants in double precision and rounds to a
// float only where the value is stored or its bits are taken, so a folded
// source (an operation below which everything is constant) would otherwise
// enter the next operation unrounded, and a literal's decimal text, which
// is not quite the float, would enter a conversion to a double or an
// integer as it reads. A stored value is rounded by the store itself.
bool NeedsFloatRounding(const AstOperation& operation, const IAstNode* source, AggregateType sourceType)
{
    if ((operation.Inst & Instruction::Mask) == Instruction::Store)
    {
        return false;
    }
    const bool isOperation = StructuredIr::AstCast<AstOperation>(source) != nullptr;
    if (isOperation ? sourceType != AggregateType::FP32 : !ConvertsFromFP32(operation.Inst))
    {
        return false;
    }
    std::int32_t budget = 64;
    return IsFoldableByCompiler(source, budget);
}

// Whether evaluating `node` takes the other invocations along (a
// derivative, a sample or level query with implicit derivatives, a
// subgroup operation) or leaves effects (an atomic, a call). A GLSL
// compiler evaluates a conditional's values and the right side of && and
// || under control flow, only where chosen; the module evaluates them in
// every invocation, as these operations need. Deep or wide trees count as
// needing it after a bounded walk (the cautious answer).
bool NeedsEveryInvocation(const IAstNode* node, std::int32_t& budget)
{
    if (--budget < 0)
    {
        return true;
    }
    const auto* operation = StructuredIr::AstCast<AstOperation>(node);
    if (operation == nullptr)
    {
        return false;
    }
    const Instruction inst = operation->Inst & Instruction::Mask;
    if (inst == Instruction::Ddx || inst == Instruction::Ddy || inst == Instruction::TextureSample ||
        inst == Instruction::Lod || StructuredIr::AstOptimizer::HasSideEffects(operation))
    {
        return true;
    }
    for (std::int32_t i = 0; i < operation->SourcesCount(); i++)
    {
        if (NeedsEveryInvocation(operation->GetSource(i), budget))
        {
            return true;
        }
    }
    return false;
}

// The form of a conditional or of && and || that evaluates every operand
// in every invocation: mix with a bool selector, all or any of a bvec2
// (function arguments are evaluated unconditionally). Empty when the
// operator form serves.
std::optional<std::string> GetUnconditionalForm(const AstOperation& operation, const std::string* operands)
{
    const Instruction inst = operation.Inst & Instruction::Mask;
    std::int32_t budget = 64;
    if (inst == Instruction::ConditionalSelect && operation.SourcesCount() >= 3 &&
        (NeedsEveryInvocation(operation.GetSource(1), budget) || NeedsEveryInvocation(operation.GetSource(2), budget)))
    {
        return "mix(" + operands[2] + ", " + operands[1] + ", " + operands[0] + ")";
    }
    if ((inst == Instruction::LogicalAnd || inst == Instruction::LogicalOr) && operation.SourcesCount() >= 2 &&
        NeedsEveryInvocation(operation.GetSource(1), budget))
    {
        return std::string(inst == Instruction::LogicalAnd ? "all" : "any") + "(bvec2(" + operands[0] + ", " +
               operands[1] + "))";
    }
    return std::nullopt;
}

// In a text printed ahead, a source that was printed ahead stands as these
// marks around the decimal index of its entry; no GLSL text holds either.
constexpr char ReferenceStart = '\x01';
constexpr char ReferenceEnd = '\x02';

// What the reader of an operation printed ahead gets: the reference to its
// text, nothing for an operation without one, or what printing it threw.
std::optional<std::string> ReferenceTo(const CodeGenContext& context, std::size_t entry)
{
    const CodeGenContext::PrintedOperation& printed = context.PrintedAhead[entry];
    if (printed.Error)
    {
        std::rethrow_exception(printed.Error);
    }
    if (!printed.Text)
    {
        return std::nullopt;
    }
    return ReferenceStart + std::to_string(entry) + ReferenceEnd;
}

// The text of entry `root` with every reference replaced by the text it
// stands for, spelled out with a stack of its own.
std::string SpellOut(const CodeGenContext& context, std::size_t root)
{
    struct Position
    {
        std::size_t Entry;
        std::size_t At;
    };
    std::string text;
    auto append = [&text](std::string_view piece)
    {
        if (piece.size() > CodeGenContext::MaxCodeSize - text.size())
        {
            throw Common::InvalidOperationException(CodeGenContext::TextTooLargeMessage());
        }
        text += piece;
    };
    std::vector<Position> pending{{root, 0}};
    while (!pending.empty())
    {
        Position& top = pending.back();
        const std::string_view entryText = *context.PrintedAhead.at(top.Entry).Text;
        const std::size_t start = entryText.find(ReferenceStart, top.At);
        append(entryText.substr(top.At, start == std::string_view::npos ? std::string_view::npos : start - top.At));
        if (start == std::string_view::npos)
        {
            pending.pop_back();
            continue;
        }
        const std::size_t end = entryText.find(ReferenceEnd, start);
        std::size_t entry = 0;
        const char* first = entryText.data() + start + 1;
        const char* last = end == std::string_view::npos ? first : entryText.data() + end;
        // Sources are printed before their readers: a reference names an
        // earlier entry, so the spelling out ends.
        if (end == std::string_view::npos || std::from_chars(first, last, entry).ptr != last || entry >= top.Entry ||
            !context.PrintedAhead[entry].Text)
        {
            throw Common::InvalidOperationException("A printed expression holds a broken reference.");
        }
        top.At = end + 1;
        pending.push_back({entry, 0});
    }
    return text;
}

} // namespace

std::optional<std::string> InstGen::TryGetExpression(CodeGenContext& context, const IAstNode* node)
{
    if (const auto* operation = StructuredIr::AstCast<AstOperation>(node))
    {
        if (!context.PrintedAheadIndex.empty())
        {
            const auto found = context.PrintedAheadIndex.find(operation);
            if (found != context.PrintedAheadIndex.end())
            {
                return ReferenceTo(context, found->second);
            }
        }
        else if (context.ExpressionDepth == 0)
        {
            const std::vector<const AstOperation*> bottomUp = DeepExpressionBottomUp(*operation);
            if (!bottomUp.empty())
            {
                return PrintAhead(context, bottomUp);
            }
        }
        ExpressionLevel level(context.ExpressionDepth);
        return GetOperationExpression(context, *operation);
    }
    if (const auto* operand = StructuredIr::AstCast<AstOperand>(node))
    {
        return context.OperandManager.GetExpression(context, *operand);
    }
    throw Common::ArgumentException("Invalid node type \"" + GetNodeClassName(node) + "\".");
}

std::optional<std::string> InstGen::PrintAhead(CodeGenContext& context,
                                               const std::vector<const AstOperation*>& bottomUp)
{
    // Each operation finds its sources printed already, so printing it
    // recurses one level. Whatever the readers do with their sources' texts,
    // they do with the references; the result is the text recursion gives.
    struct Forget
    {
        CodeGenContext& Context;
        ~Forget()
        {
            Context.PrintedAhead.clear();
            Context.PrintedAheadIndex.clear();
        }
    } forget{context};
    ExpressionLevel level(context.ExpressionDepth);
    for (const AstOperation* operation : bottomUp)
    {
        CodeGenContext::PrintedOperation printed;
        try
        {
            printed.Text = GetOperationExpression(context, *operation);
        }
        catch (...)
        {
            // A failure counts where the operation is read, as it would
            // when printed in place; a reader may never read it.
            printed.Error = std::current_exception();
        }
        context.PrintedAheadIndex.emplace(operation, context.PrintedAhead.size());
        context.PrintedAhead.push_back(std::move(printed));
    }
    const std::size_t root = context.PrintedAhead.size() - 1;
    if (!ReferenceTo(context, root))
    {
        return std::nullopt;
    }
    return SpellOut(context, root);
}

std::string InstGen::GetExpression(CodeGenContext& context, const IAstNode* node)
{
    std::optional<std::string> text = TryGetExpression(context, node);
    if (!text)
    {
        throw Common::InvalidOperationException("An operation without a value is read as a value.");
    }
    return *text;
}

std::string InstGen::GetNodeClassName(const IAstNode* node)
{
    if (node == nullptr)
    {
        return "null";
    }
    switch (node->Kind())
    {
    case StructuredIr::AstNodeKind::Block:
        return "AstBlock";
    case StructuredIr::AstNodeKind::Assignment:
        return "AstAssignment";
    case StructuredIr::AstNodeKind::Comment:
        return "AstComment";
    case StructuredIr::AstNodeKind::Operand:
        return "AstOperand";
    case StructuredIr::AstNodeKind::Operation:
        return "AstOperation";
    case StructuredIr::AstNodeKind::TextureOperation:
        return "AstTextureOperation";
    }
    return "IAstNode";
}

std::string InstGen::GetSourceExpression(CodeGenContext& context, const AstOperation& operation, std::int32_t index)
{
    return GetSourceExpression(context, operation, index, InstructionInfo::GetSrcVarType(operation.Inst, index));
}

std::string InstGen::GetSourceExpression(CodeGenContext& context, const AstOperation& operation, std::int32_t index,
                                         AggregateType type)
{
    const IAstNode* source = operation.GetSource(index);
    const AggregateType sourceType = OperandManager::GetNodeDestType(context, source);
    std::string text = TypeConversion::ReinterpretCast(context, source, sourceType, type);
    if (type == AggregateType::FP32 && NeedsFloatRounding(operation, source, sourceType))
    {
        // The bit round trip rounds the folded value to a float and keeps
        // the compiler from folding it into the reader.
        text = "uintBitsToFloat(floatBitsToUint(" + text + "))";
    }
    return text;
}

std::optional<std::string> InstGen::GetOperationExpression(CodeGenContext& context, const AstOperation& operation)
{
    const InstInfo& info = InstGenHelper::GetInstructionInfo(operation.Inst);
    if (info.Has(InstType::Call))
    {
        return GetCallExpression(context, operation, info);
    }
    if (info.Has(InstType::Op))
    {
        return GetOperatorExpression(context, operation, info);
    }
    if (info.Has(InstType::Special))
    {
        switch (operation.Inst & Instruction::Mask)
        {
        case Instruction::Ballot:
            return InstGenBallot::Ballot(context, operation);
        case Instruction::Call:
            return InstGenCall::Call(context, operation);
        case Instruction::FSIBegin:
            return InstGenFSI::FSIBegin(context);
        case Instruction::FSIEnd:
            return InstGenFSI::FSIEnd(context);
        case Instruction::Shuffle:
            return InstGenShuffle::Shuffle(context, operation);
        case Instruction::VectorExtract:
            return InstGenVector::VectorExtract(context, operation);
        case Instruction::PackDouble2x32:
            return InstGenPacking::PackDouble2x32(context, operation);
        case Instruction::PackHalf2x16:
            return InstGenPacking::PackHalf2x16(context, operation);
        case Instruction::UnpackDouble2x32:
            return InstGenPacking::UnpackDouble2x32(context, operation);
        case Instruction::UnpackHalf2x16:
            return InstGenPacking::UnpackHalf2x16(context, operation);
        case Instruction::ImageLoad:
        case Instruction::ImageStore:
        case Instruction::ImageAtomic:
            return InstGenMemory::ImageLoadOrStore(context, operation);
        case Instruction::Load:
            return InstGenMemory::GenerateLoadOrStore(context, operation, false);
        case Instruction::Store:
            return InstGenMemory::GenerateLoadOrStore(context, operation, true);
        case Instruction::Lod:
            return InstGenMemory::Lod(context, operation);
        case Instruction::TextureSample:
            return InstGenMemory::TextureSample(context, operation);
        case Instruction::TextureQuerySamples:
            return InstGenMemory::TextureQuerySamples(context, operation);
        case Instruction::TextureQuerySize:
            return InstGenMemory::TextureQuerySize(context, operation);
        case Instruction::Negate:
            return Negate(context, operation, info);
        default:
            break;
        }
    }
    throw Common::InvalidOperationException("Unexpected instruction type \"" + Common::EnumToString(info.Type) +
                                            "\".");
}

std::string InstGen::GetCallExpression(CodeGenContext& context, const AstOperation& operation, const InstInfo& info)
{
    const std::int32_t arity = info.Arity();
    std::string arguments;
    if (info.Has(InstType::Atomic))
    {
        // The first argument is the memory itself; GLSL has atomics only on
        // storage buffers and shared memory, which the reference resolution
        // enforces.
        arguments = InstGenMemory::GenerateLoadOrStore(context, operation, false);
        const Instruction inst = operation.Inst & Instruction::Mask;
        const AggregateType valueType =
            inst == Instruction::AtomicMinS32 || inst == Instruction::AtomicMaxS32 ? AggregateType::S32
                                                                                   : AggregateType::U32;
        for (std::int32_t i = operation.SourcesCount() - (arity - 2); i < operation.SourcesCount(); i++)
        {
            arguments += ", " + GetSourceExpression(context, operation, i, valueType);
        }
    }
    else
    {
        for (std::int32_t i = 0; i < arity; i++)
        {
            if (i != 0)
            {
                arguments += ", ";
            }
            arguments += GetSourceExpression(context, operation, i);
        }
    }
    const char* helper = GetNanPassingHelperName(operation.Inst);
    return std::string(helper != nullptr ? helper : info.OpName) + "(" + arguments + ")";
}

std::string InstGen::GetOperatorExpression(CodeGenContext& context, const AstOperation& operation,
                                           const InstInfo& info)
{
    const std::int32_t arity = info.Arity();
    if (operation.Inst == Instruction::Return && operation.SourcesCount() > 0)
    {
        if (context.ActiveFunction == nullptr)
        {
            throw Common::InvalidOperationException("A return is printed outside of a function.");
        }
        return "return " + GetSourceExpression(context, operation, 0, context.ActiveFunction->ReturnType);
    }
    if (IsOrderedNotEqual(operation.Inst))
    {
        // GLSL's != on floats holds when an operand is a NaN; the guest's
        // (and the module's) not-equal is ordered and does not.
        return "Helper_OrderedNotEqual(" + GetSourceExpression(context, operation, 0) + ", " +
               GetSourceExpression(context, operation, 1) + ")";
    }
    std::string operands[3];
    for (std::int32_t i = 0; i < arity && i < 3; i++)
    {
        operands[i] = GetSourceExpression(context, operation, i);
    }
    if (std::optional<std::string> unconditional = GetUnconditionalForm(operation, operands))
    {
        return *unconditional;
    }
    for (std::int32_t i = 0; i < arity && i < 3; i++)
    {
        if (InstGenHelper::NeedsParenthesis(operation.GetSource(i), operation.Inst, info, arity == 2 && i == 0))
        {
            operands[i] = "(" + operands[i] + ")";
        }
    }
    const std::string name = info.OpName;
    switch (arity)
    {
    case 0:
        return name;
    case 1:
        return name + operands[0];
    case 2:
        return operands[0] + " " + name + " " + operands[1];
    case 3:
        return operands[0] + " " + name[0] + " " + operands[1] + " " + name[1] + " " + operands[2];
    default:
        throw Common::InvalidOperationException("Unexpected instruction type \"" +
                                                Common::EnumToString(info.Type) + "\".");
    }
}

std::string InstGen::Negate(CodeGenContext& context, const AstOperation& operation, const InstInfo&)
{
    // A unary minus, not a subtraction from zero: the negation of +0.0 is
    // -0.0 (and of a NaN the NaN with the other sign), which 0.0 - x never
    // gives. The operand is parenthesised as a unary operator's would be
    // (so "-(-1)", never "--1"), and the whole in parentheses, since a
    // special instruction's text is never parenthesised by its parent.
    std::string operand = GetSourceExpression(context, operation, 0);
    if (InstGenHelper::NeedsParenthesis(operation.GetSource(0), Instruction::BitwiseNot,
                                        InstGenHelper::GetInstructionInfo(Instruction::BitwiseNot), false))
    {
        operand = "(" + operand + ")";
    }
    return "(-" + operand + ")";
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
