#pragma once

#include "Quelmar.Common/SmallVector.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quelmar::Common
{

// Hash table that enumerates its entries in insertion order, with one rule
// for removals that all output of the translator relies on: a removed entry
// leaves a hole, and the next inserted entry fills the most recently made
// hole. Entries therefore keep their positions, and an insert after removals
// lands where the last removed entry was.
//
// Small tables (the common case for IR use sets) are searched linearly and
// never hash; a bucket index is built once the table grows.
//
// Iterators hold the table and a position, so they stay valid while the
// table grows; an entry removed during a walk is simply skipped.
//
// With InArena the table keeps all its storage in the current arena (see
// SmallVector): it then has no destructor to run. Entries must be
// trivially copyable.
template <typename Entry, typename Key, typename KeyOf, typename Hash, typename Eq, bool InArena = false>
class OrderedHashTable
{
    struct Slot
    {
        Entry Value;
        // Set once the table has a bucket index; a table searched linearly
        // has no use for it.
        std::uint32_t HashCode;
        // In use: the index of the next slot in the same bucket, or -1.
        // Free: -3 - (index of the next free slot), or -2 when it is the
        // last. (No flag of its own: a pointer's slot stays two words.)
        std::int32_t Next;

        bool Free() const { return Next <= LastFree; }
    };

    static constexpr std::int32_t LastFree = -2;

    static constexpr std::size_t LinearLimit = 8;

public:
    class Iterator
    {
    public:
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using reference = Entry&;
        using pointer = Entry*;
        using iterator_category = std::forward_iterator_tag;

        Iterator() = default;
        Iterator(const OrderedHashTable* table, std::size_t index) : table_(table), index_(index) { Skip(); }

        Entry& operator*() const { return const_cast<Entry&>(table_->slots_[index_].Value); }
        Entry* operator->() const { return &**this; }
        Iterator& operator++()
        {
            index_++;
            Skip();
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const Iterator& other) const
        {
            // end() stays the end while the table grows during a walk.
            bool atEnd = index_ >= table_->slots_.size();
            bool otherAtEnd = other.index_ >= other.table_->slots_.size();
            return atEnd || otherAtEnd ? atEnd == otherAtEnd : index_ == other.index_;
        }

    private:
        void Skip()
        {
            while (index_ < table_->slots_.size() && table_->slots_[index_].Free())
            {
                index_++;
            }
        }

        const OrderedHashTable* table_ = nullptr;
        std::size_t index_ = 0;
    };

    OrderedHashTable() = default;

    std::size_t Count() const { return slots_.size() - freeCount_; }
    bool Empty() const { return Count() == 0; }

    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, static_cast<std::size_t>(-1)); }

    Entry* Find(const Key& key)
    {
        std::int32_t index = IndexOf(key);
        return index < 0 ? nullptr : &slots_[index].Value;
    }
    const Entry* Find(const Key& key) const { return const_cast<OrderedHashTable*>(this)->Find(key); }
    bool Contains(const Key& key) const { return IndexOf(key) >= 0; }

    // Inserts the entry unless its key is present; returns the entry stored
    // under the key and whether it was inserted.
    std::pair<Entry*, bool> Insert(Entry entry)
    {
        std::int32_t found = IndexOf(KeyOf{}(entry));
        if (found >= 0)
        {
            return {&slots_[found].Value, false};
        }
        return {InsertNew(std::move(entry)), true};
    }

    // Inserts an entry whose key the caller knows is absent (the key of an
    // object made just now), without looking for it first; the entry lands
    // where Insert would put it. Returns the stored entry.
    Entry* InsertNew(Entry entry)
    {
        // The usual case, kept small enough to inline: a short table
        // searched linearly, without holes, takes one more slot.
        if (buckets_.empty() && freeCount_ == 0 && slots_.size() < LinearLimit)
        {
            slots_.push_back(Slot{std::move(entry), 0, -1});
            return &slots_[slots_.size() - 1].Value;
        }
        return InsertNewSlow(std::move(entry));
    }

    bool Remove(const Key& key)
    {
        std::int32_t index = IndexOf(key);
        if (index < 0)
        {
            return false;
        }
        if (!buckets_.empty())
        {
            Unlink(index);
        }
        Slot& slot = slots_[index];
        slot.Value = Entry{};
        slot.Next = freeCount_ > 0 ? LastFree - 1 - freeList_ : LastFree;
        freeList_ = index;
        freeCount_++;
        return true;
    }

    void Clear()
    {
        slots_.clear();
        buckets_.clear();
        freeList_ = -1;
        freeCount_ = 0;
    }

