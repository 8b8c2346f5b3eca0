#include "Quelmar.Graphics.Shader/StructuredIr/AstOptimizer.h"

#include "Quelmar.Common/OrderedSet.h"

#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlockVisitor.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstHelper.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstTextureOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/InstructionInfo.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramContext.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <optional>
#include <unordered_map>
#include <vector>

namespace Quelmar::Graphics::Shader::StructuredIr
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::StorageKind;
using IntermediateRepresentation::TextureFlags;
using Translation::AggregateType;

namespace
{

bool IsWorthPropagating(const IAstNode* node)
{
    const auto* op = AstCast<AstOperation>(node);
    if (!op || !InstructionInfo::IsUnary(op->Inst))
    {
        return false;
    }
    if (op->SourcesCount() > 0 && AstCast<AstOperand>(op->GetSource(0)))
    {
        return true;
    }
    return op->Inst == Instruction::Copy;
}

// Reads of memory whose contents the program itself can change.
bool ReadsMutableMemory(const AstOperation& op)
{
    switch (InstructionExtensions::Opcode(op.Inst))
    {
    case Instruction::Load:
        return op.StorageKind != StorageKind::ConstantBuffer && op.StorageKind != StorageKind::Input &&
               op.StorageKind != StorageKind::InputPerPatch;
    case Instruction::ImageLoad:
    case Instruction::TextureSample:
        return true;
    default:
        return false;
    }
}

// Values taken from the differences between the pixels of a quad: the
// derivatives, and in a fragment program the samples and level queries whose
// level of detail comes from them. The host defines them only where the
// whole quad runs the same code, as it does where the guest computes them;
// inside a branch or loop some of the quad may not, and the value is lost.
bool UsesQuadDerivatives(const AstOperation& op, bool fragment)
{
    switch (InstructionExtensions::Opcode(op.Inst))
    {
    case Instruction::Ddx:
    case Instruction::Ddy:
        return true;
    case Instruction::Lod:
        return fragment;
    case Instruction::TextureSample:
    {
        const auto* texture = AstCast<AstTextureOperation>(&op);
        constexpr TextureFlags ownLevel = TextureFlags::Gather | TextureFlags::Derivatives |
                                          TextureFlags::IntCoords | TextureFlags::LodLevel;
        return fragment && texture && (texture->Flags & ownLevel) == TextureFlags::None &&
               (texture->Type & SamplerType::Multisample) == SamplerType::None;
    }
    default:
        return false;
    }
}

// What a memory read must not be moved past.
bool WritesMemory(const AstOperation& op)
{
    if (InstructionExtensions::IsAtomic(op.Inst))
    {
        return true;
    }
    switch (InstructionExtensions::Opcode(op.Inst))
    {
    case Instruction::Store:
    case Instruction::ImageStore:
    case Instruction::ImageAtomic:
    case Instruction::Barrier:
    case Instruction::MemoryBarrier:
    case Instruction::GroupMemoryBarrier:
    case Instruction::Call:
    case Instruction::EmitVertex:
    case Instruction::EndPrimitive:
    case Instruction::FSIBegin:
    case Instruction::FSIEnd:
        return true;
    default:
        return false;
    }
}

// Deepest expression a value is folded into its reader with. A long chain
// of single-use values (a guest accumulating into one register thousands of
// times) would otherwise fold into one expression as deep as the chain, which
// every code generator and shader compiler after this walks recursively: the
// chain is cut into temporaries instead. Lowered kernels fold several hundred
// levels deep; those stay whole.
constexpr std::int32_t MaxFoldedDepth = 1024;
// Deepest nesting of blocks the search for a value's readers goes into; past
// it the value stays where it is. Keeps the search's recursion off the end
// of the stack for guest programs nested thousands of branches deep.
constexpr std::int32_t MaxScanDepth = 256;

bool IsLoop(const AstBlock& block)
{
    return block.Type == AstBlockType::DoWhile || block.Type == AstBlockType::While;
}

// Whether some of the invocations that run a node may leave the code after
// it: a return, or a break or continue of a loop around the node (those of
// a loop inside the node end there). A discard is not counted: a discarded
// invocation stays in its quad for the derivatives of the others. Past the
// deepest nesting looked into, the answer is yes.
bool LeavesEarly(const IAstNode* node, bool inLoop = false, std::int32_t depth = 0)
{
    if (const auto* op = AstCast<AstOperation>(node))
    {
        const Instruction inst = InstructionExtensions::Opcode(op->Inst);
        return inst == Instruction::Return ||
               (!inLoop && (inst == Instruction::LoopBreak || inst == Instruction::LoopContinue));
    }
    const auto* block = AstCast<AstBlock>(node);
    if (!block)
    {
        return false;
    }
    if (depth > MaxScanDepth)
    {
        return true;
    }
    for (const IAstNode* child : *block)
    {
        if (LeavesEarly(child, inLoop || IsLoop(*block), depth + 1))
        {
            return true;
        }
    }
    return false;
}

// Readers of p, counted per source slot: an operation reading p twice
// counts twice, so folding a value into one reader never duplicates it.
std::int32_t CountReads(const AstOperand& p)
{
    std::int32_t count = 0;
    for (IAstNode* user : p.Uses())
    {
        if (const auto* op = AstCast<AstOperation>(user))
        {
            for (std::int32_t i = 0; i < op->ReadSourcesCount(); i++)
            {
                count += op->GetSource(i) == &p ? 1 : 0;
            }
        }
        else
        {
            count++;
        }
    }
    return count;
}

// Decides whether `p := s` may be folded into the readers of p.
class MoveCheck
{
public:
    MoveCheck(AstAssignment& assignment, AstOperand& p, bool fragment)
        : assignment_(assignment), p_(p), fragment_(fragment)
    {
    }

