#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/Block.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedFunction.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsFlowControl.h"
#include "Quelmar.Graphics.Shader/Decoders/PushOpInfo.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Quelmar::Graphics::Shader::Instructions
{

using Decoders::Block;
using Decoders::Ccc;
using Decoders::DecodedFunction;
using Decoders::DecodedFunctionType;
using Decoders::PushOpInfo;
using Decoders::SyncTarget;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::NewOperation;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::StorageKind;
using Translation::EmitterContext;

namespace
{

constexpr std::uint32_t PredicateTrue = 7;

// The guard predicate and condition-code test of a branch.
struct BranchCondition
{
    std::uint32_t Pred;
    bool PredInv;
    Ccc Test;
};

void AppendPlain(EmitterContext& context, Instruction inst, Operand* dest = nullptr)
{
    context.Add(NewOperation(inst, dest, {}));
}

std::int32_t Truncate32(std::uint64_t address)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(address));
}

std::string UpperHex(std::uint64_t value)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    do
    {
        text.insert(text.begin(), Digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return text;
}

const Block& CurrentBlock(const EmitterContext& context)
{
    if (!context.CurrentBlock)
    {
        throw Common::InvalidOperationException("There is no current block to emit into.");
    }
    return *context.CurrentBlock;
}

// The guest thread stops here: the epilogue and a Return in the main
// function. The epilogue may end in a discard instead, which stops the
// thread as well. A called function returns with the thread-ended word set,
// and each caller ends in turn (see Cal).
void EmitEndOfThread(EmitterContext& context)
{
    if (context.IsNonMainFunction)
    {
        if (context.ResourceManager)
        {
            Translation::Store(context, StorageKind::LocalMemory,
                               context.ResourceManager->ThreadEndedMemoryId(), Const(-1));
        }
        AppendPlain(context, Instruction::Return);
        return;
    }
    if (context.PrepareForReturn())
    {
        AppendPlain(context, Instruction::Return);
    }
}

// Jumps to the label when the guard predicate and the condition-code test
// both hold. A test without a meaning counts as true.
void EmitConditionalBranch(EmitterContext& context, Operand* label, const BranchCondition& condition)
{
    if (condition.Test == Ccc::T)
    {
        if (condition.Pred == PredicateTrue)
        {
            AppendPlain(context, Instruction::Branch, label);
        }
        else if (condition.PredInv)
        {
            Translation::BranchIfFalse(context, label, Pred(condition.Pred));
        }
        else
        {
            Translation::BranchIfTrue(context, label, Pred(condition.Pred));
        }
        return;
    }

    Operand* test = InstEmit::GetCondition(context, condition.Test, -1);
    if (condition.Pred != PredicateTrue)
    {
        if (condition.PredInv)
        {
            Operand* notPred = Translation::BitwiseNot(context, Pred(condition.Pred));
            test = Translation::BitwiseAnd(context, notPred, test);
        }
        else
        {
            test = Translation::BitwiseAnd(context, Pred(condition.Pred), test);
        }
    }
    Translation::BranchIfTrue(context, label, test);
}

// The conditional branch of BRA and of a pop with a single target. A
// branch to the next instruction word changes nothing and emits nothing.
void EmitBranch(EmitterContext& context, std::uint64_t address, const BranchCondition& condition)
{
    if (address == context.CurrentOp.Address + 8)
    {
        return;
    }
    Operand* label = context.EnsureBlockLabel(address).Label;
    EmitConditionalBranch(context, label, condition);
}

// A pop that may consume one of several pushes learns which one is the
// innermost pending push from its block's pending-push word (see
// EmitterContext::LoadPendingPush). A push saves the word in its own local
// for the block before it puts in its own number; whichever pop consumes the
// push puts the saved number back, so the block's pop then finds the push
// below, as the guest's stack would. A pop with a single possible push needs
// no number.
bool TracksPushes(const Block& consumer)
{
    return consumer.SyncTargets.Count() > 1;
}

bool HasTrackingConsumer(const PushOpInfo& push)
{
    return std::any_of(push.Consumers.begin(), push.Consumers.end(),
                       [](const auto& consumer) { return TracksPushes(*consumer.Key); });
}

// PBK, PCNT and SSY: every block whose pop consumes this push learns, in its
// own local, the number under which it knows the push.
void EmitPbkPcntSsy(EmitterContext& context)
{
    const Block& block = CurrentBlock(context);
    const std::uint64_t address = context.CurrentOp.Address;
    auto found = std::find_if(block.PushOps.begin(), block.PushOps.end(),
                              [address](const PushOpInfo* info) { return info->Op.Address == address; });
    if (found == block.PushOps.end())
    {
        throw Common::InvalidOperationException("Sequence contains no matching element.");
    }
    for (const auto& consumer : (*found)->Consumers)
    {
        const SyncTarget& target = consumer.Key->SyncTargets.At(address);
        if (!TracksPushes(*consumer.Key))
        {
            Translation::Copy(context, consumer.Value, Const(target.PushOpId));
            continue;
        }
        Translation::Copy(context, consumer.Value, context.LoadPendingPush(*consumer.Key));
        context.StorePendingPush(*consumer.Key, Const(target.PushOpId));
    }
}

// A pop consumes the push: the blocks that track it get back the push below.
void EmitPushConsumed(EmitterContext& context, const PushOpInfo& push)
{
    for (const auto& consumer : push.Consumers)
    {
        if (TracksPushes(*consumer.Key))
        {
            context.StorePendingPush(*consumer.Key, consumer.Value);
        }
    }
}

// Runs the code that `taken` appends only when the guard predicate and the
// condition-code test hold; otherwise control goes on behind it.
template <typename Taken>
void EmitWhenTaken(EmitterContext& context, const BranchCondition& condition, Taken taken)
{
    if (condition.Test == Ccc::T && condition.Pred == PredicateTrue)
    {
        taken();
        return;
    }
    Operand* takenLabel = Label();
    Operand* skip = Label();
    EmitConditionalBranch(context, takenLabel, condition);
    AppendPlain(context, Instruction::Branch, skip);
    AppendPlain(context, Instruction::MarkLabel, takenLabel);
    taken();
    AppendPlain(context, Instruction::MarkLabel, skip);
}

// BRK, CONT and SYNC: jump to the target of the push this pop consumes.
void EmitBrkContSync(EmitterContext& context, const BranchCondition& condition)
{
    const Block& block = CurrentBlock(context);
    const auto& targets = block.SyncTargets;

    if (targets.Count() == 1)
    {
        // A failed test runs on into the next block, which the decoder made
        // the fall-through successor.
        const PushOpInfo& push = *targets.begin()->Value.PushOpInfo;
        const std::uint64_t address = push.Op.GetAbsoluteAddress();
        if (!HasTrackingConsumer(push))
        {
            EmitBranch(context, address, condition);
            return;
        }
        EmitWhenTaken(context, condition,
                      [&]
                      {
                          EmitPushConsumed(context, push);
                          AppendPlain(context, Instruction::Branch, context.EnsureBlockLabel(address).Label);
                      });
        return;
    }

    if (targets.Count() > 1)
    {
        // The guard predicate is already applied around this chain; the
        // condition-code test is applied here, a failed one running on into
        // the fall-through successor.
        if (condition.Test != Ccc::T && block.HasNext() && !block.Successors.empty())
        {
            Operand* next = context.EnsureBlockLabel(block.Successors.front()->Address).Label;
            Translation::BranchIfFalse(context, next, InstEmit::GetCondition(context, condition.Test, -1));
        }
        Operand* pending = context.LoadPendingPush(block);
        for (const auto& entry : targets)
        {
            const SyncTarget& target = entry.Value;
            Operand* label = context.EnsureBlockLabel(target.PushOpInfo->Op.GetAbsoluteAddress()).Label;
            Operand* other = Label();
            Translation::BranchIfFalse(context, other,
                                       Translation::ICompareEqual(context, pending, Const(target.PushOpId)));
            EmitPushConsumed(context, *target.PushOpInfo);
            AppendPlain(context, Instruction::Branch, label);
            AppendPlain(context, Instruction::MarkLabel, other);
        }
        // No push matched: the stack held nothing for this pop.
        EmitEndOfThread(context);
        return;
    }

    // No push reaches this pop: popping an empty stack stops the thread,
    // never running on into the next block in the code.
    if (!block.HasNext())
    {
        EmitEndOfThread(context);
        return;
    }
    EmitWhenTaken(context, condition, [&] { EmitEndOfThread(context); });
}

} // namespace

