#pragma once

#include "Quelmar.Common/Exception.h"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <ranges>
#include <span>
#include <type_traits>

namespace Spv::Builder
{

// Read-only view of the trailing operand list of an emitter: accepts a
// braced list ({a, b}), a vector, an array or a span of T. It does not own
// its elements; they must outlive the call, which a braced list in the call
// expression does.
template <typename T> class Sequence
{
public:
    constexpr Sequence() = default;
    // The braced list's array lives until the end of the call expression,
    // which is as long as an emitter reads it (the same contract as a span
    // over a braced list).
    constexpr Sequence(std::initializer_list<T> list) : data_(std::data(list)), size_(list.size()) {}
    constexpr Sequence(std::span<const T> span) : data_(span.data()), size_(span.size()) {}
    template <typename R>
    requires(std::ranges::contiguous_range<const R>&& std::ranges::sized_range<const R>&&
                 std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<const R>>, T> &&
             !std::is_same_v<std::remove_cvref_t<R>, Sequence>) constexpr Sequence(const R& range)
        : data_(std::ranges::data(range)), size_(std::ranges::size(range))
    {
    }

    constexpr const T* begin() const { return data_; }
    constexpr const T* end() const { return data_ + size_; }
    constexpr std::size_t size() const { return size_; }
    constexpr bool empty() const { return size_ == 0; }

    const T& operator[](std::size_t index) const
    {
        if (index >= size_)
        {
            throw Quelmar::Common::IndexOutOfRangeException();
        }
        return data_[index];
    }

private:
    const T* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace Spv::Builder
