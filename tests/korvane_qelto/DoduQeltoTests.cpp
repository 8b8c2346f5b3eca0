// The program's modes end to end against string streams, with a stand-in
// for the library's translation pass.
#include "TestModules.h"

#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/ProgramFiles.h"

#include "Quelmar.Common/Exception.h"
#include "support/SpirvTools.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace Quelmar::Graphics::Shader;
using korvane_qelto::DoduQelto;
using korvane_qelto::JobObject;
using korvane_qelto::ProgramFiles;
using KorvaneTest::FakeShaderPass;
using Translation::TargetLanguage;
using Translation::TranslationFlags;
using Translation::TranslationOptions;
namespace fs = std::filesystem;

// Each test gets its own folder holding a small program file, plus a fake pass that it sets up
// before running. Every Run builds a new DoduQelto, so only the files below Root and the state of
// Pass carry over from one run to the next within a test.
class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Root = KorvaneTest::FreshTestFolder();
        Code = (Root / "program.bin").string();
        // 64 zero bytes, the 0x40 that the sm86 failure quotes in a later test. The temporary
        // stream closes at the end of the statement, so the file is complete before anything reads
        // it.
        std::ofstream(Code, std::ios::binary) << std::string(64, '\0');
    }

    // Runs the program with the given arguments and input; keeps the
    // streams' texts.
    int Run(std::vector<std::string> arguments, const std::string& input = "")
    {
        std::istringstream in(input);
        std::ostringstream out;
        std::ostringstream err;
        // Handing over a reference keeps the fixture's Pass in use, so what a test sets beforehand
        // reaches the program and the recorded calls can be checked afterwards.
        DoduQelto program(in, out, err, std::ref(Pass));
        int code = program.Main(arguments);
        // Both texts are replaced on each run, so a check after several runs sees the last one
        // alone. If Main throws, the texts of the run before stay.
        Out = out.str();
        Err = err.str();
        return code;
    }

    std::string Request(const std::string& job, const std::string& out) const
    {
        return R"({"job": )" + job + R"(, "out": ")" + out + R"("})";
    }

    std::string Folder(const std::string& name) const { return (Root / name).string(); }

    // Splits at line feeds alone, so a carriage return stays in its line where a test can find it.
    // A final line feed adds no empty last line, and a last line without one still counts.
    std::vector<std::string> Lines(const std::string& text) const
    {
        std::vector<std::string> lines;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);)
        {
            lines.push_back(line);
        }
        return lines;
    }

    fs::path Root;
    std::string Code;
    // Calls is not cleared between runs, so a test that counts calls counts them over all its
    // runs.
    FakeShaderPass Pass;
    std::string Out;
    std::string Err;
};

// A line holding nothing but a carriage return counts as empty too and gets no reply. A line of
// spaces does not: the next test expects a failure for it.
TEST_F(ProgramTest, ServeSkipsEmptyLinesAndEndsWithInput)
{
    EXPECT_EQ(Run({"--serve"}, "\n\n"), 0);
    EXPECT_EQ(Out, "");
    EXPECT_EQ(Run({"--serve"}, "\r\n"), 0);
    EXPECT_EQ(Out, "");
}

// All cases go through one run of the service and replies are matched to requests by position, so
// the test also shows that a failed request does not disturb those after it.
TEST_F(ProgramTest, ServeAnswersEveryLineOnce)
{
    const std::string out = Folder("out");
    const std::string good = R"({"key": "good", "code": ")" + Code + R"("})";
    struct Case
    {
        std::string Line;
        std::string Reply; // expected reply, or its beginning when it ends in "*"
    };
    // The word after "fail" shows how far a request got. It is "?" while no usable key was read,
    // then the job's key, and nothing between two spaces for a job without a key. A missing "out"
    // is reported under the key, but an "out" of the wrong type still gives "?".
    const std::vector<Case> cases = {
        {"[1]", "fail ? JsonException: A request must be a JSON object."},
        {"   ", "fail ? JsonException: *"},
        {"{\"job\": {}", "fail ? JsonException: *"},
        {"{\"job\": {}} x", "fail ? JsonException: *"},
        {"{\"job\": {}, }", "fail ? JsonException: *"},
        {R"({"out": "x"})", "fail ? KeyNotFoundException: *"},
        {R"({"job": null, "out": "x"})", "fail ? KeyNotFoundException: *"},
        {R"({"job": 5, "out": "x"})", "fail ? JsonException: *"},
        {R"({"job": {"key": "a"}})", "fail a KeyNotFoundException: The request has no member \"out\"."},
        {R"({"job": {"key": "a"}, "out": 5})", "fail ? JsonException: *"},
        {Request(R"({"key": 7})", out), "fail ? JsonException: *"},
        {Request(R"({"key": "x\ry"})", out), "fail ? FormatException: The job key contains a line break."},
        {Request(R"({"key": "x\ny"})", out), "fail ? FormatException: The job key contains a line break."},
        {Request(R"({"key": "b", "code": "/no/such/file"})", out),
         "fail b FileNotFoundException: Could not find file '/no/such/file'."},
        {Request(R"({"key": "c", "code": ")" + Code + R"(", "c1": "0z"})", out), "fail c FormatException: *"},
        {Request(R"({"key": "d", "code": ")" + Root.string() + R"("})", out), "fail d IOException: *"},
        {Request(R"({"key": "e", "code": ")" + Code + R"(", "debug": 0})", out), "fail e JsonException: *"},
        {Request(R"({"code": "/no/such/file"})", out), "fail  FileNotFoundException: *"},
        {Request(good, out) + "\r", "ok good"},
    };
    std::string input;
    for (const Case& c : cases)
    {
        input += c.Line + "\n";
    }
    EXPECT_EQ(Run({"--serve"}, input), 0);
    std::vector<std::string> replies = Lines(Out);
    // One reply too few or too many would shift all later pairs and could index past the end, so
    // the test stops here if the counts differ.
    ASSERT_EQ(replies.size(), cases.size()) << Out;
    for (std::size_t i = 0; i < cases.size(); i++)
    {
        const std::string& expected = cases[i].Reply;
        if (expected.back() == '*')
        {
            // Drops the star and compares the rest: "fail d IOException: *" has 21 characters, so
            // the first 20 must match. A shorter reply simply compares unequal.
            EXPECT_EQ(replies[i].substr(0, expected.size() - 1), expected.substr(0, expected.size() - 1))
                << cases[i].Line;
        }
        else
        {
            EXPECT_EQ(replies[i], expected) << cases[i].Line;
        }
        // The last request ends in a carriage return, which must be stripped before parsing and
        // must not come back in the answer.
        EXPECT_EQ(replies[i].find('\r'), std::string::npos) << cases[i].Line;
    }
    // The test never creates the "out" folder, so finding the module there also shows that the
    // program makes it.
    EXPECT_TRUE(fs::exists(Root / "out" / "good.spv"));
    EXPECT_EQ(Err, "");
}

