// The line service over untrusted requests. Requests are built from the
// corpus jobs (64-bit and sm86) and mutated: members of the wrong JSON type,
// numbers out of range or not whole, odd strings, missing and extra members,
// deep nesting, broken and non-object lines, odd "c1", table and size
// members, extreme "mesh" objects, program paths that name nothing usable.
// They go through `--serve` with the library's real translation pass. Every
// non-empty line must get exactly one reply line: "ok <key>" with a valid
// module and a report behind it, or "fail <key> <Kind>: <message>" with a
// failure kind of the translator's own. A crash or sanitizer report ends the
// run as a fault.
//
// KORVANE_SERVICE_FUZZ_REQUESTS asks for more requests (a longer local run),
// KORVANE_SERVICE_FUZZ_SEED for another seed, KORVANE_SERVICE_FUZZ_LOG=<file>
// keeps the replies.
#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/JobMemberReader.h"
#include "korvane_qelto/JobObject.h"
#include "korvane_qelto/ProgramFiles.h"

#include "Quelmar.Common/Exception.h"
#include "support/SpirvTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using korvane_qelto::DoduQelto;
using korvane_qelto::JobObject;
using korvane_qelto::ProgramFiles;
using Json = JobObject::Json;
using Rng = std::mt19937_64;
namespace fs = std::filesystem;

// The seed is fixed, so runs with the default settings ask for the same requests. A fault names
// the seed, and setting it again through KORVANE_SERVICE_FUZZ_SEED repeats the sequence.
constexpr std::uint64_t DefaultSeed = 0x5EB71CE;
// Sized to stay well under a minute in the sanitizer build.
constexpr int DefaultRequests = 3000;
// Requests per service run; outputs are checked and removed after each.
constexpr int BatchSize = 100;
// Faults reported before the run stops.
constexpr int MaxFaults = 10;

// The failure kinds a reply may name: the translator's own, and the one
// the program names an exhausted allocator by.
const std::set<std::string> FailureKinds = {
    "Exception",
    "InvalidOperationException",
    "NotImplementedException",
    "IndexOutOfRangeException",
    "KeyNotFoundException",
    "FormatException",
    "OverflowException",
    "IOException",
    "FileNotFoundException",
    "DirectoryNotFoundException",
    "JsonException",
    "ArgumentException",
    "ArgumentOutOfRangeException",
    "LoweringException",
    "RegisterPressureException",
    "UrPoolException",
    "OutOfMemoryException",
};

// The plain kind is raised by the translator itself only for these (the
// call-graph check and the task and mesh rewriting); a plain failure with
// another message is a platform failure that escaped unnamed.
const std::vector<std::string> PlainFailureMessages = {"recursive call graph (function %", "mesh: "};

// An unset variable and one set to the empty string both give the fallback. Base 0 lets strtoull
// take decimal, "0x" hexadecimal and leading-zero octal, so a seed can be given as 0x5EB71CE. Text
// without a leading number gives 0, not the fallback.
std::uint64_t EnvironmentNumber(const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 0) : fallback;
}

// The test reads the corpus after it has moved into its scratch folder, so KORVANE_TEST_DATA_DIR
// must expand to an absolute path. A relative one would be looked up in the scratch folder.
fs::path DataFolder(const std::string& name)
{
    return fs::path(KORVANE_TEST_DATA_DIR) / name;
}

// The corpus jobs with absolute "code" paths.
std::vector<Json> CorpusJobs()
{
    std::vector<Json> jobs;
    for (const char* folder : {"maxwell", "sm86"})
    {
        // Nothing is caught here: a corpus list that is broken JSON, or an entry without a string
        // "code", throws and ends the test instead of quietly shrinking the corpus.
        const Json list = Json::parse(ProgramFiles::ReadAllText((DataFolder(folder) / "jobs.json").string()));
        for (Json job : list)
        {
            // The list names its programs relative to its own folder. The requests are served from
            // the scratch folder, where such a relative name would find nothing.
            job["code"] = (DataFolder(folder) / job.at("code").get<std::string>()).string();
            jobs.push_back(std::move(job));
        }
    }
    return jobs;
}

std::string Repeat(std::string_view piece, std::size_t count)
{
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; i++)
    {
        text += piece;
    }
    return text;
}

// Whether every file the request could make the service write stays in
// the working folder: damage to a line can turn "out/12" into "/12".
bool WritesStayHere(const std::string& line)
{
    Json request;
    try
    {
        // One trailing carriage return is dropped before parsing. ExpectedKey, NamedTopEntries and
        // ModulePath do the same, so the four helpers read a line alike; change them together.
        request =
            JobObject::ParseJson(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line, "request");
    }
    catch (const Quelmar::Common::JsonException&)
    {
        // A line that does not parse names no path, so it may be sent as it is.
        return true;
    }
    // Returns a pointer into the object it is given, valid while that object lives. A value that
    // is no object and a member that is absent both give nullptr, which lets the callers below
    // pass a "job" of the wrong type without a check of their own.
    auto member = [](const Json& object, const char* name) -> const Json*
    {
        if (!object.is_object())
        {
            return nullptr;
        }
        auto it = object.find(name);
        return it == object.end() ? nullptr : &*it;
    };
    // An absent or non-string value names no path and counts as inside. The test looks at the text
    // alone, without touching the disk: "out/../x" is refused although it would resolve inside the
    // folder, while "a..b" passes because no whole part of it is "..".
    auto inside = [](const Json* value)
    {
        if (value == nullptr || !value->is_string())
        {
            return true;
        }
        const fs::path path(value->get<std::string>());
        return !path.is_absolute() &&
               std::none_of(path.begin(), path.end(), [](const fs::path& part) { return part == ".."; });
    };
    if (!inside(member(request, "out")))
    {
        return false;
    }
    const Json* job = member(request, "job");
    if (job == nullptr)
    {
        return true;
    }
    for (const char* name : {"glsl_out", "lowered_out", "compute_out"})
    {
        if (!inside(member(*job, name)))
        {
            return false;
        }
    }
    // The key becomes a file name under "out", so a single '/' in it refuses the line. A key of
    // ".." without a slash passes: with ".spv" added it is the plain file name "...spv".
    const Json* key = member(*job, "key");
    return key == nullptr || !key->is_string() || key->get<std::string>().find('/') == std::string::npos;
}

// Builds request lines. Values that no JSON writer produces (invalid UTF-8,
// raw control characters, lone surrogates, numbers beyond 64 bits, deep
// nesting) are written as marker strings and spliced into the line
// afterwards.
class RequestGenerator
{
public:
    // Runs in the scratch folder: every path a request names for writing
    // is relative to it, so damage to a request's text cannot send a file
    // anywhere else.
    explicit RequestGenerator(std::uint64_t seed) : rng_(seed)
    {
        // The corpus must be loaded before MakePrograms, which copies and damages programs of
        // jobs_, and the folders must exist before it writes. The corpus must not be empty either,
        // because Pick and the direct indexing by Below have no answer for an empty list.
        jobs_ = CorpusJobs();
        fs::create_directories("programs");
        fs::create_directories("outputs");
        MakePrograms();
    }