    bool CanMove()
    {
        if (!Collect(assignment_.Source()))
        {
            return false;
        }
        bool mutableLocals = !readArguments_.Empty();
        for (const AstOperand* local : readLocals_)
        {
            mutableLocals |= local->Defs().Count() != 1;
        }
        // With only single-definition locals and no memory, the SSA form
        // guarantees the value is the same wherever p is read.
        if (!mutableLocals && !readsMemory_ && !usesQuad_)
        {
            return true;
        }
        return ScanForward();
    }

private:
    enum class Step
    {
        Continue,
        Done,
        Fail,
    };

    // Gathers what the expression reads; false when it writes anything or
    // is deeper than a folded expression may be.
    bool Collect(IAstNode* node, std::int32_t depth = 1)
    {
        if (auto* operand = AstCast<AstOperand>(node))
        {
            if (operand->IsLocal())
            {
                readLocals_.Add(operand);
            }
            else if (operand->Type == OperandType::Argument)
            {
                readArguments_.Add(operand->Value);
            }
            // Guest registers are gone after SSA; where one is left its
            // writers are not tracked.
            return operand->Type != OperandType::Register;
        }
        auto* op = AstCast<AstOperation>(node);
        if (!op)
        {
            return node != nullptr;
        }
        if (op->ReadSourcesCount() != op->SourcesCount() || depth >= MaxFoldedDepth)
        {
            return false;
        }
        readsMemory_ |= ReadsMutableMemory(*op);
        usesQuad_ |= UsesQuadDerivatives(*op, fragment_);
        for (IAstNode* source : op->Sources())
        {
            if (!Collect(source, depth + 1))
            {
                return false;
            }
        }
        return true;
    }

    bool IsWatched(const IAstNode* node) const
    {
        const auto* operand = AstCast<AstOperand>(node);
        if (!operand)
        {
            return false;
        }
        if (operand->IsLocal())
        {
            return readLocals_.Contains(operand);
        }
        return operand->Type == OperandType::Argument && readArguments_.Contains(operand->Value);
    }

