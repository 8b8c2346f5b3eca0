/*
 * Tests how warp-wide Sm86 instructions (vote, shuffle, swizzle, reduction, match, matrix move,
 * multiply and load) are lowered to 64-bit words. Some tests compare the words with an expected
 * sequence or expect a refusal with a given text; others run the words on a simulated warp of 32
 * lanes and compare registers with a result computed in plain C++. In the run tests, words pass
 * through an emitter harness, which yields the operations that the warp interpreter executes once
 * each lane is set up. Lowered code places uniform register n at the first free vector register
 * plus n, keeps uniform predicates as bits of R238, and uses high registers such as R237 and R239
 * as scratch.
 */
#include "LoweringHandlerTables.h"
#include "support/EmitterHarness.h"
#include "support/WarpInterpreter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

using namespace AmpereTest;
using namespace AmpereTest::Expected;

namespace
{

using KorvaneTest::EmitterHarness;
using KorvaneTest::IrInterpreter;
using KorvaneTest::WarpInterpreter;
using Quelmar::Graphics::Shader::Decoders::InstEmitter;

// Runs lowered words on one warp of 32 lanes: setup fills each lane, only
// the lanes of the active mask run, check reads the result.
void RunOnWarp(const std::vector<std::uint64_t>& words, std::uint32_t active,
               const std::function<void(IrInterpreter&, std::uint32_t)>& setup,
               const std::function<void(const IrInterpreter&, std::uint32_t)>& check)
{
    // Harness and warp are built anew in each call, so no register or predicate carries over from
    // one case to the next.
    EmitterHarness harness;
    harness.Emit(std::span<const std::uint64_t>(words));
    WarpInterpreter warp(32);
    // Setup also runs for the inactive lanes. Tests rely on this to plant values there that would
    // spoil the result if the lowered code let those lanes take part.
    for (std::uint32_t lane = 0; lane < 32; ++lane)
    {
        setup(warp.Lane(static_cast<std::int32_t>(lane)), lane);
        // Bit n of the mask stands for lane n: 0x0000ff00 runs lanes 8 to 15. The shift binds
        // tighter than the AND.
        warp.SetActive(static_cast<std::int32_t>(lane), (active >> lane & 1) != 0);
    }
    warp.RunOperations(harness.Operations());
    // Inactive lanes are skipped, so a test cannot learn from here whether they were left alone.
    for (std::uint32_t lane = 0; lane < 32; ++lane)
    {
        if ((active >> lane & 1) != 0)
        {
            SCOPED_TRACE("lane " + std::to_string(lane));
            check(warp.Lane(static_cast<std::int32_t>(lane)), lane);
        }
    }
}

// Half-precision bits of a float that half precision holds exactly, and
// back.
std::uint32_t ToHalf(float value)
{
    // The value must be zero or a normal number in half range with at most 10 fraction bits;
    // nothing here rounds, saturates or makes subnormals.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000;
    // Zero has exponent field 0, which the rebias below would turn into -112 and smear over the
    // other bits, so only the sign is returned.
    if (value == 0)
    {
        return sign;
    }
    // Swaps the single-precision bias 127 for the half-precision bias 15. For -3 the field is 128,
    // giving 16; with sign 0x8000 and fraction 0x200 the result is 0xc200.
    const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xff) - 127 + 15;
    return sign | static_cast<std::uint32_t>(exponent) << 10 | ((bits >> 13) & 0x3ff);
}
float FromHalf(std::uint32_t half)
{
    // A normal half is its fraction with the implicit bit 0x400, scaled by 2^(exponent - 15 - 10):
    // 0x3c00 gives 1024 * 2^-10 = 1. Exponent 0 has no implicit bit and a fixed scale of 2^-24.
    // Exponent 31 gets no special case, so inputs must be finite.
    const std::uint32_t exponent = (half >> 10) & 0x1f;
    const float magnitude = exponent == 0 ? std::ldexp(static_cast<float>(half & 0x3ff), -24)
                                          : std::ldexp(static_cast<float>((half & 0x3ff) | 0x400),
                                                       static_cast<int>(exponent) - 25);
    return (half & 0x8000) != 0 ? -magnitude : magnitude;
}
std::uint32_t Pair(float low, float high)
{
    // The low element goes into bits 0-15 and the high one into bits 16-31, the order in which the
    // matrix tests pack neighbouring columns.
    return ToHalf(high) << 16 | ToHalf(low);
}

