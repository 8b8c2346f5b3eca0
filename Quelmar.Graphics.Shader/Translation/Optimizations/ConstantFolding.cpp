/*
 * Computes at translation time the result of an operation whose sources are all constants, and
 * turns that operation in place into a Copy. RunPass checks the sources and picks the case by
 * instruction, with separate cases for the integer and FP32 forms; small evaluators read the
 * sources as raw 32-bit words, apply the arithmetic and store the result. A constant-buffer load
 * is the exception: it usually becomes a copy of a constant-buffer operand, as the contents are
 * not read here. Where the result at run time is not fixed, the operation stays as it was. Crossed
 * clamp bounds throw.
 */
#include "Quelmar.Graphics.Shader/Translation/Optimizations/ConstantFolding.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;

namespace
{

using U32 = std::uint32_t;

// Comparisons give all bits set or 0, so the bitwise instructions also work as logic on them:
// BitwiseNot of true is exactly false.
constexpr U32 True = 0xFFFFFFFFu;

// Case labels are plain integers because an FP32 form is an instruction OR'ed with a flag, and
// both forms have to fit in one switch.
constexpr std::int32_t Code(Instruction inst)
{
    return static_cast<std::int32_t>(inst);
}

constexpr std::int32_t Fp32(Instruction inst)
{
    return static_cast<std::int32_t>(inst | Instruction::FP32);
}

// Keeps the bits and changes only their reading: 0xFFFFFFFF becomes -1.
std::int32_t AsSigned(U32 value)
{
    return static_cast<std::int32_t>(value);
}

// Returns the raw bits of a constant. The source must be of constant type, which RunPass has
// checked before any evaluator runs.
U32 Source(const Operation& operation, std::int32_t index)
{
    return static_cast<U32>(operation.GetSource(index)->Value);
}

// Reinterprets the bits rather than converting the number: 0x3F800000 reads as 1.0.
float SourceF(const Operation& operation, std::int32_t index)
{
    return std::bit_cast<float>(Source(operation, index));
}

U32 Bool(bool value)
{
    return value ? True : 0u;
}

// Callers must have read their sources by now, because the operation is a Copy with a single
// constant source afterwards.
void FoldTo(Operation& operation, U32 value)
{
    operation.TurnInto(Instruction::Copy, OperandHelper::Const(AsSigned(value)));
}

void FoldToF(Operation& operation, float value)
{
    FoldTo(operation, std::bit_cast<U32>(value));
}

template <typename F> void EvaluateUnary(Operation& operation, F f)
{
    FoldTo(operation, f(Source(operation, 0)));
}

// The function receives unsigned words; a case that needs signed meaning converts them itself.
template <typename F> void EvaluateBinary(Operation& operation, F f)
{
    FoldTo(operation, f(Source(operation, 0), Source(operation, 1)));
}

template <typename F> void EvaluateBinaryBool(Operation& operation, F f)
{
    FoldTo(operation, Bool(f(Source(operation, 0), Source(operation, 1))));
}

template <typename F> void EvaluateTernary(Operation& operation, F f)
{
    FoldTo(operation, f(Source(operation, 0), Source(operation, 1), Source(operation, 2)));
}

template <typename F> void EvaluateFPBinary(Operation& operation, F f)
{
    float a = SourceF(operation, 0);
    float b = SourceF(operation, 1);
    // Which of two NaN payloads comes out is not fixed (not even by the
    // host compiler, which may swap the operands of a commutative
    // operation); the running shader decides.
    if (std::isnan(a) && std::isnan(b))
    {
        return;
    }
    FoldToF(operation, f(a, b));
}

template <typename F> void EvaluateFPUnaryBool(Operation& operation, F f)
{
    FoldTo(operation, Bool(f(SourceF(operation, 0))));
}

// An ordered comparison with a NaN is false in C++, so it folds to 0. Inequality would come out
// true, which is why its case tests for NaN first.
template <typename F> void EvaluateFPBinaryBool(Operation& operation, F f)
{
    FoldTo(operation, Bool(f(SourceF(operation, 0), SourceF(operation, 1))));
}

// Zeros of opposite sign compare equal, and the targets' min/max may return
// either of them.
bool IsSignedZeroTie(float x, float y)
{
    return x == 0.0f && y == 0.0f && std::signbit(x) != std::signbit(y);
}

// Clamp bounds come from the emitters as fixed, ordered constants (0 and 1
// for saturation, the limits of an integer format for conversions), so
// crossed constant bounds are a fault of the translation itself, not guest
// code: they fail the translation instead of being guessed at.
Common::ArgumentException CrossedBounds(const std::string& min, const std::string& max)
{
    return Common::ArgumentException("'" + min + "' cannot be greater than " + max + ".");
}

// The shortest text that reads back as the same float: plain digits while
// the decimal point lies within max(9, digits) places of the first digit
// and no more than 3 zeros follow the point, otherwise "d.dddE+xx".
std::string FloatText(float value)
{
    // FoldFPClamp passes only bounds for which min > max held, so a NaN does not arrive from
    // there, but an infinity can.
    if (std::isnan(value))
    {
        return "NaN";
    }
    std::string text = std::signbit(value) ? "-" : "";
    if (std::isinf(value))
    {
        return text + "Infinity";
    }
    if (value == 0.0f)
    {
        return text + "0";
    }
    char buffer[32];
    // Without a precision argument to_chars writes the shortest digits that read back as the same
    // float, for example 1.2345e+03 for 1234.5. At most nine digits with point and exponent fit
    // the buffer easily.
    const auto written =
        std::to_chars(buffer, buffer + sizeof(buffer), std::fabs(value), std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e))
    {
        if (c != '.')
        {
            digits += c;
        }
    }
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus sign, so a plus has to be skipped.
    std::from_chars(scientific.data() + e + 1 + (scientific[e + 1] == '+' ? 1 : 0),
                    scientific.data() + scientific.size(), exponent);
    const int count = static_cast<int>(digits.size());
    const int point = exponent + 1; // digits before the decimal point
    // 1e9 has one digit and point 10, above 9, and prints as 1E+09. 0.00001 has point -4 and
    // prints as 1E-05, while 0.0001 has point -3 and stays in plain digits.
    if (point > std::max(count, 9) || point < -3)
    {
        text += digits.substr(0, 1);
        if (count > 1)
        {
            text += "." + digits.substr(1);
        }
        const int magnitude = exponent < 0 ? -exponent : exponent;
        return text + (exponent < 0 ? "E-" : "E+") + (magnitude < 10 ? "0" : "") + std::to_string(magnitude);
    }
    // The number is below 1: for 0.0001 the point is -3, which puts three zeros before the digit.
    if (point <= 0)
    {
        return text + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    }
    // An integer, padded with the zeros that the shortest form dropped: 100000 has the digit 1 and
    // point 6, so five zeros follow.
    if (point >= count)
    {
        return text + digits + std::string(static_cast<std::size_t>(point - count), '0');
    }
    // The point falls inside the digits: 12345 with point 4 becomes 1234.5.
    return text + digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
}

} // namespace

