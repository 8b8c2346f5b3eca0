/*
 * Builds the intermediate operations that instruction emitters share for reading sources and
 * writing results: predicates, 32-bit and 64-bit destinations, half-precision pairs and the
 * wrapping atomic step. Half-precision sources travel as a pair of FP32 operands: they are
 * unpacked by swizzle or made from immediates, optionally given absolute value and sign, and
 * packed again by the output format. No state is kept here; what a call appends goes to the
 * context it is given, so the order of calls is the order of the emitted operations.
 */
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitAluHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <bit>
#include <cmath>

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using Decoders::HalfSwizzle;
using Decoders::OFmt;

Operand* InstEmitHelper::GetPredicate(EmitterContext& context, std::uint32_t pred, bool invert)
{
    Operand* predicate = Pred(pred);
    return invert ? BitwiseNot(context, predicate) : predicate;
}

void InstEmitHelper::SetPredicatePair(EmitterContext& context, Decoders::BoolOp op, Operand* first,
                                      Operand* second, Operand* pred, std::uint32_t destPred,
                                      std::uint32_t destPredInv)
{
    Operand* firstResult = InstEmitAluHelper::GetPredLogicalOp(context, op, first, pred);
    Operand* secondResult = InstEmitAluHelper::GetPredLogicalOp(context, op, second, pred);
    Copy(context, Pred(destPred), firstResult);
    Copy(context, Pred(destPredInv), secondResult);
}

void InstEmitHelper::SetDest(EmitterContext& context, Operand* value, std::uint32_t rd, bool isFP64)
{
    if (!isFP64)
    {
        Copy(context, Reg(rd), value);
        return;
    }
    constexpr std::uint32_t RegisterZero = 255;
    if ((rd & 1) != 0 && rd != RegisterZero)
    {
        context.GpuAccessor().Log("Double-precision result written to odd register R" + std::to_string(rd) +
                                  ": its low word is lost.");
    }
    // With rd 4 the low word goes to R4 and the high word to R5. With an odd rd such as 5, rd | 1
    // is again 5, so the second copy replaces the first and the high word remains.
    Copy(context, Reg(rd), UnpackDouble2x32(context, value, 0));
    Copy(context, Reg(rd | 1), UnpackDouble2x32(context, value, 1));
}

Operand* InstEmitHelper::ZeroExtendTo32(EmitterContext& context, Operand* value, std::int32_t size)
{
    // Size 8 shifts by 24 and leaves the mask 0xFF; size 16 leaves 0xFFFF. The modulo turns size 0
    // into shift 0, because shifting a 32-bit value by 32 is undefined in C++.
    std::uint32_t shift = static_cast<std::uint32_t>(32 - size) % 32;
    return BitwiseAnd(context, value, ConstU(0xFFFFFFFFu >> shift));
}

float InstEmitHelper::HalfToFloat(std::uint16_t bits)
{
    std::uint32_t sign = static_cast<std::uint32_t>(bits >> 15) << 31;
    std::uint32_t exponent = (bits >> 10) & 0x1F;
    std::uint32_t mantissa = bits & 0x3FF;
    if (exponent == 0x1F)
    {
        // Infinity or NaN: keep the payload in the top mantissa bits.
        return std::bit_cast<float>(sign | 0x7F800000u | mantissa << 13);
    }
    if (exponent == 0)
    {
        // Zero or subnormal: mantissa * 2^-24 is exact in single precision.
        float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
        // Negating the float rather than the integer keeps negative zero: 0x8000 gives -0.0, and
        // 0x0001 gives 2^-24.
        return sign ? -magnitude : magnitude;
    }
    // The exponent bias changes from 15 to 127, hence the 112. For 0x3C00 the exponent 15 becomes
    // 127 and the result is 0x3F800000, which is 1.0.
    return std::bit_cast<float>(sign | (exponent + 112) << 23 | mantissa << 13);
}

std::array<Operand*, 2> InstEmitHelper::GetHalfSrc(std::uint32_t immH0, std::uint32_t immH1)
{
    // Each immediate holds the top ten bits of a half, so the low six mantissa bits are zero:
    // 0x0F0 becomes 0x3C00, which is 1.0.
    auto half = [](std::uint32_t imm) { return static_cast<std::uint16_t>(imm << 6); };
    return {ConstF(HalfToFloat(half(immH0))), ConstF(HalfToFloat(half(immH1)))};
}

