// Jobs that ask for GLSL text beside the module: every corpus program's text
// is written where "glsl_out" says, in service and in batch mode, and the
// reference compiler accepts it for the program's stage.
#include "TestModules.h"

#include "korvane_qelto/ProgramFiles.h"

#include "support/SpirvTools.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <unistd.h>

namespace
{

using korvane_qelto::ProgramFiles;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Both tests take one path: FreshFolder empties a folder, GlslJobs points each corpus job's text
// into it, RunProgram handles the jobs, and ExpectCompilableText reads the files back. The folder
// must be emptied before the run, or text left by an earlier one could pass for new output. A
// stage without an entry in StageNames makes at() throw, which fails the test.
const std::map<std::string, std::string> StageNames = {{"vs", "vert"}, {"tcs", "tesc"}, {"tes", "tese"},
                                                       {"gs", "geom"}, {"fs", "frag"},  {"cs", "comp"}};

fs::path CorpusFolder()
{
    return fs::path(KORVANE_TEST_DATA_DIR) / "maxwell";
}

fs::path FreshFolder(const std::string& name)
{
    // The process id keeps test processes running at the same time out of each other's folders;
    // ids recur, hence the removal first.
    fs::path folder =
        fs::temp_directory_path() / "korvane_qelto_tests" / "GlslOut" / (name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The corpus jobs with absolute code paths and a GLSL file each in `folder`.
std::vector<Json> GlslJobs(const fs::path& folder)
{
    std::vector<Json> jobs;
    for (Json job : Json::parse(ProgramFiles::ReadAllText((CorpusFolder() / "jobs.json").string())))
    {
        job["code"] = (CorpusFolder() / job.at("code").get<std::string>()).string();
        // The key names the file, so keys must be unique within the corpus: two equal ones would
        // share one text.
        job["glsl_out"] = (folder / (job.at("key").get<std::string>() + ".glsl")).string();
        jobs.push_back(std::move(job));
    }
    return jobs;
}

void ExpectCompilableText(const Json& job)
{
    const std::string key = job.at("key").get<std::string>();
    const std::string text = ProgramFiles::ReadAllText(job.at("glsl_out").get<std::string>());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the carriage return is part of it.
    EXPECT_EQ(text.rfind("#version 450 core\r\n", 0), 0u) << key;
    EXPECT_EQ(KorvaneTest::ValidateGlsl(text, StageNames.at(job.at("stage").get<std::string>())), "")
        << key << "\n"
        << text;
}

TEST(GlslOutJobTest, ServiceModeWritesCompilableTextForEveryCorpusProgram)
{
    const fs::path folder = FreshFolder("serve");
    const std::vector<Json> jobs = GlslJobs(folder);
    std::string input;
    for (const Json& job : jobs)
    {
        // dump() without an indent puts no line break inside the object, so each job takes exactly
        // one input line.
        input += Json{{"job", job}, {"out", folder.string()}}.dump() + "\n";
    }
    const KorvaneTest::ProgramRun run = KorvaneTest::RunProgram({"--serve"}, input);
    EXPECT_EQ(run.ExitCode, 0);
    std::string expected;
    for (const Json& job : jobs)
    {
        expected += "ok " + job.at("key").get<std::string>() + "\n";
    }
    // Compares the whole output: a missing, extra or reordered answer fails.
    EXPECT_EQ(run.Out, expected) << run.Err;
    for (const Json& job : jobs)
    {
        ExpectCompilableText(job);
    }
}

TEST(GlslOutJobTest, BatchModeWritesTheTextToo)
{
    const fs::path folder = FreshFolder("batch");
    std::vector<Json> jobs = GlslJobs(folder);
    // The corpus needs at least two jobs, since resize would pad a shorter list with null values.
    jobs.resize(2);
    const fs::path jobsFile = folder / "jobs.json";
    ProgramFiles::WriteAllText(jobsFile.string(), Json(jobs).dump());
    const KorvaneTest::ProgramRun run = KorvaneTest::RunProgram({jobsFile.string(), (folder / "out").string()});
    EXPECT_EQ(run.ExitCode, 0) << run.Out << run.Err;
    for (const Json& job : jobs)
    {
        EXPECT_TRUE(fs::exists(folder / "out" / (job.at("key").get<std::string>() + ".spv")));
        ExpectCompilableText(job);
    }
}

} // namespace
