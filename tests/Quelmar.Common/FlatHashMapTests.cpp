#include "Quelmar.Common/FlatHashMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

using namespace Quelmar::Common;

namespace
{

// Sizes around the first growth and far past it, with keys that share their
// low bits (block * stride + register, as the renaming pass builds them) so
// that probe runs cross each other.
class FlatHashMapTest : public ::testing::TestWithParam<int>
{
};

TEST_P(FlatHashMapTest, AgreesWithAnOrderedMapAcrossGrowth)
{
    const int n = GetParam();
    FlatHashMap<std::int64_t> map;
    std::map<std::uint64_t, std::int64_t> model;
    for (int i = 0; i < n; i++)
    {
        const std::uint64_t key = static_cast<std::uint64_t>(i % 37) * 266 + static_cast<std::uint64_t>(i / 37) * 4096;
        map.GetOrAdd(key) += i + 1;
        model[key] += i + 1;
        // A key that was added keeps its value when it is asked for again.
        EXPECT_EQ(map.GetOrAdd(key), model[key]);
    }
    EXPECT_EQ(map.Count(), model.size());
    for (const auto& [key, value] : model)
    {
        const std::int64_t* found = map.Find(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(*found, value);
        EXPECT_EQ(map.Find((key + 1) << 50), nullptr);
    }
    EXPECT_EQ(map.Find(~std::uint64_t{0}), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlatHashMapTest, ::testing::Values(0, 1, 8, 9, 100, 5000));

TEST(FlatHashMapTest, NewValuesStartValueInitialisedAndZeroIsAKey)
{
    FlatHashMap<int*> map(3);
    EXPECT_EQ(map.Find(0), nullptr);
    EXPECT_EQ(map.GetOrAdd(0), nullptr);
    int x = 5;
    map.GetOrAdd(0) = &x;
    ASSERT_NE(map.Find(0), nullptr);
    EXPECT_EQ(*map.Find(0), &x);
    EXPECT_EQ(map.Count(), 1u);
}

} // namespace