void InstEmit::Bra(EmitterContext& context)
{
    const Decoders::InstBra op = context.GetOp<Decoders::InstBra>();
    const Block& block = CurrentBlock(context);
    if (block.Successors.empty())
    {
        throw Common::InvalidOperationException("Sequence contains no elements.");
    }
    // The fall-through successor comes first, so the last is the target.
    EmitBranch(context, block.Successors.back()->Address, {op.Pred(), op.PredInv(), op.Ccc()});
}

void InstEmit::Brk(EmitterContext& context)
{
    const Decoders::InstBrk op = context.GetOp<Decoders::InstBrk>();
    EmitBrkContSync(context, {op.Pred(), op.PredInv(), op.Ccc()});
}

void InstEmit::Cont(EmitterContext& context)
{
    const Decoders::InstCont op = context.GetOp<Decoders::InstCont>();
    EmitBrkContSync(context, {op.Pred(), op.PredInv(), op.Ccc()});
}

void InstEmit::Sync(EmitterContext& context)
{
    const Decoders::InstSync op = context.GetOp<Decoders::InstSync>();
    EmitBrkContSync(context, {op.Pred(), op.PredInv(), op.Ccc()});
}

void InstEmit::Pbk(EmitterContext& context)
{
    EmitPbkPcntSsy(context);
}

