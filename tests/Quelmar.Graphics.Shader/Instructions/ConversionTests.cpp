#include "support/EmitterHarness.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using Quelmar::Graphics::Shader::Decoders::InstEmitter;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

// Registers of the tests: the source (a pair for doubles) and the result
// (a pair for doubles and 64-bit integers).
constexpr std::uint32_t Rd = 0;
constexpr std::uint32_t Rb = 2;
constexpr std::uint32_t Untouched = 0xDEADBEEF;
constexpr int FlagZ = 0;
constexpr int FlagN = 1;

// Float format field values.
constexpr std::uint32_t F16 = 1;
constexpr std::uint32_t F32 = 2;
constexpr std::uint32_t F64 = 3;

constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

std::uint16_t HalfBits(double value)
{
    return std::bit_cast<std::uint16_t>(static_cast<_Float16>(value));
}

double HalfValue(std::uint16_t bits)
{
    return static_cast<double>(std::bit_cast<_Float16>(bits));
}

// A value of a float format as the guest holds it: one half, a word or a
// register pair.
struct FloatValue
{
    std::uint32_t Format = F32;
    std::uint64_t Bits = 0;

    static FloatValue Of(std::uint32_t format, double value)
    {
        switch (format)
        {
        case F16:
            return {F16, HalfBits(value)};
        case F32:
            return {F32, std::bit_cast<std::uint32_t>(static_cast<float>(value))};
        default:
            return {F64, std::bit_cast<std::uint64_t>(value)};
        }
    }

    double Value() const
    {
        switch (Format)
        {
        case F16:
            return HalfValue(static_cast<std::uint16_t>(Bits));
        case F32:
            return std::bit_cast<float>(static_cast<std::uint32_t>(Bits));
        default:
            return std::bit_cast<double>(Bits);
        }
    }
};

// Inputs of each float format: zeros, ties, the edges of the smaller
// formats and of the integer ranges, infinities and NaN. Among the doubles
// is one just off a halfway point between two halves, which a narrowing
// through single precision would round the wrong way.
std::vector<double> FloatInputs(std::uint32_t format)
{
    std::vector<double> values = {0.0,  -0.0, 0.25, 0.5,  -0.5,  1.5,   -1.5, 2.5,  -2.5, 3.7,
                                  -3.5, 1.0,  -7.0, 0.75, 255.5, 300.0, Inf,  -Inf, NaN,  -NaN};
    if (format == F16)
    {
        for (double v : {65504.0, -65504.0, 6.103515625e-05, 5.960464477539063e-08, 1024.5, 2047.0})
        {
            values.push_back(v);
        }
        return values;
    }
    for (double v : {65504.0,      65519.0,      65520.0,      1e-8,          32767.5,
                     32768.0,      -32768.0,     -32768.5,     -32769.0,      65535.5,
                     65536.0,      2147483520.0, 2147483648.0, -2147483648.0, -2147483904.0,
                     4294967040.0, 4294967296.0, 1e20,         -1e20,         3.4028234663852886e38})
    {
        values.push_back(v);
    }
    if (format == F32)
    {
        values.push_back(1.401298464324817e-45); // the smallest denormal
        return values;
    }
    for (double v : {2147483647.0, 2147483647.5, 2147483646.5, -2147483648.5, -2147483649.0, 4294967295.0,
                     4294967295.5, 1e300, -1e300, 1e-300, 1.0000000000000002, 16777217.0, 0.1,
                     1.0 + 0x1p-11 + 0x1p-40})
    {
        values.push_back(v);
    }
    return values;
}

// Rounding to an integral value: 0 to nearest even, 1 down, 2 up, 3 toward
// zero.
double RoundIntegral(double value, std::uint32_t mode)
{
    switch (mode)
    {
    case 0:
        return std::nearbyint(value);
    case 1:
        return std::floor(value);
    case 2:
        return std::ceil(value);
    default:
        return std::trunc(value);
    }
}

bool IsNanBits(std::uint32_t format, std::uint64_t bits)
{
    return std::isnan(FloatValue{format, bits}.Value());
}

