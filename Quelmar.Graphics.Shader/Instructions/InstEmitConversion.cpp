#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsConversion.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitAluHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using namespace Decoders;
using IntermediateRepresentation::Instruction;

namespace
{

constexpr std::uint32_t LastCbufWord = 16383;

bool IsFloatFormat(DstFmt type)
{
    return type == DstFmt::F16 || type == DstFmt::F32 || type == DstFmt::F64;
}

// A floating-point format field holding a value without a member.
void CheckFloatFormat(DstFmt type)
{
    if (!IsFloatFormat(type))
    {
        throw Common::ArgumentException("Invalid floating point type \"" + Common::EnumToString(type) +
                                        "\".");
    }
}

Instruction FpType(DstFmt type)
{
    return type == DstFmt::F64 ? Instruction::FP64 : Instruction::FP32;
}

// A floating-point constant of the given precision.
Operand* FloatConst(EmitterContext& context, double value, Instruction fp)
{
    return fp == Instruction::FP64 ? PackDouble2x32(context, value) : ConstF(static_cast<float>(value));
}

// The source modifiers of the float conversions: absolute value, then
// negation.
Operand* ApplyAbsNeg(EmitterContext& context, Operand* value, bool absolute, bool negate, Instruction fp)
{
    if (absolute)
    {
        value = FPAbsolute(context, value, fp);
    }
    return negate ? FPNegate(context, value, fp) : value;
}

// Rounding to an integral value: 0 to nearest even, 1 down, 2 up, 3 toward
// zero.
Operand* RoundToIntegral(EmitterContext& context, Operand* value, std::int32_t mode, Instruction fp)
{
    switch (mode)
    {
    case 0:
        return FPRound(context, value, fp);
    case 1:
        return FPFloor(context, value, fp);
    case 2:
        return FPCeiling(context, value, fp);
    default:
        return FPTruncate(context, value, fp);
    }
}

// The largest value of the precision that is at most `limit`.
double FloorToPrecision(std::int64_t limit, Instruction fp)
{
    auto exact = static_cast<double>(limit); // every bound here is exact in double
    if (fp == Instruction::FP64)
    {
        return exact;
    }
    auto single = static_cast<float>(exact);
    if (static_cast<double>(single) > exact)
    {
        single = std::nextafter(single, 0.0f);
    }
    return single;
}

// Converts an integral float to the integer range [min, max] as the guest
// does: out-of-range values saturate and NaN gives 0. The host conversion
// only ever sees values inside the range, where it is defined.
Operand* SaturatingConvert(EmitterContext& context, Operand* value, Instruction fp, bool isSigned,
                           std::int64_t min, std::int64_t max)
{
    double upper = FloorToPrecision(max, fp);
    // The lower bound (0, -2^15 or -2^31) is exact in both precisions; the
    // NaN-ignoring maximum turns NaN into it.
    Operand* clamped = FPMaximum(context, value, FloatConst(context, static_cast<double>(min), fp), fp);
    clamped = FPMinimum(context, clamped, FloatConst(context, upper, fp), fp);
    Operand* result;
    if (fp == Instruction::FP64)
    {
        result = isSigned ? FP64ConvertToS32(context, clamped) : FP64ConvertToU32(context, clamped);
    }
    else
    {
        result = isSigned ? FP32ConvertToS32(context, clamped) : FP32ConvertToU32(context, clamped);
    }
    if (upper < static_cast<double>(max))
    {
        // Single precision has no value between `upper` and 2^31 or 2^32.
        Operand* above = FPCompareLess(context, FloatConst(context, upper, fp), value, fp);
        result = ConditionalSelect(context, above, ConstU(static_cast<std::uint32_t>(max)), result);
    }
    if (min < 0)
    {
        result = ConditionalSelect(context, IsNan(context, value, fp), Const(0), result);
    }
    return result;
}

// A double narrowed to single precision on its way to a half. Rounding to
// nearest twice can go wrong where the first rounding lands on a point
// halfway between two halves, so this one rounds to odd instead: an inexact
// result is cut toward zero and its lowest bit set. Single precision keeps
// more than two bits beyond a half's, so the half's own rounding then sees
// on which side of such a point the double lay.
Operand* NarrowForHalf(EmitterContext& context, Operand* value)
{
    Operand* narrowed = FP64ConvertToFP32(context, value);
    Operand* widened = FP32ConvertToFP64(context, narrowed);
    // NaN compares unequal as well; setting a bit of its mantissa keeps it NaN.
    Operand* inexact = BitwiseNot(context, FPCompareEqual(context, widened, value, Instruction::FP64));
    // Rounded away from zero: the magnitude below is one less in the bits.
    Operand* away = FPCompareLess(context, FPAbsolute(context, value, Instruction::FP64),
                                  FPAbsolute(context, widened, Instruction::FP64), Instruction::FP64);
    Operand* truncated = ISubtract(context, narrowed, BitwiseAnd(context, away, Const(1)));
    return BitwiseOr(context, truncated, BitwiseAnd(context, inexact, Const(1)));
}

// The 8- or 16-bit part of an integer source that starts at byte
// `byteSelection`, extended by its signedness. A 16-bit part at byte 3 has
// only 8 bits in the word; it takes those.
Operand* ExtractSource(EmitterContext& context, Operand* value, bool isSigned, std::int32_t size,
                       ByteSel byteSelection)
{
    std::int32_t offset = static_cast<std::int32_t>(byteSelection) * 8;
    std::int32_t count = std::min(size, 32 - offset);
    return isSigned ? BitfieldExtractS32(context, value, Const(offset), Const(count))
                    : BitfieldExtractU32(context, value, Const(offset), Const(count));
}

// Width of an integer source format by its low two bits: 8, 16, 32, or 64
// for the value 3.
std::int32_t SourceSize(std::int32_t format)
{
    static constexpr std::int32_t sizes[] = {8, 16, 32, 64};
    return sizes[format & 3];
}

template <typename Single, typename Pair>
Operand* UnpackFloat(EmitterContext& context, DstFmt type, bool h, Single single, Pair pair)
{
    CheckFloatFormat(type);
    switch (type)
    {
    case DstFmt::F16:
        return InstEmitHelper::GetHalfUnpacked(context, single(), HalfSwizzle::F16)[h ? 1 : 0];
    case DstFmt::F32:
        return single();
    default:
    {
        auto [low, high] = pair();
        return PackDouble2x32(context, low, high);
    }
    }
}

} // namespace

