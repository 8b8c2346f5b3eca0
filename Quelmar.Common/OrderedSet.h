#pragma once

#include "Quelmar.Common/OrderedHashTable.h"

namespace Quelmar::Common
{

// Set that enumerates in insertion order; see OrderedHashTable for the rule
// after removals. With InArena the set keeps its storage in the current
// arena and has no destructor to run (see OrderedHashTable).
template <typename T, typename Hash = std::hash<T>, typename Eq = std::equal_to<T>, bool InArena = false>
class OrderedSet
{
    struct Identity
    {
        const T& operator()(const T& value) const { return value; }
    };
    using Table = OrderedHashTable<T, T, Identity, Hash, Eq, InArena>;

public:
    using Iterator = typename Table::Iterator;

    std::size_t Count() const { return table_.Count(); }
    bool Empty() const { return table_.Empty(); }
    bool Contains(const T& value) const { return table_.Contains(value); }
    // True when the value was not yet in the set.
    bool Add(const T& value) { return table_.Insert(value).second; }
    // Adds a value the caller knows is not in the set (an object made just
    // now, say) without looking for it first.
    void AddNew(const T& value) { table_.InsertNew(value); }
    bool Remove(const T& value) { return table_.Remove(value); }
    void Clear() { table_.Clear(); }

    Iterator begin() const { return table_.begin(); }
    Iterator end() const { return table_.end(); }

    // The first element in enumeration order; the set must not be empty.
    const T& First() const { return *begin(); }

private:
    Table table_;
};

} // namespace Quelmar::Common