std::array<Operand*, 2> InstEmitHelper::GetHalfSrc(std::uint32_t imm32)
{
    return {ConstF(HalfToFloat(static_cast<std::uint16_t>(imm32))),
            ConstF(HalfToFloat(static_cast<std::uint16_t>(imm32 >> 16)))};
}

std::array<Operand*, 2>& InstEmitHelper::FPAbsNeg(EmitterContext& context, std::array<Operand*, 2>& operands,
                                                  bool absolute, bool negate)
{
    // Iterating by reference replaces the operands in the caller's array, which is also what is
    // returned. Absolute value comes before negation, so both together give -|x|.
    for (Operand*& operand : operands)
    {
        if (absolute)
        {
            operand = FPAbsolute(context, operand, Instruction::FP32);
        }
        if (negate)
        {
            operand = FPNegate(context, operand, Instruction::FP32);
        }
    }
    return operands;
}

std::array<Operand*, 2> InstEmitHelper::GetHalfUnpacked(EmitterContext& context, Operand* value, HalfSwizzle swizzle)
{
    // Element 0 is the first half and element 1 the second. F32 does no conversion and hands the
    // same operand to both.
    switch (swizzle)
    {
    case HalfSwizzle::F16: {
        Operand* low = UnpackHalf2x16(context, value, 0);
        Operand* high = UnpackHalf2x16(context, value, 1);
        return {low, high};
    }
    case HalfSwizzle::F32:
        return {value, value};
    case HalfSwizzle::H0H0: {
        Operand* first = UnpackHalf2x16(context, value, 0);
        Operand* second = UnpackHalf2x16(context, value, 0);
        return {first, second};
    }
    case HalfSwizzle::H1H1: {
        Operand* first = UnpackHalf2x16(context, value, 1);
        Operand* second = UnpackHalf2x16(context, value, 1);
        return {first, second};
    }
    }
    throw Common::ArgumentException("Invalid swizzle \"" + Common::EnumToString(swizzle) + "\".");
}

Operand* InstEmitHelper::GetHalfPacked(EmitterContext& context, OFmt format, const std::array<Operand*, 2>& results,
                                       std::uint32_t rd)
{
    // The merging formats read the current rd to keep its other half: MrgH0 replaces the low half
    // with results[0], MrgH1 the high half with results[1]. F32 ignores results[1].
    switch (format)
    {
    case OFmt::F16:
        return PackHalf2x16(context, results[0], results[1]);
    case OFmt::F32:
        return results[0];
    case OFmt::MrgH0:
        return PackHalf2x16(context, results[0], UnpackHalf2x16(context, Reg(rd), 1));
    case OFmt::MrgH1:
        return PackHalf2x16(context, UnpackHalf2x16(context, Reg(rd), 0), results[1]);
    }
    throw Common::ArgumentException("Invalid swizzle \"" + Common::EnumToString(format) + "\".");
}

Operand* InstEmitHelper::EmitWrappingStep(EmitterContext& context, bool isIncrement, Operand* operand,
                                          const std::function<Operand*()>& read,
                                          const std::function<Operand*(Operand*, Operand*)>& swap)
{
    Operand* loop = Label();
    // The label precedes the read so that each retry loads the word afresh; looping back to a
    // point after it would compare against a stale value.
    context.Add(IntermediateRepresentation::NewOperation(IntermediateRepresentation::Instruction::MarkLabel, loop, {}));
    Operand* old = read();
    // Integer operations only, no select: a select's GLSL text may carry the
    // value through a float.
    Operand* stepped = nullptr;
    // With operand 3, an increment takes 2 to 3 and 3 to 0; a decrement takes 2 to 1, and both 0
    // and 5 to 3.
    if (isIncrement)
    {
        // old + 1 while below the operand (a true comparison is all ones),
        // else 0.
        stepped = BitwiseAnd(context, IAdd(context, old, Const(1)), ICompareLessUnsigned(context, old, operand));
    }
    else
    {
        // old - 1 wraps to 0xFFFFFFFF for 0, so the unsigned minimum with
        // the operand covers both cases that reload the operand.
        stepped = IMinimumU32(context, ISubtract(context, old, Const(1)), operand);
    }
    // A word found different from old means the exchange did not store, so the loop runs again. On
    // leaving it, old is the value that was replaced.
    Operand* seen = swap(old, stepped);
    BranchIfTrue(context, loop, ICompareNotEqual(context, seen, old));
    return old;
}

} // namespace Quelmar::Graphics::Shader::Instructions