TEST(LoweringWarpTest, VoteShuffleAndSwizzleWords)
{
    // Each row holds a name, the source instruction and the exact words it must become. A
    // predicate source is a 3-bit number plus an invert bit, so 9 is !P1. The uniform vote saves
    // P2 in R237, votes into the real P2, merges that into R238 and restores P2; mask 4 selects
    // bit 2. A lane register is cut to five bits in R239, which RZ does not need. The swizzle
    // pattern, read as two-bit fields from the low end, goes from 3, 2, 1, 0 to 3, 1, 2, 0.
    const std::vector<WordCase> rows = {
        {"vote.any of !P1 into R5 and P2",
         Sm86(0x806).Guard(3).Rd(5).Bits(72, 2, 1).Bits(81, 3, 2).Bits(87, 4, 9),
         {Encode(&InstEmit::Vote).Rd(5).Bits(39, 4, 9).Bits(45, 3, 2).Bits(48, 2, 1).Guard(3)}},
        {"uniform vote into UR3 and UP2 saves and restores P2",
         Sm86(0x886).Rd(3).Bits(81, 3, 2).Bits(87, 4, 7),
         // UR3 lives after R0-R3.
         {Encode(&InstEmit::P2rI).Rd(237).Ra(RZ).Bits(20, 8, 4),
          Encode(&InstEmit::Vote).Rd(7).Bits(39, 4, 7).Bits(45, 3, 2),
          Encode(&InstEmit::P2rI).Rd(238).Ra(238).Bits(20, 8, 4), Encode(&InstEmit::R2pI).Ra(237).Bits(20, 8, 4)}},
        {"uniform vote without a predicate destination",
         Sm86(0x886).Rd(3).Bits(81, 3, 7).Bits(87, 4, 7),
         {Encode(&InstEmit::Vote).Rd(7).Bits(39, 4, 7).Bits(45, 3, 7)}},
        {"shuffle, lane and clamp in registers, predicate P3",
         Sm86(0x389).Guard(1).Rd(4).Ra(5).Rb(6).Rc(7).Bits(58, 2, 3).Bits(81, 3, 3),
         {Lop32i(239, 6, 31, 0),
          Encode(&InstEmit::Shfl).Rd(4).Ra(5).Rb(239).Rc(7).Bits(30, 2, 3).Bits(48, 3, 3).Guard(1)}},
        {"shuffle down by an immediate lane, clamp immediate",
         Sm86(0xf89).Rd(4).Ra(5).Bits(40, 13, 0x1f).Bits(53, 5, 16).Bits(58, 2, 2).Bits(81, 3, 7),
         {Encode(&InstEmit::Shfl)
              .Rd(4)
              .Ra(5)
              .Bits(20, 5, 16)
              .Bit(28)
              .Bit(29)
              .Bits(34, 13, 0x1f)
              .Bits(30, 2, 2)
              .Bits(48, 3, 7)}},
        {"shuffle with the clamp immediate and the lane in a register",
         Sm86(0x589).Rd(4).Ra(5).Rb(6).Bits(40, 13, 0xc1f).Bits(81, 3, 7),
         {Lop32i(239, 6, 31, 0), Encode(&InstEmit::Shfl).Rd(4).Ra(5).Rb(239).Bit(29).Bits(34, 13, 0xc1f).Bits(48, 3, 7)}},
        {"shuffle with the lane register RZ needs no mask",
         Sm86(0x589).Rd(4).Ra(5).Rb(RZ).Bits(40, 13, 0x1f).Bits(81, 3, 7),
         {Encode(&InstEmit::Shfl).Rd(4).Ra(5).Rb(RZ).Bit(29).Bits(34, 13, 0x1f).Bits(48, 3, 7)}},
        {"swizzle pattern 0x1b becomes 0x27",
         Sm86(0x822).Rd(4).Ra(5).Bits(32, 8, 0x1b).Rc(6),
         {Encode(&InstEmit::Fswzadd).Rd(4).Ra(5).Rb(6).Bits(28, 8, 0x27)}},
    };
    ExpectLowersTo(rows);

    // Field combinations the lowering must refuse, each with the text expected in the failure.
    // They pin the limits of the accepted forms: reduction operations 0 and 6 fail while 1 to 5
    // are used below, the signed bit is refused on OR but accepted on min and max, and a 64-bit
    // match needs an even register other than RZ.
    const std::vector<FailCase> fails = {
        {"vote mode 3", Sm86(0x806).Rd(5).Bits(72, 2, 3), "VOTE mode"},
        {"vote with an immediate", Sm86(0x806).Rd(5).Imm32(1), "VOTE mode"},
        {"guarded uniform vote", Sm86(0x886).Guard(1).Rd(3), "VOTE mode"},
        {"uniform vote with Ra", Sm86(0x886).Rd(3).Ra(2), "VOTE mode"},
        {"vote with bit 91", Sm86(0x806).Rd(5).Bits(87, 4, 7).Bit(91), "VOTE mode"},
        // A uniform register field names UR0-UR63 (URZ); 255 is no register.
        {"uniform vote into UR255", Sm86(0x886).Rd(RZ).Bits(81, 3, 2).Bits(87, 4, 7), "UR255"},
        {"reduction into UR255", Sm86(0x3c4).Rd(RZ).Ra(2).Bits(78, 3, 3), "UR255"},
        {"shuffle with an immediate lane and Rb", Sm86(0x989).Rd(4).Ra(5).Rb(6), "SHFL mode"},
        {"shuffle with a lane register and lane bits", Sm86(0x389).Rd(4).Ra(5).Rb(6).Bits(53, 5, 1), "SHFL mode"},
        {"shuffle with bits 60-63", Sm86(0x389).Rd(4).Ra(5).Rb(6).Bit(61), "SHFL mode"},
        {"shuffle with an immediate clamp and Rc", Sm86(0x589).Rd(4).Ra(5).Rb(6).Rc(7), "SHFL mode"},
        {"shuffle with other bits 64-95", Sm86(0x389).Rd(4).Ra(5).Rb(6).Rc(7).Bit(90), "SHFL mode"},
        {"swizzle with bits 40-63", Sm86(0x822).Rd(4).Ra(5).Bits(40, 8, 1), "FSWZADD mode"},
        {"swizzle with bits 72-95", Sm86(0x822).Rd(4).Ra(5).Rc(6).Bit(72), "FSWZADD mode"},
        {"reduction operation 0", Sm86(0x3c4).Rd(4).Ra(2), "REDUX mode"},
        {"reduction operation 6", Sm86(0x3c4).Rd(4).Ra(2).Bits(78, 3, 6), "REDUX mode"},
        {"reduction with bits 32-63", Sm86(0x3c4).Rd(4).Ra(2).Bits(78, 3, 3).Rb(1), "REDUX mode"},
        {"reduction with other bits 64-95", Sm86(0x3c4).Rd(4).Ra(2).Bits(78, 3, 3).Bit(74), "REDUX mode"},
        {"signed reduction OR", Sm86(0x3c4).Rd(4).Ra(2).Bits(78, 3, 1).Bit(73), "REDUX mode"},
        {"guarded reduction", Sm86(0x3c4).Guard(2).Rd(4).Ra(2).Bits(78, 3, 3), "REDUX mode"},
        {"match into PT", Sm86(0x3a1).Rd(4).Ra(2).Bits(81, 3, 7), "MATCH mode"},
        {"guarded match", Sm86(0x3a1).Guard(1).Rd(4).Ra(2).Bits(81, 3, 0), "MATCH mode"},
        {"match with bits 32-63", Sm86(0x3a1).Rd(4).Ra(2).Rb(1).Bits(81, 3, 0), "MATCH mode"},
        {"match with other bits 64-95", Sm86(0x3a1).Rd(4).Ra(2).Bits(81, 3, 0).Bit(74), "MATCH mode"},
        {"wide match of an odd register", Sm86(0x3a1).Rd(4).Ra(3).Bit(73).Bits(81, 3, 0), "MATCH.U64 register pair"},
        {"wide match of RZ", Sm86(0x3a1).Rd(4).Ra(RZ).Bit(73).Bits(81, 3, 0), "MATCH.U64 register pair"},
        {"transposing move with mode bits", Sm86(0x23a).Rd(4).Ra(2).Bit(72), "MOVM mode"},
        {"transposing move with bits 32-63", Sm86(0x23a).Rd(4).Ra(2).Rb(1), "MOVM mode"},
    };
    ExpectFailsWith(fails);
}