    // Whether the last request was an untouched corpus job.
    bool LastWasPlain() const { return lastWasPlain_; }

    // About 4% of the lines are whole odd lines and 9.6% are untouched corpus jobs. The other
    // 86.4% are corpus jobs with one to four mutations, after which the request around the job is
    // changed one time in 8 and the finished text is damaged one time in 12. LastWasPlain speaks
    // of the latest call, so ask it before calling again.
    std::string Next(int index)
    {
        // Marker numbers start again at 0 with each request. Tokens left from the previous one
        // would shift the numbering and grow without end.
        raw_.clear();
        lastWasPlain_ = false;
        if (OneIn(25))
        {
            std::string line = WholeLine();
            // "[1]" takes the place of a line that could write elsewhere. It is valid JSON but no
            // request object, so it still earns one reply, a failure under the key "?".
            return WritesStayHere(line) ? line : "[1]";
        }
        Json job = jobs_[Below(jobs_.size())];
        // Each request has its own output folder, such as "out/12". Two requests built from the
        // same corpus job then cannot pass for each other when the module and report are checked.
        const std::string out = (fs::path("out") / std::to_string(index)).string();
        if (OneIn(10))
        {
            lastWasPlain_ = true;
            Json request = Json::object();
            request["job"] = std::move(job);
            request["out"] = out;
            // No Splice is needed: no mutation has run, so the line holds no markers.
            return request.dump();
        }
        const std::size_t mutations = 1 + Below(4);
        for (std::size_t i = 0; i < mutations; i++)
        {
            MutateJob(job);
        }
        Json request = Json::object();
        request["job"] = std::move(job);
        request["out"] = out;
        if (OneIn(8))
        {
            MutateRequest(request);
        }
        // Splicing must follow dump. The writer would escape or refuse the raw tokens, and the
        // damage below has to work on the final text.
        std::string line = Splice(request.dump());
        if (OneIn(12))
        {
            // The damage is done on a copy. When the damaged text would write outside the scratch
            // folder, the undamaged line is sent, provided it passes the same check at the end.
            std::string damaged = line;
            MutateLine(damaged);
            if (WritesStayHere(damaged))
            {
                line = std::move(damaged);
            }
        }
        return WritesStayHere(line) ? line : "[1]";
    }

private:
    // Gives 0 to n - 1, and 0 for n = 0, where the remainder would be undefined. A plain remainder
    // gives the same numbers on every standard library, unlike std::uniform_int_distribution; for
    // the small ranges used here the bias does not matter.
    std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    bool OneIn(std::uint64_t n) { return Below(n) == 0; }

    // Returns a reference into the list. Many callers pass a temporary vector, so the result must
    // be used or copied within the same full expression. The list must not be empty.
    template <typename T> const T& Pick(const std::vector<T>& items) { return items[Below(items.size())]; }

