#include "Quelmar.Graphics.Shader/Translation/Optimizations/Optimizer.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Common/SmallVector.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/BindlessElimination.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/BindlessToArray.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/BranchElimination.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/ConstantFolding.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/DoubleToFloat.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/GlobalToStorage.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Simplification.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/XmadOptimizer.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"

#include <algorithm>
#include <limits>
#include <array>
#include <span>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::PhiNode;

namespace
{

constexpr std::int32_t FloatOne = 0x3F800000;
constexpr std::int32_t QuadShuffleMask = 0x1C03;
constexpr std::int32_t DdxSwizzle = 0x99;
constexpr std::int32_t DdySwizzle = 0xA5;

using OperandSpan = std::span<Operand* const>;

// The nodes reading `operand`, copied: rewriting them changes the set.
Common::SmallVector<INode*, 8> UsersOf(const Operand& operand)
{
    Common::SmallVector<INode*, 8> users;
    for (INode* user : operand.Uses)
    {
        users.push_back(user);
    }
    return users;
}

// Calls f with each source of the node, reading an operation's list
// directly.
template <typename F> void ForEachSource(INode* node, F f)
{
    if (auto* operation = NodeCast<Operation>(node))
    {
        for (Operand* source : operation->Sources())
        {
            f(source);
        }
        return;
    }
    for (std::int32_t index = 0; index < node->SourcesCount(); index++)
    {
        f(node->GetSource(index));
    }
}

// Marks, for the sweeps after the first. A node's rewrite reads the node
// itself (instruction, sources, whether its results are read), the
// instructions of its sources' definitions; a pack or quad shuffle also
// reads the users whose first source it defines, and the exchange idiom the
// sources and user counts of two exclusive-or definitions. Each change
// marks every node whose rewrite could come out otherwise because of it.

// What the marks look for: whether the nodes swept so far include any
// whose rewrite reads other nodes' users (packs, quad shuffles) or use
// counts (exclusive-ors). Nodes not swept yet are looked at anyway, and
// no rewrite creates either kind. A mark also flags the block the node was
// last seen in, so a later sweep passes over blocks without marks.
struct MarkScope
{
    bool UserRewriters = true;
    bool ExclusiveOrs = true;
    std::vector<std::uint8_t>* MarkedBlocks = nullptr;

