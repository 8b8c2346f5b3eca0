#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Spv::Builder
{

// Walks UTF-8 text one code point at a time. Text reaching the builder is
// ASCII in practice; anything else still needs a defined reading, so a byte
// that does not start a well-formed sequence counts as one replacement
// character (U+FFFD) of its own.
class Utf8Reader
{
public:
    static constexpr char32_t Replacement = 0xFFFD;

    explicit Utf8Reader(std::string_view text) : text_(text) {}

    bool AtEnd() const { return position_ >= text_.size(); }

    char32_t Next()
    {
        auto byte = [this](std::size_t i) { return static_cast<std::uint8_t>(text_[i]); };
        std::uint8_t lead = byte(position_);
        if (lead < 0x80)
        {
            position_++;
            return lead;
        }
        std::size_t length;
        char32_t value;
        char32_t minimum;
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2, value = lead & 0x1F, minimum = 0x80;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3, value = lead & 0x0F, minimum = 0x800;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4, value = lead & 0x07, minimum = 0x10000;
        }
        else
        {
            position_++;
            return Replacement;
        }
        if (text_.size() - position_ < length)
        {
            position_++;
            return Replacement;
        }
        for (std::size_t i = 1; i < length; i++)
        {
            std::uint8_t continuation = byte(position_ + i);
            if ((continuation & 0xC0) != 0x80)
            {
                position_++;
                return Replacement;
            }
            value = (value << 6) | (continuation & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        {
            position_++;
            return Replacement;
        }
        position_ += length;
        return value;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

} // namespace Spv::Builder
