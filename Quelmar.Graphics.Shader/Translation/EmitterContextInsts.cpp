/*
 * Turns single IR instructions into function calls: a helper takes operands that already exist,
 * builds the operation, appends it to the context's operation list and hands back the operand that
 * will hold the result. Emitters therefore write guest instructions as nested expressions, and the
 * order in which the helpers run is the order of the emitted code. Value-producing helpers mostly
 * go through Append, stores through AppendStore and texture or image operations through
 * NewTexture. No state is kept here; what accumulates lives in the EmitterContext passed in.
 * Integer and floating-point forms often share one instruction and differ only in a type bit
 * combined with it.
 */
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"

#include <bit>

namespace Quelmar::Graphics::Shader::Translation
{

using IntermediateRepresentation::NewOperation;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandList;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::TextureOperation;

namespace
{

// The result goes to a fresh local, so a helper never overwrites an operand the caller still
// holds. Returning that local is what lets calls nest: in FPAdd(context, FPMultiply(context, x,
// y), z) the multiply is appended before the add that reads it. C++ leaves the order of two
// sibling arguments open, so when both append operations whose relative order matters, such as
// loads and atomics, emit them in separate statements first.
Operand* Append(EmitterContext& context, Instruction inst, std::initializer_list<Operand*> sources)
{
    Operand* dest = OperandHelper::Local();
    context.Add(NewOperation(inst, dest, sources));
    return dest;
}

// Same as above for operations that touch memory or shader inputs and outputs: the storage kind is
// kept on the operation itself, not among its sources, so one Load or AtomicAdd instruction serves
// different storages.
Operand* Append(EmitterContext& context, Instruction inst, StorageKind kind,
                std::initializer_list<Operand*> sources)
{
    Operand* dest = OperandHelper::Local();
    context.Add(NewOperation(inst, kind, dest, sources));
    return dest;
}

// The argument is a raw 32-bit pattern. Floats and unsigned words are passed as their bits, and
// the instruction that reads the constant decides how they are interpreted.
Operand* Const(std::int32_t value)
{
    return OperandHelper::Const(value);
}

} // namespace

Operand* BitCount(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::BitCount, {a});
}

Operand* BitfieldReverse(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::BitfieldReverse, {a});
}

Operand* BitwiseNot(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::BitwiseNot, {a});
}

Operand* FindLSB(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::FindLSB, {a});
}

Operand* FindMSBS32(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::FindMSBS32, {a});
}

Operand* FindMSBU32(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::FindMSBU32, {a});
}

// Without a type bit the instruction works on integers; FPAbsolute emits the same Absolute with a
// floating-point bit added. The same holds for Negate, Add, Subtract, Multiply, Clamp and the
// plain comparisons, so dropping the bit silently changes the meaning of the operation.
Operand* IAbsolute(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::Absolute, {a});
}

Operand* INegate(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::Negate, {a});
}

Operand* VoteAll(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::VoteAll, {a});
}

Operand* VoteAllEqual(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::VoteAllEqual, {a});
}

Operand* VoteAny(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::VoteAny, {a});
}

// Conversions name both their source and destination types in the instruction, so no type bit is
// combined with them, and a new pair of types needs an instruction of its own.
Operand* FP32ConvertToFP64(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::ConvertFP32ToFP64, {a});
}

Operand* FP64ConvertToFP32(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::ConvertFP64ToFP32, {a});
}

Operand* FP32ConvertToS32(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::ConvertFP32ToS32, {a});
}

Operand* FP32ConvertToU32(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::ConvertFP32ToU32, {a});
}

Operand* FP64ConvertToS32(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::ConvertFP64ToS32, {a});
}

Operand* FP64ConvertToU32(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::ConvertFP64ToU32, {a});
}

Operand* IConvertS32ToFP32(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::ConvertS32ToFP32, {a});
}

Operand* IConvertS32ToFP64(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::ConvertS32ToFP64, {a});
}

Operand* IConvertU32ToFP32(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::ConvertU32ToFP32, {a});
}

Operand* IConvertU32ToFP64(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::ConvertU32ToFP64, {a});
}

Operand* Copy(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::Copy, {a});
}

// The precision is fixed to FP32 here and in the exponent, logarithm, sine and square root
// helpers, which take no fp argument. A double has to be converted with FP64ConvertToFP32 before
// it is passed in.
Operand* FPCosine(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::Cosine | Instruction::FP32, {a});
}

