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

// The grown storage of a SmallVector: freed by its destructor on the heap,
// left to the arena otherwise. A base class rather than two constrained
// destructors, which not every compiler in use here accepts yet.
template <typename T, bool InArena> struct SmallVectorHeap
{
    SmallVectorHeap() = default;
    SmallVectorHeap(const SmallVectorHeap&) = delete;
    SmallVectorHeap& operator=(const SmallVectorHeap&) = delete;
    ~SmallVectorHeap() { delete[] Heap; }
    T* Heap = nullptr;
};

template <typename T> struct SmallVectorHeap<T, true>
{
    SmallVectorHeap() = default;
    SmallVectorHeap(const SmallVectorHeap&) = delete;
    SmallVectorHeap& operator=(const SmallVectorHeap&) = delete;
    T* Heap = nullptr;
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
template <typename T, std::size_t N, bool InArena = false> class SmallVector : Detail::SmallVectorHeap<T, InArena>
{
    static_assert(std::is_trivially_copyable_v<T>, "SmallVector holds trivially copyable values");

public:
    SmallVector() = default;
    SmallVector(std::initializer_list<T> values)
    {
        Assign(std::span<const T>(values.begin(), values.size()));
    }
    explicit SmallVector(std::span<const T> values) { Assign(values); }
    SmallVector(const SmallVector& other) : Detail::SmallVectorHeap<T, InArena>()
    {
        Assign(std::span<const T>(other.data(), other.size()));
    }
    SmallVector& operator=(const SmallVector& other)
    {
        if (this != &other)
        {
            size_ = 0;
            Assign(std::span<const T>(other.data(), other.size()));
        }
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return this->Heap ? this->Heap : inline_; }
    const T* data() const { return this->Heap ? this->Heap : inline_; }
    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    operator std::span<const T>() const { return {data(), size_}; }

    T& At(std::size_t i)
    {
        if (i >= size_)
        {
            throw IndexOutOfRangeException();
        }
        return data()[i];
    }
    const T& At(std::size_t i) const { return const_cast<SmallVector*>(this)->At(i); }

    void Assign(std::span<const T> values)
    {
        Reserve(values.size());
        std::copy(values.begin(), values.end(), data());
        size_ = static_cast<std::uint32_t>(values.size());
    }

    void push_back(T value)
    {
        Reserve(std::size_t{size_} + 1);
        data()[size_++] = value;
    }

    // Inserts before position i (0 to size()).
    void Insert(std::size_t i, T value)
    {
        if (i > size_)
        {
            throw IndexOutOfRangeException();
        }
        Reserve(std::size_t{size_} + 1);
        T* d = data();
        std::memmove(static_cast<void*>(d + i + 1), d + i, (size_ - i) * sizeof(T));
        d[i] = value;
        size_++;
    }

    void Erase(std::size_t i)
    {
        if (i >= size_)
        {
            throw IndexOutOfRangeException();
        }
        T* d = data();
        std::memmove(static_cast<void*>(d + i), d + i + 1, (size_ - i - 1) * sizeof(T));
        size_--;
    }

    void clear() { size_ = 0; }

    // Holds `count` copies of the value.
    void assign(std::size_t count, T value)
    {
        Reserve(count);
        std::fill_n(data(), count, value);
        size_ = static_cast<std::uint32_t>(count);
    }

private:
    void Reserve(std::size_t count)
    {
        if (count <= capacity_)
        {
            return;
        }
        // Sizes are kept in 32 bits: it keeps the hot node types small.
        constexpr std::size_t Limit = std::numeric_limits<std::uint32_t>::max();
        if (count > Limit)
        {
            throw ArgumentOutOfRangeException("count");
        }
        std::size_t capacity = std::min(std::max<std::size_t>(count, std::size_t{capacity_} * 2), Limit);
        T* grown;
        if constexpr (InArena)
        {
            grown = static_cast<T*>(Arena::RequireCurrent().Allocate(capacity * sizeof(T), alignof(T)));
        }
        else
        {
            grown = new T[capacity];
        }
        if (size_ > 0)
        {
            std::memcpy(static_cast<void*>(grown), data(), std::size_t{size_} * sizeof(T));
        }
        if constexpr (!InArena)
        {
            delete[] this->Heap;
        }
        this->Heap = grown;
        capacity_ = static_cast<std::uint32_t>(capacity);
    }

    T inline_[N]{};
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = N;
};

} // namespace Quelmar::Common
