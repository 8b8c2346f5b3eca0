// Emitters of conversions, composites, arithmetic, logic, comparisons, bit
// fields and subgroup operations.
#include "Spv.Builder/Module.h"

namespace Spv::Builder
{

// Appends one instruction to the current end of the function code per call and returns its record,
// which the caller then passes as an operand to later emitters; call order is therefore
// instruction order. Each body picks an opcode and passes its operands through EmitResult in
// SPIR-V order. VectorShuffle, CompositeConstruct and CompositeExtract also extend the returned
// record, because their operand lists vary in length. The bodies don't compare operand types with
// the result type, so choosing the signed, unsigned or float form that fits the operands is left
// to the caller.
Instruction* Module::ConvertFToU(Instruction* resultType, Instruction* floatValue)
{
    return EmitResult(Op::OpConvertFToU, resultType, {floatValue});
}

// Rounds toward zero, so -1.7 becomes -1. A value that doesn't fit the result type gives an
// undefined result, so clamp first where the input range is open.
Instruction* Module::ConvertFToS(Instruction* resultType, Instruction* floatValue)
{
    return EmitResult(Op::OpConvertFToS, resultType, {floatValue});
}

// The opcode, not the operand's declared type, decides how the bits are read: 0xFFFFFFFF converts
// to -1.0 here, but to about 4.29e9 through ConvertUToF.
Instruction* Module::ConvertSToF(Instruction* resultType, Instruction* signedValue)
{
    return EmitResult(Op::OpConvertSToF, resultType, {signedValue});
}

Instruction* Module::ConvertUToF(Instruction* resultType, Instruction* unsignedValue)
{
    return EmitResult(Op::OpConvertUToF, resultType, {unsignedValue});
}

// Changes the width of an unsigned integer: widening fills with zeros and narrowing keeps the low
// bits, so 0x12345 becomes 0x2345 in 16 bits. SPIR-V requires the two widths to differ; for the
// same width use Bitcast or the value itself.
Instruction* Module::UConvert(Instruction* resultType, Instruction* unsignedValue)
{
    return EmitResult(Op::OpUConvert, resultType, {unsignedValue});
}

// Changes float precision, for example 32 to 16 bits. As with UConvert, source and result widths
// must differ.
Instruction* Module::FConvert(Instruction* resultType, Instruction* floatValue)
{
    return EmitResult(Op::OpFConvert, resultType, {floatValue});
}

// Turns an integer into a physical address, so it is valid only in a module whose addressing model
// has physical pointers; the default set in Module is Logical.
Instruction* Module::ConvertUToPtr(Instruction* resultType, Instruction* integerValue)
{
    return EmitResult(Op::OpConvertUToPtr, resultType, {integerValue});
}

// Reinterprets the bits without converting the value: float 1.0 becomes the integer 0x3F800000.
// Both types must have the same total number of bits.
Instruction* Module::Bitcast(Instruction* resultType, Instruction* operand)
{
    return EmitResult(Op::OpBitcast, resultType, {operand});
}

// The index is an id, so it may be computed at run time; an index past the last component gives an
// undefined value. CompositeExtract takes literal indexes instead.
Instruction* Module::VectorExtractDynamic(Instruction* resultType, Instruction* vector, Instruction* index)
{
    return EmitResult(Op::OpVectorExtractDynamic, resultType, {vector, index});
}

Instruction* Module::VectorShuffle(Instruction* resultType, Instruction* vector1, Instruction* vector2,
                                   Sequence<Literal> components)
{
    // The record is already in the function code when this returns; the loop below completes that
    // same record, so the selectors land after the two vectors, where SPIR-V expects them.
    Instruction* shuffle = EmitResult(Op::OpVectorShuffle, resultType, {vector1, vector2});
    for (const Literal& component : components)
    {
        // Selectors are literal words, not ids, and count through vector1 and then vector2. With
        // two four-component vectors, {0, 1, 4, 5} takes the first two components of each. There
        // must be one selector per component of the result type.
        shuffle->AddOperand(CreateLiteral(component));
    }
    return shuffle;
}

Instruction* Module::CompositeConstruct(Instruction* resultType, Sequence<Instruction*> constituents)
{
    // Starts with no operands, since the number of constituents is known only at run time; the
    // loop adds them in member order. SPIR-V lets a vector be built from smaller vectors, so the
    // number of constituents can be below the component count: a four-component result may come
    // from two pairs.
    Instruction* construct = EmitResult(Op::OpCompositeConstruct, resultType, {});
    for (Instruction* constituent : constituents)
    {
        construct->AddOperand(constituent);
    }
    return construct;
}

Instruction* Module::CompositeExtract(Instruction* resultType, Instruction* composite,
                                      Sequence<Literal> indexes)
{
    Instruction* extract = EmitResult(Op::OpCompositeExtract, resultType, {composite});
    for (const Literal& index : indexes)
    {
        // Each index goes one level deeper, outermost first: {1, 2} on a struct picks member 1 and
        // then element 2 of it. The result type must be that of the part reached by the last
        // index.
        extract->AddOperand(CreateLiteral(index));
    }
    return extract;
}

// Two's complement negation: the most negative value has no positive counterpart, so 0x80000000
// stays 0x80000000.
Instruction* Module::SNegate(Instruction* resultType, Instruction* operand)
{
    return EmitResult(Op::OpSNegate, resultType, {operand});
}

Instruction* Module::FNegate(Instruction* resultType, Instruction* operand)
{
    return EmitResult(Op::OpFNegate, resultType, {operand});
}

// Inverts every bit of an integer, so 0 becomes 0xFFFFFFFF in 32 bits. Booleans need LogicalNot.
Instruction* Module::Not(Instruction* resultType, Instruction* operand)
{
    return EmitResult(Op::OpNot, resultType, {operand});
}

Instruction* Module::BitReverse(Instruction* resultType, Instruction* base)
{
    return EmitResult(Op::OpBitReverse, resultType, {base});
}

Instruction* Module::BitCount(Instruction* resultType, Instruction* base)
{
    return EmitResult(Op::OpBitCount, resultType, {base});
}

Instruction* Module::IsNan(Instruction* resultType, Instruction* x)
{
    return EmitResult(Op::OpIsNan, resultType, {x});
}

Instruction* Module::LogicalNot(Instruction* resultType, Instruction* operand)
{
    return EmitResult(Op::OpLogicalNot, resultType, {operand});
}

// Derivatives compare neighbouring fragment invocations, so where the call is placed matters:
// inside non-uniform control flow the result is undefined.
Instruction* Module::DPdx(Instruction* resultType, Instruction* p)
{
    return EmitResult(Op::OpDPdx, resultType, {p});
}

Instruction* Module::DPdy(Instruction* resultType, Instruction* p)
{
    return EmitResult(Op::OpDPdy, resultType, {p});
}

// Integer add, subtract and multiply keep the low bits on overflow, which is why one opcode serves
// both signed and unsigned operands.
Instruction* Module::IAdd(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpIAdd, resultType, {operand1, operand2});
}