Operand* FPExponentB2(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::ExponentB2 | Instruction::FP32, {a});
}

Operand* FPLogarithmB2(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::LogarithmB2 | Instruction::FP32, {a});
}

Operand* FPSine(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::Sine | Instruction::FP32, {a});
}

Operand* FPSquareRoot(EmitterContext& context, Operand* a)
{
    return Append(context, Instruction::SquareRoot | Instruction::FP32, {a});
}

// From here on the caller chooses the precision through fp, which is combined into the
// instruction. It has to agree with the operands: with FP64, they must be double values such as
// PackDouble2x32 produces, not single 32-bit words.
Operand* FPAbsolute(EmitterContext& context, Operand* a, Instruction fp)
{
    return Append(context, Instruction::Absolute | fp, {a});
}

Operand* FPCeiling(EmitterContext& context, Operand* a, Instruction fp)
{
    return Append(context, Instruction::Ceiling | fp, {a});
}

Operand* FPFloor(EmitterContext& context, Operand* a, Instruction fp)
{
    return Append(context, Instruction::Floor | fp, {a});
}

Operand* FPNegate(EmitterContext& context, Operand* a, Instruction fp)
{
    return Append(context, Instruction::Negate | fp, {a});
}

Operand* FPReciprocalSquareRoot(EmitterContext& context, Operand* a, Instruction fp)
{
    return Append(context, Instruction::ReciprocalSquareRoot | fp, {a});
}

Operand* FPRound(EmitterContext& context, Operand* a, Instruction fp)
{
    return Append(context, Instruction::Round | fp, {a});
}

Operand* FPTruncate(EmitterContext& context, Operand* a, Instruction fp)
{
    return Append(context, Instruction::Truncate | fp, {a});
}

Operand* IsNan(EmitterContext& context, Operand* a, Instruction fp)
{
    return Append(context, Instruction::IsNan | fp, {a});
}

Operand* FPAdd(EmitterContext& context, Operand* a, Operand* b, Instruction fp)
{
    return Append(context, Instruction::Add | fp, {a, b});
}

Operand* FPSubtract(EmitterContext& context, Operand* a, Operand* b, Instruction fp)
{
    return Append(context, Instruction::Subtract | fp, {a, b});
}

Operand* FPMultiply(EmitterContext& context, Operand* a, Operand* b, Instruction fp)
{
    return Append(context, Instruction::Multiply | fp, {a, b});
}

Operand* FPDivide(EmitterContext& context, Operand* a, Operand* b, Instruction fp)
{
    return Append(context, Instruction::Divide | fp, {a, b});
}

Operand* FPModulo(EmitterContext& context, Operand* a, Operand* b, Instruction fp)
{
    return Append(context, Instruction::Modulo | fp, {a, b});
}

Operand* FPMaximum(EmitterContext& context, Operand* a, Operand* b, Instruction fp)
{
    return Append(context, Instruction::Maximum | fp, {a, b});
}

Operand* FPMinimum(EmitterContext& context, Operand* a, Operand* b, Instruction fp)
{
    return Append(context, Instruction::Minimum | fp, {a, b});
}

// Shares CompareEqual with ICompareEqual, and the type bit matters even for equality: as floats,
// 0.0 and -0.0 are equal and a NaN differs from itself, while an integer comparison of the same
// bits says the opposite.
Operand* FPCompareEqual(EmitterContext& context, Operand* a, Operand* b, Instruction fp)
{
    return Append(context, Instruction::CompareEqual | fp, {a, b});
}

Operand* FPCompareLess(EmitterContext& context, Operand* a, Operand* b, Instruction fp)
{
    return Append(context, Instruction::CompareLess | fp, {a, b});
}

// The sources keep the order a, b, c, with c as the addend: the result is a * b + c as one
// operation, not a multiply followed by an add.
Operand* FPFusedMultiplyAdd(EmitterContext& context, Operand* a, Operand* b, Operand* c, Instruction fp)
{
    return Append(context, Instruction::FusedMultiplyAdd | fp, {a, b, c});
}

