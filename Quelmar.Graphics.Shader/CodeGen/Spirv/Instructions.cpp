/*
 * Turns one structured IR operation into SPIR-V. Generate masks the type flags off the opcode,
 * finds a generator in a table built on first use, and calls it with the context and the
 * operation. Most arithmetic, logic and comparison generators are stamped out by a macro that
 * takes emitters from the context's delegates and passes them to a shared form; memory, texture
 * and special opcodes go to other classes. A form fetches the sources in the type it needs, emits
 * the instruction and returns it paired with its result type, which has to match the type it was
 * emitted with.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/Instructions.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/MemoryInstructions.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SpecialInstructions.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/TextureInstructions.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

using IrInstruction = IntermediateRepresentation::Instruction;
using Spv::Builder::Instruction;
using StructuredIr::AstOperation;
using Translation::AggregateType;

namespace
{

// The operand kind an opcode's flags ask for. The generic forms use it twice: to pick the float or
// the integer emitter, and through FlavourType to pick the type for the sources. Both float widths
// share one emitter, so only that type separates FP32 from FP64.
enum class Flavour
{
    FP64,
    FP32,
    Integer,
};

// Reads the flag bits that Generate masks off for its lookup. FP64 is tested first, so it would
// win if both flags were set, and an opcode with neither counts as integer: Add with the FP32 flag
// becomes FAdd on FP32, plain Add becomes IAdd on S32.
Flavour GetFlavour(const AstOperation& operation)
{
    if ((operation.Inst & IrInstruction::FP64) != IrInstruction::None)
    {
        return Flavour::FP64;
    }
    if ((operation.Inst & IrInstruction::FP32) != IrInstruction::None)
    {
        return Flavour::FP32;
    }
    return Flavour::Integer;
}

// Integer means S32 here, so the generic forms fetch integers as signed. Opcodes that need
// unsigned operands, such as MaximumU32, bypass this function and use the U32 forms.
AggregateType FlavourType(Flavour flavour)
{
    switch (flavour)
    {
    case Flavour::FP64:
        return AggregateType::FP64;
    case Flavour::FP32:
        return AggregateType::FP32;
    default:
        return AggregateType::S32;
    }
}

// Exact float results unless the host allows reduced precision and the
// guest did not ask for a precise result.
void DecoratePrecision(CodeGenContext& context, const AstOperation& operation, Instruction* result)
{
    if (!context.HostCapabilities.ReducedPrecision || operation.ForcePrecise)
    {
        // NoContraction forbids the driver to merge this instruction with a neighbour, such as a
        // multiply and an add into one fused operation. The fused one rounds once instead of
        // twice, so its low bits can differ from the guest's result.
        context.Decorate(result, Spv::Specification::Decoration::NoContraction);
    }
}

// An operation of a flavour the instruction does not exist in (an integer
// square root, say) is malformed input.
template <typename Emitter> void CheckFlavour(const Emitter& emit, const AstOperation& operation)
{
    // The forms call this before they fetch a source, so a rejected operation throws without
    // having emitted anything for its operands.
    if (emit.IsEmpty())
    {
        throw Common::InvalidOperationException("Instruction " + Common::EnumToString(operation.Inst) +
                                                " has no integer form.");
    }
}

// Default-constructed emitters are empty, which CheckFlavour tests for. They fill the integer slot
// of float-only operations, one object for each operand count.
const UnaryEmitter NoUnary{};
const BinaryEmitter NoBinary{};
const TernaryEmitter NoTernary{};

// Defines a function with the signature the table stores, which forwards to one of the shared
// forms. The variadic part holds one or two emitters and may name the local d, since it expands
// inside the function body. The delegates are read from the context on each call, so the table
// itself holds nothing that belongs to one module.
#define KORVANE_SPIRV_FORM(Name, Form, ...)                                                                  \
    OperationResult Generate##Name(CodeGenContext& context, AstOperation& operation)                         \
    {                                                                                                        \
        const SpirvDelegates& d = context.Delegates;                                                         \
        (void)d;                                                                                             \
        return Instructions::Form(context, operation, __VA_ARGS__);                                          \
    }

// Derivatives exist in fragment programs only (the optimizer makes them
// nowhere else); in another stage one reads zero.
OperationResult GenerateDerivative(CodeGenContext& context, AstOperation& operation, const UnaryEmitter& emit)
{
    if (context.Definitions.Stage != ShaderStage::Fragment)
    {
        context.GpuAccessor.Log("Derivative outside a fragment program reads zero.");
        // Returns before the source is fetched, so neither the operand nor a derivative
        // instruction is emitted. The constant is typed FP32 like the normal result, and users of
        // the value need no special case.
        return {AggregateType::FP32, context.ConstantFP32(0.0f)};
    }
    // The type is fixed to FP32 and the opcode's float flags are not consulted, unlike in
    // GenerateUnary.
    return Instructions::GenerateUnaryFP32(context, operation, emit);
}

// Written by hand instead of through the macro because the stage test has to come before the form
// is called.
OperationResult GenerateDdx(CodeGenContext& context, AstOperation& operation)
{
    return GenerateDerivative(context, operation, context.Delegates.DPdx);
}

OperationResult GenerateDdy(CodeGenContext& context, AstOperation& operation)
{
    return GenerateDerivative(context, operation, context.Delegates.DPdy);
}

// With two emitters the first is for floats and the second for integers. Float comparisons are the
// ordered kind, which yield false when an operand is NaN, even for not-equal. Float minimum,
// maximum and clamp use the N variants, which prefer the operand that is a number: the maximum of
// NaN and 2 is 2. Names ending in U32 need their own entries because the flags only tell floats
// from integers, not signed from unsigned.
KORVANE_SPIRV_FORM(Absolute, GenerateUnary, d.GlslFAbs, d.GlslSAbs)
KORVANE_SPIRV_FORM(Add, GenerateBinary, d.FAdd, d.IAdd)
KORVANE_SPIRV_FORM(BitCount, GenerateUnaryS32, d.BitCount)
KORVANE_SPIRV_FORM(BitfieldExtractS32, GenerateBitfieldExtractS32, d.BitFieldSExtract)
KORVANE_SPIRV_FORM(BitfieldExtractU32, GenerateTernaryU32, d.BitFieldUExtract)
KORVANE_SPIRV_FORM(BitfieldInsert, GenerateBitfieldInsert, d.BitFieldInsert)
KORVANE_SPIRV_FORM(BitfieldReverse, GenerateUnaryS32, d.BitReverse)
KORVANE_SPIRV_FORM(BitwiseAnd, GenerateBinaryS32, d.BitwiseAnd)
KORVANE_SPIRV_FORM(BitwiseExclusiveOr, GenerateBinaryS32, d.BitwiseXor)
KORVANE_SPIRV_FORM(BitwiseNot, GenerateUnaryS32, d.Not)
KORVANE_SPIRV_FORM(BitwiseOr, GenerateBinaryS32, d.BitwiseOr)
KORVANE_SPIRV_FORM(Ceiling, GenerateUnary, d.GlslCeil, NoUnary)
KORVANE_SPIRV_FORM(Clamp, GenerateTernary, d.GlslNClamp, d.GlslSClamp)
KORVANE_SPIRV_FORM(ClampU32, GenerateTernaryU32, d.GlslUClamp)
KORVANE_SPIRV_FORM(CompareEqual, GenerateCompare, d.FOrdEqual, d.IEqual)
KORVANE_SPIRV_FORM(CompareGreater, GenerateCompare, d.FOrdGreaterThan, d.SGreaterThan)
KORVANE_SPIRV_FORM(CompareGreaterOrEqual, GenerateCompare, d.FOrdGreaterThanEqual, d.SGreaterThanEqual)
KORVANE_SPIRV_FORM(CompareGreaterOrEqualU32, GenerateCompareU32, d.UGreaterThanEqual)
KORVANE_SPIRV_FORM(CompareGreaterU32, GenerateCompareU32, d.UGreaterThan)
KORVANE_SPIRV_FORM(CompareLess, GenerateCompare, d.FOrdLessThan, d.SLessThan)
KORVANE_SPIRV_FORM(CompareLessOrEqual, GenerateCompare, d.FOrdLessThanEqual, d.SLessThanEqual)
KORVANE_SPIRV_FORM(CompareLessOrEqualU32, GenerateCompareU32, d.ULessThanEqual)
KORVANE_SPIRV_FORM(CompareLessU32, GenerateCompareU32, d.ULessThan)
KORVANE_SPIRV_FORM(CompareNotEqual, GenerateCompare, d.FOrdNotEqual, d.INotEqual)
KORVANE_SPIRV_FORM(Cosine, GenerateUnary, d.GlslCos, NoUnary)
KORVANE_SPIRV_FORM(Divide, GenerateBinary, d.FDiv, d.SDiv)
KORVANE_SPIRV_FORM(ExponentB2, GenerateUnary, d.GlslExp2, NoUnary)
KORVANE_SPIRV_FORM(Floor, GenerateUnary, d.GlslFloor, NoUnary)
KORVANE_SPIRV_FORM(FusedMultiplyAdd, GenerateTernary, d.GlslFma, NoTernary)
KORVANE_SPIRV_FORM(LogarithmB2, GenerateUnary, d.GlslLog2, NoUnary)
KORVANE_SPIRV_FORM(LogicalAnd, GenerateBinaryBool, d.LogicalAnd)
KORVANE_SPIRV_FORM(LogicalExclusiveOr, GenerateBinaryBool, d.LogicalNotEqual)
KORVANE_SPIRV_FORM(LogicalNot, GenerateUnaryBool, d.LogicalNot)
KORVANE_SPIRV_FORM(LogicalOr, GenerateBinaryBool, d.LogicalOr)
KORVANE_SPIRV_FORM(Maximum, GenerateBinary, d.GlslNMax, d.GlslSMax)
KORVANE_SPIRV_FORM(MaximumU32, GenerateBinaryU32, d.GlslUMax)
KORVANE_SPIRV_FORM(Minimum, GenerateBinary, d.GlslNMin, d.GlslSMin)
KORVANE_SPIRV_FORM(MinimumU32, GenerateBinaryU32, d.GlslUMin)
KORVANE_SPIRV_FORM(Modulo, GenerateBinary, d.FMod, NoBinary)
KORVANE_SPIRV_FORM(Multiply, GenerateBinary, d.FMul, d.IMul)
KORVANE_SPIRV_FORM(Negate, GenerateUnary, d.FNegate, d.SNegate)
KORVANE_SPIRV_FORM(ReciprocalSquareRoot, GenerateUnary, d.GlslInverseSqrt, NoUnary)
KORVANE_SPIRV_FORM(Round, GenerateUnary, d.GlslRoundEven, NoUnary)
KORVANE_SPIRV_FORM(ShiftLeft, GenerateBinaryS32, d.ShiftLeftLogical)
KORVANE_SPIRV_FORM(ShiftRightS32, GenerateBinaryS32, d.ShiftRightArithmetic)
KORVANE_SPIRV_FORM(ShiftRightU32, GenerateBinaryS32, d.ShiftRightLogical)
KORVANE_SPIRV_FORM(Sine, GenerateUnary, d.GlslSin, NoUnary)
KORVANE_SPIRV_FORM(SquareRoot, GenerateUnary, d.GlslSqrt, NoUnary)
KORVANE_SPIRV_FORM(Subtract, GenerateBinary, d.FSub, d.ISub)
KORVANE_SPIRV_FORM(Truncate, GenerateUnary, d.GlslTrunc, NoUnary)

#undef KORVANE_SPIRV_FORM

std::array<InstructionGenerator, Instructions::TableSize> BuildTable()
{
    // Value-initialized, so a slot that gets no generator stays null and Generate can recognise
    // it. The add helper indexes without a bounds check, so TableSize has to exceed the largest
    // opcode added below. Adding the same opcode twice would silently keep the later generator.
    std::array<InstructionGenerator, Instructions::TableSize> table{};
    auto add = [&table](IrInstruction inst, InstructionGenerator generator)
    { table[static_cast<std::size_t>(inst)] = generator; };
    using I = IrInstruction;
    using S = SpecialInstructions;
    using M = MemoryInstructions;
    using T = TextureInstructions;

    add(I::Absolute, GenerateAbsolute);
    add(I::Add, GenerateAdd);
    add(I::AtomicAdd, M::GenerateAtomicAdd);
    add(I::AtomicAnd, M::GenerateAtomicAnd);
    add(I::AtomicCompareAndSwap, M::GenerateAtomicCompareAndSwap);
    // Minimum and maximum come in signed and unsigned versions because the same bits order
    // differently: 0xFFFFFFFF against 1 is the smaller value as S32, where it is -1, and the
    // larger one as U32.
    add(I::AtomicMinS32, M::GenerateAtomicMinS32);
    add(I::AtomicMinU32, M::GenerateAtomicMinU32);
    add(I::AtomicMaxS32, M::GenerateAtomicMaxS32);
    add(I::AtomicMaxU32, M::GenerateAtomicMaxU32);
    add(I::AtomicOr, M::GenerateAtomicOr);
    add(I::AtomicSwap, M::GenerateAtomicSwap);
    add(I::AtomicXor, M::GenerateAtomicXor);
    add(I::Ballot, S::GenerateBallot);
    add(I::Barrier, S::GenerateBarrier);
    add(I::BitCount, GenerateBitCount);
    add(I::BitfieldExtractS32, GenerateBitfieldExtractS32);
    add(I::BitfieldExtractU32, GenerateBitfieldExtractU32);
    add(I::BitfieldInsert, GenerateBitfieldInsert);
    add(I::BitfieldReverse, GenerateBitfieldReverse);
    add(I::BitwiseAnd, GenerateBitwiseAnd);
    add(I::BitwiseExclusiveOr, GenerateBitwiseExclusiveOr);
    add(I::BitwiseNot, GenerateBitwiseNot);
    add(I::BitwiseOr, GenerateBitwiseOr);
    add(I::Call, S::GenerateCall);
    add(I::Ceiling, GenerateCeiling);
    add(I::Clamp, GenerateClamp);
    add(I::ClampU32, GenerateClampU32);
    add(I::Comment, S::GenerateComment);
    add(I::CompareEqual, GenerateCompareEqual);
    add(I::CompareGreater, GenerateCompareGreater);
    add(I::CompareGreaterOrEqual, GenerateCompareGreaterOrEqual);
    add(I::CompareGreaterOrEqualU32, GenerateCompareGreaterOrEqualU32);
    add(I::CompareGreaterU32, GenerateCompareGreaterU32);
    add(I::CompareLess, GenerateCompareLess);
    add(I::CompareLessOrEqual, GenerateCompareLessOrEqual);
    add(I::CompareLessOrEqualU32, GenerateCompareLessOrEqualU32);
    add(I::CompareLessU32, GenerateCompareLessU32);
    add(I::CompareNotEqual, GenerateCompareNotEqual);
    add(I::ConditionalSelect, S::GenerateConditionalSelect);
    add(I::ConvertFP32ToFP64, S::GenerateConvertFP32ToFP64);
    add(I::ConvertFP64ToFP32, S::GenerateConvertFP64ToFP32);
    add(I::ConvertFP32ToS32, S::GenerateConvertFP32ToS32);
    add(I::ConvertFP32ToU32, S::GenerateConvertFP32ToU32);
    add(I::ConvertFP64ToS32, S::GenerateConvertFP64ToS32);
    add(I::ConvertFP64ToU32, S::GenerateConvertFP64ToU32);
    add(I::ConvertS32ToFP32, S::GenerateConvertS32ToFP32);
    add(I::ConvertS32ToFP64, S::GenerateConvertS32ToFP64);
    add(I::ConvertU32ToFP32, S::GenerateConvertU32ToFP32);
    add(I::ConvertU32ToFP64, S::GenerateConvertU32ToFP64);
    add(I::Cosine, GenerateCosine);
    add(I::Ddx, GenerateDdx);
    add(I::Ddy, GenerateDdy);
    add(I::Discard, S::GenerateDiscard);
    add(I::Divide, GenerateDivide);
    add(I::EmitVertex, S::GenerateEmitVertex);
    add(I::EndPrimitive, S::GenerateEndPrimitive);
    add(I::ExponentB2, GenerateExponentB2);
    add(I::FSIBegin, S::GenerateFSIBegin);
    add(I::FSIEnd, S::GenerateFSIEnd);
    add(I::FindLSB, S::GenerateFindLSB);
    add(I::FindMSBS32, S::GenerateFindMSBS32);
    add(I::FindMSBU32, S::GenerateFindMSBU32);
    add(I::Floor, GenerateFloor);
    add(I::FusedMultiplyAdd, GenerateFusedMultiplyAdd);
    add(I::GroupMemoryBarrier, S::GenerateGroupMemoryBarrier);
    add(I::ImageLoad, T::GenerateImageLoad);
    add(I::ImageStore, T::GenerateImageStore);
    add(I::ImageAtomic, T::GenerateImageAtomic);
    add(I::IsNan, S::GenerateIsNan);
    add(I::Load, M::GenerateLoad);
    add(I::Lod, T::GenerateLod);
    add(I::LogarithmB2, GenerateLogarithmB2);
    add(I::LogicalAnd, GenerateLogicalAnd);
    add(I::LogicalExclusiveOr, GenerateLogicalExclusiveOr);
    add(I::LogicalNot, GenerateLogicalNot);
    add(I::LogicalOr, GenerateLogicalOr);
    add(I::LoopBreak, S::GenerateLoopBreak);
    add(I::LoopContinue, S::GenerateLoopContinue);
    add(I::Maximum, GenerateMaximum);
    add(I::MaximumU32, GenerateMaximumU32);
    add(I::MemoryBarrier, S::GenerateMemoryBarrier);
    add(I::Minimum, GenerateMinimum);
    add(I::MinimumU32, GenerateMinimumU32);
    // Registered without regard to flags, since one slot serves all flavours of an opcode. An
    // integer Modulo therefore passes the table lookup and throws only in CheckFlavour, because
    // its integer emitter is empty.
    add(I::Modulo, GenerateModulo);
    add(I::Multiply, GenerateMultiply);
    add(I::MultiplyHighS32, S::GenerateMultiplyHighS32);
    add(I::MultiplyHighU32, S::GenerateMultiplyHighU32);
    add(I::Negate, GenerateNegate);
    add(I::PackDouble2x32, S::GeneratePackDouble2x32);
    add(I::PackHalf2x16, S::GeneratePackHalf2x16);
    add(I::ReciprocalSquareRoot, GenerateReciprocalSquareRoot);
    add(I::Return, S::GenerateReturn);
    add(I::Round, GenerateRound);
    add(I::ShiftLeft, GenerateShiftLeft);
    // Both right shifts fetch S32 sources, and the SPIR-V instruction alone decides what fills the
    // top bits. Shifting -8 right by 1 gives -4 with the arithmetic shift and 0x7FFFFFFC with the
    // logical one.
    add(I::ShiftRightS32, GenerateShiftRightS32);
    add(I::ShiftRightU32, GenerateShiftRightU32);
    add(I::Shuffle, S::GenerateShuffle);
    add(I::ShuffleDown, S::GenerateShuffleDown);
    add(I::ShuffleUp, S::GenerateShuffleUp);
    add(I::ShuffleXor, S::GenerateShuffleXor);
    add(I::Sine, GenerateSine);
    add(I::SquareRoot, GenerateSquareRoot);
    add(I::Store, M::GenerateStore);
    add(I::Subtract, GenerateSubtract);
    add(I::SwizzleAdd, S::GenerateSwizzleAdd);
    add(I::TextureSample, T::GenerateTextureSample);
    add(I::TextureQuerySamples, T::GenerateTextureQuerySamples);
    add(I::TextureQuerySize, T::GenerateTextureQuerySize);
    add(I::Truncate, GenerateTruncate);
    add(I::UnpackDouble2x32, S::GenerateUnpackDouble2x32);
    add(I::UnpackHalf2x16, S::GenerateUnpackHalf2x16);
    add(I::VectorExtract, S::GenerateVectorExtract);
    add(I::VoteAll, S::GenerateVoteAll);
    add(I::VoteAllEqual, S::GenerateVoteAllEqual);
    add(I::VoteAny, S::GenerateVoteAny);
    return table;
}

} // namespace

const std::array<InstructionGenerator, Instructions::TableSize>& Instructions::Table()
{
    // A local static is initialized once, on the first call, and C++ makes other threads wait for
    // it, so no caller sees a half-filled table.
    static const std::array<InstructionGenerator, TableSize> table = BuildTable();
    return table;
}

OperationResult Instructions::Generate(CodeGenContext& context, AstOperation& operation)
{
    // The flags must go before indexing: an Add that carries the FP32 flag has to land in the same
    // slot as a plain Add. The operation keeps its full opcode, from which the generator later
    // reads the flavour.
    auto index = static_cast<std::size_t>(operation.Inst & IrInstruction::Mask);
    // The range test covers masked values beyond the table, which then take the same error path as
    // an empty slot.
    InstructionGenerator generator = index < TableSize ? Table()[index] : nullptr;
    if (generator == nullptr)
    {
        throw Common::NotImplementedException(Common::EnumToString(operation.Inst));
    }
    return generator(context, operation);
}

// Form for one-source operations with a float and perhaps an integer version. Source and result
// share one type, so FP64 Floor reads and returns FP64. It adds no precision decoration, unlike
// the binary and ternary forms.
OperationResult Instructions::GenerateUnary(CodeGenContext& context, AstOperation& operation,
                                            const UnaryEmitter& emitF, const UnaryEmitter& emitI)
{
    Flavour flavour = GetFlavour(operation);
    const UnaryEmitter& emit = flavour == Flavour::Integer ? emitI : emitF;
    CheckFlavour(emit, operation);
    AggregateType type = FlavourType(flavour);
    Instruction* x = context.Get(type, operation.GetSource(0));
    return {type, emit(context.GetType(type), x)};
}

// SPIR-V booleans are a type of their own, not integers, so logical operations ask for Bool
// sources and cannot share the S32 form.
OperationResult Instructions::GenerateUnaryBool(CodeGenContext& context, AstOperation& operation,
                                                const UnaryEmitter& emit)
{
    Instruction* x = context.Get(AggregateType::Bool, operation.GetSource(0));
    return {AggregateType::Bool, emit(context.TypeBool(), x)};
}

OperationResult Instructions::GenerateUnaryFP32(CodeGenContext& context, AstOperation& operation,
                                                const UnaryEmitter& emit)
{
    Instruction* x = context.Get(AggregateType::FP32, operation.GetSource(0));
    return {AggregateType::FP32, emit(context.TypeFP32(), x)};
}

// For operations on raw bits, where the flags are ignored and the source is viewed as S32.
OperationResult Instructions::GenerateUnaryS32(CodeGenContext& context, AstOperation& operation,
                                               const UnaryEmitter& emit)
{
    Instruction* x = context.Get(AggregateType::S32, operation.GetSource(0));
    return {AggregateType::S32, emit(context.TypeS32(), x)};
}

// Two-source counterpart of GenerateUnary, which also decorates float results.
OperationResult Instructions::GenerateBinary(CodeGenContext& context, AstOperation& operation,
                                             const BinaryEmitter& emitF, const BinaryEmitter& emitI)
{
    Flavour flavour = GetFlavour(operation);
    const BinaryEmitter& emit = flavour == Flavour::Integer ? emitI : emitF;
    CheckFlavour(emit, operation);
    AggregateType type = FlavourType(flavour);
    // The sources are fetched in separate statements because C++ leaves the evaluation order of
    // function arguments open. This way, whatever Get emits comes out in source order with every
    // compiler.
    Instruction* x = context.Get(type, operation.GetSource(0));
    Instruction* y = context.Get(type, operation.GetSource(1));
    Instruction* result = emit(context.GetType(type), x, y);
    // Contraction concerns floating-point arithmetic only, so integer results stay undecorated.
    if (flavour != Flavour::Integer)
    {
        DecoratePrecision(context, operation, result);
    }
    return {type, result};
}

OperationResult Instructions::GenerateBinaryBool(CodeGenContext& context, AstOperation& operation,
                                                 const BinaryEmitter& emit)
{
    Instruction* x = context.Get(AggregateType::Bool, operation.GetSource(0));
    Instruction* y = context.Get(AggregateType::Bool, operation.GetSource(1));
    return {AggregateType::Bool, emit(context.TypeBool(), x, y)};
}

// Serves the bitwise operations and all three shifts. Typing the operands as signed does no harm
// there, since the instruction chosen, not the operand type, defines how the bits are treated.
OperationResult Instructions::GenerateBinaryS32(CodeGenContext& context, AstOperation& operation,
                                                const BinaryEmitter& emit)
{
    Instruction* x = context.Get(AggregateType::S32, operation.GetSource(0));
    Instruction* y = context.Get(AggregateType::S32, operation.GetSource(1));
    return {AggregateType::S32, emit(context.TypeS32(), x, y)};
}

// Returning U32 rather than S32 tells the user of the result how to interpret it, for instance
// when it has to be converted.
OperationResult Instructions::GenerateBinaryU32(CodeGenContext& context, AstOperation& operation,
                                                const BinaryEmitter& emit)
{
    Instruction* x = context.Get(AggregateType::U32, operation.GetSource(0));
    Instruction* y = context.Get(AggregateType::U32, operation.GetSource(1));
    return {AggregateType::U32, emit(context.TypeU32(), x, y)};
}

// The source order is passed on unchanged: value, minimum, maximum for a clamp, and the two
// factors followed by the addend for a fused multiply-add.
OperationResult Instructions::GenerateTernary(CodeGenContext& context, AstOperation& operation,
                                              const TernaryEmitter& emitF, const TernaryEmitter& emitI)
{
    Flavour flavour = GetFlavour(operation);
    const TernaryEmitter& emit = flavour == Flavour::Integer ? emitI : emitF;
    CheckFlavour(emit, operation);
    AggregateType type = FlavourType(flavour);
    Instruction* x = context.Get(type, operation.GetSource(0));
    Instruction* y = context.Get(type, operation.GetSource(1));
    Instruction* z = context.Get(type, operation.GetSource(2));
    Instruction* result = emit(context.GetType(type), x, y, z);
    if (flavour != Flavour::Integer)
    {
        DecoratePrecision(context, operation, result);
    }
    return {type, result};
}

// Shared by ClampU32, with value, minimum and maximum, and by BitfieldExtractU32, with value,
// offset and count. In the extract the unsigned value makes the upper bits zero.
OperationResult Instructions::GenerateTernaryU32(CodeGenContext& context, AstOperation& operation,
                                                 const TernaryEmitter& emit)
{
    Instruction* x = context.Get(AggregateType::U32, operation.GetSource(0));
    Instruction* y = context.Get(AggregateType::U32, operation.GetSource(1));
    Instruction* z = context.Get(AggregateType::U32, operation.GetSource(2));
    return {AggregateType::U32, emit(context.TypeU32(), x, y, z)};
}

// Only the value is signed, offset and count being unsigned, which is why the all-U32 form does
// not fit. The top bit of the field is copied upwards: offset 4 and count 4 of 0xF0 give -1 here,
// where the unsigned extract gives 15.
OperationResult Instructions::GenerateBitfieldExtractS32(CodeGenContext& context, AstOperation& operation,
                                                         const TernaryEmitter& emit)
{
    Instruction* value = context.Get(AggregateType::S32, operation.GetSource(0));
    Instruction* offset = context.Get(AggregateType::U32, operation.GetSource(1));
    Instruction* count = context.Get(AggregateType::U32, operation.GetSource(2));
    return {AggregateType::S32, emit(context.TypeS32(), value, offset, count)};
}

// Replaces count bits of base, starting at offset, with the low bits of insert. Base 0xFFFF,
// insert 0xA, offset 4 and count 4 give 0xFFAF. SPIR-V wants base, insert and result in one type,
// here U32.
OperationResult Instructions::GenerateBitfieldInsert(CodeGenContext& context, AstOperation& operation,
                                                     const QuaternaryEmitter& emit)
{
    Instruction* base = context.Get(AggregateType::U32, operation.GetSource(0));
    Instruction* insert = context.Get(AggregateType::U32, operation.GetSource(1));
    Instruction* offset = context.Get(AggregateType::U32, operation.GetSource(2));
    Instruction* count = context.Get(AggregateType::U32, operation.GetSource(3));
    return {AggregateType::U32, emit(context.TypeU32(), base, insert, offset, count)};
}

// The flavour sets only the operand type; the result is Bool whatever is compared. Each comparison
// that uses this form supplies both emitters, so there is no CheckFlavour call, and an emitter
// left empty would not be caught here.
OperationResult Instructions::GenerateCompare(CodeGenContext& context, AstOperation& operation,
                                              const BinaryEmitter& emitF, const BinaryEmitter& emitI)
{
    Flavour flavour = GetFlavour(operation);
    const BinaryEmitter& emit = flavour == Flavour::Integer ? emitI : emitF;
    AggregateType type = FlavourType(flavour);
    Instruction* x = context.Get(type, operation.GetSource(0));
    Instruction* y = context.Get(type, operation.GetSource(1));
    return {AggregateType::Bool, emit(context.TypeBool(), x, y)};
}

// Needed beside the signed form because order depends on the sign: 0xFFFFFFFF less than 1 is true
// as S32 and false as U32. Equality does not, so it has no U32 version.
OperationResult Instructions::GenerateCompareU32(CodeGenContext& context, AstOperation& operation,
                                                 const BinaryEmitter& emit)
{
    Instruction* x = context.Get(AggregateType::U32, operation.GetSource(0));
    Instruction* y = context.Get(AggregateType::U32, operation.GetSource(1));
    return {AggregateType::Bool, emit(context.TypeBool(), x, y)};
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