    void Mark(INode* node) const
    {
        node->SetMarked(true);
        if (MarkedBlocks && node->MarkBlock() < MarkedBlocks->size())
        {
            (*MarkedBlocks)[node->MarkBlock()] = 1;
        }
    }
};

// Packs and quad shuffles rewrite their users.
bool RewritesUsers(const INode* node)
{
    const auto* operation = NodeCast<Operation>(node);
    return operation &&
           (operation->Inst == Instruction::PackHalf2x16 || operation->Inst == Instruction::ShuffleXor);
}

void MarkUsers(const MarkScope& scope, const Operand* operand)
{
    if (operand && operand->Type == OperandType::LocalVariable)
    {
        for (INode* user : operand->Uses)
        {
            scope.Mark(user);
        }
    }
}

bool IsExclusiveOr(const INode* node)
{
    const auto* operation = NodeCast<Operation>(node);
    return operation && operation->Inst == Instruction::BitwiseExclusiveOr;
}

// The users of `operand` changed: its definition may now be unused or find
// other users to rewrite, and the users of an exclusive-or count them.
void MarkUsesChanged(const MarkScope& scope, const Operand* operand)
{
    if (!operand || operand->Type != OperandType::LocalVariable || !operand->Assignment)
    {
        return;
    }
    INode* definition = operand->Assignment;
    if (operand->Uses.Empty() || (scope.UserRewriters && RewritesUsers(definition)))
    {
        scope.Mark(definition);
    }
    if (scope.ExclusiveOrs && IsExclusiveOr(definition))
    {
        MarkUsers(scope, operand);
    }
}

// The node reads other sources, its instruction unchanged; the operands
// it stopped or started reading are marked by the caller.
void MarkSourcesChanged(const MarkScope& scope, INode& node)
{
    scope.Mark(&node);
    if (scope.UserRewriters && node.SourcesCount() > 0)
    {
        const Operand* first = node.GetSource(0);
        if (first && first->Type == OperandType::LocalVariable && RewritesUsers(first->Assignment))
        {
            scope.Mark(first->Assignment);
        }
    }
    if (scope.ExclusiveOrs && IsExclusiveOr(&node))
    {
        for (Operand* dest : static_cast<Operation&>(node).Dests())
        {
            MarkUsers(scope, dest);
        }
    }
}

// The operation became another instruction with other sources;
// `oldSources` are the ones it read before.
void MarkRewritten(const MarkScope& scope, Operation& operation, OperandSpan oldSources)
{
    scope.Mark(&operation);
    for (Operand* source : oldSources)
    {
        MarkUsesChanged(scope, source);
    }
    for (Operand* source : operation.Sources())
    {
        MarkUsesChanged(scope, source);
    }
    for (Operand* dest : operation.Dests())
    {
        MarkUsers(scope, dest);
    }
}

void TurnIntoMarked(const MarkScope& scope, Operation& operation, Instruction inst, Operand* source)
{
    MarkRewritten(scope, operation, {});
    operation.TurnInto(inst, source);
    MarkRewritten(scope, operation, {});
}

// Makes every user of `from` read `to` instead.
void ReplaceUses(const MarkScope& scope, Operand& from, Operand* to)
{
    for (INode* user : UsersOf(from))
    {
        if (auto* operation = NodeCast<Operation>(user))
        {
            // Setting a source rewrites the slot in place.
            const OperandSpan sources = operation->Sources();
            for (std::size_t index = 0; index < sources.size(); index++)
            {
                if (sources[index] == &from)
                {
                    operation->SetSource(static_cast<std::int32_t>(index), to);
                }
            }
        }
        else if (auto* phi = NodeCast<PhiNode>(user))
        {
            phi->ReplaceSource(&from, to);
        }
        MarkSourcesChanged(scope, *user);
    }
    MarkUsesChanged(scope, &from);
    MarkUsesChanged(scope, to);
}

// The destinations of an operation or a phi (the only kinds of node).
OperandSpan DestsOf(const INode* node)
{
    if (const auto* operation = NodeCast<Operation>(node))
    {
        return operation->Dests();
    }
    if (const auto* phi = NodeCast<PhiNode>(node); phi && phi->Dest)
    {
        return OperandSpan(&phi->Dest, 1);
    }
    return {};
}

// Some destination and no other kind than local variables.
bool AreLocal(OperandSpan dests)
{
    if (dests.empty())
    {
        return false;
    }
    for (const Operand* dest : dests)
    {
        if (dest && dest->Type != OperandType::LocalVariable)
        {
            return false;
        }
    }
    return true;
}

bool AreUnread(OperandSpan dests)
{
    for (const Operand* dest : dests)
    {
        if (dest && !dest->Uses.Empty())
        {
            return false;
        }
    }
    return true;
}

Operation* AssigningOperation(const Operand* operand)
{
    return operand ? NodeCast<Operation>(operand->Assignment) : nullptr;
}

bool IsConstant(const Operand* operand, std::int32_t value)
{
    return operand && operand->Type == OperandType::Constant && operand->Value == value;
}

// The operations folding or simplifying one operation may rewrite (the
// operation itself and, for an exclusive-or, the definitions of its two
// sources in the exchange idiom), with their instructions and sources
// before, so the rewrites can be marked afterwards.
class RewriteWatch
{
public:
    explicit RewriteWatch(Operation& operation)
    {
        Watch(&operation);
        if (operation.Inst == Instruction::BitwiseExclusiveOr && operation.SourcesCount() >= 2)
        {
            Watch(AssigningOperation(operation.GetSource(0)));
            Watch(AssigningOperation(operation.GetSource(1)));
        }
    }

