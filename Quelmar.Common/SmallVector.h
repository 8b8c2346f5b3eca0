#pragma once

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

// A vector of trivially copyable elements that keeps up to N of them inline,
// so the usual short operand lists cost no heap allocation. Indexing with
// At() is checked; operator[] is for loops over a known range.
template <typename T, std::size_t N> class SmallVector
{
    static_assert(std::is_trivially_copyable_v<T>, "SmallVector holds trivially copyable values");

public:
    SmallVector() = default;
    SmallVector(std::initializer_list<T> values)
    {
        Assign(std::span<const T>(values.begin(), values.size()));
    }
    explicit SmallVector(std::span<const T> values) { Assign(values); }
    SmallVector(const SmallVector& other) { Assign(std::span<const T>(other.data(), other.size())); }
    SmallVector& operator=(const SmallVector& other)
    {
        if (this != &other)
        {
            size_ = 0;
            Assign(std::span<const T>(other.data(), other.size()));
        }
        return *this;
    }
    ~SmallVector() = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return heap_ ? heap_.get() : inline_; }
    const T* data() const { return heap_ ? heap_.get() : inline_; }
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
        std::unique_ptr<T[]> grown(new T[capacity]);
        std::copy(data(), data() + size_, grown.get());
        heap_ = std::move(grown);
        capacity_ = static_cast<std::uint32_t>(capacity);
    }

    T inline_[N]{};
    std::unique_ptr<T[]> heap_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = N;
};

} // namespace Quelmar::Common
