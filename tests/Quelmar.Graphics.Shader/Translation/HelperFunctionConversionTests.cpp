/*
 * Checks that the IR helpers converting double to float and float to double give the same bits as
 * the host's casts. A test asks manager_ for a helper's id, which puts the function into
 * functions_ on the first request, then runs that id in interpreter_ with a double cut into 32-bit
 * words. Fixed edge cases are followed by seeded random patterns. The last two tests look at the
 * manager itself: where helpers land, their signatures and how an unknown name is refused.
 */
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Function;

namespace
{

// The conversion helpers run in the interpreter against the host's own
// conversions (round to nearest even, overflow to infinity, gradual
// underflow, quiet NaNs keeping sign and payload).
class ConversionHelperTest : public ::testing::Test
{
protected:
    // Declaration order matters: scope_ needs arena_ to exist, and manager_ is built on
    // functions_, whose positions are the function ids.
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};
    std::vector<Function*> functions_;
    HelperFunctionManager manager_{functions_, ShaderStage::Compute};
    KorvaneTest::IrInterpreter interpreter_;

    // The low word goes in as argument 0, the high word as argument 1, and the float's bits are
    // the return value. For 1.0, 0x3FF0000000000000, the arguments are 0 and 0x3FF00000 and the
    // result is 0x3F800000.
    std::uint32_t ToFloat(std::uint64_t bits)
    {
        std::int32_t id = manager_.GetOrCreateFunctionId(HelperFunctionName::ConvertDoubleToFloat);
        interpreter_.EntryArguments = {bits & 0xFFFFFFFFu, bits >> 32};
        interpreter_.RunFunctions(functions_, id);
        return static_cast<std::uint32_t>(interpreter_.ReturnValue().value());
    }

    // The helper returns no value. Slots 1 and 2 must exist beforehand, because it writes the low
    // and high word of the double there.
    std::uint64_t ToDouble(std::uint32_t bits)
    {
        std::int32_t id = manager_.GetOrCreateFunctionId(HelperFunctionName::ConvertFloatToDouble);
        interpreter_.EntryArguments = {bits, 0, 0};
        interpreter_.RunFunctions(functions_, id);
        // Slots are 64 bits wide. The mask keeps anything above bit 31 of the low word out of the
        // high half.
        return (interpreter_.EntryArguments.at(2) << 32) | (interpreter_.EntryArguments.at(1) & 0xFFFFFFFFu);
    }

    static std::uint32_t HostToFloat(std::uint64_t bits)
    {
        return std::bit_cast<std::uint32_t>(static_cast<float>(std::bit_cast<double>(bits)));
    }

    static std::uint64_t HostToDouble(std::uint32_t bits)
    {
        return std::bit_cast<std::uint64_t>(static_cast<double>(std::bit_cast<float>(bits)));
    }
};

std::uint64_t D(double value)
{
    return std::bit_cast<std::uint64_t>(value);
}