// Floating-point operands

Operand* InstEmit::UnpackReg(EmitterContext& context, DstFmt floatType, bool h, std::uint32_t reg)
{
    return UnpackFloat(
        context, floatType, h, [&] { return Reg(reg); },
        [&] {
            return std::pair{Reg(reg), Reg(reg | 1)};
        });
}

Operand* InstEmit::UnpackCbuf(EmitterContext& context, DstFmt floatType, bool h, std::uint32_t cbufSlot,
                              std::uint32_t cbufOffset)
{
    // The high word of a double at the buffer's last word lies past its
    // end, where the buffer reads 0.
    return UnpackFloat(
        context, floatType, h, [&] { return Cbuf(cbufSlot, cbufOffset); },
        [&]
        {
            Operand* high = cbufOffset < LastCbufWord ? Cbuf(cbufSlot, cbufOffset + 1) : Const(0);
            return std::pair{Cbuf(cbufSlot, cbufOffset), high};
        });
}

Operand* InstEmit::UnpackImm(EmitterContext& context, DstFmt floatType, bool h, std::uint32_t imm)
{
    // A double immediate gives the top bits of the high word.
    return UnpackFloat(
        context, floatType, h, [&] { return ConstU(imm); },
        [&] {
            return std::pair{Const(0), ConstU(imm)};
        });
}