// Requests that once crashed the service, held it forever or got a reply
// that was not one clean line: each now gets one failure reply and the
// loop goes on.
TEST_F(ProgramTest, ServeSurvivesHostileRequests)
{
    const std::string out = Folder("out");
    const std::string fifo = Folder("fifo");
    // Several cases below depend on the pipe. Without it they would fail as missing files and
    // prove nothing, so the test ends here if it cannot be made.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // With a GLSL text set, the jobs that name a "glsl_out" do not fail for want of one, and the
    // path itself is what gets them refused.
    Pass.Glsl = "#version 450\nlayout(local_size_x = 1) in;\nvoid main()\n{\n}\n";
    Pass.Touch = [](IGpuAccessor& accessor, TranslationOptions) { accessor.QueryGraphicsState(); };
    // A bare member without braces, to be joined after a key inside a job object.
    const std::string code = R"("code": ")" + Code + R"(")";
    // The brackets match, so the text is well-formed JSON and its depth is the sole reason to
    // refuse it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case
    {
        std::string Line;
        std::string Reply;
    };
    // Control characters from a request appear in replies as escapes, a null as \x00 and a
    // carriage return as \x0D, which keeps each reply on one line. The ordinary job at the end
    // shows that the loop still works after all the refusals.
    const std::vector<Case> cases = {
        // Copying the parsed value recursed until the stack ran out.
        {R"({"job": {}, "x": )" + deep + R"(, "out": "x"})",
         "fail ? JsonException: The request nests deeper than 64 levels."},
        {R"({"job": {"key": 1e400}, "out": "x"})",
         "fail ? JsonException: The request is not valid JSON: number overflow parsing '1e400'"},
        // A null character cut file names short and reached the reply.
        {Request(R"({"key": "a\u0000b", )" + code + "}", out),
         "fail ? FormatException: The job key contains a null character."},
        {Request(R"({"key": "n", "code": ")" + Code + R"(\u0000.txt"})", out),
         "fail n ArgumentException: The path '" + Code +
             "\\x00.txt' contains a null character. (Parameter 'path')"},
        {Request(R"({"key": "o", )" + code + "}", out + "\\u0000x"),
         "fail o ArgumentException: The path '" + out +
             "\\x00x' contains a null character. (Parameter 'path')"},
        {Request(R"({"key": "g", )" + code + R"(, "glsl_out": ")" + Folder("g.glsl") + R"(\u0000"})", out),
         "fail g ArgumentException: The path '" + Folder("g.glsl") +
             "\\x00' contains a null character. (Parameter 'path')"},
        // Reading a device or a pipe never ended.
        {Request(R"({"key": "z", "code": "/dev/zero"})", out),
         "fail z IOException: The path '/dev/zero' is not a regular file."},
        {Request(R"({"key": "p", "code": ")" + fifo + R"("})", out),
         "fail p IOException: The path '" + fifo + "' is not a regular file."},
        // Writing to a pipe that nobody reads waited forever.
        {Request(R"({"key": "w", )" + code + R"(, "glsl_out": ")" + fifo + R"("})", out),
         "fail w IOException: The path '" + fifo + "' is not a regular file."},
        // A carriage return in a member name reached the reply.
        {Request(R"({"key": "r", )" + code + R"(, "attr": {"\r": "sint"}})", out),
         R"(fail r FormatException: The member name "\x0D" of "attr" is not a decimal index.)"},
        {Request(R"({"key": "fine", )" + code + "}", out), "ok fine"},
    };
    std::string input;
    for (const Case& c : cases)
    {
        input += c.Line + "\n";
    }
    EXPECT_EQ(Run({"--serve"}, input), 0);
    std::vector<std::string> replies = Lines(Out);
    ASSERT_EQ(replies.size(), cases.size()) << Out;
    for (std::size_t i = 0; i < cases.size(); i++)
    {
        // The nested request is over 200000 characters long, so a failure message shows just its
        // start.
        EXPECT_EQ(replies[i], cases[i].Reply) << cases[i].Line.substr(0, 200);
    }
    EXPECT_TRUE(fs::exists(Root / "out" / "fine.spv"));
    // The names that "a\0b" and "g.glsl\0" would shrink to if a file call stopped at the null
    // character. Neither may exist.
    EXPECT_FALSE(fs::exists(Root / "out" / "a"));
    EXPECT_FALSE(fs::exists(Root / "g.glsl"));
}

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
// The first two numbers in statm are the total and the resident size in pages, hence the
// multiplication by the page size. If the file can't be opened, both stay 0 and so does the
// result.
std::int64_t ResidentBytes()
{
    std::int64_t pages = 0;
    std::int64_t resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// A request of many small members builds some 40 MB of values; once it is
// answered the service hands them back instead of holding them until it
// ends. The next request's pass sees the process about as large as before
// the first. (The sanitizer's allocator keeps its own pages.)
TEST_F(ProgramTest, ServeHandsBackTheMemoryOfALargeRequest)
{
    // Builds one object with members "0" to "299999", about 3.2 million characters of text. The
    // comma goes before each member but the first, so the text stays valid JSON.
    std::string junk = "{";
    for (int i = 0; i < 300000; i++)
    {
        junk += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
    }
    junk += "}";
    // The first job names a program file that does not exist, so it fails once its large request
    // has been parsed. The second is an ordinary job that reaches the pass.
    const std::string input = Request(R"({"key": "big", "code": "missing", "junk": )" + junk + "}", Folder("out")) +
                              "\n" + Request(R"({"key": "small", "code": ")" + Code + R"("})", Folder("out")) + "\n";
    std::int64_t during = 0;
    // Measured from inside the pass of the small job, which is the moment when memory still held
    // for the large request would show.
    Pass.Touch = [&](IGpuAccessor&, TranslationOptions) { during = ResidentBytes(); };
    // Taken after the input was built, so the test's own strings are part of the baseline. The
    // copy that Run puts in its stream is not, but at some 3 MB it stays well below the limit.
    const std::int64_t before = ResidentBytes();
    EXPECT_EQ(Run({"--serve"}, input), 0);
    ASSERT_EQ(Lines(Out).size(), 2u) << Out;
    EXPECT_TRUE(Lines(Out)[0].starts_with("fail big ")) << Out;
    EXPECT_EQ(Lines(Out)[1], "ok small");
    // 16 << 20 is 16777216 bytes. That leaves room for the stream's copy and ordinary growth, yet
    // lies far below the size of the parsed values.
    EXPECT_LT(during - before, std::int64_t{16} << 20) << before << " " << during;
}
#endif

// A job without a key is valid. The key is empty in the reply and in the file names, giving ".spv"
// and ".res.json", but null in the report. The request has no line feed at its end and is answered
// all the same.
TEST_F(ProgramTest, ServeJobWithoutKey)
{
    const std::string out = Folder("deep/er/out");
    // Three folder levels are missing at this point and all of them have to be created.
    EXPECT_EQ(Run({"--serve"}, Request(R"({"code": ")" + Code + R"("})", out)), 0);
    EXPECT_EQ(Out, "ok \n");
    EXPECT_TRUE(fs::exists(Root / "deep/er/out/.spv"));
    std::string report = ProgramFiles::ReadAllText((Root / "deep/er/out/.res.json").string());
    // Pins the report's layout as well: carriage return and line feed as line ends, and an indent
    // of two spaces.
    EXPECT_TRUE(report.starts_with("{\r\n  \"key\": null,\r\n")) << report;
}

// Calls Translate directly instead of through a mode, so the test sees its result: no value on
// success, the failure's text otherwise.
TEST_F(ProgramTest, TranslateWritesAValidModuleAndItsReport)
{
    // The job's "c1" is "00", a single byte, so reading at offset 8 goes past its end. The
    // translation still succeeds and the read ends up as a note in the report.
    Pass.Touch = [](IGpuAccessor& accessor, TranslationOptions) {
        accessor.CreateConstantBufferBinding(0);
        accessor.CreateStorageBufferBinding(0);
        accessor.ConstantBuffer1Read(8);
    };
    // The 1 is the one value here that isn't zero, so the binding of 1 checked in the report can
    // be traced to this descriptor.
    Pass.CBuffers = {BufferDescriptor{0, 1, 0, 0, 0, 0}};
    JobObject job(JobObject::Json::parse(R"({"key": "k", "stage": "cs", "code": ")" + Code + R"(", "c1": "00"})"));
    std::ostringstream err;
    std::istringstream in;
    std::ostringstream out;
    DoduQelto program(in, out, err, std::ref(Pass));
    ASSERT_EQ(program.Translate(job, Root.string()), std::nullopt);
    // One call, because the job asks for no GLSL. Its flags show the defaults: debug mode is on
    // unless the job turns it off, and the stage "cs" adds the compute flag.
    ASSERT_EQ(Pass.Calls.size(), 1u);
    EXPECT_EQ(Pass.Calls[0], (TranslationOptions{TargetLanguage::Spirv, 1,
                                                 TranslationFlags::DebugMode | TranslationFlags::Compute}));
    std::vector<std::uint8_t> module = ProgramFiles::ReadAllBytes((Root / "k.spv").string());
    // The test sets no module of its own, so the fake's standard one has to reach the file byte
    // for byte.
    EXPECT_EQ(module, KorvaneTest::ComputeModule());
    EXPECT_EQ(KorvaneTest::ValidateSpirv(module), "");
    nlohmann::json report = nlohmann::json::parse(ProgramFiles::ReadAllText((Root / "k.res.json").string()));
    EXPECT_EQ(report["stage"], "cs");
    // +8 is the offset that was read, and the length 1 is that of the byte "00".
    EXPECT_EQ(report["notes"][0], "c1 读越界 +8（c1 长 1）");
    EXPECT_EQ(report["cbufs"][0]["binding"], 1);
}

// A recursive module is refused after the passes have run, so the GLSL text has been written by
// then and stays, while the module itself is not saved.
TEST_F(ProgramTest, TranslateRefusesRecursiveModules)
{
    // Two functions, 4 and 5, where 4 calls 5 and 5 calls itself. The cycle consists of 5 alone,
    // which is why the message names %5.
    Pass.Spirv = KorvaneTest::CallGraphWords({4, 5}, {{4, 5}, {5, 5}});
    Pass.Glsl = "#version 450\nlayout(local_size_x = 1) in;\nvoid main()\n{\n}\n";
    const std::string glsl = Folder("k.glsl");
    JobObject job(JobObject::Json::parse(R"({"key": "k", "code": ")" + Code + R"(", "glsl_out": ")" + glsl +
                                         R"(", "debug": false})"));
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    DoduQelto program(in, out, err, std::ref(Pass));
    EXPECT_EQ(program.Translate(job, Root.string()), "Exception: recursive call graph (function %5)");
    ASSERT_EQ(Pass.Calls.size(), 2u);
    // The job turns debug off and names no stage, so the GLSL pass gets no flags at all.
    EXPECT_EQ(Pass.Calls[1], (TranslationOptions{TargetLanguage::Glsl, 0, TranslationFlags::None}));
    EXPECT_TRUE(fs::exists(glsl));
    EXPECT_FALSE(fs::exists(Root / "k.spv"));
    // Needs glslangValidator on the search path. The stage is given explicitly because the name
    // "k.glsl" does not tell it.
    EXPECT_EQ(std::system(("glslangValidator -S comp " + glsl + " > /dev/null").c_str()), 0);
}

