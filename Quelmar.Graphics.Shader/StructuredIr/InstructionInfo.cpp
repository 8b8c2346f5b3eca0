/*
 * Answers which type an IR instruction produces and which types it expects, from a table indexed
 * by opcode. The rows in BuildTable are expanded once into a flat array, and GetEntry reads it by
 * the bare opcode. The type methods then pass the stored type through GetFinalVarType, which looks
 * at the flags of the full instruction value to settle entries left as Invalid. Some instructions
 * have one fixed source type, and HasFixedSrcVarType answers for them before the table is
 * consulted.
 */
#include "Quelmar.Graphics.Shader/StructuredIr/InstructionInfo.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace Quelmar::Graphics::Shader::StructuredIr
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using Translation::AggregateType;

namespace
{

// The default value doubles as the entry of an opcode that no row names: its result type follows
// the instruction's float flags, or is S32 without them, and it has no sources.
struct Entry
{
    AggregateType Dest = AggregateType::Invalid;
    std::int32_t SrcCount = 0;
    std::array<AggregateType, 4> Src{};
};

constexpr std::size_t TableSize = static_cast<std::size_t>(Instruction::Count);

using Table = std::array<Entry, TableSize>;

// F is the float flavour of the instruction (see GetFinalVarType).
constexpr AggregateType F = AggregateType::Invalid;
constexpr AggregateType Bool = AggregateType::Bool;
constexpr AggregateType FP32 = AggregateType::FP32;
constexpr AggregateType FP64 = AggregateType::FP64;
constexpr AggregateType S32 = AggregateType::S32;
constexpr AggregateType U32 = AggregateType::U32;
constexpr AggregateType Void = AggregateType::Void;
// VectorExtract's vector source: a Vector4 without element type.
constexpr AggregateType Vec4 = AggregateType::Vector4;

// The initializer lists only refer to their elements, so a Row must not outlive the array it was
// written in; BuildTable copies what it needs.
struct Row
{
    AggregateType Dest;
    std::initializer_list<AggregateType> Src;
    std::initializer_list<Instruction> Instructions;
};

// Spreads each row over its instructions, so Add and Divide get separate but equal entries. A row
// may list at most four sources, the capacity of Entry::Src, and an instruction named in two rows
// would take its values from the later one.
Table BuildTable()
{
    using I = Instruction;
    const Row rows[] = {
        {F,
         {F},
         {I::Absolute, I::Cosine, I::ExponentB2, I::Floor, I::LogarithmB2, I::Negate, I::ReciprocalSquareRoot,
          I::Round, I::Sine, I::SquareRoot, I::Truncate}},
        {F,
         {F, F},
         {I::Add, I::Ceiling, I::Divide, I::Maximum, I::Minimum, I::Modulo, I::Multiply, I::Subtract}},
        {F, {F, F, F}, {I::Clamp, I::FusedMultiplyAdd}},
        {F, {Bool, F, F}, {I::ConditionalSelect}},
        {F, {Vec4, S32}, {I::VectorExtract}},
        {F, {}, {I::Call}},
        {U32,
         {S32, S32, U32},
         {I::AtomicAdd, I::AtomicAnd, I::AtomicMinU32, I::AtomicMaxU32, I::AtomicOr, I::AtomicSwap,
          I::AtomicXor}},
        {U32, {S32, S32, U32, U32}, {I::AtomicCompareAndSwap}},
        {S32, {S32, S32, S32}, {I::AtomicMinS32, I::AtomicMaxS32, I::BitfieldExtractS32}},
        {U32, {U32, S32, S32}, {I::BitfieldExtractU32}},
        {S32, {S32, S32, S32, S32}, {I::BitfieldInsert}},
        {S32,
         {S32},
         {I::BitCount, I::BitfieldReverse, I::BitwiseNot, I::FindLSB, I::FindMSBS32, I::TextureQuerySamples}},
        {S32, {U32}, {I::FindMSBU32}},
        {S32,
         {S32, S32},
         {I::BitwiseAnd, I::BitwiseExclusiveOr, I::BitwiseOr, I::MultiplyHighS32, I::ShiftLeft,
          I::ShiftRightS32, I::TextureQuerySize}},
        {U32, {U32, S32}, {I::ShiftRightU32}},
        {U32, {U32, U32}, {I::MaximumU32, I::MinimumU32, I::MultiplyHighU32}},
        {U32, {U32, U32, U32}, {I::ClampU32}},
        {U32, {Bool}, {I::Ballot}},
        {Bool,
         {F, F},
         {I::CompareEqual, I::CompareGreater, I::CompareGreaterOrEqual, I::CompareLess, I::CompareLessOrEqual,
          I::CompareNotEqual}},
        {Bool,
         {U32, U32},
         {I::CompareGreaterOrEqualU32, I::CompareGreaterU32, I::CompareLessOrEqualU32, I::CompareLessU32}},
        {Bool, {F}, {I::IsNan}},
        {Bool, {Bool, Bool}, {I::LogicalAnd, I::LogicalExclusiveOr, I::LogicalOr}},
        {Bool, {Bool}, {I::LogicalNot, I::VoteAll, I::VoteAllEqual, I::VoteAny}},
        {Void, {Bool}, {I::BranchIfFalse, I::BranchIfTrue}},
        {Void, {U32}, {I::Return}},
        {Void, {}, {I::ImageStore, I::Store}},
        {FP32, {}, {I::ImageLoad, I::Load, I::Lod, I::TextureSample}},
        {S32, {}, {I::ImageAtomic}},
        {FP64, {FP32}, {I::ConvertFP32ToFP64}},
        {FP32, {FP64}, {I::ConvertFP64ToFP32}},
        {S32, {FP32}, {I::ConvertFP32ToS32}},
        {U32, {FP32}, {I::ConvertFP32ToU32}},
        {S32, {FP64}, {I::ConvertFP64ToS32}},
        {U32, {FP64}, {I::ConvertFP64ToU32, I::UnpackDouble2x32}},
        {FP32, {S32}, {I::ConvertS32ToFP32}},
        {FP64, {S32}, {I::ConvertS32ToFP64}},
        {FP32, {U32}, {I::ConvertU32ToFP32, I::UnpackHalf2x16}},
        {FP64, {U32}, {I::ConvertU32ToFP64}},
        {FP32, {FP32}, {I::Ddx, I::Ddy}},
        {FP64, {U32, U32}, {I::PackDouble2x32}},
        {U32, {FP32, FP32}, {I::PackHalf2x16}},
        {FP32, {FP32, U32}, {I::Shuffle, I::ShuffleDown, I::ShuffleUp, I::ShuffleXor}},
        {FP32, {FP32, FP32, S32}, {I::SwizzleAdd}},
    };

    Table table{};
    for (const Row& row : rows)
    {
        for (Instruction inst : row.Instructions)
        {
            Entry& entry = table[static_cast<std::size_t>(inst)];
            entry.Dest = row.Dest;
            entry.SrcCount = static_cast<std::int32_t>(row.Src.size());
            std::size_t i = 0;
            for (AggregateType type : row.Src)
            {
                entry.Src[i++] = type;
            }
        }
    }
    return table;
}

// Flags don't affect the lookup: Add with FP32 and Add with FP64 share an entry, and the callers
// tell them apart afterwards.
const Entry& GetEntry(Instruction inst)
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; the language lets one thread run the initialization while others wait.
    static const Table table = BuildTable();
    std::size_t index = static_cast<std::size_t>(InstructionExtensions::Opcode(inst));
    // Opcodes past the known ones have no entry, as the holes of the table.
    static const Entry none{};
    return index < table.size() ? table[index] : none;
}

