#pragma once

#include "IrInterpreter.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace KorvaneTest
{

// Runs a flat operation list on a host subgroup of 32, 64 or 128 lanes, so
// tests can check votes, ballots and shuffles across lanes:
//
//   WarpInterpreter warp(32);
//   for (int i = 0; i < 32; i++) warp.Lane(i).SetGpr(1, i * 10);
//   warp.RunOperations(harness.Operations());
//   EXPECT_EQ(warp.Lane(3).Gpr(0), ...);
//
// Model:
// - Each lane is an IrInterpreter of its own (registers, memories, inputs),
//   whose input SubgroupLaneId is its index in the subgroup. Guest warps are
//   the 32-lane groups of the subgroup; guest lane = index % 32.
// - Lanes run in lockstep: each step runs the operation at the smallest
//   position any unfinished lane has reached, on every lane at that position
//   (the active lanes). Lanes that branch apart rejoin where their positions
//   meet again. Lanes can also be left out of the run altogether.
// - Ballot(p, i): bit k of word i is set when lane 32i + k is active and p
//   holds there. VoteAll, VoteAny, VoteAllEqual: over the active lanes.
// - Shuffle, ShuffleUp, ShuffleDown, ShuffleXor with two sources are the
//   host's: the source lane is b, lane - b, lane + b, lane ^ b in the
//   subgroup. With three sources (value, b, the clamp/segment operand) and a
//   validity destination they are the guest's, inside the lane's 32-lane
//   group: clamp = c & 31, segment mask = (c >> 8) & 31, minLane = lane &
//   mask, maxLane = (clamp & ~mask) | minLane; the source is (b & ~mask) |
//   minLane, lane + b, lane - b or lane ^ b (32-bit arithmetic), valid when
//   it is at most maxLane (unsigned), or at least minLane (signed) for up.
//   An invalid source gives the lane's own value.
// - A shuffle reading a lane that is inactive or outside the subgroup (or,
//   for the guest forms, outside the 32-lane group) reads 0 and counts in
//   UndefinedLaneReads: the host leaves that value undefined.
// - Everything else, SwizzleAdd and the derivatives included, runs on each
//   lane as IrInterpreter runs it.
class WarpInterpreter
{
public:
    using Operation = IrInterpreter::Operation;

    explicit WarpInterpreter(std::int32_t laneCount = 32);

    std::int32_t LaneCount() const { return static_cast<std::int32_t>(lanes_.size()); }
    IrInterpreter& Lane(std::int32_t index);
    const IrInterpreter& Lane(std::int32_t index) const;

    // Lanes that take part in the next runs (all by default).
    void SetActive(std::int32_t index, bool active);

    void RunOperations(std::span<Operation* const> operations);

    std::int64_t UndefinedLaneReads() const { return undefinedLaneReads_; }

private:
    bool IsCrossLane(const Operation& op) const;
    void ExecuteCrossLane(const Operation& op, std::span<const std::int32_t> group);
    void ExecuteShuffle(const Operation& op, std::span<const std::int32_t> group);

    std::vector<std::unique_ptr<IrInterpreter>> lanes_;
    std::vector<bool> active_;
    std::int64_t undefinedLaneReads_ = 0;
};

} // namespace KorvaneTest