// A job with "glsl_out" runs the pass twice. Whatever the GLSL pass logs or binds must not leak
// into the report, which describes the SPIR-V module.
TEST_F(ProgramTest, GlslPassHasItsOwnAccessor)
{
    Pass.Glsl = "#version 450\nlayout(local_size_x = 1) in;\nvoid main()\n{\n}\n";
    Pass.Touch = [&](IGpuAccessor& accessor, TranslationOptions options) {
        accessor.Log(options.TargetLanguage == TargetLanguage::Glsl ? "glsl pass" : "spirv pass");
        // Checked inside both passes. Each must get binding 1 for its first texture, so the count
        // may not run on from one pass to the other.
        EXPECT_EQ(accessor.CreateTextureBinding(1, false).Binding, 1);
    };
    const std::string glsl = Folder("g.glsl");
    EXPECT_EQ(Run({"--serve"}, Request(R"({"key": "g", "code": ")" + Code + R"(", "glsl_out": ")" + glsl + R"("})",
                                       Root.string())),
              0);
    EXPECT_EQ(Out, "ok g\n");
    nlohmann::json report = nlohmann::json::parse(ProgramFiles::ReadAllText((Root / "g.res.json").string()));
    // Comparing the whole array, not just its first entry, is what proves that the note of the
    // GLSL pass is absent.
    EXPECT_EQ(report["notes"], nlohmann::json::array({"spirv pass"}));
    EXPECT_EQ(ProgramFiles::ReadAllText(glsl), Pass.Glsl);
}

