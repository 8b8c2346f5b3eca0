/*
 * Checks the strongly connected component walk against slow but simple answers. Components
 * collects what the walk reports, Reachability supplies the expected grouping, and Preorder the
 * expected order of members within a group. Random small graphs are compared with both, and a very
 * long chain then tests depth, where the results are known without the helpers.
 */
#include "Quelmar.Common/StronglyConnectedComponents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

using namespace Quelmar::Common;

namespace
{

using Graph = std::vector<std::vector<std::size_t>>;

// The walk asks for successors by position, and NoSuccessor past the end of a node's list tells it
// to move on. The members arrive as a view, so they are copied at once.
std::vector<std::vector<std::size_t>> Components(const Graph& graph)
{
    std::vector<std::vector<std::size_t>> components;
    ForEachStronglyConnectedComponent(
        graph.size(),
        [&](std::size_t node, std::size_t at) { return at < graph[node].size() ? graph[node][at] : NoSuccessor; },
        [&](std::span<const std::size_t> members) { components.emplace_back(members.begin(), members.end()); });
    return components;
}

// The start node is not marked at the outset: reaches[n][n] becomes true only when a cycle or self
// loop leads back to n.
std::vector<std::vector<bool>> Reachability(const Graph& graph)
{
    std::vector<std::vector<bool>> reaches(graph.size(), std::vector<bool>(graph.size(), false));
    for (std::size_t from = 0; from < graph.size(); from++)
    {
        std::vector<std::size_t> pending{from};
        while (!pending.empty())
        {
            std::size_t node = pending.back();
            pending.pop_back();
            for (std::size_t next : graph[node])
            {
                // Marking a node when it is pushed keeps cycles from running forever.
                if (!reaches[from][next])
                {
                    reaches[from][next] = true;
                    pending.push_back(next);
                }
            }
        }
    }
    return reaches;
}

// Depth-first preorder from roots 0, 1, ... with successors in their order.
std::vector<std::size_t> Preorder(const Graph& graph)
{
    // NoSuccessor doubles as the mark for a node not yet visited. The visit recurses, which is
    // fine for the at most 40 nodes it is given.
    std::vector<std::size_t> order(graph.size(), NoSuccessor);
    std::size_t next = 0;
    std::function<void(std::size_t)> visit = [&](std::size_t node) {
        order[node] = next++;
        for (std::size_t successor : graph[node])
        {
            if (order[successor] == NoSuccessor)
            {
                visit(successor);
            }
        }
    };
    for (std::size_t root = 0; root < graph.size(); root++)
    {
        if (order[root] == NoSuccessor)
        {
            visit(root);
        }
    }
    return order;
}

} // namespace

// Random graphs, sparse to dense, with self loops and repeated edges, against
// components read off the reachability relation.
TEST(StronglyConnectedComponentsTest, MatchMutualReachabilityInCalleeFirstOrder)
{
    std::mt19937 random(7);
    for (int round = 0; round < 400; round++)
    {
        const std::size_t count = 1 + random() % 40;
        // The edge count stays below count times 1 to 4, depending on the round: 10 nodes in round
        // 3 get 0 to 39 edges.
        const std::size_t edges = random() % (count * (1 + round % 4));
        Graph graph(count);
        for (std::size_t edge = 0; edge < edges; edge++)
        {
            graph[random() % count].push_back(random() % count);
        }
        const auto components = Components(graph);
        const auto reaches = Reachability(graph);
        const auto preorder = Preorder(graph);

        // Maps each node to the index of its component in reporting order; NoSuccessor means not
        // reported yet, which exposes both repeated and forgotten nodes.
        std::vector<std::size_t> componentOf(count, NoSuccessor);
        for (std::size_t index = 0; index < components.size(); index++)
        {
            ASSERT_FALSE(components[index].empty());
            for (std::size_t at = 0; at < components[index].size(); at++)
            {
                std::size_t member = components[index][at];
                ASSERT_EQ(componentOf[member], NoSuccessor) << "node " << member << " reported twice";
                componentOf[member] = index;
                if (at > 0)
                {
                    EXPECT_LT(preorder[components[index][at - 1]], preorder[member]) << "round " << round;
                }
            }
        }
        for (std::size_t from = 0; from < count; from++)
        {
            ASSERT_NE(componentOf[from], NoSuccessor) << "node " << from << " never reported";
            for (std::size_t to = 0; to < count; to++)
            {
                // A node always belongs with itself, even when no cycle leads back to it and
                // reaches says false.
                bool together = from == to || (reaches[from][to] && reaches[to][from]);
                EXPECT_EQ(componentOf[from] == componentOf[to], together) << "round " << round;
                // A one-way path fixes the order: with the single edge 0 to 1, {1} must be
                // reported before {0}.
                if (!together && reaches[from][to])
                {
                    EXPECT_LT(componentOf[to], componentOf[from]) << "a component came before one it leads to";
                }
            }
        }
    }
}

// Long chains go as deep as the guest program: the walk must not recurse.
TEST(StronglyConnectedComponentsTest, LongChainsWithAndWithoutTheBackEdge)
{
    // Reachability would need count squared flags here and Preorder would recurse 300000 calls
    // deep, so the expected results are written out.
    const std::size_t count = 300000;
    Graph chain(count);
    for (std::size_t node = 0; node + 1 < count; node++)
    {
        chain[node].push_back(node + 1);
    }
    auto components = Components(chain);
    ASSERT_EQ(components.size(), count);
    // Without a cycle each node is its own component, and the end of the chain, which leads
    // nowhere, comes first.
    EXPECT_EQ(components.front(), std::vector<std::size_t>{count - 1});
    EXPECT_EQ(components.back(), std::vector<std::size_t>{0});

    // This edge closes the chain into one cycle, so all nodes merge into a single component,
    // listed from node 0 in visiting order.
    chain[count - 1].push_back(0);
    components = Components(chain);
    ASSERT_EQ(components.size(), 1u);
    ASSERT_EQ(components[0].size(), count);
    EXPECT_EQ(components[0][0], 0u);
    EXPECT_EQ(components[0][count - 1], count - 1);
}