    // Fills the "programs" folder and lists each path in programs_, from which CodeValue and
    // ScratchPath pick. The random bytes, cuts and flips come from the shared generator, so the
    // same seed makes the same files.
    void MakePrograms()
    {
        auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes)
        {
            const std::string path = (fs::path("programs") / name).string();
            ProgramFiles::WriteAllBytes(path, bytes);
            programs_.push_back(path);
        };
        // Names that are no regular file: reading them must neither hang
        // nor run out of memory.
        const std::string fifo = (fs::path("programs") / "fifo").string();
        // Opening a named pipe for reading blocks until a writer comes, and none does here. If the
        // pipe cannot be made the test goes on without it, but later picks from programs_ then
        // fall on other files for the same seed.
        if (mkfifo(fifo.c_str(), 0600) == 0)
        {
            programs_.push_back(fifo);
        }
        write("empty.bin", {});
        write("one.bin", {0x42});
        write("seven.bin", std::vector<std::uint8_t>(7, 0xFF));
        write("zeros.bin", std::vector<std::uint8_t>(256, 0));
        std::vector<std::uint8_t> random(512);
        for (std::uint8_t& byte : random)
        {
            byte = static_cast<std::uint8_t>(rng_());
        }
        write("random.bin", random);
        for (int i = 0; i < 6; i++)
        {
            const Json& job = jobs_[Below(jobs_.size())];
            std::vector<std::uint8_t> bytes = ProgramFiles::ReadAllBytes(job.at("code").get<std::string>());
            if (i % 2 == 0)
            {
                // Even-numbered mutants are cut short but keep at least half: 1000 bytes become
                // 500 to 1000. The sum never exceeds the old size, so resize adds no zero bytes.
                bytes.resize(bytes.size() / 2 + Below(bytes.size() / 2 + 1));
            }
            else
            {
                for (int flips = 0; flips < 4 && !bytes.empty(); flips++)
                {
                    // Odd-numbered mutants keep their length and get four single-bit flips. Two
                    // flips may hit the same bit and cancel out.
                    bytes[Below(bytes.size())] ^= static_cast<std::uint8_t>(1u << Below(8));
                }
            }
            write("mutant" + std::to_string(i) + ".bin", bytes);
        }
    }

    // A marker string standing for a raw JSON token.
    Json Raw(std::string token)
    {
        raw_.push_back(std::move(token));
        // The number is the token's place in raw_. Token 3 becomes the string "@raw3@", which dump
        // writes unchanged apart from the quotes because it holds nothing to escape.
        return "@raw" + std::to_string(raw_.size() - 1) + "@";
    }

    // A marker whose member was overwritten or erased by a later mutation is not found and costs
    // nothing. Going from the last token to the first, a token that itself held a marker with a
    // lower number would still have it replaced.
    std::string Splice(std::string line) const
    {
        for (std::size_t i = raw_.size(); i-- > 0;)
        {
            // The quotes belong to the marker, so the token replaces the whole JSON string and can
            // be a number, a bracket or a broken literal.
            const std::string marker = "\"@raw" + std::to_string(i) + "@\"";
            for (std::size_t at = line.find(marker); at != std::string::npos; at = line.find(marker, at))
            {
                line.replace(at, marker.size(), raw_[i]);
                // The search goes on behind the inserted token, so its text is not scanned again
                // for the same marker.
                at += raw_[i].size();
            }
        }
        return line;
    }

    // Strings to try anywhere a string is read. None holds a '/': a key
    // must never lead a file out of the scratch folder.
    std::string OddString()
    {
        // Every entry must be valid UTF-8, because these strings pass through the JSON writer;
        // invalid bytes belong in RawString. Entries with a null character need an explicit
        // length, since a plain literal would end at the null.
        static const std::vector<std::string> strings = {
            "",
            " ",
            "a b",
            "x\r",
            "\n",
            "a\r\nb",
            "\t",
            std::string("a\0b", 3),
            std::string(1, '\0'),
            "\x01\x1f\x7f",
            "\xE9\x94\xAE",
            "\xF0\x9F\x98\x80",
            "\xE2\x80\xA8",
            "\xEF\xBB\xBF",
            ".",
            "..",
            // Keys that would name files outside the output folder.
            "../escaped",
            "a/../../escaped",
            "/",
            "/tmp/korvane_fuzz_abs",
            "a//b",
            "sub/k",
            "\xC2\x9B",
            "-",
            "?",
            "ok",
            "fail x",
            "+3",
            " 3 ",
            "-1",
            "0x10",
            "1e3",
            "3.0",
            "007",
            "4294967296",
            "-2147483648",
            "2147483648",
            "R32Float",
            "r32float",
            "25",
            "999",
            "2darray_depth",
            "_depth",
            "cube",
            "CUBE",
            "cubearray",
            "2dmsarray",
            "buffer",
            "sint",
            "uint",
            "cs",
            "vs",
            "ts",
            "ms",
            "fs",
            "\\",
            "\"",
        };
        switch (Below(12))
        {
        case 0:
            // 200 to 399 bytes lie on both sides of 255, the usual limit for one file name, so a
            // key of this kind may or may not fit once ".spv" is added.
            return Repeat("k", 200 + Below(200));
        case 1:
            // Up to 30000 copies of a three-byte character, 90000 bytes in all. A cut made at a
            // fixed byte count can fall in the middle of a character here, and the reply must
            // still be UTF-8.
            return Repeat("\xE9\x94\xAE", 1 + Below(30000));
        default:
            return Pick(strings);
        }
    }

    // Numbers around every edge a reader may have.
    Json ExtremeNumber()
    {
        // clang-format off
        static const std::vector<std::int64_t> integers = {
            0, 1, -1, 2, 3, 4, 6, 7, 8, 15, 16, 17, 31, 32, 33, 64, 255, 256, 1023, 1024, 4095, 4096, 4097,
            0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFF0, 0x7FFFFFFF, -0x80000000LL, 0x80000000LL, -0x80000001LL,
            0xFFFFFFFFLL, 0x100000000LL, INT64_MAX, INT64_MIN};
        // clang-format on
        switch (Below(12))
        {
        case 0:
            return std::numeric_limits<std::uint64_t>::max();
        case 1:
            return Pick(std::vector<double>{0.5, -0.5, 3.0, -0.0, 1e308, -1e308, 1e-300, 2147483647.5});
        case 2:
            // These go in raw to keep their spelling or size. 18446744073709551616 is one more
            // than an unsigned 64-bit integer holds and -9223372036854775809 one less than a
            // signed one, while "4E1" and "1e2" are whole numbers written with an exponent, a form
            // the writer would change.
            return Raw(Pick(std::vector<std::string>{"1e400", "-1e400", "18446744073709551616",
                                                     "-9223372036854775809", "1.0", "4E1", "-0", "1e2",
                                                     "100000000000000000000000000000000"}));
        default:
            return Pick(integers);
        }
    }

    // Raw string tokens, valid and not; `pathPrefix` goes in front of the
    // body so a path never leaves the scratch folder.
    Json RawString(const std::string& pathPrefix)
    {
        static const std::vector<std::string> bodies = {
            "\\ud800",   "\\udc00x",     "\\ud83d\\ude00",   "\\u0000",
            "a\\u0000b", "\\u2028",      "\\u0085",          "\xFF",
            "\xC0\x80",  "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x01",
            "\t",        "a\rb",         "\xE9\x94",         "\\x41",
            "\\",
        };
        // The body is not escaped, and neither is the prefix, which must therefore be plain text.
        // A body of one backslash escapes the closing quote, as in "outputs/\", so the string runs
        // on into the rest of the line.
        return Raw("\"" + pathPrefix + Pick(bodies) + "\"");
    }

    // Tokens that are no JSON at all.
    Json RawJunk()
    {
        // Such a token spoils the whole line and not just its member: the request no longer
        // parses, and the expected key becomes "?". AnyValue therefore picks one only once in 40
        // draws.
        static const std::vector<std::string> tokens = {"NaN",     "Infinity", "'x'", "tru",  "nul",
                                                        "01",      "+1",       ".5",  "0x10", "[1,]",
                                                        "{\"a\"}", "{,}",      "[",   "}",    "\"\\"};
        return Raw(Pick(tokens));
    }

    // Depth 2 gives [[0]] or {"a":{"a":0}}. The text is built flat and spliced in as a token, so
    // this program never holds or walks a tree of 100000 levels while writing the request.
    Json Nested(std::size_t depth)
    {
        const bool arrays = OneIn(2);
        return Raw(arrays ? Repeat("[", depth) + "0" + Repeat("]", depth)
                          : Repeat("{\"a\":", depth) + "0" + Repeat("}", depth));
    }

    // As a member of a job the value already sits inside two objects, the request and the job. A
    // depth of 62 therefore makes 64 levels in the line, and 61 to 64 cover 63 to 66.
    Json DeepValue()
    {
        // Around the deepest nesting a request may have, and far beyond.
        return Nested(Pick(std::vector<std::size_t>{10, 30, 61, 62, 63, 64, 1000, 100000}));
    }

    // Any JSON value; strings come from `strings` so that paths stay in the
    // scratch folder.
    Json AnyValue(int depth, const std::function<Json()>& strings)
    {
        // Deep values are refused early: rarely, so most requests reach
        // the translation.
        if (OneIn(100))
        {
            return DeepValue();
        }
        if (OneIn(40))
        {
            return RawJunk();
        }
        // Below depth 2 the draw is cut to 9, which removes the array and object cases. The
        // recursion thus ends at depth 3 at the latest, and Nested supplies deeper shapes without
        // recursion.
        switch (Below(depth > 2 ? 9 : 12))
        {
        case 0:
            return nullptr;
        case 1:
            return OneIn(2);
        case 2:
        case 3:
            return ExtremeNumber();
        case 4:
        case 5:
            return strings();
        case 6:
        case 7:
            return Nested(1 + Below(8));
        case 8:
            return Json::object();
        case 9:
        {
            Json array = Json::array();
            for (std::size_t n = Below(5); n > 0; n--)
            {
                // The string source is handed down, so a string inside an array or object obeys
                // the same path rule as one at the top.
                array.push_back(AnyValue(depth + 1, strings));
            }
            return array;
        }
        default:
        {
            Json object = Json::object();
            for (std::size_t n = Below(4); n > 0; n--)
            {
                // A name drawn twice overwrites its earlier value, so the object may end up with
                // fewer members than n.
                object[Pick(std::vector<std::string>{"type", "fmt", "0", "a", "", "stage"})] =
                    AnyValue(depth + 1, strings);
            }
            return object;
        }
        }
    }

    Json AnyValue()
    {
        // For members that are not paths. An output path must come from PathValue instead, whose
        // strings start in a scratch folder.
        return AnyValue(0, [&] { return StringValue(); });
    }

    Json StringValue() { return OneIn(5) ? RawString("") : Json(OddString()); }

    // A path in the scratch folder, or one that names nothing usable.
    std::string ScratchPath(const std::string& folder)
    {
        const fs::path base = folder;
        // Gives the folder itself, a path with missing parents, a name with a null character, a
        // name of 300 characters, the folder with a trailing slash, an existing program, or a
        // plain name from "f0" to "f999". Every result stays relative.
        switch (Below(9))
        {
        case 0:
            return base.string();
        case 1:
            return (base / "missing" / "deeper" / "x").string();
        case 2:
            // The length 8 is required: "nul", the null and "here". Without it the string would
            // end at the null and become an ordinary name.
            return (base / std::string("nul\0here", 8)).string();
        case 3:
            return (base / Repeat("n", 300)).string();
        case 4:
            return (base / "").string();
        case 5:
            // This also serves output paths, so a request may name a program file as its output,
            // and later requests that read it can then see other bytes.
            return Pick(programs_);
        default:
            return (base / ("f" + std::to_string(Below(1000)))).string();
        }
    }

    Json PathValue(const std::string& folder)
    {
        // Two thirds of the draws are path strings from ScratchPath. The rest are a value of
        // another type, or a raw string whose folder prefix keeps it in place however the body is
        // decoded.
        switch (Below(6))
        {
        case 0:
            return AnyValue(1, [&] { return Json(ScratchPath(folder)); });
        case 1:
            return RawString(folder + "/");
        default:
            return ScratchPath(folder);
        }
    }

    Json CodeValue()
    {
        // "code" is read and not written, so absolute paths are allowed here and WritesStayHere
        // does not look at this member. The draws include folders, a text file, the empty path and
        // the program of another job, which may be of the other kind, 64-bit or sm86.
        switch (Below(10))
        {
        case 0:
            return (fs::path("programs") / "missing.bin").string();
        case 1:
            return std::string("programs");
        case 2:
            return DataFolder("maxwell").string();
        case 3:
            return "";
        case 4:
            return (DataFolder("maxwell") / "jobs.json").string();
        case 5:
            // /dev/zero never reports its end, so a reader that goes on to the end of the file
            // would fill the memory.
            return std::string(OneIn(2) ? "/dev/null" : "/dev/zero");
        case 6:
            return jobs_[Below(jobs_.size())].at("code");
        case 7:
            return PathValue("programs");
        default:
            return Pick(programs_);
        }
    }

    Json HexValue()
    {
        static const std::string digits = "0123456789abcdefABCDEF";
        switch (Below(8))
        {
        case 0:
            return "0";
        case 1:
            return "abc";
        case 2:
            return "0g";
        case 3:
            return "  ";
        case 4:
            return Raw("\"0\\u00000\"");
        case 5:
            return AnyValue();
        default:
        {
            std::string text;
            // The count is even, so the digits form whole bytes: up to 126 digits usually and up
            // to 79998, or 39999 bytes, one time in four. The steps below may then replace one
            // character by a non-digit or add an 'f', which makes the length odd.
            for (std::size_t n = OneIn(4) ? 2 * Below(40000) : 2 * Below(64); n > 0; n--)
            {
                text += digits[Below(digits.size())];
            }
            if (OneIn(3) && !text.empty())
            {
                text[Below(text.size())] = Pick(std::vector<char>{'x', ' ', '-', '\0', 'G'});
            }
            if (OneIn(4))
            {
                text += 'f';
            }
            return text;
        }
        }
    }

    std::string SlotName(int count)
    {
        switch (Below(8))
        {
        case 0:
            return OddString();
        case 1:
            // Shifting a random 64-bit number right by 0 to 63 bits gives numbers of very
            // different sizes, from the full range down to 0 or -1.
            return std::to_string(static_cast<std::int64_t>(rng_()) >> Below(64));
        case 2:
            // Spellings of small numbers that a loose reader would accept, and values past 32
            // bits: 4294967297 cut to 32 bits would be taken for slot 1.
            return Pick(std::vector<std::string>{"-1", "+1", " 1", "1 ", "01", "-0", "2147483648",
                                                 "4294967297", "1e1", "0x1", ""});
        default:
            // Draws 0 to count + 1, so for a count of 16 the names 16 and 17 also appear, just
            // past the last index.
            return std::to_string(Below(static_cast<std::uint64_t>(count) + 2));
        }
    }

    // A "tex" or "img" table: slot names odd and plain, entries of every
    // form.
    Json SlotTable()
    {
        if (OneIn(6))
        {
            return AnyValue();
        }
        Json table = Json::object();
        // A slot name drawn twice keeps the later entry, so the table holds one to six slots.
        for (std::size_t n = 1 + Below(6); n > 0; n--)
        {
            Json entry;
            // One entry in five is a value of any type and one in five an object whose "type" and
            // "fmt" are each left out a third of the time. The other three are plain strings.
            switch (Below(5))
            {
            case 0:
                entry = AnyValue();
                break;
            case 1:
            {
                entry = Json::object();
                if (!OneIn(3))
                {
                    entry["type"] = OneIn(2) ? Json(OddString()) : AnyValue();
                }
                if (!OneIn(3))
                {
                    entry["fmt"] = OneIn(2) ? Json(OddString()) : AnyValue();
                }
                break;
            }
            default:
                entry = OddString();
                break;
            }
            table[SlotName(16)] = std::move(entry);
        }
        return table;
    }

    // An "attr" or "fout" table.
    Json IndexedTable(int count)
    {
        if (OneIn(6))
        {
            return AnyValue();
        }
        Json table = Json::object();
        for (std::size_t n = 1 + Below(5); n > 0; n--)
        {
            table[SlotName(count)] =
                OneIn(3) ? AnyValue() : Json(Pick(std::vector<std::string>{"sint", "uint", "float", ""}));
        }
        return table;
    }

    Json IntegerArray(std::size_t maxLength)
    {
        Json array = Json::array();
        // The length runs from 0 to maxLength inclusive, so empty arrays and arrays of an
        // unexpected length both occur.
        for (std::size_t n = Below(maxLength + 1); n > 0; n--)
        {
            array.push_back(OneIn(6) ? AnyValue() : ExtremeNumber());
        }
        return array;
    }

    Json MeshValue()
    {
        if (OneIn(8))
        {
            return AnyValue();
        }
        Json mesh = Json::object();
        const std::vector<std::pair<std::string, std::vector<std::int64_t>>> members = {
            {"stage", {6, 7}},      {"threads", {1, 32, 128}}, {"maxv", {3, 64, 256}},
            {"maxp", {1, 64, 512}}, {"topo", {1, 2, 3}},       {"payload", {0, 16, 64}}};
        for (const auto& [name, usual] : members)
        {
            if (OneIn(10))
            {
                continue;
            }
            // Of the members that are present, 4 in 12 get an extreme number, 1 in 12 a value of
            // any type and 7 in 12 a usual one. Most objects therefore mix usable settings with
            // bad ones, so one bad member is also seen beside good ones.
            mesh[name] = OneIn(3) ? ExtremeNumber() : (OneIn(8) ? AnyValue() : Json(Pick(usual)));
        }
        if (OneIn(2))
        {
            mesh["task"] = OneIn(3) ? AnyValue() : Json(true);
        }
        return mesh;
    }

    // Applies one mutation; Next calls it up to four times on the same job, so a later one may
    // overwrite or erase what an earlier one did. A new member that the service writes to must be
    // treated like the three output names here, and also be added to WritesStayHere and
    // NamedTopEntries.
    void MutateJob(Json& job)
    {
        static const std::vector<std::string> members = {
            "key",         "code",       "sm86",        "size",        "c1",
            "nvn2_table",  "mesh",       "stage",       "local_mem",   "lowered_out",
            "debug",       "glsl_out",   "compute_out", "local",       "shared",
            "tex",         "img",        "attr",        "fout",        "early_fragment_tests",
            "softfloat64", "bda",        "reduced",     "zero_locals", "mvprev",
            "gather_bias", "sbuf_align", "subgroup"};
        static const std::vector<std::string> integers = {"size",        "local_mem",  "shared",
                                                          "gather_bias", "sbuf_align", "subgroup"};
        static const std::vector<std::string> flags = {
            "sm86",        "debug", "reduced",     "early_fragment_tests",
            "softfloat64", "bda",   "zero_locals", "mvprev"};
        static const std::vector<std::string> outputs = {"glsl_out", "lowered_out", "compute_out"};
        switch (Below(17))
        {
        case 0:
        {
            // A member of any type; paths stay in the scratch folder.
            const std::string& name = Pick(members);
            // "code" and the output members have their own sources because AnyValue would give
            // them strings such as "/tmp/korvane_fuzz_abs".
            if (name == "code")
            {
                job[name] = CodeValue();
            }
            else if (name == "glsl_out" || name == "lowered_out" || name == "compute_out")
            {
                job[name] = PathValue("outputs");
            }
            else
            {
                job[name] = AnyValue();
            }
            break;
        }
        case 1:
            // An empty job has nothing to erase: begin() would equal end(), and erasing that is
            // undefined.
            if (!job.empty())
            {
                auto it = job.begin();
                std::advance(it, static_cast<std::ptrdiff_t>(Below(job.size())));
                job.erase(it);
            }
            break;
        case 2:
            job[Pick(integers)] = ExtremeNumber();
            break;
        case 3:
            job["c1"] = HexValue();
            break;
        case 4:
            job[OneIn(2) ? "tex" : "img"] = SlotTable();
            break;
        case 5:
            if (OneIn(2))
            {
                job["attr"] = IndexedTable(32);
            }
            else
            {
                job["fout"] = IndexedTable(8);
            }
            break;
        case 6:
            job["local"] = OneIn(5) ? AnyValue() : IntegerArray(5);
            break;
        case 7:
            job["mesh"] = MeshValue();
            // The "sm86" flag is set three times in four, and otherwise the job keeps what it had,
            // so 64-bit jobs meet a "mesh" member too.
            if (!OneIn(4))
            {
                job["sm86"] = true;
            }
            break;
        case 8:
            job["code"] = CodeValue();
            break;
        case 9:
            job["key"] = OneIn(4) ? AnyValue() : Json(OddString());
            break;
        case 10:
            job["stage"] = OneIn(3) ? AnyValue()
                                    : Json(Pick(std::vector<std::string>{"cs", "vs", "tcs", "tes", "gs", "fs",
                                                                         "ts", "ms", "CS", "", "cs "}));
            break;
        case 11:
            job[Pick(flags)] = OneIn(2) ? Json(OneIn(2)) : AnyValue();
            break;
        case 12:
            job[Pick(outputs)] = PathValue("outputs");
            break;
        case 13:
            job["nvn2_table"] = OneIn(4) ? AnyValue() : IntegerArray(4);
            break;
        case 14:
            // Near misses of real names, differing in case or by a trailing space, together with
            // names the job does not know. JSON names are compared exactly, so these are added
            // beside the real members and replace none.
            job[Pick(std::vector<std::string>{"Key", "CODE", "", "sm86 ", "extra", "\xE9\x94\xAE",
                                              std::string(1, '\0')})] = AnyValue();
            break;
        case 15:
            job[Pick(members)] = DeepValue();
            break;
        default:
            // A value of true becomes false; an absent member or another value becomes true. The
            // program then no longer fits the kind the job claims. The contains test comes first
            // because operator[] on a missing name would insert a null.
            job["sm86"] = !(job.contains("sm86") && job["sm86"] == true);
            break;
        }
    }

    // Changes the object around the job. Replacing or dropping "job" leaves the job's tokens in
    // raw_, which is harmless because their markers went with it.
    void MutateRequest(Json& request)
    {
        switch (Below(5))
        {
        case 0:
            request.erase("out");
            break;
        case 1:
            request["out"] = PathValue("outputs");
            break;
        case 2:
            request["job"] = AnyValue();
            break;
        case 3:
            request.erase("job");
            break;
        default:
            request[Pick(std::vector<std::string>{"job2", "out2", "", "Job", "key"})] = AnyValue();
            break;
        }
    }

    // Damages the line's text. A line feed is never added: the request
    // stays one line.
    void MutateLine(std::string& line)
    {
        switch (Below(7))
        {
        case 0:
            // Keeps between one byte and the whole line, so the cut never empties it. The line
            // must not be empty on entry, which holds for the text of a JSON object.
            line.resize(1 + Below(line.size()));
            break;
        case 1:
            for (int n = 1 + static_cast<int>(Below(4)); n > 0 && !line.empty(); n--)
            {
                // No line feed; no path separator or dot either, though
                // every damaged line is checked anyway.
                char& c = line[Below(line.size())];
                // The replacement may be a byte that is invalid in UTF-8, or by chance the same
                // byte again.
                c = static_cast<char>(rng_());
                if (c == '\n' || c == '/' || c == '.')
                {
                    c = ' ';
                }
            }
            break;
        case 2:
            line.erase(Below(line.size()), 1 + Below(8));
            // The erase can take the whole of a short line. An empty line is skipped by the
            // service and would test nothing, so a lone brace is sent.
            if (line.empty())
            {
                line = "{";
            }
            break;
        case 3:
            line = "\xEF\xBB\xBF" + line;
            break;
        case 4:
            line = " \t" + line + " \r";
            break;
        case 5:
            // The line itself is among the choices, which puts two complete requests on one line.
            // The vector holds a copy, so appending does not read from the string that is growing.
            line += Pick(std::vector<std::string>{"x", ",", " {}", line, "\r\r", std::string(1, '\0')});
            break;
        default:
            line.insert(Below(line.size() + 1), Pick(std::vector<std::string>{"\xFF", "\xC0\x80", "\r", "\t",
                                                                              "\x01", std::string(1, '\0')}));
            break;
        }
    }

    // A line that is not a request object, or barely one.
    std::string WholeLine()
    {
        switch (Below(8))
        {
        case 0:
            return Pick(std::vector<std::string>{"[1]", "1", "\"x\"", "null", "true", "   ", "\t", "{}",
                                                 "{\"job\": {}}", "{\"job\": {}, \"out\": \"\"}", "\r\r", "[",
                                                 "{\"job\": []}", "\xFF\xFE", std::string(1, '\0')});
        case 1:
            // The opening and closing brackets match, so only the depth is wrong with this line.
            return Repeat("[", 100000) + Repeat("]", 100000);
        case 2:
            return "{\"job\": " + Repeat("{\"a\":", 50000) + "0" + Repeat("}", 50000) + ", \"out\": \"" +
                   "out/deep\"}";
        case 3:
            return Repeat("{", 1 + Below(100000));
        case 4:
            // A key of 1048576 characters ends in a byte that is invalid in UTF-8, so the error
            // comes at the very end of a long string.
            return "{\"job\": {\"key\": \"" + Repeat("x", 1 << 20) + "\xFF\"}}";
        default:
        {
            std::string line;
            for (std::size_t n = 1 + Below(200); n > 0; n--)
            {
                // A line feed would split the line in two and upset the count of replies, so it is
                // turned into a brace.
                char c = static_cast<char>(rng_());
                line += c == '\n' ? '{' : c;
            }
            return line;
        }
        }
    }

    // All choices draw from this one generator. A draw added or removed anywhere changes every
    // later request, so a seed repeats a run only with the same code and corpus.
    Rng rng_;
    // The unchanged corpus. Next mutates a copy, so no damage carries over from one request to
    // another.
    std::vector<Json> jobs_;
    std::vector<std::string> programs_;
    std::vector<std::string> raw_;
    bool lastWasPlain_ = false;
};

