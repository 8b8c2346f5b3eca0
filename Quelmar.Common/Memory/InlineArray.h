#pragma once

#include "Quelmar.Common/Exception.h"

#include <array>
#include <cstddef>

namespace Quelmar::Common::Memory
{

// Fixed-size array held inline in its owner, with checked indexing: the
// indices come from guest data more often than not.
template <typename T, std::size_t N> struct InlineArray
{
    std::array<T, N> Items{};

    static constexpr std::size_t Length = N;

    T& operator[](std::size_t index)
    {
        if (index >= N)
        {
            throw IndexOutOfRangeException();
        }
        return Items[index];
    }
    const T& operator[](std::size_t index) const { return const_cast<InlineArray&>(*this)[index]; }

    T* begin() { return Items.data(); }
    T* end() { return Items.data() + N; }
    const T* begin() const { return Items.data(); }
    const T* end() const { return Items.data() + N; }

    bool operator==(const InlineArray&) const = default;
};

template <typename T> using Array8 = InlineArray<T, 8>;
template <typename T> using Array32 = InlineArray<T, 32>;

} // namespace Quelmar::Common::Memory