// Works on one operation at a time. An instruction without a case here is left unchanged even when
// its sources are constant.
void ConstantFolding::RunPass(ResourceManager& resourceManager, Operation& operation)
{
    if (!AreAllSourcesConstant(operation))
    {
        return;
    }

    // The whole instruction value is compared, flag included, so an FP32 addition cannot land in
    // the integer case.
    switch (static_cast<std::int32_t>(operation.Inst))
    {
    // Integer forms.
    case Code(Instruction::Add):
        // Unsigned arithmetic wraps modulo 2^32 where signed overflow would be undefined:
        // 0x7FFFFFFF + 1 gives 0x80000000. The low 32 bits are the same for signed and unsigned
        // operands, so one case serves both; subtraction and multiplication rely on this too.
        EvaluateBinary(operation, [](U32 a, U32 b) { return a + b; });
        break;
    case Code(Instruction::Subtract):
        EvaluateBinary(operation, [](U32 a, U32 b) { return a - b; });
        break;
    case Code(Instruction::Multiply):
        EvaluateBinary(operation, [](U32 a, U32 b) { return a * b; });
        break;
    case Code(Instruction::Divide):
        EvaluateBinary(operation,
                       [](U32 a, U32 b) -> U32
                       {
                           // Integer division by zero is undefined on the host and could stop the
                           // translator, so the result is set to 0.
                           if (b == 0)
                           {
                               return 0;
                           }
                           // The one quotient that does not fit wraps to itself.
                           if (a == 0x80000000u && b == 0xFFFFFFFFu)
                           {
                               return a;
                           }
                           // Signed division rounds toward zero: -7 / 2 gives -3.
                           return static_cast<U32>(AsSigned(a) / AsSigned(b));
                       });
        break;
    case Code(Instruction::Negate):
        // Subtracting from zero wraps, so 0x80000000 negates to itself without signed overflow.
        EvaluateUnary(operation, [](U32 a) { return 0u - a; });
        break;
    case Code(Instruction::BitwiseAnd):
        EvaluateBinary(operation, [](U32 a, U32 b) { return a & b; });
        break;
    case Code(Instruction::BitwiseOr):
        EvaluateBinary(operation, [](U32 a, U32 b) { return a | b; });
        break;
    case Code(Instruction::BitwiseExclusiveOr):
        EvaluateBinary(operation, [](U32 a, U32 b) { return a ^ b; });
        break;
    case Code(Instruction::BitwiseNot):
        EvaluateUnary(operation, [](U32 a) { return ~a; });
        break;
    case Code(Instruction::BitCount):
        EvaluateUnary(operation, [](U32 a) { return static_cast<U32>(BitCount(AsSigned(a))); });
        break;
    case Code(Instruction::ShiftLeft):
        // A shift by 32 or more is undefined in C++. The mask keeps the low five bits of the
        // count, so 33 shifts by 1; the right shifts do the same.
        EvaluateBinary(operation, [](U32 a, U32 b) { return a << (b & 31); });
        break;
    case Code(Instruction::ShiftRightS32):
        // The signed operand makes the shift copy the sign bit: 0x80000000 shifted by 4 gives
        // 0xF8000000, where the unsigned form gives 0x08000000.
        EvaluateBinary(operation, [](U32 a, U32 b) { return static_cast<U32>(AsSigned(a) >> (b & 31)); });
        break;
    case Code(Instruction::ShiftRightU32):
        EvaluateBinary(operation, [](U32 a, U32 b) { return a >> (b & 31); });
        break;
    case Code(Instruction::Minimum):
        // Signed and unsigned forms differ once the top bit is set: for 0xFFFFFFFF and 1 the
        // signed minimum is 0xFFFFFFFF (-1), the unsigned one is 1.
        EvaluateBinary(operation, [](U32 a, U32 b) { return AsSigned(a) < AsSigned(b) ? a : b; });
        break;
    case Code(Instruction::Maximum):
        EvaluateBinary(operation, [](U32 a, U32 b) { return AsSigned(a) > AsSigned(b) ? a : b; });
        break;
    case Code(Instruction::MinimumU32):
        EvaluateBinary(operation, [](U32 a, U32 b) { return a < b ? a : b; });
        break;
    case Code(Instruction::MaximumU32):
        EvaluateBinary(operation, [](U32 a, U32 b) { return a > b ? a : b; });
        break;
    case Code(Instruction::Clamp):
    {
        // The bounds are read and checked before the evaluation, which replaces the sources. With
        // ordered bounds it does not matter which side is tested first.
        const std::int32_t min = AsSigned(Source(operation, 1));
        const std::int32_t max = AsSigned(Source(operation, 2));
        if (min > max)
        {
            throw CrossedBounds(std::to_string(min), std::to_string(max));
        }
        EvaluateTernary(operation, [](U32 a, U32 b, U32 c)
                        { return AsSigned(a) < AsSigned(b) ? b : AsSigned(a) > AsSigned(c) ? c : a; });
        break;
    }
    case Code(Instruction::ClampU32):
        // Bounds are compared as unsigned here: 0 to 0xFFFFFFFF is a valid range, though the
        // signed form would see 0 to -1 and throw.
        if (Source(operation, 1) > Source(operation, 2))
        {
            throw CrossedBounds(std::to_string(Source(operation, 1)), std::to_string(Source(operation, 2)));
        }
        EvaluateTernary(operation, [](U32 a, U32 b, U32 c) { return a < b ? b : a > c ? c : a; });
        break;
    case Code(Instruction::CompareEqual):
        // Equality depends on the bits alone, so it has no separate unsigned form, unlike the
        // order comparisons below.
        EvaluateBinaryBool(operation, [](U32 a, U32 b) { return a == b; });
        break;
    case Code(Instruction::CompareNotEqual):
        EvaluateBinaryBool(operation, [](U32 a, U32 b) { return a != b; });
        break;
    case Code(Instruction::CompareLess):
        EvaluateBinaryBool(operation, [](U32 a, U32 b) { return AsSigned(a) < AsSigned(b); });
        break;
    case Code(Instruction::CompareLessOrEqual):
        EvaluateBinaryBool(operation, [](U32 a, U32 b) { return AsSigned(a) <= AsSigned(b); });
        break;
    case Code(Instruction::CompareGreater):
        EvaluateBinaryBool(operation, [](U32 a, U32 b) { return AsSigned(a) > AsSigned(b); });
        break;
    case Code(Instruction::CompareGreaterOrEqual):
        EvaluateBinaryBool(operation, [](U32 a, U32 b) { return AsSigned(a) >= AsSigned(b); });
        break;
    case Code(Instruction::CompareLessU32):
        EvaluateBinaryBool(operation, [](U32 a, U32 b) { return a < b; });
        break;
    case Code(Instruction::CompareLessOrEqualU32):
        EvaluateBinaryBool(operation, [](U32 a, U32 b) { return a <= b; });
        break;
    case Code(Instruction::CompareGreaterU32):
        EvaluateBinaryBool(operation, [](U32 a, U32 b) { return a > b; });
        break;
    case Code(Instruction::CompareGreaterOrEqualU32):
        EvaluateBinaryBool(operation, [](U32 a, U32 b) { return a >= b; });
        break;
    case Code(Instruction::BitfieldExtractS32):
        BitfieldExtractS32(operation);
        break;
    case Code(Instruction::BitfieldExtractU32):
        BitfieldExtractU32(operation);
        break;
    case Code(Instruction::UnpackHalf2x16):
        UnpackHalf2x16(operation);
        break;
    case Code(Instruction::Load):
        // Loads of other storage kinds stay as they are, even at constant indices.
        if (operation.StorageKind == StorageKind::ConstantBuffer)
        {
            FoldConstantBufferLoad(resourceManager, operation);
        }
        break;

    // FP32 forms.
    case Fp32(Instruction::Add):
        EvaluateFPBinary(operation, [](float a, float b) { return a + b; });
        break;
    case Fp32(Instruction::Subtract):
        EvaluateFPBinary(operation, [](float a, float b) { return a - b; });
        break;
    case Fp32(Instruction::Multiply):
        EvaluateFPBinary(operation, [](float a, float b) { return a * b; });
        break;
    case Fp32(Instruction::Divide):
        EvaluateFPBinary(operation, [](float a, float b) { return a / b; });
        break;
    case Fp32(Instruction::Negate):
        // Flips the sign bit instead of doing arithmetic, so 0 becomes -0 and a NaN keeps its
        // payload.
        EvaluateUnary(operation, [](U32 a) { return a ^ 0x80000000u; });
        break;
    case Fp32(Instruction::Clamp):
        FoldFPClamp(operation);
        break;
    case Fp32(Instruction::CompareEqual):
        EvaluateFPBinaryBool(operation, [](float a, float b) { return a == b; });
        break;
    case Fp32(Instruction::CompareLess):
        EvaluateFPBinaryBool(operation, [](float a, float b) { return a < b; });
        break;
    case Fp32(Instruction::CompareLessOrEqual):
        EvaluateFPBinaryBool(operation, [](float a, float b) { return a <= b; });
        break;
    case Fp32(Instruction::CompareGreater):
        EvaluateFPBinaryBool(operation, [](float a, float b) { return a > b; });
        break;
    case Fp32(Instruction::CompareGreaterOrEqual):
        EvaluateFPBinaryBool(operation, [](float a, float b) { return a >= b; });
        break;
    case Fp32(Instruction::CompareNotEqual):
        // With a NaN operand the C++ comparison would fold to true; the operation is left to the
        // running shader instead.
        if (!std::isnan(SourceF(operation, 0)) && !std::isnan(SourceF(operation, 1)))
        {
            EvaluateFPBinaryBool(operation, [](float a, float b) { return a != b; });
        }
        break;
    case Fp32(Instruction::IsNan):
        EvaluateFPUnaryBool(operation, [](float a) { return std::isnan(a); });
        break;
    default:
        break;
    }
}