// Each case is checked against the host's bits and against a class written by hand. If the host
// and the helper both flushed subnormals to zero, the first check would pass and the second would
// fail.
TEST_F(ConversionHelperTest, DoubleToFloatEdgeCases)
{
    enum class Kind
    {
        Normal,
        Subnormal,
        Zero,
        Infinity,
        NaN
    };
    struct Case
    {
        const char* Name;
        std::uint64_t Bits;
        Kind Expected;
    };
    const double fltMax = std::numeric_limits<float>::max();
    const double minSubnormal = std::numeric_limits<float>::denorm_min();
    // A float keeps 23 of the double's 52 fraction bits, so a tie has just the top one of the 29
    // dropped bits set. 0x3FF0000010000000 goes down to 0x3F800000, while 0x3FF0000030000000 has
    // an odd last kept bit and goes up to 0x3F800002. For 0x3FFFFFFFF0000000 the rounding carries
    // through the fraction and gives 2.0. The last NaN has payload only in the dropped bits: plain
    // truncation would leave a zero fraction, which means infinity.
    const Case cases[] = {
        {"1.0", D(1.0), Kind::Normal},
        {"-2.5", D(-2.5), Kind::Normal},
        {"+0", D(0.0), Kind::Zero},
        {"-0", D(-0.0), Kind::Zero},
        {"+inf", D(INFINITY), Kind::Infinity},
        {"-inf", D(-INFINITY), Kind::Infinity},
        {"tie to even, down", 0x3FF0000010000000, Kind::Normal},
        {"tie to even, up", 0x3FF0000030000000, Kind::Normal},
        {"just above a tie", 0x3FF0000010000001, Kind::Normal},
        {"carry into the exponent", 0x3FFFFFFFF0000000, Kind::Normal},
        {"largest float", D(fltMax), Kind::Normal},
        {"rounds up to infinity", 0x47EFFFFFF0000000, Kind::Infinity},
        {"just below the rounding to infinity", 0x47EFFFFFEFFFFFFF, Kind::Normal},
        {"3.5e38", D(3.5e38), Kind::Infinity},
        {"1e300", D(1e300), Kind::Infinity},
        {"-1e300", D(-1e300), Kind::Infinity},
        {"largest double", D(std::numeric_limits<double>::max()), Kind::Infinity},
        {"smallest normal float", D(std::numeric_limits<float>::min()), Kind::Normal},
        {"rounds up to the smallest normal", 0x380FFFFFF0000000, Kind::Normal},
        {"1e-40", D(1e-40), Kind::Subnormal},
        {"-1e-40", D(-1e-40), Kind::Subnormal},
        {"smallest subnormal", D(minSubnormal), Kind::Subnormal},
        {"half the smallest subnormal (tie to 0)", D(minSubnormal / 2), Kind::Zero},
        {"just above half the smallest subnormal", D(minSubnormal / 2) + 1, Kind::Subnormal},
        {"1.5 times the smallest subnormal (tie up)", D(minSubnormal * 1.5), Kind::Subnormal},
        {"1e-50", D(1e-50), Kind::Zero},
        {"-1e-300", D(-1e-300), Kind::Zero},
        {"double subnormal", 1, Kind::Zero},
        {"negative double subnormal", 0x800FFFFFFFFFFFFF, Kind::Zero},
        {"quiet NaN", 0x7FF8000000000000, Kind::NaN},
        {"negative NaN with payload", 0xFFF8123456789ABC, Kind::NaN},
        {"signalling NaN, payload in the high bits", 0x7FF4000000000000, Kind::NaN},
        {"signalling NaN, payload only in the low bits", 0x7FF0000000000001, Kind::NaN},
        {"NaN, payload only below the float's bits", 0xFFF000001FFFFFFF, Kind::NaN},
    };
    for (const Case& c : cases)
    {
        std::uint32_t got = ToFloat(c.Bits);
        EXPECT_EQ(got, HostToFloat(c.Bits)) << c.Name << std::hex << ": 0x" << got;
        float value = std::bit_cast<float>(got);
        switch (c.Expected)
        {
        case Kind::Normal:
            EXPECT_TRUE(std::isnormal(value)) << c.Name;
            break;
        case Kind::Subnormal:
            EXPECT_EQ(std::fpclassify(value), FP_SUBNORMAL) << c.Name;
            break;
        case Kind::Zero:
            // This comparison accepts -0 too; the signbit check below tells the two apart.
            EXPECT_EQ(value, 0.0f) << c.Name;
            break;
        case Kind::Infinity:
            EXPECT_TRUE(std::isinf(value)) << c.Name;
            break;
        case Kind::NaN:
            EXPECT_TRUE(std::isnan(value)) << c.Name;
            break;
        }
        EXPECT_EQ(std::signbit(value), (c.Bits >> 63) != 0) << c.Name;
    }
}

