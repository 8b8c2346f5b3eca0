/*
 * Pins how move instructions lower, bit for bit. Small constexpr encoders build the expected
 * 64-bit words, and a table of one-instruction programs pairs each input with the words and
 * decoder form it must give. A second table holds operands that must be refused, with the text
 * that ends the error message. The last two tests go past single moves: one compares a direct
 * lowering with the driver's spilling retry, the other drives a Lowerer by hand to see what state
 * an exception leaves behind.
 */
#include "AmpereLoweringTestSupport.h"

#include "Quelmar.Graphics.Shader/Decoders/InstName.h"

#include <gtest/gtest.h>

namespace
{

using namespace AmpereTest;
using Quelmar::Graphics::Shader::Decoders::InstName;

// Predicate number for an instruction without a guard. Negation adds 8 to the four-bit value, so a
// negated guard on predicate 3 is passed to the encoders as 0xb.
constexpr std::uint64_t PT = 7;

constexpr std::uint64_t MovWord(int d, int b, std::uint64_t predicate = PT)
{
    return 0x5c98078000000000 | predicate << 16 | std::uint64_t(b) << 20 | std::uint64_t(d);
}

// The value fills bits 20-51, so it is widened to 64 bits before the shift; shifted as 32 bits,
// 0xdeadbeef would lose its upper 20 bits.
constexpr std::uint64_t Mov32iWord(int d, std::uint32_t value, std::uint64_t predicate = PT)
{
    return 0x010000000000f000 | predicate << 16 | std::uint64_t(value) << 20 | std::uint64_t(d);
}

// The offset is given in bytes but encoded in words: 0x7c becomes 0x1f. The division drops the low
// two bits, so only multiples of 4 are represented faithfully. The slot is the one expected after
// lowering, which is why an input from slot 24 is written with 17 here.
constexpr std::uint64_t MovCWord(int d, int slot, int offset, std::uint64_t predicate = PT)
{
    return 0x4c98078000000000 | std::uint64_t(slot) << 34 | std::uint64_t(offset / 4) << 20 | predicate << 16 |
           std::uint64_t(d);
}

// Unlike the constant MOV, the offset stays in bytes, so odd ones such as 0x7fff can be expressed.
// The size takes the same number as the ULDC width: 0 for the byte case, 3 for the signed short.
constexpr std::uint64_t LdcWord(int d, int slot, int offset, int size, std::uint64_t predicate = PT)
{
    return 0xef9000000000ff00 | std::uint64_t(size) << 48 | std::uint64_t(slot) << 36 |
           std::uint64_t(offset) << 20 | predicate << 16 | std::uint64_t(d);
}

Sm86 Mov(std::uint32_t op)
{
    // Sets the full lane mask. A partial one, such as the 7 in the LaneMask case, is refused.
    return Sm86(op).Bits(72, 4, 15);
}

// ULDC of the given width (bits 73-75) into URd.
Sm86 Uldc(std::uint32_t d, std::uint32_t width, std::uint32_t slot, std::uint32_t offset)
{
    // The width picks the expected lowering: 0 and 3 give one LDC, 4 gives one constant MOV, 5
    // gives two MOVs that read adjacent words, and 6 is refused.
    return Sm86(0xab9).Rd(d).Ra(255).Bits(73, 3, width).Cbuf(slot, offset);
}

struct MoveCase
{
    // Becomes part of the generated test name, so it must be unique within its suite and made of
    // letters and digits.
    const char* Name;
    Insn Instruction;
    // Expected words in order. An empty list means the instruction must emit nothing, and Form is
    // then not consulted.
    std::vector<std::uint64_t> Words;
    InstName Form;
};

class MoveLoweringTest : public ::testing::TestWithParam<MoveCase>
{
};

TEST_P(MoveLoweringTest, LowersToTheExpectedWords)
{
    // Example: UldcPair writes UR4, so FirstFree is 6 and the pair lands in R10 and R11, loaded
    // from offsets 0x160 and 0x164.
    const std::vector<std::uint64_t> words = LowerWords(GetParam().Instruction);
    EXPECT_EQ(words, GetParam().Words);
    for (const std::uint64_t word : words)
    {
        // Decoding checks the encoders as well: a mistake shared by the expected and the lowered
        // word would pass the comparison above, but not necessarily this.
        EXPECT_TRUE(DecodesAs(word, GetParam().Form));
    }
}

// Register plan of the one-instruction programs below: FirstFree is the
// even number above the highest of bits 16-23 and 24-31, and uniform
// register n lives at FirstFree + n.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveLoweringTest,
    ::testing::Values(
        MoveCase{"Register", Mov(0x202).Rd(1).Ra(0).Rb(2).Guard(3), {MovWord(1, 2, 3)}, InstName::Mov},
        MoveCase{"NegatedGuard", Mov(0x202).Rd(1).Rb(2).Guard(3, true), {MovWord(1, 2, 0xb)}, InstName::Mov},
        MoveCase{"Immediate", Mov(0x802).Rd(5).Imm32(0xdeadbeef), {Mov32iWord(5, 0xdeadbeef)}, InstName::Mov32i},
        MoveCase{"UniformSource", Mov(0xc02).Rd(3).Rb(5), {MovWord(3, 4 + 5)}, InstName::Mov},
        MoveCase{"Constant", Mov(0xa02).Rd(1).Cbuf(3, 0x10), {MovCWord(1, 3, 0x10)}, InstName::Mov},
        MoveCase{"ConstantSlot24ReadsSlot17", Mov(0xa02).Rd(1).Cbuf(24, 0x7c), {MovCWord(1, 17, 0x7c)},
                 InstName::Mov},
        MoveCase{"IntoRzStillEmits", Mov(0x202).Rd(255).Rb(2), {MovWord(255, 2)}, InstName::Mov},
        MoveCase{"UniformImmediate", Sm86(0x882).Rd(3).Imm32(42), {Mov32iWord(4 + 3, 42)},
                 InstName::Mov32i},
        MoveCase{"UniformToUniform", Sm86(0xc82).Rd(1).Rb(2), {MovWord(2 + 1, 2 + 2)}, InstName::Mov},
        MoveCase{"UniformIntoUrzEmitsNothing", Sm86(0x882).Rd(63).Imm32(1), {}, InstName::Mov},
        MoveCase{"UldcByteFromSlot24", Uldc(1, 0, 24, 0x7fff), {LdcWord(2 + 1, 17, 0x7fff, 0)}, InstName::Ldc},
        MoveCase{"UldcSignedShort", Uldc(1, 3, 2, 0x12), {LdcWord(2 + 1, 2, 0x12, 3)}, InstName::Ldc},
        MoveCase{"UldcWord", Uldc(2, 4, 1, 0x20), {MovCWord(4 + 2, 1, 0x20)}, InstName::Mov},
        MoveCase{"UldcPair", Uldc(4, 5, 0, 0x160), {MovCWord(6 + 4, 0, 0x160), MovCWord(6 + 5, 0, 0x164)},
                 InstName::Mov},
        MoveCase{"UldcIntoUrzEmitsNothing", Uldc(63, 4, 1, 0x20), {}, InstName::Mov}),
    [](const auto& info) { return std::string(info.param.Name); });