// The reply key the protocol asks for: "?" until the job's "key" has been
// read, the key (empty when it has none) afterwards.
std::string ExpectedKey(const std::string& line)
{
    // The order of the checks below mirrors the order in which the service must read a request. It
    // decides which key a reply carries when several members are wrong at once.
    std::string text = line;
    if (!text.empty() && text.back() == '\r')
    {
        text.pop_back();
    }
    Json request;
    try
    {
        request = JobObject::ParseJson(text, "request");
    }
    catch (const Quelmar::Common::JsonException&)
    {
        return "?";
    }
    if (!request.is_object())
    {
        return "?";
    }
    auto job = request.find("job");
    if (job == request.end() || !job->is_object())
    {
        return "?";
    }
    auto out = request.find("out");
    // "out" is judged before the key: a request with "out": 5 must be answered with "?" even when
    // its job has a good key. An absent or null "out" does not hide the key.
    if (out != request.end() && !out->is_null() && !out->is_string())
    {
        return "?";
    }
    auto key = job->find("key");
    if (key == job->end() || key->is_null())
    {
        // With an empty key the reply is "ok " with its trailing space, or "fail", two spaces and
        // the kind.
        return "";
    }
    if (!key->is_string())
    {
        return "?";
    }
    const std::string value = key->get<std::string>();
    // Such a key would break the one-line reply, so it counts as not read. The length 3 keeps the
    // null in the set of characters searched for.
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    {
        return "?";
    }
    return value;
}