    // Whether evaluating the expression tree changes what s reads. The
    // operations still to look at wait on a stack of their own: a condition
    // chains as many operations as there are gotos into its block.
    bool ExpressionClobbers(const IAstNode* node) const
    {
        std::vector<const AstOperation*>& pending = pendingClobbers_;
        pending.clear();
        if (const auto* root = AstCast<AstOperation>(node))
        {
            pending.push_back(root);
        }
        while (!pending.empty())
        {
            const AstOperation* op = pending.back();
            pending.pop_back();
            if (readsMemory_ && WritesMemory(*op))
            {
                return true;
            }
            for (std::int32_t i = 0; i < op->SourcesCount(); i++)
            {
                IAstNode* source = op->GetSource(i);
                if (i >= op->ReadSourcesCount())
                {
                    if (IsWatched(source))
                    {
                        return true;
                    }
                }
                else if (const auto* read = AstCast<AstOperation>(source))
                {
                    pending.push_back(read);
                }
            }
        }
        return false;
    }

    bool StatementClobbers(const IAstNode* node) const
    {
        if (const auto* assignment = AstCast<AstAssignment>(node))
        {
            return IsWatched(assignment->Destination()) || ExpressionClobbers(assignment->Source());
        }
        return ExpressionClobbers(node);
    }

    // Marks the readers of p found in the expression tree, each operation
    // before the ones it reads, in the order of its sources.
    bool MarkReaders(IAstNode* node)
    {
        bool found = false;
        std::vector<AstOperation*>& pending = pendingReaders_;
        pending.clear();
        if (auto* root = AstCast<AstOperation>(node))
        {
            pending.push_back(root);
        }
        while (!pending.empty())
        {
            AstOperation* op = pending.back();
            pending.pop_back();
            found |= Mark(op);
            for (std::int32_t i = op->ReadSourcesCount() - 1; i >= 0; i--)
            {
                if (auto* source = AstCast<AstOperation>(op->GetSource(i)))
                {
                    pending.push_back(source);
                }
            }
        }
        return found;
    }

    bool Mark(IAstNode* node)
    {
        if (!p_.Uses().Contains(node))
        {
            return false;
        }
        found_.Add(node);
        return true;
    }

    bool MarkStatement(IAstNode* node)
    {
        if (auto* assignment = AstCast<AstAssignment>(node))
        {
            bool found = Mark(assignment);
            return MarkReaders(assignment->Source()) || found;
        }
        return MarkReaders(node);
    }

    bool AllFound() const { return found_.Count() >= p_.Uses().Count(); }

    // Readers and writers anywhere under a block, conditions included.
    void Summarize(AstBlock& block, bool& hasReader, bool& clobbers, std::int32_t depth)
    {
        if (depth > MaxScanDepth)
        {
            tooDeep_ = true;
            return;
        }
        hasReader |= Mark(&block);
        hasReader |= MarkReaders(block.Condition());
        clobbers |= ExpressionClobbers(block.Condition());
        for (IAstNode* child : block)
        {
            if (auto* inner = AstCast<AstBlock>(child))
            {
                Summarize(*inner, hasReader, clobbers, depth + 1);
            }
            else
            {
                hasReader |= MarkStatement(child);
                clobbers |= StatementClobbers(child);
            }
        }
    }

    Step ScanNode(IAstNode* node, std::int32_t depth)
    {
        if (depth > MaxScanDepth)
        {
            return Step::Fail;
        }
        auto* block = AstCast<AstBlock>(node);
        if (block && IsLoop(*block))
        {
            // Inside a loop the reader may run many times after the body
            // ran: nothing in the whole loop may change what s reads.
            bool hasReader = false;
            bool clobbers = false;
            Summarize(*block, hasReader, clobbers, depth + 1);
            if (tooDeep_)
            {
                return Step::Fail;
            }
            if (hasReader && (clobbered_ || clobbers || usesQuad_))
            {
                return Step::Fail;
            }
            clobbered_ |= clobbers;
            return hasReader && AllFound() ? Step::Done : Step::Continue;
        }
        if (block)
        {
            // The condition of a block among the assignment's siblings runs
            // where the assignment does.
            bool hasReader = Mark(block) | MarkReaders(block->Condition());
            if (hasReader && (clobbered_ || QuadSplit(depth)))
            {
                return Step::Fail;
            }
            if (AllFound())
            {
                return Step::Done;
            }
            for (IAstNode* child : *block)
            {
                Step step = ScanNode(child, depth + 1);
                if (step != Step::Continue)
                {
                    return step;
                }
                if (clobbered_)
                {
                    return Step::Fail; // see ScanForward
                }
            }
            return Step::Continue;
        }
        if (MarkStatement(node))
        {
            if (clobbered_ || QuadSplit(depth))
            {
                return Step::Fail;
            }
            if (AllFound())
            {
                return Step::Done;
            }
        }
        clobbered_ |= StatementClobbers(node);
        return Step::Continue;
    }