// A uniform vote writing UP2 changes bit 2 of R238 only and leaves the real
// P2 as it was.
TEST(LoweringWarpTest, UniformVoteKeepsThePredicateRegister)
{
    // Destination 63 is URZ, so the predicate is the only result. The source field 7 is PT, so the
    // vote is true in every lane.
    const std::vector<std::uint64_t> words = LowerWords(Sm86(0x886).Rd(63).Bits(81, 3, 2).Bits(87, 4, 7));
    RunOnWarp(
        words, 0xffffffff,
        [](IrInterpreter& lane, std::uint32_t)
        {
            // Both start values oppose the vote's result. R238 has bit 2 clear (0x49), so the
            // merge must show as 0x4d, and P2 is false, so a missing restore would leave it true.
            lane.SetGpr(238, 0x49);
            lane.SetPredicate(2, false);
        },
        [](const IrInterpreter& lane, std::uint32_t)
        {
            EXPECT_EQ(lane.Gpr(238), 0x4du);
            EXPECT_FALSE(lane.Predicate(2));
        });
}

// A vote whose predicate destination is also its source takes the ballot of
// the source as it was before the vote: VOTE.<mode> R4, P0, P0 and
// VOTEU.<mode> UR4, UP0, P0 with P0 set in the even lanes.
TEST(LoweringWarpTest, VoteBallotReadsThePredicateBeforeTheVoteWritesIt)
{
    // Bit n is set for even n, which is the ballot of a P0 that is true in the even lanes.
    constexpr std::uint32_t even = 0x55555555;
    for (const std::uint32_t mode : {0u, 1u, 2u}) // all, any, equal: false, true, false here
    {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const bool vote = mode == 1;
        // Predicate destination and source are both P0. If P0 were written first, the ballot would
        // be taken from the vote's result, all ones or zero, instead of 0x55555555.
        const Insn vector = Sm86(0x806).Rd(4).Bits(72, 2, mode).Bits(81, 3, 0).Bits(87, 4, 0);
        RunOnWarp(
            LowerWords(vector), 0xffffffff,
            [](IrInterpreter& lane, std::uint32_t l) { lane.SetPredicate(0, (l & 1) == 0); },
            [&](const IrInterpreter& lane, std::uint32_t)
            {
                EXPECT_EQ(lane.Gpr(4), even);
                EXPECT_EQ(lane.Predicate(0), vote);
            });

        // LowerProgram is used here because the test needs FirstFree as well as the words: UR4
        // sits four registers above it.
        const Lowered uniform = LowerProgram({Sm86(0x886).Rd(4).Bits(72, 2, mode).Bits(81, 3, 0).Bits(87, 4, 0)});
        const int ur4 = uniform.FirstFree + 4;
        RunOnWarp(
            uniform.Words, 0xffffffff,
            [](IrInterpreter& lane, std::uint32_t l)
            {
                // Bit 6 is a marker that must survive the merge, while bit 0, which stands for
                // UP0, starts clear. A true vote gives 0x41 and a false one leaves 0x40.
                lane.SetGpr(238, 0x40);
                lane.SetPredicate(0, (l & 1) == 0);
            },
            [&](const IrInterpreter& lane, std::uint32_t l)
            {
                // Unlike the vector form, the uniform form must leave the real P0 with its
                // per-lane value, because its result belongs in bit 0 of R238.
                EXPECT_EQ(lane.Gpr(ur4), even);
                EXPECT_EQ(lane.Gpr(238), vote ? 0x41u : 0x40u);
                EXPECT_EQ(lane.Predicate(0), (l & 1) == 0) << "P0 is restored";
            });
    }
}

