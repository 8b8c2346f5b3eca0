#include "korvane_qelto/JobObject.h"

#include "Quelmar.Common/Exception.h"
#include "korvane_qelto/JobMemberReader.h"

#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvane_qelto
{

using Quelmar::Common::ArgumentOutOfRangeException;
using Quelmar::Common::FormatException;
using Quelmar::Common::JsonException;

namespace
{

bool IsWhiteSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
    {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f')
    {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F')
    {
        return c - 'A' + 10;
    }
    return -1;
}

// A parse error message shows the text's last token, which can be long,
// broken UTF-8 or control characters: keep it readable and short.
std::string ShownParseError(std::string_view message)
{
    // Messages that quote no token in the usual place ("number overflow
    // parsing '...'") are only kept from running on.
    constexpr std::size_t longestMessage = 300;
    constexpr std::string_view lastRead = "last read: '";
    std::size_t start = message.find(lastRead);
    if (start == std::string_view::npos)
    {
        return JobMemberReader::Shown(message, longestMessage);
    }
    start += lastRead.size();
    // The token ends at the last "'" that precedes the optional
    // "; expected ..." part.
    std::size_t end = message.rfind("'; expected");
    if (end == std::string_view::npos || end < start)
    {
        end = message.rfind('\'');
    }
    if (end == std::string_view::npos || end < start)
    {
        return JobMemberReader::Shown(message, longestMessage);
    }
    std::string text(message.substr(0, start));
    std::string_view token = message.substr(start, end - start);
    constexpr std::size_t tail = 40;
    if (token.size() > tail)
    {
        // The end of the token is where the parser stopped.
        std::size_t cut = token.size() - tail;
        while (cut < token.size() && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80)
        {
            cut++;
        }
        text += "...";
        token.remove_prefix(cut);
    }
    text += JobMemberReader::Shown(token);
    // What follows is the parser's own "; expected ..." or, when the token
    // itself holds that text, the rest of the token: shown the same way.
    text += JobMemberReader::Shown(message.substr(end), longestMessage);
    return text;
}

// Builds the value as the parser reads it, with two guards against what a
// host may send. Nesting deeper than MaxJsonDepth is refused before a deeper
// level is built: copying or destroying the value would recurse as deep.
// Counting costs nothing per value, where a parse callback makes the end of
// every object scan its parent. And the names of a large object are looked
// up in a hash index while it is read: the ordered object searches its
// members one by one for every new name, so an object of a hundred thousand
// members took seconds and one that fills a request line took most of an
// hour. A repeated name keeps its first place and takes its last value, as
// with the ordered object's own insertion.
class JsonValueBuilder
{
public:
    using Json = JobObject::Json;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    JsonValueBuilder(Json& root, std::string_view what) : root_(root), what_(what) {}

    bool null() { return Scalar(nullptr); }
    bool boolean(bool value) { return Scalar(value); }
    bool number_integer(number_integer_t value) { return Scalar(value); }
    bool number_unsigned(number_unsigned_t value) { return Scalar(value); }
    bool number_float(number_float_t value, const string_t& /*text*/) { return Scalar(value); }
    bool string(string_t& value) { return Scalar(value); }
    bool binary(binary_t& value) { return Scalar(std::move(value)); }
    bool start_object(std::size_t /*size*/)
    {
        Enter();
        open_.push_back({Add(Json::value_t::object), {}});
        return true;
    }
    bool key(string_t& name)
    {
        Level& level = open_.back();
        // The ordered object's vector of members, without its searches.
        Json::object_t::Container& members = *level.Value->get_ptr<Json::object_t*>();
        if (members.size() < IndexedFrom)
        {
            for (auto& member : members)
            {
                if (member.first == name)
                {
                    element_ = &member.second;
                    return true;
                }
            }
        }
        else
        {
            if (level.Index.empty())
            {
                for (std::size_t i = 0; i < members.size(); i++)
                {
                    level.Index.emplace(members[i].first, i);
                }
            }
            const auto [found, added] = level.Index.try_emplace(name, members.size());
            if (!added)
            {
                element_ = &members[found->second].second;
                return true;
            }
        }
        members.emplace_back(name, nullptr);
        element_ = &members.back().second;
        return true;
    }
    bool end_object()
    {
        return Leave();
    }
    bool start_array(std::size_t /*size*/)
    {
        Enter();
        open_.push_back({Add(Json::value_t::array), {}});
        return true;
    }
    bool end_array()
    {
        return Leave();
    }
    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& error)
    {
        throw error;
    }

private:
    // Objects smaller than this are searched member by member.
    static constexpr std::size_t IndexedFrom = 16;

    struct Level
    {
        Json* Value = nullptr;
        // Member name -> position, for objects of IndexedFrom members or more.
        std::unordered_map<std::string, std::size_t> Index;
    };

    template <class Value>
    bool Scalar(Value&& value)
    {
        Add(std::forward<Value>(value));
        return true;
    }

    // Places a new value: the root, the next element of the open array, or
    // the member of the open object whose name was read last.
    template <class Value>
    Json* Add(Value&& value)
    {
        if (open_.empty())
        {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& parent = *open_.back().Value;
        if (parent.is_array())
        {
            Json::array_t& elements = *parent.get_ptr<Json::array_t*>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *element_ = Json(std::forward<Value>(value));
        return element_;
    }

    void Enter()
    {
        if (depth_ >= JobObject::MaxJsonDepth)
        {
            throw JsonException("The " + std::string(what_) + " nests deeper than " +
                                std::to_string(JobObject::MaxJsonDepth) + " levels.");
        }
        depth_++;
    }
    bool Leave()
    {
        depth_--;
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::string_view what_;
    std::vector<Level> open_;
    Json* element_ = nullptr;
    int depth_ = 0;
};

} // namespace

JobObject::JobObject(Json json) : json_(std::move(json))
{
    if (!json_.is_object())
    {
        throw JsonException("A job must be a JSON object.");
    }
}

std::optional<std::string> JobObject::Key() const
{
    std::optional<std::string> key = JobMemberReader::String(json_, "key");
    if (key && key->find_first_of("\r\n") != std::string::npos)
    {
        throw FormatException("The job key contains a line break.");
    }
    // A null character cuts a file name short and a reply line for many
    // readers.
    if (key && key->find('\0') != std::string::npos)
    {
        throw FormatException("The job key contains a null character.");
    }
    return key;
}

std::string JobObject::Code() const
{
    return JobMemberReader::RequiredString(json_, "code");
}

bool JobObject::Sm86() const
{
    return JobMemberReader::Flag(json_, "sm86");
}

std::optional<std::int32_t> JobObject::Size() const
{
    return JobMemberReader::Int32(json_, "size");
}

std::optional<std::vector<std::uint8_t>> JobObject::C1() const
{
    std::optional<std::string> text = JobMemberReader::String(json_, "c1");
    if (!text)
    {
        return std::nullopt;
    }
    return DecodeHex(*text, JobMemberReader::Describe("c1"));
}

std::optional<std::array<std::int32_t, 3>> JobObject::Nvn2Table() const
{
    const Json* table = JobMemberReader::Find(json_, "nvn2_table");
    if (table == nullptr || !table->is_array() || table->size() != 3)
    {
        return std::nullopt;
    }
    std::array<std::int32_t, 3> handles{};
    for (std::size_t i = 0; i < handles.size(); i++)
    {
        handles[i] =
            JobMemberReader::ToInt32((*table)[i], "element " + std::to_string(i) + " of member \"nvn2_table\"");
    }
    return handles;
}

std::optional<JobObject::MeshMembers> JobObject::Mesh() const
{
    const Json* mesh = JobMemberReader::Find(json_, "mesh");
    if (mesh == nullptr || !mesh->is_object())
    {
        return std::nullopt;
    }
    MeshMembers members;
    members.Stage = JobMemberReader::RequiredInt32(*mesh, "stage", "mesh");
    members.Threads = JobMemberReader::RequiredInt32(*mesh, "threads", "mesh");
    members.MaxVertices = JobMemberReader::RequiredInt32(*mesh, "maxv", "mesh");
    members.MaxPrimitives = JobMemberReader::RequiredInt32(*mesh, "maxp", "mesh");
    members.Topology = JobMemberReader::RequiredInt32(*mesh, "topo", "mesh");
    members.Payload = JobMemberReader::RequiredInt32(*mesh, "payload", "mesh");
    members.Task = JobMemberReader::Flag(*mesh, "task");
    if (members.Stage != 6 && members.Stage != 7)
    {
        throw ArgumentOutOfRangeException("mesh.stage", "The mesh stage must be 6 (task) or 7 (mesh).");
    }
    if (members.Threads <= 0)
    {
        throw ArgumentOutOfRangeException("mesh.threads", "The thread count must be positive.");
    }
    if (members.Payload < 0)
    {
        throw ArgumentOutOfRangeException("mesh.payload", "The payload size must not be negative.");
    }
    return members;
}

std::optional<std::string> JobObject::Stage() const
{
    return JobMemberReader::String(json_, "stage");
}

std::optional<std::int32_t> JobObject::LocalMem() const
{
    return JobMemberReader::Int32(json_, "local_mem");
}

std::optional<std::string> JobObject::LoweredOut() const
{
    return JobMemberReader::String(json_, "lowered_out");
}

bool JobObject::Debug() const
{
    return JobMemberReader::Boolean(json_, "debug").value_or(true);
}

std::optional<std::string> JobObject::GlslOut() const
{
    return JobMemberReader::String(json_, "glsl_out");
}

std::optional<std::string> JobObject::ComputeOut() const
{
    return JobMemberReader::String(json_, "compute_out");
}

std::int32_t JobObject::Local(std::int32_t index) const
{
    // A missing "local" or element answers 1; a "local" of another type
    // fails the job like any mistyped member (as 1 x 1 x 1 the program
    // would run with the wrong number of threads).
    const Json* local = JobMemberReader::Array(json_, "local");
    if (local == nullptr || index < 0 || static_cast<std::size_t>(index) >= local->size())
    {
        return 1;
    }
    const Json& element = (*local)[static_cast<std::size_t>(index)];
    if (element.is_null())
    {
        return 1;
    }
    std::int32_t size =
        JobMemberReader::ToInt32(element, "element " + std::to_string(index) + " of member \"local\"");
    // A workgroup without threads in one dimension (or a negative count the
    // module would carry as a huge unsigned one) cannot be dispatched.
    if (size < 1)
    {
        throw ArgumentOutOfRangeException("local", "The workgroup size " + std::to_string(size) +
                                                       " of element " + std::to_string(index) +
                                                       " is not at least 1.");
    }
    return size;
}

std::int32_t JobObject::Shared() const
{
    return JobMemberReader::Int32(json_, "shared").value_or(0);
}

const JobObject::Json* JobObject::SlotTable(std::string_view kind) const
{
    const Json* table = JobMemberReader::Find(json_, kind);
    return table != nullptr && table->is_object() ? table : nullptr;
}

std::vector<JobObject::IndexedType> JobObject::IndexedTypes(std::string_view name, std::int32_t count) const
{
    std::vector<IndexedType> entries;
    const Json* table = JobMemberReader::Object(json_, name);
    if (table == nullptr)
    {
        return entries;
    }
    for (const auto& [memberName, value] : table->items())
    {
        std::optional<std::int32_t> index = ParseDecimal(memberName);
        if (!index)
        {
            throw FormatException("The member name \"" + JobMemberReader::Shown(memberName) + "\" of \"" +
                                  std::string(name) + "\" is not a decimal index.");
        }
        if (*index < 0 || *index >= count)
        {
            throw ArgumentOutOfRangeException(name, "Index " + std::to_string(*index) + " is outside 0.." +
                                                        std::to_string(count - 1) + ".");
        }
        std::optional<std::string> type;
        if (!value.is_null())
        {
            type = JobMemberReader::ToString(value, JobMemberReader::Describe(memberName, name));
        }
        entries.emplace_back(*index, std::move(type));
    }
    return entries;
}

bool JobObject::EarlyFragmentTests() const
{
    return JobMemberReader::Flag(json_, "early_fragment_tests");
}

bool JobObject::SoftFloat64() const
{
    return JobMemberReader::Flag(json_, "softfloat64");
}

bool JobObject::Bda() const
{
    return JobMemberReader::Flag(json_, "bda");
}

bool JobObject::Reduced() const
{
    return JobMemberReader::Boolean(json_, "reduced").value_or(false);
}

bool JobObject::ZeroLocals() const
{
    return JobMemberReader::Flag(json_, "zero_locals");
}

bool JobObject::MvPrev() const
{
    return JobMemberReader::Flag(json_, "mvprev");
}

std::int32_t JobObject::GatherBias() const
{
    return JobMemberReader::Int32(json_, "gather_bias").value_or(0);
}

bool JobObject::HasSbufAlign() const
{
    return JobMemberReader::Find(json_, "sbuf_align") != nullptr;
}

std::int32_t JobObject::SbufAlign() const
{
    std::int32_t alignment = JobMemberReader::Int32(json_, "sbuf_align").value_or(16);
    // Storage buffers are bound at guest addresses rounded down to this
    // value; only a power of two rounds.
    if (alignment <= 0 || (alignment & (alignment - 1)) != 0)
    {
        throw ArgumentOutOfRangeException("sbuf_align", "The storage buffer alignment " + std::to_string(alignment) +
                                                            " is not a power of two.");
    }
    return alignment;
}

std::int32_t JobObject::Subgroup() const
{
    return JobMemberReader::Int32(json_, "subgroup").value_or(32);
}

void JobObject::SetLocalMem(std::int32_t bytes)
{
    json_["local_mem"] = bytes;
}

void JobObject::SetLocal(std::int32_t threads)
{
    json_["local"] = Json::array({threads, 1, 1});
}

void JobObject::SetShared(std::int32_t bytes)
{
    json_["shared"] = bytes;
}

JobObject::Json JobObject::ParseJson(std::string_view text, std::string_view what)
{
    // The parser takes a null character for the end of the text, so what
    // follows it would go unread.
    if (std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    {
        throw JsonException("The " + std::string(what) + " is not valid JSON: a null character at byte " +
                            std::to_string(nul) + ".");
    }
    Json value;
    JsonValueBuilder parser(value, what);
    try
    {
        Json::sax_parse(text, &parser, Json::input_format_t::json, true);
    }
    catch (const nlohmann::json::exception& e)
    {
        // Syntax errors and numbers beyond every floating-point range.
        // The parser's message without its "[json.exception...] " tag; the
        // token it quotes comes from the text and may be anything.
        std::string_view message = e.what();
        if (message.starts_with("[json.exception."))
        {
            std::size_t end = message.find("] ");
            message.remove_prefix(end == std::string_view::npos ? 0 : end + 2);
        }
        throw JsonException("The " + std::string(what) + " is not valid JSON: " + ShownParseError(message));
    }
    return value;
}

std::vector<std::uint8_t> JobObject::DecodeHex(std::string_view text, std::string_view what)
{
    if (text.size() % 2 != 0)
    {
        throw FormatException("The " + std::string(what) + " has an odd number of hex digits.");
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2)
    {
        int high = HexDigit(text[i]);
        int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0)
        {
            throw FormatException("The " + std::string(what) + " is not a string of hex digits.");
        }
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::optional<std::int32_t> JobObject::ParseDecimal(std::string_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsWhiteSpace(text[begin]))
    {
        begin++;
    }
    while (end > begin && IsWhiteSpace(text[end - 1]))
    {
        end--;
    }
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-'))
    {
        negative = text[begin] == '-';
        begin++;
    }
    if (begin == end)
    {
        return std::nullopt;
    }
    // Accumulate in 64 bits and stop as soon as the magnitude leaves the
    // 32-bit range, so long digit strings cannot overflow.
    std::int64_t magnitude = 0;
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    for (std::size_t i = begin; i < end; i++)
    {
        char c = text[i];
        if (c < '0' || c > '9')
        {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit)
        {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

} // namespace korvane_qelto
