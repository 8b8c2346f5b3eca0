/*
 * Translates bit-field, bit-search, bit-count, shift and condition-set instructions into IR
 * operations. The InstEmit methods read the decoded instruction from the context and turn its
 * register, immediate or constant-buffer fields into operands; apart from Cset and Csetp, they
 * then hand over to one shared helper per operation. Operands stand for values of the running
 * shader, so a C++ branch here decides which operations are emitted, while a choice that depends
 * on a run-time value has to become a ConditionalSelect. The helpers copy into the destination
 * register only after emitting all reads of the sources, so the destination may be the same
 * register as a source.
 */
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsBitfieldShift.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitAluHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandType.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <cstdint>

// Shift amounts and bit-field bounds past the word are handled here and never
// reach a written result: the IR's shifts and bit-field operations leave such
// amounts undefined. Where an out-of-range amount is possible, the shift may
// still be computed, but a select (or a clamp before the operation) keeps its
// value out of the result.

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using namespace Decoders;
using IntermediateRepresentation::OperandType;

namespace
{

// Wraps the sign-extended immediate in a Const operand, which lets IsConstant recognise it and the
// helpers decide some cases while emitting.
Operand* Imm20(std::uint32_t imm20)
{
    return Const(InstEmitHelper::SignExtendImm20(imm20));
}

// True when the value can be read from operand->Value during translation; other operands need
// run-time checks in the emitted code.
bool IsConstant(const Operand* operand)
{
    return operand->Type == OperandType::Constant;
}

// Limits the field to the word: the size is cut with the position as given
// (at most 32), then the position is limited to 31, so a position of 32 or
// more leaves an empty field.
void ClampBitfield(EmitterContext& context, Operand*& position, Operand*& size)
{
    // Position 24 with size 16 leaves room 8, so the size becomes 8. Position 40 with size 8 gives
    // start 32, room 0 and size 0. Without this minimum, 32 - 40 would wrap to a huge unsigned
    // room and the size would stay uncut.
    Operand* start = IMinimumU32(context, position, Const(32));
    Operand* room = ISubtract(context, Const(32), start);
    size = IMinimumU32(context, size, room);
    // Has to come after the room is computed: limiting position 40 to 31 first would leave room
    // for one bit instead of none.
    position = IMinimumU32(context, position, Const(31));
}

// A constant descriptor whose field lies inside the word needs no clamp.
bool IsSafeConstantField(const Operand* b)
{
    if (!IsConstant(b))
    {
        return false;
    }
    std::uint32_t value = static_cast<std::uint32_t>(b->Value);
    // Position sits in bits 0 to 7 and size in bits 8 to 15. 0x0804 means 8 bits from bit 4,
    // ending at 12, so it passes; 0x1018 means 16 bits from bit 24, ending at 40, so it needs the
    // clamp. The sum is at most 510 and cannot overflow.
    return (value & 0xFFu) + ((value >> 8) & 0xFFu) <= 32;
}

// Extracts the field of a that descriptor b selects. With bitReverse, the word is reversed first,
// so the position and the sign bit both refer to the reversed word: its bit 31 is bit 0 of the
// source.
void EmitBfe(EmitterContext& context, Operand* a, Operand* b, std::uint32_t rd, bool bitReverse,
             bool isSigned)
{
    if (bitReverse)
    {
        a = BitfieldReverse(context, a);
    }

    Operand* position = BitwiseAnd(context, b, Const(0xFF));
    Operand* size = BitfieldExtractU32(context, b, Const(8), Const(8));
    // ClampBitfield overwrites position and size through references, so the values as given are
    // kept for the out-of-range test below.
    Operand* position0 = position;
    Operand* size0 = size;

    bool safe = IsSafeConstantField(b);
    if (!safe)
    {
        ClampBitfield(context, position, size);
    }

    // A field cut at the top of the word still extends correctly: 16 bits from bit 24 become 8
    // bits, whose sign is bit 31.
    Operand* result = isSigned ? BitfieldExtractS32(context, a, position, size)
                               : BitfieldExtractU32(context, a, position, size);

    if (!safe && isSigned)
    {
        // A signed field starting past the word reads as copies of the sign
        // bit, or 0 when it is empty; the clamp alone would give the top bit.
        Operand* empty = ICompareEqual(context, size0, Const(0));
        // An arithmetic shift by 31 spreads bit 31 over the word, giving 0 or -1. With position
        // 40, size 8 and a = 0x80000000, the final result is -1; with size 0 it is 0.
        Operand* sign = ShiftRightS32(context, a, Const(31));
        Operand* fill = ConditionalSelect(context, empty, Const(0), sign);
        Operand* outside = ICompareGreaterOrEqualUnsigned(context, position0, Const(32));
        result = ConditionalSelect(context, outside, fill, result);
    }

    Copy(context, Reg(rd), result);
}

// Places the low bits of a into c at the field that b describes, using the same descriptor layout
// as EmitBfe. No fix-up for positions past the word follows, because the clamp makes such a field
// empty and there is nothing to insert.
void EmitBfi(EmitterContext& context, Operand* a, Operand* b, Operand* c, std::uint32_t rd)
{
    Operand* position = BitwiseAnd(context, b, Const(0xFF));
    Operand* size = BitfieldExtractU32(context, b, Const(8), Const(8));

    if (!IsSafeConstantField(b))
    {
        ClampBitfield(context, position, size);
    }

    Operand* result = BitfieldInsert(context, c, a, position, size);
    Copy(context, Reg(rd), result);
}

// Finds the highest significant bit of b, either as a bit index or, with shiftAmount, as its
// distance from bit 31. For 0x000000FF the index is 7 and the distance 24, which is the left shift
// that brings that bit to the top.
void EmitFlo(EmitterContext& context, Operand* b, std::uint32_t rd, bool invert, bool shiftAmount,
             bool isSigned)
{
    if (invert)
    {
        b = BitwiseNot(context, b);
    }

    Operand* result;
    if (shiftAmount && isSigned)
    {
        // Distance from bit 31 of the highest bit unlike the sign; a value
        // with no such bit (0 or -1) gives -1, as the plain search does.
        Operand* position = FindMSBS32(context, b);
        // Without this test, a position of -1 would come out as 31 - (-1) = 32.
        Operand* none = ICompareLess(context, position, Const(0));
        Operand* distance = ISubtract(context, Const(31), position);
        result = ConditionalSelect(context, none, Const(-1), distance);
    }
    else if (shiftAmount)
    {
        // Distance of the highest set bit from bit 31.
        Operand* reversed = BitfieldReverse(context, b);
        // Reversal moves bit n to 31 - n, so the lowest set bit of the reversed word is the wanted
        // distance: 0x000000FF becomes 0xFF000000, whose lowest set bit is 24.
        result = FindLSB(context, reversed);
    }
    else
    {
        result = isSigned ? FindMSBS32(context, b) : FindMSBU32(context, b);
    }

    Copy(context, Reg(rd), result);
}

// Inversion is a bitwise NOT, not an arithmetic negation, so an inverted 0 counts 32 bits.
void EmitPopc(EmitterContext& context, Operand* b, std::uint32_t rd, bool invert)
{
    if (invert)
    {
        b = BitwiseNot(context, b);
    }
    Operand* result = BitCount(context, b);
    Copy(context, Reg(rd), result);
}

// Shifts high:low by the amount and returns the high word (left) or the low
// word (right) of the result.
void EmitShf(EmitterContext& context, MaxShift maxShift, Operand* low, Operand* amount, Operand* high,
             std::uint32_t rd, bool mask, bool left, bool writeCC)
{
    // U64 and S64 select the 64-bit behaviour; other values of maxShift are handled as a 32-bit
    // funnel.
    bool wide = maxShift == MaxShift::U64 || maxShift == MaxShift::S64;
    std::int32_t width = wide ? 64 : 32;

    // Recorded before masking, because amount is then replaced by the result of the AND.
    // constantValue gets the same mask, so that the decisions made while emitting agree with the
    // emitted code.
    bool constantAmount = IsConstant(amount);
    std::uint32_t constantValue = 0;
    if (constantAmount)
    {
        constantValue = static_cast<std::uint32_t>(amount->Value);
        if (mask)
        {
            constantValue &= static_cast<std::uint32_t>(width - 1);
        }
    }

    if (mask)
    {
        amount = BitwiseAnd(context, amount, Const(width - 1));
    }

    Operand* result;
    if (left)
    {
        // For amounts 1 to 31, the bits leaving the top of low fill the bottom of high: an amount
        // of 8 gives (high << 8) | (low >> 24).
        Operand* highPart = ShiftLeft(context, high, amount);
        Operand* spill = ISubtract(context, Const(32), amount);
        Operand* lowPart = ShiftRightU32(context, low, spill);
        result = BitwiseOr(context, highPart, lowPart);

        if (wide)
        {
            // From 32 on, the high word comes from low alone: an amount of 40 gives low << 8.
            // Below 32, rest wraps to an out-of-range shift, but the select then keeps the earlier
            // result.
            Operand* past = ICompareGreaterOrEqualUnsigned(context, amount, Const(32));
            Operand* rest = ISubtract(context, amount, Const(32));
            Operand* shifted = ShiftLeft(context, low, rest);
            result = ConditionalSelect(context, past, shifted, result);
        }
    }
    else
    {
        // Mirror of the left case: an amount of 8 gives (low >> 8) | (high << 24). Signedness
        // plays no part below 32, since the bits entering the low word all come from high.
        Operand* lowPart = ShiftRightU32(context, low, amount);
        Operand* spill = ISubtract(context, Const(32), amount);
        Operand* highPart = ShiftLeft(context, high, spill);
        result = BitwiseOr(context, lowPart, highPart);

        if (wide)
        {
            Operand* rest = ISubtract(context, amount, Const(32));
            // Past 32 the low word is drawn from high, so S64 has to bring in copies of the sign:
            // an amount of 40 gives high >> 8, arithmetic for S64 and logical otherwise.
            Operand* shifted = maxShift == MaxShift::S64 ? ShiftRightS32(context, high, rest)
                                                         : ShiftRightU32(context, high, rest);
            Operand* past = ICompareGreaterOrEqualUnsigned(context, amount, Const(32));
            result = ConditionalSelect(context, past, shifted, result);
        }
    }

    // A zero amount would shift the other word by 32; take the word as is.
    Operand* unshifted = left ? high : low;
    // A constant amount settles the zero case while emitting, without a select. It is tested after
    // masking, so a masked constant 32 in the 32-bit funnel counts as 0.
    if (constantAmount)
    {
        if (constantValue == 0)
        {
            result = unshifted;
        }
    }
    else
    {
        Operand* isZero = ICompareEqual(context, amount, Const(0));
        result = ConditionalSelect(context, isZero, unshifted, result);
    }

    if (!mask)
    {
        // Unmasked, the 32-bit funnel clamps the amount to 32, which yields
        // the other word whole; the 64-bit funnel shifts everything out,
        // leaving zeros or, shifting right arithmetically, the sign. An
        // in-range constant never takes this value and keeps 0 there.
        Operand* beyond;
        if (constantAmount && constantValue < static_cast<std::uint32_t>(width))
        {
            beyond = Const(0);
        }
        else if (!wide)
        {
            beyond = left ? low : high;
        }
        else if (!left && maxShift == MaxShift::S64)
        {
            beyond = ShiftRightS32(context, high, Const(31));
        }
        else
        {
            beyond = Const(0);
        }
        // The comparison is unsigned, so an amount with bit 31 set counts as very large, not as
        // negative.
        Operand* inRange = ICompareLessUnsigned(context, amount, Const(width));
        result = ConditionalSelect(context, inRange, result, beyond);
    }

    Copy(context, Reg(rd), result);
    if (writeCC)
    {
        // The flags are derived from the computed operand, the same one that was copied to rd.
        InstEmitAluHelper::SetZnFlags(context, result, true, false);
    }
}

// Masked, the amount wraps, so 33 shifts by 1; unmasked, 32 or more gives 0.
void EmitShl(EmitterContext& context, Operand* a, Operand* amount, std::uint32_t rd, bool mask)
{
    if (mask)
    {
        amount = BitwiseAnd(context, amount, Const(31));
    }

    Operand* result = ShiftLeft(context, a, amount);

    if (!mask)
    {
        // Unsigned, so a negative amount, such as one from a sign-extended immediate, also gives
        // 0.
        Operand* inRange = ICompareLessUnsigned(context, amount, Const(32));
        result = ConditionalSelect(context, inRange, result, Const(0));
    }

    Copy(context, Reg(rd), result);
}

// Reversal comes before the shift, so for a signed shift the sign is bit 0 of the source word. The
// amount wraps or saturates according to mask, as in EmitShl.
void EmitShr(EmitterContext& context, Operand* a, Operand* amount, std::uint32_t rd, bool mask,
             bool bitReverse, bool isSigned)
{
    if (bitReverse)
    {
        a = BitfieldReverse(context, a);
    }

    if (mask)
    {
        amount = BitwiseAnd(context, amount, Const(31));
    }

    Operand* result = isSigned ? ShiftRightS32(context, a, amount) : ShiftRightU32(context, a, amount);

    if (!mask)
    {
        // An oversized signed shift leaves only the sign: with an amount of 40, 0x80000000 gives
        // -1 when signed and 0 when unsigned.
        Operand* fill = isSigned ? ShiftRightS32(context, a, Const(31)) : Const(0);
        Operand* inRange = ICompareLessUnsigned(context, amount, Const(32));
        result = ConditionalSelect(context, inRange, result, fill);
    }

    Copy(context, Reg(rd), result);
}

// CSET and CSETP count an undefined test as true.
constexpr std::int32_t UndefinedConditionIsTrue = -1;

} // namespace