// A shuffle's lane or distance register counts with its bits 0-4 only, in
// every mode: lane 3 * l + 32 is lane (3 * l) % 32.
TEST(LoweringWarpTest, ShuffleLaneRegisterKeepsFiveBits)
{
    struct Case
    {
        const char* Name;
        std::uint32_t Mode; // 0 index, 1 up, 2 down, 3 xor
        // The bound used by the shuffle: 0 as the lower limit when going up, 31 as the upper limit
        // for the other modes.
        std::uint32_t Clamp;
    };
    for (const Case& c : {Case{"index", 0, 0x1f}, Case{"up", 1, 0}, Case{"down", 2, 0x1f}, Case{"xor", 3, 0x1f}})
    {
        SCOPED_TRACE(c.Name);
        const std::vector<std::uint64_t> words = LowerWords(
            Sm86(0x589).Rd(4).Ra(5).Rb(6).Bits(40, 13, c.Clamp).Bits(58, 2, c.Mode).Bits(81, 3, 7));
        RunOnWarp(
            words, 0xffffffff,
            [](IrInterpreter& lane, std::uint32_t l)
            {
                // The value names its lane, so the result shows which lane was read.
                lane.SetGpr(5, 100 + l);
                // Adding 32 sets bits above bit 4 in every lane. Lane 11 holds 65, which must act
                // as 1.
                lane.SetGpr(6, 3 * l + 32);
            },
            [&](const IrInterpreter& lane, std::uint32_t l)
            {
                const std::uint32_t b = (3 * l) % 32;
                // The signed 64-bit type keeps l - b negative instead of wrapping. In lane 1 b is
                // 3, so going up gives -2; in lane 10 b is 30, so going down gives 40.
                std::int64_t source = c.Mode == 0 ? b : c.Mode == 1 ? std::int64_t{l} - b : c.Mode == 2 ? l + b : l ^ b;
                // A source outside the warp falls back to the lane's own value, so those two lanes
                // expect 101 and 110. Index and xor cannot leave 0-31.
                if (source < 0 || source > 31)
                {
                    source = l;
                }
                EXPECT_EQ(lane.Gpr(4), 100 + static_cast<std::uint32_t>(source));
            });
    }
}