    // Every reader must follow the assignment in its block (possibly inside
    // later siblings) with nothing in between that changes what s reads.
    bool ScanForward()
    {
        if (p_.Uses().Empty())
        {
            return true;
        }
        for (IAstNode* node = AstHelper::Next(&assignment_); node; node = AstHelper::Next(node))
        {
            Step step = ScanNode(node, 0);
            if (step != Step::Continue)
            {
                return step == Step::Done;
            }
            // Once s's reads are changed with readers still to come, the
            // move fails whether a reader is met later (after the change) or
            // never: the rest of the function need not be walked.
            if (clobbered_)
            {
                return false;
            }
            // Past a node that some invocations may leave the code from,
            // the rest of the block runs on part of the quad only.
            quadSplit_ |= usesQuad_ && LeavesEarly(node);
        }
        return false;
    }

    // Whether a reader at this depth below the assignment's block may run
    // on part of a quad only, where a quad-derived value is undefined.
    bool QuadSplit(std::int32_t depth) const { return usesQuad_ && (depth > 0 || quadSplit_); }

    AstAssignment& assignment_;
    AstOperand& p_;
    // Flat sets: one check per candidate, and most read one or two values.
    Common::OrderedSet<const AstOperand*, Common::PointerHash> readLocals_;
    Common::OrderedSet<std::int32_t> readArguments_;
    bool readsMemory_ = false;
    const bool fragment_;
    // The value must stay out of the branches and loops after it.
    bool usesQuad_ = false;
    // A node passed may have let some invocations leave the block.
    bool quadSplit_ = false;
    Common::OrderedSet<const IAstNode*, Common::PointerHash> found_;
    // The walks' stacks, kept from one statement to the next.
    mutable std::vector<const AstOperation*> pendingClobbers_;
    std::vector<AstOperation*> pendingReaders_;
    bool clobbered_ = false;
    // Blocks nested too deep to look into were met.
    bool tooDeep_ = false;
};

// Expression nodes held by more than one reader once propagation shared
// them, with their number of holders; every other node has one. Lets a
// dropped expression give up its reads only when no holder is left, so the
// use sets stay exact.
class Holders
{
public:
    void Add(IAstNode* node, std::int32_t count)
    {
        if (count > 0 && AstCast<AstOperation>(node))
        {
            auto [it, added] = counts_.try_emplace(node, 1);
            it->second += count;
        }
    }