// Pass.Glsl is left unset here, and the fake's GLSL pass then fails. The other two jobs ask for no
// GLSL text and so are not touched by that.
TEST_F(ProgramTest, GlslAndUnlowerableProgramsFailWithOneClearLine)
{
    const std::string glsl = Folder("x.glsl");
    // "sm86" counts only as the JSON value true. In the third job it is the string "true", so the
    // job takes the ordinary path and its empty "mesh" does no harm.
    const std::string requests =
        Request(R"({"key": "glsl", "code": ")" + Code + R"(", "glsl_out": ")" + glsl + R"("})", Root.string()) +
        "\n" + Request(R"({"key": "sm", "code": ")" + Code + R"(", "sm86": true})", Root.string()) + "\n" +
        Request(R"({"key": "notsm", "code": ")" + Code + R"(", "sm86": "true", "mesh": {}})", Root.string()) + "\n";
    EXPECT_EQ(Run({"--serve"}, requests), 0);
    EXPECT_EQ(Out, "fail glsl InvalidOperationException: Invalid storage kind GlobalMemory.\n"
                   "fail sm LoweringException: sm86 program size 0x40 (file 0x40)\n"
                   "ok notsm\n");
    // A failed GLSL pass leaves neither a partial text nor a module behind.
    EXPECT_FALSE(fs::exists(glsl));
    EXPECT_FALSE(fs::exists(Root / "glsl.spv"));
    // A guest binary is no listing.
    EXPECT_EQ(Run({"--lower", Code}), 1);
    EXPECT_EQ(Out, "");
    EXPECT_EQ(Err.substr(0, 17), "FormatException: ");
}

