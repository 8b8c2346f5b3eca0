/*
 * Rewrites a node's text so that its 32 bits are read as another type, without a numeric
 * conversion between float and integer. The overload without text tries to print a constant
 * directly as a literal of the destination type; failing that, it fetches the node's expression
 * and hands it to the second overload, which wraps it by the pair of types. Booleans have no bits
 * of their own: true becomes -1 and false 0, and on the way back a nonzero pattern is true.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/TypeConversion.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGen.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenHelper.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/NumberFormatter.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::OperandType;
using Translation::AggregateType;

namespace
{

// Adds brackets when the node would bind wrongly as an operand of the parent instruction. The
// parent is the operator about to be printed around the text, not the node's parent in the tree.
std::string Parenthesize(const std::string& expression, const StructuredIr::IAstNode* node, Instruction parent,
                         bool isLeft)
{
    if (InstGenHelper::NeedsParenthesis(node, parent, InstGenHelper::GetInstructionInfo(parent), isLeft))
    {
        return "(" + expression + ")";
    }
    return expression;
}

} // namespace

std::string TypeConversion::ReinterpretCast(CodeGenContext& context, const StructuredIr::IAstNode* node,
                                            AggregateType sourceType, AggregateType destinationType)
{
    const auto* operand = StructuredIr::AstCast<StructuredIr::AstOperand>(node);
    if (operand != nullptr && operand->Type == OperandType::Constant)
    {
        // The constant's bits are used whatever sourceType says. NaN and the infinities have no
        // literal and fall through to the cast below: with an S32 source, infinity becomes
        // "intBitsToFloat(0x7F800000)".
        if (std::optional<std::string> literal = NumberFormatter::TryFormat(operand->Value, destinationType))
        {
            return *literal;
        }
    }
    return ReinterpretCast(InstGen::GetExpression(context, node), node, sourceType, destinationType);
}

std::string TypeConversion::ReinterpretCast(const std::string& expression, const StructuredIr::IAstNode* node,
                                            AggregateType sourceType, AggregateType destinationType)
{
    const AggregateType S = sourceType;
    const AggregateType D = destinationType;
    if (S == D)
    {
        return expression;
    }
    if (S == AggregateType::FP32)
    {
        switch (D)
        {
        case AggregateType::Bool:
            // Tests the bits and not the value: -0.0 has its sign bit set and gives true, whereas
            // a float comparison with zero would give false.
            return "(floatBitsToInt(" + expression + ") != 0)";
        case AggregateType::S32:
            return "floatBitsToInt(" + expression + ")";
        case AggregateType::U32:
            return "floatBitsToUint(" + expression + ")";
        default:
            break;
        }
    }
    if (D == AggregateType::FP32)
    {
        switch (S)
        {
        case AggregateType::Bool:
            // Goes through the integer form, as GLSL has no direct bit cast from bool: b gives
            // "intBitsToFloat((b ? -1 : 0))".
            return "intBitsToFloat(" + ReinterpretBoolToInt(expression, node, AggregateType::S32) + ")";
        case AggregateType::S32:
            return "intBitsToFloat(" + expression + ")";
        case AggregateType::U32:
            return "uintBitsToFloat(" + expression + ")";
        default:
            break;
        }
    }
    // Only the scalar 32-bit integer types convert by cast; anything else
    // (doubles, vectors, arrays) has no meaning as a reinterpretation.
    const bool integerSource = S == AggregateType::S32 || S == AggregateType::U32;
    if (S == AggregateType::Bool && (D == AggregateType::S32 || D == AggregateType::U32))
    {
        return ReinterpretBoolToInt(expression, node, D);
    }
    if (D == AggregateType::Bool && integerSource)
    {
        // The text becomes the left side of "!=", which binds tighter than "&" in GLSL: a bare "a
        // & b != 0" would compare b first.
        return "(" + Parenthesize(expression, node, Instruction::CompareNotEqual, true) + " != 0)";
    }
    if (D == AggregateType::S32 && integerSource)
    {
        // The constructor call brings its own brackets, so the text needs no precedence check, and
        // GLSL keeps the bit pattern between int and uint.
        return "int(" + expression + ")";
    }
    if (D == AggregateType::U32 && integerSource)
    {
        return "uint(" + expression + ")";
    }
    throw Common::ArgumentException("Invalid reinterpret cast from \"" + Common::EnumToString(S) + "\" to \"" +
                                    Common::EnumToString(D) + "\".");
}

std::string TypeConversion::ReinterpretBoolToInt(const std::string& expression, const StructuredIr::IAstNode* node,
                                                 AggregateType destinationType)
{
    // The literals follow the destination, since both arms of a GLSL conditional must have one
    // type: S32 gives "-1" and "0", U32 gives "0xFFFFFFFFu" and "0u". The outer brackets let the
    // result stand inside a larger expression.
    return "(" + Parenthesize(expression, node, Instruction::ConditionalSelect, false) + " ? " +
           NumberFormatter::FormatInt(-1, destinationType) + " : " + NumberFormatter::FormatInt(0, destinationType) +
           ")";
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
