#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace Quelmar::Common
{

// Blocks of ChunkSize bytes, aligned to their size, that the system may back
// with large pages: a large program's nodes are reached in no particular
// order, and with small pages most of those reads also miss the address
// translation cache. Freed blocks are kept, up to a bound, for the next
// translation: taking one back costs neither a mapping nor page faults. One
// cache serves every thread of the process.
class LargeChunkCache
{
public:
    static constexpr std::size_t ChunkSize = 2 * 1024 * 1024;
    // What the process keeps for later; blocks beyond it go back to the
    // system.
    static constexpr std::size_t KeptChunks = 32;

    static LargeChunkCache& Process();

    LargeChunkCache() = default;
    LargeChunkCache(const LargeChunkCache&) = delete;
    LargeChunkCache& operator=(const LargeChunkCache&) = delete;
    ~LargeChunkCache();

    // A block of ChunkSize bytes, uninitialised; std::bad_alloc when the
    // system has none.
    void* Take();
    void Give(void* chunk);

    std::size_t KeptCount();

private:
    static void* Map();
    static void Unmap(void* chunk);

    std::mutex mutex_;
    std::vector<void*> kept_;
};

} // namespace Quelmar::Common