// Sets type only when it returns true, so callers must not read it after a false result.
bool HasFixedSrcVarType(Instruction inst, AggregateType& type)
{
    switch (inst)
    {
    case Instruction::ImageLoad:
    case Instruction::ImageStore:
    case Instruction::ImageAtomic:
    case Instruction::Lod:
    case Instruction::TextureSample:
        type = AggregateType::FP32;
        return true;
    default:
        break;
    }
    // Whole values here; the atomics are tested without their flags.
    if (inst == Instruction::Call || inst == Instruction::Load || inst == Instruction::Store ||
        InstructionExtensions::IsAtomic(inst))
    {
        type = AggregateType::S32;
        return true;
    }
    return false;
}

} // namespace

// Throws ArgumentException for an instruction without a result, such as Store or Return, because
// its row has a Void destination.
AggregateType InstructionInfo::GetDestVarType(Instruction inst)
{
    return GetFinalVarType(GetEntry(inst).Dest, inst);
}

AggregateType InstructionInfo::GetSrcVarType(Instruction inst, std::int32_t index)
{
    AggregateType fixed;
    // Comes before the range check, so for these instructions any index is accepted, even a
    // negative one, and the sources in their table rows are not used.
    if (HasFixedSrcVarType(inst, fixed))
    {
        return fixed;
    }
    const Entry& entry = GetEntry(inst);
    if (index < 0 || index >= entry.SrcCount)
    {
        throw Common::IndexOutOfRangeException();
    }
    // For Add with the FP64 flag, index 1 finds Invalid in the row and becomes FP64, while index 2
    // has already failed the check against a SrcCount of 2.
    return GetFinalVarType(entry.Src[static_cast<std::size_t>(index)], inst);
}

// Must accept the same indices as GetSrcVarType, so a change to either test belongs in both.
bool InstructionInfo::HasSrcVarType(Instruction inst, std::int32_t index)
{
    AggregateType fixed;
    return HasFixedSrcVarType(inst, fixed) || (index >= 0 && index < GetEntry(inst).SrcCount);
}

AggregateType InstructionInfo::GetFinalVarType(AggregateType type, Instruction inst)
{
    if (type == AggregateType::Invalid)
    {
        // FP32 is tested first and wins if both flags are set.
        if (HasFlag(inst, Instruction::FP32))
        {
            return AggregateType::FP32;
        }
        if (HasFlag(inst, Instruction::FP64))
        {
            return AggregateType::FP64;
        }
        return AggregateType::S32;
    }
    if (type == AggregateType::Void)
    {
        throw Common::ArgumentException("Invalid operand for instruction \"" + Common::EnumToString(inst) +
                                        "\".");
    }
    return type;
}

bool InstructionInfo::IsUnary(Instruction inst)
{
    // Copy has no row, so its SrcCount of 0 would otherwise make it non-unary.
    if (inst == Instruction::Copy)
    {
        return true;
    }
    if (inst == Instruction::TextureSample)
    {
        return false;
    }
    return GetEntry(inst).SrcCount == 1;
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
