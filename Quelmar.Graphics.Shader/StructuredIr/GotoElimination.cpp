#include "Quelmar.Graphics.Shader/StructuredIr/GotoElimination.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstHelper.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/GotoStatement.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Quelmar::Graphics::Shader::StructuredIr
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::StorageKind;
using Translation::AggregateType;

namespace
{

constexpr const char* ElseWithoutIf = "Found an else without a matching if.";
constexpr const char* LoopExitOutsideLoop = "A loop break or continue is not inside a loop.";

// The state of one Eliminate call; it keeps the arena and factory only as
// long as the call runs.
class Eliminator
{
public:
    Eliminator(std::span<GotoStatement* const> gotos, Common::Arena& arena,
               const GotoElimination::TempFactory& newTemp, const NestingLimit& limit)
        : arena_(arena), newTemp_(newTemp), limit_(limit)
    {
        for (GotoStatement* s : gotos)
        {
            labels_.insert(s->Label);
        }
        if (!gotos.empty() && gotos.front()->Goto && gotos.front()->Goto->Parent())
        {
            MeasureHeights(gotos.front()->Goto->Parent());
        }
    }

    void Eliminate(GotoStatement& s);

private:
    static AstBlock* ParentBlock(const IAstNode* node)
    {
        AstBlock* parent = node->Parent();
        if (!parent)
        {
            throw Common::InvalidOperationException("A goto or its label is not part of the function.");
        }
        return parent;
    }

    static std::int32_t Level(const AstBlock* block)
    {
        std::int32_t level = 0;
        for (; block; block = block->Parent())
        {
            level++;
        }
        return level;
    }

    static bool DirectlyRelated(AstBlock* a, AstBlock* b, std::int32_t levelA, std::int32_t levelB);
    static std::vector<AstBlock*> BackwardsPath(AstBlock* top, AstBlock* bottom);
    static AstBlock* IfBefore(AstBlock* elseBlock);

    // IsSameCond(a, LogicalNot(cond)) without making the negation.
    static bool IsNegationOf(IAstNode* a, IAstNode* cond);
    static bool IsSameCond(IAstNode* a, IAstNode* b);
    // Combines `cond` (its negation when `negated`) into the block's
    // condition with `inst`, unless the condition already does.
    void CombineCondition(AstBlock* block, Instruction inst, AstOperand* cond, bool negated);
    bool ContainsCondComb(IAstNode* node, Instruction inst, AstOperand* cond, bool negated);
    static bool BlockMatches(IAstNode* node, AstBlockType type, IAstNode* cond, bool negated);

    void MoveOutward(GotoStatement& s, std::int32_t gLevel, std::int32_t lLevel);
    void MoveInward(GotoStatement& s);
    void Lift(GotoStatement& s);
    AstBlock* EncloseDoWhile(GotoStatement& s, AstBlock* block, IAstNode* node);
    void EncloseSingleInst(GotoStatement& s, Instruction inst);
    AstBlock* Enclose(AstBlock* block, AstBlockType type, IAstNode* cond, IAstNode* first, IAstNode* last);
    void RouteOuterExits(AstBlock* loop);
    static void CollectExits(AstBlock* block, std::vector<AstOperation*>& exits);
    bool HasLabel(const IAstNode* node) const;
    bool HasLabelBetween(const IAstNode* first, const IAstNode* last) const;

    // How many levels of blocks a block holds: 0 without nested blocks.
    std::int32_t Height(const AstBlock* block) const
    {
        auto it = heights_.find(block);
        return it == heights_.end() ? 0 : it->second;
    }
    // The heights of every block of the tree that holds `inner`.
    void MeasureHeights(AstBlock* inner);
    // A block of the given height was put into its parent: its ancestors
    // grow to hold it, and the tree may now nest past the limit.
    void Placed(AstBlock* block, std::int32_t height);
    // The new If block holding one statement that leaves or restarts a loop.
    AstBlock* NewExitBlock(IAstNode* cond, Instruction inst);

    AstOperation* NewOperation(Instruction inst)
    {
        return arena_.New<AstOperation>(inst, StorageKind::None, false, std::initializer_list<IAstNode*>{});
    }
    AstOperand* NewConstant(std::int32_t value)
    {
        return arena_.New<AstOperand>(OperandType::Constant, value);
    }

