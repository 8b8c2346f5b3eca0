#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quelmar::Common
{

// Whether an arena object has nothing to release when the arena goes: it is
// trivially destructible, or it names itself as ArenaNoTeardown (a class
// that only has a virtual destructor to run, its members all trivially
// destructible or kept in the arena). The name is matched against the exact
// type, so a subclass with members of its own does not inherit it.
template <typename T>
concept ArenaNeedsNoTeardown =
    std::is_trivially_destructible_v<T> ||
    (requires { typename T::ArenaNoTeardown; } && std::is_same_v<typename T::ArenaNoTeardown, T>);

// Owns the objects of one translation (IR nodes, operands, AST nodes). The
// object graphs they form have cycles, so nothing is reference counted:
// everything lives until the arena goes, and then is destroyed in reverse
// order of creation.
class Arena
{
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();

    template <typename T, typename... Args> T* New(Args&&... args)
    {
        void* memory = Allocate(sizeof(T), alignof(T));
        T* object = new (memory) T(std::forward<Args>(args)...);
        if constexpr (!ArenaNeedsNoTeardown<T>)
        {
            destructors_.push_back({object, [](void* p) { static_cast<T*>(p)->~T(); }});
        }
        // An object that keeps parts of its own in the arena it lives in is
        // told which one that is.
        if constexpr (requires { object->PlacedIn(*this); })
        {
            object->PlacedIn(*this);
        }
        return object;
    }

    // Raw storage that lives as long as the arena; never destroyed. The
    // common case, room left in the current chunk, stays inline.
    void* Allocate(std::size_t size, std::size_t alignment)
    {
        // Alignments are powers of two, as the language guarantees.
        const std::uintptr_t mask = alignment - 1;
        const auto padding = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(cursor_) & mask);
        if (cursor_ && size <= remaining_ && padding <= remaining_ - size)
        {
            std::byte* result = cursor_ + padding;
            cursor_ = result + size;
            remaining_ -= padding + size;
            bytesAllocated_ += size;
            return result;
        }
        return AllocateInNewChunk(size, alignment);
    }

    // Bytes handed out so far (for tests and statistics).
    std::size_t BytesAllocated() const { return bytesAllocated_; }

    // The arena that New objects of the running translation go to on this
    // thread, or null. Set for a scope by ArenaScope.
    static Arena* Current() { return current_; }
    static Arena& RequireCurrent()
    {
        if (!current_)
        {
            ThrowNoCurrent();
        }
        return *current_;
    }

private:
    friend class ArenaScope;

    void* AllocateInNewChunk(std::size_t size, std::size_t alignment);
    [[noreturn]] static void ThrowNoCurrent();

    static inline thread_local Arena* current_ = nullptr;

    struct Destructor
    {
        void* Object;
        void (*Destroy)(void*);
    };

    static constexpr std::size_t ChunkSize = 64 * 1024;
    // Once an arena holds this much it grows by the large chunks of
    // LargeChunkCache.
    static constexpr std::size_t LargeChunksFrom = 1024 * 1024;

    struct Chunk
    {
        std::byte* Data;
        bool Large;
    };

    std::vector<Chunk> chunks_;
    std::size_t chunkBytes_ = 0;
    std::byte* cursor_ = nullptr;
    std::size_t remaining_ = 0;
    std::size_t bytesAllocated_ = 0;
    std::vector<Destructor> destructors_;
};

// Makes an arena the current one of this thread for the scope's lifetime,
// restoring the previous one afterwards.
class ArenaScope
{
public:
    explicit ArenaScope(Arena& arena);
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;
    ~ArenaScope();

private:
    Arena* previous_;
};

} // namespace Quelmar::Common

namespace Quelmar::Common
{

// Creates an object in the current arena of this thread.
template <typename T, typename... Args> T* New(Args&&... args)
{
    return Arena::RequireCurrent().New<T>(std::forward<Args>(args)...);
}

// Hash for pointer keys: mixes the address bits so aligned pointers spread
// over the buckets.
struct PointerHash
{
    template <typename T> std::size_t operator()(T* pointer) const
    {
        auto bits = reinterpret_cast<std::uintptr_t>(pointer);
        bits ^= bits >> 17;
        bits *= 0xed5ad4bbU;
        bits ^= bits >> 11;
        return static_cast<std::size_t>(bits);
    }
};

} // namespace Quelmar::Common