void InstEmit::Pcnt(EmitterContext& context)
{
    EmitPbkPcntSsy(context);
}

void InstEmit::Ssy(EmitterContext& context)
{
    EmitPbkPcntSsy(context);
}

void InstEmit::Brx(EmitterContext& context)
{
    const Decoders::InstBrx op = context.GetOp<Decoders::InstBrx>();
    const Block& block = CurrentBlock(context);

    const std::size_t first = block.HasNext() ? 1 : 0;
    if (block.Successors.size() <= first)
    {
        context.GpuAccessor().Log("Failed to find targets for BRX instruction at 0x" +
                                  UpperHex(context.CurrentOp.Address) + ".");
        // Nothing is known about where the guest goes; stop the thread rather
        // than run into the block that follows in the code.
        if (!block.HasNext())
        {
            EmitEndOfThread(context);
        }
        return;
    }

    // The absolute target address the guest computed.
    Operand* selector =
        Translation::IAdd(context, Reg(op.Ra()), Const(Truncate32(context.CurrentOp.GetAbsoluteAddress())));

    std::vector<const Block*> targets(block.Successors.begin() + static_cast<std::ptrdiff_t>(first),
                                      block.Successors.end());
    std::stable_sort(targets.begin(), targets.end(),
                     [](const Block* a, const Block* b) { return a->Address < b->Address; });

    // A chain of checks at the targets' entries only works when each target
    // is entered after this block and from nowhere else; the last target
    // takes what the checks before it let through. A called function's entry
    // is also entered by the call, which computed no selector.
    const std::uint64_t entry = context.Function ? context.Function->Address : 0;
    const bool chain = std::all_of(targets.begin(), targets.end() - 1,
                                   [&block, entry](const Block* target)
                                   {
                                       return target->Predecessors.size() <= 1 &&
                                              target->Address > block.Address && target->Address != entry;
                                   });

    if (chain)
    {
        for (std::size_t i = 0; i + 1 < targets.size(); i++)
        {
            const std::uint64_t address = targets[i]->Address;
            const std::uint64_t next = targets[i + 1]->Address;
            if (address != next)
            {
                context.SetIndirectBranchTarget(address, selector, Truncate32(address), next);
            }
        }
        AppendPlain(context, Instruction::Branch, context.EnsureBlockLabel(targets.front()->Address).Label);
        return;
    }

    // Compare here, highest target first; the lowest is the default.
    for (std::size_t i = targets.size() - 1; i > 0; i--)
    {
        const std::uint64_t address = targets[i]->Address;
        if (i == targets.size() - 1 || address != targets[i + 1]->Address)
        {
            Operand* label = context.EnsureBlockLabel(address).Label;
            Operand* match = Translation::ICompareEqual(context, selector, Const(Truncate32(address)));
            Translation::BranchIfTrue(context, label, match);
        }
    }
    AppendPlain(context, Instruction::Branch, context.EnsureBlockLabel(targets.front()->Address).Label);
}

