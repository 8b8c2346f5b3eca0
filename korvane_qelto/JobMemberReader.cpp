/*
 * Looks up members of parsed JSON objects, checks their type and words the failures. The member
 * readers all go through Find, which turns a missing member and a null one into the same null
 * pointer, so they only have to tell absent from mistyped. Integers and strings then pass to
 * ToInt32 or ToString along with the text from Describe, and the required readers wrap the
 * optional ones. No state is kept, and the returned pointers refer into the caller's JSON, so they
 * hold only while it is neither changed nor destroyed.
 */
#include "korvane_qelto/JobMemberReader.h"

#include "korvane_qelto/Utf8Text.h"

#include "Quelmar.Common/Exception.h"

#include <limits>

namespace korvane_qelto
{

using Quelmar::Common::JsonException;
using Quelmar::Common::KeyNotFoundException;
using Quelmar::Common::OverflowException;

namespace
{

// Inserts `what` as it stands, so text taken from a job must have gone through Shown first, as
// Describe does.
[[noreturn]] void WrongType(std::string_view what, std::string_view expected)
{
    std::string message = "The ";
    message += what;
    message += " must be ";
    message += expected;
    message += ".";
    throw JsonException(std::move(message));
}

} // namespace

// For "stage" in "mesh" this gives member "mesh.stage", without a leading article because the
// callers put "The " in front.
std::string JobMemberReader::Describe(std::string_view name, std::string_view owner)
{
    std::string text = "member \"";
    if (!owner.empty())
    {
        text += Shown(owner);
        text += ".";
    }
    text += Shown(name);
    text += "\"";
    return text;
}

// An escaped character counts as one, so the result can be longer than `maxCharacters`. The limit
// is tested only while text remains: exactly 80 characters come back whole, and an 81st brings the
// "...".
std::string JobMemberReader::Shown(std::string_view text, std::size_t maxCharacters)
{
    std::string shown;
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); characters++)
    {
        if (characters == maxCharacters)
        {
            shown += "...";
            break;
        }
        std::size_t length = Utf8Text::SequenceLength(text, at);
        auto byte = static_cast<unsigned char>(text[at]);
        // The C1 controls U+0080 to U+009F (C2 80 to C2 9F) start terminal
        // sequences too.
        const bool c1Control = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        // A byte that starts no valid sequence is escaped alone, so the loop still advances and
        // decoding resumes at the next byte. A line feed becomes \x0A, and the pair C2 85 becomes
        // \xC2\x85.
        if (length == 0 || byte < 0x20 || byte == 0x7F || c1Control)
        {
            static constexpr char digits[] = "0123456789ABCDEF";
            for (std::size_t i = 0; i < (c1Control ? 2u : 1u); i++)
            {
                auto escaped = static_cast<unsigned char>(text[at + i]);
                shown += "\\x";
                shown += digits[escaped >> 4];
                shown += digits[escaped & 0xF];
            }
            at += c1Control ? 2 : 1;
            continue;
        }
        shown.append(text.substr(at, length));
        at += length;
    }
    return shown;
}

const JobMemberReader::Json* JobMemberReader::Find(const Json& object, std::string_view name)
{
    if (!object.is_object())
    {
        return nullptr;
    }
    auto it = object.find(std::string(name));
    if (it == object.end() || it->is_null())
    {
        return nullptr;
    }
    return &*it;
}

// A mistyped flag such as 1 or "true" reads as false here, where Boolean would fail the job.
bool JobMemberReader::Flag(const Json& object, std::string_view name)
{
    const Json* value = Find(object, name);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Keeps absent apart from false, so that callers choose the default: "debug" falls back to true,
// "reduced" to false.
std::optional<bool> JobMemberReader::Boolean(const Json& object, std::string_view name, std::string_view owner)
{
    const Json* value = Find(object, name);
    if (value == nullptr)
    {
        return std::nullopt;
    }
    if (!value->is_boolean())
    {
        WrongType(Describe(name, owner), "true or false");
    }
    return value->get<bool>();
}

std::optional<std::int32_t> JobMemberReader::Int32(const Json& object, std::string_view name, std::string_view owner)
{
    const Json* value = Find(object, name);
    if (value == nullptr)
    {
        return std::nullopt;
    }
    return ToInt32(*value, Describe(name, owner));
}

std::optional<std::string> JobMemberReader::String(const Json& object, std::string_view name, std::string_view owner)
{
    const Json* value = Find(object, name);
    if (value == nullptr)
    {
        return std::nullopt;
    }
    return ToString(*value, Describe(name, owner));
}

const JobMemberReader::Json* JobMemberReader::Object(const Json& object, std::string_view name,
                                                     std::string_view owner)
{
    const Json* value = Find(object, name);
    if (value != nullptr && !value->is_object())
    {
        WrongType(Describe(name, owner), "an object");
    }
    return value;
}

const JobMemberReader::Json* JobMemberReader::Array(const Json& object, std::string_view name,
                                                    std::string_view owner)
{
    const Json* value = Find(object, name);
    if (value != nullptr && !value->is_array())
    {
        WrongType(Describe(name, owner), "an array");
    }
    return value;
}

// A mistyped or oversized value already throws inside Int32, so only an absent or null member
// reaches the throw below.
std::int32_t JobMemberReader::RequiredInt32(const Json& object, std::string_view name, std::string_view owner)
{
    std::optional<std::int32_t> value = Int32(object, name, owner);
    if (!value)
    {
        throw KeyNotFoundException("The required " + Describe(name, owner) + " is missing.");
    }
    return *value;
}

std::string JobMemberReader::RequiredString(const Json& object, std::string_view name, std::string_view owner)
{
    std::optional<std::string> value = String(object, name, owner);
    if (!value)
    {
        throw KeyNotFoundException("The required " + Describe(name, owner) + " is missing.");
    }
    return std::move(*value);
}

std::int32_t JobMemberReader::ToInt32(const Json& value, std::string_view what)
{
    // Only whole JSON numbers count: 3.0 or 1e2 parse as floating point and
    // are refused like any other non-integer.
    if (value.is_number_unsigned())
    {
        // Unsigned values must be handled first, because is_number_integer is true for them too.
        // Read as signed, 18446744073709551615 would become -1 and pass the range check.
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        {
            throw OverflowException("The " + std::string(what) + " does not fit 32 bits.");
        }
        return static_cast<std::int32_t>(number);
    }
    // Holds parsed negative numbers and also values stored from a signed integer, as SetShared
    // does, so both bounds are needed.
    if (value.is_number_integer())
    {
        auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        {
            throw OverflowException("The " + std::string(what) + " does not fit 32 bits.");
        }
        return static_cast<std::int32_t>(number);
    }
    // Whole numbers too large for 64 bits end here as well, since the parser stores them as
    // floating point.
    WrongType(what, "an integer");
}

// Nothing is converted: the number 5 is refused, not turned into "5".
std::string JobMemberReader::ToString(const Json& value, std::string_view what)
{
    if (!value.is_string())
    {
        WrongType(what, "a string");
    }
    return value.get<std::string>();
}

} // namespace korvane_qelto
