/*
 * Checks that SmallVector and OrderedSet give the same results with their storage in an arena,
 * which their last template argument selects, as on the heap. An Arena and an ArenaScope come
 * before the containers in each test that grows them, because growth takes its memory from the
 * current arena. The set test sends one random stream of edits to a heap set, an arena set, a
 * lazily made set and a plain model, and compares their order after every step.
 */
#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/LazyArenaSet.h"
#include "Quelmar.Common/OrderedSet.h"
#include "Quelmar.Common/SmallVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <type_traits>
#include <vector>

using namespace Quelmar::Common;

namespace
{

using ArenaSet = OrderedSet<int, std::hash<int>, std::equal_to<int>, true>;

// The arena forms must stay trivially destructible, so that an arena can drop them without running
// a destructor; the heap form owns memory and cannot be.
static_assert(std::is_trivially_destructible_v<SmallVector<int, 2, true>>);
static_assert(std::is_trivially_destructible_v<ArenaSet>);
static_assert(!std::is_trivially_destructible_v<SmallVector<int, 2>>);

// The virtual destructor makes this type non-trivial to destroy, so the check below passes on the
// strength of the alias, which must name the type itself. DerivedWithMembers inherits the alias,
// but there it still names Polymorphic, so its vector is not forgotten.
struct Polymorphic
{
    virtual ~Polymorphic() = default;
    using ArenaNoTeardown = Polymorphic;
};
struct DerivedWithMembers : Polymorphic
{
    std::vector<int> Members;
};
static_assert(ArenaNeedsNoTeardown<Polymorphic>);
// A subclass must name itself: it may have members to release.
static_assert(!ArenaNeedsNoTeardown<DerivedWithMembers>);

TEST(ArenaSmallVectorTest, GrowsInTheCurrentArenaAndCopiesAreIndependent)
{
    Arena arena;
    ArenaScope scope(arena);
    // The two values fill the inline capacity of 2, so the byte count read next comes before any
    // growth and the push of 3 is the first to need the arena.
    SmallVector<std::int64_t, 2, true> v{1, 2};
    const std::size_t before = arena.BytesAllocated();
    for (std::int64_t i = 3; i <= 40; i++)
    {
        v.push_back(i);
    }
    EXPECT_GT(arena.BytesAllocated(), before);
    ASSERT_EQ(v.size(), 40u);
    for (std::size_t i = 0; i < v.size(); i++)
    {
        EXPECT_EQ(v[i], static_cast<std::int64_t>(i + 1));
    }
    SmallVector<std::int64_t, 2, true> copy = v;
    // Erase and Insert shift the elements down and up again, which would show in the copy if it
    // shared storage. The size is 40 again afterwards, so 40 is the first index At must refuse.
    v.Erase(0);
    v.Insert(0, -5);
    EXPECT_EQ(copy.At(0), 1);
    EXPECT_EQ(v.At(0), -5);
    EXPECT_THROW(v.At(40), IndexOutOfRangeException);

    copy.assign(70, 9);
    ASSERT_EQ(copy.size(), 70u);
    EXPECT_EQ(copy[0], 9);
    EXPECT_EQ(copy[69], 9);
    EXPECT_EQ(v.size(), 40u);
}

TEST(ArenaSmallVectorTest, GrowingWithoutACurrentArenaFails)
{
    // No ArenaScope is open here. The one inline element needs no arena, but the second does, and
    // the failed push must leave the size at 1.
    SmallVector<int, 1, true> v{1};
    EXPECT_THROW(v.push_back(2), InvalidOperationException);
    EXPECT_EQ(v.size(), 1u);
}

// The arena set must enumerate exactly like the heap set after any mix of
// inserts and removals (holes, refills, growth past the hashing limit).
TEST(ArenaOrderedSetTest, EnumeratesLikeTheHeapSetThroughRandomEdits)
{
    Arena arena;
    ArenaScope scope(arena);
    // A fixed seed and plain remainders instead of a distribution give the same edits on every
    // run, so a failing step can be reached again.
    std::mt19937 random(12345);
    // With 3 values nearly every edit meets a duplicate or a hole; with 200 the sets grow large.
    for (int range : {3, 12, 200})
    {
        SCOPED_TRACE(range);
        OrderedSet<int> heap;
        // The rule written out: values keep their places, a removal leaves
        // a hole, and an insert fills the most recent hole first.
        std::vector<std::optional<int>> modelSlots;
        // Used as a stack of slot indices, newest at the back. From 5, 6, 7, removing 5 and then 7
        // leaves holes 0 and 2; adding 9 fills slot 2 and adding 8 fills slot 0, which reads 8, 6,
        // 9.
        std::vector<std::size_t> modelHoles;
        auto modelAdd = [&](int value) {
            // An empty optional never equals an int, so the search passes over holes.
            if (std::find(modelSlots.begin(), modelSlots.end(), value) != modelSlots.end())
            {
                return;
            }
            if (modelHoles.empty())
            {
                modelSlots.push_back(value);
                return;
            }
            modelSlots[modelHoles.back()] = value;
            modelHoles.pop_back();
        };
        auto modelRemove = [&](int value) {
            auto at = std::find(modelSlots.begin(), modelSlots.end(), value);
            if (at != modelSlots.end())
            {
                // The slot is emptied but not erased, so the indices already stored in modelHoles
                // stay right.
                at->reset();
                modelHoles.push_back(static_cast<std::size_t>(at - modelSlots.begin()));
            }
        };
        ArenaSet inArena;
        // Made by its first value; until then it reads as empty.
        LazyArenaSet<int> lazy;
        EXPECT_TRUE(lazy.Empty());
        EXPECT_FALSE(lazy.Contains(0));
        EXPECT_FALSE(lazy.Remove(0));
        EXPECT_TRUE(lazy.begin() == lazy.end());
        for (int step = 0; step < 2000; step++)
        {
            const int value = static_cast<int>(random() % static_cast<unsigned>(range));
            // About a third of the steps remove. Of the others, an absent value takes AddNew half
            // the time; the rest go through Add, which therefore meets both present and absent
            // values.
            if (random() % 3 == 0)
            {
                modelRemove(value);
                const bool removed = heap.Remove(value);
                ASSERT_EQ(removed, inArena.Remove(value));
                ASSERT_EQ(removed, lazy.Remove(value));
            }
            else if (!heap.Contains(value) && random() % 2 == 0)
            {
                // A value known to be absent goes in without a search, and
                // lands where a searching add puts it (holes included).
                modelAdd(value);
                heap.Add(value);
                inArena.AddNew(value);
                lazy.AddNew(value);
            }
            else
            {
                modelAdd(value);
                const bool added = heap.Add(value);
                ASSERT_EQ(added, inArena.Add(value));
                ASSERT_EQ(added, lazy.Add(value));
            }
            // Comparing after each step, not just at the end, names the first edit at which the
            // order diverges.
            const std::vector<int> expected(heap.begin(), heap.end());
            std::vector<int> modelValues;
            for (const std::optional<int>& slot : modelSlots)
            {
                if (slot)
                {
                    modelValues.push_back(*slot);
                }
            }
            ASSERT_EQ(modelValues, expected) << "step " << step;
            ASSERT_EQ(expected, std::vector<int>(inArena.begin(), inArena.end())) << "step " << step;
            ASSERT_EQ(expected, std::vector<int>(lazy.begin(), lazy.end())) << "step " << step;
            ASSERT_EQ(heap.Count(), lazy.Count());
        }
        inArena.Clear();
        EXPECT_TRUE(inArena.Empty());
        EXPECT_FALSE(inArena.Contains(0));
        lazy.Clear();
        EXPECT_TRUE(lazy.Empty());
    }
}

} // namespace
