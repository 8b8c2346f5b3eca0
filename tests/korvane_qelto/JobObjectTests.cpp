// The reading rules every job member follows, and the members the job
// translation reads before the lowering.
#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/JobMemberReader.h"
#include "korvane_qelto/JobObject.h"

#include "Quelmar.Common/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{

using korvane_qelto::DoduQelto;
using korvane_qelto::JobMemberReader;
using korvane_qelto::JobObject;
using Json = JobObject::Json;
using Quelmar::Graphics::Shader::Translation::TranslationFlags;

JobObject Job(const char* text)
{
    return JobObject(Json::parse(text));
}

// The kind name a job member failure reports, or "" when reading succeeds.
template <typename F> std::string FailureKind(F&& read)
{
    try
    {
        read();
        return "";
    }
    catch (const Quelmar::Common::Exception& e)
    {
        return e.KindName();
    }
}

TEST(JobMemberReaderTest, FlagsCountOnlyTheLiteralTrue)
{
    struct Case
    {
        const char* Json;
        bool Expected;
    };
    const Case cases[] = {
        {R"({"f": true})", true},          {R"({"f": false})", false}, {R"({"f": "true"})", false},
        {R"({"f": 1})", false},            {R"({"f": {}})", false},    {R"({"f": null})", false},
        {R"({})", false},                  {R"({"F": true})", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(JobMemberReader::Flag(Json::parse(c.Json), "f"), c.Expected) << c.Json;
    }
}

TEST(JobMemberReaderTest, TypedMembersFailOnAnotherTypeAndTreatNullAsAbsent)
{
    struct Case
    {
        const char* Json;
        const char* Kind; // "" = reads as absent or as a value
    };
    const Case cases[] = {
        {R"({"n": 5})", ""},
        {R"({"n": null})", ""},
        {R"({"n": -2147483648})", ""},
        {R"({"n": 2147483647})", ""},
        {R"({"n": 2147483648})", "OverflowException"},
        {R"({"n": -2147483649})", "OverflowException"},
        {R"({"n": 18446744073709551615})", "OverflowException"},
        {R"({"n": 3.0})", "JsonException"},
        {R"({"n": 1e2})", "JsonException"},
        {R"({"n": "5"})", "JsonException"},
        {R"({"n": true})", "JsonException"},
        {R"({"n": [5]})", "JsonException"},
    };
    for (const Case& c : cases)
    {
        Json value = Json::parse(c.Json);
        EXPECT_EQ(FailureKind([&] { JobMemberReader::Int32(value, "n"); }), c.Kind) << c.Json;
    }
    EXPECT_EQ(JobMemberReader::Int32(Json::parse(R"({"n": null})"), "n"), std::nullopt);
    EXPECT_EQ(FailureKind([] { JobMemberReader::String(Json::parse(R"({"s": 1})"), "s"); }), "JsonException");
    EXPECT_EQ(FailureKind([] { JobMemberReader::RequiredString(Json::parse(R"({"s": null})"), "s"); }),
              "KeyNotFoundException");
}

TEST(JobObjectTest, MembersFollowTheJobContract)
{
    // "sm86": "true" is not the literal true; "debug": null leaves debug on.
    EXPECT_FALSE(Job(R"({"sm86": "true"})").Sm86());
    EXPECT_TRUE(Job(R"({"debug": null})").Debug());
    EXPECT_FALSE(Job(R"({"debug": false})").Debug());
    EXPECT_EQ(FailureKind([] { Job(R"({"debug": 0})").Debug(); }), "JsonException");
    EXPECT_EQ(FailureKind([] { Job(R"({"reduced": 1})").Reduced(); }), "JsonException");
    EXPECT_EQ(FailureKind([] { Job(R"({})").Code(); }), "KeyNotFoundException");

    EXPECT_EQ(Job(R"({"nvn2_table": [1, 2]})").Nvn2Table(), std::nullopt);
    EXPECT_EQ(Job(R"({"nvn2_table": "x"})").Nvn2Table(), std::nullopt);
    EXPECT_EQ(Job(R"({"nvn2_table": [1, 2, 3]})").Nvn2Table(), (std::array<std::int32_t, 3>{1, 2, 3}));
    EXPECT_EQ(FailureKind([] { Job(R"({"nvn2_table": [1, 2, "x"]})").Nvn2Table(); }), "JsonException");

    EXPECT_EQ(Job(R"({"mesh": 5})").Mesh(), std::nullopt);
    EXPECT_EQ(FailureKind([] {
                  Job(R"({"mesh": {"stage": 7, "threads": 32, "maxv": 64, "topo": 3, "payload": 0}})").Mesh();
              }),
              "KeyNotFoundException");

    EXPECT_EQ(Job(R"({"c1": "0aFf"})").C1(), (std::vector<std::uint8_t>{0x0A, 0xFF}));
    EXPECT_EQ(FailureKind([] { Job(R"({"c1": "0g"})").C1(); }), "FormatException");
    EXPECT_EQ(FailureKind([] { Job(R"({"c1": "abc"})").C1(); }), "FormatException");

    // "local": a missing array or element answers 1; another type fails.
    EXPECT_EQ(Job(R"({"local": null})").Local(0), 1);
    EXPECT_EQ(FailureKind([] { Job(R"({"local": 64})").Local(0); }), "JsonException");
    EXPECT_EQ(FailureKind([] { Job(R"({"local": {"x": 64}})").Local(0); }), "JsonException");
    EXPECT_EQ(Job(R"({"local": [8, null]})").Local(1), 1);
    EXPECT_EQ(Job(R"({"local": [8, 4]})").Local(2), 1);
    EXPECT_EQ(Job(R"({"local": [8, 4]})").Local(1), 4);
    EXPECT_EQ(FailureKind([] { Job(R"({"local": [8, "4"]})").Local(1); }), "JsonException");
    // No workgroup has fewer than one thread in a dimension; -1 would reach
    // the module as 4294967295.
    EXPECT_EQ(FailureKind([] { Job(R"({"local": [0, 1, 1]})").Local(0); }), "ArgumentOutOfRangeException");
    EXPECT_EQ(FailureKind([] { Job(R"({"local": [1, -1, 1]})").Local(1); }), "ArgumentOutOfRangeException");
    EXPECT_EQ(Job(R"({"local": [1, 2147483647]})").Local(1), 2147483647);

    EXPECT_TRUE(Job(R"({"sbuf_align": 0})").HasSbufAlign());
    // Buffers start at addresses rounded down to the alignment: 0 or a value
    // that is not a power of two cannot round and fails the job.
    for (const char* text : {R"({"sbuf_align": 0})", R"({"sbuf_align": 24})", R"({"sbuf_align": -16})",
                             R"({"sbuf_align": -2147483648})"})
    {
        EXPECT_EQ(FailureKind([text] { Job(text).SbufAlign(); }), "ArgumentOutOfRangeException") << text;
    }
    EXPECT_EQ(Job(R"({"sbuf_align": 1})").SbufAlign(), 1);
    EXPECT_EQ(Job(R"({"sbuf_align": 256})").SbufAlign(), 256);
    EXPECT_FALSE(Job(R"({"sbuf_align": null})").HasSbufAlign());
    EXPECT_EQ(Job(R"({})").SbufAlign(), 16);
}

TEST(JobObjectTest, MeshMembersOutsideTheirRangeFailTheJob)
{
    // Every other member valid; `Kind` is "" when the job reads.
    struct Case
    {
        const char* Stage;
        const char* Threads;
        const char* Payload;
        const char* Kind;
    };
    const Case cases[] = {
        {"6", "32", "0", ""},
        {"7", "1", "2147483647", ""},
        {"7", "2147483647", "0", ""},
        {"6", "0", "0", "ArgumentOutOfRangeException"},
        {"7", "-1", "0", "ArgumentOutOfRangeException"},
        {"7", "-2147483648", "0", "ArgumentOutOfRangeException"},
        {"6", "32", "-1", "ArgumentOutOfRangeException"},
        {"7", "32", "-2147483648", "ArgumentOutOfRangeException"},
        {"5", "32", "0", "ArgumentOutOfRangeException"},
        {"8", "32", "0", "ArgumentOutOfRangeException"},
        {"0", "32", "0", "ArgumentOutOfRangeException"},
        {"-6", "32", "0", "ArgumentOutOfRangeException"},
        {"\"6\"", "32", "0", "JsonException"},
        {"6.0", "32", "0", "JsonException"},
    };
    for (const Case& c : cases)
    {
        std::string text = std::string(R"({"sm86": true, "mesh": {"stage": )") + c.Stage +
                           R"(, "threads": )" + c.Threads +
                           R"(, "maxv": 3, "maxp": 1, "topo": 3, "payload": )" + c.Payload + "}}";
        EXPECT_EQ(FailureKind([&] { Job(text.c_str()).Mesh(); }), c.Kind) << text;
        EXPECT_EQ(FailureKind([&] { DoduQelto::ReadSm86Inputs(Job(text.c_str()), 64); }), c.Kind) << text;
    }
}

TEST(JobObjectTest, KeyWithLineBreakFails)
{
    EXPECT_EQ(Job(R"({"key": "a b"})").Key(), "a b");
    EXPECT_EQ(Job(R"({"key": null})").Key(), std::nullopt);
    // A null character would cut the file names and the reply short.
    for (const char* text :
         {R"({"key": "a\rb"})", R"({"key": "a\n"})", R"({"key": 5})", R"({"key": "a\u0000b"})"})
    {
        EXPECT_NE(FailureKind([&] { Job(text).Key(); }), "") << text;
    }
}

// Member names come from the job: a message shows them with control
// characters and broken UTF-8 escaped, and cut, so the reply stays one
// readable line.
TEST(JobMemberReaderTest, MessagesShowJobTextSafely)
{
    struct Case
    {
        std::string Text;
        std::string Shown;
    };
    const std::vector<Case> cases = {
        {"slot 3", "slot 3"},
        {"a\rb\n", "a\\x0Db\\x0A"},
        {std::string("x\0y", 3), "x\\x00y"},
        {"\x7F\t", "\\x7F\\x09"},
        {"\xE9\x94\xAE", "\xE9\x94\xAE"},
        // C1 controls (U+009B is a terminal's control sequence start) and
        // the first character after them.
        {"\xC2\x9B" "2J\xC2\x80\xC2\x9F\xC2\xA0", "\\xC2\\x9B" "2J\\xC2\\x80\\xC2\\x9F\xC2\xA0"},
        {"\xE9\x94", "\\xE9\\x94"},
        {"\xFF\xC0\x80", "\\xFF\\xC0\\x80"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {std::string(80, 'k'), std::string(80, 'k')},
        {std::string(81, 'k'), std::string(80, 'k') + "..."},
        // An escaped character counts as one.
        {"\r\r\r" + std::string(80, 'k'), "\\x0D\\x0D\\x0D" + std::string(77, 'k') + "..."},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(JobMemberReader::Shown(c.Text), c.Shown) << c.Text;
    }
    EXPECT_EQ(JobMemberReader::Describe("a\rb", "attr"), "member \"attr.a\\x0Db\"");

    try
    {
        Job(R"({"attr": {"\r\u0000": "sint"}})").IndexedTypes("attr", 32);
        ADD_FAILURE() << "no failure";
    }
    catch (const Quelmar::Common::FormatException& e)
    {
        EXPECT_EQ(e.Message(), "The member name \"\\x0D\\x00\" of \"attr\" is not a decimal index.");
    }
    try
    {
        Job(R"({"fout": {"1\r": 5}})").IndexedTypes("fout", 8);
        ADD_FAILURE() << "no failure";
    }
    catch (const Quelmar::Common::JsonException& e)
    {
        EXPECT_EQ(e.Message(), "The member \"fout.1\\x0D\" must be a string.");
    }
}

// Requests and jobs files: JSON nested deeper than the limit is refused
// while it is read (building and copying it would recurse as deep), and
// the parser's own failures become JsonException with a message without
// the parser's tag.
TEST(JobObjectTest, ParseJsonLimitsNestingAndNamesTheText)
{
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_EQ(JobObject::ParseJson(nested(JobObject::MaxJsonDepth), "request").size(), 1u);
    auto failure = [](const std::string& text)
    {
        try
        {
            JobObject::ParseJson(text, "request");
        }
        catch (const Quelmar::Common::JsonException& e)
        {
            return e.Message();
        }
        return std::string("no failure");
    };
    EXPECT_EQ(failure(nested(JobObject::MaxJsonDepth + 1)), "The request nests deeper than 64 levels.");
    EXPECT_EQ(failure(R"({"a": )" + nested(100000) + "}"), "The request nests deeper than 64 levels.");
    EXPECT_EQ(failure(R"({"a": 1e400})"), "The request is not valid JSON: number overflow parsing '1e400'");
    EXPECT_EQ(
        failure("{\"a\": \"\xFF\"}"),
        "The request is not valid JSON: parse error at line 1, column 8: syntax error while parsing value - "
        "invalid string: ill-formed UTF-8 byte; last read: '\"\\xFF'");
    EXPECT_EQ(failure("[1,]"),
              "The request is not valid JSON: parse error at line 1, column 4: syntax error while "
              "parsing value - unexpected ']'; expected '[', '{', or a literal");
    const std::string digits = failure("[1" + std::string(100000, '0') + "]");
    EXPECT_TRUE(digits.starts_with("The request is not valid JSON: number overflow parsing '1000")) << digits;
    EXPECT_LT(digits.size(), 400u);
    // A long token is shown by its end, where the parser stopped.
    const std::string message = failure("{\"a\": \"" + std::string(100000, 'x') + "\x01\"}");
    EXPECT_LT(message.size(), 300u) << message;
    EXPECT_NE(message.find("last read: '...xxx"), std::string::npos) << message;
    EXPECT_NE(message.find("<U+0001>'"), std::string::npos) << message;
    // A token that itself holds "'; expected" is shown escaped to its end.
    const std::string quoted = failure("{\"\x7F\x7F\x7F'; expected\x7Fjob\": m\": \"4}\": {}");
    EXPECT_NE(quoted.find("expected\\x7Fjob"), std::string::npos) << quoted;
    for (char c : quoted)
    {
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << quoted;
    }
}

// Reading costs the same for every value, so a host's large request or
// jobs file is read at once: a parse callback once made the end of every
// object scan its parent (a million empty objects did not finish in five
// minutes; this test then runs into its timeout).
TEST(JobObjectTest, ParseJsonTakesLinearTime)
{
    constexpr std::size_t count = 1000000;
    std::string text = "[";
    text.reserve(count * 3 + 2);
    for (std::size_t i = 0; i < count; i++)
    {
        text += i == 0 ? "{}" : ",{}";
    }
    text += "]";
    EXPECT_EQ(JobObject::ParseJson(text, "jobs file").size(), count);
}

// The kind of every value in document order, which the text alone does not
// show (5 may be a signed or an unsigned number).
std::string Kinds(const JobObject::Json& value)
{
    std::string kinds(1, static_cast<char>('a' + static_cast<int>(value.type())));
    if (value.is_structured())
    {
        for (const JobObject::Json& element : value)
        {
            kinds += Kinds(element);
        }
        kinds += ')';
    }
    return kinds;
}

// Random documents against the ordered object's own parse: large objects go
// through the name index, small ones through the member search; repeated
// names (drawn from a small pool) keep their first place and take their last
// value either way, nested ones included.
TEST(JobObjectTest, ParseJsonBuildsWhatTheOrderedParseBuilds)
{
    std::mt19937 random(52);
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const std::function<std::string(int)> value = [&](int depth) -> std::string
    {
        const int kind = depth > 3 ? below(5) : below(8);
        switch (kind)
        {
        case 0:
            return std::vector<std::string>{"null", "true", "false"}[below(3)];
        case 1:
            return std::to_string(static_cast<std::int64_t>(random()) - 0x7fffffff);
        case 2:
            return std::vector<std::string>{"18446744073709551615", "-9223372036854775808", "0", "-0", "1.5e3",
                                            "-2.25"}[below(6)];
        case 3:
        case 4:
            return "\"s" + std::to_string(below(50)) + "\"";
        case 5:
        {
            std::string text = "[";
            for (int i = below(6); i > 0; i--)
            {
                text += (text.size() > 1 ? "," : "") + value(depth + 1);
            }
            return text + "]";
        }
        default:
        {
            // Up to 60 members from a pool of 40 names near the top (both
            // sides of the index threshold, with and without repeats), a
            // few further down.
            const int pool = 1 + below(40);
            std::string text = "{";
            for (int i = below(depth < 2 ? 61 : 6); i > 0; i--)
            {
                text += (text.size() > 1 ? ", " : "") + ("\"" + std::to_string(below(pool)) + "\": ") + value(depth + 1);
            }
            return text + "}";
        }
        }
    };
    for (int round = 0; round < 300; round++)
    {
        const std::string text = value(0);
        const JobObject::Json ours = JobObject::ParseJson(text, "request");
        const JobObject::Json theirs = JobObject::Json::parse(text);
        ASSERT_EQ(ours.dump(), theirs.dump()) << text;
        ASSERT_EQ(Kinds(ours), Kinds(theirs)) << text;
    }

    // One large object whose names repeat in a long run: first place, last value.
    std::string text = "{";
    for (int i = 0; i < 3000; i++)
    {
        text += (i == 0 ? "\"" : ", \"") + std::to_string((i * 37) % 1000) + "\": " + std::to_string(i);
    }
    text += "}";
    const JobObject::Json large = JobObject::ParseJson(text, "request");
    ASSERT_EQ(large.size(), 1000u);
    EXPECT_EQ(large.dump(), JobObject::Json::parse(text).dump());
    EXPECT_EQ(large.begin().key(), "0");
    EXPECT_EQ(large["0"], 2000);
}

TEST(JobObjectTest, TranslationFlags)
{
    auto flags = [](const char* text) { return DoduQelto::TranslationFlagsOf(Job(text)); };
    EXPECT_EQ(flags(R"({})"), TranslationFlags::DebugMode);
    EXPECT_EQ(flags(R"({"debug": false, "stage": "ms"})"), TranslationFlags::Compute);
    EXPECT_EQ(flags(R"({"stage": "ts"})"), TranslationFlags::DebugMode | TranslationFlags::Compute);
    EXPECT_EQ(flags(R"({"stage": "CS"})"), TranslationFlags::DebugMode);
}

TEST(JobObjectTest, Sm86LocalMemoryIsRaisedAndRounded)
{
    struct Case
    {
        const char* Json;
        std::int32_t Expected;
    };
    const Case cases[] = {
        {R"({"stage": "cs"})", 4096},
        {R"({"stage": "cs", "local_mem": 100})", 4096},
        {R"({"stage": "cs", "local_mem": 5000})", 5008},
        {R"({"stage": "cs", "local_mem": 2147483632})", 2147483632},
        {R"({"stage": "vs", "local_mem": 5000})", 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(DoduQelto::ReadSm86Inputs(Job(c.Json), 64).LocalMemory, c.Expected) << c.Json;
    }
    // Rounding 2147483647 up to 16 leaves 32 bits.
    EXPECT_EQ(FailureKind([] { DoduQelto::ReadSm86Inputs(Job(R"({"stage": "cs", "local_mem": 2147483647})"), 64); }),
              "OverflowException");
}

TEST(JobObjectTest, Sm86TaskPayloadGrowsByTheHeader)
{
    auto payload = [](const char* mesh) {
        std::string text = std::string(R"({"mesh": )") + mesh + "}";
        return DoduQelto::ReadSm86Inputs(JobObject(Json::parse(text)), 64).Mesh->Payload;
    };
    EXPECT_EQ(payload(R"({"stage": 6, "threads": 32, "maxv": 0, "maxp": 0, "topo": 3, "payload": 0})"), 288);
    EXPECT_EQ(payload(R"({"stage": 6, "threads": 32, "maxv": 0, "maxp": 0, "topo": 3, "payload": 64})"), 96);
    EXPECT_EQ(payload(R"({"stage": 7, "threads": 32, "maxv": 3, "maxp": 1, "topo": 3, "payload": 64})"), 64);
    EXPECT_EQ(
        payload(R"({"stage": 7, "task": true, "threads": 32, "maxv": 3, "maxp": 1, "topo": 3, "payload": 64})"),
        96);
    EXPECT_EQ(FailureKind([&] {
                  payload(R"({"stage": 6, "threads": 1, "maxv": 0, "maxp": 0, "topo": 3, "payload": 2147483640})");
              }),
              "OverflowException");
}

TEST(JobObjectTest, Sm86SizeDefaultsToTheCodeLength)
{
    EXPECT_EQ(DoduQelto::ReadSm86Inputs(Job(R"({})"), 96).Size, 96);
    EXPECT_EQ(DoduQelto::ReadSm86Inputs(Job(R"({"size": 32})"), 96).Size, 32);
    EXPECT_FALSE(DoduQelto::ReadSm86Inputs(Job(R"({})"), 96).C1Bytes.has_value());
}

} // namespace