    // One holder of the node let go of it (and already dropped its own
    // registration as a reader of a local). A node no holder is left of lets
    // go of its sources in turn, as deep as the expression goes: the ones
    // still letting go wait on a stack of their own.
    void Drop(IAstNode* node)
    {
        std::vector<Pending>& pending = pending_;
        pending.clear();
        auto release = [this, &pending](IAstNode* released)
        {
            auto* op = AstCast<AstOperation>(released);
            if (!op)
            {
                return;
            }
            auto it = counts_.find(op);
            if (it != counts_.end() && --it->second > 0)
            {
                return;
            }
            pending.push_back({op, 0});
        };
        release(node);
        while (!pending.empty())
        {
            Pending& top = pending.back();
            AstOperation* op = top.Op;
            if (top.NextSource >= op->SourcesCount())
            {
                pending.pop_back();
                continue;
            }
            const std::int32_t i = top.NextSource++;
            IAstNode* source = op->GetSource(i);
            if (i < op->ReadSourcesCount())
            {
                AstHelper::RemoveUse(source, op);
                release(source);
            }
            else
            {
                AstHelper::RemoveDef(source, op);
            }
        }
    }

private:
    struct Pending
    {
        AstOperation* Op;
        std::int32_t NextSource;
    };
    std::unordered_map<const IAstNode*, std::int32_t> counts_;
    // Drop's stack, kept from one call to the next.
    std::vector<Pending> pending_;
};

void PropagateExpression(AstOperand& p, IAstNode* s, Holders& holders)
{
    std::vector<IAstNode*> users(p.Uses().begin(), p.Uses().end());
    std::int32_t replaced = 0;
    for (IAstNode* user : users)
    {
        if (auto* block = AstCast<AstBlock>(user))
        {
            if (block->Condition() == &p)
            {
                block->SetCondition(s);
                replaced++;
            }
        }
        else if (auto* op = AstCast<AstOperation>(user))
        {
            for (std::int32_t i = 0; i < op->ReadSourcesCount(); i++)
            {
                if (op->GetSource(i) == &p)
                {
                    op->SetSource(i, s);
                    replaced++;
                }
            }
        }
        else if (auto* assignment = AstCast<AstAssignment>(user))
        {
            if (assignment->Source() == &p)
            {
                assignment->SetSource(s);
                replaced++;
            }
        }
    }
    holders.Add(s, replaced);
}

// Where float arithmetic may be folded in a text whose compiler keeps it
// exact only in precise variables. A precise variable makes every
// operation that gives its value exact, through conversions, bit casts and
// calls alike; any other operation the compiler may fuse with its
// neighbours or reorder (a product and a sum into one fused step, a
// quotient into a product with a reciprocal, constant factors regrouped).
// So a value that holds float arithmetic folds only into readers whose
// value a precise local keeps; elsewhere (a store, an output, a texture
// coordinate, a condition) it stays in its own local, which is precise.
class PreciseReaders
{
public:
    explicit PreciseReaders(AstBlock* mainBlock)
    {
        AstBlockVisitor visitor(mainBlock);
        while (IAstNode* node = visitor.Next())
        {
            auto* assignment = AstCast<AstAssignment>(node);
            if (auto* source = assignment ? AstCast<AstOperation>(assignment->Source()) : nullptr)
            {
                holders_.emplace(source, assignment);
            }
        }
    }

    // Whether s, the value of p, may be folded into every reader of p.
    bool MayFold(const AstOperand& p, IAstNode* s)
    {
        if (!HoldsFloatArithmetic(s))
        {
            return true;
        }
        for (IAstNode* user : p.Uses())
        {
            const AstAssignment* assignment = AstCast<AstAssignment>(user);
            if (!assignment)
            {
                // An operation reading p gives the value of the assignment
                // holding it, if any. That assignment comes after p's, so
                // it is looked at later: holding float arithmetic, its value
                // folds on only into readers kept precise again.
                const auto* op = AstCast<AstOperation>(user);
                auto found = op ? holders_.find(op) : holders_.end();
                assignment = found != holders_.end() && found->second->Source() == op ? found->second : nullptr;
            }
            if (!assignment || !IsPreciseLocal(assignment->Destination()))
            {
                return false;
            }
        }
        return true;
    }

private:
    static bool IsPreciseLocal(const IAstNode* node)
    {
        const auto* operand = AstCast<AstOperand>(node);
        if (!operand || !operand->IsLocal() || (operand->VarType & AggregateType::Array) != AggregateType{})
        {
            return false;
        }
        const AggregateType element = operand->VarType & AggregateType::ElementTypeMask;
        return element == AggregateType::FP32 || element == AggregateType::FP64;
    }