// Clamps to the range 0 to 1. The precision is tested by equality, so fp has to be exactly FP64 to
// get double bounds; any other value takes the 32-bit path below.
Operand* FPSaturate(EmitterContext& context, Operand* a, Instruction fp)
{
    if (fp == Instruction::FP64)
    {
        // A constant operand made by Const carries only 32 bits, so the double bounds are
        // assembled by two pack operations. They are appended ahead of the clamp that reads them.
        Operand* lower = PackDouble2x32(context, 0.0);
        Operand* upper = PackDouble2x32(context, 1.0);
        return Append(context, Instruction::Clamp | fp, {a, lower, upper});
    }
    // The bounds are float bit patterns: 0 is 0.0f and 0x3F800000 is 1.0f. Writing Const(1)
    // instead would give a tiny denormal as the upper bound, not one.
    return Append(context, Instruction::Clamp | fp, {a, Const(0), Const(0x3F800000)});
}

// The mask is known at translation time and travels as a constant third source. Unlike the other
// FP helpers, this one adds no type bit to the instruction.
Operand* FPSwizzleAdd(EmitterContext& context, Operand* a, Operand* b, std::int32_t mask)
{
    return Append(context, Instruction::SwizzleAdd, {a, b, Const(mask)});
}

// One form serves signed and unsigned values, since two's complement addition gives the same low
// bits for both. Subtraction and the low half of a multiplication work the same way.
Operand* IAdd(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::Add, {a, b});
}

Operand* ISubtract(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::Subtract, {a, b});
}

Operand* IMultiply(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::Multiply, {a, b});
}

// The high half of a product depends on the sign, hence two instructions. For 0xFFFFFFFF times 2
// the signed form sees -1 * 2 and gives 0xFFFFFFFF, while the unsigned form gives 1.
Operand* MultiplyHighS32(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::MultiplyHighS32, {a, b});
}

Operand* MultiplyHighU32(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::MultiplyHighU32, {a, b});
}

// Plain Maximum without a type bit is the signed integer form; the unsigned one has its own
// instruction. Between 0xFFFFFFFF and 1, this picks 1 because the first reads as -1, and
// IMaximumU32 picks 0xFFFFFFFF. Minimum and Clamp are split in the same way.
Operand* IMaximumS32(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::Maximum, {a, b});
}

Operand* IMaximumU32(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::MaximumU32, {a, b});
}

Operand* IMinimumS32(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::Minimum, {a, b});
}

Operand* IMinimumU32(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::MinimumU32, {a, b});
}

Operand* BitwiseAnd(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::BitwiseAnd, {a, b});
}

Operand* BitwiseExclusiveOr(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::BitwiseExclusiveOr, {a, b});
}

Operand* BitwiseOr(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::BitwiseOr, {a, b});
}

Operand* ShiftLeft(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::ShiftLeft, {a, b});
}

// Fills with the sign bit, where ShiftRightU32 fills with zeros: 0xFFFFFFF8 shifted by 1 becomes
// 0xFFFFFFFC (-8 to -4) here and 0x7FFFFFFC there.
Operand* ShiftRightS32(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::ShiftRightS32, {a, b});
}

Operand* ShiftRightU32(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::ShiftRightU32, {a, b});
}

Operand* PackHalf2x16(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::PackHalf2x16, {a, b});
}

// Takes the low word first and the high word second, the order in which the overload for a double
// constant passes them. Swapping them still yields a valid operand, but a different number.
Operand* PackDouble2x32(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::PackDouble2x32, {a, b});
}

// Form with a single result. The overload with three sources returns two results and goes through
// the pair version of Add.
Operand* Shuffle(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::Shuffle, {a, b});
}

Operand* ICompareEqual(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::CompareEqual, {a, b});
}

Operand* ICompareNotEqual(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::CompareNotEqual, {a, b});
}

// Signed, like ICompareGreater and ICompareGreaterOrEqual. Addresses, sizes and other unsigned
// values need the Unsigned helpers: 0x80000000 is less than 1 here, but greater than 1 for
// ICompareGreaterUnsigned.
Operand* ICompareLess(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::CompareLess, {a, b});
}

Operand* ICompareGreater(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::CompareGreater, {a, b});
}

Operand* ICompareGreaterOrEqual(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::CompareGreaterOrEqual, {a, b});
}

Operand* ICompareLessUnsigned(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::CompareLessU32, {a, b});
}

