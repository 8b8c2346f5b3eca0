#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>

namespace Quelmar::Common
{

namespace Detail
{

// The elements of a SmallVector: inline while there are at most N, then in
// grown storage whose address takes the inline room (the inline elements
// are copied out first), so a vector is no larger than its inline elements,
// the pointer and two counts.
template <typename T, std::size_t N> struct SmallVectorElements
{
    SmallVectorElements() = default;
    SmallVectorElements(const SmallVectorElements&) = delete;
    SmallVectorElements& operator=(const SmallVectorElements&) = delete;
    union
    {
        T Inline[N]{};
        T* Grown;
    };
    std::uint32_t Size = 0;
    std::uint32_t Capacity = N;
};

// Grown storage is freed by the destructor on the heap and left to the arena
// otherwise. A base class rather than two constrained destructors, which
// not every compiler in use here accepts yet.
template <typename T, std::size_t N, bool InArena> struct SmallVectorStorage : SmallVectorElements<T, N>
{
    ~SmallVectorStorage()
    {
        if (this->Capacity > N)
        {
            delete[] this->Grown;
        }
    }
};

template <typename T, std::size_t N> struct SmallVectorStorage<T, N, true> : SmallVectorElements<T, N>
{
};

} // namespace Detail

// A vector of trivially copyable elements that keeps up to N of them inline,
// so the usual short operand lists cost no heap allocation. Indexing with
// At() is checked; operator[] is for loops over a known range.
//
// With InArena, storage beyond the inline elements comes from the current
// arena (see ArenaScope) and is never freed on its own: such a vector has
// no destructor to run, so arena objects made only of such members need no
// teardown. It must not outlive the arena that was current when it grew.
template <typename T, std::size_t N, bool InArena = false> class SmallVector : Detail::SmallVectorStorage<T, N, InArena>
{
    static_assert(std::is_trivially_copyable_v<T>, "SmallVector holds trivially copyable values");

public:
    SmallVector() = default;
    SmallVector(std::initializer_list<T> values)
    {
        Assign(std::span<const T>(values.begin(), values.size()));
    }
    explicit SmallVector(std::span<const T> values) { Assign(values); }
    SmallVector(const SmallVector& other) : Detail::SmallVectorStorage<T, N, InArena>()
    {
        Assign(std::span<const T>(other.data(), other.size()));
    }
    SmallVector& operator=(const SmallVector& other)
    {
        if (this != &other)
        {
            this->Size = 0;
            Assign(std::span<const T>(other.data(), other.size()));
        }
        return *this;
    }

    std::size_t size() const { return this->Size; }
    bool empty() const { return this->Size == 0; }
    T* data() { return this->Capacity > N ? this->Grown : this->Inline; }
    const T* data() const { return this->Capacity > N ? this->Grown : this->Inline; }
    T* begin() { return data(); }
    T* end() { return data() + this->Size; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + this->Size; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    operator std::span<const T>() const { return {data(), this->Size}; }

    T& At(std::size_t i)
    {
        if (i >= this->Size)
        {
            throw IndexOutOfRangeException();
        }
        return data()[i];
    }
    const T& At(std::size_t i) const { return const_cast<SmallVector*>(this)->At(i); }

    // The values must not lie in this vector: growing reuses its inline room.
    void Assign(std::span<const T> values)
    {
        Reserve(values.size());
        std::copy(values.begin(), values.end(), data());
        this->Size = static_cast<std::uint32_t>(values.size());
    }

    void push_back(T value)
    {
        Reserve(std::size_t{this->Size} + 1);
        data()[this->Size++] = value;
    }

    // Inserts before position i (0 to size()).
    void Insert(std::size_t i, T value)
    {
        if (i > this->Size)
        {
            throw IndexOutOfRangeException();
        }
        Reserve(std::size_t{this->Size} + 1);
        T* d = data();
        std::memmove(static_cast<void*>(d + i + 1), d + i, (this->Size - i) * sizeof(T));
        d[i] = value;
        this->Size++;
    }

    void Erase(std::size_t i)
    {
        if (i >= this->Size)
        {
            throw IndexOutOfRangeException();
        }
        T* d = data();
        std::memmove(static_cast<void*>(d + i), d + i + 1, (this->Size - i - 1) * sizeof(T));
        this->Size--;
    }

    void clear() { this->Size = 0; }

    // Holds `count` copies of the value.
    void assign(std::size_t count, T value)
    {
        Reserve(count);
        std::fill_n(data(), count, value);
        this->Size = static_cast<std::uint32_t>(count);
    }

private:
    void Reserve(std::size_t count)
    {
        if (count > this->Capacity)
        {
            Grow(count);
        }
    }

    // Out of line: the inline room or the room grown before almost always
    // suffices, and every push_back stays a test and a store.
    [[gnu::noinline]] void Grow(std::size_t count)
    {
        // Sizes are kept in 32 bits: it keeps the hot node types small.
        constexpr std::size_t Limit = std::numeric_limits<std::uint32_t>::max();
        if (count > Limit)
        {
            throw ArgumentOutOfRangeException("count");
        }
        std::size_t capacity = std::min(std::max<std::size_t>(count, std::size_t{this->Capacity} * 2), Limit);
        T* grown;
        if constexpr (InArena)
        {
            grown = static_cast<T*>(Arena::RequireCurrent().Allocate(capacity * sizeof(T), alignof(T)));
        }
        else
        {
            grown = new T[capacity];
        }
        if (this->Size > 0)
        {
            std::memcpy(static_cast<void*>(grown), data(), std::size_t{this->Size} * sizeof(T));
        }
        if constexpr (!InArena)
        {
            if (this->Capacity > N)
            {
                delete[] this->Grown;
            }
        }
        this->Grown = grown;
        this->Capacity = static_cast<std::uint32_t>(capacity);
    }
};

} // namespace Quelmar::Common
