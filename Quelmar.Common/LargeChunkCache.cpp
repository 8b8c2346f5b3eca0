/*
 * Hands out aligned chunks from a mutex-guarded stack and asks the system for a new one when the
 * stack is empty. A chunk given back goes onto the stack, or to the system once the stack is full.
 * The lock covers the stack alone, so mapping and unmapping hold up no other thread.
 */
#include "Quelmar.Common/LargeChunkCache.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Quelmar::Common
{

LargeChunkCache& LargeChunkCache::Process()
{
    // Never destroyed: arenas of other static objects may give chunks back
    // during exit.
    static LargeChunkCache* cache = new LargeChunkCache();
    return *cache;
}

LargeChunkCache::~LargeChunkCache()
{
    for (void* chunk : kept_)
    {
        Unmap(chunk);
    }
}

void* LargeChunkCache::Take()
{
    {
        std::lock_guard lock(mutex_);
        if (!kept_.empty())
        {
            // The chunk returned last goes out first, with its old contents still in it.
            void* chunk = kept_.back();
            kept_.pop_back();
            return chunk;
        }
    }
    return Map();
}

void LargeChunkCache::Give(void* chunk)
{
    if (!chunk)
    {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (kept_.size() < KeptChunks)
        {
            kept_.push_back(chunk);
            return;
        }
    }
    Unmap(chunk);
}

std::size_t LargeChunkCache::KeptCount()
{
    std::lock_guard lock(mutex_);
    return kept_.size();
}

#if defined(__linux__)

void* LargeChunkCache::Map()
{
    // Twice the size is mapped so that an aligned block lies inside; the
    // rest is unmapped again.
    void* mapped = ::mmap(nullptr, 2 * ChunkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
    {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    // Rounding up by mask needs ChunkSize to be a power of two. A start of 0x300000 gives
    // 0x400000, which leaves 0x100000 bytes to cut off in front and as many behind.
    const std::uintptr_t aligned = (start + ChunkSize - 1) & ~std::uintptr_t{ChunkSize - 1};
    if (aligned > start)
    {
        ::munmap(mapped, aligned - start);
    }
    const std::uintptr_t tail = start + 2 * ChunkSize - (aligned + ChunkSize);
    if (tail > 0)
    {
        ::munmap(reinterpret_cast<void*>(aligned + ChunkSize), tail);
    }
    // Only advice: without large pages the block works the same.
    ::madvise(reinterpret_cast<void*>(aligned), ChunkSize, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void LargeChunkCache::Unmap(void* chunk)
{
    ::munmap(chunk, ChunkSize);
}

#else

void* LargeChunkCache::Map()
{
    // aligned_alloc wants a size that is a multiple of the alignment; passing ChunkSize for both
    // meets that.
    void* chunk = std::aligned_alloc(ChunkSize, ChunkSize);
    if (!chunk)
    {
        throw std::bad_alloc();
    }
    return chunk;
}

void LargeChunkCache::Unmap(void* chunk)
{
    std::free(chunk);
}

#endif

} // namespace Quelmar::Common