// Places a source value in R2 (and R3 for doubles); a half goes into the
// selected half with a different half beside it.
void SetFloatSource(IrInterpreter& interpreter, const FloatValue& source, bool high)
{
    if (source.Format == F64)
    {
        interpreter.SetGpr(Rb, static_cast<std::uint32_t>(source.Bits));
        interpreter.SetGpr(Rb + 1, static_cast<std::uint32_t>(source.Bits >> 32));
        return;
    }
    std::uint32_t word = static_cast<std::uint32_t>(source.Bits);
    if (source.Format == F16)
    {
        constexpr std::uint32_t other = 0x7E00; // a NaN: taking the wrong half shows
        word = high ? (word << 16 | other) : (other << 16 | word);
    }
    interpreter.SetGpr(Rb, word);
}

// The result of a float format in R0 (and R1 for doubles).
std::uint64_t ResultBits(const IrInterpreter& interpreter, std::uint32_t format)
{
    if (format == F64)
    {
        return std::uint64_t{interpreter.Gpr(Rd + 1)} << 32 | interpreter.Gpr(Rd);
    }
    return interpreter.Gpr(Rd);
}

void ExpectDefined(const EmitterHarness& h)
{
    EXPECT_EQ(h.Interpreter.UndefinedConversions(), 0);
    EXPECT_EQ(h.Interpreter.UndefinedBitfields(), 0);
    EXPECT_EQ(h.Interpreter.UndefinedReads(), 0);
}

std::string FormatName(std::uint32_t format)
{
    static const char* const names[] = {"0", "F16", "F32", "F64"};
    return names[format & 3];
}

// The fields of the conversions. Formats are their 3-bit values: float
// formats F16, F32, F64; integer formats with bit 2 for signed, which the
// word keeps apart (bit 12 for the destination, 13 for the source). Option
// is the rounding mode of F2F (bit 2 at bit 42) and F2I, the byte selection
// of I2F and I2I.
struct Fields
{
    std::uint32_t Dst = F32;
    std::uint32_t Src = F32;
    std::uint32_t Option = 0;
    bool Neg = false;
    bool Abs = false;
    bool Sat = false;     // F2F, I2I
    bool Sh = false;      // F2F, F2I: the high half of a half source
    bool WriteCC = false; // I2I
};

GuestWordEncoder EncodeConversion(InstEmitter form, const Fields& f)
{
    const bool integerSource = form == &InstEmit::I2fR || form == &InstEmit::I2fI ||
                               form == &InstEmit::I2fC || form == &InstEmit::I2iR ||
                               form == &InstEmit::I2iI || form == &InstEmit::I2iC;
    GuestWordEncoder word = Encode(form)
                                .Rd(Rd)
                                .Bits(8, 2, f.Dst & 3)
                                .Bit(12, (f.Dst & 4) != 0)
                                .Bits(10, 2, f.Src & 3)
                                .Bit(13, (f.Src & 4) != 0)
                                .Bit(41, f.Sh)
                                .Bit(45, f.Neg)
                                .Bit(47, f.WriteCC)
                                .Bit(49, f.Abs)
                                .Bit(50, f.Sat);
    return integerSource ? word.Bits(41, 2, f.Option)
                         : word.Bits(39, 2, f.Option & 3).Bit(42, (f.Option & 4) != 0);
}

// F2F

// The guest's F2F: modifiers, then rounding to an integral value within one
// format, then the change of precision, then saturation.
FloatValue F2fModel(const Fields& f, double value)
{
    if (f.Abs)
    {
        value = std::fabs(value);
    }
    if (f.Neg)
    {
        value = -value;
    }
    if (f.Src == f.Dst && f.Option >= 4)
    {
        value = RoundIntegral(value, f.Option - 4);
    }
    FloatValue result = FloatValue::Of(f.Dst, value);
    if (f.Sat)
    {
        double v = result.Value();
        result = FloatValue::Of(f.Dst, std::isnan(v) || v <= 0 ? 0.0 : std::min(v, 1.0));
    }
    return result;
}