Operand* ICompareLessOrEqualUnsigned(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::CompareLessOrEqualU32, {a, b});
}

Operand* ICompareGreaterUnsigned(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::CompareGreaterU32, {a, b});
}

Operand* ICompareGreaterOrEqualUnsigned(EmitterContext& context, Operand* a, Operand* b)
{
    return Append(context, Instruction::CompareGreaterOrEqualU32, {a, b});
}

// Emits a double known at translation time as a pack of two constant words, because constants are
// 32 bits wide.
Operand* PackDouble2x32(EmitterContext& context, double v)
{
    // Reinterprets the bits rather than converting the number; a numeric cast would turn 0.5 into
    // 0.
    std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    // The narrowing cast keeps the low word and the shift brings the high one down. For 1.0 the
    // bits are 0x3FF0000000000000, which gives the sources 0 and 0x3FF00000. The outer casts only
    // fit the words to the signed parameter of Const.
    return Append(context, Instruction::PackDouble2x32,
                  {Const(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits))),
                   Const(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32)))});
}

Operand* BitfieldExtractS32(EmitterContext& context, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::BitfieldExtractS32, {a, b, c});
}

Operand* BitfieldExtractU32(EmitterContext& context, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::BitfieldExtractU32, {a, b, c});
}

// Both alternatives are operands that already exist, so the operations computing them stand in the
// list whichever one is selected. Code with side effects that must run conditionally needs a
// branch instead.
Operand* ConditionalSelect(EmitterContext& context, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::ConditionalSelect, {a, b, c});
}

Operand* IClampS32(EmitterContext& context, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::Clamp, {a, b, c});
}

Operand* IClampU32(EmitterContext& context, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::ClampU32, {a, b, c});
}

Operand* BitfieldInsert(EmitterContext& context, Operand* a, Operand* b, Operand* c, Operand* d)
{
    return Append(context, Instruction::BitfieldInsert, {a, b, c, d});
}

// Built by hand because Append has no way to set Index. The index is a field of the operation, not
// a source, so it must be known at translation time.
Operand* Ballot(EmitterContext& context, Operand* a, std::int32_t index)
{
    Operand* dest = OperandHelper::Local();
    Operation* operation = NewOperation(Instruction::Ballot, dest, {a});
    operation->Index = index;
    context.Add(operation);
    return dest;
}

// Gives one 32-bit word of the double, chosen by index, so splitting a double completely takes two
// calls on the same operand.
Operand* UnpackDouble2x32(EmitterContext& context, Operand* a, std::int32_t index)
{
    Operand* dest = OperandHelper::Local();
    Operation* operation = NewOperation(Instruction::UnpackDouble2x32, dest, {a});
    operation->Index = index;
    context.Add(operation);
    return dest;
}

// Index chooses which of the two packed halves is extracted; as with the double version, getting
// both takes two operations.
Operand* UnpackHalf2x16(EmitterContext& context, Operand* a, std::int32_t index)
{
    Operand* dest = OperandHelper::Local();
    Operation* operation = NewOperation(Instruction::UnpackHalf2x16, dest, {a});
    operation->Index = index;
    context.Add(operation);
    return dest;
}

// These shuffles produce two results from one operation. The two locals are created inside braces,
// so they are made left to right, and the returned pair keeps the order of the operation's
// destinations.
std::pair<Operand*, Operand*> Shuffle(EmitterContext& context, Operand* a, Operand* b, Operand* c)
{
    Operand* sources[] = {a, b, c};
    return context.Add(Instruction::Shuffle, {OperandHelper::Local(), OperandHelper::Local()}, sources);
}

std::pair<Operand*, Operand*> ShuffleDown(EmitterContext& context, Operand* a, Operand* b, Operand* c)
{
    Operand* sources[] = {a, b, c};
    return context.Add(Instruction::ShuffleDown, {OperandHelper::Local(), OperandHelper::Local()}, sources);
}

std::pair<Operand*, Operand*> ShuffleUp(EmitterContext& context, Operand* a, Operand* b, Operand* c)
{
    Operand* sources[] = {a, b, c};
    return context.Add(Instruction::ShuffleUp, {OperandHelper::Local(), OperandHelper::Local()}, sources);
}