    // Marks the rewritten operations; false when one had more sources than
    // were kept, and everything must be looked at again.
    bool MarkRewrites(const MarkScope& scope) const
    {
        bool complete = true;
        for (std::size_t index = 0; index < count_; index++)
        {
            const Entry& entry = entries_[index];
            if (entry.Op->Inst == entry.Inst)
            {
                continue;
            }
            if (entry.SourcesCount > MaxSources)
            {
                complete = false;
                continue;
            }
            MarkRewritten(scope, *entry.Op, OperandSpan(entry.Sources.data(), entry.SourcesCount));
        }
        return complete;
    }

private:
    static constexpr std::size_t MaxSources = 4;

    struct Entry
    {
        Operation* Op;
        Instruction Inst;
        std::size_t SourcesCount;
        std::array<Operand*, MaxSources> Sources;
    };

    void Watch(Operation* operation)
    {
        if (!operation)
        {
            return;
        }
        Entry& entry = entries_[count_++];
        entry.Op = operation;
        entry.Inst = operation->Inst;
        OperandSpan sources = operation->Sources();
        entry.SourcesCount = sources.size();
        if (sources.size() <= MaxSources)
        {
            std::copy(sources.begin(), sources.end(), entry.Sources.begin());
        }
    }

    std::array<Entry, 3> entries_;
    std::size_t count_ = 0;
};

bool HasSideEffects(const INode* node)
{
    const auto* operation = NodeCast<Operation>(node);
    if (!operation)
    {
        return false;
    }
    Instruction opcode = InstructionExtensions::Opcode(operation->Inst);
    return InstructionExtensions::IsAtomic(opcode) || opcode == Instruction::Call ||
           opcode == Instruction::ImageAtomic;
}

bool IsUnused(const INode* node)
{
    const OperandSpan dests = DestsOf(node);
    return AreLocal(dests) && AreUnread(dests) && !HasSideEffects(node);
}

bool ReleaseNode(const MarkScope& scope, BasicBlock& block, BasicBlock::Node* node)
{
    if (!node)
    {
        throw Common::ArgumentException("Value cannot be null.", "node");
    }
    block.Operations.Remove(node);

    // First in, first out; almost always one or two nodes.
    Common::SmallVector<INode*, 8> pending;
    pending.push_back(node->Value);
    bool droppedUse = false;
    for (std::size_t head = 0; head < pending.size(); head++)
    {
        INode* current = pending[head];
        ForEachSource(current,
                      [&](Operand* source)
                      {
                          // Queue the definition once its last use is gone,
                          // unless it must stay: side effects, or another
                          // destination still in use.
                          if (!source || source->Type != OperandType::LocalVariable ||
                              !source->Uses.Remove(current))
                          {
                              return;
                          }
                          droppedUse = true;
                          MarkUsesChanged(scope, source);
                          if (source->Uses.Empty() && source->Assignment && IsUnused(source->Assignment))
                          {
                              pending.push_back(source->Assignment);
                          }
                      });
    }
    return droppedUse;
}

void PropagateCopy(const MarkScope& scope, Operation& copyOperation)
{
    Operand* dest = copyOperation.Dest();
    Operand* source = copyOperation.GetSource(0);
    if (dest && source)
    {
        ReplaceUses(scope, *dest, source);
    }
}

bool PropagatePhi(const MarkScope& scope, PhiNode& phi)
{
    if (!phi.Dest || !Utils::AreAllSourcesTheSameOperand(&phi))
    {
        return false;
    }
    Operand* value = phi.GetSource(0);
    // A phi of nothing but itself only occurs in code no path reaches;
    // leave it rather than strand its users.
    if (value == phi.Dest)
    {
        return false;
    }
    ReplaceUses(scope, *phi.Dest, value);
    return true;
}

// Whether the float with these bits is a half-precision value: packing it
// and unpacking it again gives it back. NaNs are left out, since a host may
// change their payload on the way.
bool IsHalfValueBits(std::uint32_t bits)
{
    const std::uint32_t exponentBits = (bits >> 23) & 0xFF;
    const std::uint32_t mantissa = bits & 0x7FFFFF;
    if (exponentBits == 0xFF || exponentBits == 0)
    {
        // Infinity or zero; float subnormals lie below every half.
        return mantissa == 0;
    }
    const std::int32_t exponent = static_cast<std::int32_t>(exponentBits) - 127;
    if (exponent > 15 || exponent < -24)
    {
        return false;
    }
    // A normal half keeps 10 mantissa bits; a subnormal one, counted in
    // steps of 2^-24, fewer.
    const std::int32_t droppedBits = exponent >= -14 ? 13 : -1 - exponent;
    return (mantissa & ((1u << droppedBits) - 1)) == 0;
}

// Whether `value` is known to be a half-precision value: a constant that
// is one, or a half unpacked from a register.
bool IsHalfValue(const Operand* value)
{
    if (value && value->Type == OperandType::Constant)
    {
        return IsHalfValueBits(static_cast<std::uint32_t>(value->Value));
    }
    const Operation* definition = AssigningOperation(value);
    return definition && definition->Inst == Instruction::UnpackHalf2x16;
}

// An unpack of the pack reads the pack's source in its place, but only
// where that source is a half value already: the pack rounds every other
// value to half precision (to infinity past the largest half), and the
// unpack must see it rounded.
bool PropagatePack(const MarkScope& scope, Operation& packOperation)
{
    Operand* dest = packOperation.Dest();
    if (!dest)
    {
        return false;
    }
    Operand* low = packOperation.GetSource(0);
    Operand* high = packOperation.GetSource(1);
    const bool lowExact = IsHalfValue(low);
    const bool highExact = IsHalfValue(high);
    bool changed = false;
    for (INode* user : UsersOf(*dest))
    {
        auto* unpack = NodeCast<Operation>(user);
        if (!unpack || unpack->Inst != Instruction::UnpackHalf2x16 || unpack->GetSource(0) != dest)
        {
            continue;
        }
        const bool isHigh = unpack->Index == 1;
        if (isHigh ? highExact : lowExact)
        {
            TurnIntoMarked(scope, *unpack, Instruction::Copy, isHigh ? high : low);
            changed = true;
        }
    }
    return changed;
}

bool MatchDdxOrDdy(const MarkScope& scope, Operation& operation)
{
    Operand* value = operation.GetSource(0);
    Operand* lane = operation.GetSource(1);
    Operand* mask = operation.GetSource(2);
    Operand* dest = operation.Dest();
    if (!dest || !IsConstant(mask, QuadShuffleMask) || !(IsConstant(lane, 1) || IsConstant(lane, 2)))
    {
        return false;
    }
    bool isDdx = lane->Value == 1;
    bool changed = false;
    for (INode* user : UsersOf(*dest))
    {
        auto* swizzleAdd = NodeCast<Operation>(user);
        if (swizzleAdd && swizzleAdd->Inst == Instruction::SwizzleAdd && swizzleAdd->GetSource(0) == dest &&
            swizzleAdd->GetSource(1) == value && IsConstant(swizzleAdd->GetSource(2), isDdx ? DdxSwizzle : DdySwizzle))
        {
            TurnIntoMarked(scope, *swizzleAdd, isDdx ? Instruction::Ddx : Instruction::Ddy, value);
            changed = true;
        }
    }
    return changed;
}

} // namespace