// REDUX over the active lanes: inactive lanes contribute the identity.
TEST(LoweringWarpTest, ReductionsOverTheActiveLanes)
{
    struct Case
    {
        std::string Name;
        // As the rows use it: 1 OR, 2 XOR, 3 sum, 4 minimum, 5 maximum.
        std::uint32_t Op;
        bool Signed;
        std::uint32_t Active;
        // Called for inactive lanes too, so it can return a value there that would win if it were
        // counted.
        std::function<std::uint32_t(std::uint32_t)> Value;
        std::uint32_t Expected;
    };
    // Grows with the lane number and differs in each byte, without reaching the sign bit. Lane 0
    // has the smallest value and lane 31 the largest, and the unsigned rows switch off exactly the
    // lane that would otherwise win.
    const auto spread = [](std::uint32_t lane) { return lane * 0x01010101u + 3; };
    // The case of -5 alone catches a wrong identity: filling inactive lanes with 0 would give 0 as
    // the signed maximum. In the signed minimum, lanes 8 to 15 hold -4 to 3, while inactive lane 0
    // holds -12. The sum adds 1 + 2 + 3 + 4 = 10.
    const std::vector<Case> cases = {
        {"signed max of -5 and 3", 5, true, (1u << 3) | (1u << 7),
         [](std::uint32_t lane) { return lane == 3 ? static_cast<std::uint32_t>(-5) : lane == 7 ? 3u : 100u; }, 3},
        {"signed max of -5 alone", 5, true, 1u << 3,
         [](std::uint32_t lane) { return lane == 3 ? static_cast<std::uint32_t>(-5) : 100u; },
         static_cast<std::uint32_t>(-5)},
        {"signed min", 4, true, 0x0000ff00,
         [](std::uint32_t lane) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(lane) - 12); },
         static_cast<std::uint32_t>(-4)},
        {"unsigned min ignores a smaller inactive value", 4, false, 0xfffffffe, spread, spread(1)},
        {"unsigned max", 5, false, 0x7fffffff, spread, spread(30)},
        {"sum", 3, false, 0x0000000f, [](std::uint32_t lane) { return lane + 1; }, 10},
        {"or", 1, false, 0x00000006, [](std::uint32_t lane) { return 1u << lane; }, 6},
        {"xor", 2, false, 0x00000007, [](std::uint32_t lane) { return lane + 8; }, 8 ^ 9 ^ 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // REDUX UR4 <- R2; UR4 lives in R10 after R0-R5.
        const std::vector<std::uint64_t> words =
            LowerWords(Sm86(0x3c4).Rd(4).Ra(2).Bit(73, c.Signed).Bits(78, 3, c.Op));
        // Every active lane must see the same total, since a uniform register is stored as one
        // copy per lane.
        RunOnWarp(
            words, c.Active, [&](IrInterpreter& lane, std::uint32_t index) { lane.SetGpr(2, c.Value(index)); },
            [&](const IrInterpreter& lane, std::uint32_t) { EXPECT_EQ(lane.Gpr(10), c.Expected); });
    }
    // Number 63 is URZ, which discards the result, so no words at all are expected.
    EXPECT_TRUE(LowerWords(Sm86(0x3c4).Rd(63).Ra(2).Bits(78, 3, 3)).empty()) << "URZ destination";
}

TEST(LoweringWarpTest, MatchComparesEveryActiveLane)
{
    // Both forms write the mask to R5 and the all-equal flag to P1. Bit 73 widens the comparison
    // from R2 to the pair R2:R3.
    const std::vector<std::uint64_t> narrow = LowerWords(Sm86(0x3a1).Rd(5).Ra(2).Bits(81, 3, 1));
    const std::vector<std::uint64_t> wide = LowerWords(Sm86(0x3a1).Rd(5).Ra(2).Bit(73).Bits(81, 3, 1));
    // Lanes 4-7, 16-19 and 24-27. The differing values sit in lanes 4 and 27, the first and last
    // active ones, so a comparison that skips either end of the range fails.
    const std::uint32_t active = 0x0f0f00f0;
    for (const bool differ : {false, true})
    {
        for (const auto* words : {&narrow, &wide})
        {
            SCOPED_TRACE(std::string(differ ? "one lane differs" : "all equal") +
                         (words == &wide ? ", 64-bit" : ""));
            RunOnWarp(
                *words, active,
                [&](IrInterpreter& lane, std::uint32_t index)
                {
                    lane.SetGpr(2, 77);
                    // The difference sits in the high word of the pair: only
                    // the 64-bit match sees it there.
                    lane.SetGpr(3, differ && index == 4 ? 1 : 0);
                    // The narrow form ignores R3, so it needs its own difference in R2. The wide
                    // form is left with equal low words and must find the difference in the high
                    // word alone.
                    if (differ && words == &narrow && index == 27)
                    {
                        lane.SetGpr(2, 78);
                    }
                },
                [&](const IrInterpreter& lane, std::uint32_t)
                {
                    // One differing lane clears the mask everywhere, not just its own bit. When
                    // all agree, the mask covers the active lanes only, although inactive lanes
                    // hold 77 as well.
                    EXPECT_EQ(lane.Gpr(5), differ ? 0u : active);
                    EXPECT_EQ(lane.Predicate(1), !differ);
                });
        }
    }
}

