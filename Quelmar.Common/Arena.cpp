/*
 * Slow paths of a bump allocator. The inline Allocate in the header falls through to
 * AllocateInNewChunk, which points cursor_ and remaining_ at a new chunk, so whatever was left of
 * the old one is abandoned. An ArenaScope saves the arena it displaces and puts it back, so scopes
 * on one thread must end in reverse order.
 */
#include "Quelmar.Common/Arena.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Common/LargeChunkCache.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

namespace Quelmar::Common
{

Arena::~Arena()
{
    // All destructors run before a chunk is released, because the objects lie inside the chunks.
    for (auto it = destructors_.rbegin(); it != destructors_.rend(); ++it)
    {
        it->Destroy(it->Object);
    }
    for (const Chunk& chunk : chunks_)
    {
        if (chunk.Large)
        {
            LargeChunkCache::Process().Give(chunk.Data);
        }
        else
        {
            std::free(chunk.Data);
        }
    }
}

void* Arena::AllocateInNewChunk(std::size_t size, std::size_t alignment)
{
    const std::uintptr_t mask = alignment - 1;
    // Keeps size + alignment below from wrapping around.
    if (size > std::numeric_limits<std::size_t>::max() / 2 - alignment)
    {
        throw std::bad_alloc();
    }
    // Left uninitialised: every object is constructed in its storage.
    // Room for the record first, so it cannot fail to be kept once the chunk
    // is taken.
    if (chunks_.size() == chunks_.capacity())
    {
        chunks_.reserve(2 * chunks_.size() + 8);
    }
    // The extra alignment bytes cover the worst padding, which is alignment - 1.
    std::size_t chunkSize = size + alignment;
    if (chunkBytes_ >= LargeChunksFrom && chunkSize <= LargeChunkCache::ChunkSize)
    {
        chunkSize = LargeChunkCache::ChunkSize;
        chunks_.push_back({static_cast<std::byte*>(LargeChunkCache::Process().Take()), true});
    }
    else
    {
        chunkSize = std::max(ChunkSize, chunkSize);
        void* chunk = std::malloc(chunkSize);
        if (!chunk)
        {
            throw std::bad_alloc();
        }
        chunks_.push_back({static_cast<std::byte*>(chunk), false});
    }
    chunkBytes_ += chunkSize;
    cursor_ = chunks_.back().Data;
    remaining_ = chunkSize;
    // Distance to the next multiple of alignment: an address ending in 0x8 needs 8 bytes for
    // alignment 16.
    const auto padding = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(cursor_) & mask);
    std::byte* result = cursor_ + padding;
    cursor_ = result + size;
    remaining_ -= padding + size;
    bytesAllocated_ += size;
    return result;
}

void Arena::ThrowNoCurrent()
{
    throw InvalidOperationException("No translation arena is active on this thread.");
}

ArenaScope::ArenaScope(Arena& arena) : previous_(Arena::current_)
{
    Arena::current_ = &arena;
}

ArenaScope::~ArenaScope()
{
    Arena::current_ = previous_;
}

} // namespace Quelmar::Common
