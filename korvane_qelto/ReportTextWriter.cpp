/*
 * Builds indented JSON text by appending to one string as the caller opens containers, names
 * members and writes values. A stack with one flag per open container gives both the indentation
 * depth and whether a comma is due. Each name and value first passes through BeforeValue, which
 * places separators and line ends. Begin and End calls must pair up, and inside an object each
 * value must follow its Name. Strings are decoded from UTF-8 and escaped to ASCII on the way in.
 */
#include "korvane_qelto/ReportTextWriter.h"

#include <charconv>

namespace korvane_qelto
{

namespace
{

void AppendUnicodeEscape(std::string& out, std::uint32_t unit)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    out += "\\u";
    out += digits[(unit >> 12) & 0xF];
    out += digits[(unit >> 8) & 0xF];
    out += digits[(unit >> 4) & 0xF];
    out += digits[unit & 0xF];
}

// Decodes one UTF-8 sequence at `at`; advances `at`. Malformed, overlong,
// surrogate and out-of-range sequences give U+FFFD for their first byte.
std::uint32_t NextCodePoint(std::string_view text, std::size_t& at)
{
    constexpr std::uint32_t replacement = 0xFFFD;
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::uint8_t lead = byte(at);
    std::size_t length;
    std::uint32_t value;
    std::uint32_t minimum;
    if (lead < 0x80)
    {
        at++;
        return lead;
    }
    if ((lead & 0xE0) == 0xC0)
    {
        length = 2;
        value = lead & 0x1F;
        // The smallest value that needs this length. The check after decoding uses it to refuse
        // overlong forms: C0 80 decodes to 0, which is below 0x80.
        minimum = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    }
    else
    {
        at++;
        return replacement;
    }
    // Compares the bytes left, so a sequence cut off by the end of the text is never read past it.
    if (text.size() - at < length)
    {
        at++;
        return replacement;
    }
    for (std::size_t i = 1; i < length; i++)
    {
        std::uint8_t next = byte(at + i);
        if ((next & 0xC0) != 0x80)
        {
            // Steps over the lead byte only, so the byte that broke the sequence is decoded
            // afresh: E2 41 42 gives U+FFFD, then "AB".
            at++;
            return replacement;
        }
        // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
        value = value << 6 | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    {
        at++;
        return replacement;
    }
    at += length;
    return value;
}

// Printable ASCII that stands for itself in a quoted string.
bool IsPlain(unsigned char c)
{
    switch (c)
    {
    case '\\':
    case '"':
    case '&':
    case '\'':
    case '+':
    case '<':
    case '>':
    case '`':
        return false;
    default:
        return c >= 0x20 && c <= 0x7E;
    }
}

} // namespace

void ReportTextWriter::AppendQuoted(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t at = 0; at < text.size();)
    {
        // Printable ASCII that needs no escape goes over as one run.
        std::size_t run = at;
        // Testing single bytes is enough, because every byte of a multi-byte UTF-8 sequence is
        // 0x80 or above and ends the run.
        while (run < text.size() && IsPlain(static_cast<unsigned char>(text[run])))
        {
            run++;
        }
        if (run != at)
        {
            out.append(text.data() + at, run - at);
            at = run;
            continue;
        }
        std::uint32_t c = NextCodePoint(text, at);
        switch (c)
        {
        case '\b':
            out += "\\b";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '"':
        case '&':
        case '\'':
        case '+':
        case '<':
        case '>':
        case '`':
            AppendUnicodeEscape(out, c);
            continue;
        default:
            break;
        }
        if (c < 0x20 || c > 0x7E)
        {
            if (c >= 0x10000)
            {
                // JSON escapes hold UTF-16 units, so this becomes a surrogate pair. For U+1F600, v
                // is 0xF600: the high ten bits 0x3D give D83D and the low ten bits 0x200 give
                // DE00.
                std::uint32_t v = c - 0x10000;
                AppendUnicodeEscape(out, 0xD800 | (v >> 10));
                AppendUnicodeEscape(out, 0xDC00 | (v & 0x3FF));
            }
            else
            {
                AppendUnicodeEscape(out, c);
            }
            continue;
        }
        out += static_cast<char>(c);
    }
    out += '"';
}

void ReportTextWriter::NewLine()
{
    text_ += "\r\n";
    // The depth is the number of open containers, so callers push or pop before calling this to
    // get the right indentation.
    text_.append(hasItems_.size() * 2, ' ');
}

void ReportTextWriter::BeforeValue()
{
    if (afterName_)
    {
        // The value goes on the same line as its name, and Name has already written the comma and
        // line end for the pair.
        afterName_ = false;
        return;
    }
    // A value outside any container gets no separator or line end.
    if (!hasItems_.empty())
    {
        if (hasItems_.back())
        {
            text_ += ',';
        }
        hasItems_.back() = true;
        NewLine();
    }
}

void ReportTextWriter::BeginObject()
{
    BeforeValue();
    text_ += '{';
    hasItems_.push_back(false);
}

void ReportTextWriter::EndObject()
{
    bool hadItems = hasItems_.back();
    // Popped before NewLine so that the closing brace lines up with the line that opened the
    // container. An empty container skips the line end and stays "{}".
    hasItems_.pop_back();
    if (hadItems)
    {
        NewLine();
    }
    text_ += '}';
}

void ReportTextWriter::BeginArray()
{
    BeforeValue();
    text_ += '[';
    hasItems_.push_back(false);
}

void ReportTextWriter::EndArray()
{
    bool hadItems = hasItems_.back();
    hasItems_.pop_back();
    if (hadItems)
    {
        NewLine();
    }
    text_ += ']';
}

void ReportTextWriter::Name(std::string_view name)
{
    // The comma and line end belong before the name. The flag is set only after this call, or the
    // name itself would be taken for the value.
    BeforeValue();
    AppendQuoted(text_, name);
    text_ += ": ";
    afterName_ = true;
}

void ReportTextWriter::String(std::string_view text)
{
    BeforeValue();
    AppendQuoted(text_, text);
}

void ReportTextWriter::Null()
{
    BeforeValue();
    text_ += "null";
}

void ReportTextWriter::Integer(std::int64_t value)
{
    BeforeValue();
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof(digits), value);
    text_.append(digits, result.ptr);
}

void ReportTextWriter::Boolean(bool value)
{
    BeforeValue();
    text_ += value ? "true" : "false";
}

} // namespace korvane_qelto
