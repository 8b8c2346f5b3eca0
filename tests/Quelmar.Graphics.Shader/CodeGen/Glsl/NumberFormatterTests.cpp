/*
 * Checks the literal text NumberFormatter gives for integers, booleans and floats. Two kinds of
 * call are covered: the Format ones return the text or throw an ArgumentException, while the Try
 * ones return an empty result when the value has no literal. Expected strings are compared whole,
 * so a changed suffix, digit count or exponent form fails.
 */
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/NumberFormatter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace
{

using Quelmar::Graphics::Shader::CodeGen::Glsl::NumberFormatter;
using Quelmar::Graphics::Shader::Translation::AggregateType;

TEST(GlslNumberFormatterTest, IntegersTurnHexadecimalPast256)
{
    EXPECT_EQ(NumberFormatter::FormatInt(256), "256");
    EXPECT_EQ(NumberFormatter::FormatInt(257), "0x101");
    EXPECT_EQ(NumberFormatter::FormatInt(-256), "-256");
    // Past the limit a negative number prints its two's complement bits, not a minus sign and a
    // magnitude: -257 is 0xFFFFFEFF.
    EXPECT_EQ(NumberFormatter::FormatInt(-257), "0xFFFFFEFF");
    EXPECT_EQ(NumberFormatter::FormatInt(std::numeric_limits<std::int32_t>::min()), "0x80000000");
    EXPECT_EQ(NumberFormatter::FormatUint(256), "256u");
    EXPECT_EQ(NumberFormatter::FormatUint(4294967295u), "0xFFFFFFFFu");
    // The type decides how the same bits read: as U32, -1 is 4294967295, which is past 256 and so
    // hexadecimal with the u suffix; as S32 it stays small and decimal.
    EXPECT_EQ(NumberFormatter::FormatInt(-1, AggregateType::U32), "0xFFFFFFFFu");
    EXPECT_EQ(NumberFormatter::FormatInt(-1, AggregateType::S32), "-1");
    EXPECT_EQ(*NumberFormatter::TryFormat(3, AggregateType::Bool), "true");
    EXPECT_EQ(*NumberFormatter::TryFormat(0, AggregateType::Bool), "false");
    EXPECT_THROW(NumberFormatter::FormatInt(1, AggregateType::FP64), Quelmar::Common::ArgumentException);
}

// Nine significant digits; fixed notation for decimal exponents -4 to 8,
// scientific outside; ".0" only where the text would read as an integer.
TEST(GlslNumberFormatterTest, FloatsKeepNineDigitsAndTheExponentRule)
{
    struct Case
    {
        float Value;
        const char* Text;
    };
    // Floats near 123456789 are 8 apart, so it is held as 123456792. The float nearest to 0.0001
    // lies just below it, which makes its exponent -5 and its text scientific.
    const Case cases[] = {
        {1.0f, "1.0"},
        {0.5f, "0.5"},
        {0.1f, "0.100000001"},
        {10000000000.0f, "1E+10"},
        {std::ldexp(1.0f, -16), "1.52587891E-05"},
        {123456789.0f, "123456792.0"},
        {-0.0f, "-0.0"},
        {0.0f, "0.0"},
        {0.0001f, "9.99999975E-05"},
        {0.001f, "0.00100000005"},
        {100000000.0f, "100000000.0"},
        {1000000000.0f, "1E+09"},
        {-2.5f, "-2.5"},
        {std::numeric_limits<float>::denorm_min(), "1.40129846E-45"},
        {std::numeric_limits<float>::max(), "3.40282347E+38"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(NumberFormatter::FormatFloat(c.Value), c.Text) << c.Text;
    }
}

TEST(GlslNumberFormatterTest, NanAndInfinitiesHaveNoLiteral)
{
    EXPECT_FALSE(NumberFormatter::TryFormatFloat(std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE(NumberFormatter::TryFormatFloat(-std::numeric_limits<float>::infinity()));
    // The integer is read as the bits of a float: 0x7F800000 is positive infinity.
    EXPECT_FALSE(NumberFormatter::TryFormat(0x7F800000, AggregateType::FP32));
    try
    {
        NumberFormatter::FormatFloat(std::numeric_limits<float>::infinity());
        ADD_FAILURE() << "no failure";
    }
    catch (const Quelmar::Common::ArgumentException& e)
    {
        EXPECT_EQ(e.Message(), "Failed to convert float value to string.");
    }
}

} // namespace