Instruction* Module::FAdd(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpFAdd, resultType, {operand1, operand2});
}

Instruction* Module::ISub(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpISub, resultType, {operand1, operand2});
}

Instruction* Module::FSub(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpFSub, resultType, {operand1, operand2});
}

Instruction* Module::IMul(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpIMul, resultType, {operand1, operand2});
}

Instruction* Module::FMul(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpFMul, resultType, {operand1, operand2});
}

// Rounds toward zero: -7 / 2 is -3. A zero divisor is undefined, so the shader code must guard
// against it.
Instruction* Module::SDiv(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpSDiv, resultType, {operand1, operand2});
}

Instruction* Module::FDiv(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpFDiv, resultType, {operand1, operand2});
}

// A non-zero result takes the sign of operand2, so FMod(-1, 3) is 2 and not -1.
Instruction* Module::FMod(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpFMod, resultType, {operand1, operand2});
}

// The result type is a struct of two equal members, low half first and high half second; read them
// with CompositeExtract. In 32 bits, 0xFFFFFFFF times 2 gives low 0xFFFFFFFE and high 1.
Instruction* Module::UMulExtended(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpUMulExtended, resultType, {operand1, operand2});
}

Instruction* Module::SMulExtended(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpSMulExtended, resultType, {operand1, operand2});
}