// The entries of the scratch folder a request may write: the first part of
// its output folder and of the output paths its job names.
void NamedTopEntries(const std::string& line, std::set<std::string>& named)
{
    // Adds to the set and never clears it, so one set can collect the names of a whole batch. A
    // line that does not parse adds nothing.
    Json request;
    try
    {
        request = JobObject::ParseJson(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line, "request");
    }
    catch (const Quelmar::Common::JsonException&)
    {
        return;
    }
    auto add = [&](const Json& object, const char* name)
    {
        auto value = object.find(name);
        // The empty string must be left out: an empty path has no first part, and reading it
        // through begin() would be undefined. Of "out/12" the name "out" is kept.
        if (value != object.end() && value->is_string() && !value->get<std::string>().empty())
        {
            named.insert(fs::path(value->get<std::string>()).begin()->string());
        }
    };
    if (!request.is_object())
    {
        return;
    }
    add(request, "out");
    auto job = request.find("job");
    if (job != request.end() && job->is_object())
    {
        for (const char* name : {"glsl_out", "lowered_out", "compute_out"})
        {
            add(*job, name);
        }
    }
}

// Where an ok reply's module must be.
fs::path ModulePath(const std::string& line, const std::string& key)
{
    std::string text = line;
    if (!text.empty() && text.back() == '\r')
    {
        text.pop_back();
    }
    // Called for lines answered with "ok", so the request should parse and have a string "out". If
    // it does not, the exception fails the test. The key must be the raw one and not the form
    // shown in the reply.
    const Json request = JobObject::ParseJson(text, "request");
    return fs::path(request.at("out").get<std::string>()) / (key + ".spv");
}