bool Optimizer::RemoveNode(BasicBlock& block, BasicBlock::Node* node)
{
    return ReleaseNode(MarkScope{}, block, node);
}

void Optimizer::RunPass(TransformContext& context)
{
    if (context.Blocks.empty())
    {
        return;
    }
    if (!context.ResourceManager || !context.GpuAccessor)
    {
        throw Common::ArgumentException("Value cannot be null.", "context");
    }
    ResourceManager& resourceManager = *context.ResourceManager;
    IGpuAccessor& gpuAccessor = *context.GpuAccessor;

    for (BasicBlock* block : context.Blocks)
    {
        XmadOptimizer::RunPass(*block);
    }

    // The quad-shuffle idiom becomes Ddx/Ddy in fragment programs only.
    // Vulkan SPIR-V has OpDPdx/OpDPdy in the Fragment execution model alone
    // (GLCompute needs a derivative-group execution mode the host is never
    // asked about); the validator rejects them in every other stage, so the
    // generator can only turn a derivative there into zero. Elsewhere the
    // shuffle and swizzle-add stay, and compute the quad difference exactly
    // as the guest does.
    const bool matchDerivatives = context.Stage == ShaderStage::Fragment;
    RunOptimizationPasses(context.Blocks, resourceManager, matchDerivatives);

    GlobalToStorage::RunPass(context.HelperFunctionManager, context.Blocks, resourceManager, gpuAccessor,
                             context.TargetLanguage);

    bool hostSupportsShaderFloat64 = gpuAccessor.QueryHostSupportsShaderFloat64();

    for (BasicBlock* block : context.Blocks)
    {
        if (context.GraphicsApi != 0)
        {
            BindlessToArray::RunPass(*block, resourceManager, gpuAccessor);
        }
        else
        {
            BindlessToArray::RunPassOgl(*block, resourceManager);
        }
        BindlessElimination::RunPass(*block, resourceManager, gpuAccessor);
        if (context.Stage == ShaderStage::Fragment)
        {
            EliminateMultiplyByFragmentCoordW(*block);
        }
        if (!hostSupportsShaderFloat64)
        {
            DoubleToFloat::RunPass(context.HelperFunctionManager, *block);
        }
    }

    RunOptimizationPasses(context.Blocks, resourceManager, matchDerivatives);
}