// MOVM transposes an 8x8 matrix of halves: element (r, c) sits in lane
// 4r + c/2, half c%2.
TEST(LoweringWarpTest, MovmTransposes)
{
    const std::vector<std::uint64_t> words = LowerWords(Sm86(0x23a).Guard(0).Rd(5).Ra(2));
    // Numbers the elements row by row from 0x100, so each of the 64 values is unique and a
    // misplaced half can be traced to its origin.
    const auto element = [](std::uint32_t r, std::uint32_t c) { return r * 8 + c + 0x100; };
    RunOnWarp(
        words, 0xffffffff,
        [&](IrInterpreter& lane, std::uint32_t l)
        {
            // Lane 6 holds row 1, columns 4 and 5: 0x10c in the low half and 0x10d in the high
            // half.
            lane.SetGpr(2, element(l / 4, 2 * (l % 4) + 1) << 16 | element(l / 4, 2 * (l % 4)));
            lane.SetPredicate(0, true);
        },
        [&](const IrInterpreter& lane, std::uint32_t l)
        {
            // The lane's place in the result is row l / 4, columns 2q and 2q + 1, so it takes
            // those as source rows. Lane 6 expects elements (4, 1) = 0x121 low and (5, 1) = 0x129
            // high.
            const std::uint32_t q = l % 4;
            EXPECT_EQ(lane.Gpr(5), element(2 * q + 1, l / 4) << 16 | element(2 * q, l / 4));
        });
}