    Common::Arena& arena_;
    const GotoElimination::TempFactory& newTemp_;
    // The labels of every goto of the function, eliminated or not.
    std::unordered_set<const IAstNode*> labels_;
    const NestingLimit& limit_;
    // The `t := false` assignments placed right before a loop whose exits
    // were rerouted through t.
    std::unordered_set<const IAstNode*> exitResets_;
    // The height of every block of the function. Blocks are only ever
    // wrapped in new ones inside the same parent, never taken out, so the
    // heights only grow and are kept as the tree grows.
    std::unordered_map<const AstBlock*, std::int32_t> heights_;

    // One term of a left-leaning chain of combining operations: the
    // operation's instruction and the operand its second source is, or
    // negates.
    struct CombTerm
    {
        Instruction Inst;
        bool Negated;
        const IAstNode* Operand;
        bool operator==(const CombTerm&) const = default;
    };
    struct CombTermHash
    {
        std::size_t operator()(const CombTerm& t) const noexcept
        {
            return std::hash<const IAstNode*>()(t.Operand) ^
                   (static_cast<std::size_t>(t.Inst) * 2 + (t.Negated ? 1 : 0)) * 0x9E3779B97F4A7C15ull;
        }
    };
    using CombTerms = std::unordered_set<CombTerm, CombTermHash>;
    static void AddCombTerms(const AstOperation* op, CombTerms& terms);
    // The terms of the chains that block conditions head, by head. A goto
    // crossing many others makes chains as long as the number of gotos;
    // walking one per block on its way in made elimination cubic. The
    // operations are never changed once built, so a head's terms stay valid;
    // they move to the new head when a block's condition grows.
    std::unordered_map<const IAstNode*, CombTerms> combTerms_;
};

bool Eliminator::DirectlyRelated(AstBlock* a, AstBlock* b, std::int32_t levelA, std::int32_t levelB)
{
    if (levelA == levelB)
    {
        return false;
    }
    AstBlock* deeper = levelA > levelB ? a : b;
    AstBlock* shallower = levelA > levelB ? b : a;
    std::int32_t level = levelA > levelB ? levelA : levelB;
    std::int32_t target = levelA > levelB ? levelB : levelA;
    for (; deeper && level >= target; deeper = deeper->Parent(), level--)
    {
        if (deeper == shallower)
        {
            return true;
        }
    }
    return false;
}

// The blocks from bottom up to top, bottom first, top excluded.
std::vector<AstBlock*> Eliminator::BackwardsPath(AstBlock* top, AstBlock* bottom)
{
    std::vector<AstBlock*> path;
    for (AstBlock* block = bottom; block != top; block = block->Parent())
    {
        if (!block)
        {
            throw Common::InvalidOperationException("The label is not inside the block of the goto.");
        }
        path.push_back(block);
    }
    return path;
}

AstBlock* Eliminator::IfBefore(AstBlock* elseBlock)
{
    AstBlock* ifBlock = AstCast<AstBlock>(AstHelper::Previous(elseBlock));
    if (!ifBlock || ifBlock->Type != AstBlockType::If)
    {
        throw Common::InvalidOperationException(ElseWithoutIf);
    }
    return ifBlock;
}

bool Eliminator::IsNegationOf(IAstNode* a, IAstNode* cond)
{
    auto* op = AstCast<AstOperation>(a);
    return op && op->Inst == Instruction::LogicalNot && op->SourcesCount() > 0 && op->GetSource(0) == cond;
}

// Identity, looking through one LogicalNot on both sides.
bool Eliminator::IsSameCond(IAstNode* a, IAstNode* b)
{
    auto* opA = AstCast<AstOperation>(a);
    if (opA && opA->Inst == Instruction::LogicalNot)
    {
        auto* opB = AstCast<AstOperation>(b);
        return opB && opB->Inst == Instruction::LogicalNot && opA->SourcesCount() > 0 &&
               opB->SourcesCount() > 0 && opA->GetSource(0) == opB->GetSource(0);
    }
    return a == b;
}

void Eliminator::AddCombTerms(const AstOperation* op, CombTerms& terms)
{
    IAstNode* second = op->GetSource(1);
    terms.insert(CombTerm{op->Inst, false, second});
    auto* inverse = AstCast<AstOperation>(second);
    if (inverse && inverse->Inst == Instruction::LogicalNot && inverse->SourcesCount() > 0)
    {
        terms.insert(CombTerm{op->Inst, true, inverse->GetSource(0)});
    }
}

// Whether a left-leaning chain of `inst` operations already combines in
// `cond` (or its negation). A chain walk looks at every two-source operation
// down the first sources; an operand is never a LogicalNot, so a term that
// negates something matches only its negation.
bool Eliminator::ContainsCondComb(IAstNode* node, Instruction inst, AstOperand* cond, bool negated)
{
    auto it = combTerms_.find(node);
    if (it == combTerms_.end())
    {
        CombTerms terms;
        for (auto* op = AstCast<AstOperation>(node); op && op->SourcesCount() == 2;
             op = AstCast<AstOperation>(op->GetSource(0)))
        {
            AddCombTerms(op, terms);
        }
        it = combTerms_.emplace(node, std::move(terms)).first;
    }
    return it->second.contains(CombTerm{inst, negated, cond});
}

void Eliminator::CombineCondition(AstBlock* block, Instruction inst, AstOperand* cond, bool negated)
{
    IAstNode* head = block->Condition();
    if (ContainsCondComb(head, inst, cond, negated))
    {
        return;
    }
    IAstNode* term = negated ? AstHelper::InverseCond(arena_, cond) : cond;
    if (inst == Instruction::LogicalOr)
    {
        block->OrCondition(arena_, term);
    }
    else
    {
        block->AndCondition(arena_, term);
    }
    auto node = combTerms_.extract(head);
    AddCombTerms(static_cast<AstOperation*>(block->Condition()), node.mapped());
    node.key() = block->Condition();
    combTerms_.insert(std::move(node));
}

bool Eliminator::BlockMatches(IAstNode* node, AstBlockType type, IAstNode* cond, bool negated)
{
    auto* block = AstCast<AstBlock>(node);
    if (!block || block->Type != type)
    {
        return false;
    }
    return negated ? IsNegationOf(block->Condition(), cond) : IsSameCond(block->Condition(), cond);
}

void Eliminator::Eliminate(GotoStatement& s)
{
    AstBlock* gBlock = ParentBlock(s.Goto);
    AstBlock* lBlock = ParentBlock(s.Label);
    std::int32_t gLevel = Level(gBlock);
    std::int32_t lLevel = Level(lBlock);

    // Goto and label on different branches: first out to the innermost block
    // that holds both.
    if (gBlock != lBlock && !DirectlyRelated(gBlock, lBlock, gLevel, lLevel))
    {
        AstBlock* block = gBlock;
        std::int32_t level = gLevel;
        do
        {
            block = block->Parent();
            level--;
        } while (block && !DirectlyRelated(block, lBlock, level, lLevel));
        if (!block)
        {
            throw Common::InvalidOperationException("The goto and its label are in different functions.");
        }
        MoveOutward(s, gLevel, level);
        gBlock = block;
        gLevel = level;

        // Leaving an If past its Else puts a label inside that Else behind
        // the goto.
        auto* elseBlock = AstCast<AstBlock>(AstHelper::Previous(s.Goto));
        if (elseBlock && elseBlock->Type == AstBlockType::Else)
        {
            lBlock = ParentBlock(s.Label);
            lLevel = Level(lBlock);
            if (elseBlock == lBlock || DirectlyRelated(elseBlock, lBlock, gLevel + 1, lLevel))
            {
                s.IsLoop = true;
            }
        }
    }

    if (DirectlyRelated(gBlock, lBlock, gLevel, lLevel))
    {
        if (gLevel > lLevel)
        {
            MoveOutward(s, gLevel, lLevel);
        }
        else
        {
            if (s.IsLoop)
            {
                Lift(s);
            }
            MoveInward(s);
        }
    }

    gBlock = ParentBlock(s.Goto);
    if (s.IsLoop)
    {
        EncloseDoWhile(s, gBlock, s.Label);
    }
    else
    {
        Enclose(gBlock, AstBlockType::If, s.Condition(), AstHelper::Next(s.Goto), s.Label);
    }
    gBlock->Remove(s.Goto);
}

void Eliminator::MoveOutward(GotoStatement& s, std::int32_t gLevel, std::int32_t lLevel)
{
    AstBlock* origin = ParentBlock(s.Goto);
    AstBlock* block = origin;

    // Out of every loop on the way with a break.
    std::int32_t level = gLevel;
    for (AstBlock* w = origin; w && level > lLevel; w = w->Parent(), level--)
    {
        if (w->Type != AstBlockType::DoWhile)
        {
            continue;
        }
        EncloseSingleInst(s, Instruction::LoopBreak);
        block->Remove(s.Goto);
        w->Parent()->AddAfter(w, s.Goto);
        block = w->Parent();
        gLevel = level - 1;
    }

    // An if whose body ends in an unconditional goto gets what follows it as
    // its else part. Only while no label lies behind the goto in the if, or
    // in what would become the else: a path entering there (by a goto still
    // to come, or by the flags of one eliminated already) must run that code
    // even though the if was entered.
    bool makeElse = s.Goto->Inst == Instruction::Branch && origin->Type == AstBlockType::If &&
                    !HasLabelBetween(AstHelper::Next(s.Goto), nullptr);

    while (gLevel > lLevel)
    {
        // The rest of the block is skipped while the goto is taken.
        Enclose(block, AstBlockType::If, s.Condition(), AstHelper::Next(s.Goto), nullptr);
        block->Remove(s.Goto);
        IAstNode* child = block;
        auto* following = AstCast<AstBlock>(AstHelper::Next(block));
        if (following && following->Type == AstBlockType::Else)
        {
            child = following;
        }
        block = ParentBlock(block);
        block->AddAfter(child, s.Goto);
        gLevel--;

        if (makeElse && child == origin)
        {
            IAstNode* last = ParentBlock(s.Label) == block && !s.IsLoop ? s.Label : nullptr;
            if (HasLabelBetween(AstHelper::Next(s.Goto), last))
            {
                continue;
            }
            AstBlock* elseBlock = Enclose(block, AstBlockType::Else, nullptr, AstHelper::Next(s.Goto), last);
            if (elseBlock)
            {
                block->Remove(s.Goto);
                block->AddAfter(elseBlock, s.Goto);
            }
        }
    }
}

void Eliminator::MoveInward(GotoStatement& s)
{
    AstBlock* block = ParentBlock(s.Goto);
    std::vector<AstBlock*> path = BackwardsPath(block, ParentBlock(s.Label));
    AstOperand* cond = s.Condition();

    for (auto it = path.rbegin(); it != path.rend(); ++it)
    {
        AstBlock* c = *it;
        IAstNode* last = c;
        if (c->Type == AstBlockType::If)
        {
            // The goto enters the if.
            CombineCondition(c, Instruction::LogicalOr, cond, false);
        }
        else if (c->Type == AstBlockType::Else)
        {
            // The goto skips the if and enters its else.
            AstBlock* ifBlock = IfBefore(c);
            CombineCondition(ifBlock, Instruction::LogicalAnd, cond, true);
            last = ifBlock;
        }
        // A loop's exit flags are cleared right before it and tested right
        // after it; a goto entering the loop must clear them too, or an
        // exit taken on an earlier pass would be taken again when the loop
        // ends.
        while (exitResets_.contains(AstHelper::Previous(last)))
        {
            last = AstHelper::Previous(last);
        }
        Enclose(block, AstBlockType::If, cond, AstHelper::Next(s.Goto), last);
        block->Remove(s.Goto);
        c->AddFirst(s.Goto);
        block = c;
    }
}

// A backward goto above its label: a loop from the label's branch to the
// goto, with the goto moved to its top, turns it into a forward goto.
void Eliminator::Lift(GotoStatement& s)
{
    AstBlock* block = ParentBlock(s.Goto);
    std::vector<AstBlock*> path = BackwardsPath(block, ParentBlock(s.Label));
    if (path.empty())
    {
        throw Common::InvalidOperationException("The label is not inside the block of the goto.");
    }
    AstBlock* f = path.back();
    if (f->Type == AstBlockType::Else)
    {
        f = IfBefore(f);
    }
    AstBlock* loop = EncloseDoWhile(s, block, f);
    block->Remove(s.Goto);
    loop->AddFirst(s.Goto);
    s.IsLoop = false;
}

AstBlock* Eliminator::EncloseDoWhile(GotoStatement& s, AstBlock* block, IAstNode* node)
{
    AstOperand* cond = s.Condition();
    if (block->Type == AstBlockType::DoWhile && node == block->First())
    {
        // The loop already starts at the node: take the goto as one more way
        // round it.
        if (AstHelper::Next(s.Goto) || block->Condition() != cond)
        {
            EncloseSingleInst(s, Instruction::LoopContinue);
        }
        CombineCondition(block, Instruction::LogicalOr, cond, false);
        return block;
    }
    return Enclose(block, AstBlockType::DoWhile, cond, node, s.Goto);
}

void Eliminator::EncloseSingleInst(GotoStatement& s, Instruction inst)
{
    AstBlock* block = ParentBlock(s.Goto);
    AstBlock* ifBlock = NewExitBlock(s.Condition(), inst);
    block->AddAfter(s.Goto, ifBlock);
    Placed(ifBlock, 0);
}

AstBlock* Eliminator::NewExitBlock(IAstNode* cond, Instruction inst)
{
    auto* ifBlock = arena_.New<AstBlock>(AstBlockType::If, cond);
    ifBlock->AddLast(NewOperation(inst));
    return ifBlock;
}

void Eliminator::MeasureHeights(AstBlock* inner)
{
    AstBlock* root = inner;
    while (root->Parent())
    {
        root = root->Parent();
    }
    // Every block, each after its parent; walked backwards, a block's
    // children are all measured before it. Only the children up to a
    // block's last nested block are looked at.
    std::vector<AstBlock*> blocks{root};
    for (std::size_t i = 0; i < blocks.size(); i++)
    {
        std::size_t left = blocks[i]->BlockCount();
        for (IAstNode* node = blocks[i]->First(); node && left > 0; node = node->NextSibling())
        {
            if (auto* block = AstCast<AstBlock>(node))
            {
                blocks.push_back(block);
                left--;
            }
        }
    }
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
    {
        std::int32_t height = heights_[*it];
        if (AstBlock* parent = (*it)->Parent())
        {
            std::int32_t& parentHeight = heights_[parent];
            parentHeight = std::max(parentHeight, height + 1);
        }
    }
    if (Height(root) > limit_.Depth)
    {
        throw Common::InvalidOperationException(limit_.Message);
    }
}

void Eliminator::Placed(AstBlock* block, std::int32_t height)
{
    heights_[block] = height;
    for (AstBlock* parent = block->Parent(); parent; parent = parent->Parent())
    {
        std::int32_t& parentHeight = heights_[parent];
        if (parentHeight > height)
        {
            return;
        }
        parentHeight = ++height;
        if (height > limit_.Depth)
        {
            throw Common::InvalidOperationException(limit_.Message);
        }
    }
}

// Wraps first up to (not including) last, or to the end of the block when
// last is null, in a new block; null when there is nothing to wrap. An If
// gets the negated condition: the nodes run while the goto is not taken.
AstBlock* Eliminator::Enclose(AstBlock* block, AstBlockType type, IAstNode* cond, IAstNode* first,
                              IAstNode* last)
{
    if (first == last)
    {
        return nullptr;
    }
    if (!first || first->Parent() != block)
    {
        throw Common::InvalidOperationException("Nodes to enclose are not in the block.");
    }
    if (last)
    {
        IAstNode* node = first;
        while (node && node != last)
        {
            node = AstHelper::Next(node);
        }
        if (!node)
        {
            throw Common::InvalidOperationException(
                "The end of the nodes to enclose does not follow the start.");
        }
    }

    bool negated = type == AstBlockType::If;
    if (AstHelper::Next(first) == last && BlockMatches(first, type, cond, negated))
    {
        return static_cast<AstBlock*>(first);
    }

    auto* newBlock = arena_.New<AstBlock>(type, negated ? AstHelper::InverseCond(arena_, cond) : cond);
    block->AddBefore(first, newBlock);
    std::int32_t height = 0;
    for (IAstNode* node = first; node != last;)
    {
        IAstNode* next = AstHelper::Next(node);
        block->Remove(node);
        newBlock->AddLast(node);
        if (const auto* inner = AstCast<AstBlock>(node))
        {
            height = std::max(height, Height(inner) + 1);
        }
        node = next;
    }
    Placed(newBlock, height);
    if (type == AstBlockType::DoWhile)
    {
        RouteOuterExits(newBlock);
    }
    return newBlock;
}

bool Eliminator::HasLabel(const IAstNode* node) const
{
    if (labels_.contains(node))
    {
        return true;
    }
    if (const auto* block = AstCast<AstBlock>(node))
    {
        for (const IAstNode* child : *block)
        {
            if (HasLabel(child))
            {
                return true;
            }
        }
    }
    return false;
}

// Whether a goto label lies in first up to (not including) last, nested
// blocks included.
bool Eliminator::HasLabelBetween(const IAstNode* first, const IAstNode* last) const
{
    for (const IAstNode* node = first; node && node != last; node = AstHelper::Next(node))
    {
        if (HasLabel(node))
        {
            return true;
        }
    }
    return false;
}

void Eliminator::CollectExits(AstBlock* block, std::vector<AstOperation*>& exits)
{
    for (IAstNode* node : *block)
    {
        if (auto* op = AstCast<AstOperation>(node))
        {
            if (op->Inst == Instruction::LoopBreak || op->Inst == Instruction::LoopContinue)
            {
                exits.push_back(op);
            }
        }
        else if (auto* child = AstCast<AstBlock>(node))
        {
            // Exits inside an inner loop belong to it.
            if (child->Type != AstBlockType::DoWhile && child->Type != AstBlockType::While)
            {
                CollectExits(child, exits);
            }
        }
    }
}

// A new loop around nodes that hold breaks or continues of an enclosing loop
// would capture them: each becomes `t := true; break` out of the new loop,
// and after it `if (t) break;` or `if (t) continue;` passes the exit on.
void Eliminator::RouteOuterExits(AstBlock* loop)
{
    std::vector<AstOperation*> exits;
    CollectExits(loop, exits);
    if (exits.empty())
    {
        return;
    }
    // The exits are passed on to the loop around the new one; without such
    // a loop they never had a loop to leave.
    bool enclosed = false;
    for (const AstBlock* block = loop->Parent(); block && !enclosed; block = block->Parent())
    {
        enclosed = block->Type == AstBlockType::DoWhile || block->Type == AstBlockType::While;
    }
    if (!enclosed)
    {
        throw Common::InvalidOperationException(LoopExitOutsideLoop);
    }

    AstOperand* breakTemp = nullptr;
    AstOperand* continueTemp = nullptr;
    for (AstOperation* exit : exits)
    {
        bool isBreak = exit->Inst == Instruction::LoopBreak;
        AstOperand*& temp = isBreak ? breakTemp : continueTemp;
        if (!temp)
        {
            temp = newTemp_(AggregateType::Bool);
        }
        AstBlock* parent = ParentBlock(exit);
        parent->AddBefore(exit, arena_.New<AstAssignment>(temp, NewConstant(-1)));
        if (!isBreak)
        {
            parent->AddBefore(exit, NewOperation(Instruction::LoopBreak));
            parent->Remove(exit);
        }
    }

    AstBlock* parent = ParentBlock(loop);
    struct Route
    {
        AstOperand* Temp;
        Instruction Exit;
    };
    for (Route route :
         {Route{continueTemp, Instruction::LoopContinue}, Route{breakTemp, Instruction::LoopBreak}})
    {
        if (!route.Temp)
        {
            continue;
        }
        auto* reset = arena_.New<AstAssignment>(route.Temp, NewConstant(0));
        parent->AddBefore(loop, reset);
        exitResets_.insert(reset);
        AstBlock* ifBlock = NewExitBlock(route.Temp, route.Exit);
        parent->AddAfter(loop, ifBlock);
        Placed(ifBlock, 0);
    }
}

} // namespace

void GotoElimination::Eliminate(std::span<GotoStatement* const> gotos, Common::Arena& arena,
                                const TempFactory& newTemp, const NestingLimit& limit)
{
    if (!newTemp)
    {
        throw Common::ArgumentException("Value cannot be null.", "newTemp");
    }
    for (GotoStatement* s : gotos)
    {
        if (!s)
        {
            throw Common::ArgumentException("Value cannot be null.", "gotos");
        }
    }
    Eliminator eliminator(gotos, arena, newTemp, limit);
    for (auto it = gotos.rbegin(); it != gotos.rend(); ++it)
    {
        eliminator.Eliminate(**it);
    }
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