TEST(ConversionTest, F2fMatchesTheGuestOverFormatsRoundingAndModifiers)
{
    for (std::uint32_t src : {F16, F32, F64})
    {
        for (std::uint32_t dst : {F16, F32, F64})
        {
            for (std::uint32_t mode = 0; mode < 8; mode++)
            {
                // Rounding modes change nothing across formats, so one of
                // them is enough there.
                if (src != dst && mode != 0 && mode != 5)
                {
                    continue;
                }
                for (std::uint32_t modifiers = 0; modifiers < 8; modifiers++)
                {
                    for (bool sh : {false, true})
                    {
                        if (sh && src != F16)
                        {
                            continue;
                        }
                        Fields f{
                            dst, src, mode, (modifiers & 1) != 0, (modifiers & 2) != 0, (modifiers & 4) != 0,
                            sh};
                        SCOPED_TRACE(FormatName(src) + " -> " + FormatName(dst) + " round " +
                                     std::to_string(mode) + " neg " + std::to_string(f.Neg) + " abs " +
                                     std::to_string(f.Abs) + " sat " + std::to_string(f.Sat) + " sh " +
                                     std::to_string(sh));
                        EmitterHarness h;
                        h.Emit({EncodeConversion(&InstEmit::F2fR, f).Rb(Rb)});
                        for (double input : FloatInputs(src))
                        {
                            FloatValue source = FloatValue::Of(src, input);
                            h.Interpreter.SetGpr(Rd, Untouched);
                            h.Interpreter.SetGpr(Rd + 1, Untouched);
                            SetFloatSource(h.Interpreter, source, sh);
                            h.Run();
                            ExpectDefined(h);
                            FloatValue expected = F2fModel(f, source.Value());
                            std::uint64_t actual = ResultBits(h.Interpreter, dst);
                            if (IsNanBits(dst, expected.Bits))
                            {
                                EXPECT_TRUE(IsNanBits(dst, actual)) << input;
                            }
                            else
                            {
                                EXPECT_EQ(actual, expected.Bits) << input;
                            }
                            if (dst != F64)
                            {
                                EXPECT_EQ(h.Interpreter.Gpr(Rd + 1), Untouched);
                            }
                        }
                    }
                }
            }
        }
    }
}

// A double narrowed to a half is rounded once. Each input lies just off a
// point halfway between two halves, closer to it than single precision can
// tell: rounding to single precision first lands on the halfway point, and
// the second rounding then goes the wrong way.
TEST(ConversionTest, F2fFromDoubleToHalfRoundsOnce)
{
    struct Case
    {
        const char* Name;
        double Input;
        bool Sat;
        std::uint16_t Expected;
    };
    const Case cases[] = {
        {"just above a tie rounds up", 1.0 + 0x1p-11 + 0x1p-40, false, 0x3C01},
        {"just below a tie rounds down", 1.0 + 3 * 0x1p-11 - 0x1p-40, false, 0x3C01},
        {"negative", -(1.0 + 0x1p-11 + 0x1p-40), false, 0xBC01},
        {"just above half the smallest subnormal", 0x1p-25 + 0x1p-60, false, 0x0001},
        {"just below the overflow threshold stays finite", 65520.0 - 0x1p-20, false, 0x7BFF},
        {"saturated", 0.5 + 0x1p-12 + 0x1p-40, true, 0x3801},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        ASSERT_EQ(HalfBits(c.Input), c.Expected);
        Fields f{F16, F64};
        f.Sat = c.Sat;
        EmitterHarness h;
        h.Emit({EncodeConversion(&InstEmit::F2fR, f).Rb(Rb)});
        SetFloatSource(h.Interpreter, FloatValue::Of(F64, c.Input), false);
        h.Run();
        ExpectDefined(h);
        EXPECT_EQ(h.Interpreter.Gpr(Rd), c.Expected);
    }
}

// I2F

// The 8-, 16- or 32-bit part of a word that an integer source format names,
// at byte `byteSel`; a 16-bit part at byte 3 has only 8 bits in the word.
std::int64_t ExtractInteger(std::uint32_t word, std::uint32_t format, std::uint32_t byteSel)
{
    static constexpr std::uint32_t sizes[] = {8, 16, 32, 32};
    std::uint32_t size = sizes[format & 3];
    std::uint32_t offset = size == 32 ? 0 : byteSel * 8;
    std::uint32_t count = std::min(size, 32 - offset);
    std::uint64_t field = (std::uint64_t{word} >> offset) & ((std::uint64_t{1} << count) - 1);
    bool negative = (format & 4) != 0 && (field >> (count - 1)) != 0;
    return negative ? static_cast<std::int64_t>(field) - (std::int64_t{1} << count)
                    : static_cast<std::int64_t>(field);
}

// The integer source of I2F and I2I with its modifiers, exactly.
std::int64_t ModifiedInteger(std::uint32_t word, const Fields& f)
{
    std::int64_t value = ExtractInteger(word, f.Src, f.Option);
    value = f.Abs ? std::abs(value) : value;
    return f.Neg ? -value : value;
}

const std::uint32_t IntegerInputs[] = {0,          1,          0xFFFFFFFF, 0x7F,       0x80,       0xFF,
                                       0x7FFF,     0x8000,     0xFFFF,     0x12345678, 0x80000000, 0x7FFFFFFF,
                                       0x00FF80FF, 0x8000007F, 0x01000001, 0xFFFFFF81, 0x80808080, 0x7F7F7F7F,
                                       0x00800000, 0xFEDCBA98, 0x0000FFE0, 0x7FFFFFC0};

TEST(ConversionTest, I2fMatchesTheGuestOverFormatsBytesAndModifiers)
{
    for (std::uint32_t src : {0u, 1u, 2u, 4u, 5u, 6u})
    {
        for (std::uint32_t dst : {F16, F32, F64})
        {
            for (std::uint32_t byteSel = 0; byteSel < 4; byteSel++)
            {
                if ((src & 3) == 2 && byteSel != 0)
                {
                    continue; // a whole word has no byte to choose
                }
                for (std::uint32_t modifiers = 0; modifiers < 4; modifiers++)
                {
                    Fields f{dst, src, byteSel, (modifiers & 1) != 0, (modifiers & 2) != 0};
                    SCOPED_TRACE("src " + std::to_string(src) + " -> " + FormatName(dst) + " byte " +
                                 std::to_string(byteSel) + " neg " + std::to_string(f.Neg) + " abs " +
                                 std::to_string(f.Abs));
                    EmitterHarness h;
                    h.Emit({EncodeConversion(&InstEmit::I2fR, f).Rb(Rb)});
                    for (std::uint32_t input : IntegerInputs)
                    {
                        h.Interpreter.SetGpr(Rd + 1, Untouched);
                        h.Interpreter.SetGpr(Rb, input);
                        h.Run();
                        ExpectDefined(h);
                        // Exact integer arithmetic, then one rounding.
                        std::int64_t value = ModifiedInteger(input, f);
                        FloatValue expected;
                        if (dst == F32)
                        {
                            expected = {F32, std::bit_cast<std::uint32_t>(static_cast<float>(value))};
                        }
                        else if (dst == F16)
                        {
                            expected = {F16, std::bit_cast<std::uint16_t>(static_cast<_Float16>(value))};
                        }
                        else
                        {
                            expected = FloatValue::Of(F64, static_cast<double>(value));
                        }
                        EXPECT_EQ(ResultBits(h.Interpreter, dst), expected.Bits) << std::hex << input;
                        if (dst != F64)
                        {
                            EXPECT_EQ(h.Interpreter.Gpr(Rd + 1), Untouched);
                        }
                    }
                }
            }
        }
    }
}

TEST(ConversionTest, I2fTakesAbsoluteValueAndNegationOfTheExtractedPart)
{
    // Signed byte 2 of 0x00800000 is -128; the whole register is positive.
    Fields f{F32, 4, 2, false, true};
    EmitterHarness h;
    h.Emit({EncodeConversion(&InstEmit::I2fR, f).Rb(Rb)});
    h.Interpreter.SetGpr(Rb, 0x00800000);
    h.Run();
    EXPECT_EQ(IrInterpreter::AsFloat(h.Interpreter.Gpr(Rd)), 128.0f);

    // |-2^31| and the negation of a large unsigned value do not wrap.
    f = {F32, 6, 0, false, true};
    h.Emit({EncodeConversion(&InstEmit::I2fR, f).Rb(Rb)});
    h.Interpreter.SetGpr(Rb, 0x80000000);
    h.Run();
    EXPECT_EQ(IrInterpreter::AsFloat(h.Interpreter.Gpr(Rd)), 2147483648.0f);
    f = {F32, 2, 0, true, false};
    h.Emit({EncodeConversion(&InstEmit::I2fR, f).Rb(Rb)});
    h.Interpreter.SetGpr(Rb, 0xFFFFFFFF);
    h.Run();
    EXPECT_EQ(IrInterpreter::AsFloat(h.Interpreter.Gpr(Rd)), -4294967295.0f);
    // The negated integer 0 is +0.
    h.Interpreter.SetGpr(Rb, 0);
    h.Run();
    EXPECT_EQ(h.Interpreter.Gpr(Rd), 0u);
}

// F2I

// The guest's F2I into a 16- or 32-bit format: modifiers, rounding, then
// saturation into the format's range; NaN gives 0. Formats 5-7 are signed;
// 0 and 4, which name no format, convert as unsigned 32 bits.
std::int64_t F2iModel(const Fields& f, double value)
{
    if (f.Abs)
    {
        value = std::fabs(value);
    }
    if (f.Neg)
    {
        value = -value;
    }
    value = RoundIntegral(value, f.Option);
    if (std::isnan(value))
    {
        return 0;
    }
    bool isSigned = f.Dst >= 5;
    bool small = (f.Dst & 3) == 1;
    double min = isSigned ? (small ? -32768.0 : -2147483648.0) : 0.0;
    double max = isSigned ? (small ? 32767.0 : 2147483647.0) : (small ? 65535.0 : 4294967295.0);
    return static_cast<std::int64_t>(std::clamp(value, min, max));
}

TEST(ConversionTest, F2iSaturatesIntoEachFormatAndTurnsNanIntoZero)
{
    for (std::uint32_t src : {F16, F32, F64})
    {
        for (std::uint32_t dst : {0u, 1u, 2u, 4u, 5u, 6u})
        {
            for (std::uint32_t mode = 0; mode < 4; mode++)
            {
                for (std::uint32_t modifiers = 0; modifiers < 4; modifiers++)
                {
                    Fields f{dst,
                             src,
                             mode,
                             (modifiers & 1) != 0,
                             (modifiers & 2) != 0,
                             false,
                             src == F16 && modifiers == 3};
                    SCOPED_TRACE(FormatName(src) + " -> dst " + std::to_string(dst) + " round " +
                                 std::to_string(mode) + " neg " + std::to_string(f.Neg) + " abs " +
                                 std::to_string(f.Abs));
                    EmitterHarness h;
                    h.Emit({EncodeConversion(&InstEmit::F2iR, f).Rb(Rb)});
                    for (double input : FloatInputs(src))
                    {
                        FloatValue source = FloatValue::Of(src, input);
                        h.Interpreter.SetGpr(Rd + 1, Untouched);
                        SetFloatSource(h.Interpreter, source, f.Sh);
                        h.Run();
                        ExpectDefined(h);
                        auto expected = static_cast<std::uint32_t>(F2iModel(f, source.Value()));
                        EXPECT_EQ(h.Interpreter.Gpr(Rd), expected) << input;
                        EXPECT_EQ(h.Interpreter.Gpr(Rd + 1), Untouched);
                    }
                    EXPECT_TRUE(h.Accessor.Notes.empty());
                }
            }
        }
    }
}

TEST(ConversionTest, F2iToSixtyFourBitsExtendsTheThirtyTwoBitResultAndSaysSo)
{
    struct Case
    {
        std::uint32_t Dst;
        double Input;
        std::uint64_t Expected;
    };
    const Case cases[] = {
        {7, -5.0, 0xFFFFFFFFFFFFFFFBull},
        {7, 123456.0, 123456},
        {7, -2147483648.0, 0xFFFFFFFF80000000ull},
        {7, NaN, 0},
        {3, 4294967295.0, 0xFFFFFFFF},
        {3, -1.0, 0},
        // Beyond the 32-bit range the note stands for the saturated value.
        {7, 1e10, 0x7FFFFFFF},
        {3, 1e10, 0xFFFFFFFF},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Dst) + " " + std::to_string(c.Input));
        EmitterHarness h;
        h.Emit({EncodeConversion(&InstEmit::F2iR, {c.Dst, F64, 3}).Rb(Rb)});
        SetFloatSource(h.Interpreter, FloatValue::Of(F64, c.Input), false);
        h.Run();
        ExpectDefined(h);
        EXPECT_EQ(ResultBits(h.Interpreter, F64), c.Expected);
        EXPECT_EQ(h.Accessor.Notes, std::vector<std::string>{"Unimplemented 64-bits F2I."});
    }
}

// A 64-bit result needs an even register pair. In an odd Rd, which names
// no pair, the converted word stays in Rd rather than being overwritten by
// its extension.
TEST(ConversionTest, F2iToSixtyFourBitsInAnOddRegisterKeepsTheConvertedWord)
{
    struct Case
    {
        std::uint32_t Dst;
        double Input;
        std::uint32_t Expected;
    };
    const Case cases[] = {
        {7, -5.0, 0xFFFFFFFB},
        {3, 7.0, 7},
    };
    constexpr std::uint32_t odd = 5;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Dst) + " " + std::to_string(c.Input));
        EmitterHarness h;
        h.Emit({EncodeConversion(&InstEmit::F2iR, {c.Dst, F32, 3}).Rd(odd).Rb(Rb)});
        h.Interpreter.SetGpr(odd - 1, Untouched);
        SetFloatSource(h.Interpreter, FloatValue::Of(F32, c.Input), false);
        h.Run();
        ExpectDefined(h);
        EXPECT_EQ(h.Interpreter.Gpr(odd), c.Expected);
        EXPECT_EQ(h.Interpreter.Gpr(odd - 1), Untouched);
    }
}

// I2I

std::int64_t IntegerMin(std::uint32_t format)
{
    return (format & 4) == 0 ? 0 : -(std::int64_t{1} << ((8 << (format & 3)) - 1));
}

std::int64_t IntegerMax(std::uint32_t format)
{
    std::int64_t bits = 8 << (format & 3);
    return (format & 4) == 0 ? (std::int64_t{1} << bits) - 1 : (std::int64_t{1} << (bits - 1)) - 1;
}

TEST(ConversionTest, I2iMatchesTheGuestOverFormatsBytesAndSaturation)
{
    const std::uint32_t formats[] = {0, 1, 2, 4, 5, 6};
    for (std::uint32_t src : formats)
    {
        for (std::uint32_t dst : formats)
        {
            for (std::uint32_t byteSel = 0; byteSel < 4; byteSel++)
            {
                if ((src & 3) == 2 && byteSel != 0)
                {
                    continue;
                }
                for (std::uint32_t modifiers = 0; modifiers < 8; modifiers++)
                {
                    Fields f{
                        dst, src, byteSel, (modifiers & 1) != 0, (modifiers & 2) != 0, (modifiers & 4) != 0};
                    f.WriteCC = true;
                    SCOPED_TRACE("src " + std::to_string(src) + " dst " + std::to_string(dst) + " byte " +
                                 std::to_string(byteSel) + " neg " + std::to_string(f.Neg) + " abs " +
                                 std::to_string(f.Abs) + " sat " + std::to_string(f.Sat));
                    EmitterHarness h;
                    h.Emit({EncodeConversion(&InstEmit::I2iR, f).Rb(Rb)});
                    for (std::uint32_t input : IntegerInputs)
                    {
                        h.Interpreter.SetGpr(Rb, input);
                        h.Run();
                        ExpectDefined(h);
                        // Exact arithmetic on the extracted value; without
                        // saturation the low 32 bits are written.
                        std::int64_t value = ModifiedInteger(input, f);
                        if (f.Sat)
                        {
                            value = std::clamp(value, IntegerMin(dst), IntegerMax(dst));
                        }
                        auto expected = static_cast<std::uint32_t>(value);
                        EXPECT_EQ(h.Interpreter.Gpr(Rd), expected) << std::hex << input;
                        EXPECT_EQ(h.Interpreter.Flag(FlagZ), expected == 0);
                        EXPECT_EQ(h.Interpreter.Flag(FlagN), (expected >> 31) != 0);
                    }
                }
            }
        }
    }
}

TEST(ConversionTest, I2iSaturationClampsInTheSourceSignedness)
{
    struct Case
    {
        Fields Word;
        std::uint32_t Input;
        std::uint32_t Expected;
    };
    const Case cases[] = {
        {{0, 4, 1, false, false, true}, 0x8000, 0},              // S8 0x80 to U8
        {{4, 4, 1, false, false, false}, 0x8000, 0xFFFFFF80},    // no saturation: sign-extended
        {{6, 2, 0, false, false, true}, 0xFFFFFFFF, 0x7FFFFFFF}, // U32 to S32
        {{2, 6, 0, false, false, true}, 0xFFFFFFFF, 0},          // S32 -1 to U32
        {{6, 6, 0, false, true, true}, 0x80000000, 0x7FFFFFFF},  // |-2^31| saturates
        {{2, 2, 0, true, false, true}, 5, 0},                    // -5 into U32
        {{6, 2, 0, true, false, true}, 0xFFFFFFFF, 0x80000000},  // -(2^32 - 1) into S32
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Word.Src) + " -> " + std::to_string(c.Word.Dst));
        EmitterHarness h;
        h.Emit({EncodeConversion(&InstEmit::I2iR, c.Word).Rb(Rb)});
        h.Interpreter.SetGpr(Rb, c.Input);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(Rd), c.Expected);
    }
}

TEST(ConversionTest, I2iWithSixtyFourBitFormatsSaysSoAndKeepsTheDestination)
{
    for (auto [src, dst] : {std::pair{3u, 6u}, {7u, 2u}, {6u, 3u}, {0u, 7u}})
    {
        EmitterHarness h;
        h.Emit({EncodeConversion(&InstEmit::I2iR, {dst, src}).Rb(Rb)});
        h.Interpreter.SetGpr(Rd, Untouched);
        h.Interpreter.SetGpr(Rb, 7);
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(Rd), Untouched);
        EXPECT_EQ(h.Accessor.Notes, std::vector<std::string>{"Invalid I2I encoding."});
    }
}

TEST(ConversionTest, I2fFromSixtyFourBitsConvertsTheLowWordAndSaysSo)
{
    EmitterHarness h;
    h.Emit({EncodeConversion(&InstEmit::I2fR, {F32, 7}).Rb(Rb)});
    h.Interpreter.SetGpr(Rb, 0xFFFFFFFE);
    h.Run();
    EXPECT_EQ(IrInterpreter::AsFloat(h.Interpreter.Gpr(Rd)), -2.0f);
    EXPECT_EQ(h.Accessor.Notes, std::vector<std::string>{"Unimplemented 64-bits I2F."});
}

// The immediate and constant-buffer forms read their sources as the
// register forms do.