Instruction* Module::BitwiseOr(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpBitwiseOr, resultType, {operand1, operand2});
}

Instruction* Module::BitwiseXor(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpBitwiseXor, resultType, {operand1, operand2});
}

Instruction* Module::BitwiseAnd(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpBitwiseAnd, resultType, {operand1, operand2});
}

// Takes booleans and acts as their exclusive or; integers are compared with INotEqual.
Instruction* Module::LogicalNotEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpLogicalNotEqual, resultType, {operand1, operand2});
}

Instruction* Module::LogicalOr(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpLogicalOr, resultType, {operand1, operand2});
}

Instruction* Module::LogicalAnd(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpLogicalAnd, resultType, {operand1, operand2});
}

Instruction* Module::IEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpIEqual, resultType, {operand1, operand2});
}

Instruction* Module::INotEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpINotEqual, resultType, {operand1, operand2});
}

// Signedness matters in ordering: for 0xFFFFFFFF and 1 this is true, while SGreaterThan reads -1
// and gives false. IEqual and INotEqual have no such split.
Instruction* Module::UGreaterThan(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpUGreaterThan, resultType, {operand1, operand2});
}

Instruction* Module::SGreaterThan(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpSGreaterThan, resultType, {operand1, operand2});
}

Instruction* Module::UGreaterThanEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpUGreaterThanEqual, resultType, {operand1, operand2});
}

Instruction* Module::SGreaterThanEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpSGreaterThanEqual, resultType, {operand1, operand2});
}

Instruction* Module::ULessThan(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpULessThan, resultType, {operand1, operand2});
}

Instruction* Module::SLessThan(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpSLessThan, resultType, {operand1, operand2});
}

Instruction* Module::ULessThanEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpULessThanEqual, resultType, {operand1, operand2});
}

Instruction* Module::SLessThanEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpSLessThanEqual, resultType, {operand1, operand2});
}

// Ordered comparisons are false as soon as one operand is NaN.
Instruction* Module::FOrdEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpFOrdEqual, resultType, {operand1, operand2});
}

// Also false for NaN, so it isn't the negation of FOrdEqual: with a NaN operand both give false,
// and x != x can't detect NaN through it. Use IsNan for that.
Instruction* Module::FOrdNotEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpFOrdNotEqual, resultType, {operand1, operand2});
}

Instruction* Module::FOrdLessThan(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpFOrdLessThan, resultType, {operand1, operand2});
}

Instruction* Module::FOrdGreaterThan(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpFOrdGreaterThan, resultType, {operand1, operand2});
}

Instruction* Module::FOrdLessThanEqual(Instruction* resultType, Instruction* operand1, Instruction* operand2)
{
    return EmitResult(Op::OpFOrdLessThanEqual, resultType, {operand1, operand2});
}

Instruction* Module::FOrdGreaterThanEqual(Instruction* resultType, Instruction* operand1,
                                          Instruction* operand2)
{
    return EmitResult(Op::OpFOrdGreaterThanEqual, resultType, {operand1, operand2});
}

// Fills with zeros: 0x80000000 shifted by 4 is 0x08000000, where ShiftRightArithmetic copies the
// sign bit and gives 0xF8000000. In all three shifts, an amount equal to or above the bit width is
// undefined.
Instruction* Module::ShiftRightLogical(Instruction* resultType, Instruction* base, Instruction* shift)
{
    return EmitResult(Op::OpShiftRightLogical, resultType, {base, shift});
}

Instruction* Module::ShiftRightArithmetic(Instruction* resultType, Instruction* base, Instruction* shift)
{
    return EmitResult(Op::OpShiftRightArithmetic, resultType, {base, shift});
}

Instruction* Module::ShiftLeftLogical(Instruction* resultType, Instruction* base, Instruction* shift)
{
    return EmitResult(Op::OpShiftLeftLogical, resultType, {base, shift});
}

