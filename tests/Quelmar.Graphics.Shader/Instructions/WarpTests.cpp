/*
 * Runs warp-wide instructions on an interpreter that gives each lane its own registers, and
 * compares the lanes with results worked out in plain C++. The usual path is to encode one word,
 * emit it, load the lanes' inputs, run the operations over the whole warp and read registers and
 * predicates back. For votes the host subgroup may be wider than the guest's 32 lanes; its size
 * goes to the accessor before emission because the emitted code depends on it. Barriers are
 * checked by counting interpreter events, and instructions with no effect by comparing dumps.
 */
#include "support/EmitterHarness.h"
#include "support/WarpInterpreter.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;

constexpr std::uint32_t RZ = 255;
// The constant true predicate: writes to it are dropped and it reads as true.
constexpr std::uint32_t PT = 7;
constexpr std::uint32_t WarpSize = 32;

// SHFL

enum ShflMode : std::uint32_t
{
    // The values are encoded as they stand into the two-bit mode field at bit 30, so they must not
    // be renumbered.
    Idx = 0,
    Up = 1,
    Down = 2,
    Bfly = 3,
};

// An operand of SHFL: an immediate or a register holding the same value in
// every lane, or a register whose value varies by lane.
struct ShflOperand
{
    bool Immediate = false;
    std::uint32_t Value = 0;
    bool VariesByLane = false;

    // The varying form repeats every three lanes: Reg(7, true) gives 7, 8, 9, 7 and so on. Three
    // does not divide the size of a quad, so the same position in neighbouring quads sees
    // different values.
    std::uint32_t In(std::uint32_t lane) const { return VariesByLane ? Value + lane % 3 : Value; }
};

ShflOperand Imm(std::uint32_t value)
{
    return {true, value, false};
}
ShflOperand Reg(std::uint32_t value, bool variesByLane = false)
{
    return {false, value, variesByLane};
}

// R0 = shuffled R1, P2 = valid; B from R2 or the immediate, C from R3 or
// the immediate.
GuestWordEncoder EncodeShfl(ShflMode mode, const ShflOperand& b, const ShflOperand& c, std::uint32_t destPred)
{
    GuestWordEncoder word = Encode(&InstEmit::Shfl).Rd(0).Ra(1).Bits(30, 2, mode).Bits(48, 3, destPred);
    // An immediate B has 5 bits and an immediate C has 13. Values such as 32, 40 or 0xFFFFFFFF
    // therefore have to be passed as B in a register, while 0x1C03 still fits C.
    word = b.Immediate ? word.Bit(28).Bits(20, 5, b.Value) : word.Rb(2);
    return c.Immediate ? word.Bit(29).Bits(34, 13, c.Value) : word.Rc(3);
}

struct ShuffleOutcome
{
    // When the source lane is out of range this is the lane's own input, not zero.
    std::uint32_t Value;
    bool Valid;
};

// The guest's shuffle seen from one lane: the segment of the lane is the
// lanes that agree with it on the segment-mask bits; the clamp bounds the
// lane within its segment. 32-bit lane arithmetic.
ShuffleOutcome ShflModel(ShflMode mode, std::uint32_t lane, std::uint32_t b, std::uint32_t c,
                         const std::vector<std::uint32_t>& values)
{
    // C packs the clamp into bits 0-4 and the segment mask into bits 8-12. With 0x1C03 the mask is
    // 0x1C and the clamp 3, so for lane 6 the segment starts at 4 and ends at 7.
    std::uint32_t segmentMask = (c >> 8) & 31;
    std::uint32_t first = lane & segmentMask;
    std::uint32_t last = first | (c & 31 & ~segmentMask);
    std::uint32_t source = 0;
    bool valid = false;
    switch (mode)
    {
    case Idx:
        // Only the index bits outside the segment mask count. Lane 6 with index 2 in the quad
        // layout reads lane 4 | 2 = 6; index 40 over the whole warp is past lane 31 and invalid.
        source = first | (b & ~segmentMask);
        valid = source <= last;
        break;
    case Up:
        source = lane - b;
        // The comparison must be signed. Lane 0 minus 1 wraps to 0xFFFFFFFF, which as an unsigned
        // number would pass as a lane above the first; as -1 it is rejected.
        valid = static_cast<std::int32_t>(source) >= static_cast<std::int32_t>(first);
        break;
    case Down:
        source = lane + b;
        // Here the comparison is unsigned. A delta of 0xFFFFFFFF takes lane 5 to lane 4, which is
        // valid, but takes lane 0 to 0xFFFFFFFF, which is beyond the last lane.
        valid = source <= last;
        break;
    case Bfly:
        source = lane ^ b;
        valid = source <= last;
        break;
    }
    // The checked access throws if a case ever calls a lane past the warp valid, instead of
    // reading beyond the vector.
    return valid ? ShuffleOutcome{values.at(source), true} : ShuffleOutcome{values[lane], false};
}