private:
    [[gnu::noinline]] Entry* InsertNewSlow(Entry entry)
    {
        // A table still searched linearly keeps no hash codes: Rehash works
        // them out when it builds the bucket index.
        std::uint32_t hashCode = buckets_.empty() ? 0 : HashOf(KeyOf{}(entry));
        std::int32_t index;
        if (freeCount_ > 0)
        {
            index = freeList_;
            freeList_ = LastFree - 1 - slots_[index].Next;
            freeCount_--;
            slots_[index] = Slot{std::move(entry), hashCode, -1};
        }
        else
        {
            index = static_cast<std::int32_t>(slots_.size());
            slots_.push_back(Slot{std::move(entry), hashCode, -1});
        }
        if (!buckets_.empty() || slots_.size() > LinearLimit)
        {
            if (buckets_.empty() || slots_.size() > buckets_.size())
            {
                Rehash();
            }
            else
            {
                Link(index);
            }
        }
        return &slots_[index].Value;
    }

    static std::uint32_t HashOf(const Key& key) { return static_cast<std::uint32_t>(Hash{}(key)); }

    std::int32_t IndexOf(const Key& key) const
    {
        if (buckets_.empty())
        {
            for (std::size_t i = 0; i < slots_.size(); i++)
            {
                if (!slots_[i].Free() && Eq{}(KeyOf{}(slots_[i].Value), key))
                {
                    return static_cast<std::int32_t>(i);
                }
            }
            return -1;
        }
        std::uint32_t hashCode = HashOf(key);
        for (std::int32_t i = buckets_[BucketOf(hashCode)]; i >= 0; i = slots_[i].Next)
        {
            if (slots_[i].HashCode == hashCode && Eq{}(KeyOf{}(slots_[i].Value), key))
            {
                return i;
            }
        }
        return -1;
    }

    void Link(std::int32_t index)
    {
        std::int32_t& head = buckets_[BucketOf(slots_[index].HashCode)];
        slots_[index].Next = head;
        head = index;
    }

    void Unlink(std::int32_t index)
    {
        std::int32_t* link = &buckets_[BucketOf(slots_[index].HashCode)];
        while (*link != index)
        {
            link = &slots_[*link].Next;
        }
        *link = slots_[index].Next;
    }

    // Bucket counts are powers of two, and a hash code picks its bucket by
    // the top bits of its product with the golden ratio: no division, and
    // codes that differ only in their high bits (or are multiples of a
    // power of two) still spread. Buckets only speed lookups; the order of
    // the entries is the order of their slots.
    std::size_t BucketOf(std::uint32_t hashCode) const
    {
        const int bits = std::countr_zero(buckets_.size());
        return static_cast<std::size_t>((std::uint64_t{hashCode} * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    }

    void Rehash()
    {
        const bool hadBuckets = !buckets_.empty();
        buckets_.assign(std::bit_ceil(std::max<std::size_t>(16, slots_.size() * 2)), -1);
        for (std::size_t i = 0; i < slots_.size(); i++)
        {
            if (!slots_[i].Free())
            {
                if (!hadBuckets)
                {
                    slots_[i].HashCode = HashOf(KeyOf{}(slots_[i].Value));
                }
                Link(static_cast<std::int32_t>(i));
            }
        }
    }

    // Tables of plain entries (pointer sets, the IR's use sets above all)
    // keep their first slots inline: most hold one or two entries and then
    // cost no allocation. (With one slot inline, the many values read twice
    // each took a grown copy, and large programs ran measurably slower;
    // three made every table larger for little more.)
    static constexpr std::size_t InlineSlots = 2;
    using Slots = std::conditional_t<std::is_trivially_copyable_v<Slot>, SmallVector<Slot, InlineSlots, InArena>,
                                     std::vector<Slot>>;
    static_assert(!InArena || std::is_trivially_copyable_v<Slot>, "arena tables hold trivially copyable entries");
    using Buckets = std::conditional_t<InArena, SmallVector<std::int32_t, 1, true>, std::vector<std::int32_t>>;

    Slots slots_;
    Buckets buckets_;
    std::int32_t freeList_ = -1;
    std::uint32_t freeCount_ = 0;
};

} // namespace Quelmar::Common