void InstEmit::WriteFP(EmitterContext& context, DstFmt type, Operand* value, std::uint32_t rd)
{
    CheckFloatFormat(type);
    switch (type)
    {
    case DstFmt::F16:
        Copy(context, Reg(rd), PackHalf2x16(context, value, Const(0)));
        return;
    case DstFmt::F32:
        Copy(context, Reg(rd), value);
        return;
    default:
        InstEmitHelper::SetDest(context, value, rd, true);
        return;
    }
}

// F2F

void InstEmit::F2fR(EmitterContext& context)
{
    auto op = context.GetOp<InstF2fR>();
    Operand* src = UnpackReg(context, op.SrcFmt(), op.Sh(), op.Rb());
    EmitF2F(context, op.SrcFmt(), op.DstFmt(), op.RoundMode(), src, op.Rd(), op.AbsB(), op.NegB(), op.Sat());
}

void InstEmit::F2fI(EmitterContext& context)
{
    auto op = context.GetOp<InstF2fI>();
    Operand* src = UnpackImm(context, op.SrcFmt(), op.Sh(), op.Imm20() << 12);
    EmitF2F(context, op.SrcFmt(), op.DstFmt(), op.RoundMode(), src, op.Rd(), op.AbsB(), op.NegB(), op.Sat());
}

void InstEmit::F2fC(EmitterContext& context)
{
    auto op = context.GetOp<InstF2fC>();
    Operand* src = UnpackCbuf(context, op.SrcFmt(), op.Sh(), op.CbufSlot(), op.CbufOffset());
    EmitF2F(context, op.SrcFmt(), op.DstFmt(), op.RoundMode(), src, op.Rd(), op.AbsB(), op.NegB(), op.Sat());
}

void InstEmit::EmitF2F(EmitterContext& context, DstFmt srcType, DstFmt dstType, IntegerRound roundingMode,
                       Operand* src, std::uint32_t rd, bool absolute, bool negate, bool saturate)
{
    // A destination field without a format is refused like such a source,
    // before anything is emitted.
    CheckFloatFormat(dstType);
    Instruction srcFp = FpType(srcType);
    Instruction dstFp = FpType(dstType);

    Operand* value = ApplyAbsNeg(context, src, absolute, negate, srcFp);

    // Rounding to an integral value only within one format; modes 0-3 keep
    // the value.
    auto mode = static_cast<std::int32_t>(roundingMode);
    if (srcType == dstType && mode >= 4)
    {
        value = RoundToIntegral(context, value, mode - 4, dstFp);
    }

    // Halves travel as FP32, so only doubles change precision.
    if (dstType == DstFmt::F64 && srcType != DstFmt::F64)
    {
        value = FP32ConvertToFP64(context, value);
    }
    else if (srcType == DstFmt::F64 && dstType == DstFmt::F16)
    {
        value = NarrowForHalf(context, value);
    }
    else if (srcType == DstFmt::F64 && dstType != DstFmt::F64)
    {
        value = FP64ConvertToFP32(context, value);
    }

    if (saturate)
    {
        value = FPSaturate(context, value, dstFp);
    }
    WriteFP(context, dstType, value, rd);
}

// F2I

void InstEmit::F2iR(EmitterContext& context)
{
    auto op = context.GetOp<InstF2iR>();
    Operand* src = UnpackReg(context, op.SrcFmt(), op.Sh(), op.Rb());
    EmitF2I(context, op.SrcFmt(), op.IDstFmt(), op.RoundMode(), src, op.Rd(), op.AbsB(), op.NegB());
}

void InstEmit::F2iI(EmitterContext& context)
{
    auto op = context.GetOp<InstF2iI>();
    Operand* src = UnpackImm(context, op.SrcFmt(), op.Sh(), op.Imm20() << 12);
    EmitF2I(context, op.SrcFmt(), op.IDstFmt(), op.RoundMode(), src, op.Rd(), op.AbsB(), op.NegB());
}

void InstEmit::F2iC(EmitterContext& context)
{
    auto op = context.GetOp<InstF2iC>();
    Operand* src = UnpackCbuf(context, op.SrcFmt(), op.Sh(), op.CbufSlot(), op.CbufOffset());
    EmitF2I(context, op.SrcFmt(), op.IDstFmt(), op.RoundMode(), src, op.Rd(), op.AbsB(), op.NegB());
}