    // The float operations that round (minimum, maximum and clamp only
    // pick one of their sources).
    static bool IsFloatArithmetic(const AstOperation& op)
    {
        if ((op.Inst & (Instruction::FP32 | Instruction::FP64)) == Instruction{})
        {
            return false;
        }
        switch (InstructionExtensions::Opcode(op.Inst))
        {
        case Instruction::Add:
        case Instruction::Divide:
        case Instruction::FusedMultiplyAdd:
        case Instruction::Modulo:
        case Instruction::Multiply:
        case Instruction::Subtract:
            return true;
        default:
            return false;
        }
    }

    // Folded expressions were each looked at when they were folded, so the
    // answers are kept: a chain of folds is walked once.
    bool HoldsFloatArithmetic(IAstNode* node)
    {
        auto* op = AstCast<AstOperation>(node);
        if (!op)
        {
            return false;
        }
        auto known = holdsArithmetic_.find(op);
        if (known != holdsArithmetic_.end())
        {
            return known->second;
        }
        bool holds = IsFloatArithmetic(*op);
        for (std::int32_t i = 0; i < op->ReadSourcesCount() && !holds; i++)
        {
            holds = HoldsFloatArithmetic(op->GetSource(i));
        }
        holdsArithmetic_.emplace(op, holds);
        return holds;
    }

    std::unordered_map<const AstOperation*, AstAssignment*> holders_;
    std::unordered_map<const AstOperation*, bool> holdsArithmetic_;
};

bool FeedsCall(const AstOperand& p)
{
    for (IAstNode* user : p.Uses())
    {
        const auto* op = AstCast<AstOperation>(user);
        if (op && op->Inst == Instruction::Call)
        {
            return true;
        }
    }
    return false;
}

// Every block under the main block, in the order the walk enters them.
void Propagate(StructuredFunction& function, bool fragment, Holders& holders, std::vector<AstBlock*>& entered,
               PreciseReaders* precise)
{
    AstBlockVisitor visitor(function.MainBlock);
    visitor.BlockEntered.push_back([&entered](AstBlockVisitor&, const BlockVisitationEventArgs& e)
                                   { entered.push_back(e.Block); });
    while (IAstNode* node = visitor.Next())
    {
        auto* assignment = AstCast<AstAssignment>(node);
        AstOperand* p = assignment ? AstCast<AstOperand>(assignment->Destination()) : nullptr;
        if (!p)
        {
            continue;
        }
        IAstNode* s = assignment->Source();
        bool sideEffects = AstOptimizer::HasSideEffects(s);
        // Counting the reads walks every reader: only for a value with one
        // definition, or a flag assigned at each of many places and read at
        // each of many others costs their product.
        bool worth = !sideEffects && p->Defs().Count() == 1 && (CountReads(*p) == 1 || IsWorthPropagating(s));

        if (worth && !FeedsCall(*p) && (!precise || precise->MayFold(*p, s)) &&
            MoveCheck(*assignment, *p, fragment).CanMove())
        {
            PropagateExpression(*p, s, holders);
        }

        if (p->IsLocal() && p->Uses().Empty() && !sideEffects)
        {
            assignment->Parent()->Remove(assignment);
            // Keep the use and definition sets exact for what stays.
            assignment->SetSource(nullptr);
            holders.Drop(s);
            AstHelper::RemoveDef(p, assignment);
            if (p->Defs().Empty())
            {
                function.Locals.Remove(p);
            }
        }
    }
}

// Every block under `root`, in the order a depth-first walk enters them (as
// Propagate lists them). Only the children of blocks that hold blocks are
// looked at, and only up to their last block: the statements of a large
// straight program are not walked at all.
void ListBlocks(AstBlock* root, std::vector<AstBlock*>& entered)
{
    struct Frame
    {
        IAstNode* Next;
        std::size_t BlocksLeft;
    };
    std::vector<Frame> stack;
    stack.push_back({root->First(), root->BlockCount()});
    while (!stack.empty())
    {
        Frame& frame = stack.back();
        IAstNode* node = frame.BlocksLeft > 0 ? frame.Next : nullptr;
        if (!node)
        {
            stack.pop_back();
            continue;
        }
        frame.Next = node->NextSibling();
        if (auto* block = AstCast<AstBlock>(node))
        {
            frame.BlocksLeft--;
            entered.push_back(block);
            stack.push_back({block->First(), block->BlockCount()});
        }
    }
}

// The main block and then the blocks under it breadth first, each level in
// order, from the blocks listed in the order a depth-first walk enters them.
std::vector<AstBlock*> BreadthFirst(AstBlock* mainBlock, const std::vector<AstBlock*>& entered)
{
    std::vector<AstBlock*> order{mainBlock};
    if (entered.empty())
    {
        return order;
    }
    // A depth-first walk enters the children of a block in their order, so
    // the entered list holds each block's children in order too.
    std::unordered_map<const AstBlock*, std::vector<AstBlock*>> children;
    for (AstBlock* block : entered)
    {
        children[block->Parent()].push_back(block);
    }
    for (std::size_t head = 0; head < order.size(); head++)
    {
        auto found = children.find(order[head]);
        if (found != children.end())
        {
            order.insert(order.end(), found->second.begin(), found->second.end());
        }
    }
    return order;
}

// Blocks are taken breadth first. A block's children are the same whether
// they are listed before or after it is looked at: only a block already
// looked at is removed, and only from its parent, which was looked at
// before it.
void RemoveEmptyBlocks(Common::Arena& arena, const std::vector<AstBlock*>& blocks, Holders& holders)
{
    for (AstBlock* block : blocks)
    {
        AstBlock* parent = block->Parent();
        if (!parent || !block->Empty())
        {
            continue;
        }
        if (block->Type == AstBlockType::If)
        {
            auto* elseBlock = AstCast<AstBlock>(AstHelper::Next(block));
            IAstNode* condition = block->Condition();
            bool conditionMoves = elseBlock && elseBlock->Type == AstBlockType::Else;
            if (conditionMoves)
            {
                elseBlock->SetCondition(AstHelper::InverseCond(arena, condition));
                elseBlock->Type = AstBlockType::If;
            }
            parent->Remove(block);
            block->SetCondition(nullptr);
            if (!conditionMoves)
            {
                holders.Drop(condition);
            }
        }
        else if (block->Type == AstBlockType::Else)
        {
            parent->Remove(block);
        }
    }
}

} // namespace