struct MoveFailure
{
    const char* Name;
    Insn Instruction;
    // The complete text after the instruction dump, not just a fragment of it.
    const char* Text;
};

class MoveFailureTest : public ::testing::TestWithParam<MoveFailure>
{
};

TEST_P(MoveFailureTest, FailsWithTheModeText)
{
    const std::string message = LoweringFailure({GetParam().Instruction});
    // Including the closing bracket anchors the start of the text too, so an expected "UR64" does
    // not match a message that merely ends in those characters.
    const std::string tail = std::string("]: ") + GetParam().Text;
    // Must be an ASSERT: with a shorter message the unsigned subtraction below would wrap and
    // substr would throw.
    ASSERT_GE(message.size(), tail.size()) << message;
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
}

// Rows with two invalid fields fix which one is reported. Width 6 with slot 19, for instance, must
// name the constant operand rather than the width.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveFailureTest,
    ::testing::Values(MoveFailure{"LaneMask", Sm86(0x202).Rd(1).Rb(2).Bits(72, 4, 7), "MOV lane mask"},
                      MoveFailure{"ConstantOffsetNotAWord", Mov(0xa02).Rd(1).Cbuf(3, 0x11),
                                  "constant buffer operand c[3][0x11]"},
                      MoveFailure{"ConstantSlot18", Mov(0xa02).Rd(1).Cbuf(18, 0x10),
                                  "constant buffer operand c[18][0x10]"},
                      MoveFailure{"UldcByteSlot18", Uldc(1, 0, 18, 0x44), "ULDC width 0 c[18][0x44]"},
                      MoveFailure{"UldcShortPastTheLdcOffsetField", Uldc(1, 2, 1, 0x8000),
                                  "ULDC width 2 c[1][0x8000]"},
                      MoveFailure{"UldcPairOdd", Uldc(5, 5, 0, 0x160), "ULDC width 5"},
                      MoveFailure{"UldcPairIntoUrz", Uldc(63, 5, 0, 0x160), "ULDC width 5"},
                      MoveFailure{"UldcPairPartnerUrz", Uldc(62, 5, 0, 0x160), "UR62"},
                      // The high word would sit at 0x10000, which no constant
                      // move reaches (its offset field wraps to 0).
                      MoveFailure{"UldcPairPastTheBuffer", Uldc(4, 5, 0, 0xfffc), "ULDC width 5 c[0][0xfffc]"},
                      MoveFailure{"UldcPairPastTheBufferSlot24", Uldc(4, 5, 24, 0xfffc),
                                  "ULDC width 5 c[24][0xfffc]"},
                      MoveFailure{"UldcWidth6", Uldc(4, 6, 0, 0x160), "ULDC width 6"},
                      MoveFailure{"UldcWidth6BadConstantFirst", Uldc(4, 6, 19, 0x160),
                                  "constant buffer operand c[19][0x160]"},
                      MoveFailure{"UniformTooHigh", Sm86(0x882).Rd(64).Imm32(1), "UR64"},
                      // The destination is named before the width and the
                      // constant operand are looked at.
                      MoveFailure{"UldcTooHighBeforeTheWidth", Uldc(64, 6, 0, 0x160), "UR64"},
                      MoveFailure{"UldcTooHighBeforeTheByteSlot", Uldc(64, 0, 18, 0x44), "UR64"},
                      MoveFailure{"UldcTooHighBeforeTheConstant", Uldc(64, 4, 19, 0x20), "UR64"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(UniformPairTest, APairWhosePartnerWouldReachR237IsRegisterPressure)
{
    // Guest registers up to R199: UR36 is R236, its partner would be R237.
    const std::vector<Insn> program{Mov(0x202).Rd(199).Rb(0), Uldc(36, 5, 0, 0x160)};
    // Called without the driver, the lowering lets the exception out instead of retrying with
    // another layout.
    EXPECT_THROW(LowerProgram(program), AmpereLowering::RegisterPressureException);

    // Through the driver the program is lowered with spilling instead.
    const std::vector<std::uint8_t> bytes = ProgramBytes(program);
    std::int32_t local = 0;
    const std::vector<std::uint8_t> image =
        AmpereLowering::Lower(bytes, static_cast<std::int32_t>(bytes.size()), false, local, nullptr, nullptr, 0);
    // The job passes a local memory size of 0, for which 4096 bytes are assumed; the spill area
    // adds 272.
    EXPECT_EQ(local, 4096 + 272);
    const std::vector<std::uint64_t> words = ImageWords(image, 0);
    EXPECT_TRUE(AllDecode(words));
    // Without this, an empty image would skip the loop and pass unnoticed.
    ASSERT_FALSE(words.empty());
    // Starts at 1 because the first word is the driver's own MOV32I into R238, which the check
    // below would reject.
    for (std::size_t i = 1; i < words.size(); ++i)
    {
        // The low byte is the destination register in the move encodings above, so neither
        // register may be overwritten by the program's own moves.
        EXPECT_NE(words[i] & 0xff, 237u) << i;
        EXPECT_NE(words[i] & 0xff, 238u) << i;
    }
}

TEST(UniformAluTest, FailureInTheTwinNamesTheTwinAndRestoresTheInstruction)
{
    // USHF (0x899) goes through SHF (0x819); UR64 does not exist, so the
    // twin fails.
    const Insn ushf = Sm86(0x899).Rd(64).Ra(1).Imm32(3).Rc(2);
    AmpereLowering::Lowerer lowerer(std::vector<Insn>{ushf}, true, nullptr, nullptr, -1, {});
    // UniformAlu works on Current, which is set by hand here because no lowering loop runs.
    lowerer.Current = ushf;
    try
    {
        lowerer.UniformAlu(0x899);
        ADD_FAILURE();
    }
    catch (const AmpereLowering::LoweringException& e)
    {
        // The op in the message must be the twin's 819, not the 899 that was passed in, which
        // shows that the failure arose while the twin was being lowered.
        EXPECT_NE(e.Message().find(") op 819 ["), std::string::npos) << e.Message();
    }
    // The switch to the twin has to be undone on the exception path too: the uniform flag is
    // cleared, and both halves of the instruction match the original again, including the op in
    // the low half.
    EXPECT_FALSE(lowerer.UniformOperands);
    EXPECT_EQ(lowerer.Current.Low, ushf.Low);
    EXPECT_EQ(lowerer.Current.High, ushf.High);
}

} // namespace