void InstEmit::EmitF2I(EmitterContext& context, DstFmt srcType, IDstFmt dstType, RoundMode2 roundingMode,
                       Operand* src, std::uint32_t rd, bool absolute, bool negate)
{
    auto format = static_cast<std::int32_t>(dstType);
    // Formats 5-7 are signed. The two values without a format, 0 and 4,
    // convert as unsigned 32 bits.
    bool isSigned = format >= 5;
    bool wide = (format & 3) == 3;
    // 64-bit results are converted in the 32-bit range and extended into
    // the high word: values beyond that range come out saturated to it.
    bool small = (format & 3) == 1;
    IDstFmt rangeType = small ? dstType : (isSigned ? IDstFmt::S32 : IDstFmt::U32);
    std::int64_t min = InstEmitAluHelper::GetIntMin(rangeType);
    std::int64_t max = InstEmitAluHelper::GetIntMax(rangeType);
    if (wide)
    {
        context.GpuAccessor().Log("Unimplemented 64-bits F2I.");
    }

    Instruction fp = FpType(srcType);
    Operand* value = ApplyAbsNeg(context, src, absolute, negate, fp);
    value = RoundToIntegral(context, value, static_cast<std::int32_t>(roundingMode), fp);
    value = SaturatingConvert(context, value, fp, isSigned, min, max);

    Copy(context, Reg(rd), value);
    // An odd rd names no register pair: it keeps the converted word rather
    // than being overwritten by its extension.
    if (wide && (rd & 1) == 0)
    {
        Operand* high = isSigned ? ShiftRightS32(context, value, Const(31)) : Const(0);
        Copy(context, Reg(rd | 1), high);
    }
}

// I2F

void InstEmit::I2fR(EmitterContext& context)
{
    auto op = context.GetOp<InstI2fR>();
    EmitI2F(context, op.ISrcFmt(), op.DstFmt(), Reg(op.Rb()), op.ByteSel(), op.Rd(), op.AbsB(), op.NegB());
}

void InstEmit::I2fI(EmitterContext& context)
{
    auto op = context.GetOp<InstI2fI>();
    EmitI2F(context, op.ISrcFmt(), op.DstFmt(), Const(InstEmitHelper::SignExtendImm20(op.Imm20())),
            op.ByteSel(), op.Rd(), op.AbsB(), op.NegB());
}

void InstEmit::I2fC(EmitterContext& context)
{
    auto op = context.GetOp<InstI2fC>();
    EmitI2F(context, op.ISrcFmt(), op.DstFmt(), Cbuf(op.CbufSlot(), op.CbufOffset()), op.ByteSel(), op.Rd(),
            op.AbsB(), op.NegB());
}

void InstEmit::EmitI2F(EmitterContext& context, ISrcFmt srcType, DstFmt dstType, Operand* src,
                       ByteSel byteSelection, std::uint32_t rd, bool absolute, bool negate)
{
    CheckFloatFormat(dstType);
    auto format = static_cast<std::int32_t>(srcType);
    bool isSigned = (format & 4) != 0;
    std::int32_t size = SourceSize(format);
    if (size == 64)
    {
        // Only the low word of a 64-bit source is converted.
        context.GpuAccessor().Log("Unimplemented 64-bits I2F.");
    }

    Operand* value = src;
    if (size < 32)
    {
        value = ExtractSource(context, value, isSigned, size, byteSelection);
    }

    Instruction fp = FpType(dstType);
    if (dstType == DstFmt::F64)
    {
        value = isSigned ? IConvertS32ToFP64(context, value) : IConvertU32ToFP64(context, value);
    }
    else
    {
        value = isSigned ? IConvertS32ToFP32(context, value) : IConvertU32ToFP32(context, value);
    }

    // The modifiers act on the extracted integer. Rounding is symmetric, so
    // applying them to the converted value gives the same result, without
    // the overflow of |-2^31| or of a negated unsigned value in 32 bits.
    if (absolute)
    {
        value = FPAbsolute(context, value, fp);
    }
    if (negate)
    {
        // 0 - x rather than -x: the negated integer 0 is +0.
        value = FPSubtract(context, FloatConst(context, 0.0, fp), value, fp);
    }
    WriteFP(context, dstType, value, rd);
}