// HMMA D = A x B + C over a 16x8 tile, run lane by lane. The guard P0 is
// false in every third lane: those lanes keep their destination, yet the
// others still fetch their operands from them. A half-precision result
// writes two registers only; the two after it keep their values.
TEST(LoweringWarpTest, HalfMatrixMultiplyAccumulates)
{
    constexpr std::uint32_t Untouched = 0xdeadbeef;
    // False in lanes 0, 3, 6 and so on up to 30, so each group of four lanes mixes lanes that
    // write with lanes that only supply operands.
    const auto guardOn = [](std::uint32_t lane) { return lane % 3 != 0; };
    // Small integers keep the arithmetic exact: A stays within 3 and B within 2 in magnitude, so
    // 16 products add up to at most 96 and the accumulator adds at most 15. Half precision holds
    // such integers exactly, so the check can compare for equality.
    const auto a = [](std::uint32_t r, std::uint32_t k) { return static_cast<float>((r * 3 + k * 5) % 7) - 3; };
    const auto b = [](std::uint32_t k, std::uint32_t n) { return static_cast<float>((k * 2 + n) % 5) - 2; };
    const auto c = [](std::uint32_t r, std::uint32_t n) { return static_cast<float>(r) - static_cast<float>(n); };
    for (const bool k16 : {false, true})
    {
        for (const bool f32 : {true, false})
        {
            SCOPED_TRACE(std::string(k16 ? "k16" : "k8") + (f32 ? ", f32" : ", f16"));
            const std::uint32_t kCount = k16 ? 16 : 8;
            const auto expected = [&](std::uint32_t r, std::uint32_t n)
            {
                // The f16 form is run with RZ as accumulator, so its sum starts from zero.
                float sum = f32 ? c(r, n) : 0.0f;
                for (std::uint32_t k = 0; k < kCount; ++k)
                {
                    sum += a(r, k) * b(k, n);
                }
                return sum;
            };
            // D R12, A R4, B R8, C R16 (f32) or none.
            const std::vector<std::uint64_t> words = LowerWords(
                Sm86(0x23c).Guard(0).Rd(12).Ra(4).Rb(8).Rc(f32 ? 16 : RZ).Bit(75, k16).Bit(76, f32));
            RunOnWarp(
                words, 0xffffffff,
                [&](IrInterpreter& lane, std::uint32_t l)
                {
                    // g is the row within an 8-row block for A, C and D, and the column for B. q
                    // picks a pair of neighbouring columns, or of rows for B.
                    const std::uint32_t g = l / 4;
                    const std::uint32_t q = l % 4;
                    lane.SetPredicate(0, guardOn(l));
                    for (std::int32_t d = 12; d < 16; ++d)
                    {
                        lane.SetGpr(d, Untouched);
                    }
                    // k8 fills R4, R5 and R8. k16 adds inner indices 8 to 15 in R6, R7 and R9. For
                    // lane 6 (g = 1, q = 2) k is 4, then 12.
                    for (std::uint32_t half = 0; half < (k16 ? 2u : 1u); ++half)
                    {
                        const std::uint32_t k = 2 * q + 8 * half;
                        lane.SetGpr(static_cast<std::int32_t>(4 + 2 * half), Pair(a(g, k), a(g, k + 1)));
                        lane.SetGpr(static_cast<std::int32_t>(5 + 2 * half), Pair(a(g + 8, k), a(g + 8, k + 1)));
                        lane.SetGpr(static_cast<std::int32_t>(8 + half), Pair(b(k, g), b(k + 1, g)));
                    }
                    // Four full floats per lane: i / 2 chooses between rows g and g + 8, i % 2 the
                    // column. Lane 6 holds (1, 4), (1, 5), (9, 4) and (9, 5).
                    for (std::uint32_t i = 0; i < 4; ++i)
                    {
                        lane.SetGpr(static_cast<std::int32_t>(16 + i),
                                    std::bit_cast<std::uint32_t>(c(g + 8 * (i / 2), 2 * q + i % 2)));
                    }
                },
                [&](const IrInterpreter& lane, std::uint32_t l)
                {
                    const std::uint32_t g = l / 4;
                    const std::uint32_t q = l % 4;
                    // Starts at the first register that must not change: none for an f32 result,
                    // R14 for f16, and R12 when the guard is false.
                    for (std::int32_t d = guardOn(l) ? (f32 ? 16 : 14) : 12; d < 16; ++d)
                    {
                        EXPECT_EQ(lane.Gpr(d), Untouched) << "R" << d;
                    }
                    for (std::uint32_t i = 0; i < 4 && guardOn(l); ++i)
                    {
                        const float want = expected(g + 8 * (i / 2), 2 * q + i % 2);
                        // An f32 element has its own register. For f16, i / 2 picks R12 or R13 and
                        // i % 2 the half, so element 3 is the upper half of R13.
                        const float got = f32 ? std::bit_cast<float>(lane.Gpr(static_cast<std::int32_t>(12 + i)))
                                              : FromHalf(lane.Gpr(static_cast<std::int32_t>(12 + i / 2)) >>
                                                         (16 * (i % 2)) & 0xffff);
                        EXPECT_EQ(got, want) << "element " << i;
                    }
                });
        }
    }
    EXPECT_TRUE(LowerWords(Sm86(0x23c).Rd(RZ).Ra(4).Rb(8).Rc(RZ)).empty()) << "no destination";
    // Register groups must be aligned: an f32 result or accumulator and a k16 A to four registers,
    // a k16 B to two.
    const std::vector<FailCase> fails = {
        {"f32 destination not a multiple of 4", Sm86(0x23c).Rd(6).Ra(4).Rb(8).Rc(RZ).Bit(76), "HMMA mode"},
        {"k16 A not a multiple of 4", Sm86(0x23c).Rd(12).Ra(6).Rb(8).Rc(RZ).Bit(75), "HMMA mode"},
        {"k16 B odd", Sm86(0x23c).Rd(12).Ra(4).Rb(9).Rc(RZ).Bit(75), "HMMA mode"},
        {"mode bits", Sm86(0x23c).Rd(12).Ra(4).Rb(8).Rc(RZ).Bit(77), "HMMA mode"},
        {"high bits", Sm86(0x23c).Rd(12).Ra(4).Rb(8).Rc(RZ).Bit(100), "HMMA mode"},
        {"bits 40-63", Sm86(0x23c).Rd(12).Ra(4).Rb(8).Rc(RZ).Bit(63), "HMMA mode"},
        {"bits 126-127", Sm86(0x23c).Rd(12).Ra(4).Rb(8).Rc(RZ).Bit(126), "HMMA mode"},
        {"f32 accumulator not a multiple of 4", Sm86(0x23c).Rd(12).Ra(4).Rb(8).Rc(18).Bit(76), "HMMA mode"},
        {"matrix load with another mode bit", Sm86(0x83b).Rd(8).Ra(2).Bit(76), "LDSM mode"},
        {"matrix load of eight matrices", Sm86(0x83b).Rd(8).Ra(2).Bits(72, 2, 3), "LDSM mode"},
        {"matrix load with Rb and no uniform address", Sm86(0x83b).Rd(8).Ra(2).Rb(1), "LDSM mode"},
        {"four matrices into R6", Sm86(0x83b).Rd(6).Ra(2).Bits(72, 2, 2), "LDSM destination alignment"},
    };
    ExpectFailsWith(fails);
}