std::pair<Operand*, Operand*> ShuffleXor(EmitterContext& context, Operand* a, Operand* b, Operand* c)
{
    Operand* sources[] = {a, b, c};
    return context.Add(Instruction::ShuffleXor, {OperandHelper::Local(), OperandHelper::Local()}, sources);
}

// Writes to a destination chosen by the caller, where the overload with one operand creates a new
// local. Use this one to assign to an operand that other code will read later. The destination
// must not be null, as its type is read first.
void Copy(EmitterContext& context, Operand* d, Operand* a)
{
    // A constant cannot be written, so a copy to one is dropped and nothing is appended. Callers
    // can thus pass a destination that turned out to be constant without testing for it.
    if (d->Type == IntermediateRepresentation::OperandType::Constant)
    {
        return;
    }
    context.Add(NewOperation(Instruction::Copy, d, {a}));
}

// The label takes the destination slot and the condition is the only source. What comes back is
// the same label, not a computed value.
Operand* BranchIfFalse(EmitterContext& context, Operand* label, Operand* cond)
{
    context.Add(NewOperation(Instruction::BranchIfFalse, label, {cond}));
    return label;
}

Operand* BranchIfTrue(EmitterContext& context, Operand* label, Operand* cond)
{
    context.Add(NewOperation(Instruction::BranchIfTrue, label, {cond}));
    return label;
}

// A return yields nothing inside this function, so the destination is null and the returned value
// is a source.
void Return(EmitterContext& context, Operand* a)
{
    context.Add(NewOperation(Instruction::Return, nullptr, {a}));
}

// The operands reach the instruction in the order given; this layer does not check that their
// number and meaning suit the storage kind.
Operand* AtomicAdd(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::AtomicAdd, kind, {a, b, c});
}

// Puts n in front of the other sources as a constant: n = 2 gives the sources {2, a, b, c}. The
// other atomics come in the same two forms.
Operand* AtomicAdd(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                   Operand* c)
{
    return Append(context, Instruction::AtomicAdd, kind, {Const(n), a, b, c});
}

Operand* AtomicAnd(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::AtomicAnd, kind, {a, b, c});
}

Operand* AtomicAnd(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                   Operand* c)
{
    return Append(context, Instruction::AtomicAnd, kind, {Const(n), a, b, c});
}

// Atomic minimum and maximum name the sign in both variants, whereas the ordinary Maximum and
// Minimum leave it out for signed values.
Operand* AtomicMaxS32(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::AtomicMaxS32, kind, {a, b, c});
}

Operand* AtomicMaxS32(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                      Operand* c)
{
    return Append(context, Instruction::AtomicMaxS32, kind, {Const(n), a, b, c});
}

Operand* AtomicMaxU32(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::AtomicMaxU32, kind, {a, b, c});
}

Operand* AtomicMaxU32(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                      Operand* c)
{
    return Append(context, Instruction::AtomicMaxU32, kind, {Const(n), a, b, c});
}

Operand* AtomicMinS32(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::AtomicMinS32, kind, {a, b, c});
}

Operand* AtomicMinS32(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                      Operand* c)
{
    return Append(context, Instruction::AtomicMinS32, kind, {Const(n), a, b, c});
}

Operand* AtomicMinU32(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::AtomicMinU32, kind, {a, b, c});
}

Operand* AtomicMinU32(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                      Operand* c)
{
    return Append(context, Instruction::AtomicMinU32, kind, {Const(n), a, b, c});
}

Operand* AtomicOr(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::AtomicOr, kind, {a, b, c});
}

Operand* AtomicOr(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                  Operand* c)
{
    return Append(context, Instruction::AtomicOr, kind, {Const(n), a, b, c});
}

Operand* AtomicSwap(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::AtomicSwap, kind, {a, b, c});
}

Operand* AtomicSwap(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                    Operand* c)
{
    return Append(context, Instruction::AtomicSwap, kind, {Const(n), a, b, c});
}

Operand* AtomicXor(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::AtomicXor, kind, {a, b, c});
}

Operand* AtomicXor(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b,
                   Operand* c)
{
    return Append(context, Instruction::AtomicXor, kind, {Const(n), a, b, c});
}

// Takes one operand more than the other atomics. All four are forwarded in the order given, so the
// caller has to keep the order the instruction expects.
Operand* AtomicCompareAndSwap(EmitterContext& context, StorageKind kind, Operand* a, Operand* b, Operand* c,
                              Operand* d)
{
    return Append(context, Instruction::AtomicCompareAndSwap, kind, {a, b, c, d});
}

