#include "Quelmar.Common/OrderedMap.h"
#include "Quelmar.Common/OrderedSet.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Quelmar::Common;

namespace
{

template <typename C> std::vector<int> Items(const C& set)
{
    return std::vector<int>(set.begin(), set.end());
}

// Sizes on both sides of the point where the table starts hashing.
class OrderedSetTest : public ::testing::TestWithParam<int>
{
};

TEST_P(OrderedSetTest, KeepsInsertionOrderAndRefillsTheLastHoleFirst)
{
    int n = GetParam();
    OrderedSet<int> set;
    std::vector<int> expected;
    for (int i = 0; i < n; i++)
    {
        EXPECT_TRUE(set.Add(i * 7));
        expected.push_back(i * 7);
    }
    EXPECT_FALSE(set.Add(0));
    EXPECT_EQ(Items(set), expected);

    // Remove the second and then the first element: the next insert takes
    // the first element's position (the most recent hole), the one after it
    // the second's, and further inserts go to the end.
    ASSERT_TRUE(set.Remove(7));
    ASSERT_TRUE(set.Remove(0));
    EXPECT_FALSE(set.Remove(0));
    EXPECT_EQ(set.Count(), static_cast<std::size_t>(n - 2));
    set.Add(-1);
    set.Add(-2);
    set.Add(-3);
    expected[0] = -1;
    expected[1] = -2;
    expected.push_back(-3);
    EXPECT_EQ(Items(set), expected);
    for (int value : expected)
    {
        EXPECT_TRUE(set.Contains(value));
    }
    EXPECT_FALSE(set.Contains(7));
}

INSTANTIATE_TEST_SUITE_P(Sizes, OrderedSetTest, ::testing::Values(2, 5, 8, 9, 40, 1000));

TEST(OrderedMapTest, ReplacingAValueKeepsItsPosition)
{
    OrderedMap<int, std::string> map;
    map.Set(3, "three");
    map.Set(1, "one");
    map.Set(3, "drei");
    EXPECT_FALSE(map.TryAdd(1, "uno"));
    std::vector<std::string> values;
    for (const auto& pair : map)
    {
        values.push_back(std::to_string(pair.Key) + "=" + pair.Value);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"3=drei", "1=one"}));
    EXPECT_THROW(map.At(2), KeyNotFoundException);
}

TEST(OrderedSetTest, WalkSurvivesRemovalOfTheCurrentElementAndGrowth)
{
    OrderedSet<int> set;
    for (int i = 0; i < 6; i++)
    {
        set.Add(i);
    }
    std::vector<int> seen;
    for (int value : set)
    {
        seen.push_back(value);
        set.Remove(value);
        if (value == 2)
        {
            for (int j = 100; j < 120; j++)
            {
                set.Add(j); // the first three fill holes 2, 1 and 0, behind the walk
            }
        }
    }
    EXPECT_EQ(seen.size(), 6u + 17u);
    EXPECT_EQ(Items(set), (std::vector<int>{102, 101, 100}));
}

// A copy is a table of its own, whether its entries sit in the inline slot
// or on the heap, and keeps the order and the holes of the original.
TEST(OrderedSetTest, CopyIsIndependentOfItsOriginal)
{
    for (int n : {1, 2, 12})
    {
        SCOPED_TRACE(n);
        OrderedSet<int> original;
        for (int i = 0; i < n; i++)
        {
            original.Add(i);
        }
        original.Remove(0);
        OrderedSet<int> copy = original;
        original.Add(50);
        original.Remove(n - 1);
        std::vector<int> expected;
        for (int i = 1; i < n; i++)
        {
            expected.push_back(i);
        }
        EXPECT_EQ(Items(copy), expected);
        EXPECT_FALSE(copy.Contains(50));
        EXPECT_TRUE(copy.Contains(n - 1) || n == 1);
        // The copy refills its own hole first.
        copy.Add(-1);
        expected.insert(expected.begin(), -1);
        EXPECT_EQ(Items(copy), expected);
        OrderedSet<int> assigned;
        assigned.Add(99);
        assigned = copy;
        EXPECT_EQ(Items(assigned), expected);
    }
}

} // namespace
