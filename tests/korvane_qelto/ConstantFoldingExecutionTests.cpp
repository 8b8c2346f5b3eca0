// Constant folding against the CPU Vulkan driver: the same instructions run
// once on registers the program loads (nothing to fold) and once on
// constants moved into those registers (folded at translation time). Both
// must write the same bits, in the module and in the GLSL text.
#include "GuestExecutionHarness.h"

#include "support/FloatBits.h"

#include <cstdint>
#include <vector>

namespace
{

using namespace KorvaneTest::GuestExecution;
using namespace KorvaneTest::FloatBits;

constexpr std::uint32_t PT = 7;

bool IsNan(std::uint32_t bits)
{
    return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x7FFFFFu) != 0;
}

// One instruction writing R8 + its index from R0 and R1.
struct Form
{
    std::uint64_t Word;
    // A float computed by arithmetic: its NaN results may differ in sign
    // and payload, as the driver leaves them open. It runs a + -b on
    // loaded values as a - b (b's sign survives) but evaluates 1.0 + -NaN
    // on constants to -NaN, also when the translation leaves that add
    // unfolded.
    bool Arithmetic = false;
};

class ConstantFoldingExecutionTest : public GuestExecutionTest
{
protected:
    // Runs the (up to 8) forms with R0 and R1 of each case loaded, and then
    // for each case with them moved in as constants; compares R8 onwards.
    void ExpectFoldedAsLoaded(const std::vector<Form>& forms, const std::vector<Registers>& cases)
    {
        ASSERT_LE(forms.size(), 8u);
        ASSERT_EQ(cases.size(), Invocations);
        Words body;
        for (const Form& form : forms)
        {
            body.push_back(form.Word);
        }
        ProgramRun loadedModule, loadedText;
        RunBoth(body, cases, {}, loadedModule, loadedText);
        ASSERT_FALSE(HasFatalFailure());

        for (std::uint32_t i = 0; i < Invocations; ++i)
        {
            SCOPED_TRACE(testing::Message() << "R0 " << std::hex << cases[i][0] << ", R1 " << cases[i][1]);
            Words folded = {Mov32i(0, cases[i][0]), Mov32i(1, cases[i][1])};
            folded.insert(folded.end(), body.begin(), body.end());
            ProgramRun foldedModule, foldedText;
            RunBoth(folded, {}, {}, foldedModule, foldedText);
            ASSERT_FALSE(HasFatalFailure());
            for (std::size_t r = 0; r < forms.size(); ++r)
            {
                const auto same = [&](std::uint32_t f, std::uint32_t l)
                { return f == l || (forms[r].Arithmetic && IsNan(f) && IsNan(l)); };
                EXPECT_TRUE(same(foldedModule.Stored[0][r], loadedModule.Stored[i][r]))
                    << "module, R" << std::dec << 8 + r << ": folded " << std::hex
                    << foldedModule.Stored[0][r] << ", loaded " << loadedModule.Stored[i][r];
                EXPECT_TRUE(same(foldedText.Stored[0][r], loadedText.Stored[i][r]))
                    << "GLSL text, R" << std::dec << 8 + r << ": folded " << std::hex
                    << foldedText.Stored[0][r] << ", loaded " << loadedText.Stored[i][r];
            }
        }
    }
};