Operand* AtomicCompareAndSwap(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a,
                              Operand* b, Operand* c, Operand* d)
{
    return Append(context, Instruction::AtomicCompareAndSwap, kind, {Const(n), a, b, c, d});
}

Operand* Load(EmitterContext& context, StorageKind kind, Operand* a, Operand* b)
{
    return Append(context, Instruction::Load, kind, {a, b});
}

// The number n becomes the first source as a constant. With a literal 0 in this position the
// overloads taking n are chosen over the one taking two operands, since an exact integer match
// beats a null pointer conversion.
Operand* Load(EmitterContext& context, StorageKind kind, std::int32_t n)
{
    return Append(context, Instruction::Load, kind, {Const(n)});
}

Operand* Load(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a)
{
    return Append(context, Instruction::Load, kind, {Const(n), a});
}

Operand* Load(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b)
{
    return Append(context, Instruction::Load, kind, {Const(n), a, b});
}

Operand* Load(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b, Operand* c)
{
    return Append(context, Instruction::Load, kind, {Const(n), a, b, c});
}

// The variable is passed on as its enum value through the overload taking n, so a load of an
// IoVariable has the variable's number as its first source, followed by any further operands.
Operand* Load(EmitterContext& context, StorageKind kind, IoVariable variable)
{
    return Load(context, kind, static_cast<std::int32_t>(variable));
}

Operand* Load(EmitterContext& context, StorageKind kind, IoVariable variable, Operand* a)
{
    return Load(context, kind, static_cast<std::int32_t>(variable), a);
}

Operand* Load(EmitterContext& context, StorageKind kind, IoVariable variable, Operand* a, Operand* b)
{
    return Load(context, kind, static_cast<std::int32_t>(variable), a, b);
}

Operand* Load(EmitterContext& context, StorageKind kind, IoVariable variable, Operand* a, Operand* b,
              Operand* c)
{
    return Load(context, kind, static_cast<std::int32_t>(variable), a, b, c);
}

namespace
{

// Common part of the stores. The sources are laid out as first, then the index if there is one,
// then rest, whose last operand is the value to store in the callers below.
void AppendStore(EmitterContext& context, StorageKind kind, Operand* first, Operand* index,
                 std::initializer_list<Operand*> rest)
{
    // Filled by hand because an initializer list cannot leave out an element at run time. The
    // longest layout in use is first, index, a, b and v, which takes five of the six slots; a
    // longer overload has to enlarge the array.
    Operand* sources[6];
    std::size_t count = 0;
    sources[count++] = first;
    // A null index takes no slot, so the operands after it move up. With a null index and {v}, the
    // sources are {first, v}; with an index they are {first, index, v}. Operands in rest are not
    // tested this way and are stored as they are.
    if (index)
    {
        sources[count++] = index;
    }
    for (Operand* operand : rest)
    {
        sources[count++] = operand;
    }
    // A store produces no value, hence the null destination. Only the count filled entries are
    // passed, not the whole array.
    context.Add(Common::New<Operation>(Instruction::Store, kind, nullptr, OperandList(sources, count)));
}

} // namespace

void Store(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* v)
{
    AppendStore(context, kind, Const(n), nullptr, {v});
}

// Here a is a required operand and goes in rest, so it is not skipped when null, unlike the index
// of the IoVariable overloads.
void Store(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* v)
{
    AppendStore(context, kind, Const(n), nullptr, {a, v});
}

void Store(EmitterContext& context, StorageKind kind, std::int32_t n, Operand* a, Operand* b, Operand* v)
{
    AppendStore(context, kind, Const(n), nullptr, {a, b, v});
}

// Pass null for index when the variable is accessed without one. In the overloads below it also
// comes right after the variable, ahead of a and b, so a call with no index still has to give the
// null explicitly.
void Store(EmitterContext& context, StorageKind kind, IoVariable variable, Operand* index, Operand* v)
{
    AppendStore(context, kind, Const(static_cast<std::int32_t>(variable)), index, {v});
}

void Store(EmitterContext& context, StorageKind kind, IoVariable variable, Operand* index, Operand* a,
           Operand* v)
{
    AppendStore(context, kind, Const(static_cast<std::int32_t>(variable)), index, {a, v});
}

