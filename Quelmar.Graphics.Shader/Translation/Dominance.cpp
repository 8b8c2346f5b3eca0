#include "Quelmar.Graphics.Shader/Translation/Dominance.h"

namespace Quelmar::Graphics::Shader::Translation
{

using IntermediateRepresentation::BasicBlock;

void Dominance::FindDominators(ControlFlowGraph& cfg)
{
    if (cfg.Blocks.empty())
    {
        return;
    }
    BasicBlock* entry = cfg.Blocks[0];
    entry->ImmediateDominator = entry;

    auto postOrder = [&](const BasicBlock* block) { return cfg.PostOrderIndex.at(block->Index); };
    auto intersect = [&](BasicBlock* x, BasicBlock* y) {
        while (x != y)
        {
            while (postOrder(x) < postOrder(y))
            {
                x = x->ImmediateDominator;
            }
            while (postOrder(y) < postOrder(x))
            {
                y = y->ImmediateDominator;
            }
        }
        return y;
    };

    bool changed;
    do
    {
        changed = false;
        for (std::int64_t i = static_cast<std::int64_t>(cfg.PostOrderBlocks.size()) - 2; i >= 0; i--)
        {
            BasicBlock* block = cfg.PostOrderBlocks[i];
            BasicBlock* dominator = nullptr;
            for (BasicBlock* predecessor : block->Predecessors)
            {
                if (predecessor->ImmediateDominator)
                {
                    dominator = dominator ? intersect(predecessor, dominator) : predecessor;
                }
            }
            if (dominator != block->ImmediateDominator)
            {
                block->ImmediateDominator = dominator;
                changed = true;
            }
        }
    } while (changed);
}

void Dominance::FindDominanceFrontiers(std::span<BasicBlock* const> blocks)
{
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
            for (BasicBlock* runner = predecessor; runner && runner != block->ImmediateDominator;
                 runner = runner->ImmediateDominator == runner ? nullptr : runner->ImmediateDominator)
            {
                runner->DominanceFrontiers.Add(block);
            }
        }
    }
}

} // namespace Quelmar::Graphics::Shader::Translation
