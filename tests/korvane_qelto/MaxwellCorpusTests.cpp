// The whole corpus of 64-bit guest programs through the translator program
// as a host runs it: one service run over every job of the corpus jobs
// file, with the library's real translation pass. Each job must succeed,
// its module must validate and build a pipeline on the CPU Vulkan driver
// with the descriptor layout its report describes, and its report must
// agree with the module and the job. A few reports are compared byte for
// byte with reviewed copies.
#include "TestModules.h"
#include "VulkanPipelineHarness.h"

#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/DoduQeltoAccessor.h"
#include "korvane_qelto/ProgramFiles.h"

#include "support/SpirvTools.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <sstream>

#include <unistd.h>

namespace
{

using korvane_qelto::DoduQelto;
using korvane_qelto::JobObject;
using korvane_qelto::ProgramFiles;
using KorvaneTest::VulkanPipelineHarness;
using Binding = VulkanPipelineHarness::Binding;
using Json = JobObject::Json;
namespace fs = std::filesystem;

fs::path CorpusFolder()
{
    return fs::path(KORVANE_TEST_DATA_DIR) / "maxwell";
}

// The corpus jobs file. Its "code" paths are relative to the corpus folder.
const Json& CorpusJobs()
{
    static const Json jobs = Json::parse(ProgramFiles::ReadAllText((CorpusFolder() / "jobs.json").string()));
    return jobs;
}

std::vector<std::string> CorpusKeys()
{
    std::vector<std::string> keys;
    for (const Json& job : CorpusJobs())
    {
        keys.push_back(job.at("key").get<std::string>());
    }
    return keys;
}

const Json& CorpusJob(const std::string& key)
{
    for (const Json& job : CorpusJobs())
    {
        if (job.at("key") == key)
        {
            return job;
        }
    }
    throw std::runtime_error("no corpus job " + key);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
    {
        lines.push_back(line);
    }
    return lines;
}

struct ServiceRun
{
    int ExitCode = -1;
    std::vector<std::string> Replies;
    std::string Errors;
};

// One `--serve` run of the program over the jobs, each with its "code" made
// absolute and writing into `folder`.
ServiceRun Serve(const std::vector<Json>& jobs, const fs::path& folder)
{
    std::string input;
    for (Json job : jobs)
    {
        job["code"] = (CorpusFolder() / job.at("code").get<std::string>()).string();
        Json request = Json::object();
        request["job"] = std::move(job);
        request["out"] = folder.string();
        input += request.dump() + "\n";
    }
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    DoduQelto program(in, out, err);
    ServiceRun run;
    const std::vector<std::string> arguments = {"--serve"};
    run.ExitCode = program.Main(arguments);
    run.Replies = Lines(out.str());
    run.Errors = err.str();
    return run;
}

// A fresh folder of this process: test runners may run the cases of this
// file in parallel processes.
fs::path TestFolder(const std::string& name)
{
    fs::path folder = fs::temp_directory_path() / "korvane_qelto_tests" / "MaxwellCorpus" /
                      (name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The execution model of the module's first entry point, or -1.
std::int64_t ExecutionModel(std::span<const std::uint8_t> spirv)
{
    constexpr std::uint32_t OpEntryPoint = 15;
    std::vector<std::uint32_t> words(spirv.size() / 4);
    std::memcpy(words.data(), spirv.data(), words.size() * 4);
    for (std::size_t at = 5; at < words.size();)
    {
        std::uint32_t count = words[at] >> 16;
        if (count == 0)
        {
            break;
        }
        if ((words[at] & 0xFFFF) == OpEntryPoint && at + 1 < words.size())
        {
            return words[at + 1];
        }
        at += count;
    }
    return -1;
}

// The binding numbers of the variables that the module's functions use:
// the pointer operands of loads, stores, access chains, atomics and calls.
std::set<std::uint32_t> BindingsUsedByCode(std::span<const std::uint8_t> spirv)
{
    constexpr std::uint32_t OpFunctionCall = 57, OpImageTexelPointer = 60, OpLoad = 61, OpStore = 62,
                            OpCopyMemory = 63, OpAccessChain = 65, OpInBoundsAccessChain = 66,
                            OpPtrAccessChain = 67, OpArrayLength = 68, OpDecorate = 71, OpAtomicLoad = 227,
                            OpAtomicStore = 228, OpAtomicXor = 242, DecorationBinding = 33;
    std::vector<std::uint32_t> words(spirv.size() / 4);
    std::memcpy(words.data(), spirv.data(), words.size() * 4);
    std::map<std::uint32_t, std::uint32_t> bindingOf;
    std::set<std::uint32_t> pointers;
    for (std::size_t at = 5; at < words.size();)
    {
        std::uint32_t count = words[at] >> 16;
        std::uint32_t opcode = words[at] & 0xFFFF;
        if (count == 0 || at + count > words.size())
        {
            break;
        }
        const std::uint32_t* op = &words[at];
        auto operand = [&](std::uint32_t index)
        {
            if (index < count)
            {
                pointers.insert(op[index]);
            }
        };
        if (opcode == OpDecorate && count >= 4 && op[2] == DecorationBinding)
        {
            bindingOf[op[1]] = op[3];
        }
        else if (opcode == OpStore || opcode == OpAtomicStore)
        {
            operand(1);
        }
        else if (opcode == OpCopyMemory)
        {
            operand(1);
            operand(2);
        }
        else if (opcode == OpFunctionCall)
        {
            for (std::uint32_t i = 4; i < count; i++)
            {
                operand(i);
            }
        }
        else if (opcode == OpImageTexelPointer || opcode == OpLoad || opcode == OpAccessChain ||
                 opcode == OpInBoundsAccessChain || opcode == OpPtrAccessChain || opcode == OpArrayLength ||
                 (opcode >= OpAtomicLoad && opcode <= OpAtomicXor))
        {
            operand(3);
        }
        at += count;
    }
    std::set<std::uint32_t> used;
    for (const auto& [id, binding] : bindingOf)
    {
        if (pointers.contains(id))
        {
            used.insert(binding);
        }
    }
    return used;
}

// Execution models by job stage.
const std::map<std::string, std::int64_t> ExecutionModels = {{"vs", 0}, {"tcs", 1}, {"tes", 2},
                                                             {"gs", 3}, {"fs", 4},  {"cs", 5}};

// Whether a "tex"/"img" table of the job types the slot (a string, or an
// object with a "type").
bool HasType(const Json& job, const char* kind, std::int64_t slot)
{
    auto table = job.find(kind);
    if (table == job.end() || !table->is_object())
    {
        return false;
    }
    auto entry = table->find(std::to_string(slot));
    if (entry == table->end() || entry->is_null())
    {
        return false;
    }
    if (!entry->is_object())
    {
        return true;
    }
    auto type = entry->find("type");
    return type != entry->end() && !type->is_null();
}

bool HasFormat(const Json& job, std::int64_t slot)
{
    auto table = job.find("img");
    if (table == job.end() || !table->is_object())
    {
        return false;
    }
    auto entry = table->find(std::to_string(slot));
    if (entry == table->end() || !entry->is_object())
    {
        return false;
    }
    auto format = entry->find("fmt");
    return format != entry->end() && !format->is_null();
}

// The fallback notes agree with the slots the translation asked about and
// with the job: every slot asked for without an answer in the job has its
// note, and every note names a slot that was asked for and had none, or a
// constant-buffer 1 read that really was outside. Returns the
// disagreements, one per line.
std::string CheckNotes(const Json& job, const Json& report)
{
    static const std::regex c1Note("c1 读越界 \\+([0-9A-F]+)（c1 长 ([0-9]+)）");
    static const std::regex texNote(
        "贴图句柄 ([0-9A-F]+)（常量段 (-?[0-9]+)，槽 (-?[0-9]+)）无 PC 类型，按 2D");
    static const std::regex imgNote("图像句柄 ([0-9A-F]+) 槽 (-?[0-9]+) 无 PC 格式，按 R8G8B8A8Unorm");

    std::size_t c1Length = 0;
    if (auto c1 = job.find("c1"); c1 != job.end() && c1->is_string())
    {
        c1Length = c1->get<std::string>().size() / 2;
    }
    const std::set<std::int64_t> texQueried = report.at("tex_queried").get<std::set<std::int64_t>>();
    const std::set<std::int64_t> imgQueried = report.at("img_queried").get<std::set<std::int64_t>>();
    std::set<std::int64_t> texNoted;
    std::set<std::int64_t> imgNoted;
    std::string problems;
    for (const Json& entry : report.at("notes"))
    {
        const std::string note = entry.get<std::string>();
        std::smatch match;
        if (std::regex_match(note, match, c1Note))
        {
            auto offset = static_cast<std::int32_t>(std::stoul(match[1].str(), nullptr, 16));
            if (std::stoul(match[2].str()) != c1Length)
            {
                problems += "c1 length differs from the job's: " + note + "\n";
            }
            if (offset >= 0 && static_cast<std::int64_t>(offset) + 4 <= static_cast<std::int64_t>(c1Length))
            {
                problems += "an in-range c1 read has a note: " + note + "\n";
            }
        }
        else if (std::regex_match(note, match, texNote))
        {
            std::int64_t slot = std::stoll(match[3].str());
            if (slot >= 0)
            {
                texNoted.insert(slot);
                if (!texQueried.contains(slot) || HasType(job, "tex", slot) || HasType(job, "img", slot))
                {
                    problems += "texture note for a slot not asked for or typed by the job: " + note + "\n";
                }
            }
        }
        else if (std::regex_match(note, match, imgNote))
        {
            std::int64_t slot = std::stoll(match[2].str());
            if (slot >= 0)
            {
                imgNoted.insert(slot);
                if (!imgQueried.contains(slot) || HasFormat(job, slot))
                {
                    problems += "image note for a slot not asked for or with a format: " + note + "\n";
                }
            }
        }
        else if (note.find("句柄") != std::string::npos || note.starts_with("c1 "))
        {
            problems += "a fallback note of another form: " + note + "\n";
        }
    }
    for (std::int64_t slot : texQueried)
    {
        if (!HasType(job, "tex", slot) && !HasType(job, "img", slot) && !texNoted.contains(slot))
        {
            problems += "texture slot " + std::to_string(slot) + " fell back without a note\n";
        }
    }
    for (std::int64_t slot : imgQueried)
    {
        if (!HasFormat(job, slot) && !imgNoted.contains(slot))
        {
            problems += "image slot " + std::to_string(slot) + " fell back without a note\n";
        }
    }
    return problems;
}

std::string Describe(const std::vector<Binding>& bindings)
{
    std::string text;
    for (const Binding& b : bindings)
    {
        text += "(set " + std::to_string(b.Set) + " binding " + std::to_string(b.Number) + " type " +
                std::to_string(static_cast<int>(b.Type)) + " count " + std::to_string(b.Count) + ") ";
    }
    return text;
}

// The storage buffers of the programs that use buffers: binding b is the
// record at the stage's base + 0xa0 + 16 * b of constant buffer 0 (0x140 +
// 16 * b for compute), as a byte position, and whether the program writes
// it. The other programs have none.
const std::map<std::string, std::map<std::int32_t, bool>> ProgramBuffers = {
    {"vs_instanced_ssbo", {{0xb0, false}}},
    {"fs_ssbo_histogram", {{0x730, true}, {0x740, true}}},
    {"cs_ballot_compact", {{0x140, false}, {0x150, true}}},
    {"cs_bit_ops", {{0x140, true}, {0x150, true}, {0x160, true}}},
    {"cs_const_table", {{0x140, true}, {0x150, true}}},
    {"cs_fp64_reduce", {{0x140, false}, {0x150, true}}},
    {"cs_histogram_shared", {{0x140, true}}},
    {"cs_local_array_sort", {{0x140, false}, {0x150, true}}},
    {"cs_matmul_tiled", {{0x140, false}, {0x150, false}, {0x160, true}}},
    {"cs_particle_update", {{0x140, true}, {0x150, true}}},
    {"cs_prefix_sum", {{0x140, false}, {0x150, true}, {0x160, true}}},
};

// The storage buffers of a report as byte positions in their constant
// buffer 0, with their written bit; "" or the problems found.
std::string CheckStorageBuffers(const std::string& key, const Json& report)
{
    std::string problems;
    std::map<std::int32_t, bool> buffers;
    for (const Json& sbuf : report.at("sbufs"))
    {
        if (sbuf.at("cb_slot") != 0 || sbuf.contains("ptr") || sbuf.contains("table"))
        {
            problems += "a storage buffer not read from constant buffer 0: " + sbuf.dump() + "\n";
        }
        if (!buffers.emplace(sbuf.at("cb_offset").get<std::int32_t>() * 4, (sbuf.at("flags").get<int>() & 1) != 0)
                 .second)
        {
            problems += "a storage buffer reported twice: " + sbuf.dump() + "\n";
        }
    }
    const auto expected = ProgramBuffers.find(key);
    if (buffers != (expected == ProgramBuffers.end() ? std::map<std::int32_t, bool>{} : expected->second))
    {
        problems += "storage buffers differ: " + report.at("sbufs").dump() + "\n";
    }
    for (const Json& note : report.at("notes"))
    {
        if (note.get<std::string>().find("storage buffer") != std::string::npos)
        {
            problems += "a global memory access without its buffer: " + note.get<std::string>() + "\n";
        }
    }
    return problems;
}

class MaxwellCorpusTest : public ::testing::TestWithParam<std::string>
{
protected:
    static void SetUpTestSuite()
    {
        folder_ = new fs::path(TestFolder("all"));
        run_ = new ServiceRun(Serve(std::vector<Json>(CorpusJobs().begin(), CorpusJobs().end()), *folder_));
        harness_ = VulkanPipelineHarness::Start(whyNot_).release();
    }
    static void TearDownTestSuite()
    {
        delete harness_;
        harness_ = nullptr;
        delete run_;
        run_ = nullptr;
        std::error_code ignored;
        fs::remove_all(*folder_, ignored);
        delete folder_;
        folder_ = nullptr;
    }

    static std::string Reply(const std::string& key)
    {
        const Json& jobs = CorpusJobs();
        for (std::size_t i = 0; i < jobs.size() && i < run_->Replies.size(); i++)
        {
            if (jobs[i].at("key") == key)
            {
                return run_->Replies[i];
            }
        }
        return "(no reply)";
    }

    static fs::path* folder_;
    static ServiceRun* run_;
    static VulkanPipelineHarness* harness_;
    static std::string whyNot_;
};

fs::path* MaxwellCorpusTest::folder_ = nullptr;
ServiceRun* MaxwellCorpusTest::run_ = nullptr;
VulkanPipelineHarness* MaxwellCorpusTest::harness_ = nullptr;
std::string MaxwellCorpusTest::whyNot_;

TEST_P(MaxwellCorpusTest, TranslatesIntoAModuleAHostCanUse)
{
    const std::string key = GetParam();
    const Json& job = CorpusJob(key);
    const std::string stage = job.at("stage").get<std::string>();

    // One reply per request, in order, and this one says "ok".
    ASSERT_EQ(run_->ExitCode, 0);
    ASSERT_EQ(run_->Replies.size(), CorpusJobs().size());
    EXPECT_EQ(run_->Errors, "");
    ASSERT_EQ(Reply(key), "ok " + key);

    const std::vector<std::uint8_t> module = ProgramFiles::ReadAllBytes((*folder_ / (key + ".spv")).string());
    ASSERT_EQ(KorvaneTest::ValidateSpirv(module), "");
    EXPECT_EQ(ExecutionModel(module), ExecutionModels.at(stage));

    const std::string text = ProgramFiles::ReadAllText((*folder_ / (key + ".res.json")).string());
    // The text form: pure ASCII, CR LF line ends, no end after the brace.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                            [](char c) { return (c >= ' ' && c < 0x7F) || c == '\r' || c == '\n'; }));
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
    {
        ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "a bare line feed at byte " << at;
    }
    EXPECT_TRUE(text.starts_with("{\r\n  \"key\": ")) << text.substr(0, 40);
    EXPECT_TRUE(text.ends_with("\r\n}")) << text.substr(text.size() - std::min<std::size_t>(text.size(), 40));

    const Json report = Json::parse(text);
    std::vector<std::string> members;
    for (const auto& [name, value] : report.items())
    {
        members.push_back(name);
    }
    EXPECT_EQ(members,
              (std::vector<std::string>{"key", "stage", "notes", "cbufs", "sbufs", "textures", "images",
                                        "uses_frag_coord", "frag_out_map", "tex_queried", "img_queried"}));
    EXPECT_EQ(report.at("key"), key);
    EXPECT_EQ(report.at("stage"), stage);
    for (const char* queried : {"tex_queried", "img_queried"})
    {
        std::vector<std::int64_t> slots = report.at(queried).get<std::vector<std::int64_t>>();
        EXPECT_TRUE(std::adjacent_find(slots.begin(), slots.end(), std::greater_equal<>()) == slots.end())
            << queried << " is not ascending without repeats";
    }
    EXPECT_EQ(CheckNotes(job, report), "");
    EXPECT_EQ(CheckStorageBuffers(key, report), "");

    // Bindings: the support buffer at 0, every other resource on its own
    // binding of set 0, and the module declares exactly what the report
    // lists (the support buffer only when the module uses it). A constant
    // buffer whose loads were all optimised away keeps the binding handed
    // out when they were emitted, unreported: the module may declare it but
    // must not use it.
    const std::vector<Binding> reported = VulkanPipelineHarness::BindingsFromReport(text);
    std::set<std::uint32_t> numbers;
    for (const Binding& binding : reported)
    {
        EXPECT_TRUE(numbers.insert(binding.Number).second) << "binding " << binding.Number << " taken twice";
    }
    std::vector<Binding> declared = VulkanPipelineHarness::BindingsOfModule(module);
    std::vector<Binding> expected = reported;
    std::sort(expected.begin(), expected.end(),
              [](const Binding& a, const Binding& b) { return a.Number < b.Number; });
    if (declared.empty() || declared.front().Number != 0)
    {
        expected.erase(expected.begin());
    }
    const std::set<std::uint32_t> used = BindingsUsedByCode(module);
    std::erase_if(declared,
                  [&](const Binding& b)
                  {
                      return !used.contains(b.Number) &&
                             std::find(expected.begin(), expected.end(), b) == expected.end();
                  });
    EXPECT_EQ(declared, expected) << "module: " << Describe(declared) << "\nreport: " << Describe(reported);

    if (harness_ == nullptr)
    {
        GTEST_SKIP() << "The CPU Vulkan driver (lavapipe) cannot start here: " << whyNot_;
    }
    if (stage == "cs")
    {
        EXPECT_EQ(harness_->CreateComputePipeline(module, reported), "");
    }
    else if (stage == "vs")
    {
        EXPECT_EQ(harness_->CreateVertexPipeline(module, reported), "");
    }
    else if (stage == "fs")
    {
        EXPECT_EQ(harness_->CreateGraphicsPipeline(KorvaneTest::VertexModule(), module, reported), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, MaxwellCorpusTest, ::testing::ValuesIn(CorpusKeys()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST(MaxwellCorpusJobsTest, EveryProgramHasItsJob)
{
    // The jobs file covers every program of the corpus folder, once.
    std::set<std::string> programs;
    for (const auto& entry : fs::directory_iterator(CorpusFolder()))
    {
        if (entry.path().extension() == ".bin")
        {
            programs.insert(entry.path().filename().string());
        }
    }
    std::multiset<std::string> coded;
    for (const Json& job : CorpusJobs())
    {
        coded.insert(job.at("code").get<std::string>());
    }
    EXPECT_EQ(std::set<std::string>(coded.begin(), coded.end()), programs);
    EXPECT_EQ(coded.size(), programs.size());
}

// Reports compared byte for byte with reviewed copies in
// tests/data/maxwell/reports. A change to the translation that changes
// what a report says (new descriptors, fewer notes as instructions get
// translated) changes these files: set KORVANE_UPDATE_REPORTS to rewrite
// them, then review the difference before committing it.
TEST(MaxwellCorpusReportTest, ReportsAreByteExact)
{
    struct Case
    {
        const char* File;
        const char* Key;
        // Members put over the corpus job, to reach more of the format.
        const char* Patch;
    };
    const Case cases[] = {
        {"cs_prefix_sum", "cs_prefix_sum", "{}"},
        {"fs_textured", "fs_textured", "{}"},
        // A key that needs escapes, and the previous-position members.
        {"vs_clip_pointsize_escaped", "vs_clip_pointsize", R"({"key": "vs<clip>+'点'&`\"", "mvprev": true})"},
    };
    const fs::path folder = TestFolder("reports");
    const bool update = std::getenv("KORVANE_UPDATE_REPORTS") != nullptr;
    for (const Case& c : cases)
    {
        Json job = CorpusJob(c.Key);
        job.update(Json::parse(c.Patch));
        ServiceRun run = Serve({job}, folder);
        const std::string key = job.at("key").get<std::string>();
        ASSERT_EQ(run.Replies, std::vector<std::string>{"ok " + key}) << c.File;
        const std::vector<std::uint8_t> written =
            ProgramFiles::ReadAllBytes((folder / (key + ".res.json")).string());
        const std::string text(written.begin(), written.end());
        const fs::path golden = CorpusFolder() / "reports" / (std::string(c.File) + ".res.json");
        if (update)
        {
            fs::create_directories(golden.parent_path());
            ProgramFiles::WriteAllBytes(golden.string(), written);
        }
        const std::vector<std::uint8_t> reviewed = ProgramFiles::ReadAllBytes(golden.string());
        EXPECT_EQ(text, std::string(reviewed.begin(), reviewed.end()))
            << c.File
            << ": set KORVANE_UPDATE_REPORTS to rewrite the reviewed copy after a deliberate change";
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace
