// Float results of the GLSL text where a shader compiler may change them: it
// keeps float arithmetic exact only where the value lands in a precise
// variable, and elsewhere may fuse a product into a sum or regroup constant
// factors. Each program runs as a module and as GLSL text on the CPU Vulkan
// driver, and both must store what the guest computes, rounded after every
// instruction.
#include "GuestExecutionHarness.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

using namespace KorvaneTest::GuestExecution;

// `body` followed by moves of 0 into the stored registers R10-R15.
Words WithStoresFromR10Cleared(Words body)
{
    for (std::uint32_t r = 10; r < 16; r++)
    {
        body.push_back(Mov32i(r, 0));
    }
    return body;
}

class TextExactnessExecutionTest : public GuestExecutionTest
{
protected:
    // Runs `body` with every register 0, as a module and as GLSL text: both
    // must store `expected` in every invocation.
    void ExpectStoredByBoth(const Words& body, const Results& expected)
    {
        ProgramRun module, text;
        RunBoth(body, std::vector<Registers>(Invocations, Registers{}), {}, module, text);
        if (HasFatalFailure())
        {
            return;
        }
        for (const ProgramRun* run : {&module, &text})
        {
            SCOPED_TRACE(run == &module ? "module" : "text");
            for (std::uint32_t i = 0; i < Invocations; i++)
            {
                EXPECT_EQ(run->Stored[i], expected) << "invocation " << i;
            }
        }
    }
};

// R8 = (R0 * 8) * 2.87e38, and R9 = R1 * R2 + R3 in two roundings, each
// stored straight away (the stores take their values as raw bits). Grouped
// as 8 * 2.87e38 the first factor overflows, and fused the second keeps the
// product's low bits.
TEST_F(TextExactnessExecutionTest, StoredFloatResultsAreRoundedAsTheGuestRoundsThem)
{
    const float large = 2.87e38f;
    const Words body = WithStoresFromR10Cleared({
        Encode(&InstEmit::Fmul32i).Rd(8).Ra(0).Imm32(F(8.0f)),
        Encode(&InstEmit::Fmul32i).Rd(8).Ra(8).Imm32(F(large)),
        Encode(&InstEmit::FmulR).Rd(9).Ra(1).Rb(2),
        Encode(&InstEmit::FaddR).Rd(9).Ra(9).Rb(3),
    });
    const float nearOne = 1.0f + std::ldexp(1.0f, -23);
    const float square = 1.0f + std::ldexp(1.0f, -22);
    struct Case
    {
        float X, A, B, C;
    };
    const Case cases[] = {
        {0.125f, nearOne, nearOne, -square},
        {-0.1f, 3.0f, 1.0f / 3.0f, -1.0f},
        {1e-3f, -nearOne, nearOne, square},
        {0.0f, 0.1f, 10.0f, -1.0f},
    };
    std::vector<Registers> inputs;
    for (std::uint32_t i = 0; i < Invocations; i++)
    {
        const Case& c = cases[i % std::size(cases)];
        inputs.push_back({F(c.X), F(c.A), F(c.B), F(c.C), 0, 0, 0, 0});
    }
    ProgramRun module, text;
    RunBoth(body, inputs, {}, module, text);
    if (HasFatalFailure())
    {
        return;
    }
    for (std::uint32_t i = 0; i < Invocations; i++)
    {
        SCOPED_TRACE(i);
        const Case& c = cases[i % std::size(cases)];
        // volatile: each step rounds on its own, whatever the compiler of
        // this test would do.
        volatile float scaled = c.X * 8.0f;
        volatile float product = c.A * c.B;
        const float first = scaled * large;
        const float second = product + c.C;
        for (const ProgramRun* run : {&module, &text})
        {
            SCOPED_TRACE(run == &module ? "module" : "text");
            EXPECT_EQ(run->Stored[i][0], F(first)) << std::bit_cast<float>(run->Stored[i][0]);
            EXPECT_EQ(run->Stored[i][1], F(second)) << std::bit_cast<float>(run->Stored[i][1]);
        }
    }
}

// Conversions of float constants to doubles and integers: R8:R9 = 2^-16 and
// R10:R11 = |-0.0999755859375| as doubles, R12 = 2999975936 as unsigned,
// R13 = 2139619328 as signed. A shader compiler keeps a float constant's
// decimal text (and arithmetic folded on it) in double precision, where
// nine digits are not the float: the conversions must see the float.
TEST_F(TextExactnessExecutionTest, ConvertedFloatConstantsAreTheFloatsTheyStandFor)
{
    const auto f2f64 = [](std::uint32_t rd, std::uint32_t bits, bool absolute)
    { return Encode(&InstEmit::F2fI).Rd(rd).Bits(8, 2, 3).Bits(10, 2, 2).Imm20(bits >> 12).Bit(49, absolute); };
    const auto f2i = [](std::uint32_t rd, std::uint32_t bits, bool isSigned)
    { return Encode(&InstEmit::F2iI).Rd(rd).Bits(8, 2, 2).Bit(12, isSigned).Bits(10, 2, 2).Imm20(bits >> 12); };
    const std::uint32_t power = F(std::ldexp(1.0f, -16));
    const std::uint32_t tenth = 0xBDCCC000;
    const std::uint32_t unsignedLarge = 0x4F32D000;
    const std::uint32_t signedLarge = 0x4EFF1000;
    const Words body = {
        f2f64(8, power, false),
        f2f64(10, tenth, true),
        f2i(12, unsignedLarge, false),
        f2i(13, signedLarge, true),
        Mov32i(14, 0),
        Mov32i(15, 0),
    };
    const double widened = std::bit_cast<float>(power);
    const double absolute = std::fabs(std::bit_cast<float>(tenth));
    const Results expected = {Low(widened), High(widened), Low(absolute), High(absolute),
                              static_cast<std::uint32_t>(std::bit_cast<float>(unsignedLarge)),
                              static_cast<std::uint32_t>(static_cast<std::int32_t>(std::bit_cast<float>(signedLarge))),
                              0, 0};
    ExpectStoredByBoth(body, expected);
}

// Float arithmetic on integer constants converted to floats: R8 =
// float(16777217) + 1.0 and R9 = float(0xFFFFFFFF unsigned) - 2^32, from
// registers the program sets itself. The translation leaves the conversions
// of the constants unfolded, so the additions on them stay in the code; a
// shader compiler that folds the text in double precision would hold
// 16777217 and 4294967295 unrounded.
TEST_F(TextExactnessExecutionTest, ArithmeticOnConvertedConstantsRoundsEachStep)
{
    const auto i2f = [](std::uint32_t rd, std::uint32_t rb, bool isSigned)
    { return Encode(&InstEmit::I2fR).Rd(rd).Rb(rb).Bits(8, 2, 2).Bits(10, 2, 2).Bit(13, isSigned); };
    const Words body = WithStoresFromR10Cleared({
        Mov32i(16, 16777217),
        Mov32i(17, 0xFFFFFFFFu),
        i2f(8, 16, true),
        Encode(&InstEmit::Fadd32i).Rd(8).Ra(8).Imm32(F(1.0f)),
        i2f(9, 17, false),
        Encode(&InstEmit::Fadd32i).Rd(9).Ra(9).Imm32(F(-4294967296.0f)),
    });
    volatile float converted = static_cast<float>(16777217);
    volatile float convertedUnsigned = static_cast<float>(0xFFFFFFFFu);
    ExpectStoredByBoth(body, {F(converted + 1.0f), F(convertedUnsigned - 4294967296.0f), 0, 0, 0, 0, 0, 0});
}

} // namespace
