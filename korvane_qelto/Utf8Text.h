#pragma once

#include <cstddef>
#include <string_view>

namespace korvane_qelto
{

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short.
class Utf8Text
{
public:
    Utf8Text() = delete;

    // The length of the well-formed sequence at `at` (at < text.size()), 0
    // when there is none.
    static std::size_t SequenceLength(std::string_view text, std::size_t at);
    static bool IsWellFormed(std::string_view text);
};

} // namespace korvane_qelto