void InstEmit::BfeR(EmitterContext& context)
{
    InstBfeR op = context.GetOp<InstBfeR>();
    EmitBfe(context, Reg(op.Ra()), Reg(op.Rb()), op.Rd(), op.Brev(), op.Signed());
}

void InstEmit::BfeI(EmitterContext& context)
{
    InstBfeI op = context.GetOp<InstBfeI>();
    EmitBfe(context, Reg(op.Ra()), Imm20(op.Imm20()), op.Rd(), op.Brev(), op.Signed());
}

void InstEmit::BfeC(EmitterContext& context)
{
    InstBfeC op = context.GetOp<InstBfeC>();
    EmitBfe(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd(), op.Brev(), op.Signed());
}

void InstEmit::BfiR(EmitterContext& context)
{
    InstBfiR op = context.GetOp<InstBfiR>();
    EmitBfi(context, Reg(op.Ra()), Reg(op.Rb()), Reg(op.Rc()), op.Rd());
}

void InstEmit::BfiI(EmitterContext& context)
{
    InstBfiI op = context.GetOp<InstBfiI>();
    EmitBfi(context, Reg(op.Ra()), Imm20(op.Imm20()), Reg(op.Rc()), op.Rd());
}

void InstEmit::BfiC(EmitterContext& context)
{
    InstBfiC op = context.GetOp<InstBfiC>();
    EmitBfi(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), Reg(op.Rc()), op.Rd());
}

