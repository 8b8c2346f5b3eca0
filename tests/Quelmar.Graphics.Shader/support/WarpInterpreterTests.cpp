/*
 * Builds short lists of shader operations, runs them on an interpreter that keeps separate
 * registers for each lane, and checks what the lanes end up with. The fixture's context collects
 * operations in the order the helpers emit them, and each test copies its results into general
 * registers, because those are what it reads back. Lanes are switched off before RunOperations;
 * registers and the count of undefined reads are checked after it.
 */
#include "support/WarpInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using KorvaneTest::WarpInterpreter;
using Quelmar::Graphics::Shader::Decoders::Register;
using Quelmar::Graphics::Shader::Decoders::RegisterType;

namespace
{

Operand* Gpr(int index)
{
    return OperandHelper::Register(Register(index, RegisterType::General));
}

Operand* C(std::int32_t value)
{
    return OperandHelper::Const(value);
}

class WarpInterpreterTest : public ::testing::Test
{
protected:
    Quelmar::Common::Arena arena_;
    // Built on arena_, so it must stay declared after it: members are constructed in this order
    // and destroyed in reverse.
    Quelmar::Common::ArenaScope scope_{arena_};
    EmitterContext context_;

    Operand* LaneId() { return Load(context_, StorageKind::Input, IoVariable::SubgroupLaneId); }

    // A host shuffle: one result, two sources.
    void HostShuffle(Instruction inst, Operand* value, std::int32_t b, std::int32_t rd)
    {
        Operand* result = OperandHelper::Local();
        context_.Add(NewOperation(inst, result, {value, C(b)}));
        Copy(context_, Gpr(rd), result);
    }
};

TEST_F(WarpInterpreterTest, HostShufflesAddressTheWholeSubgroup)
{
    Operand* id = LaneId();
    HostShuffle(Instruction::Shuffle, id, 40, 0);
    HostShuffle(Instruction::ShuffleXor, id, 32, 1);
    HostShuffle(Instruction::ShuffleUp, id, 1, 2);
    WarpInterpreter warp(64);
    warp.RunOperations(context_.GetOperations());
    for (std::int32_t lane = 0; lane < 64; lane++)
    {
        EXPECT_EQ(warp.Lane(lane).Gpr(0), 40u);
        // Lane 5 reads lane 37, so the exchange crosses the boundary at 32 lanes.
        EXPECT_EQ(warp.Lane(lane).Gpr(1), static_cast<std::uint32_t>(lane ^ 32));
        EXPECT_EQ(warp.Lane(lane).Gpr(2), lane == 0 ? 0u : static_cast<std::uint32_t>(lane - 1));
    }
    // Lane 0 read below lane 0.
    EXPECT_EQ(warp.UndefinedLaneReads(), 1);
}

TEST_F(WarpInterpreterTest, LanesThatBranchApartVoteApartAndRejoin)
{
    // Lanes 0-7 run a ballot of their own; after the join all lanes do.
    Operand* skip = OperandHelper::Label();
    // Lanes 8 and up jump past the first ballot, so their register 0 stays zero.
    BranchIfFalse(context_, skip, ICompareLessUnsigned(context_, LaneId(), C(8)));
    Copy(context_, Gpr(0), Ballot(context_, C(-1), 0));
    context_.Add(NewOperation(Instruction::MarkLabel, skip, {}));
    Copy(context_, Gpr(1), Ballot(context_, C(-1), 0));
    WarpInterpreter warp(32);
    // Lane 31 casts no vote, which leaves bits 0 to 30 in the joint ballot: 0x7FFFFFFF.
    warp.SetActive(31, false);
    warp.RunOperations(context_.GetOperations());
    for (std::int32_t lane = 0; lane < 31; lane++)
    {
        EXPECT_EQ(warp.Lane(lane).Gpr(0), lane < 8 ? 0xFFu : 0u);
        EXPECT_EQ(warp.Lane(lane).Gpr(1), 0x7FFFFFFFu);
    }
}

TEST_F(WarpInterpreterTest, GuestShuffleFromAnInactiveLaneIsUndefined)
{
    auto [value, valid] = Shuffle(context_, LaneId(), C(5), C(0x1F));
    Copy(context_, Gpr(0), value);
    WarpInterpreter warp(32);
    warp.SetActive(5, false);
    warp.RunOperations(context_.GetOperations());
    // All 31 running lanes read lane 5, and each read counts.
    EXPECT_EQ(warp.UndefinedLaneReads(), 31);
    EXPECT_EQ(warp.Lane(0).Gpr(0), 0u);
}

} // namespace
