#include "Quelmar.Common/Arena.h"

#include "Quelmar.Common/Exception.h"

#include <algorithm>
#include <limits>
#include <new>

namespace Quelmar::Common
{

Arena::~Arena()
{
    for (auto it = destructors_.rbegin(); it != destructors_.rend(); ++it)
    {
        it->Destroy(it->Object);
    }
}

void* Arena::AllocateInNewChunk(std::size_t size, std::size_t alignment)
{
    const std::uintptr_t mask = alignment - 1;
    if (size > std::numeric_limits<std::size_t>::max() / 2 - alignment)
    {
        throw std::bad_alloc();
    }
    std::size_t chunkSize = std::max(ChunkSize, size + alignment);
    // Left uninitialised: every object is constructed in its storage.
    chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(chunkSize));
    cursor_ = chunks_.back().get();
    remaining_ = chunkSize;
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
