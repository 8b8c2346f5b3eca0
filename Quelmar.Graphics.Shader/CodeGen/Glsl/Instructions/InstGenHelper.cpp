/*
 * Holds the table that gives the listed opcodes their GLSL spelling, their form (call, operator or
 * special) and their precedence, and decides from these rows when a nested expression needs
 * parentheses. The table is built on the first lookup and only read after that. The parenthesis
 * rule looks up the child's row itself and takes the parent's row from its caller, so both are
 * compared on one scale, where a smaller number binds tighter.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Instructions/InstGenHelper.h"

#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"

#include <array>

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::OperandType;

namespace
{

using Table = std::array<InstInfo, static_cast<std::size_t>(Instruction::Count)>;

// Rows are placed by opcode value, so the order of the add calls carries no meaning, and a second
// row for an opcode would replace the first. An opcode without an add call keeps the
// value-initialized InstInfo.
Table BuildTable()
{
    Table table{};
    // Precedence defaults to 0, tighter than the binary operators below, which start at 1. Call
    // and special rows can leave it there because NeedsParenthesis settles them before it compares
    // numbers; the unary ~ and ! depend on it to bind tighter than a binary parent.
    auto add = [&table](Instruction inst, InstType type, const char* name, std::int32_t precedence = 0)
    { table[static_cast<std::size_t>(inst)] = InstInfo{name, type, precedence}; };

    add(Instruction::Absolute, InstType::CallUnary, "abs");
    // The numbers follow GLSL's operator ranking, with * and / at 1 and ?: at 12. A product under
    // a sum has 1 < 2 and prints bare, as in a * b + c; a sum under a product has 2 > 1 and keeps
    // its parentheses, as in (a + b) * c.
    add(Instruction::Add, InstType::OpBinaryCom, "+", 2);
    add(Instruction::AtomicAdd, InstType::AtomicBinary, "atomicAdd");
    add(Instruction::AtomicAnd, InstType::AtomicBinary, "atomicAnd");
    add(Instruction::AtomicCompareAndSwap, InstType::AtomicTernary, "atomicCompSwap");
    // The signed and unsigned forms share one overloaded GLSL name, so the types of the printed
    // arguments decide which comparison runs.
    add(Instruction::AtomicMaxS32, InstType::AtomicBinary, "atomicMax");
    add(Instruction::AtomicMaxU32, InstType::AtomicBinary, "atomicMax");
    add(Instruction::AtomicMinS32, InstType::AtomicBinary, "atomicMin");
    add(Instruction::AtomicMinU32, InstType::AtomicBinary, "atomicMin");
    add(Instruction::AtomicOr, InstType::AtomicBinary, "atomicOr");
    add(Instruction::AtomicSwap, InstType::AtomicBinary, "atomicExchange");
    add(Instruction::AtomicXor, InstType::AtomicBinary, "atomicXor");
    // A special row has no name, since its text depends on more than one fixed word: a ballot, for
    // one, is spelled differently from host to host.
    add(Instruction::Ballot, InstType::Special, nullptr);
    add(Instruction::Barrier, InstType::CallNullary, "barrier");
    add(Instruction::BitCount, InstType::CallUnary, "bitCount");
    add(Instruction::BitfieldExtractS32, InstType::CallTernary, "bitfieldExtract");
    add(Instruction::BitfieldExtractU32, InstType::CallTernary, "bitfieldExtract");
    add(Instruction::BitfieldInsert, InstType::CallQuaternary, "bitfieldInsert");
    add(Instruction::BitfieldReverse, InstType::CallUnary, "bitfieldReverse");
    add(Instruction::BitwiseAnd, InstType::OpBinaryCom, "&", 6);
    add(Instruction::BitwiseExclusiveOr, InstType::OpBinaryCom, "^", 7);
    add(Instruction::BitwiseNot, InstType::OpUnary, "~");
    add(Instruction::BitwiseOr, InstType::OpBinaryCom, "|", 8);
    add(Instruction::Call, InstType::Special, nullptr);
    add(Instruction::Ceiling, InstType::CallUnary, "ceil");
    add(Instruction::Clamp, InstType::CallTernary, "clamp");
    add(Instruction::ClampU32, InstType::CallTernary, "clamp");
    add(Instruction::CompareEqual, InstType::OpBinaryCom, "==", 5);
    add(Instruction::CompareGreater, InstType::OpBinary, ">", 4);
    add(Instruction::CompareGreaterOrEqual, InstType::OpBinary, ">=", 4);
    add(Instruction::CompareGreaterOrEqualU32, InstType::OpBinary, ">=", 4);
    add(Instruction::CompareGreaterU32, InstType::OpBinary, ">", 4);
    add(Instruction::CompareLess, InstType::OpBinary, "<", 4);
    add(Instruction::CompareLessOrEqual, InstType::OpBinary, "<=", 4);
    add(Instruction::CompareLessOrEqualU32, InstType::OpBinary, "<=", 4);
    add(Instruction::CompareLessU32, InstType::OpBinary, "<", 4);
    add(Instruction::CompareNotEqual, InstType::OpBinaryCom, "!=", 5);
    // The weakest precedence in the table: a select under another operator keeps its parentheses,
    // while an operator inside a select drops them. A select inside a select has equal precedence
    // but is not a commutative binary operator, so it keeps them too.
    add(Instruction::ConditionalSelect, InstType::OpTernary, "?:", 12);
    add(Instruction::ConvertFP32ToFP64, InstType::CallUnary, "double");
    add(Instruction::ConvertFP64ToFP32, InstType::CallUnary, "float");
    add(Instruction::ConvertFP32ToS32, InstType::CallUnary, "int");
    add(Instruction::ConvertFP32ToU32, InstType::CallUnary, "uint");
    add(Instruction::ConvertFP64ToS32, InstType::CallUnary, "int");
    add(Instruction::ConvertFP64ToU32, InstType::CallUnary, "uint");
    add(Instruction::ConvertS32ToFP32, InstType::CallUnary, "float");
    add(Instruction::ConvertS32ToFP64, InstType::CallUnary, "double");
    add(Instruction::ConvertU32ToFP32, InstType::CallUnary, "float");
    add(Instruction::ConvertU32ToFP64, InstType::CallUnary, "double");
    add(Instruction::Cosine, InstType::CallUnary, "cos");
    add(Instruction::Ddx, InstType::CallUnary, "dFdx");
    add(Instruction::Ddy, InstType::CallUnary, "dFdy");
    add(Instruction::Discard, InstType::OpNullary, "discard");
    add(Instruction::Divide, InstType::OpBinary, "/", 1);
    add(Instruction::EmitVertex, InstType::CallNullary, "EmitVertex");
    add(Instruction::EndPrimitive, InstType::CallNullary, "EndPrimitive");
    add(Instruction::ExponentB2, InstType::CallUnary, "exp2");
    add(Instruction::FSIBegin, InstType::Special, nullptr);
    add(Instruction::FSIEnd, InstType::Special, nullptr);
    add(Instruction::FindLSB, InstType::CallUnary, "findLSB");
    add(Instruction::FindMSBS32, InstType::CallUnary, "findMSB");
    add(Instruction::FindMSBU32, InstType::CallUnary, "findMSB");
    add(Instruction::Floor, InstType::CallUnary, "floor");
    add(Instruction::FusedMultiplyAdd, InstType::CallTernary, "fma");
    add(Instruction::GroupMemoryBarrier, InstType::CallNullary, "groupMemoryBarrier");
    add(Instruction::ImageLoad, InstType::Special, nullptr);
    add(Instruction::ImageStore, InstType::Special, nullptr);
    add(Instruction::ImageAtomic, InstType::Special, nullptr);
    add(Instruction::IsNan, InstType::CallUnary, "isnan");
    add(Instruction::Load, InstType::Special, nullptr);
    add(Instruction::Lod, InstType::Special, nullptr);
    add(Instruction::LogarithmB2, InstType::CallUnary, "log2");
    add(Instruction::LogicalAnd, InstType::OpBinaryCom, "&&", 9);
    add(Instruction::LogicalExclusiveOr, InstType::OpBinaryCom, "^^", 10);
    add(Instruction::LogicalNot, InstType::OpUnary, "!");
    add(Instruction::LogicalOr, InstType::OpBinaryCom, "||", 11);
    add(Instruction::LoopBreak, InstType::OpNullary, "break");
    add(Instruction::LoopContinue, InstType::OpNullary, "continue");
    add(Instruction::Maximum, InstType::CallBinary, "max");
    add(Instruction::MaximumU32, InstType::CallBinary, "max");
    add(Instruction::MemoryBarrier, InstType::CallNullary, "memoryBarrier");
    add(Instruction::Minimum, InstType::CallBinary, "min");
    add(Instruction::MinimumU32, InstType::CallBinary, "min");
    // mod is GLSL's floored modulo for floats, not the % operator: mod(-1.0, 3.0) is 2.0.
    add(Instruction::Modulo, InstType::CallBinary, "mod");
    add(Instruction::Multiply, InstType::OpBinaryCom, "*", 1);
    // This names a helper function and not a GLSL built-in, so the printed shader has to declare
    // it as well.
    add(Instruction::MultiplyHighS32, InstType::CallBinary, "Helper_MultiplyHighS32");
    add(Instruction::MultiplyHighU32, InstType::CallBinary, "Helper_MultiplyHighU32");
    add(Instruction::Negate, InstType::Special, nullptr);
    add(Instruction::PackDouble2x32, InstType::Special, nullptr);
    add(Instruction::PackHalf2x16, InstType::Special, nullptr);
    add(Instruction::ReciprocalSquareRoot, InstType::CallUnary, "inversesqrt");
    add(Instruction::Return, InstType::OpNullary, "return");
    // roundEven sends a tie to the even neighbour, so 2.5 gives 2.0; GLSL's plain round leaves the
    // direction of a tie to the implementation.
    add(Instruction::Round, InstType::CallUnary, "roundEven");
    add(Instruction::ShiftLeft, InstType::OpBinary, "<<", 3);
    // Both right shifts print as >>, which copies the sign bit for a signed left operand and
    // shifts in zeros for an unsigned one. The type of the left source is therefore what keeps the
    // two apart.
    add(Instruction::ShiftRightS32, InstType::OpBinary, ">>", 3);
    add(Instruction::ShiftRightU32, InstType::OpBinary, ">>", 3);
    add(Instruction::Shuffle, InstType::Special, nullptr);
    add(Instruction::ShuffleDown, InstType::CallBinary, "subgroupShuffleDown");
    add(Instruction::ShuffleUp, InstType::CallBinary, "subgroupShuffleUp");
    add(Instruction::ShuffleXor, InstType::CallBinary, "subgroupShuffleXor");
    add(Instruction::Sine, InstType::CallUnary, "sin");
    add(Instruction::SquareRoot, InstType::CallUnary, "sqrt");
    add(Instruction::Store, InstType::Special, nullptr);
    add(Instruction::Subtract, InstType::OpBinary, "-", 2);
    add(Instruction::SwizzleAdd, InstType::CallTernary, "Helper_SwizzleAdd");
    add(Instruction::TextureSample, InstType::Special, nullptr);
    add(Instruction::TextureQuerySamples, InstType::Special, nullptr);
    add(Instruction::TextureQuerySize, InstType::Special, nullptr);
    add(Instruction::Truncate, InstType::CallUnary, "trunc");
    add(Instruction::UnpackDouble2x32, InstType::Special, nullptr);
    add(Instruction::UnpackHalf2x16, InstType::Special, nullptr);
    add(Instruction::VectorExtract, InstType::Special, nullptr);
    add(Instruction::VoteAll, InstType::CallUnary, "allInvocationsARB");
    add(Instruction::VoteAllEqual, InstType::CallUnary, "allInvocationsEqualARB");
    add(Instruction::VoteAny, InstType::CallUnary, "anyInvocationARB");
    return table;
}

} // namespace

// Returns a reference into static storage, so callers may keep it. C++ initializes these statics
// once, even if several threads make the first call together.
const InstInfo& InstGenHelper::GetInstructionInfo(Instruction inst)
{
    static const Table table = BuildTable();
    static const InstInfo none{};
    // The mask drops the type flags, so Add with or without FP32 lands on the same row; unmasked,
    // a flagged value would not match the index its row was stored under.
    auto index = static_cast<std::size_t>(inst & Instruction::Mask);
    return index < table.size() ? table[index] : none;
}

// Each test exempts a case, and what passes them all gets parentheses. For subtraction, (a - b) -
// c has equal precedence on the left and prints bare, while a - (b - c) is on the right and not
// commutative, so it keeps them.
bool InstGenHelper::NeedsParenthesis(const StructuredIr::IAstNode* node, Instruction parentInst,
                                     const InstInfo& parentInfo, bool isLeft)
{
    if (const auto* operation = StructuredIr::AstCast<StructuredIr::AstOperation>(node))
    {
        const InstInfo& info = GetInstructionInfo(operation->Inst);
        // An argument list already separates its sources, and a call is one closed term inside its
        // parent. Special text is treated alike on both sides, so a special printer that returns a
        // bare operator expression has to bracket it itself.
        if (parentInfo.Has(InstType::Call) || parentInfo.Has(InstType::Special) || info.Has(InstType::Call) ||
            info.Has(InstType::Special))
        {
            return false;
        }
        if (info.Precedence < parentInfo.Precedence)
        {
            return false;
        }
        if (info.Precedence == parentInfo.Precedence && isLeft)
        {
            return false;
        }
        // a + (b + c) is a + b + c for integers and bits, but float sums and
        // products round at each step: regrouped, they compute another
        // value, so a float operand on the right keeps its parentheses.
        const bool isFloat = HasFlag(parentInst, Instruction::FP32) || HasFlag(parentInst, Instruction::FP64);
        // The instructions are compared whole, type flags included, so just the same operation at
        // the same type is regrouped. Equal precedence alone is not enough: for integers 2 * (3 /
        // 2) is 2, but 2 * 3 / 2 is 3.
        if (operation->Inst == parentInst && info.Type == InstType::OpBinaryCom && !isFloat)
        {
            return false;
        }
        return true;
    }
    // Other leaves print bare. A negative constant under a unary operator is bracketed to keep its
    // minus sign apart from that operator, as in ~(-1).
    return IsNegativeConst(node) && parentInfo.Type == InstType::OpUnary;
}

// Looks at the sign of Value alone and not at the type the constant prints as, so an unsigned
// constant with its top bit set counts as negative too.
bool InstGenHelper::IsNegativeConst(const StructuredIr::IAstNode* node)
{
    const auto* operand = StructuredIr::AstCast<StructuredIr::AstOperand>(node);
    return operand != nullptr && operand->Type == OperandType::Constant && operand->Value < 0;
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