TEST_F(ProgramTest, BatchSummaryAndErrorLines)
{
    const std::string jobs = Folder("jobs.json");
    // The file starts with the three bytes of a UTF-8 byte order mark, which must be skipped. An
    // empty list is a success, and the output folder is created even with nothing to put in it.
    std::ofstream(jobs) << "\xEF\xBB\xBF[]";
    EXPECT_EQ(Run({jobs, Folder("out")}), 0);
    EXPECT_EQ(Out, "翻译 0 成功，0 失败\n");
    EXPECT_EQ(Err, "");
    EXPECT_TRUE(fs::is_directory(Root / "out"));

    // Five jobs, of which the first succeeds. The others fail through a missing file, a missing
    // file without a key, a value that is no object, and a key with a line break. The \n stands in
    // a raw string, so it is a JSON escape.
    std::ofstream(jobs) << R"([{"key": "fine", "code": ")" + Code + R"("}, {"key": "bad", "code": "/nope"},
                              {"code": "/nope"}, 5, {"key": "a\nb"}])";
    // A third argument is ignored. One failed job is enough for exit code 1, though the remaining
    // jobs still run.
    EXPECT_EQ(Run({jobs, Folder("out"), "ignored"}), 1);
    EXPECT_EQ(Out, "翻译 1 成功，4 失败\n");
    std::vector<std::string> errors = Lines(Err);
    ASSERT_EQ(errors.size(), 4u) << Err;
    // Error lines come in the order of the jobs. As in the service, a job without a key shows
    // nothing in the key's place and one whose key can't be used shows "?".
    EXPECT_EQ(errors[0], "【红】bad：FileNotFoundException: Could not find file '/nope'.");
    EXPECT_EQ(errors[1], "【红】：FileNotFoundException: Could not find file '/nope'.");
    EXPECT_EQ(errors[2], "【红】?：JsonException: A job must be a JSON object.");
    EXPECT_EQ(errors[3], "【红】?：FormatException: The job key contains a line break.");
    EXPECT_TRUE(fs::exists(Root / "out" / "fine.spv"));
}

// A jobs file that can't be read as a list ends the whole run: no summary is printed, and the
// message starts with the program's name instead of a job's key.
TEST_F(ProgramTest, BatchWithAnUnusableJobsFile)
{
    const std::string jobs = Folder("jobs.json");
    // An object instead of a list, a list that isn't closed, a trailing comma, and a byte that is
    // not valid UTF-8.
    for (const char* text : {"{}", "[", "[1,]", "\xFF"})
    {
        std::ofstream(jobs, std::ios::trunc) << text;
        EXPECT_EQ(Run({jobs, Folder("out")}), 1) << text;
        EXPECT_EQ(Out, "") << text;
        EXPECT_EQ(Err.substr(0, 15), "korvane_qelto: ") << text;
    }
    EXPECT_EQ(Run({Folder("missing.json"), Folder("out")}), 1);
    std::ofstream(jobs, std::ios::trunc)
        << "[{\"x\": " << std::string(100000, '[') << std::string(100000, ']') << "}]";
    EXPECT_EQ(Run({jobs, Folder("out")}), 1);
    EXPECT_EQ(Err, "korvane_qelto: JsonException: The jobs file nests deeper than 64 levels.\n");
}

// The number of arguments decides before their names do. Arguments that fit no mode give exit code
// 2, which sets them apart from the 1 of a run that failed.
TEST_F(ProgramTest, ArgumentsChooseTheMode)
{
    // "--serve" with a second argument is batch mode over a file of that
    // name: the request on the input is never read.
    const std::string request = Request(R"({"code": ")" + Code + R"("})", Root.string());
    EXPECT_EQ(Run({"--serve", Folder("out")}, request), 1);
    EXPECT_EQ(Out, "");
    // The name appears quoted in the message because it was taken for the path of a jobs file.
    EXPECT_NE(Err.find("'--serve'"), std::string::npos) << Err;
    EXPECT_EQ(Run({"--lower", "a", "b"}, request), 1);
    EXPECT_NE(Err.find("'--lower'"), std::string::npos) << Err;
    EXPECT_EQ(Run({}, request), 2);
    EXPECT_EQ(Run({"--lower"}, request), 2);
    // Mode names are case-sensitive.
    EXPECT_EQ(Run({"--Serve"}, request), 2);
    EXPECT_EQ(Out, "");
}

TEST_F(ProgramTest, StackTraceOnlyWithZazaStack)
{
    // The environment is read once per process; switch recording on as a
    // process started with ZAZA_STACK has it.
    const bool recorded = Quelmar::Common::Exception::RecordsTraces();
    Quelmar::Common::Exception::RecordTraces(true);
    const std::string request = Request(R"({"key": "s", "code": "/nope"})", Root.string()) + "\n[1]\n";
    // The first run has recording on but the variable unset, which shows that recorded traces are
    // not printed unless the variable is there.
    unsetenv("ZAZA_STACK");
    Run({"--serve"}, request);
    EXPECT_EQ(Err, "");
    // An empty value is enough: what counts is that the variable exists.
    setenv("ZAZA_STACK", "", 1);
    Run({"--serve"}, request);
    unsetenv("ZAZA_STACK");
    Quelmar::Common::Exception::RecordTraces(recorded);
    // Once for the failed job, from where the file was found missing; the
    // request the loop refused has none.
    std::size_t first = Err.find("stack trace of the failed job, where it failed:\n");
    // Position 0 means that nothing comes before the trace. Stopping here if it was not found also
    // keeps the search from first + 1 meaningful.
    ASSERT_EQ(first, 0u) << Err;
    EXPECT_EQ(Err.find("stack trace", first + 1), std::string::npos);
    EXPECT_NE(Err.find("\n  at "), std::string::npos);
    // The traces go to the error stream alone, and the output still has one reply for each of the
    // two requests.
    EXPECT_EQ(Lines(Out).size(), 2u);
}