// Picks object1 when the condition is true and object2 otherwise. Both are ordinary operands
// computed beforehand, so this doesn't skip work as a branch would.
Instruction* Module::Select(Instruction* resultType, Instruction* condition, Instruction* object1,
                            Instruction* object2)
{
    return EmitResult(Op::OpSelect, resultType, {condition, object1, object2});
}

// Extends the field's top bit: base 0xF0 with offset 4 and count 4 gives -1, while
// BitFieldUExtract gives 15. Offset plus count must stay within the width.
Instruction* Module::BitFieldSExtract(Instruction* resultType, Instruction* base, Instruction* offset,
                                      Instruction* count)
{
    return EmitResult(Op::OpBitFieldSExtract, resultType, {base, offset, count});
}

Instruction* Module::BitFieldUExtract(Instruction* resultType, Instruction* base, Instruction* offset,
                                      Instruction* count)
{
    return EmitResult(Op::OpBitFieldUExtract, resultType, {base, offset, count});
}

// Replaces count bits of base, from offset upward, with the low bits of insert: base 0xFFFF,
// insert 0xA, offset 4 and count 4 give 0xFFAF.
Instruction* Module::BitFieldInsert(Instruction* resultType, Instruction* base, Instruction* insert,
                                    Instruction* offset, Instruction* count)
{
    return EmitResult(Op::OpBitFieldInsert, resultType, {base, insert, offset, count});
}

Instruction* Module::GroupNonUniformAll(Instruction* resultType, Instruction* execution,
                                        Instruction* predicate)
{
    return EmitResult(Op::OpGroupNonUniformAll, resultType, {execution, predicate});
}

Instruction* Module::GroupNonUniformAny(Instruction* resultType, Instruction* execution,
                                        Instruction* predicate)
{
    return EmitResult(Op::OpGroupNonUniformAny, resultType, {execution, predicate});
}

// The result is a bit mask with one bit per invocation, held in a vector of four 32-bit unsigned
// integers, so the result type is not a boolean as in the All and Any forms.
Instruction* Module::GroupNonUniformBallot(Instruction* resultType, Instruction* execution,
                                           Instruction* predicate)
{
    return EmitResult(Op::OpGroupNonUniformBallot, resultType, {execution, predicate});
}

Instruction* Module::GroupNonUniformAllEqual(Instruction* resultType, Instruction* execution,
                                             Instruction* value)
{
    return EmitResult(Op::OpGroupNonUniformAllEqual, resultType, {execution, value});
}

Instruction* Module::GroupNonUniformShuffle(Instruction* resultType, Instruction* execution,
                                            Instruction* value, Instruction* id)
{
    return EmitResult(Op::OpGroupNonUniformShuffle, resultType, {execution, value, id});
}

// Reads value from the invocation whose subgroup id is the caller's id xor mask: with mask 1,
// invocations 4 and 5 swap values.
Instruction* Module::GroupNonUniformShuffleXor(Instruction* resultType, Instruction* execution,
                                               Instruction* value, Instruction* mask)
{
    return EmitResult(Op::OpGroupNonUniformShuffleXor, resultType, {execution, value, mask});
}

// Reads from the invocation delta places below: with delta 1, invocation 5 gets the value of 4.
// Where id minus delta is negative, the result is undefined.
Instruction* Module::GroupNonUniformShuffleUp(Instruction* resultType, Instruction* execution,
                                              Instruction* value, Instruction* delta)
{
    return EmitResult(Op::OpGroupNonUniformShuffleUp, resultType, {execution, value, delta});
}

// The mirror case reads from id plus delta: with delta 1, invocation 5 gets the value of 6.
// Reaching past the end of the subgroup is undefined.
Instruction* Module::GroupNonUniformShuffleDown(Instruction* resultType, Instruction* execution,
                                                Instruction* value, Instruction* delta)
{
    return EmitResult(Op::OpGroupNonUniformShuffleDown, resultType, {execution, value, delta});
}

} // namespace Spv::Builder