// Add, negate, multiply, divide, saturating clamp, ordered comparison and
// its NaN tests, bitfield extract and integer clamp, on awkward values.
TEST_F(ConstantFoldingExecutionTest, FoldedArithmeticComputesWhatTheShaderComputes)
{
    const std::vector<Form> forms = {
        {Encode(&InstEmit::FaddR).Rd(8).Ra(0).Rb(1), true},
        {Encode(&InstEmit::FaddR).Rd(9).Ra(0).Rb(1).Bit(45), true},                    // a + -b
        {Encode(&InstEmit::FaddR).Rd(10).Ra(0).Rb(1).Bit(50), true},                   // saturated
        {Encode(&InstEmit::FmulR).Rd(11).Ra(0).Rb(1).Bits(41, 3, 6).Bit(50), true},    // (2a * b), saturated
        {Encode(&InstEmit::Mufu).Rd(12).Ra(1).Bits(20, 4, 4), true},                   // 1 / b
        {Encode(&InstEmit::FsetR).Rd(13).Ra(0).Rb(1).Bits(39, 3, PT).Bits(48, 4, 5)},  // a != b, ordered
        {Encode(&InstEmit::FsetR).Rd(14).Ra(0).Rb(1).Bits(39, 3, PT).Bits(48, 4, 14)}, // a >= b or unordered
        {Encode(&InstEmit::I2iR).Rd(15).Rb(0).Bit(13).Bits(41, 2, 1).Bit(50)}, // S8 byte 1 to U8, saturated
    };
    const std::vector<Registers> cases = {
        {F(1.0f), QuietNan},
        {0, QuietNanWithPayload | NegativeZero},
        {F(-1.5f), SignalingNan},
        {QuietNan, F(2.0f)},
        {Infinity, NegativeInfinity},
        {0, 0},
        {NegativeZero, NegativeZero},
        {NegativeZero, 0},
        {SmallestSubnormal, SmallestSubnormal},
        {SmallestNormal, 0x80400000u},
        {Largest, Largest},
        {F(0.75f), F(-0.25f)},
        {F(1.0f), NegativeZero},
        {0x00008000u, F(3.0f)},
        {0x0000FF00u, SmallestSubnormal},
        {F(0.5f), F(0.5f)},
    };
    ExpectFoldedAsLoaded(forms, cases);
}

// Halves unpacked from constants: a signalling NaN half converts to a quiet
// NaN, subnormal halves exactly, infinities keep their sign.
TEST_F(ConstantFoldingExecutionTest, FoldedHalvesUnpackAsTheShaderConverts)
{
    const std::vector<Form> forms = {
        {Encode(&InstEmit::F2fR).Rd(8).Rb(0).Bits(8, 2, 2).Bits(10, 2, 1)},             // low half
        {Encode(&InstEmit::F2fR).Rd(9).Rb(0).Bits(8, 2, 2).Bits(10, 2, 1).Bit(41)},     // high half
        {Encode(&InstEmit::F2fR).Rd(10).Rb(0).Bits(8, 2, 2).Bits(10, 2, 1).Bit(45)},    // -low half
        {Encode(&InstEmit::Hadd2R).Rd(11).Ra(0).Rb(1).Bits(49, 2, 1), true},            // low lanes added
        {Encode(&InstEmit::Hset2R).Rd(12).Ra(0).Rb(1).Bits(35, 4, 10).Bits(39, 3, PT)}, // equal or unordered
        {Encode(&InstEmit::Hset2R).Rd(13).Ra(0).Rb(1).Bits(35, 4, 7).Bits(39, 3, PT).Bit(49)}, // 1.0 if
                                                                                               // ordered
    };
    const std::vector<Registers> cases = {
        {0x7C017C01u, 0x3C003C00u}, {0xFC01FD00u, 0x3C00BC00u}, {0x7DFF7C02u, 0x7C017C01u},
        {0x3C007C01u, 0x00013C00u}, {0x7E007E01u, 0x7E017E00u}, {0xFE00FFFFu, 0x00000000u},
        {0x00013C00u, 0x80010001u}, {0x7C00FC00u, 0x7C00FC00u}, {0x80000000u, 0x00008000u},
        {0x03FF8400u, 0x04000001u}, {0x7BFFFBFFu, 0x7BFF7BFFu}, {0x3555B555u, 0x3C013555u},
        {0x7D00FD00u, 0x0000FC00u}, {0x00000000u, 0x80008000u}, {0x7C0103FFu, 0x3C00FFFFu},
        {0x5BFFDBFFu, 0x5BFF5BFFu},
    };
    ExpectFoldedAsLoaded(forms, cases);
}

} // namespace