// The attribute keeps GCC from inlining or cloning the function, so each level has a frame of its
// own whose address lies near &FailDeepDown. Depth 3 gives four active calls, three of which were
// made by the function itself.
[[gnu::noipa]] void FailDeepDown(int depth)
{
    if (depth > 0)
    {
        FailDeepDown(depth - 1);
        // Keeps the recursive call from becoming a jump.
        asm volatile("");
        return;
    }
    throw Quelmar::Common::FormatException("deep down");
}

TEST(StackTraceTest, ShowsWhereTheFailureWasRaised)
{
    const bool recorded = Quelmar::Common::Exception::RecordsTraces();
    // Returns the failure as a pointer, so it can be examined after every frame of FailDeepDown is
    // gone. Both failures are raised the same way and differ only in whether recording was on.
    auto raise = [](bool record)
    {
        Quelmar::Common::Exception::RecordTraces(record);
        try
        {
            FailDeepDown(3);
        }
        catch (...)
        {
            return std::current_exception();
        }
        return std::exception_ptr();
    };
    std::exception_ptr traced = raise(true);
    std::exception_ptr plain = raise(false);
    // Put back before the first check, so a failed check can't leave the setting changed.
    Quelmar::Common::Exception::RecordTraces(recorded);

    // A span owns nothing. It stays usable below because traced keeps the exception alive to the
    // end of the test.
    std::span<void* const> trace;
    try
    {
        std::rethrow_exception(traced);
    }
    catch (const Quelmar::Common::Exception& e)
    {
        trace = e.Trace();
    }
    // The recorded calls include the raising function's three calls of
    // itself, which had all returned by the time the failure was caught.
    // (Its raising part may sit in a cold section away from the rest.)
    auto start = reinterpret_cast<std::uintptr_t>(&FailDeepDown);
    std::size_t inRaiser =
        static_cast<std::size_t>(std::count_if(trace.begin(), trace.end(),
                                               [&](void* frame)
                                               {
                                                   auto address = reinterpret_cast<std::uintptr_t>(frame);
                                                   // A return address lies behind its call instruction,
                                                   // hence the strict comparison with the start. The
                                                   // 1024 bytes are a generous bound, since the
                                                   // function's real size can't be asked for.
                                                   return address > start && address < start + 1024;
                                               }));
    // One return address for each of the calls made at depths 3, 2 and 1. More are allowed, as the
    // frame that raises the failure may fall into the range too.
    EXPECT_GE(inRaiser, 3u);

    const std::string text = DoduQelto::StackTraceText(traced);
    EXPECT_TRUE(text.starts_with("stack trace of the failed job, where it failed:\n")) << text;
    char address[32];
    // The text shows addresses in brackets, so the first recorded frame must be found in that
    // form. An empty trace is not indexed, and the search for a null address then reports the
    // failure.
    std::snprintf(address, sizeof(address), "[%p]", trace.empty() ? nullptr : trace[0]);
    EXPECT_NE(text.find(address), std::string::npos) << text;

    // Without a recorded trace, and for failures of other origins, the
    // handler's own calls are shown.
    EXPECT_TRUE(DoduQelto::StackTraceText(plain).starts_with(
        "stack trace of the failed job, where it was caught:\n"));
    EXPECT_TRUE(DoduQelto::StackTraceText(std::make_exception_ptr(std::runtime_error("x")))
                    .starts_with("stack trace of the failed job, where it was caught:\n"));
}

TEST_F(ProgramTest, MeshMembersOutOfRangeFailTheJob)
{
    // Members shared by the three jobs, each of which then has a single wrong value: threads 0,
    // payload -4, stage 5. Each message can thus be tied to one member.
    const std::string mesh = R"("maxv": 3, "maxp": 1, "topo": 3)";
    const std::string requests =
        Request(R"({"key": "t", "code": ")" + Code +
                    R"(", "sm86": true, "mesh": {"stage": 6, "threads": 0, "payload": 0, )" + mesh + "}}",
                Root.string()) +
        "\n" +
        Request(R"({"key": "p", "code": ")" + Code +
                    R"(", "sm86": true, "mesh": {"stage": 6, "threads": 32, "payload": -4, )" + mesh + "}}",
                Root.string()) +
        "\n" +
        Request(R"({"key": "s", "code": ")" + Code +
                    R"(", "sm86": true, "mesh": {"stage": 5, "threads": 32, "payload": 0, )" + mesh + "}}",
                Root.string()) +
        "\n";
    // The service returns 0 although every job failed, since failures are told in the replies and
    // not in the exit code.
    EXPECT_EQ(Run({"--serve"}, requests), 0);
    EXPECT_EQ(
        Out,
        "fail t ArgumentOutOfRangeException: The thread count must be positive. (Parameter 'mesh.threads')\n"
        "fail p ArgumentOutOfRangeException: The payload size must not be negative. (Parameter "
        "'mesh.payload')\n"
        "fail s ArgumentOutOfRangeException: The mesh stage must be 6 (task) or 7 (mesh). (Parameter "
        "'mesh.stage')\n");
    // The ranges are checked before translation, so the pass is not called for any of the three.
    EXPECT_TRUE(Pass.Calls.empty());
    EXPECT_FALSE(fs::exists(Root / "t.spv"));
}

