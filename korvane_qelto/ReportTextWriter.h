#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_qelto
{

// Writes the resource report's JSON text: two blanks of indentation per
// level, CR LF line ends, one member or element per line, a blank after each
// colon, "[]" and "{}" for empty containers and no line end after the last
// brace. Strings come out as pure ASCII: besides the usual two-character
// escapes, every control character, everything above 0x7E and the
// characters " & ' + < > ` are written as \uXXXX (upper-case hex, UTF-16
// code units), so the file survives any host text handling and can be
// pasted into HTML or scripts unchanged.
class ReportTextWriter
{
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the current object.
    void Name(std::string_view name);

    void String(std::string_view text);
    void Null();
    void Integer(std::int64_t value);
    void Boolean(bool value);

    // Shorthands for a named member.
    void Member(std::string_view name, std::string_view text)
    {
        Name(name);
        String(text);
    }
    void Member(std::string_view name, std::int64_t value)
    {
        Name(name);
        Integer(value);
    }
    void MemberBoolean(std::string_view name, bool value)
    {
        Name(name);
        Boolean(value);
    }

    const std::string& Text() const { return text_; }

    // A JSON string literal of `text` with the escapes above. Bytes that are
    // not valid UTF-8 are written as U+FFFD.
    static void AppendQuoted(std::string& out, std::string_view text);

private:
    void BeforeValue();
    void NewLine();

    std::string text_;
    // Per open container: whether it has an element yet.
    std::vector<bool> hasItems_;
    bool afterName_ = false;
};

} // namespace korvane_qelto