void Store(EmitterContext& context, StorageKind kind, IoVariable variable, Operand* index, Operand* a,
           Operand* b, Operand* v)
{
    AppendStore(context, kind, Const(static_cast<std::int32_t>(variable)), index, {a, b, v});
}

namespace
{

// Splits the binding pair into set and binding for the operation. The index argument has several
// uses: sampling and image loads put their component mask in it, size and Lod queries their index,
// and the remaining operations 0.
TextureOperation* NewTexture(Instruction inst, SamplerType type, TextureFormat format, TextureFlags flags,
                             SetBindingPair binding, std::int32_t index, OperandList dests,
                             OperandList sources)
{
    return Common::New<TextureOperation>(inst, type, format, flags, binding.SetIndex, binding.Binding, index,
                                         dests, sources);
}

} // namespace

// The caller supplies the destinations, since a sample can write several components; they should
// correspond to the bits set in componentMask. The format is Unknown because only the image
// operations below are given one.
void TextureSample(EmitterContext& context, SamplerType type, TextureFlags flags, SetBindingPair binding,
                   std::int32_t componentMask, OperandList dests, OperandList sources)
{
    context.Add(NewTexture(Instruction::TextureSample, type, TextureFormat::Unknown, flags, binding,
                           componentMask, dests, sources));
}

// Returns a single value chosen by index, so a caller that needs several dimensions of the size
// issues one query for each.
Operand* TextureQuerySize(EmitterContext& context, SamplerType type, TextureFlags flags,
                          SetBindingPair binding, std::int32_t index, OperandList sources)
{
    Operand* dest = OperandHelper::Local();
    // The lone destination is passed as a list of one element, the shape texture operations take
    // even for a single result.
    context.Add(NewTexture(Instruction::TextureQuerySize, type, TextureFormat::Unknown, flags, binding, index,
                           OperandList(&dest, 1), sources));
    return dest;
}

// Like the size query, it gives one result per call, and index selects which one.
Operand* Lod(EmitterContext& context, SamplerType type, TextureFlags flags, SetBindingPair binding,
             std::int32_t index, OperandList sources)
{
    Operand* dest = OperandHelper::Local();
    context.Add(NewTexture(Instruction::Lod, type, TextureFormat::Unknown, flags, binding, index,
                           OperandList(&dest, 1), sources));
    return dest;
}

// There is only one value to ask for, so the index is fixed at 0.
Operand* TextureQuerySamples(EmitterContext& context, SamplerType type, TextureFlags flags,
                             SetBindingPair binding, OperandList sources)
{
    Operand* dest = OperandHelper::Local();
    context.Add(NewTexture(Instruction::TextureQuerySamples, type, TextureFormat::Unknown, flags, binding, 0,
                           OperandList(&dest, 1), sources));
    return dest;
}

// Unlike sampling, an image access carries the texel format given by the caller. The destinations
// also come from the caller and go with componentMask.
void ImageLoad(EmitterContext& context, SamplerType type, TextureFormat format, TextureFlags flags,
               SetBindingPair binding, std::int32_t componentMask, OperandList dests, OperandList sources)
{
    context.Add(
        NewTexture(Instruction::ImageLoad, type, format, flags, binding, componentMask, dests, sources));
}

// Has no results, so the destination list is empty; the values to write are among the sources,
// along with the coordinates.
void ImageStore(EmitterContext& context, SamplerType type, TextureFormat format, TextureFlags flags,
                SetBindingPair binding, OperandList sources)
{
    context.Add(NewTexture(Instruction::ImageStore, type, format, flags, binding, 0, OperandList{}, sources));
}

// Returns its result in a fresh local like the Atomic helpers, but builds a texture operation, so
// the target is identified by the binding pair instead of a storage kind.
Operand* ImageAtomic(EmitterContext& context, SamplerType type, TextureFormat format, TextureFlags flags,
                     SetBindingPair binding, OperandList sources)
{
    Operand* dest = OperandHelper::Local();
    context.Add(NewTexture(Instruction::ImageAtomic, type, format, flags, binding, 0, OperandList(&dest, 1),
                           sources));
    return dest;
}

} // namespace Quelmar::Graphics::Shader::Translation
