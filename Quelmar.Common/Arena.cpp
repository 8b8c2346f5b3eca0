#include "Quelmar.Common/Arena.h"

#include "Quelmar.Common/Exception.h"

#include <algorithm>

namespace Quelmar::Common
{

namespace
{
thread_local Arena* currentArena = nullptr;
}

Arena::~Arena()
{
    for (auto it = destructors_.rbegin(); it != destructors_.rend(); ++it)
    {
        it->Destroy(it->Object);
    }
}

void* Arena::Allocate(std::size_t size, std::size_t alignment)
{
    // Alignments are powers of two, as the language guarantees.
    const std::uintptr_t mask = alignment - 1;
    std::size_t padding = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(cursor_) & mask);
    if (!cursor_ || padding + size > remaining_)
    {
        std::size_t chunkSize = std::max(ChunkSize, size + alignment);
        // Left uninitialised: every object is constructed in its storage.
        chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(chunkSize));
        cursor_ = chunks_.back().get();
        remaining_ = chunkSize;
        padding = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(cursor_) & mask);
    }
    std::byte* result = cursor_ + padding;
    cursor_ = result + size;
    remaining_ -= padding + size;
    bytesAllocated_ += size;
    return result;
}

Arena* Arena::Current()
{
    return currentArena;
}

Arena& Arena::RequireCurrent()
{
    if (!currentArena)
    {
        throw InvalidOperationException("No translation arena is active on this thread.");
    }
    return *currentArena;
}

ArenaScope::ArenaScope(Arena& arena) : previous_(currentArena)
{
    currentArena = &arena;
}

ArenaScope::~ArenaScope()
{
    currentArena = previous_;
}

} // namespace Quelmar::Common
