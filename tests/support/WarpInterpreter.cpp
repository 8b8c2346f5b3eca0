/*
 * Executes one operation list on many IrInterpreter lanes in lockstep. The constructor gives the
 * lanes their ids and masks, and RunOperations keeps a position for each lane and gathers those at
 * the lowest position into a group. Ordinary operations advance each lane of the group by itself,
 * while votes, ballots and shuffles go through ExecuteCrossLane for the group as a whole. Those
 * read the sources of the whole group before they write any result, so no lane sees another's new
 * value.
 */
#include "WarpInterpreter.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

#include <algorithm>
#include <stdexcept>
#include <string>

using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;

namespace KorvaneTest
{

namespace
{

// Equals the four 32-bit words the constructor fills for each lane mask; a larger subgroup would
// need more words there.
constexpr std::int32_t MaxLanes = 128;
constexpr std::uint32_t GuestWarpSize = 32;

std::uint64_t Bool(bool value)
{
    return value ? IrInterpreter::True : 0;
}

} // namespace

WarpInterpreter::WarpInterpreter(std::int32_t laneCount)
{
    // The lower bound also guarantees that lanes_.front() exists when a run starts.
    if (laneCount < 1 || laneCount > MaxLanes)
    {
        throw std::invalid_argument("WarpInterpreter: a subgroup has 1 to 128 lanes, not " +
                                    std::to_string(laneCount));
    }
    for (std::int32_t i = 0; i < laneCount; i++)
    {
        lanes_.push_back(std::make_unique<IrInterpreter>());
        lanes_.back()->SetInput(IoVariable::SubgroupLaneId, {}, static_cast<std::uint64_t>(i));
        // The lane masks, a 32-bit word for each 32 lanes of the subgroup:
        // the lanes below, at or below, above and at or above this one.
        for (std::int32_t word = 0; word < 4; word++)
        {
            const std::int32_t first = 32 * word;
            // Bits of this word that stand for lanes under the limit. For limit 40, word 0 is all
            // ones, word 1 has n = 8 and gives 0xff, and later words are 0. A full word is handled
            // apart because shifting a 32-bit value by 32 is undefined.
            const auto below = [&](std::int32_t limit)
            {
                const std::int32_t n = std::clamp(limit - first, 0, 32);
                return n == 32 ? 0xffffffffu : (1u << n) - 1;
            };
            const std::uint32_t live = below(laneCount);
            // For lane 33 of 64, word 1 has lt = 1 and le = 3, so the equal mask is 2 and the
            // greater mask 0xfffffffc. The upper masks are cut to the constructed lanes; SetActive
            // does not change them.
            const std::uint32_t lt = below(i), le = below(i + 1);
            lanes_.back()->SetInput(IoVariable::SubgroupEqMask, {static_cast<std::uint32_t>(word)}, le & ~lt);
            lanes_.back()->SetInput(IoVariable::SubgroupLtMask, {static_cast<std::uint32_t>(word)}, lt);
            lanes_.back()->SetInput(IoVariable::SubgroupLeMask, {static_cast<std::uint32_t>(word)}, le);
            lanes_.back()->SetInput(IoVariable::SubgroupGtMask, {static_cast<std::uint32_t>(word)}, live & ~le);
            lanes_.back()->SetInput(IoVariable::SubgroupGeMask, {static_cast<std::uint32_t>(word)}, live & ~lt);
        }
    }
    active_.assign(static_cast<std::size_t>(laneCount), true);
}

// A negative index converts to a huge unsigned one, so at() throws std::out_of_range for it too.
IrInterpreter& WarpInterpreter::Lane(std::int32_t index)
{
    return *lanes_.at(static_cast<std::size_t>(index));
}

const IrInterpreter& WarpInterpreter::Lane(std::int32_t index) const
{
    return *lanes_.at(static_cast<std::size_t>(index));
}

// Takes effect at the next RunOperations, which copies the flags when it starts.
void WarpInterpreter::SetActive(std::int32_t index, bool active)
{
    active_.at(static_cast<std::size_t>(index)) = active;
}

void WarpInterpreter::RunOperations(std::span<Operation* const> operations)
{
    undefinedLaneReads_ = 0;
    for (auto& lane : lanes_)
    {
        lane->BeginRun();
        lane->functions_ = {};
    }
    // Prepared once, on the first lane even if that one is inactive, and shared by all lanes as
    // they step through the same list.
    const IrInterpreter::FlatProgram program = lanes_.front()->PrepareFlat(operations);
    const std::size_t end = operations.size();
    std::vector<std::size_t> pcs(lanes_.size(), 0);
    // A working copy, so lanes that finish here still take part in the next run.
    std::vector<bool> running = active_;

    std::vector<std::int32_t> group;
    for (;;)
    {
        // Taking the lowest position makes lanes that jumped ahead wait. With lane 0 at 5 and lane
        // 1 at 9, only lane 0 steps until it reaches 9, and from there both form one group. If no
        // lane is running, pc stays at end and the run is over.
        std::size_t pc = end;
        for (std::size_t i = 0; i < lanes_.size(); i++)
        {
            if (running[i])
            {
                pc = std::min(pc, pcs[i]);
            }
        }
        if (pc >= end)
        {
            return;
        }
        group.clear();
        for (std::size_t i = 0; i < lanes_.size(); i++)
        {
            if (running[i] && pcs[i] == pc)
            {
                group.push_back(static_cast<std::int32_t>(i));
            }
        }

        const Operation& op = *operations[pc];
        // Runs once for the whole group, before the loop below moves any position. That loop then
        // only advances these lanes by one, since their results are already written.
        if (IsCrossLane(op))
        {
            ExecuteCrossLane(op, group);
        }
        for (std::int32_t index : group)
        {
            auto i = static_cast<std::size_t>(index);
            IrInterpreter& lane = *lanes_[i];
            pcs[i] = IsCrossLane(op) ? pc + 1 : lane.StepFlat(program, pc);
            if (pcs[i] >= end || lane.stopped_)
            {
                running[i] = false;
            }
        }
    }
}

// Compares the instruction without the bits outside Mask. An instruction added here also needs its
// own case in ExecuteCrossLane, whose default branch treats the rest as VoteAllEqual.
bool WarpInterpreter::IsCrossLane(const Operation& op) const
{
    switch (op.Inst & Instruction::Mask)
    {
    case Instruction::Ballot:
    case Instruction::VoteAll:
    case Instruction::VoteAny:
    case Instruction::VoteAllEqual:
    case Instruction::Shuffle:
    case Instruction::ShuffleDown:
    case Instruction::ShuffleUp:
    case Instruction::ShuffleXor:
        return true;
    default:
        return false;
    }
}

// The group must not be empty, because front() is read here and in ExecuteShuffle. RunOperations
// ensures this by taking pc from a running lane.
void WarpInterpreter::ExecuteCrossLane(const Operation& op, std::span<const std::int32_t> group)
{
    IrInterpreter& first = *lanes_[static_cast<std::size_t>(group.front())];
    for (std::int32_t index : group)
    {
        lanes_[static_cast<std::size_t>(index)]->Step(&op);
    }

    Instruction code = op.Inst & Instruction::Mask;
    if (code == Instruction::Shuffle || code == Instruction::ShuffleDown || code == Instruction::ShuffleUp ||
        code == Instruction::ShuffleXor)
    {
        ExecuteShuffle(op, group);
    }
    else
    {
        first.NeedSources(op, 1);
        // Entry k belongs to lane group[k], not to lane k.
        std::vector<bool> predicates;
        for (std::int32_t index : group)
        {
            IrInterpreter& lane = *lanes_[static_cast<std::size_t>(index)];
            predicates.push_back(lane.Src32(op, 0, lane.entryFrame_) != 0);
        }
        std::uint64_t result = 0;
        switch (code)
        {
        case Instruction::Ballot:
        {
            if (op.Index < 0 || op.Index > 3)
            {
                first.Fail(&op, "ballot word index must be 0 to 3");
            }
            std::uint32_t word = 0;
            for (std::size_t k = 0; k < group.size(); k++)
            {
                // Lane 37 with word index 1: 37 / 32 is 1 and 37 % 32 is 5, so it adds 0x20.
                auto lane = static_cast<std::uint32_t>(group[k]);
                if (predicates[k] && lane / GuestWarpSize == static_cast<std::uint32_t>(op.Index))
                {
                    word |= 1u << (lane % GuestWarpSize);
                }
            }
            result = word;
            break;
        }
        case Instruction::VoteAll:
            result = Bool(std::all_of(predicates.begin(), predicates.end(), [](bool p) { return p; }));
            break;
        case Instruction::VoteAny:
            result = Bool(std::any_of(predicates.begin(), predicates.end(), [](bool p) { return p; }));
            break;
        // Compares truth values, so two different nonzero sources count as equal.
        default: // VoteAllEqual
            result = Bool(std::all_of(predicates.begin(), predicates.end(),
                                      [&](bool p) { return p == predicates.front(); }));
            break;
        }
        for (std::int32_t index : group)
        {
            IrInterpreter& lane = *lanes_[static_cast<std::size_t>(index)];
            lane.SetResult(op, result, lane.entryFrame_);
        }
    }

    for (std::int32_t index : group)
    {
        IrInterpreter& lane = *lanes_[static_cast<std::size_t>(index)];
        lane.Record(op, lane.entryFrame_);
    }
}

// The source count picks the rules: two sources address the whole subgroup, three stay inside the
// lane's 32-lane group and can be invalid.
void WarpInterpreter::ExecuteShuffle(const Operation& op, std::span<const std::int32_t> group)
{
    IrInterpreter& first = *lanes_[static_cast<std::size_t>(group.front())];
    const bool guest = op.SourcesCount() == 3;
    if (op.SourcesCount() != 2 && !guest)
    {
        first.Fail(&op, "shuffle expects 2 or 3 sources");
    }

    // Sources of every lane in the step, read before any result is written.
    struct LaneSources
    {
        std::uint64_t Value = 0;
        std::uint32_t B = 0;
        std::uint32_t C = 0;
    };
    // Both vectors are indexed by lane number, unlike the predicates of a vote, so that a computed
    // source lane can look itself up directly.
    std::vector<LaneSources> sources(lanes_.size());
    std::vector<bool> inStep(lanes_.size(), false);
    for (std::int32_t index : group)
    {
        auto i = static_cast<std::size_t>(index);
        IrInterpreter& lane = *lanes_[i];
        sources[i].Value = lane.Src(op, 0, lane.entryFrame_);
        sources[i].B = lane.Src32(op, 1, lane.entryFrame_);
        sources[i].C = guest ? lane.Src32(op, 2, lane.entryFrame_) : 0;
        inStep[i] = true;
    }
    // A lane that is active but waiting at another position is not in step either, so reading it
    // yields 0 and is counted.
    auto read = [&](std::int64_t source)
    {
        if (source < 0 || source >= LaneCount() || !inStep[static_cast<std::size_t>(source)])
        {
            undefinedLaneReads_++;
            return std::uint64_t{0};
        }
        return sources[static_cast<std::size_t>(source)].Value;
    };

    Instruction code = op.Inst & Instruction::Mask;
    for (std::int32_t index : group)
    {
        auto i = static_cast<std::size_t>(index);
        const LaneSources& own = sources[i];
        IrInterpreter& lane = *lanes_[i];
        if (!guest)
        {
            // Signed 64-bit, so that results outside the subgroup do not wrap back into it: lane 2
            // up by 5 gives -3, which read() rejects.
            std::int64_t source = 0;
            switch (code)
            {
            case Instruction::Shuffle:
                source = own.B;
                break;
            case Instruction::ShuffleUp:
                source = std::int64_t{index} - own.B;
                break;
            case Instruction::ShuffleDown:
                source = std::int64_t{index} + own.B;
                break;
            default:
                source = static_cast<std::int64_t>(static_cast<std::uint32_t>(index) ^ own.B);
                break;
            }
            lane.SetResult(op, read(source), lane.entryFrame_);
            continue;
        }

        // Lane 37 has guest lane 5 and base 32.
        std::uint32_t laneId = static_cast<std::uint32_t>(index) % GuestWarpSize;
        std::int64_t base = index - static_cast<std::int64_t>(laneId);
        // With c = 0x181f, clamp is 31 and segMask 24. Guest lane 5 then gets minLane 0 and
        // maxLane 7, and guest lane 13 gets 8 and 15, so the warp splits into segments of eight.
        std::uint32_t clamp = own.C & 31;
        std::uint32_t segMask = (own.C >> 8) & 31;
        std::uint32_t minLane = laneId & segMask;
        std::uint32_t maxLane = (clamp & ~segMask) | minLane;
        std::uint32_t source = 0;
        bool valid = false;
        switch (code)
        {
        case Instruction::Shuffle:
            // With segMask 24 and minLane 8, b = 3 selects 3 | 8 = 11, inside the lane's own
            // segment.
            source = (own.B & ~segMask) | minLane;
            valid = source <= maxLane;
            break;
        case Instruction::ShuffleUp:
            source = laneId - own.B;
            // The subtraction may wrap: 5 - 7 is 0xfffffffe, which read as signed is -2 and falls
            // below minLane. An unsigned comparison would accept it.
            valid = static_cast<std::int32_t>(source) >= static_cast<std::int32_t>(minLane);
            break;
        case Instruction::ShuffleDown:
            source = laneId + own.B;
            valid = source <= maxLane;
            break;
        default:
            source = laneId ^ own.B;
            valid = source <= maxLane;
            break;
        }
        // An invalid source keeps this value and is not counted as an undefined read.
        std::uint64_t value = own.Value;
        // Only the up form can be valid with a source above 31, since the others are bounded by
        // maxLane. Guest lane 31 with b = 0xffffffff gives 32, and base + 32 would reach into the
        // next warp, so read(-1) supplies the counted 0.
        if (valid)
        {
            // A source past the group's end is outside the guest warp.
            value = source < GuestWarpSize ? read(base + source) : read(-1);
        }
        lane.SetResult(op, value, lane.entryFrame_);
        // The validity destination is optional and is written for valid and invalid sources alike.
        if (op.DestsCount() > 1)
        {
            lane.Write(op.GetDest(1), Bool(valid), lane.entryFrame_, &op);
        }
    }
}

} // namespace KorvaneTest