TEST(ConversionTest, ImmediateAndConstantBufferFormsReadTheirSources)
{
    struct Case
    {
        const char* Name;
        GuestWordEncoder Word;
        std::uint64_t Expected; // R0, and R1 above it for doubles
        bool Pair;
    };
    const double half = 0.5;
    const Case cases[] = {
        // The 20-bit float immediate is the top of a word or of a double's
        // high word; a half comes from that word's high half.
        {"F2fI F32", EncodeConversion(&InstEmit::F2fI, {F64, F32}).Imm20(0x3FC00),
         std::bit_cast<std::uint64_t>(1.5), true},
        {"F2fI F64", EncodeConversion(&InstEmit::F2fI, {F32, F64}).Imm20(0xBFF80),
         std::bit_cast<std::uint32_t>(-1.5f), false},
        {"F2fI F16 high",
         EncodeConversion(&InstEmit::F2fI, {.Dst = F32, .Src = F16, .Sh = true}).Imm20(0x3E000),
         std::bit_cast<std::uint32_t>(1.5f), false},
        {"F2iI F64", EncodeConversion(&InstEmit::F2iI, {6, F64, 3}).Imm20(0xC0240),
         static_cast<std::uint32_t>(-10), false},
        {"I2fI", EncodeConversion(&InstEmit::I2fI, {F32, 6}).Imm20(0xFFFFF),
         std::bit_cast<std::uint32_t>(-1.0f), false},
        {"I2fI unsigned", EncodeConversion(&InstEmit::I2fI, {F32, 2}).Imm20(0xFFFFF),
         std::bit_cast<std::uint32_t>(4294967295.0f), false},
        {"I2iI", EncodeConversion(&InstEmit::I2iI, {6, 6}).Imm20(0x80000), 0xFFF80000, false},
        // Constant buffer 3: words 10 and 11 hold 0.5 as a double, word 12
        // -2.0f, word 16383 the low word of a double whose high word would
        // lie past the buffer's end.
        {"F2fC F64", EncodeConversion(&InstEmit::F2fC, {F32, F64}).Cbuf(3, 10),
         std::bit_cast<std::uint32_t>(0.5f), false},
        {"F2fC F64 last word", EncodeConversion(&InstEmit::F2fC, {F64, F64}).Cbuf(3, 16383), 7, true},
        {"F2iC", EncodeConversion(&InstEmit::F2iC, {6, F32}).Cbuf(3, 12), static_cast<std::uint32_t>(-2),
         false},
        {"I2fC", EncodeConversion(&InstEmit::I2fC, {F64, 5, 1}).Cbuf(3, 13),
         std::bit_cast<std::uint64_t>(-256.0), true},
        {"I2iC", EncodeConversion(&InstEmit::I2iC, {0, 0, 2}).Cbuf(3, 13), 0xFF, false},
    };
    std::vector<std::uint32_t> words(16384, 0);
    words[10] = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(half));
    words[11] = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(half) >> 32);
    words[12] = std::bit_cast<std::uint32_t>(-2.0f);
    words[13] = 0x12FF0034; // byte 2: 0xFF; the half at byte 1: 0xFF00
    words[16383] = 7;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EmitterHarness h;
        h.Emit({c.Word});
        h.Interpreter.SetConstantBufferWords(3, words);
        h.Interpreter.SetGpr(Rd + 1, Untouched);
        h.Run();
        ExpectDefined(h);
        EXPECT_EQ(ResultBits(h.Interpreter, c.Pair ? F64 : F32),
                  c.Pair ? c.Expected : c.Expected & 0xFFFFFFFF);
        if (!c.Pair)
        {
            EXPECT_EQ(h.Interpreter.Gpr(Rd + 1), Untouched);
        }
    }
}

// Format fields without a format

TEST(ConversionTest, FloatFormatsWithoutAMemberAreRejected)
{
    struct Case
    {
        const char* Name;
        GuestWordEncoder Word;
        std::string Message;
    };
    const Case cases[] = {
        {"F2F source", EncodeConversion(&InstEmit::F2fR, {F32, 0}), "Invalid floating point type \"0\"."},
        {"F2F destination", EncodeConversion(&InstEmit::F2fR, {0, F64}),
         "Invalid floating point type \"0\"."},
        {"F2I source", EncodeConversion(&InstEmit::F2iR, {6, 0}), "Invalid floating point type \"0\"."},
        {"I2F destination", EncodeConversion(&InstEmit::I2fR, {0, 6}), "Invalid floating point type \"0\"."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EmitterHarness h;
        try
        {
            h.Emit({c.Word});
            FAIL() << "no exception";
        }
        catch (const Quelmar::Common::ArgumentException& e)
        {
            EXPECT_EQ(e.Message(), c.Message);
        }
        EXPECT_TRUE(h.Accessor.Notes.empty());
    }
}

} // namespace
