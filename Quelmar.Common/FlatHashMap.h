#pragma once

#include "Quelmar.Common/Exception.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace Quelmar::Common
{

// Map from 64-bit keys to small plain values in one open-addressed array:
// no allocation per entry and no pointer chasing on lookups. It has no
// enumeration, so nothing can depend on an order of its entries; it is
// meant for lookup tables of a pass that are thrown away with it. Entries
// are never removed.
template <typename T> class FlatHashMap
{
    static_assert(std::is_trivially_copyable_v<T>, "FlatHashMap holds trivially copyable values");

    struct Slot
    {
        std::uint64_t Key;
        T Value;
        bool Used;
    };

public:
    FlatHashMap() = default;
    // Room for about `count` entries before the table grows.
    explicit FlatHashMap(std::size_t count) { Reserve(count); }

    std::size_t Count() const { return count_; }

    T* Find(std::uint64_t key)
    {
        if (slots_.empty())
        {
            return nullptr;
        }
        for (std::size_t i = Home(key);; i = (i + 1) & mask_)
        {
            Slot& slot = slots_[i];
            if (!slot.Used)
            {
                return nullptr;
            }
            if (slot.Key == key)
            {
                return &slot.Value;
            }
        }
    }
    const T* Find(std::uint64_t key) const { return const_cast<FlatHashMap*>(this)->Find(key); }

    // The value stored under the key, value-initialised when it is new.
    T& GetOrAdd(std::uint64_t key)
    {
        if ((count_ + 1) * 2 > slots_.size())
        {
            Reserve(count_ + 1);
        }
        for (std::size_t i = Home(key);; i = (i + 1) & mask_)
        {
            Slot& slot = slots_[i];
            if (!slot.Used)
            {
                slot = Slot{key, T{}, true};
                count_++;
                return slot.Value;
            }
            if (slot.Key == key)
            {
                return slot.Value;
            }
        }
    }

    void Reserve(std::size_t count)
    {
        // At most half the slots are used, so probe runs stay short.
        if (count > (std::size_t{1} << 40))
        {
            throw ArgumentOutOfRangeException("count");
        }
        std::size_t capacity = 16;
        while (capacity < count * 2)
        {
            capacity *= 2;
        }
        if (capacity <= slots_.size())
        {
            return;
        }
        std::vector<Slot> old(capacity, Slot{0, T{}, false});
        old.swap(slots_);
        mask_ = capacity - 1;
        for (const Slot& slot : old)
        {
            if (slot.Used)
            {
                std::size_t i = Home(slot.Key);
                while (slots_[i].Used)
                {
                    i = (i + 1) & mask_;
                }
                slots_[i] = slot;
            }
        }
    }

private:
    std::size_t Home(std::uint64_t key) const
    {
        key ^= key >> 33;
        key *= 0xff51afd7ed558ccdULL;
        key ^= key >> 33;
        return static_cast<std::size_t>(key) & mask_;
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

} // namespace Quelmar::Common
