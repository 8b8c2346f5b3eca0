/*
 * Pairs an owned copy of a text with its hash, computed once at construction, so a map lookup need
 * not read the text again to find a bucket. Equality goes by the text alone, so a hash collision
 * cannot merge two names.
 */
#pragma once

#include "Spv.Builder/DeterministicHashCode.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Spv::Builder
{

// Map key of an extended-instruction set name, hashed deterministically.
class DeterministicStringKey
{
public:
    DeterministicStringKey() = default;
    explicit DeterministicStringKey(std::string_view text)
        : text_(text), hashCode_(DeterministicHashCode::GetHashCode(text))
    {
    }

    const std::string& Text() const { return text_; }
    bool Equals(const DeterministicStringKey& other) const { return text_ == other.text_; }
    std::int32_t GetHashCode() const { return hashCode_; }

    bool operator==(const DeterministicStringKey& other) const { return Equals(other); }

private:
    std::string text_;
    std::int32_t hashCode_ = 0;
};

} // namespace Spv::Builder

template <> struct std::hash<Spv::Builder::DeterministicStringKey>
{
    std::size_t operator()(const Spv::Builder::DeterministicStringKey& key) const
    {
        // Going through unsigned keeps a negative hash from sign-extending: -1 becomes 0xFFFFFFFF.
        return static_cast<std::uint32_t>(key.GetHashCode());
    }
};