// Walks the text one character at a time. The lead byte gives the length, and each byte that
// follows must have the form 10xxxxxx.
bool IsUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();)
    {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4
                                                     : 0;
        // Refuses a stray continuation byte, a character cut off by the end of the text, and the
        // leads 0xC0 and 0xC1, which could only encode ASCII in two bytes.
        if (length == 0 || text.size() - at < length || (length == 2 && lead < 0xC2))
        {
            return false;
        }
        for (std::size_t i = 1; i < length; i++)
        {
            if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80)
            {
                return false;
            }
        }
        at += length;
    }
    return true;
}

// Keeps failure messages readable when a line is a megabyte long: the first 300 bytes are quoted
// and the full size is added. This is not JobMemberReader::Shown, which gives the form of a key in
// a reply.
std::string Shown(const std::string& text)
{
    std::string shown = ProgramFiles::Quote(text.substr(0, 300));
    if (text.size() > 300)
    {
        shown += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return shown;
}

// Judges the replies against the requests. One object serves the whole run, so its counters and
// the set of validated modules add up over the batches. Check must run while the output files of
// that batch still exist.
class ServiceFuzz
{
public:
    // Checks the replies of one run; returns the faults found.
    // `mustSucceed` marks the untouched corpus jobs that succeed alone.
    std::vector<std::string> Check(const std::vector<std::string>& lines,
                                   const std::vector<bool>& mustSucceed, const std::string& output)
    {
        std::vector<std::string> faults;
        // Empty output is not a fault here; if requests were sent, the count below reports it.
        if (!output.empty() && output.back() != '\n')
        {
            faults.push_back("the output does not end with a line feed");
        }
        std::vector<std::string> replies;
        std::istringstream stream(output);
        for (std::string reply; std::getline(stream, reply);)
        {
            replies.push_back(reply);
        }
        // Replies carry no number and are matched to requests by position. With a wrong count the
        // pairs could be shifted, and each later fault would be misleading, so only the counts are
        // reported.
        if (replies.size() != lines.size())
        {
            faults.push_back(std::to_string(lines.size()) + " requests got " +
                             std::to_string(replies.size()) + " replies");
            return faults;
        }
        for (std::size_t i = 0; i < lines.size(); i++)
        {
            std::string fault = CheckReply(lines[i], replies[i], mustSucceed[i]);
            if (!fault.empty())
            {
                faults.push_back(fault + "\n  request " + Shown(lines[i]) + "\n  reply   " +
                                 Shown(replies[i]));
            }
        }
        return faults;
    }

    // How often each failure kind was named, including kinds that are themselves a fault, so the
    // closing summary shows them too.
    std::map<std::string, int> Kinds;
    std::map<std::string, std::string> Examples;
    int Succeeded = 0;
    // Counts modules given to the validator. It stays below Succeeded when several jobs give the
    // same module.
    int Validated = 0;

private:
    std::string CheckReply(const std::string& line, const std::string& reply, bool mustSucceed)
    {
        // A line feed need not be looked for, since the output was split at line feeds. The length
        // 2 keeps the null in the set.
        if (reply.find_first_of(std::string("\r\0", 2)) != std::string::npos)
        {
            return "the reply holds a carriage return or a null character";
        }
        if (!IsUtf8(reply))
        {
            return "the reply is not UTF-8";
        }
        // Control characters never reach the console raw.
        if (std::any_of(reply.begin(), reply.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }) ||
            reply.find("\xC2\x9B") != std::string::npos)
        {
            // The bytes C2 9B are the UTF-8 form of U+009B, a control character beyond ASCII that
            // the test of single bytes does not see.
            return "the reply holds a control character";
        }
        // Two forms of the key are needed: the raw one names the files and stands in the report,
        // the shown one stands in the reply.
        const std::string rawKey = ExpectedKey(line);
        const std::string key = korvane_qelto::JobMemberReader::Shown(rawKey, std::string::npos);
        if (reply.starts_with("ok "))
        {
            // The whole reply must match, so nothing may follow the key.
            if (reply != "ok " + key)
            {
                return "the reply should carry the key " + Shown(key);
            }
            if (rawKey.starts_with("/") || rawKey.find("..") != std::string::npos)
            {
                return "a key that leaves the output folder was accepted";
            }
            Succeeded++;
            const fs::path module = ModulePath(line, rawKey);
            // File functions of the platform end a name at the null. The checks below would then
            // look at a different, shorter path and might find a file there.
            if (module.string().find('\0') != std::string::npos)
            {
                return "the job succeeded on a path with a null character";
            }
            return CheckModule(module, rawKey);
        }
        const std::string head = "fail " + key + " ";
        // The key is matched as a known prefix instead of being split off at a space, because it
        // may hold spaces or ": " itself. For the key "fail x" the reply starts with "fail fail x
        // ".
        if (!reply.starts_with(head))
        {
            return "neither \"ok " + key + "\" nor \"" + head + "...\"";
        }
        if (mustSucceed)
        {
            return "an untouched corpus job failed that succeeds alone";
        }
        // The search starts behind the key, so a ": " inside the key is not taken for the end of
        // the kind.
        const std::size_t colon = reply.find(": ", head.size());
        if (colon == std::string::npos)
        {
            return "the failure has no \"<Kind>: \"";
        }
        const std::string kind = reply.substr(head.size(), colon - head.size());
        const std::string message = reply.substr(colon + 2);
        Kinds[kind]++;
        // try_emplace keeps the first example of each kind.
        Examples.try_emplace(kind, reply.substr(0, 300));
        if (!FailureKinds.contains(kind))
        {
            return "the failure kind " + Shown(kind) + " is not one of the translator's";
        }
        if (kind == "Exception" &&
            std::none_of(PlainFailureMessages.begin(), PlainFailureMessages.end(),
                         [&](const std::string& start) { return message.starts_with(start); }))
        {
            return "a platform failure escaped under the plain kind";
        }
        if (message.empty())
        {
            return "the failure has no message";
        }
        return "";
    }

    std::string CheckModule(const fs::path& path, const std::string& key)
    {
        std::error_code error;
        // The form with an error code reports a bad path as "not a file" instead of throwing, so
        // it becomes a fault with its request and reply.
        if (!fs::is_regular_file(path, error))
        {
            return "the job succeeded without its module " + path.string();
        }
        fs::path report = path;
        // Cuts the four characters of ".spv": "ab.spv" becomes "ab.res.json". This also works for
        // an empty key, where the file is named ".spv"; replace_extension sees no extension there
        // and would give ".spv.res.json".
        report.replace_filename(path.filename().string().substr(0, path.filename().string().size() - 4) +
                                ".res.json");
        if (!fs::is_regular_file(report, error))
        {
            return "the job succeeded without its report " + report.string();
        }
        const std::string text = ProgramFiles::ReadAllText(report.string());
        if (std::any_of(text.begin(), text.end(),
                        [](char c) { return static_cast<unsigned char>(c) > 0x7E; }))
        {
            return "the report is not ASCII";
        }
        // With exceptions turned off, broken text gives a discarded value, so it is reported as a
        // fault and the batch goes on.
        const Json reportJson = Json::parse(text, nullptr, false);
        if (reportJson.is_discarded() || !reportJson.is_object())
        {
            return "the report is not a JSON object";
        }
        const auto reportKey = reportJson.find("key");
        // A null key in the report is accepted when the expected key is empty, which stands for a
        // job with no key, a null one or an empty one. Otherwise the two must be equal.
        if (reportKey == reportJson.end() || (reportKey->is_null() ? !key.empty() : *reportKey != Json(key)))
        {
            return "the report names another key";
        }
        const std::vector<std::uint8_t> module = ProgramFiles::ReadAllBytes(path.string());
        // 20 bytes are the five words of a SPIR-V header, and a module is made of whole 4-byte
        // words. The four bytes are the magic number 0x07230203 in little-endian order.
        if (module.size() < 20 || module.size() % 4 != 0 || module[0] != 0x03 || module[1] != 0x02 ||
            module[2] != 0x23 || module[3] != 0x07)
        {
            return "the module is not SPIR-V";
        }
        // The validator is slow next to the translation: each different
        // module once.
        const std::string bytes(module.begin(), module.end());
        // The set keeps a hash of each module instead of its bytes. The checks above still run for
        // a repeated module, because they concern the files of this very job.
        if (!seen_.insert(std::hash<std::string>{}(bytes)).second)
        {
            return "";
        }
        Validated++;
        const std::string verdict = KorvaneTest::ValidateSpirv(module);
        return verdict.empty() ? "" : "the module does not validate: " + verdict.substr(0, 400);
    }

    std::set<std::size_t> seen_;
};