// A null source counts as not constant. An operation with no sources passes, so a case must know
// that its instruction has the sources it reads.
bool ConstantFolding::AreAllSourcesConstant(const Operation& operation)
{
    for (const Operand* source : operation.Sources())
    {
        if (!source || source->Type != OperandType::Constant)
        {
            return false;
        }
    }
    return true;
}

// Counts on the unsigned form, which std::popcount requires; -1 gives 32.
std::int32_t ConstantFolding::BitCount(std::int32_t value)
{
    return std::popcount(static_cast<U32>(value));
}

// Yields the field without sign extension, and its width for the signed caller. False means the
// operation must stay unfolded. The range check adds in 64 bits, as offset 0xFFFFFFFF with count 2
// would otherwise wrap to 1 and pass. Example: 0xABCD with offset 4 and count 8 gives 0xBC.
bool ConstantFolding::GetBitfieldExtractValue(const Operation& operation, U32& value, U32& count)
{
    U32 a = Source(operation, 0);
    U32 offset = Source(operation, 1);
    count = Source(operation, 2);
    // Tested before the range, so an empty field is 0 whatever its offset.
    if (count == 0)
    {
        value = 0;
        return true;
    }
    // A field reaching past bit 31 has no defined value when the shader runs.
    if (static_cast<std::uint64_t>(offset) + count > 32)
    {
        return false;
    }
    // A full-width field needs its own mask because shifting by 32 is undefined. The range check
    // leaves only offset 0 for it.
    U32 mask = count == 32 ? 0xFFFFFFFFu : (1u << count) - 1;
    value = (a >> offset) & mask;
    return true;
}

