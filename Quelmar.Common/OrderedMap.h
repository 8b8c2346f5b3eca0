#pragma once

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Common/OrderedHashTable.h"

namespace Quelmar::Common
{

template <typename K, typename V> struct KeyValuePair
{
    K Key{};
    V Value{};
};

// Map that enumerates in insertion order; see OrderedHashTable for the rule
// after removals. Replacing the value of a present key keeps its position.
template <typename K, typename V, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
class OrderedMap
{
    struct KeyOf
    {
        const K& operator()(const KeyValuePair<K, V>& pair) const { return pair.Key; }
    };
    using Table = OrderedHashTable<KeyValuePair<K, V>, K, KeyOf, Hash, Eq>;

public:
    using Iterator = typename Table::Iterator;

    std::size_t Count() const { return table_.Count(); }
    bool Empty() const { return table_.Empty(); }
    bool ContainsKey(const K& key) const { return table_.Contains(key); }

    // Adds the pair when the key is new; returns false (and changes nothing)
    // when it is present.
    bool TryAdd(const K& key, V value) { return table_.Insert({key, std::move(value)}).second; }

    // Inserts or replaces.
    void Set(const K& key, V value)
    {
        auto [entry, inserted] = table_.Insert({key, value});
        if (!inserted)
        {
            entry->Value = std::move(value);
        }
    }

    V* TryGetValue(const K& key)
    {
        auto* entry = table_.Find(key);
        return entry ? &entry->Value : nullptr;
    }
    const V* TryGetValue(const K& key) const
    {
        auto* entry = table_.Find(key);
        return entry ? &entry->Value : nullptr;
    }

    // The value under the key; a missing key is a KeyNotFoundException.
    V& At(const K& key)
    {
        V* value = TryGetValue(key);
        if (!value)
        {
            throw KeyNotFoundException();
        }
        return *value;
    }
    const V& At(const K& key) const { return const_cast<OrderedMap*>(this)->At(key); }

    bool Remove(const K& key) { return table_.Remove(key); }
    void Clear() { table_.Clear(); }

    Iterator begin() const { return table_.begin(); }
    Iterator end() const { return table_.end(); }

private:
    Table table_;
};

} // namespace Quelmar::Common