// First serves the untouched corpus to learn which jobs succeed, then sends the generated lines in
// batches and checks replies, modules and the scratch folder after each. The service runs inside
// this process on string streams, so a crash in it ends the test program.
TEST(ServiceFuzzTest, EveryRequestLineGetsOneWellFormedReply)
{
    const std::uint64_t seed = EnvironmentNumber("KORVANE_SERVICE_FUZZ_SEED", DefaultSeed);
    const auto requests =
        static_cast<int>(EnvironmentNumber("KORVANE_SERVICE_FUZZ_REQUESTS", DefaultRequests));
    // Everything is written in a scratch folder, the working folder while
    // the test runs.
    const fs::path scratch =
        fs::temp_directory_path() / "korvane_qelto_tests" / ("ServiceFuzz-" + std::to_string(getpid()));
    // Clears what an earlier process with the same number may have left, which the check for stray
    // files would otherwise report.
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    // Runs on every way out, including the return that a failed ASSERT makes. The old working
    // folder is restored before the scratch folder is removed, and the error codes keep the
    // destructor from throwing.
    struct Cleanup
    {
        fs::path Previous;
        fs::path Folder;
        ~Cleanup()
        {
            std::error_code error;
            fs::current_path(Previous, error);
            fs::remove_all(Folder, error);
        }
    } cleanup{fs::current_path(), scratch};
    // Must come before the first request is served and before the generator is made, since both
    // write through relative paths. The cleanup object has already stored the old folder.
    fs::current_path(scratch);

    // The corpus jobs that succeed as they stand must go on succeeding
    // between the mutated ones.
    std::set<std::string> baseline;
    {
        std::string input;
        for (Json job : CorpusJobs())
        {
            Json request = Json::object();
            request["job"] = std::move(job);
            // All baseline jobs share this folder. It stays for the whole run, so it is in the
            // list of expected names and is left out of the cleaning after each batch.
            request["out"] = "baseline";
            input += request.dump() + "\n";
        }
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        DoduQelto program(in, out, err);
        const std::vector<std::string> arguments = {"--serve"};
        EXPECT_EQ(program.Main(arguments), 0);
        std::istringstream replies(out.str());
        for (std::string reply; std::getline(replies, reply);)
        {
            if (reply.starts_with("ok "))
            {
                baseline.insert(reply.substr(3));
            }
        }
        // Without a single success no later request could be held to succeed, and the run would
        // prove little, so the test stops and prints the replies.
        ASSERT_FALSE(baseline.empty()) << out.str();
    }

    RequestGenerator generator(seed);
    ServiceFuzz fuzz;
    // KORVANE_SERVICE_FUZZ_LOG=<file> keeps every reply, for a look at the
    // messages a longer run produced.
    std::ofstream log;
    if (const char* path = std::getenv("KORVANE_SERVICE_FUZZ_LOG"))
    {
        log.open(path, std::ios::binary | std::ios::trunc);
    }
    int faults = 0;
    int plainRequests = 0;
    for (int first = 0; first < requests && faults < MaxFaults; first += BatchSize)
    {
        std::vector<std::string> lines;
        std::vector<bool> mustSucceed;
        std::string input;
        // The number goes on across batches, so output folders are not reused within a run.
        for (int n = first; n < std::min(first + BatchSize, requests); n++)
        {
            std::string line = generator.Next(n);
            // What the service skips gets no reply.
            if (line.empty() || line == "\r")
            {
                // The line must stay out of the list as well as out of the input. Otherwise the
                // number of replies would not match.
                continue;
            }
            lines.push_back(line);
            // Corpus jobs that already failed in the baseline run are allowed to fail again.
            const bool plain = generator.LastWasPlain() && baseline.contains(ExpectedKey(line));
            mustSucceed.push_back(plain);
            plainRequests += plain ? 1 : 0;
            input += line + "\n";
        }
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        DoduQelto program(in, out, err);
        const std::vector<std::string> arguments = {"--serve"};
        EXPECT_EQ(program.Main(arguments), 0);
        EXPECT_EQ(err.str(), "");
        if (log)
        {
            log << out.str();
        }
        for (const std::string& fault : fuzz.Check(lines, mustSucceed, out.str()))
        {
            // Counting goes on past the limit while reporting stops there, and the outer loop ends
            // before the next batch.
            if (++faults <= MaxFaults)
            {
                ADD_FAILURE() << "requests " << first << "-" << first + BatchSize - 1 << " (seed " << seed
                              << "): " << fault;
            }
        }
        // Nothing is written beside the folders and files the requests name.
        std::set<std::string> named = {"baseline", "programs", "outputs"};
        for (const std::string& line : lines)
        {
            NamedTopEntries(line, named);
        }
        // Looks at the top level of the scratch folder, where a key or path that climbs out of its
        // output folder would leave its file.
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::current_path()))
        {
            const std::string name = entry.path().filename().string();
            if (!named.contains(name) && ++faults <= MaxFaults)
            {
                ADD_FAILURE() << "requests " << first << "-" << first + BatchSize - 1 << " (seed " << seed
                              << "): a file was written outside the output folders: " << Shown(name);
            }
        }
        // Joining a folder with an absolute path drops the folder: "out/5" /
        // "/tmp/korvane_fuzz_abs.spv" is the path in /tmp. The loop above cannot see a file
        // written there.
        EXPECT_FALSE(fs::exists("/tmp/korvane_fuzz_abs.spv"));
        std::error_code error;
        // Old files are removed so that they cannot satisfy the checks of a later batch. This
        // relies on WritesStayHere, which keeps absolute paths and ".." out of the names deleted
        // here. "programs" must stay because programs_ still refers to its files.
        for (const std::string& name : named)
        {
            if (name != "baseline" && name != "programs")
            {
                fs::remove_all(name, error);
            }
        }
        // Most output paths name a file directly in this folder, so it has to exist again before
        // the next batch.
        fs::create_directories("outputs");
    }

    std::ostringstream kinds;
    for (const auto& [kind, count] : fuzz.Kinds)
    {
        kinds << " " << kind << "=" << count;
    }
    for (const auto& [kind, example] : fuzz.Examples)
    {
        kinds << "\n  " << Shown(example);
    }
    std::printf("%d requests: %d ok (%d modules validated), failures:%s\n", requests, fuzz.Succeeded,
                fuzz.Validated, kinds.str().c_str());
    // The mutations must leave enough jobs intact to reach the translation.
    EXPECT_GT(fuzz.Succeeded, plainRequests);
    // Needs at least eleven different modules, so a run of fewer than eleven requests cannot pass.
    EXPECT_GT(fuzz.Validated, 10);
}

} // namespace
