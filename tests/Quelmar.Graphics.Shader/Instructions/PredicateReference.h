#pragma once

#include <cstdint>

// Reference model of how the compare instructions combine their result with
// the source predicate.
namespace KorvaneTest::PredicateReference
{

// BoolOp 0-2 combine (and, or, exclusive or), 3 passes the value through.
inline bool Combine(std::uint32_t op, bool value, bool pred)
{
    switch (op)
    {
    case 0:
        return value && pred;
    case 1:
        return value || pred;
    case 2:
        return value != pred;
    default:
        return value;
    }
}

} // namespace KorvaneTest::PredicateReference