TEST_F(ConversionHelperTest, DoubleToFloatMatchesTheHostOnRandomValues)
{
    std::mt19937_64 random(20261212);
    for (int i = 0; i < 100'000; i++)
    {
        std::uint64_t bits = random();
        if (i % 2 == 0)
        {
            // Half of them near the float's range, where rounding matters;
            // the others have any exponent.
            std::uint64_t exponent = 1023 - 160 + random() % 320;
            // Sign and fraction stay random while the exponent field becomes 863 to 1182, that is
            // 2^-160 to 2^159. This spans results that vanish, are subnormal, are normal or
            // overflow, and never feeds in a NaN or infinity.
            bits = (bits & 0x800FFFFFFFFFFFFF) | (exponent << 52);
        }
        std::uint32_t got = ToFloat(bits);
        ASSERT_EQ(got, HostToFloat(bits)) << std::hex << "0x" << bits;
    }
}

// Widening never rounds, so finite inputs keep their exact value. Float subnormals become normal
// doubles: 0x00000001 is 2^-149 and turns into 0x36A0000000000000.
TEST_F(ConversionHelperTest, FloatToDoubleEdgeCases)
{
    const std::uint32_t cases[] = {
        0x3F800000, // 1.0
        0x80000000, // -0
        0x00000000, // +0
        0x7F800000, // +inf
        0xFF800000, // -inf
        0x7F7FFFFF, // largest
        0x00800000, // smallest normal
        0x007FFFFF, // largest subnormal
        0x00000001, // smallest subnormal
        0x80000001, // negative smallest subnormal
        0x00012345, // subnormal
        0x7FC00000, // quiet NaN
        0xFFC12345, // negative NaN with payload
        0x7F800001, // signalling NaN
    };
    for (std::uint32_t bits : cases)
    {
        EXPECT_EQ(ToDouble(bits), HostToDouble(bits)) << std::hex << "0x" << bits;
    }
    // These expected patterns are written out, so they don't depend on the host's cast.
    EXPECT_EQ(ToDouble(0x3F800000), 0x3FF0000000000000u);
    EXPECT_EQ(ToDouble(0x80000000), 0x8000000000000000u);
    EXPECT_EQ(ToDouble(0x7F800000), 0x7FF0000000000000u);
}

TEST_F(ConversionHelperTest, FloatToDoubleMatchesTheHostOnRandomValues)
{
    std::mt19937 random(1212);
    for (int i = 0; i < 100'000; i++)
    {
        std::uint32_t bits = random();
        // A random pattern has a zero exponent field only about once in 256 draws, so every fourth
        // one is forced to it.
        if (i % 4 == 0)
        {
            bits &= 0x807FFFFF; // subnormals and zeros
        }
        ASSERT_EQ(ToDouble(bits), HostToDouble(bits)) << std::hex << "0x" << bits;
    }
}

TEST_F(ConversionHelperTest, EachHelperIsBuiltOnceAfterTheGuestFunctions)
{
    // Three null entries stand for guest functions and take ids 0 to 2, so the first helper gets
    // id 3.
    functions_.assign(3, nullptr);
    std::int32_t toFloat = manager_.GetOrCreateFunctionId(HelperFunctionName::ConvertDoubleToFloat);
    std::int32_t toDouble = manager_.GetOrCreateFunctionId(HelperFunctionName::ConvertFloatToDouble);
    EXPECT_EQ(toFloat, 3);
    EXPECT_EQ(toDouble, 4);
    EXPECT_EQ(manager_.GetOrCreateFunctionId(HelperFunctionName::ConvertDoubleToFloat), 3);
    ASSERT_EQ(functions_.size(), 5u);
    EXPECT_EQ(functions_[3]->Name, "ConvertDoubleToFloat");
    EXPECT_TRUE(functions_[3]->ReturnsValue);
    EXPECT_EQ(functions_[3]->InArgumentsCount, 2);
    EXPECT_EQ(functions_[3]->OutArgumentsCount, 0);
    EXPECT_EQ(functions_[4]->Name, "ConvertFloatToDouble");
    EXPECT_FALSE(functions_[4]->ReturnsValue);
    EXPECT_EQ(functions_[4]->InArgumentsCount, 1);
    EXPECT_EQ(functions_[4]->OutArgumentsCount, 2);
}

TEST_F(ConversionHelperTest, ANameWithoutAHelperIsAnArgumentError)
{
    try
    {
        manager_.GetOrCreateFunctionId(HelperFunctionName::Invalid);
        // FAIL returns from the test, so the final check that the list is still empty runs only
        // after the exception was caught.
        FAIL() << "no error";
    }
    catch (const Quelmar::Common::ArgumentException& error)
    {
        EXPECT_NE(std::string(error.what()).find("Invalid function name Invalid"), std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(functions_.empty());
}

} // namespace