bool AstOptimizer::HasSideEffects(const IAstNode* node)
{
    const auto* op = AstCast<AstOperation>(node);
    if (!op)
    {
        return false;
    }
    if (InstructionExtensions::IsAtomic(op->Inst))
    {
        return true;
    }
    switch (InstructionExtensions::Opcode(op->Inst))
    {
    case Instruction::Ballot:
    case Instruction::Call:
    case Instruction::ImageAtomic:
    case Instruction::Shuffle:
    case Instruction::ShuffleDown:
    case Instruction::ShuffleUp:
    case Instruction::ShuffleXor:
    case Instruction::VoteAll:
    case Instruction::VoteAllEqual:
    case Instruction::VoteAny:
        return true;
    default:
        return false;
    }
}

void AstOptimizer::Optimize(StructuredProgramContext& context)
{
    StructuredFunction& function = context.CurrentFunction();
    Holders holders;
    // Propagation walks every statement anyway and lists the blocks on the
    // way; a large program's statements are then not walked a second time
    // only to find its few blocks.
    std::vector<AstBlock*> blocks;
    if (!context.DebugMode)
    {
        std::optional<PreciseReaders> precise;
        if (context.FloatsInPreciseLocals)
        {
            precise.emplace(function.MainBlock);
        }
        Propagate(function, context.Definitions.Stage == ShaderStage::Fragment, holders, blocks,
                  precise ? &*precise : nullptr);
    }
    else
    {
        ListBlocks(function.MainBlock, blocks);
    }
    RemoveEmptyBlocks(context.NodeArena(), BreadthFirst(function.MainBlock, blocks), holders);
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