TEST_F(ProgramTest, KeysNameFilesInsideTheOutputFolder)
{
    // Such keys once wrote beside or above the output folder (the key "/"
    // at the root of the file system) and were answered "ok".
    const std::string out = Folder("a/out");
    // Starts with a comma because it continues the object after the key, and it closes that object
    // as well.
    const std::string job = R"(, "code": ")" + Code + R"(", "stage": "cs"})";
    std::string input;
    for (const char* key : {"../../escaped", "/", "/abs", "x/../../escaped", "sub/k"})
    {
        input += Request(std::string(R"({"key": ")") + key + "\"" + job, out) + "\n";
    }
    EXPECT_EQ(Run({"--serve"}, input), 0);
    const std::string refused = " does not name a file inside the output folder: it must be relative, without empty,"
                                " \".\" or \"..\" parts.";
    EXPECT_EQ(Lines(Out), (std::vector<std::string>{
                              "fail ../../escaped ArgumentException: The key '../../escaped'" + refused,
                              "fail / ArgumentException: The key '/'" + refused,
                              "fail /abs ArgumentException: The key '/abs'" + refused,
                              "fail x/../../escaped ArgumentException: The key 'x/../../escaped'" + refused,
                              "ok sub/k",
                          }));
    // A key may contain folders as long as they stay inside, and they are created when needed.
    EXPECT_TRUE(fs::exists(Root / "a/out/sub/k.spv"));
    EXPECT_FALSE(fs::exists(Root / "escaped.spv"));
    EXPECT_FALSE(fs::exists(Root / "a/escaped.spv"));
    EXPECT_TRUE(Pass.Calls.size() == 1u) << "refused keys are refused before the translation";
}

// A key the folder can hold as "<key>.spv" but not as "<key>.res.json":
// the job failed and still left its module behind, without a report.
TEST_F(ProgramTest, AFailedJobLeavesNoModuleWithoutItsReport)
{
    const std::string out = Folder("out");
    // The folder has to exist before its name limit can be asked for.
    fs::create_directories(out);
    const long longest = ::pathconf(out.c_str(), _PC_NAME_MAX);
    // pathconf returns -1 when it fails or there is no limit. Stopping here keeps the subtraction
    // below from giving an absurd length.
    ASSERT_GT(longest, 10);
    // With the usual limit of 255 the key has 251 characters. Adding ".spv" makes 255, which fits,
    // while ".res.json" makes 260, which does not.
    const std::string key(static_cast<std::size_t>(longest) - 4, 'k');
    EXPECT_EQ(Run({"--serve"}, Request(R"({"key": ")" + key + R"(", "code": ")" + Code + R"("})", out)), 0);
    EXPECT_TRUE(Out.starts_with("fail " + key + " IOException: ")) << Out;
    // The whole folder is checked, so a leftover under some other name would be noticed too.
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ProgramTest, ControlCharactersInKeysAreShownEscaped)
{
    // Ends inside the "code" string, so each use below adds its own path and the closing part. The
    // key holds an escape character, a bell and U+009B, which is the two bytes C2 and 9B in UTF-8
    // and is therefore shown as \xC2\x9B.
    const std::string job = R"({"key": "\u001b[2J\u0007\u009b", "code": ")";
    EXPECT_EQ(Run({"--serve"}, Request(job + Code + R"("})", Folder("out")) + "\n" +
                                   Request(job + R"(/nope"})", Folder("out"))),
              0);
    EXPECT_EQ(Lines(Out), (std::vector<std::string>{
                              "ok \\x1B[2J\\x07\\xC2\\x9B",
                              "fail \\x1B[2J\\x07\\xC2\\x9B FileNotFoundException: Could not find file '/nope'.",
                          }));
    // The file keeps the key as it is.
    EXPECT_TRUE(fs::exists(Root / "out" / "\x1B[2J\x07\xC2\x9B.spv"));

    const std::string jobs = Folder("jobs.json");
    std::ofstream(jobs) << "[" << job << R"(/nope"}])";
    EXPECT_EQ(Run({jobs, Folder("out")}), 1);
    // The batch mode's error lines escape a key the same way as the service's replies.
    EXPECT_EQ(Err, "【红】\\x1B[2J\\x07\\xC2\\x9B：FileNotFoundException: Could not find file '/nope'.\n");
}

TEST_F(ProgramTest, NothingMayFollowTheJsonValue)
{
    const std::string good = Request(R"({"key": "g", "code": ")" + Code + R"("})", Folder("out"));
    // The length is given because a string built from the bare literal would end at the null
    // character: one null, seven letters and a line feed make 9. The complete request on the next
    // line must still be answered.
    EXPECT_EQ(Run({"--serve"}, good + std::string("\0garbage\n", 9) + good + "\n"), 0);
    EXPECT_EQ(Lines(Out), (std::vector<std::string>{
                              "fail ? JsonException: The request is not valid JSON: a null character at byte " +
                                  std::to_string(good.size()) + ".",
                              "ok g",
                          }));
    const std::string jobs = Folder("jobs.json");
    std::ofstream(jobs, std::ios::binary) << std::string("[]\0garbage", 10);
    EXPECT_EQ(Run({jobs, Folder("out")}), 1);
    EXPECT_EQ(Err, "korvane_qelto: JsonException: The jobs file is not valid JSON: a null character at byte 2.\n");
}