// Here the register Rc supplies the descriptor and the constant buffer supplies the word inserted
// into, the reverse of BfiC.
void InstEmit::BfiRc(EmitterContext& context)
{
    InstBfiRc op = context.GetOp<InstBfiRc>();
    EmitBfi(context, Reg(op.Ra()), Reg(op.Rc()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd());
}

void InstEmit::FloR(EmitterContext& context)
{
    InstFloR op = context.GetOp<InstFloR>();
    EmitFlo(context, Reg(op.Rb()), op.Rd(), op.NegB(), op.Sh(), op.Signed());
}

void InstEmit::FloI(EmitterContext& context)
{
    InstFloI op = context.GetOp<InstFloI>();
    EmitFlo(context, Imm20(op.Imm20()), op.Rd(), op.NegB(), op.Sh(), op.Signed());
}

void InstEmit::FloC(EmitterContext& context)
{
    InstFloC op = context.GetOp<InstFloC>();
    EmitFlo(context, Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd(), op.NegB(), op.Sh(), op.Signed());
}

void InstEmit::PopcR(EmitterContext& context)
{
    InstPopcR op = context.GetOp<InstPopcR>();
    EmitPopc(context, Reg(op.Rb()), op.Rd(), op.NegB());
}

void InstEmit::PopcI(EmitterContext& context)
{
    InstPopcI op = context.GetOp<InstPopcI>();
    EmitPopc(context, Imm20(op.Imm20()), op.Rd(), op.NegB());
}

void InstEmit::PopcC(EmitterContext& context)
{
    InstPopcC op = context.GetOp<InstPopcC>();
    EmitPopc(context, Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd(), op.NegB());
}

// Ra is the low word and Rc the high word, with the amount in Rb between them, matching the
// parameter order of EmitShf.
void InstEmit::ShfLR(EmitterContext& context)
{
    InstShfLR op = context.GetOp<InstShfLR>();
    EmitShf(context, op.MaxShift(), Reg(op.Ra()), Reg(op.Rb()), Reg(op.Rc()), op.Rd(), op.M(), true,
            op.WriteCC());
}

void InstEmit::ShfRR(EmitterContext& context)
{
    InstShfRR op = context.GetOp<InstShfRR>();
    EmitShf(context, op.MaxShift(), Reg(op.Ra()), Reg(op.Rb()), Reg(op.Rc()), op.Rd(), op.M(), false,
            op.WriteCC());
}

// The amount is built as a constant, so EmitShf resolves the zero case without a run-time select.
void InstEmit::ShfLI(EmitterContext& context)
{
    InstShfLI op = context.GetOp<InstShfLI>();
    EmitShf(context, op.MaxShift(), Reg(op.Ra()), ConstU(op.Imm6()), Reg(op.Rc()), op.Rd(), op.M(), true,
            op.WriteCC());
}

void InstEmit::ShfRI(EmitterContext& context)
{
    InstShfRI op = context.GetOp<InstShfRI>();
    EmitShf(context, op.MaxShift(), Reg(op.Ra()), ConstU(op.Imm6()), Reg(op.Rc()), op.Rd(), op.M(), false,
            op.WriteCC());
}

void InstEmit::ShlR(EmitterContext& context)
{
    InstShlR op = context.GetOp<InstShlR>();
    EmitShl(context, Reg(op.Ra()), Reg(op.Rb()), op.Rd(), op.M());
}

void InstEmit::ShlI(EmitterContext& context)
{
    InstShlI op = context.GetOp<InstShlI>();
    EmitShl(context, Reg(op.Ra()), Imm20(op.Imm20()), op.Rd(), op.M());
}

void InstEmit::ShlC(EmitterContext& context)
{
    InstShlC op = context.GetOp<InstShlC>();
    EmitShl(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd(), op.M());
}

void InstEmit::ShrR(EmitterContext& context)
{
    InstShrR op = context.GetOp<InstShrR>();
    EmitShr(context, Reg(op.Ra()), Reg(op.Rb()), op.Rd(), op.M(), op.Brev(), op.Signed());
}

void InstEmit::ShrI(EmitterContext& context)
{
    InstShrI op = context.GetOp<InstShrI>();
    EmitShr(context, Reg(op.Ra()), Imm20(op.Imm20()), op.Rd(), op.M(), op.Brev(), op.Signed());
}

void InstEmit::ShrC(EmitterContext& context)
{
    InstShrC op = context.GetOp<InstShrC>();
    EmitShr(context, Reg(op.Ra()), Cbuf(op.CbufSlot(), op.CbufOffset()), op.Rd(), op.M(), op.Brev(),
            op.Signed());
}

// Combines the condition test with the source predicate through the instruction's boolean
// operation, then writes the outcome to a general register.
void InstEmit::Cset(EmitterContext& context)
{
    InstCset op = context.GetOp<InstCset>();

    Operand* test = GetCondition(context, op.Cond(), UndefinedConditionIsTrue);
    Operand* pred = InstEmitHelper::GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    Operand* result = InstEmitAluHelper::GetPredLogicalOp(context, op.BoolOp(), test, pred);

    if (op.BVal())
    {
        // With BVal the register receives 1.0f or 0 instead of the boolean itself; integer 0 has
        // the same bits as 0.0f.
        result = ConditionalSelect(context, result, ConstF(1.0f), Const(0));
    }

    Copy(context, Reg(op.Rd()), result);
}

// Unlike Cset, it writes predicates: the test and its inverse are passed on together with the same
// source predicate and boolean operation.
void InstEmit::Csetp(EmitterContext& context)
{
    InstCsetp op = context.GetOp<InstCsetp>();

    Operand* test = GetCondition(context, op.Cond(), UndefinedConditionIsTrue);
    // Bitwise NOT inverts a boolean only if true has all bits set: ~(-1) is 0, whereas ~1 is -2,
    // still nonzero. The default of -1 for an undefined condition fits this.
    Operand* inverse = BitwiseNot(context, test);
    Operand* pred = InstEmitHelper::GetPredicate(context, op.SrcPred(), op.SrcPredInv());

    InstEmitHelper::SetPredicatePair(context, op.BoolOp(), test, inverse, pred, op.DestPred(),
                                     op.DestPredInv());
}

} // namespace Quelmar::Graphics::Shader::Instructions