// I2I

void InstEmit::I2iR(EmitterContext& context)
{
    auto op = context.GetOp<InstI2iR>();
    EmitI2I(context, op.ISrcFmt(), op.IDstFmt(), Reg(op.Rb()), op.ByteSel(), op.Rd(), op.AbsB(), op.NegB(),
            op.Sat(), op.WriteCC());
}

void InstEmit::I2iI(EmitterContext& context)
{
    auto op = context.GetOp<InstI2iI>();
    EmitI2I(context, op.ISrcFmt(), op.IDstFmt(), Const(InstEmitHelper::SignExtendImm20(op.Imm20())),
            op.ByteSel(), op.Rd(), op.AbsB(), op.NegB(), op.Sat(), op.WriteCC());
}

void InstEmit::I2iC(EmitterContext& context)
{
    auto op = context.GetOp<InstI2iC>();
    EmitI2I(context, op.ISrcFmt(), op.IDstFmt(), Cbuf(op.CbufSlot(), op.CbufOffset()), op.ByteSel(), op.Rd(),
            op.AbsB(), op.NegB(), op.Sat(), op.WriteCC());
}

void InstEmit::EmitI2I(EmitterContext& context, ISrcDstFmt srcType, ISrcDstFmt dstType, Operand* src,
                       ByteSel byteSelection, std::uint32_t rd, bool absolute, bool negate, bool saturate,
                       bool writeCC)
{
    auto srcFormat = static_cast<std::int32_t>(srcType);
    auto dstFormat = static_cast<std::int32_t>(dstType);
    if ((srcFormat & 3) == 3 || (dstFormat & 3) == 3)
    {
        context.GpuAccessor().Log("Invalid I2I encoding.");
        return;
    }
    bool srcSigned = (srcFormat & 4) != 0;
    std::int32_t size = SourceSize(srcFormat);

    Operand* value = src;
    if (size < 32)
    {
        value = ExtractSource(context, value, srcSigned, size, byteSelection);
    }

    // The value is held in 32 bits read with the source's signedness; the
    // absolute value of a signed source lies in [0, 2^31], read unsigned.
    bool signedValue = srcSigned;
    if (absolute && srcSigned)
    {
        value = IAbsolute(context, value);
        signedValue = false;
    }

    if (saturate)
    {
        // Clamping x into [-max, -min] before negating it equals clamping -x
        // into [min, max], and keeps every step inside 32 bits. The bounds
        // are cut to what the value's reading can hold; both ranges hold 0.
        std::int64_t min = InstEmitAluHelper::GetIntMin(dstType);
        std::int64_t max = InstEmitAluHelper::GetIntMax(dstType);
        if (negate)
        {
            std::swap(min, max);
            min = -min;
            max = -max;
        }
        std::int64_t readMin = signedValue ? std::numeric_limits<std::int32_t>::min() : 0;
        std::int64_t readMax = signedValue ? std::numeric_limits<std::int32_t>::max()
                                           : std::numeric_limits<std::uint32_t>::max();
        min = std::max(min, readMin);
        max = std::min(max, readMax);
        value = signedValue ? IClampS32(context, value, Const(static_cast<std::int32_t>(min)),
                                        Const(static_cast<std::int32_t>(max)))
                            : IClampU32(context, value, ConstU(static_cast<std::uint32_t>(min)),
                                        ConstU(static_cast<std::uint32_t>(max)));
    }
    if (negate)
    {
        value = INegate(context, value);
    }

    Copy(context, Reg(rd), value);
    InstEmitAluHelper::SetZnFlags(context, value, writeCC);
}

} // namespace Quelmar::Graphics::Shader::Instructions