void InstEmit::Cal(EmitterContext& context)
{
    const DecodedFunction* callee =
        context.Program ? context.Program->GetFunctionByAddress(context.CurrentOp.GetAbsoluteAddress())
                        : nullptr;
    if (!callee)
    {
        throw Common::KeyNotFoundException();
    }
    switch (callee->Type)
    {
    case DecodedFunctionType::Normal: {
        context.Add(NewOperation(Instruction::Call, nullptr, {Const(callee->Id)}));
        if (!context.ResourceManager || !context.ThreadMayEndIn || callee->Id < 0 ||
            static_cast<std::size_t>(callee->Id) >= context.ThreadMayEndIn->size() ||
            (*context.ThreadMayEndIn)[static_cast<std::size_t>(callee->Id)] == 0)
        {
            break;
        }
        // The thread may have ended inside the call.
        Operand* ended = Translation::Load(context, StorageKind::LocalMemory,
                                           context.ResourceManager->ThreadEndedMemoryId());
        Operand* goOn = Label();
        Translation::BranchIfFalse(context, goOn, Translation::ICompareNotEqual(context, ended, Const(0)));
        EmitEndOfThread(context);
        AppendPlain(context, Instruction::MarkLabel, goOn);
        break;
    }
    case DecodedFunctionType::InterlockBegin:
        AppendPlain(context, Instruction::FSIBegin);
        break;
    case DecodedFunctionType::InterlockEnd:
        AppendPlain(context, Instruction::FSIEnd);
        break;
    case DecodedFunctionType::Omitted:
        break;
    }
}

// PRET pushes where a later RET goes, as SSY does for SYNC; the guest
// compiler turns an early return into the pair.
void InstEmit::Pret(EmitterContext& context)
{
    EmitPbkPcntSsy(context);
}

void InstEmit::Ret(EmitterContext& context)
{
    if (CurrentBlock(context).SyncTargets.Count() > 0)
    {
        // A RET that a PRET reaches goes to the PRET's target. Its guard is
        // applied around it by the translation core.
        EmitBrkContSync(context, {PredicateTrue, false, Ccc::T});
        return;
    }
    if (context.IsNonMainFunction)
    {
        AppendPlain(context, Instruction::Return);
        return;
    }
    context.GpuAccessor().Log("Invalid return on main function.");
    // There is no caller to go back to: the program ends here, as at EXIT.
    EmitEndOfThread(context);
}

void InstEmit::Exit(EmitterContext& context)
{
    const Decoders::InstExit op = context.GetOp<Decoders::InstExit>();
    if (context.IsNonMainFunction)
    {
        // The thread ends inside a call: the callers end after it.
        context.GpuAccessor().Log("Invalid exit on non-main function.");
    }

    if (op.Ccc() == Ccc::T)
    {
        EmitEndOfThread(context);
        return;
    }

    // A test without a meaning counts as false.
    Operand* test = GetCondition(context, op.Ccc(), 0);
    if (test->Type == OperandType::Constant && test->Value == 0)
    {
        return;
    }
    Operand* skip = Label();
    Translation::BranchIfFalse(context, skip, test);
    EmitEndOfThread(context);
    AppendPlain(context, Instruction::MarkLabel, skip);
}

void InstEmit::Kil(EmitterContext& context)
{
    AppendPlain(context, Instruction::Discard);
}

} // namespace Quelmar::Graphics::Shader::Instructions
