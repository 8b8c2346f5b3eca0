#include "Quelmar.Graphics.Shader/Translation/Dominance.h"

#include <cstdint>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation
{

using IntermediateRepresentation::BasicBlock;

namespace
{

// Lengauer and Tarjan's semi-dominator algorithm with path compression. The
// simpler iterative intersection walks the dominator tree once per edge,
// which costs the square of the depth on a program whose many nested
// branches all end at one block; this stays near linear on every graph.
// Blocks are numbered in depth-first preorder; number 0 is the entry.
class DominatorSearch
{
public:
    explicit DominatorSearch(ControlFlowGraph& cfg) : cfg_(cfg), number_(cfg.Blocks.size(), Unvisited) {}

    void Run()
    {
        NumberBlocks();
        const std::int32_t count = static_cast<std::int32_t>(order_.size());
        semi_.resize(order_.size());
        label_.resize(order_.size());
        ancestor_.assign(order_.size(), None);
        dominator_.assign(order_.size(), 0);
        std::vector<std::vector<std::int32_t>> bucket(order_.size());
        for (std::int32_t w = 0; w < count; w++)
        {
            semi_[w] = w;
            label_[w] = w;
        }
        for (std::int32_t w = count - 1; w > 0; w--)
        {
            for (const BasicBlock* predecessor : order_[w]->Predecessors)
            {
                const std::int32_t v = NumberOf(predecessor);
                if (v != Unvisited)
                {
                    const std::int32_t u = Evaluate(v);
                    if (semi_[u] < semi_[w])
                    {
                        semi_[w] = semi_[u];
                    }
                }
            }
            bucket[semi_[w]].push_back(w);
            const std::int32_t parent = parent_[w];
            ancestor_[w] = parent;
            for (std::int32_t v : bucket[parent])
            {
                const std::int32_t u = Evaluate(v);
                dominator_[v] = semi_[u] < semi_[v] ? u : parent;
            }
            bucket[parent].clear();
        }
        for (std::int32_t w = 1; w < count; w++)
        {
            if (dominator_[w] != semi_[w])
            {
                dominator_[w] = dominator_[dominator_[w]];
            }
            order_[w]->ImmediateDominator = order_[dominator_[w]];
        }
        order_[0]->ImmediateDominator = order_[0];
    }

private:
    static constexpr std::int32_t Unvisited = -1;
    static constexpr std::int32_t None = -1;

    // A block outside the graph (a predecessor no path reaches) counts as
    // unvisited.
    std::int32_t NumberOf(const BasicBlock* block) const
    {
        const auto index = static_cast<std::size_t>(block->Index);
        return block->Index >= 0 && index < number_.size() ? number_[index] : Unvisited;
    }

    // Preorder from the entry, the fall-through explored before the branch
    // target; the order only changes the numbering, never the dominators.
    void NumberBlocks()
    {
        struct Visit
        {
            BasicBlock* Block;
            std::int32_t Number;
        };
        std::vector<Visit> stack;
        auto enter = [&](BasicBlock* block, std::int32_t parent) {
            const std::int32_t number = static_cast<std::int32_t>(order_.size());
            number_.at(static_cast<std::size_t>(block->Index)) = number;
            order_.push_back(block);
            parent_.push_back(parent);
            stack.push_back({block, number});
        };
        enter(cfg_.Blocks[0], None);
        while (!stack.empty())
        {
            const Visit visit = stack.back();
            stack.pop_back();
            // One unvisited successor at a time; the block comes back for
            // the next once that one's subtree is done.
            BasicBlock* const successors[] = {visit.Block->Next(), visit.Block->Branch()};
            for (BasicBlock* successor : successors)
            {
                if (successor && NumberOf(successor) == Unvisited)
                {
                    stack.push_back(visit);
                    enter(successor, visit.Number);
                    break;
                }
            }
        }
    }

    // The vertex of least semi-dominator on the forest path above `v`,
    // compressing the path on the way (without recursion: paths can be as
    // long as the program).
    std::int32_t Evaluate(std::int32_t v)
    {
        if (ancestor_[v] == None)
        {
            return v;
        }
        path_.clear();
        for (std::int32_t x = v; ancestor_[ancestor_[x]] != None; x = ancestor_[x])
        {
            path_.push_back(x);
        }
        for (auto it = path_.rbegin(); it != path_.rend(); ++it)
        {
            const std::int32_t x = *it;
            const std::int32_t above = ancestor_[x];
            if (semi_[label_[above]] < semi_[label_[x]])
            {
                label_[x] = label_[above];
            }
            ancestor_[x] = ancestor_[above];
        }
        return label_[v];
    }

    ControlFlowGraph& cfg_;
    std::vector<std::int32_t> number_;
    std::vector<BasicBlock*> order_;
    std::vector<std::int32_t> parent_;
    std::vector<std::int32_t> semi_;
    std::vector<std::int32_t> label_;
    std::vector<std::int32_t> ancestor_;
    std::vector<std::int32_t> dominator_;
    std::vector<std::int32_t> path_;
};

} // namespace

void Dominance::FindDominators(ControlFlowGraph& cfg)
{
    if (cfg.Blocks.empty())
    {
        return;
    }
    DominatorSearch(cfg).Run();
}

void Dominance::FindDominanceFrontiers(std::span<BasicBlock* const> blocks)
{
    for (BasicBlock* block : blocks)
    {
        block->DominanceFrontiers.clear();
    }
    for (BasicBlock* block : blocks)
    {
        if (block->Predecessors.size() < 2)
        {
            continue;
        }
        for (BasicBlock* predecessor : block->Predecessors)
        {
            // Every block is reachable (the graph drops the others), so the
            // walk up the dominator tree always meets the join's dominator.
            // A block that already has the join in its frontier was passed
            // by an earlier walk, which went on from it to the dominator:
            // the rest of the way is done. Stopping there makes the search
            // linear in the size of the frontiers, where walking on cost the
            // square of the nesting depth. All walks to one join come one
            // after another, so the join is in a frontier exactly when it is
            // the frontier's last entry.
            for (BasicBlock* runner = predecessor; runner && runner != block->ImmediateDominator;
                 runner = runner->ImmediateDominator == runner ? nullptr : runner->ImmediateDominator)
            {
                std::vector<BasicBlock*>& frontier = runner->DominanceFrontiers;
                if (!frontier.empty() && frontier.back() == block)
                {
                    break;
                }
                frontier.push_back(block);
            }
        }
    }
}

} // namespace Quelmar::Graphics::Shader::Translation