// LDSM: every thread fetches the row address from the lane that holds it
// and loads its own column pair; the address register among the
// destinations is kept in R254 first.
TEST(LoweringWarpTest, MatrixLoadWords)
{
    // Of the words expected below, only the loads and the final merge carry guard P1. The address
    // steps must run in lanes whose guard is false too, because other lanes shuffle the row
    // address out of them.
    const auto lds = [](std::uint32_t d, std::uint32_t size, std::int32_t offset)
    {
        return Encode(&InstEmit::Lds).Rd(d).Ra(252).SignedBits(20, 24, offset).Bits(48, 3, size).Guard(1);
    };
    // Index shuffle with the bound fixed at 31. The lane numbers it gets in the rows below stay at
    // 15 or less, so they need no five-bit mask.
    const auto shfl = [](std::uint32_t d, std::uint32_t value, std::uint32_t laneReg)
    { return Encode(&InstEmit::Shfl).Rd(d).Ra(value).Rb(laneReg).Bit(29).Bits(34, 13, 0x1f).Bits(48, 3, 7); };
    const auto iadd3 = [](std::uint32_t d, std::uint32_t a, std::uint32_t b)
    { return Encode(&InstEmit::Iadd3R).Rd(d).Ra(a).Rb(b).Rc(RZ); };
    const auto shift = [](InstEmitter form, std::uint32_t d, std::uint32_t a, std::uint32_t n)
    { return Encode(form).Rd(d).Ra(a).Bits(20, 19, n); };
    const std::uint64_t laneId = Encode(&InstEmit::S2r).Rd(239);
    // Plain form: lane l takes the address held by lane l / 4 and adds 4 * (l % 4) bytes; the next
    // matrix uses the lane 8 higher. Lane 14 reads through lanes 3 and 11 at offset 8. Transposed
    // form: the lane needs one column from two rows, so it makes two 16-bit loads and joins them.
    // Lane 14 takes column 3 (offset 6) of rows 4 and 5, with row 5 in the upper half.
    const std::vector<WordCase> rows = {
        {"two matrices from an address in a destination",
         Sm86(0x83b).Guard(1).Rd(8).Ra(9).Bits(40, 24, 0x10).Bits(72, 2, 1),
         {Mov(254, 9), laneId, shift(&InstEmit::ShrI, 240, 239, 2), Lop32i(239, 239, 3, 0),
          shift(&InstEmit::ShlI, 239, 239, 2), shfl(252, 254, 240), iadd3(252, 252, 239), lds(8, 4, 0x10),
          Encode(&InstEmit::Iadd32i).Rd(241).Ra(240).Imm32(8), shfl(252, 254, 241), iadd3(252, 252, 239),
          lds(9, 4, 0x10)}},
        {"one transposed matrix with a uniform address",
         Sm86(0x83b).Guard(1).Rd(8).Ra(2).Rb(1).Bit(78).Bit(91),
         // UR1 lives after R0-R9.
         {iadd3(254, 2, 11), laneId, Lop32i(240, 239, 3, 0), shift(&InstEmit::ShlI, 240, 240, 1),
          shift(&InstEmit::ShrI, 241, 239, 2), shift(&InstEmit::ShlI, 241, 241, 1), shfl(252, 254, 240),
          iadd3(252, 252, 241), lds(244, 2, 0), Encode(&InstEmit::Iadd32i).Rd(242).Ra(240).Imm32(1),
          shfl(252, 254, 242), iadd3(252, 252, 241), lds(245, 2, 0),
          Encode(&InstEmit::IscaddR).Rd(8).Ra(245).Rb(244).Bits(39, 5, 16).Guard(1)}},
    };
    ExpectLowersTo(rows);
    // Four words work out the lane and column, three load the first matrix, and each of the other
    // three takes four because it also steps the lane number. R2 is not among R8-R11, so the
    // address needs no copy.
    EXPECT_EQ(LowerWords(Sm86(0x83b).Rd(8).Ra(2).Bits(72, 2, 2)).size(), 4u + 3 + 3 * 4)
        << "four matrices into R8";
    // With RZ as destination nothing is loaded, so no words are expected.
    EXPECT_TRUE(LowerWords(Sm86(0x83b).Rd(RZ).Ra(2)).empty());
}

// Warp-level sequences translate into modules the validator accepts.
TEST(LoweringWarpTest, LoweredWarpProgramsTranslate)
{
    // All of these are lowered as one program, so they share registers, predicates and the
    // placement of uniform registers. No lane values are compared here; the tests above do that
    // for each instruction by itself.
    const std::vector<Insn> program = {
        Sm86(0x806).Rd(5).Bits(72, 2, 1).Bits(81, 3, 2).Bits(87, 4, 1),
        // Votes whose predicate destination is their source.
        Sm86(0x806).Rd(7).Bits(72, 2, 2).Bits(81, 3, 0).Bits(87, 4, 0),
        Sm86(0x886).Rd(4).Bits(81, 3, 0).Bits(87, 4, 0),
        Sm86(0xf89).Rd(4).Ra(5).Bits(40, 13, 0x1f).Bits(53, 5, 16).Bits(58, 2, 2).Bits(81, 3, 7),
        Sm86(0x3c4).Rd(4).Ra(2).Bit(73).Bits(78, 3, 5),
        Sm86(0x3a1).Rd(5).Ra(2).Bit(73).Bits(81, 3, 1),
        Sm86(0x23a).Rd(6).Ra(2),
        Sm86(0x23c).Rd(12).Ra(4).Rb(8).Rc(16).Bit(75).Bit(76),
        Sm86(0x822).Rd(4).Ra(5).Bits(32, 8, 0x1b).Rc(6),
    };
    EXPECT_EQ(TranslateSm86("warp", program), "");
}

} // namespace