std::int32_t Optimizer::RunOptimizationPasses(std::span<BasicBlock* const> blocks, ResourceManager& resourceManager,
                                              bool matchDerivatives)
{
    std::int32_t sweeps = 0;
    bool modified;
    // Set by a change that may enable another somewhere already swept. A
    // sweep whose only changes were removals of nodes released earlier
    // (left without uses and already unlinked from their sources, never the
    // first of their block) leaves every other node as it found it, so
    // another sweep would find nothing: it is skipped.
    bool mayEnableMore;
    // The first sweep looks at every node. A later one looks only at the
    // marked nodes, in the same order: a node left unmarked was looked at
    // before, and nothing its rewrite reads has changed since, so it would
    // be left as it is.
    bool everyNode = true;
    std::vector<std::uint8_t> markedBlocks(blocks.size(), 0);
    const bool blocksFitMarks = blocks.size() <= std::numeric_limits<std::uint32_t>::max();
    MarkScope scope{false, false, &markedBlocks};
    do
    {
        modified = false;
        mayEnableMore = false;
        sweeps++;
        bool nextEveryNode = false;
        for (std::size_t blockIndex = 0; blockIndex < blocks.size(); blockIndex++)
        {
            BasicBlock* block = blocks[blockIndex];
            const bool walk = everyNode || !blocksFitMarks || markedBlocks[blockIndex] != 0;
            markedBlocks[blockIndex] = 0;
            BasicBlock::Node* node = walk ? block->Operations.First() : nullptr;
            while (node)
            {
                BasicBlock::Node* next = node->Next();
                INode* value = node->Value;
                if (!everyNode && !value->IsMarked())
                {
                    node = next;
                    continue;
                }
                value->SetMarked(false);
                if (everyNode)
                {
                    value->SetMarkBlock(static_cast<std::uint32_t>(blockIndex));
                }
                auto* operation = NodeCast<Operation>(value);
                if (operation)
                {
                    scope.UserRewriters = scope.UserRewriters || RewritesUsers(operation);
                    scope.ExclusiveOrs = scope.ExclusiveOrs || operation->Inst == Instruction::BitwiseExclusiveOr;
                }
                // No rewrite changes destinations.
                const OperandSpan dests = DestsOf(value);
                const bool localDests = AreLocal(dests);
                bool unused = localDests && AreUnread(dests) && !HasSideEffects(value);

                if (!operation || unused)
                {
                    auto* phi = NodeCast<PhiNode>(value);
                    if (!unused && phi && PropagatePhi(scope, *phi))
                    {
                        unused = true;
                        mayEnableMore = true;
                    }
                    if (unused)
                    {
                        const bool first = node == block->Operations.First();
                        if (ReleaseNode(scope, *block, node) || first)
                        {
                            mayEnableMore = true;
                        }
                        modified = true;
                    }
                    node = next;
                    continue;
                }

                // Both passes change an operation only by turning it into a
                // copy, and neither handles a copy.
                const Instruction before = operation->Inst;
                const RewriteWatch watch(*operation);
                ConstantFolding::RunPass(resourceManager, *operation);
                Simplification::RunPass(*operation);
                if (operation->Inst != before)
                {
                    mayEnableMore = true;
                    if (!watch.MarkRewrites(scope))
                    {
                        nextEveryNode = true;
                    }
                }

                if (localDests)
                {
                    if (operation->Inst == Instruction::Copy)
                    {
                        PropagateCopy(scope, *operation);
                        ReleaseNode(scope, *block, node);
                        modified = true;
                        mayEnableMore = true;
                    }
                    else if ((operation->Inst == Instruction::PackHalf2x16 && PropagatePack(scope, *operation)) ||
                             (operation->Inst == Instruction::ShuffleXor && matchDerivatives &&
                              MatchDdxOrDdy(scope, *operation)))
                    {
                        if (AreUnread(dests))
                        {
                            ReleaseNode(scope, *block, node);
                        }
                        modified = true;
                        mayEnableMore = true;
                    }
                }
                node = next;
            }

            if (BranchElimination::RunPass(*block))
            {
                ReleaseNode(scope, *block, block->Operations.Last());
                modified = true;
                mayEnableMore = true;
            }
        }
        everyNode = nextEveryNode;
    } while (modified && mayEnableMore);
    return sweeps;
}

