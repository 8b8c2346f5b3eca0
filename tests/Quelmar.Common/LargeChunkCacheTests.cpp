#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/LargeChunkCache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

using Quelmar::Common::Arena;
using Quelmar::Common::LargeChunkCache;

bool IsAligned(const void* pointer, std::size_t alignment)
{
    return reinterpret_cast<std::uintptr_t>(pointer) % alignment == 0;
}

TEST(LargeChunkCacheTest, HandsOutAlignedWholeChunksAndReusesWhatItKeeps)
{
    LargeChunkCache cache;
    void* first = cache.Take();
    ASSERT_TRUE(IsAligned(first, LargeChunkCache::ChunkSize));
    // Every byte is usable.
    std::memset(first, 0xA5, LargeChunkCache::ChunkSize);
    EXPECT_EQ(static_cast<unsigned char*>(first)[LargeChunkCache::ChunkSize - 1], 0xA5);

    cache.Give(first);
    EXPECT_EQ(cache.KeptCount(), 1u);
    EXPECT_EQ(cache.Take(), first);
    EXPECT_EQ(cache.KeptCount(), 0u);
    cache.Give(first);
}

TEST(LargeChunkCacheTest, KeepsNoMoreThanItsBound)
{
    LargeChunkCache cache;
    std::vector<void*> taken;
    for (std::size_t i = 0; i < LargeChunkCache::KeptChunks + 3; i++)
    {
        taken.push_back(cache.Take());
    }
    for (void* chunk : taken)
    {
        cache.Give(chunk);
    }
    EXPECT_EQ(cache.KeptCount(), LargeChunkCache::KeptChunks);
    cache.Give(nullptr);
    EXPECT_EQ(cache.KeptCount(), LargeChunkCache::KeptChunks);
}

// A large arena moves on to large chunks: objects keep their alignment and
// their contents across the switch, requests larger than a chunk still get
// storage of their own, and the chunks go back to the process cache.
TEST(LargeChunkCacheTest, ArenaGrowsIntoLargeChunksAndGivesThemBack)
{
    const std::size_t keptBefore = LargeChunkCache::Process().KeptCount();
    std::size_t keptWhileAlive = 0;
    {
        Arena arena;
        std::vector<std::uint64_t*> values;
        for (std::uint64_t i = 0; i < 600000; i++)
        {
            auto* value = static_cast<std::uint64_t*>(arena.Allocate(sizeof(std::uint64_t), alignof(std::uint64_t)));
            ASSERT_TRUE(IsAligned(value, alignof(std::uint64_t)));
            *value = i * 2654435761u;
            values.push_back(value);
            if (i % 1000 == 0)
            {
                auto* odd = static_cast<char*>(arena.Allocate(3, 1));
                std::memset(odd, 1, 3);
                ASSERT_TRUE(IsAligned(arena.Allocate(64, 64), 64));
            }
        }
        void* huge = arena.Allocate(3 * LargeChunkCache::ChunkSize, 16);
        std::memset(huge, 0, 3 * LargeChunkCache::ChunkSize);
        for (std::uint64_t i = 0; i < values.size(); i++)
        {
            ASSERT_EQ(*values[i], i * 2654435761u) << i;
        }
        EXPECT_GE(arena.BytesAllocated(), 600000 * sizeof(std::uint64_t));
        // The arena took its large chunks from the cache, kept ones first.
        keptWhileAlive = LargeChunkCache::Process().KeptCount();
        EXPECT_TRUE(keptWhileAlive < keptBefore || keptBefore == 0);
    }
    EXPECT_GT(LargeChunkCache::Process().KeptCount(), keptWhileAlive);
    EXPECT_GE(LargeChunkCache::Process().KeptCount(), keptBefore);
}

} // namespace