TEST_F(ProgramTest, InputsAreBounded)
{
    // Devices and pipes never end: the program would fill its memory.
    EXPECT_EQ(Run({"/dev/zero", Folder("out")}), 1);
    EXPECT_EQ(Err, "korvane_qelto: IOException: The path '/dev/zero' is not a regular file.\n");
    EXPECT_EQ(Run({"--lower", "/dev/zero"}), 1);
    EXPECT_EQ(Err, "IOException: The path '/dev/zero' is not a regular file.\n");

    // A request line past the limit is answered unread, and the next one
    // is read from its start; a line of the limit's length is read.
    const std::string good = Request(R"({"key": "g", "code": ")" + Code + R"("})", Folder("out"));
    // Leading spaces are allowed in JSON, so they can pad the request to exactly the limit and
    // leave it valid.
    const std::string longest = std::string(DoduQelto::MaxRequestBytes - good.size(), ' ') + good;
    // Three lines: one byte over the limit, a short request, and one exactly at the limit that
    // ends with the input instead of a line feed.
    EXPECT_EQ(Run({"--serve"}, " " + longest + "\n" + good + "\n" + longest), 0);
    EXPECT_EQ(Lines(Out), (std::vector<std::string>{
                              "fail ? FormatException: The request line is longer than 16777216 bytes.",
                              "ok g",
                              "ok g",
                          }));
}

// A stream whose every write fails, as standard output does on a full
// device or when it was closed.
class FailingBuffer : public std::streambuf
{
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST_F(ProgramTest, OutputThatCannotBeWrittenIsAFailure)
{
    FailingBuffer failing;
    std::ostream out(&failing);
    std::ostringstream err;
    const std::string jobs = Folder("jobs.json");
    std::ofstream(jobs) << "[]";
    std::istringstream in(Request(R"({"key": "g", "code": ")" + Code + R"("})", Folder("out")));
    DoduQelto program(in, out, err, std::ref(Pass));
    const std::vector<std::string> serve = {"--serve"};
    const std::vector<std::string> batch = {jobs, Folder("out")};
    // A reply that can't be delivered leaves Main as an exception instead of an exit code, as
    // there is no other way to tell the caller. The batch mode does the same for its summary.
    EXPECT_THROW(program.Main(serve), Quelmar::Common::IOException);
    EXPECT_THROW(program.Main(batch), Quelmar::Common::IOException);
    // The listing mode reports its own failures: lowered words that never
    // arrived are one.
    const std::string listing = Folder("listing.txt");
    // The listing holds nothing but a comment, yet the mode has words to write because an EXIT is
    // appended.
    std::ofstream(listing) << "# the appended EXIT only\n";
    const std::vector<std::string> lower = {"--lower", listing};
    EXPECT_EQ(program.Main(lower), 1);
    // The error stream is shared by all three calls, so this also shows that the two exceptions
    // above left no text of their own there.
    EXPECT_EQ(err.str(), "IOException: Could not write to the standard output.\n");

#ifdef KORVANE_QELTO_PROGRAM
    // The program itself ends with a failure exit code.
    const std::string program_ = KORVANE_QELTO_PROGRAM;
    // Every write to /dev/full fails as on a full device. The same batch command sent to /dev/null
    // further down has to succeed, which shows that the output alone made the difference.
    EXPECT_NE(std::system((program_ + " " + jobs + " " + Folder("out") + " > /dev/full 2>/dev/null").c_str()), 0);
    // The shell reports the status of the last command in a pipeline, which is the program and not
    // echo.
    EXPECT_NE(std::system(("echo '" + Request(R"({"key": "g", "code": ")" + Code + R"("})", Folder("out")) +
                           "' | " + program_ + " --serve > /dev/full 2>/dev/null")
                              .c_str()),
              0);
    EXPECT_EQ(std::system((program_ + " " + jobs + " " + Folder("out") + " > /dev/null").c_str()), 0);
    EXPECT_NE(std::system((program_ + " --lower " + listing + " > /dev/full 2>/dev/null").c_str()), 0);
    EXPECT_EQ(std::system((program_ + " --lower " + listing + " > /dev/null").c_str()), 0);
#endif
}

TEST(JobErrorTextTest, KindAndFirstLine)
{
    // Taking the failure by its own type keeps that type in the exception pointer, and the
    // expected names depend on it.
    auto text = [](auto failure) { return DoduQelto::JobErrorText(std::make_exception_ptr(failure)); };
    EXPECT_EQ(text(Quelmar::Common::Exception("one\ntwo")), "Exception: one");
    // The text is cut at the line feed alone, so the carriage return before it stays.
    EXPECT_EQ(text(Quelmar::Common::Exception("one\r\ntwo")), "Exception: one\r");
    EXPECT_EQ(text(Quelmar::Common::ArgumentOutOfRangeException("size")),
              "ArgumentOutOfRangeException: Specified argument was out of the range of valid values. (Parameter "
              "'size')");
    EXPECT_EQ(text(std::runtime_error("plain")), "Exception: plain");
    // The words after the kind come from the standard library and may differ, so just the 22
    // characters of the kind, colon and space are compared.
    EXPECT_EQ(text(std::bad_alloc()).substr(0, 22), "OutOfMemoryException: ");
    // Something thrown that isn't an exception has no message, so a fixed text takes its place.
    EXPECT_EQ(DoduQelto::JobErrorText(std::make_exception_ptr(42)), "Exception: An unknown failure occurred.");
}

// Other failures of a job come back from Translate as text, but a key that is not a string is
// thrown, so the caller must be ready to catch it.
TEST(TranslateTest, KeyFailureEscapes)
{
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    FakeShaderPass pass;
    DoduQelto program(in, out, err, std::ref(pass));
    JobObject job(JobObject::Json::parse(R"({"key": [1]})"));
    EXPECT_THROW(program.Translate(job, "/tmp"), Quelmar::Common::JsonException);
}

} // namespace
