#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/OrderedSet.h"

#include <functional>

namespace Quelmar::Common
{

// An ordered set (see OrderedSet) kept in the current arena and made only
// when its first value goes in: an object that never gets a value costs a
// pointer, not a whole table. Like the arena-held set it stands for, it has
// no destructor to run.
template <typename T, typename Hash = std::hash<T>, typename Eq = std::equal_to<T>> class LazyArenaSet
{
    using Set = OrderedSet<T, Hash, Eq, true>;

public:
    using Iterator = typename Set::Iterator;

    LazyArenaSet() = default;
    LazyArenaSet(const LazyArenaSet&) = delete;
    LazyArenaSet& operator=(const LazyArenaSet&) = delete;

    std::size_t Count() const { return set_ ? set_->Count() : 0; }
    bool Empty() const { return !set_ || set_->Empty(); }
    bool Contains(const T& value) const { return set_ && set_->Contains(value); }
    // True when the value was not yet in the set.
    bool Add(const T& value) { return Made().Add(value); }
    // Adds a value the caller knows is not in the set, without a search.
    void AddNew(const T& value) { Made().AddNew(value); }
    bool Remove(const T& value) { return set_ && set_->Remove(value); }
    void Clear()
    {
        if (set_)
        {
            set_->Clear();
        }
    }

    Iterator begin() const { return Shown().begin(); }
    Iterator end() const { return Shown().end(); }

    // The first element in enumeration order; the set must not be empty.
    const T& First() const { return Shown().First(); }

private:
    Set& Made()
    {
        if (!set_)
        {
            set_ = Arena::RequireCurrent().New<Set>();
        }
        return *set_;
    }

    const Set& Shown() const
    {
        static const Set none{};
        return set_ ? *set_ : none;
    }

    Set* set_ = nullptr;
};

} // namespace Quelmar::Common
