/*
 * Validates UTF-8 by decoding one sequence at a time, the scan moving on by each length the
 * decoder returns until the end or a 0.
 */
#include "korvane_qelto/Utf8Text.h"

#include <cstdint>

namespace korvane_qelto
{

std::size_t Utf8Text::SequenceLength(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length;
    std::uint32_t value;
    std::uint32_t minimum;
    if (lead < 0x80)
    {
        return 1;
    }
    if ((lead & 0xE0) == 0xC0)
    {
        length = 2;
        value = lead & 0x1Fu;
        minimum = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
        length = 3;
        value = lead & 0x0Fu;
        minimum = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
        length = 4;
        value = lead & 0x07u;
        minimum = 0x10000;
    }
    else
    {
        // A continuation byte (0x80 to 0xBF) or 0xF8 and above cannot lead.
        return 0;
    }
    // Checked before the loop, which would otherwise read past the end of the text.
    if (text.size() - at < length)
    {
        return 0;
    }
    for (std::size_t i = 1; i < length; i++)
    {
        if ((byte(at + i) & 0xC0) != 0x80)
        {
            return 0;
        }
        value = value << 6 | (byte(at + i) & 0x3Fu);
    }
    // C0 80 decodes to 0, under its minimum of 0x80, so this overlong form is refused.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    {
        return 0;
    }
    return length;
}

bool Utf8Text::IsWellFormed(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();)
    {
        const std::size_t length = SequenceLength(text, at);
        if (length == 0)
        {
            return false;
        }
        at += length;
    }
    // Empty text gets here too and counts as well-formed.
    return true;
}

} // namespace korvane_qelto
