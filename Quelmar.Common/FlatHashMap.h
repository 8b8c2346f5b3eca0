#pragma once

#include "Quelmar.Common/Exception.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quelmar::Common
{

// A lookup table for the per-node and per-value maps of a pass, which are
// asked for on every visit and never enumerated, so they keep no order and
// nothing can depend on one. Open addressing over one array of key/value
// slots: no allocation per entry, and a lookup walks adjacent slots instead
// of a bucket index and a separate entry array. Keys are pointers or
// unsigned integers; the zero key is kept apart, since zero marks a free
// slot. Entries are never removed; Clear keeps the storage for the next use.
template <typename TKey, typename TValue> class FlatHashMap
{
    static_assert(std::is_pointer_v<TKey> || std::is_unsigned_v<TKey>,
                  "keys are pointers or unsigned integers");

public:
    using Key = TKey;
    using Value = TValue;

    FlatHashMap() = default;
    // Room for `count` keys before the table grows.
    explicit FlatHashMap(std::size_t count) { Reserve(count); }

    // Makes room for `count` keys without growing on the way.
    void Reserve(std::size_t count)
    {
        if (count > (std::size_t{1} << 40))
        {
            throw ArgumentOutOfRangeException("count");
        }
        while (slots_.size() / 2 < count)
        {
            Grow();
        }
    }

    // Adds the key; false (and the table unchanged) when it is present.
    bool TryAdd(Key key, Value value)
    {
        auto [stored, added] = Insert(key);
        if (added)
        {
            *stored = value;
        }
        return added;
    }

    // The value under the key; a new key gets a value-initialised one.
    Value& GetOrAdd(Key key) { return *Insert(key).first; }

    // The value under the key, or null when absent.
    Value* TryGetValue(Key key)
    {
        if (key == Key{})
        {
            return hasZeroKey_ ? &zeroKeyValue_ : nullptr;
        }
        if (slots_.empty())
        {
            return nullptr;
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = FirstSlot(key);; i = (i + 1) & mask)
        {
            Slot& slot = slots_[i];
            if (slot.K == key)
            {
                return &slot.V;
            }
            if (slot.K == Key{})
            {
                return nullptr;
            }
        }
    }

    const Value* TryGetValue(Key key) const { return const_cast<FlatHashMap*>(this)->TryGetValue(key); }

    // The value under the key; a missing key is a KeyNotFoundException.
    Value& At(Key key)
    {
        Value* value = TryGetValue(key);
        if (value == nullptr)
        {
            throw KeyNotFoundException();
        }
        return *value;
    }

    bool Contains(Key key) const { return TryGetValue(key) != nullptr; }
    std::size_t Count() const { return count_; }

    void Clear()
    {
        if (count_ != 0)
        {
            for (Slot& slot : slots_)
            {
                slot = {};
            }
        }
        count_ = 0;
        hasZeroKey_ = false;
        zeroKeyValue_ = Value{};
    }

private:
    struct Slot
    {
        Key K{};
        Value V{};
    };

    // The value stored under the key, added value-initialised when the key
    // is new, and whether it was added.
    std::pair<Value*, bool> Insert(Key key)
    {
        if (key == Key{})
        {
            const bool added = !hasZeroKey_;
            if (added)
            {
                hasZeroKey_ = true;
                zeroKeyValue_ = Value{};
                count_++;
            }
            return {&zeroKeyValue_, added};
        }
        // At most half the slots are taken, so every probe meets a free one.
        if ((count_ + 1) * 2 > slots_.size())
        {
            Grow();
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = FirstSlot(key);; i = (i + 1) & mask)
        {
            Slot& slot = slots_[i];
            if (slot.K == key)
            {
                return {&slot.V, false};
            }
            if (slot.K == Key{})
            {
                slot = {key, Value{}};
                count_++;
                return {&slot.V, true};
            }
        }
    }

    static constexpr std::size_t InitialSlots = 64;

    std::size_t FirstSlot(Key key) const
    {
        std::uint64_t bits;
        if constexpr (std::is_pointer_v<TKey>)
        {
            bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
        }
        else
        {
            bits = static_cast<std::uint64_t>(key);
        }
        bits ^= bits >> 31;
        bits *= 0x9E3779B97F4A7C15ull;
        bits ^= bits >> 29;
        return static_cast<std::size_t>(bits) & (slots_.size() - 1);
    }

    void Grow()
    {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? InitialSlots : old.size() * 2, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& entry : old)
        {
            if (entry.K == Key{})
            {
                continue;
            }
            std::size_t i = FirstSlot(entry.K);
            while (slots_[i].K != Key{})
            {
                i = (i + 1) & mask;
            }
            slots_[i] = entry;
        }
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    bool hasZeroKey_ = false;
    Value zeroKeyValue_{};
};

} // namespace Quelmar::Common