void ConstantFolding::BitfieldExtractU32(Operation& operation)
{
    U32 value = 0;
    U32 count = 0;
    if (GetBitfieldExtractValue(operation, value, count))
    {
        FoldTo(operation, value);
    }
}

void ConstantFolding::BitfieldExtractS32(Operation& operation)
{
    U32 value = 0;
    U32 count = 0;
    if (!GetBitfieldExtractValue(operation, value, count))
    {
        return;
    }
    // Copies the top bit of the field into the bits above it: 0xBC of width 8 becomes 0xFFFFFFBC.
    // Widths 0 and 32 are excluded because they have nothing to extend and would lead to invalid
    // shift counts.
    if (count > 0 && count < 32 && ((value >> (count - 1)) & 1) != 0)
    {
        value |= ~((1u << count) - 1);
    }
    FoldTo(operation, value);
}

void ConstantFolding::UnpackHalf2x16(Operation& operation)
{
    // The index of the operation chooses the low half (0) or the high half (1); another index has
    // no half to read.
    if (operation.Index != 0 && operation.Index != 1)
    {
        return;
    }
    // The conversion works on bits, so it needs no host support for half floats. The sign moves
    // from bit 15 to bit 31.
    U32 half = (Source(operation, 0) >> (16 * operation.Index)) & 0xFFFF;
    U32 sign = (half & 0x8000) << 16;
    U32 exponent = (half >> 10) & 0x1F;
    U32 mantissa = half & 0x3FF;
    U32 bits;
    if (exponent == 0x1F)
    {
        // Infinity, or a NaN keeping its payload. The conversion quiets a
        // signalling NaN, as the running shader's does.
        bits = sign | 0x7F800000u | (mantissa << 13) | (mantissa != 0 ? 0x00400000u : 0u);
    }
    else if (exponent != 0)
    {
        // Moves the exponent from bias 15 to bias 127, hence 112, and the 10-bit mantissa to the
        // top of a 23-bit one. 0x3C00 has exponent 15 and gives 0x3F800000, which is 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    else if (mantissa == 0)
    {
        bits = sign;
    }
    else
    {
        // A subnormal half is a normal float: shift the leading one up to
        // the implicit bit.
        U32 shift = static_cast<U32>(std::countl_zero(mantissa)) - 21;
        // Mantissa 1 has 31 leading zeros, so the shift is 10 and the exponent 103, which is
        // 2^-24. The mask drops the leading one, since a normal float implies it.
        bits = sign | ((113 - shift) << 23) | (((mantissa << shift) & 0x3FF) << 13);
    }
    FoldTo(operation, bits);
}

// Expects binding, field, vector and element as its sources, and names the word by guest slot and
// offset so that other passes can recognise it.
void ConstantFolding::FoldConstantBufferLoad(ResourceManager& resourceManager, Operation& operation)
{
    if (operation.SourcesCount() != 4)
    {
        return;
    }
    std::int32_t binding = operation.GetSource(0)->Value;
    std::int32_t field = operation.GetSource(1)->Value;
    std::int64_t vector = operation.GetSource(2)->Value;
    std::int64_t element = operation.GetSource(3)->Value;
    std::int32_t slot = 0;
    // A binding that belongs to no known guest slot, or a field other than 0, cannot be expressed
    // as a constant-buffer operand, so the load stays.
    if (!resourceManager.TryGetConstantBufferSlot(binding, slot) || field != 0)
    {
        return;
    }
    // The indices are unsigned word offsets shifted and masked. A read past
    // the 64 KiB of a constant buffer gives 0 on the guest; the buffer
    // declared for it ends there, and an access past it would be undefined.
    if (static_cast<U32>(vector) >= static_cast<U32>(ResourceManager::ConstantBufferVectorCount) ||
        static_cast<U32>(element) >= 4)
    {
        FoldTo(operation, 0);
        return;
    }
    // Four words to a vector: vector 3, element 2 is word 14.
    std::int64_t offset = vector * 4 + element;
    // The new source is of constant-buffer type, not constant, so an operation that uses it does
    // not pass the source check of this pass.
    operation.TurnInto(Instruction::Copy, OperandHelper::Cbuf(slot, static_cast<std::int32_t>(offset)));
}

void ConstantFolding::FoldFPClamp(Operation& operation)
{
    float value = SourceF(operation, 0);
    float min = SourceF(operation, 1);
    float max = SourceF(operation, 2);
    // False when either bound is a NaN, so such bounds go on to the selection below instead of
    // throwing.
    if (min > max)
    {
        throw CrossedBounds(FloatText(min), FloatText(max));
    }
    // The targets clamp as min(max(value, min), max), each ignoring a NaN
    // operand.
    if (std::isnan(value) || IsSignedZeroTie(value, min))
    {
        return;
    }
    // Written so that a NaN minimum fails the comparison and the value is kept; a NaN maximum
    // drops out the same way in the last step.
    float lower = min > value ? min : value;
    // The tie can also arise with the minimum: value -1, bounds -0 and +0 give lower = -0 against
    // a maximum of +0, and the fold is withheld.
    if (IsSignedZeroTie(lower, max))
    {
        return;
    }
    FoldToF(operation, lower > max ? max : lower);
}

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
