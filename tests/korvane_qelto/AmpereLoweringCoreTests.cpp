/*
 * Checks how 128-bit sm86 instructions become 64-bit host words, from reading fields through
 * register planning, spilling, uniform predicates and operands to the word encoders. Tests either
 * lower a whole program and compare the emitted words, or put an instruction in a Lowerer's
 * Current and call one method directly. A Lowerer keeps state between calls: FirstFree comes from
 * the program given at construction, register groups are handed out in the order they are asked
 * for, and Code grows with each emitted word. The order of calls inside a test therefore matters.
 * Two tests run the words in an interpreter and compare results instead of encodings.
 */
#include "AmpereLoweringTestSupport.h"

#include "Quelmar.Graphics.Shader/Decoders/InstName.h"
#include "support/EmitterHarness.h"

#include <gtest/gtest.h>

#include <random>

namespace
{

using namespace AmpereTest;
using Quelmar::Graphics::Shader::Decoders::InstName;
using Lowerer = AmpereLowering::Lowerer;

// MOV Rd <- Rb, all lanes.
Sm86 MovR(std::uint32_t d, std::uint32_t b)
{
    return Sm86(0x202).Rd(d).Rb(b).Bits(72, 4, 15);
}

// UMOV URd <- immediate.
Sm86 Umov(std::uint32_t d, std::uint32_t value)
{
    return Sm86(0x882).Rd(d).Imm32(value);
}

// The predicate sits in bits 16-19 as an index, with 8 added for negation; 7 is PT, an
// unconditional word. MovWord(1, 2, 0xb) is R1 <- R2 under !P3.
constexpr std::uint64_t MovWord(int d, int b, std::uint64_t predicate = 7)
{
    return 0x5c98078000000000 | predicate << 16 | std::uint64_t(b) << 20 | std::uint64_t(d);
}

constexpr std::uint64_t Mov32iWord(int d, std::uint32_t value, std::uint64_t predicate = 7)
{
    // The value is widened before the shift, since a 32-bit shift by 20 would drop its top 12
    // bits.
    return 0x010000000000f000 | predicate << 16 | std::uint64_t(value) << 20 | std::uint64_t(d);
}

// The 0xff in bits 8-15 is RZ as the address register, so the byte offset alone selects the word
// in local memory.
constexpr std::uint64_t LdlWord(int d, std::int64_t offset)
{
    // The mask confines the offset to its 24-bit field; the sign bits of a negative one would
    // otherwise run over the opcode.
    return 0xef4000000007ff00 | std::uint64_t{4} << 48 | (std::uint64_t(offset) & 0xffffff) << 20 |
           std::uint64_t(d);
}

// Laid out like the load, except that d is the register whose value goes to memory.
constexpr std::uint64_t StlWord(int d, std::int64_t offset)
{
    return 0xef5000000007ff00 | std::uint64_t{4} << 48 | (std::uint64_t(offset) & 0xffffff) << 20 |
           std::uint64_t(d);
}

TEST(AmpereInsnTest, BitsReadFieldsAnywhereIncludingAcrossTheHalves)
{
    // The low half comes first, so bit 64 is the lowest bit of the second value. Bits(60, 8) takes
    // 0xf from bits 60-63 and 0xa from bits 64-67, which join as 0xaf.
    const AmpereLowering::Insn insn{0xf000000000000123, 0x000000000000000a};
    EXPECT_EQ(insn.Bits(0, 12), 0x123u);
    EXPECT_EQ(insn.Bits(60, 8), 0xafu); // four bits of each half
    EXPECT_EQ(insn.Bits(64, 4), 0xau);
    EXPECT_EQ(insn.Bits(96, 32), 0u);
    EXPECT_EQ(insn.Bits(32, 32), 0xf0000000u);
    // The three limits: 120 + 9 ends one bit past 128, a width of 33 does not fit the 32-bit
    // result, and a field cannot start below bit 0.
    EXPECT_THROW(insn.Bits(120, 9), Quelmar::Common::ArgumentOutOfRangeException);
    EXPECT_THROW(insn.Bits(0, 33), Quelmar::Common::ArgumentOutOfRangeException);
    EXPECT_THROW(insn.Bits(-1, 1), Quelmar::Common::ArgumentOutOfRangeException);
}

struct HighestCase
{
    // Becomes part of the gtest test name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* Name;
    Insn Instruction;
    // The last register touched, counting the partners of wide operands, or -1 when none is.
    int Highest;
};

class HighestGprTest : public ::testing::TestWithParam<HighestCase>
{
};

TEST_P(HighestGprTest, CountsEveryRegisterTheHandlersTouch)
{
    const std::vector<Insn> program{GetParam().Instruction};
    EXPECT_EQ(Lowerer::HighestGpr(program), GetParam().Highest);
}

// Operands count at full width. WideImadDestinationPair writes R20 and R21, so 21 is expected; the
// size field of 3 in AttributeLoadVector means four registers, R4 to R7. In WideImadConstantAddend
// the register in bits 64-71 is the single-width B, so 30 stays 30. RZ (255) adds neither itself
// nor a partner.
INSTANTIATE_TEST_SUITE_P(
    Cases, HighestGprTest,
    ::testing::Values(
        HighestCase{"Nothing", Sm86(0x918).Rd(255).Ra(255).Rc(255), -1},
        HighestCase{"DestinationAndA", MovR(9, 3).Ra(4), 9},
        HighestCase{"FormOneReadsB", Sm86(0x210).Rd(1).Ra(2).Rb(40).Rc(255), 40},
        HighestCase{"LowOpsReadC", Sm86(0x210).Rd(1).Ra(2).Rb(3).Rc(50), 50},
        HighestCase{"ControlSkipped", Sm86(0x947).Rd(200).Ra(201), -1},
        HighestCase{"WideImadDestinationPair", Sm86(0x825).Rd(20).Ra(1).Rc(255), 21},
        HighestCase{"WideImadAddendPair", Sm86(0x225).Rd(2).Ra(1).Rb(3).Rc(30), 31},
        HighestCase{"WideImadConstantAddend", Sm86(0x625).Rd(10).Ra(1).Rc(30), 30},
        HighestCase{"HighImadAddendPair", Sm86(0x827).Rd(2).Ra(1).Rc(40), 41},
        HighestCase{"Ldc64Pair", Sm86(0xb82).Rd(60).Ra(255).Bits(73, 3, 5), 61},
        HighestCase{"Ldc32Single", Sm86(0xb82).Rd(60).Ra(255).Bits(73, 3, 4), 60},
        HighestCase{"Cs2rPair", Sm86(0x805).Rd(70).Ra(255), 71},
        HighestCase{"GlobalAddressPair", Sm86(0x981).Rd(2).Ra(80), 81},
        HighestCase{"GlobalQuadLoad", Sm86(0x381).Rd(100).Ra(4).Bits(73, 3, 6), 103},
        HighestCase{"SharedPairStoreData", Sm86(0x388).Rd(255).Ra(4).Rb(90).Bits(73, 3, 5), 91},
        HighestCase{"RzPartnersIgnored", Sm86(0x805).Rd(255).Ra(255).Rc(255), -1},
        HighestCase{"TxdOperands", Sm86(0xb6c).Rd(4).Ra(5).Rb(6).Rc(7), 9},
        HighestCase{"AttributeLoadVector", Sm86(0x321).Rd(4).Ra(255).Rc(255).Bits(74, 2, 3), 7},
        HighestCase{"AttributeStoreVectorAndVertex", Sm86(0x322).Rd(255).Ra(255).Rb(8).Rc(3).Bits(74, 2, 1), 9},
        HighestCase{"AttributeStoreVertexRegister", Sm86(0x322).Rd(255).Ra(255).Rb(1).Rc(12), 12},
        HighestCase{"StageBufferWriteValue", Sm86(0x927).Rd(255).Ra(2).Rb(14).Rc(255), 14},
        HighestCase{"AtomicData", Sm86(0x9a8).Rd(1).Ra(255).Rb(15).Rc(255), 15},
        HighestCase{"Reduction64Data", Sm86(0x98e).Rd(255).Ra(2).Rb(16).Rc(255).Bits(73, 3, 3), 17},
        HighestCase{"LdsmQuad", Sm86(0x83b).Rd(8).Ra(255).Bits(72, 2, 2), 11}),
    [](const auto& info) { return std::string(info.param.Name); });

// With no registers the highest is -1 and the plan starts at 0. After R9 it starts at 10, but
// after R10 it skips the odd 11 and starts at 12. The even start keeps even uniform registers on
// even host registers.
TEST(LowererRegisterPlanTest, FirstFreeIsTheSmallestEvenNumberAboveTheHighestRegister)
{
    EXPECT_EQ(LowerProgram({Sm86(0x918).Rd(255).Ra(255)}).FirstFree, 0);
    EXPECT_EQ(LowerProgram({MovR(9, 0)}).FirstFree, 10);
    EXPECT_EQ(LowerProgram({MovR(10, 0)}).FirstFree, 12);
    EXPECT_EQ(LowerProgram({MovR(235, 0)}).FirstFree, 236);
    EXPECT_EQ(AmpereLowering::UrBase, 236);
}

TEST(LowererRegisterPlanTest, GuestRegistersMustEndBelowTheLoweringsOwn)
{
    // R236 would put FirstFree at R238: guest values could land in R237.
    for (const std::uint32_t highest : {236u, 237u, 254u})
    {
        // A spill base of -1 with an empty layout turns spilling off, so the constructor has to
        // refuse the program itself.
        const std::vector<Insn> program{MovR(highest, 0)};
        try
        {
            Lowerer(program, true, nullptr, nullptr, -1, {});
            // Reached only if nothing was thrown; the streamed number tells which register was
            // accepted.
            ADD_FAILURE() << highest;
        }
        catch (const AmpereLowering::RegisterPressureException& e)
        {
            EXPECT_EQ(e.Message(), "guest registers up to R" + std::to_string(highest));
        }
    }
}

TEST(LowererRegisterPlanTest, UniformRegistersFollowTheGuestRegistersUpToR236)
{
    const std::vector<Insn> program{MovR(199, 0)};
    Lowerer lowerer(program, true, nullptr, nullptr, -1, {});
    // The numbers below rest on this value: UR36 is 200 + 36 = 236, the last host register a
    // uniform one may take. UR63 is URZ and maps to RZ (255), not to 200 + 63.
    ASSERT_EQ(lowerer.FirstFree, 200);
    EXPECT_EQ(lowerer.Ur(36), 236);
    EXPECT_EQ(lowerer.Ur(63), 255);
    try
    {
        lowerer.Ur(37);
        ADD_FAILURE();
    }
    catch (const AmpereLowering::RegisterPressureException& e)
    {
        EXPECT_EQ(e.Message(), "UR37 has no free register (guest registers up to R199)");
    }
    // A pair is checked over both halves: UR36's partner would be R237.
    EXPECT_THROW(lowerer.Ur(36, 2), AmpereLowering::RegisterPressureException);
    EXPECT_EQ(lowerer.Ur(34, 2), 234);
    // These two depend on the uniform register number alone, not on how much room the guest
    // registers leave, hence the other exception type.
    EXPECT_THROW(lowerer.Ur(64), AmpereLowering::LoweringException);
    EXPECT_THROW(lowerer.Ur(62, 2), AmpereLowering::LoweringException); // partner is URZ
}

TEST(LowererRegisterPlanTest, GprRejectsRegistersAndPartnersAboveTheScannedOnes)
{
    const std::vector<Insn> program{MovR(9, 0)};
    Lowerer lowerer(program, true, nullptr, nullptr, -1, {});
    EXPECT_EQ(lowerer.Gpr(9), 9);
    EXPECT_EQ(lowerer.Gpr(255), 255);
    // The pair R8-R9 ends exactly at the highest scanned register, so it is still accepted.
    EXPECT_EQ(lowerer.Gpr(8, 2), 8);
    try
    {
        // The check and the message use the last register of the operand, here 10 + 2 - 1 = 11.
        lowerer.Gpr(10, 2);
        ADD_FAILURE();
    }
    catch (const AmpereLowering::LoweringException& e)
    {
        EXPECT_NE(e.Message().find("R11 above the registers the program was scanned for"), std::string::npos);
    }
}

TEST(LowererSpillTest, UniformGroupsAreAllocatedInFirstUseOrderUntilTheLayoutIsFull)
{
    const std::vector<Insn> program{MovR(240, 0)};
    Lowerer a(program, true, nullptr, nullptr, 4096, AmpereLowering::SpillLayouts[0]);
    // Layout 0 stages spilled guest registers in R188-R203, four windows of four, and leaves
    // R204-R235 to uniform groups. A uniform register keeps its place inside its group, so UR9
    // lands on 204 + 1.
    EXPECT_EQ(a.FirstFree, 188);
    EXPECT_EQ(a.Ur(9), 205);  // group 8 first: R204-R207
    EXPECT_EQ(a.Ur(0), 208);  // group 0 second
    EXPECT_EQ(a.Ur(11), 207); // group 8 again
    // Six more groups, 12 to 32, join groups 8 and 0. Eight groups of four fill all 32 registers,
    // so the next new group has nowhere to go.
    for (std::uint32_t group = 12; group <= 32; group += 4)
    {
        a.Ur(group);
    }
    ASSERT_EQ(a.UrGroups.size(), 8u); // R204-R235
    EXPECT_THROW(a.Ur(40), AmpereLowering::UrPoolException);

    // Layout 1 gives each uniform register a fixed host register, so the order of first use plays
    // no part and UR62 ends at R234.
    Lowerer b(program, true, nullptr, nullptr, 4096, AmpereLowering::SpillLayouts[1]);
    for (std::uint32_t n = 0; n <= 62; ++n)
    {
        EXPECT_EQ(b.Ur(n), 172 + static_cast<int>(n)) << n;
    }
}

TEST(LowererSpillTest, SpilledGroupsAreStagedAndWrittenBackAroundTheInstruction)
{
    // MOV R241 <- R190: groups 240 and 188, staged in first-use order.
    LowerOptions spilling;
    spilling.SpillBase = 4096;
    spilling.Layout = AmpereLowering::SpillLayouts[0];
    // The destination is resolved before the source, so group 240 gets window R188-R191 and group
    // 188 gets R192-R195. R241 becomes 188 + 1 = 189 and R190 becomes 192 + 2 = 194.
    const Lowered lowered = LowerProgram({MovR(241, 190)}, spilling);
    std::vector<std::uint64_t> expected;
    for (int i = 0; i < 4; ++i)
    {
        // Each spilled register has a four-byte slot counted from R188, so R240 lives at 4096 + 4
        // * 52 = 4304.
        expected.push_back(LdlWord(188 + i, 4096 + 4 * (240 - 188 + i)));
    }
    for (int i = 0; i < 4; ++i)
    {
        expected.push_back(LdlWord(192 + i, 4096 + 4 * i));
    }
    expected.push_back(MovWord(189, 194));
    for (int i = 0; i < 4; ++i)
    {
        expected.push_back(StlWord(188 + i, 4096 + 4 * (240 - 188 + i)));
    }
    // Group 188 is only read by the move, yet it is stored back as well, in the same order as the
    // loads.
    for (int i = 0; i < 4; ++i)
    {
        expected.push_back(StlWord(192 + i, 4096 + 4 * i));
    }
    EXPECT_EQ(lowered.Words, expected);
    EXPECT_TRUE(DecodesAs(expected[0], InstName::Ldl));
    EXPECT_TRUE(DecodesAs(expected.back(), InstName::Stl));
}

TEST(LowererSpillTest, AFifthSpilledGroupInOneInstructionFails)
{
    const std::vector<Insn> program{MovR(254, 0)};
    Lowerer lowerer(program, true, nullptr, nullptr, 0, AmpereLowering::SpillLayouts[0]);
    // Windows follow the order of the requests, not the register numbers: group 200 takes R188,
    // 188 takes R192, 196 takes R196 and 192 takes R200.
    for (const std::uint32_t group : {200u, 188u, 196u, 192u})
    {
        lowerer.Gpr(group);
    }
    EXPECT_EQ(lowerer.Gpr(201), 189); // the first group staged
    // R194 is the third register of group 192, which was staged last: 200 + 2 = 202.
    EXPECT_EQ(lowerer.Gpr(194), 202);
    try
    {
        // R204 opens a fifth group while all four windows are held by the same instruction.
        lowerer.Gpr(204);
        ADD_FAILURE();
    }
    catch (const AmpereLowering::LoweringException& e)
    {
        EXPECT_NE(e.Message().find("more than four spilled register groups in one instruction"), std::string::npos);
    }
}

TEST(LowererSpillTest, WideRegistersMustStayInOneSpillGroup)
{
    const std::vector<Insn> program{MovR(254, 0)};
    Lowerer lowerer(program, true, nullptr, nullptr, 0, AmpereLowering::SpillLayouts[0]);
    // R186 and R187 lie below the spilled range, so they keep their own numbers without staging.
    EXPECT_EQ(lowerer.Gpr(186, 2), 186);
    // Group 188 is the first one staged and gets window R188-R191, so R190 comes back as the same
    // number although it is spilled.
    EXPECT_EQ(lowerer.Gpr(190, 2), 190);
    EXPECT_THROW(lowerer.Gpr(187, 2), AmpereLowering::LoweringException); // R188 is spilled
    EXPECT_THROW(lowerer.Gpr(191, 2), AmpereLowering::LoweringException); // two groups
    EXPECT_THROW(lowerer.Gpr(254, 2), AmpereLowering::LoweringException); // partner would be RZ
}

TEST(LowererSpillTest, SpillAreaPastTheOffsetFieldIsRejected)
{
    // The area holds R188 to R255, 68 registers of four bytes, which makes 272. An area that ends
    // exactly at 0x7fffff still passes.
    const std::vector<Insn> program{MovR(240, 0)};
    // 0x7fffff - 272 + 1 is the first base whose area passes the field.
    EXPECT_NO_THROW(Lowerer(program, true, nullptr, nullptr, 0x7fffff - 272, AmpereLowering::SpillLayouts[0]));
    // One byte higher the base is 0x7ffef0, and adding 0x110 gives an end of 0x800000, just past
    // the limit.
    try
    {
        Lowerer(program, true, nullptr, nullptr, 0x7fffff - 271, AmpereLowering::SpillLayouts[0]);
        ADD_FAILURE();
    }
    catch (const AmpereLowering::LoweringException& e)
    {
        EXPECT_STREQ(e.KindName(), "LoweringException");
        EXPECT_EQ(e.Message(), "sm86 spill area 0x7ffef0 to 0x800000 passes the local memory limit 0x7fffff");
    }
}

TEST(LowererRunTest, UniformPredicatesAreLoadedAroundTheInstructionAndWrittenBack)
{
    // UMOV UR0 (host R2) guarded by UP2: a read-only use.
    const Lowered read = LowerProgram({Umov(0, 5).Guard(2)});
    // Mask 4 selects predicate 2. Its vector value is parked in R237, UP2 is loaded from R238 so
    // that the move can keep its guard, and the old value then returns from R237. Nothing stores
    // to R238, because UP2 is only read.
    const std::vector<std::uint64_t> expected{
        0x38e800000007ffed | 4u << 20, 0x38f000000007ee00 | 4u << 20, Mov32iWord(2, 5, 2),
        0x38f000000007ed00 | 4u << 20};
    EXPECT_EQ(read.Words, expected);

    Lowerer lowerer({}, true, nullptr, nullptr, -1, {});
    // The guard UP2 gives the read mask 4 and the result UP0 gives the written mask 1. The two
    // fields set to 7 are PT and add nothing.
    lowerer.Current = Sm86(0x28c).Guard(2).Bits(81, 3, 0).Bits(84, 3, 7).Bits(87, 3, 7);
    EXPECT_EQ(lowerer.UniformPredicates(), (std::pair<std::uint32_t, std::uint32_t>{4, 1}));
}

struct PredicateCase
{
    std::uint32_t Op;
    std::vector<std::pair<int, std::uint32_t>> Fields; // position, value
    // Bit n stands for UPn, here and in the written mask.
    std::uint32_t Read;
    std::uint32_t Written;
};

TEST(LowererRunTest, UniformPredicateMasksFollowEachOperationsFields)
{
    // As a worked row, 0x89c reads UP2, UP3 and UP4, so 4 + 8 + 16 = 0x1c, and writes UP0 and UP1,
    // so 1 + 2 = 3.
    const std::vector<PredicateCase> cases{
        {0x202, {{81, 1}}, 0, 0},                      // not uniform
        {0x887, {{87, 3}}, 1 << 3, 0},                  // guard PT adds nothing
        {0x88c, {{81, 1}, {84, 2}, {87, 3}}, 1 << 3, 6}, // compare
        // The high-word step of a 64-bit compare (bit 72) also reads the
        // low word's result in bits 68-70; the plain compare does not.
        {0x28c, {{81, 2}, {87, 3}, {68, 4}, {72, 1}}, (1 << 3) | (1 << 4), 1 << 2},
        {0x28c, {{81, 2}, {87, 3}, {68, 4}}, 1 << 3, 1 << 2},
        {0x890, {{81, 1}, {84, 7}, {87, 3}, {77, 4}}, 0, 2},
        {0x890, {{81, 1}, {84, 7}, {87, 3}, {77, 4}, {74, 1}}, (1 << 3) | (1 << 4), 2},
        {0x891, {{81, 5}, {87, 3}}, 0, 1 << 5},
        {0x892, {{81, 5}, {87, 3}}, 1 << 3, 1 << 5},
        {0x89c, {{81, 0}, {84, 1}, {87, 2}, {77, 3}, {68, 4}}, 0x1c, 3},
        {0x8a4, {{81, 6}, {87, 2}, {74, 1}}, 1 << 2, 1 << 6},
        {0x886, {{81, 1}}, 0, 0},  // VOTE.ANY into a uniform register reads no uniform predicate
        {0x9c3, {{12, 1}}, 2, 0}, // S2UR guarded by UP1
    };
    for (const PredicateCase& c : cases)
    {
        Sm86 insn(c.Op);
        // All predicate fields start at 7 (PT), so only the fields a case lists can put bits into
        // the masks.
        insn.Bits(81, 3, 7).Bits(84, 3, 7).Bits(87, 3, 7).Bits(77, 3, 7).Bits(68, 3, 7);
        for (const auto& [position, value] : c.Fields)
        {
            insn.Bits(position, position == 74 ? 1 : 3, value);
        }
        Lowerer lowerer({}, true, nullptr, nullptr, -1, {});
        lowerer.Current = insn;
        EXPECT_EQ(lowerer.UniformPredicates(), (std::pair<std::uint32_t, std::uint32_t>{c.Read, c.Written}))
            << std::hex << c.Op;
    }
}

// UISETP.NE.U32 UP0 <- UR4 != UR6, then UISETP.NE.AND.EX UP2 <- UR5 != UR7
// OR UP0 (the words of a 64-bit compare as the CUDA compiler writes them,
// with the high step moved to UP2). The high step must see UP0, whatever the
// vector predicate P0 holds.
TEST(LowererRunTest, ExtendedUniformCompareReadsTheLowWordsUniformPredicate)
{
    const std::vector<Insn> program{Sm86(0x0400728c, 0x00000006, 0x0bf05070, 0x000fe400),
                                    Sm86(0x0500728c, 0x00000007, 0x0bf45300, 0x000fe400)};
    const Lowered lowered = LowerProgram(program);
    struct Case
    {
        std::uint32_t Low4, Low6, High5, High7;
        bool P0;
    };
    // In the first case all words are equal and P0 is true, so a high step that read P0 would
    // wrongly set UP2. The second has unequal low words with P0 false, which catches the opposite
    // mistake.
    for (const Case& c : {Case{5, 5, 9, 9, true}, Case{5, 6, 9, 9, false}, Case{5, 5, 9, 8, false},
                          Case{5, 5, 9, 9, false}})
    {
        KorvaneTest::EmitterHarness harness;
        harness.Emit(lowered.Words);
        harness.Interpreter.SetGpr(Lowerer::UniformPredicateRegister, 0);
        // Uniform register n lives at FirstFree + n in this unspilled plan.
        harness.Interpreter.SetGpr(lowered.FirstFree + 4, c.Low4);
        harness.Interpreter.SetGpr(lowered.FirstFree + 5, c.High5);
        harness.Interpreter.SetGpr(lowered.FirstFree + 6, c.Low6);
        harness.Interpreter.SetGpr(lowered.FirstFree + 7, c.High7);
        harness.Interpreter.SetPredicate(0, c.P0);
        harness.Run();
        const std::uint32_t up = harness.Interpreter.Gpr(Lowerer::UniformPredicateRegister);
        SCOPED_TRACE(::testing::Message() << c.Low4 << " " << c.Low6 << " " << c.High5 << " " << c.High7 << " "
                                          << c.P0);
        EXPECT_EQ((up & 1) != 0, c.Low4 != c.Low6);
        // Mask 4 is UP2, the result of the whole 64-bit compare; UP0 above covers only the low
        // words.
        EXPECT_EQ((up & 4) != 0, c.Low4 != c.Low6 || c.High5 != c.High7);
        EXPECT_EQ(harness.Interpreter.Predicate(0), c.P0) << "the vector predicate is restored";
    }
}

// A uniform instruction is lowered as its vector twin on the host registers
// of its uniform registers, with the uniform predicates it names swapped into
// the predicate registers around it. So a random run of compares (plain and
// 64-bit high steps), selects, three-input additions with carries and
// predicate logic, guarded by predicates, computes the same registers and
// predicates on UR0-UR7 and UP0-UP5 as on R0-R7 and P0-P5, and leaves the
// vector predicates as they were.
TEST(LowererRunTest, UniformInstructionsComputeWhatTheirVectorTwinsCompute)
{
    // The seed is fixed, so a failing round number always refers to the same program.
    std::mt19937 random(86);
    const auto pick = [&random](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
    // A predicate index, PT one time in seven; an operand adds the negation.
    const auto predicate = [&pick]() { return std::uint32_t{(pick(7) + 1) % 7 == 0 ? 7u : pick(6)}; };
    // Bits 0-2 hold the index and bit 3 the negation, so 7 reads as true and 15 (!PT) as false.
    const auto operand = [&]() { return predicate() | pick(2) << 3; };
    const auto instruction = [&]() -> Sm86
    {
        const auto registers = [&](Sm86 insn) { return insn.Rd(pick(8)).Ra(pick(8)).Rb(pick(8)); };
        const auto outputs = [&](Sm86 insn)
        { return insn.Bits(81, 3, predicate()).Bits(84, 3, predicate()); };
        switch (pick(5))
        {
        case 0: // ISETP, combined with a predicate
        case 1: // its 64-bit high step, which also reads the low step's result
            // Both case labels share this code, which gives compares two draws in five. Bit 72,
            // drawn on its own, decides whether a compare is a high step.
            return outputs(Sm86(0x20c).Ra(pick(8)).Rb(pick(8)))
                .Bit(73, pick(2) != 0)
                .Bits(74, 2, pick(3))
                .Bits(76, 3, 1 + pick(6))
                .Bits(87, 4, operand())
                .Bit(72, pick(2) != 0)
                .Bits(68, 4, operand());
        case 2: // SEL
            return registers(Sm86(0x207)).Bits(87, 4, operand());
        // IADD3 with a carry out, and carries in when extended.
        case 3:
        {
            const bool extended = pick(2) != 0;
            // Without the extension both carry inputs are set to PT. The second carry output is PT
            // in either form, so only one predicate is written.
            return registers(Sm86(0x210))
                .Rc(pick(8))
                .Bits(81, 3, predicate())
                .Bits(84, 3, 7)
                .Bit(74, extended)
                .Bits(87, 4, extended ? operand() : 7)
                .Bits(77, 4, extended ? operand() : 7);
        }
        // PLOP3 with two truth tables.
        default:
        {
            // The first table is split over two fields. For 0xb5 the low three bits, 5, go to bits
            // 64-66 and the remaining 0x16 goes to bits 72-76.
            const std::uint32_t table = pick(256);
            return outputs(Sm86(0x81c))
                .Bits(64, 3, table & 7)
                .Bits(72, 5, table >> 3)
                .Bits(16, 8, pick(256))
                .Bits(87, 4, operand())
                .Bits(77, 4, operand())
                .Bits(68, 4, operand());
        }
        }
    };
    for (int round = 0; round < 300; ++round)
    {
        std::vector<Sm86> body;
        std::uint32_t initial[8];
        for (std::uint32_t& value : initial)
        {
            // Values lie within two of zero or, one time in three, of 0x7fffffff. There additions
            // carry and signed and unsigned compares disagree.
            value = pick(5) - 2 + (pick(3) == 0 ? 0x7fffffffu : 0u);
        }
        for (std::uint32_t k = 0, length = 3 + pick(8); k < length; ++k)
        {
            const std::uint32_t guard = pick(3) == 0 ? operand() : 7;
            // Guard 15 is !PT, an instruction that never runs; it is left out, so a body can be
            // shorter than the drawn length.
            if (guard != 15)
            {
                body.push_back(instruction().Bits(12, 4, guard));
            }
        }
        // Starting values for P0-P6 in the uniform run. The body never names P6, but it is checked
        // too.
        bool vector[7];
        for (bool& value : vector)
        {
            value = pick(2) != 0;
        }
        // Results: the eight registers in R10-R17, predicates 0-5 as 1 or 0
        // in R20-R25.
        std::uint32_t results[2][14];
        // The flag also indexes results: row 0 is the vector run, row 1 the uniform one.
        for (const bool uniform : {false, true})
        {
            const auto set = [uniform](std::uint32_t d, std::uint32_t value)
            { return uniform ? Umov(d, value) : Sm86(0x802).Rd(d).Imm32(value).Bits(72, 4, 15); };
            std::vector<Insn> program;
            for (std::uint32_t r = 0; r < 8; ++r)
            {
                program.push_back(set(r, initial[r]));
            }
            // Copied by value, because Bits changes the instruction and body must keep its vector
            // opcodes.
            for (Sm86 insn : body)
            {
                // A uniform opcode is the vector one plus 0x80, for example 0x20c becomes 0x28c.
                program.push_back(uniform ? insn.Bits(0, 12, Insn(insn).Bits(0, 12) + 0x80) : insn);
            }
            // Registers 30 and 31 hold the 1 and 0 that the selects below choose between, turning
            // each predicate into a number.
            program.push_back(set(30, 1));
            program.push_back(set(31, 0));
            for (std::uint32_t p = 0; p < 6; ++p)
            {
                program.push_back(Sm86(uniform ? 0x287 : 0x207).Rd(20 + p).Ra(30).Rb(31).Bits(87, 4, p));
            }
            for (std::uint32_t r = 0; r < 8; ++r)
            {
                // The uniform run moves UR0-UR7 into vector registers, so both runs are read from
                // the same places.
                program.push_back(uniform ? Sm86(0xc02).Rd(10 + r).Rb(r).Bits(72, 4, 15) : MovR(10 + r, r));
            }
            for (std::uint32_t p = 0; uniform && p < 6; ++p)
            {
                program.push_back(Sm86(0xc02).Rd(20 + p).Rb(20 + p).Bits(72, 4, 15));
            }
            // Through the driver: a second truth table above 236 reads as a
            // register there and makes the lowering spill.
            const std::vector<std::uint8_t> bytes = ProgramBytes(program);
            std::int32_t local = 0;
            KorvaneTest::EmitterHarness harness;
            harness.Emit(ImageWords(AmpereLowering::Lower(bytes, static_cast<std::int32_t>(bytes.size()),
                                                          false, local, nullptr, nullptr, 0),
                                    0),
                         false);
            for (int p = 0; p < 7; ++p)
            {
                // The vector run starts with its predicates false, which must also be the starting
                // state of UP0-UP5 for the runs to agree. The uniform run gets random vector
                // predicates, so that a missing restore shows up.
                harness.Interpreter.SetPredicate(p, uniform && vector[p]);
            }
            harness.Run();
            for (int i = 0; i < 8; ++i)
            {
                results[uniform][i] = harness.Interpreter.Gpr(10 + i);
            }
            for (int p = 0; p < 6; ++p)
            {
                results[uniform][8 + p] = harness.Interpreter.Gpr(20 + p);
            }
            // The vector predicates come through the uniform run unchanged.
            for (int p = 0; uniform && p < 7; ++p)
            {
                ASSERT_EQ(harness.Interpreter.Predicate(p), vector[p]) << "round " << round << ": P" << p;
            }
        }
        for (int i = 0; i < 14; ++i)
        {
            ASSERT_EQ(results[true][i], results[false][i])
                << "round " << round << ": " << (i < 8 ? "register " : "predicate ") << (i < 8 ? i : i - 8);
        }
    }
}

TEST(LowererRunTest, NeverExecutedInstructionsEmitNothing)
{
    const Lowered lowered = LowerProgram({MovR(1, 2).Guard(7, true), MovR(3, 4), MovR(5, 6).Guard(7, true)});
    EXPECT_EQ(lowered.Words, (std::vector<std::uint64_t>{MovWord(3, 4)}));
    // Entry i is the index of the first word of instruction i, with one extra entry for the end.
    // The skipped first instruction shares index 0 with the second, and the skipped last one
    // shares index 1 with the end.
    EXPECT_EQ(lowered.InstructionMap, (std::vector<int>{0, 0, 1, 1}));
}

TEST(LowererRunTest, GuardGoesIntoThePredicateFieldOfGuardedWords)
{
    EXPECT_EQ(LowerWords(MovR(1, 2).Guard(3, true)), (std::vector<std::uint64_t>{MovWord(1, 2, 0xb)}));
}

TEST(LowererOperandTest, FailTextNamesTheInstructionAndItsWords)
{
    // Instructions are 16 bytes long, so index 1 is at 0x10. Bit 100 is bit 4 of the fourth 32-bit
    // word, which is why 0xcd prints as 00000cd0.
    const std::vector<Insn> program{Sm86(0x918), Sm86(0x411).Rd(0xab).Bits(100, 8, 0xcd)};
    EXPECT_EQ(LoweringFailure(program),
              "sm86 instruction 1 (0x10) op 411 [00ab7411 00000000 00000000 00000cd0]: opcode not lowered yet");
}

TEST(LowererOperandTest, ConstantOperandsReadSlot17ForSlot24AndNeedWholeWords)
{
    Lowerer lowerer({}, true, nullptr, nullptr, -1, {});
    lowerer.Current = Sm86(0x202).Cbuf(24, 0x100);
    EXPECT_EQ(lowerer.Cbuf().Slot, 17);
    EXPECT_EQ(lowerer.Cbuf().Offset, 0x100);
    lowerer.Current = Sm86(0x202).Cbuf(18, 0x100);
    EXPECT_THROW(lowerer.Cbuf(), AmpereLowering::LoweringException);
    // Offsets count bytes, and 0x102 is not a multiple of four, so it names no whole word.
    lowerer.Current = Sm86(0x202).Cbuf(3, 0x102);
    try
    {
        lowerer.Cbuf();
        ADD_FAILURE();
    }
    catch (const AmpereLowering::LoweringException& e)
    {
        EXPECT_NE(e.Message().find("]: constant buffer operand c[3][0x102]"), std::string::npos);
    }
    // Addressed through a uniform register: only the uniform datapath.
    lowerer.Current = Sm86(0x202).Cbuf(3, 0x100).Bit(91);
    EXPECT_THROW(lowerer.Cbuf(), AmpereLowering::LoweringException);
    // The same instruction is accepted once this flag is set, so the flag has to match the kind of
    // instruction in Current.
    lowerer.UniformOperands = true;
    EXPECT_EQ(lowerer.Cbuf().Slot, 3);
}

TEST(LowererOperandTest, RawFindsOperandsByForm)
{
    const std::vector<Insn> program{MovR(20, 0)};
    Lowerer lowerer(program, true, nullptr, nullptr, -1, {});
    const auto raw = [&](std::uint32_t op, int slot) {
        // Cleared on each call, so that Code holds only what the latest Raw emitted.
        lowerer.Code.clear();
        lowerer.Current = Sm86(op).Ra(1).Rb(2).Rc(3).Bit(62).Bit(75).Bit(73);
        return lowerer.Raw(slot, 252);
    };
    EXPECT_EQ(raw(0x221, 0).Register, 1);
    EXPECT_TRUE(raw(0x221, 0).Absolute);
    EXPECT_EQ(raw(0x221, 1).Register, 2);
    EXPECT_TRUE(raw(0x221, 1).Absolute);
    EXPECT_EQ(raw(0x221, 2).Register, 3);
    EXPECT_TRUE(raw(0x221, 2).Negate);
    EXPECT_EQ(raw(0x421, 1).Register, 3); // form 2: B from bits 64-71
    EXPECT_EQ(raw(0x421, 2).Register, 252);
    // In form 2, bits 32-63 are an immediate. Rb(2) puts 2 at the bottom and bit 62 becomes bit 30
    // of the value, giving 0x40000002, which is loaded into the scratch register 252.
    EXPECT_EQ(lowerer.Code, (std::vector<std::uint64_t>{Mov32iWord(252, 0x40000002)}));
    EXPECT_EQ(raw(0xc21, 1).Register, 22 + 2); // form 6: uniform register UR2 after R0-R21
    EXPECT_EQ(raw(0xe21, 2).Register, 24);     // form 7: C is the uniform register
    // Current still holds the form 7 instruction, where the operand in bits 32-63 is C, slot 2.
    EXPECT_EQ(lowerer.SecondSlot(), 2);
    lowerer.Current = Sm86(0x021);
    EXPECT_THROW(lowerer.Raw(1, 252), AmpereLowering::LoweringException);
}

TEST(LowererOperandTest, MatAppliesAbsoluteValueThenNegation)
{
    Lowerer lowerer({}, true, nullptr, nullptr, -1, {});
    // With no modifier the source register itself is returned and the scratch register stays
    // untouched.
    EXPECT_EQ(lowerer.Mat(5, false, false, 252), 5);
    EXPECT_TRUE(lowerer.Code.empty());
    EXPECT_EQ(lowerer.Mat(5, true, true, 252), 252);
    // The first word ANDs away the sign bit into 252, the second XORs it back on: 0x3f800000 stays
    // as it is and then becomes 0xbf800000. In the other order the AND would undo the negation.
    const std::vector<std::uint64_t> expected{0x0400000000000000 | 0x7fffffffull << 20 | 0x70000 | 5 << 8 | 252,
                                              0x0400000000000000 | 2ull << 53 | 0x80000000ull << 20 | 0x70000 |
                                                  252 << 8 | 252};
    EXPECT_EQ(lowerer.Code, expected);
    EXPECT_TRUE(AllDecode(lowerer.Code));
    EXPECT_TRUE(DecodesAs(expected[0], InstName::Lop32i));
}

TEST(LowererEncoderTest, EveryEncoderWritesItsForm)
{
    Lowerer lowerer({}, true, nullptr, nullptr, -1, {});
    // Guard is kept already shifted to bits 16-19, so encoders can OR it in directly. Here 0xa is
    // 8 for the negation plus 2.
    lowerer.Guard = std::uint64_t{0xa} << 16; // !P2
    // The last argument chooses the guard: true yields 0xa in the expected word, while false, as
    // in the next call, yields 7.
    lowerer.Mov(1, 2, true);
    lowerer.Mov32i(3, 0xdeadbeef, false);
    lowerer.MovC(4, 17, 0xfffc, true);
    lowerer.Lop32i(5, 6, 0x12345678, 2);
    lowerer.Fmul32i(7, 8, 0x3f800000);
    lowerer.Iadd3(9, 10, 11, 12, true, true);
    lowerer.Sel(13, 14, 15, 0xb, false);
    lowerer.IsetpLtU(3, 16, 17);
    // The expected names are checked through the decoder table as well, so an encoding does not
    // rest on the constants below alone.
    const std::vector<InstName> names{InstName::Mov,  InstName::Mov32i, InstName::Mov, InstName::Lop32i,
                                      InstName::Fmul32i, InstName::Iadd3, InstName::Sel, InstName::Isetp};
    ASSERT_EQ(lowerer.Code.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        EXPECT_TRUE(DecodesAs(lowerer.Code[i], names[i])) << i;
    }
    EXPECT_EQ(lowerer.Code[0], 0x5c980780002a0001u);
    EXPECT_EQ(lowerer.Code[1], 0x010deadbeef7f003u);
    // The constant offset is stored in words: 0xfffc / 4 = 0x3fff, which fills bits 20-33 right
    // below the slot at bit 34.
    EXPECT_EQ(lowerer.Code[2], 0x4c98078000000000u | 17ull << 34 | 0x3fffull << 20 | 0xa0000 | 4);
    EXPECT_EQ(lowerer.Code[3], 0x0400000000000000u | 2ull << 53 | 0x12345678ull << 20 | 0x70000 | 6 << 8 | 5);
    EXPECT_EQ(lowerer.Code[4], 0x1e00000000000000u | 0x3f800000ull << 20 | 0x70000 | 8 << 8 | 7);
    EXPECT_EQ(lowerer.Code[5],
              0x5cc0000000000000u | 1ull << 50 | 12ull << 39 | 11 << 20 | 0xa0000 | 10 << 8 | 9);
    // The select predicate 0xb is split into index 3 at bit 39 and its negation at bit 42, apart
    // from the guard, which stays PT.
    EXPECT_EQ(lowerer.Code[6], 0x5ca0000000000000u | 3ull << 39 | 1ull << 42 | 15 << 20 | 0x70000 | 14 << 8 | 13);
    EXPECT_EQ(lowerer.Code[7], 0x5b62038000000000u | 0xa0000 | 17 << 20 | 16 << 8 | 3 << 3 | 7);
}

} // namespace