TEST(WarpTest, ShflMatchesTheLaneByLaneModelInEveryMode)
{
    struct Case
    {
        ShflMode Mode;
        ShflOperand B;
        ShflOperand C;
    };
    const Case cases[] = {
        // Index: whole warp, quads (segment mask 0x1C, clamp 3), a clamp
        // that leaves the upper lanes out of range, indexes past the warp.
        {Idx, Imm(0), Imm(0x1F)},
        {Idx, Imm(5), Imm(0x1F)},
        {Idx, Imm(31), Imm(0x1F)},
        {Idx, Reg(1, true), Imm(0x1C03)},
        {Idx, Imm(2), Reg(0x1C03)},
        {Idx, Imm(20), Imm(0x0F)},
        {Idx, Reg(40), Imm(0x1F)},
        {Idx, Reg(7, true), Reg(0x1018)},
        // Up: the clamp is the segment's first lane.
        {Up, Imm(0), Imm(0)},
        {Up, Imm(1), Imm(0)},
        {Up, Imm(5), Imm(0x1C00)},
        {Up, Reg(31), Imm(0)},
        {Up, Reg(32), Imm(0)},
        {Up, Reg(2, true), Reg(0x1800)},
        // Down, including a delta that wraps around in 32 bits.
        {Down, Imm(0), Imm(0x1F)},
        {Down, Imm(1), Imm(0x1F)},
        {Down, Imm(5), Imm(0x1C03)},
        {Down, Imm(31), Imm(0x0F)},
        {Down, Reg(0xFFFFFFFF), Imm(0x1F)},
        {Down, Reg(3, true), Reg(0x1F)},
        // Butterfly.
        {Bfly, Imm(1), Imm(0x1F)},
        {Bfly, Imm(16), Imm(0x1F)},
        {Bfly, Imm(31), Imm(0x1F)},
        {Bfly, Imm(2), Imm(0x1C03)},
        {Bfly, Reg(32), Imm(0x1F)},
        {Bfly, Reg(4, true), Reg(0x0F)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("mode " + std::to_string(c.Mode) + " b " + std::to_string(c.B.Value) + " c " +
                     std::to_string(c.C.Value));
        EmitterHarness h;
        h.Emit({EncodeShfl(c.Mode, c.B, c.C, 2)});
        WarpInterpreter warp(WarpSize);
        std::vector<std::uint32_t> values;
        for (std::uint32_t lane = 0; lane < WarpSize; lane++)
        {
            // Each lane holds a distinct value, so a wrong result tells which lane it came from:
            // lane 5 holds 0x100F.
            values.push_back(0x1000 + lane * 3);
            IrInterpreter& state = warp.Lane(static_cast<std::int32_t>(lane));
            state.SetGpr(1, values.back());
            state.SetGpr(2, c.B.In(lane));
            state.SetGpr(3, c.C.In(lane));
        }
        warp.RunOperations(h.Operations());
        // Lanes with an invalid source get their own value back, but the operations must not read
        // a nonexistent lane on the way there either.
        EXPECT_EQ(warp.UndefinedLaneReads(), 0);
        for (std::uint32_t lane = 0; lane < WarpSize; lane++)
        {
            ShuffleOutcome expected = ShflModel(c.Mode, lane, c.B.In(lane), c.C.In(lane), values);
            const IrInterpreter& state = warp.Lane(static_cast<std::int32_t>(lane));
            EXPECT_EQ(state.Gpr(0), expected.Value) << "lane " << lane;
            EXPECT_EQ(state.Predicate(2), expected.Valid) << "lane " << lane;
        }
    }
}

TEST(WarpTest, ShflIntoPtDropsTheValidityOnly)
{
    EmitterHarness h;
    // A butterfly by 1 swaps neighbours, so lane 6 ends with 7 and lane 7 with 6. Sending the
    // validity to PT must not suppress the shuffled value.
    h.Emit({EncodeShfl(Bfly, Imm(1), Imm(0x1F), PT)});
    WarpInterpreter warp(WarpSize);
    for (std::int32_t lane = 0; lane < 32; lane++)
    {
        warp.Lane(lane).SetGpr(1, static_cast<std::uint32_t>(lane));
    }
    warp.RunOperations(h.Operations());
    for (std::int32_t lane = 0; lane < 32; lane++)
    {
        EXPECT_EQ(warp.Lane(lane).Gpr(0), static_cast<std::uint32_t>(lane ^ 1));
        EXPECT_TRUE(warp.Lane(lane).Predicate(PT));
    }
}

// VOTE

enum VoteMode : std::uint32_t
{
    // Encoded directly into the two-bit field at bit 48. The fourth value, 3, has no name here and
    // is used below as the invalid mode.
    All = 0,
    Any = 1,
    Eq = 2,
};

// P2 = vote of P1 (inverted when asked), Rd = the ballot.
GuestWordEncoder EncodeVote(std::uint32_t mode, std::uint32_t rd, bool invert = false)
{
    // P1 is the source at bit 39 with its inversion at bit 42, and P2 the destination at bit 45.
    return Encode(&InstEmit::Vote).Rd(rd).Bits(39, 3, 1).Bit(42, invert).Bits(45, 3, 2).Bits(48, 2, mode);
}

// Predicates of the lanes of a host subgroup, and which lanes take part.
struct LanePattern
{
    const char* Name;
    std::vector<bool> Predicates;
    std::vector<bool> Active;
};

std::vector<LanePattern> Patterns(std::uint32_t lanes)
{
    std::vector<LanePattern> patterns;
    // Evaluates both functions for each lane at once, so the lambdas passed in may refer to locals
    // of this function.
    auto make = [&](const char* name, auto predicate, auto active)
    {
        LanePattern pattern{name, {}, {}};
        for (std::uint32_t lane = 0; lane < lanes; lane++)
        {
            pattern.Predicates.push_back(predicate(lane));
            pattern.Active.push_back(active(lane));
        }
        patterns.push_back(pattern);
    };
    auto everyLane = [](std::uint32_t) { return true; };
    // Inactive lanes hold the opposite predicate of their warp's others,
    // so a vote that counted them would differ.
    auto someInactive = [](std::uint32_t lane) { return lane % 37 != 3; };
    // The fixed seed makes the noise the same on every run.
    std::mt19937 random(7);
    std::vector<bool> noise;
    for (std::uint32_t lane = 0; lane < lanes; lane++)
    {
        noise.push_back((random() & 1) != 0);
    }
    make("all true", everyLane, everyLane);
    make(
        "all false", [](std::uint32_t) { return false; }, everyLane);
    // Lanes 0 and 33 lie in different guest warps, so the first two warps each have one lane
    // voting false.
    make(
        "one false", [](std::uint32_t lane) { return lane != 33 && lane != 0; }, everyLane);
    // Lanes 37 and 100 lie in the second and fourth guest warps. On a wide host the warps without
    // a true lane must still answer false to Any.
    make(
        "one true", [](std::uint32_t lane) { return lane == 37 || lane == 100; }, everyLane);
    make(
        "alternating", [](std::uint32_t lane) { return lane % 2 == 0; }, everyLane);
    make(
        "random", [&](std::uint32_t lane) { return noise[lane]; }, everyLane);
    // Lanes 3, 40, 77 and 114 are inactive, one in each group of 32, so on all host widths each
    // guest warp has a gap.
    make("true but inactive lanes", someInactive, someInactive);
    make(
        "false but inactive lanes", [&](std::uint32_t lane) { return !someInactive(lane); }, someInactive);
    // Odd warps are all true and even ones all false. Each warp agrees within itself, so Eq holds,
    // although the host subgroup as a whole disagrees.
    make(
        "warps differ", [](std::uint32_t lane) { return (lane / 32) % 2 == 1; }, everyLane);
    return patterns;
}

TEST(WarpTest, VoteAndBallotCoverTheLanesGuestWarpOnEveryHostWidth)
{
    for (std::int32_t hostWidth : {32, 64, 128})
    {
        for (std::uint32_t mode : {All, Any, Eq})
        {
            for (bool invert : {false, true})
            {
                EmitterHarness h;
                h.Accessor.SubgroupSize = hostWidth;
                h.Emit({EncodeVote(mode, 5, invert)});
                for (const LanePattern& pattern : Patterns(static_cast<std::uint32_t>(hostWidth)))
                {
                    SCOPED_TRACE("host " + std::to_string(hostWidth) + " mode " + std::to_string(mode) +
                                 " inv " + std::to_string(invert) + " " + pattern.Name);
                    WarpInterpreter warp(hostWidth);
                    for (std::int32_t lane = 0; lane < hostWidth; lane++)
                    {
                        warp.SetActive(lane, pattern.Active[static_cast<std::size_t>(lane)]);
                        warp.Lane(lane).SetPredicate(1, pattern.Predicates[static_cast<std::size_t>(lane)]);
                        // A marker that shows whether an inactive lane was written; it has to
                        // survive the run.
                        warp.Lane(lane).SetGpr(5, 0xBAD);
                    }
                    warp.RunOperations(h.Operations());
                    for (std::int32_t lane = 0; lane < hostWidth; lane++)
                    {
                        if (!pattern.Active[static_cast<std::size_t>(lane)])
                        {
                            EXPECT_EQ(warp.Lane(lane).Gpr(5), 0xBADu);
                            continue;
                        }
                        // The lane's guest warp: its 32-lane group, active
                        // lanes only.
                        std::uint32_t ballot = 0;
                        // Integer division rounds down to the start of the group: lane 70 belongs
                        // to the warp starting at 64 and is bit 6 of its ballot.
                        std::int32_t first = lane / 32 * 32;
                        for (std::int32_t other = first; other < first + 32; other++)
                        {
                            auto k = static_cast<std::size_t>(other);
                            if (pattern.Active[k] && pattern.Predicates[k] != invert)
                            {
                                ballot |= 1u << (other - first);
                            }
                        }
                        std::uint32_t activeMask = 0;
                        for (std::int32_t other = first; other < first + 32; other++)
                        {
                            activeMask |=
                                pattern.Active[static_cast<std::size_t>(other)] ? 1u << (other - first) : 0;
                        }
                        // All compares with the active mask rather than with 32 ones, so inactive
                        // lanes cannot spoil it. Eq accepts either every active lane or none.
                        bool expected = mode == All   ? ballot == activeMask
                                        : mode == Any ? ballot != 0
                                                      : ballot == activeMask || ballot == 0;
                        EXPECT_EQ(warp.Lane(lane).Predicate(2), expected) << "lane " << lane;
                        EXPECT_EQ(warp.Lane(lane).Gpr(5), ballot) << "lane " << lane;
                    }
                }
            }
        }
    }
}

// VOTE R5, P1, P1: the ballot is of P1 as it was before the vote wrote it.
TEST(WarpTest, VoteIntoItsSourcePredicateBallotsTheOldPredicate)
{
    for (std::int32_t hostWidth : {32, 64})
    {
        for (std::uint32_t mode : {All, Any, Eq})
        {
            SCOPED_TRACE("host " + std::to_string(hostWidth) + " mode " + std::to_string(mode));
            EmitterHarness h;
            h.Accessor.SubgroupSize = hostWidth;
            // The second write to the field at bit 45 has to replace the P2 put there by
            // EncodeVote; merging 2 and 1 would name P3.
            h.Emit({EncodeVote(mode, 5).Bits(45, 3, 1)});
            WarpInterpreter warp(hostWidth);
            for (std::int32_t lane = 0; lane < hostWidth; lane++)
            {
                warp.Lane(lane).SetPredicate(1, lane % 2 == 0);
            }
            warp.RunOperations(h.Operations());
            for (std::int32_t lane = 0; lane < hostWidth; lane++)
            {
                // The even lanes are true, which sets every other bit. A ballot taken after the
                // predicate write would instead be all zeros or all ones, since the vote gives the
                // lanes of a warp the same answer.
                EXPECT_EQ(warp.Lane(lane).Gpr(5), 0x55555555u) << "lane " << lane;
                EXPECT_EQ(warp.Lane(lane).Predicate(1), mode == Any) << "lane " << lane;
            }
        }
    }
}

TEST(WarpTest, VoteToRzWritesOnlyThePredicate)
{
    EmitterHarness h;
    h.Emit({EncodeVote(Any, RZ)});
    for (const auto* op : h.Operations())
    {
        // With the ballot discarded, the operation that computes it must not be emitted at all.
        EXPECT_NE(op->Inst, Instruction::Ballot);
    }
    WarpInterpreter warp(WarpSize);
    // One true lane is enough for Any, and the answer has to reach lane 0 as well.
    warp.Lane(9).SetPredicate(1, true);
    warp.RunOperations(h.Operations());
    EXPECT_TRUE(warp.Lane(0).Predicate(2));
}

TEST(WarpTest, VoteModeWithoutMemberSaysSoAndStillWritesTheBallot)
{
    for (std::int32_t hostWidth : {32, 64})
    {
        EmitterHarness h;
        h.Accessor.SubgroupSize = hostWidth;
        h.Emit({EncodeVote(3, 5)});
        EXPECT_EQ(h.Accessor.Notes, std::vector<std::string>{"Invalid vote operation: 3."});
        WarpInterpreter warp(hostWidth);
        for (std::int32_t lane = 0; lane < hostWidth; lane++)
        {
            // Lane 35 exists only on the 64-wide host, where it is bit 3 of the second guest warp;
            // lane 4 is bit 4 of the first.
            warp.Lane(lane).SetPredicate(1, lane == 35 || lane == 4);
            // Preset to true so that a vote which wrongly wrote false would show.
            warp.Lane(lane).SetPredicate(2, true);
        }
        warp.RunOperations(h.Operations());
        EXPECT_EQ(warp.Lane(0).Gpr(5), 1u << 4);
        EXPECT_TRUE(warp.Lane(0).Predicate(2)); // not written
        if (hostWidth == 64)
        {
            EXPECT_EQ(warp.Lane(40).Gpr(5), 1u << 3);
        }
    }
}

// FSWZADD

TEST(WarpTest, FswzaddCombinesByQuadPositionAndSetsFlagsFromTheResult)
{
    // Quad positions 0-3 take ADD, SUBR, SUB and MOV2: a + b, b - a, a - b, b.
    const std::uint32_t mask = 0b11'10'01'00;
    // The run with RZ has no result register to compare, but the flags must still be set from the
    // result.
    for (std::uint32_t rd : {0u, RZ})
    {
        SCOPED_TRACE("rd " + std::to_string(rd));
        EmitterHarness h;
        h.Emit({Encode(&InstEmit::Fswzadd).Rd(rd).Ra(1).Rb(2).Bits(28, 8, mask).Bit(47)});
        WarpInterpreter warp(WarpSize);
        for (std::int32_t lane = 0; lane < 32; lane++)
        {
            // Against b = 2 these values reach the interesting flags: lane 2 computes 2 - 2 = 0
            // and sets the zero flag, lane 5 computes 2 - 5 = -3 and sets the sign flag.
            float a = static_cast<float>(lane % 8);
            warp.Lane(lane).SetGpr(1, IrInterpreter::Bits(a));
            warp.Lane(lane).SetGpr(2, IrInterpreter::Bits(2.0f));
        }
        warp.RunOperations(h.Operations());
        for (std::int32_t lane = 0; lane < 32; lane++)
        {
            float a = static_cast<float>(lane % 8);
            const float results[] = {a + 2.0f, 2.0f - a, a - 2.0f, 2.0f};
            float expected = results[lane % 4];
            const IrInterpreter& state = warp.Lane(lane);
            if (rd != RZ)
            {
                EXPECT_EQ(IrInterpreter::AsFloat(state.Gpr(0)), expected) << "lane " << lane;
            }
            EXPECT_EQ(state.Flag(0), expected == 0.0f) << "lane " << lane;
            EXPECT_EQ(state.Flag(1), expected < 0.0f) << "lane " << lane;
        }
    }
}

// BAR, MEMBAR, DEPBAR, VOTE.VTG

TEST(WarpTest, BarSyncIsTheOnlyTranslatedBarrierMode)
{
    // Indexed by the mode. The first entry is null because mode 0 is translated and logs nothing;
    // modes without a name are reported by number.
    const char* const notes[] = {nullptr,
                                 "Invalid barrier mode: Arv.",
                                 "Invalid barrier mode: Red.",
                                 "Invalid barrier mode: Scan.",
                                 "Invalid barrier mode: SyncAll.",
                                 "Invalid barrier mode: 5.",
                                 "Invalid barrier mode: 6.",
                                 "Invalid barrier mode: 7."};
    for (std::uint32_t mode = 0; mode < 8; mode++)
    {
        EmitterHarness h;
        h.Emit({Encode(&InstEmit::Bar).Bits(32, 3, mode)});
        h.Run();
        EXPECT_EQ(h.Interpreter.EventCount(Instruction::Barrier), mode == 0 ? 1 : 0) << mode;
        // The conditional also guards the null entry: for mode 0 the branch that would build a
        // string from it is not evaluated.
        EXPECT_EQ(h.Accessor.Notes,
                  mode == 0 ? std::vector<std::string>{} : std::vector<std::string>{notes[mode]});
    }
}

TEST(WarpTest, MembarLevelZeroOrdersWorkgroupMemoryTheOthersDeviceMemory)
{
    for (std::uint32_t level = 0; level < 4; level++)
    {
        EmitterHarness h;
        h.Emit({Encode(&InstEmit::Membar).Bits(8, 2, level)});
        h.Run();
        // The two counts are exclusive: level 0 gives one workgroup barrier and no device barrier,
        // and levels 1 to 3 the reverse.
        EXPECT_EQ(h.Interpreter.EventCount(Instruction::GroupMemoryBarrier), level == 0 ? 1 : 0) << level;
        EXPECT_EQ(h.Interpreter.EventCount(Instruction::MemoryBarrier), level == 0 ? 0 : 1) << level;
        EXPECT_TRUE(h.Accessor.Notes.empty());
    }
}

TEST(WarpTest, DepbarAndVotevtgEmitNothing)
{
    EmitterHarness nothing;
    nothing.Emit({Encode(&InstEmit::Nop)});
    for (auto emitter : {&InstEmit::Depbar, &InstEmit::Votevtg})
    {
        EmitterHarness h;
        // The low 16 bits are filled with a nonzero pattern to show that operand bits do not lead
        // to any IR or note.
        h.Emit({Encode(emitter).Bits(0, 16, 0xABCD)});
        EXPECT_EQ(h.Dump(), nothing.Dump());
        EXPECT_TRUE(h.Accessor.Notes.empty());
    }
}

} // namespace
