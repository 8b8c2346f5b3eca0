#include "Quelmar.Common/FlatHashMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>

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
    FlatHashMap<std::uint64_t, std::int64_t> map;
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
        const std::int64_t* found = map.TryGetValue(key);
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(*found, value);
        EXPECT_EQ(map.TryGetValue((key + 1) << 50), nullptr);
    }
    EXPECT_EQ(map.TryGetValue(~std::uint64_t{0}), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlatHashMapTest, ::testing::Values(0, 1, 8, 9, 100, 5000));

TEST(FlatHashMapTest, NewValuesStartValueInitialisedAndZeroIsAKey)
{
    FlatHashMap<std::uint64_t, int*> map(3);
    EXPECT_EQ(map.TryGetValue(0), nullptr);
    EXPECT_EQ(map.GetOrAdd(0), nullptr);
    int x = 5;
    map.GetOrAdd(0) = &x;
    ASSERT_NE(map.TryGetValue(0), nullptr);
    EXPECT_EQ(*map.TryGetValue(0), &x);
    EXPECT_EQ(map.Count(), 1u);
}

// Pointer keys, as code generation keys its locals: every second key is
// never added, so misses probe through occupied runs.
struct Objects
{
    static constexpr std::size_t Count = 3000;
    std::unique_ptr<int[]> Keys = std::make_unique<int[]>(Count);
    std::unique_ptr<long[]> Values = std::make_unique<long[]>(Count);
};

TEST(FlatHashMapTest, FindsEveryAddedPointerAndNoOtherAcrossGrowth)
{
    Objects o;
    FlatHashMap<const int*, long*> table;
    for (std::size_t i = 0; i < Objects::Count; i += 2)
    {
        ASSERT_TRUE(table.TryAdd(&o.Keys[i], &o.Values[i]));
    }
    EXPECT_EQ(table.Count(), Objects::Count / 2);
    for (std::size_t i = 0; i < Objects::Count; i++)
    {
        if (i % 2 == 0)
        {
            ASSERT_EQ(table.At(&o.Keys[i]), &o.Values[i]) << i;
        }
        else
        {
            ASSERT_EQ(table.TryGetValue(&o.Keys[i]), nullptr) << i;
            ASSERT_THROW(table.At(&o.Keys[i]), KeyNotFoundException) << i;
        }
    }
    // A second add of a key changes nothing.
    EXPECT_FALSE(table.TryAdd(&o.Keys[4], &o.Values[5]));
    EXPECT_EQ(table.At(&o.Keys[4]), &o.Values[4]);
    EXPECT_EQ(table.Count(), Objects::Count / 2);
}

TEST(FlatHashMapTest, NullKeyAndClearForReuse)
{
    Objects o;
    FlatHashMap<const int*, long*> table;
    EXPECT_EQ(table.TryGetValue(nullptr), nullptr);
    EXPECT_EQ(table.TryGetValue(&o.Keys[0]), nullptr);
    EXPECT_TRUE(table.TryAdd(nullptr, &o.Values[0]));
    EXPECT_FALSE(table.TryAdd(nullptr, &o.Values[1]));
    EXPECT_EQ(table.At(nullptr), &o.Values[0]);
    for (std::size_t i = 0; i < 100; i++)
    {
        ASSERT_TRUE(table.TryAdd(&o.Keys[i], &o.Values[i]));
    }
    EXPECT_EQ(table.Count(), 101u);

    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.TryGetValue(nullptr), nullptr);
    for (std::size_t i = 0; i < 100; i++)
    {
        ASSERT_EQ(table.TryGetValue(&o.Keys[i]), nullptr) << i;
    }
    // The next use's keys go in anew, with other values.
    for (std::size_t i = 0; i < 100; i++)
    {
        ASSERT_TRUE(table.TryAdd(&o.Keys[i], &o.Values[Objects::Count - 1 - i]));
    }
    EXPECT_EQ(table.At(&o.Keys[7]), &o.Values[Objects::Count - 8]);
    EXPECT_EQ(table.Count(), 100u);
}

TEST(FlatHashMapTest, IntegerKeysIncludingZeroAndReserve)
{
    FlatHashMap<std::uint64_t, std::int32_t> table;
    table.Reserve(5000);
    // Keys differing only in their high or low halves, and zero.
    for (std::uint64_t i = 0; i < 2000; i++)
    {
        ASSERT_TRUE(table.TryAdd(i << 32, static_cast<std::int32_t>(i))) << i;
        if (i != 0)
        {
            ASSERT_TRUE(table.TryAdd(i, -static_cast<std::int32_t>(i))) << i;
        }
    }
    EXPECT_EQ(table.Count(), 3999u);
    EXPECT_EQ(table.At(0), 0);
    for (std::uint64_t i = 1; i < 2000; i++)
    {
        ASSERT_EQ(table.At(i << 32), static_cast<std::int32_t>(i)) << i;
        ASSERT_EQ(table.At(i), -static_cast<std::int32_t>(i)) << i;
    }
    EXPECT_EQ(table.TryGetValue(2000), nullptr);
    EXPECT_EQ(table.TryGetValue(std::uint64_t{2000} << 32), nullptr);
    table.At(7) = 70;
    EXPECT_EQ(table.At(7), 70);
}

} // namespace
