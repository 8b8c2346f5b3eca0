#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane_qelto
{

// The one place where members of jobs and requests are read, so that every
// reader follows the same rules:
// - a member holding null is absent;
// - a flag is true only for the literal true;
// - any other member must have its stated JSON type, else the job fails;
//   an integer must be a whole JSON number that fits 32 bits;
// - a required member that is absent fails the job.
// Failures are JsonException (wrong type), OverflowException (integer out of
// range) and KeyNotFoundException (required member missing); their messages
// name the member by `owner.name` when an owner is given.
class JobMemberReader
{
public:
    using Json = nlohmann::ordered_json;

    JobMemberReader() = delete;

    // The member's value, or null when it is absent or JSON null. `object`
    // must be a JSON object.
    static const Json* Find(const Json& object, std::string_view name);

    static bool Flag(const Json& object, std::string_view name);

    static std::optional<bool> Boolean(const Json& object, std::string_view name, std::string_view owner = {});
    static std::optional<std::int32_t> Int32(const Json& object, std::string_view name, std::string_view owner = {});
    static std::optional<std::string> String(const Json& object, std::string_view name, std::string_view owner = {});
    // An object member; absent when missing or null, a failure for another
    // type.
    static const Json* Object(const Json& object, std::string_view name, std::string_view owner = {});
    static const Json* Array(const Json& object, std::string_view name, std::string_view owner = {});

    static std::int32_t RequiredInt32(const Json& object, std::string_view name, std::string_view owner = {});
    static std::string RequiredString(const Json& object, std::string_view name, std::string_view owner = {});

    // Conversions of a value already found; `what` names it in messages
    // (for example "member \"size\"" or "element 2 of \"local\"").
    static std::int32_t ToInt32(const Json& value, std::string_view what);
    static std::string ToString(const Json& value, std::string_view what);

    // "member \"name\"" or "member \"owner.name\"", both parts as Shown
    // gives them.
    static std::string Describe(std::string_view name, std::string_view owner = {});

    // Text taken from a job for a failure message: control characters (C0,
    // DEL and C1) and bytes that are not UTF-8 as \xNN, cut after
    // `maxCharacters` with "...", so that a message stays one readable line.
    static constexpr std::size_t MaxShownCharacters = 80;
    static std::string Shown(std::string_view text, std::size_t maxCharacters = MaxShownCharacters);
};

} // namespace korvane_qelto