void Optimizer::EliminateMultiplyByFragmentCoordW(BasicBlock& block)
{
    for (INode* node : block.Operations)
    {
        if (auto* operation = NodeCast<Operation>(node))
        {
            EliminateMultiplyByFragmentCoordW(*operation);
        }
    }
}

// (a * w) * (1 / w), with w the fragment coordinate's w, is how a
// perspective-corrected input is undone; the product is taken as a.
void Optimizer::EliminateMultiplyByFragmentCoordW(Operation& operation)
{
    constexpr Instruction MultiplyFP32 = Instruction::Multiply | Instruction::FP32;
    constexpr Instruction DivideFP32 = Instruction::Divide | Instruction::FP32;
    if (operation.Inst != MultiplyFP32)
    {
        return;
    }
    const Operation* product = AssigningOperation(operation.GetSource(0));
    const Operation* reciprocal = AssigningOperation(operation.GetSource(1));
    if (!product || product->Inst != MultiplyFP32 || !reciprocal || reciprocal->Inst != DivideFP32)
    {
        return;
    }
    Operand* a = product->GetSource(0);
    Operand* w = product->GetSource(1);
    if (!Utils::IsInputLoad(a->Assignment) || !Utils::IsInputLoad(w->Assignment, IoVariable::FragmentCoord, 3))
    {
        return;
    }
    if (!IsConstant(reciprocal->GetSource(0), FloatOne) ||
        !Utils::IsInputLoad(reciprocal->GetSource(1)->Assignment, IoVariable::FragmentCoord, 3))
    {
        return;
    }
    operation.TurnInto(Instruction::Copy, a);
}

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
