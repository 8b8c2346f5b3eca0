#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

namespace Quelmar::Common
{

// Marks the end of a node's successors.
inline constexpr std::size_t NoSuccessor = std::numeric_limits<std::size_t>::max();

// Tarjan's strongly connected components over nodes 0 to count - 1, with an
// explicit stack, since guest programs decide how deep the walk goes.
// `successor(node, at)` gives the node's successor number `at`, or
// NoSuccessor past the last one. `onComponent(members)` is called once per
// component, only after every component it leads to; the members come in
// the order the walk first reached them, and the span lives until the call
// returns.
template <typename Successor, typename OnComponent>
void ForEachStronglyConnectedComponent(std::size_t count, Successor&& successor, OnComponent&& onComponent)
{
    constexpr std::size_t Unvisited = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> order(count, Unvisited);
    std::vector<std::size_t> lowest(count, 0);
    std::vector<bool> onStack(count, false);
    std::vector<std::size_t> open;
    struct Frame
    {
        std::size_t Node;
        std::size_t NextSuccessor;
    };
    std::vector<Frame> frames;
    std::size_t visited = 0;
    auto enter = [&](std::size_t node) {
        order[node] = lowest[node] = visited++;
        open.push_back(node);
        onStack[node] = true;
        frames.push_back({node, 0});
    };
    for (std::size_t root = 0; root < count; root++)
    {
        if (order[root] != Unvisited)
        {
            continue;
        }
        enter(root);
        while (!frames.empty())
        {
            const std::size_t node = frames.back().Node;
            const std::size_t next = successor(node, frames.back().NextSuccessor);
            if (next != NoSuccessor)
            {
                frames.back().NextSuccessor++;
                if (order[next] == Unvisited)
                {
                    enter(next);
                }
                else if (onStack[next])
                {
                    lowest[node] = std::min(lowest[node], order[next]);
                }
                continue;
            }
            frames.pop_back();
            if (!frames.empty())
            {
                std::size_t parent = frames.back().Node;
                lowest[parent] = std::min(lowest[parent], lowest[node]);
            }
            if (lowest[node] != order[node])
            {
                continue;
            }
            // The component lies on top of the open stack, from its first node.
            std::size_t first = open.size() - 1;
            while (open[first] != node)
            {
                first--;
            }
            for (std::size_t at = first; at < open.size(); at++)
            {
                onStack[open[at]] = false;
            }
            onComponent(std::span<const std::size_t>(open).subspan(first));
            open.resize(first);
        }
    }
}

} // namespace Quelmar::Common
