#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsWarp.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitAluHelper.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <utility>

// Warp-wide instructions (quad swizzle add, shuffles, votes and ballots) and
// the barriers. Guest warps are 32 lanes wide; the votes and the ballot adapt
// to the host's subgroup width, the shuffles are adapted later.

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using namespace Decoders;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::NewOperation;

namespace
{

constexpr std::uint32_t RegisterZero = 255;
constexpr std::uint32_t PredicateTrue = 7;
constexpr std::int32_t GuestWarpSize = 32;

Operand* LoadSubgroupLaneId(EmitterContext& context)
{
    return Load(context, StorageKind::Input, IoVariable::SubgroupLaneId);
}

} // namespace

// FSWZADD

void InstEmit::Fswzadd(EmitterContext& context)
{
    auto op = context.GetOp<InstFswzadd>();
    Operand* result =
        FPSwizzleAdd(context, Reg(op.Ra()), Reg(op.Rb()), static_cast<std::int32_t>(op.SwizzleAddMask()));
    Copy(context, Reg(op.Rd()), result);
    // The flags come from the result itself, so a result written to RZ
    // still sets them from its value rather than from RZ's zero.
    InstEmitAluHelper::SetFPZnFlags(context, result, op.WriteCC(), Instruction::FP32);
}

// SHFL

void InstEmit::Shfl(EmitterContext& context)
{
    auto op = context.GetOp<InstShfl>();
    Operand* destPred = Pred(op.DestPred());
    Operand* a = Reg(op.Ra());
    Operand* b = op.BIsImm() ? ConstU(op.Imm5()) : Reg(op.Rb());
    Operand* c = op.CIsImm() ? ConstU(op.Imm13()) : Reg(op.Rc());

    std::pair<Operand*, Operand*> shuffled;
    switch (op.ShuffleOp())
    {
    case 0:
        shuffled = Shuffle(context, a, b, c);
        break;
    case 1:
        shuffled = ShuffleUp(context, a, b, c);
        break;
    case 2:
        shuffled = ShuffleDown(context, a, b, c);
        break;
    default:
        shuffled = ShuffleXor(context, a, b, c);
        break;
    }
    Copy(context, Reg(op.Rd()), shuffled.first);
    Copy(context, destPred, shuffled.second);
}

// VOTE

void InstEmit::Vote(EmitterContext& context)
{
    auto op = context.GetOp<InstVote>();
    Operand* pred = InstEmitHelper::GetPredicate(context, op.SrcPred(), op.SrcPredInv());
    // The ballot reads the source predicate as it was before the vote; when
    // the vote overwrites that predicate, the ballot is taken first.
    Operand* ballot = nullptr;
    if (op.Rd() != RegisterZero && op.DestPred() == op.SrcPred() && op.DestPred() != PredicateTrue)
    {
        ballot = EmitBallot(context, pred);
    }
    Operand* vote = EmitVote(context, op.VoteMode(), pred);
    if (vote != nullptr)
    {
        Copy(context, Pred(op.DestPred()), vote);
    }
    else
    {
        context.GpuAccessor().Log("Invalid vote operation: " + Common::EnumToString(op.VoteMode()) + ".");
    }
    if (op.Rd() != RegisterZero)
    {
        Copy(context, Reg(op.Rd()), ballot != nullptr ? ballot : EmitBallot(context, pred));
    }
}

Operand* InstEmit::EmitVote(EmitterContext& context, VoteMode mode, Operand* pred)
{
    if (context.GpuAccessor().QueryHostSubgroupSize() <= GuestWarpSize)
    {
        // The host's own vote covers exactly one guest warp.
        switch (mode)
        {
        case VoteMode::All:
            return VoteAll(context, pred);
        case VoteMode::Any:
            return VoteAny(context, pred);
        case VoteMode::Eq:
            return VoteAllEqual(context, pred);
        default:
            return nullptr;
        }
    }

    // A wider host subgroup holds several guest warps: vote on the warp's
    // own ballot word. The ballot of true holds exactly its active lanes.
    Operand* ballot = EmitBallot(context, pred);
    auto allTrue = [&] { return ICompareEqual(context, ballot, EmitBallot(context, Const(-1))); };
    switch (mode)
    {
    case VoteMode::All:
        return allTrue();
    case VoteMode::Any:
        return ICompareNotEqual(context, ballot, Const(0));
    case VoteMode::Eq:
    {
        Operand* all = allTrue();
        return BitwiseOr(context, all, ICompareEqual(context, ballot, Const(0)));
    }
    default:
        return nullptr;
    }
}

Operand* InstEmit::EmitBallot(EmitterContext& context, Operand* pred)
{
    std::int32_t subgroupSize = context.GpuAccessor().QueryHostSubgroupSize();
    if (subgroupSize <= GuestWarpSize)
    {
        return Ballot(context, pred, 0);
    }
    Operand* laneId = LoadSubgroupLaneId(context);
    if (subgroupSize == 2 * GuestWarpSize)
    {
        Operand* low = Ballot(context, pred, 0);
        Operand* high = Ballot(context, pred, 1);
        return ConditionalSelect(context, BitwiseAnd(context, laneId, Const(GuestWarpSize)), high, low);
    }
    // The word of the lane's 32-lane group; lanes past 127 see word 0.
    Operand* warp = ShiftRightU32(context, laneId, Const(5));
    Operand* result = Ballot(context, pred, 0);
    for (std::int32_t word = 1; word < 4; word++)
    {
        Operand* isWord = ICompareEqual(context, warp, Const(word));
        Operand* ballot = Ballot(context, pred, word);
        result = ConditionalSelect(context, isWord, ballot, result);
    }
    return result;
}

// VOTE.VTG

void InstEmit::Votevtg(EmitterContext& context)
{
    static_cast<void>(context.GetOp<InstVotevtg>());
}

// BAR, MEMBAR, DEPBAR

void InstEmit::Bar(EmitterContext& context)
{
    auto op = context.GetOp<InstBar>();
    if (op.BarOp() != BarOp::Sync)
    {
        context.GpuAccessor().Log("Invalid barrier mode: " + Common::EnumToString(op.BarOp()) + ".");
        return;
    }
    context.Add(NewOperation(Instruction::Barrier, nullptr, {}));
}

void InstEmit::Membar(EmitterContext& context)
{
    auto op = context.GetOp<InstMembar>();
    Instruction barrier = op.Membar() == 0 ? Instruction::GroupMemoryBarrier : Instruction::MemoryBarrier;
    context.Add(NewOperation(barrier, nullptr, {}));
}

void InstEmit::Depbar(EmitterContext& context)
{
    // The host orders dependent operations itself.
    static_cast<void>(context.GetOp<InstDepbar>());
}

} // namespace Quelmar::Graphics::Shader::Instructions
