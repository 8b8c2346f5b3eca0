// Task and mesh jobs end to end: hand-encoded sm86 programs are lowered,
// translated by the library as compute programs and rewritten into task and
// mesh modules, in batch and in service mode.
#include "AmpereLoweringTestSupport.h"
#include "MeshFunctionRunner.h"
#include "MeshModules.h"
#include "MeshPipelineHarness.h"
#include "TestModules.h"

#include "korvane_qelto/ProgramFiles.h"
#include "support/SpirvTools.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

namespace
{

using namespace AmpereTest;
using KorvaneTest::MeshHeader;
using korvane_qelto::ProgramFiles;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// MOV Rd, value.
Insn Mov(std::uint32_t rd, std::uint32_t value)
{
    return Sm86(0x802).Rd(rd).Imm32(value).Bits(72, 4, 0xf);
}

// ISBEWR [RZ + offset], Rv in a stage-buffer region.
Insn StageWrite(std::uint32_t region, std::uint32_t offset, std::uint32_t value)
{
    return Sm86(0x927).Ra(255).Rb(value).Bits(40, 24, offset).Bits(75, 4, region).Bit(79);
}

constexpr std::uint32_t One = 0x3f800000;
constexpr std::uint32_t Half = 0x3f000000;

// A mesh program making one triangle: positions (x, y) of three vertices
// and component 0 of generic attribute 2 (the output map's 0x70, 0x74 and
// 0xa0, blocks 0, 1 and 2), the primitive count and indices 0 1 2.
std::vector<std::uint8_t> TriangleProgram()
{
    const std::uint32_t xy[3][2] = {{0, 0}, {One, 0}, {0, One}};
    std::vector<Insn> program;
    for (std::uint32_t v = 0; v < 3; v++)
    {
        program.push_back(Mov(0, xy[v][0]));
        program.push_back(StageWrite(15, 4 * v, 0));
        program.push_back(Mov(0, xy[v][1]));
        program.push_back(StageWrite(15, 128 + 4 * v, 0));
        program.push_back(Mov(0, Half));
        program.push_back(StageWrite(15, 256 + 4 * v, 0));
        program.push_back(Mov(0, v));
        program.push_back(StageWrite(0, v, 0));
    }
    program.push_back(Mov(0, 1));
    program.push_back(StageWrite(1, 0, 0));
    program.push_back(Exit());
    return ProgramBytes(program, MeshHeader({0x70, 0x74, 0xa0}));
}

// A task program launching three mesh workgroups with one payload word.
std::vector<std::uint8_t> TaskProgram()
{
    return ProgramBytes({Mov(0, 3), StageWrite(7, 4, 0), Mov(1, 0x1234), StageWrite(7, 8, 1), Exit()},
                        std::vector<std::uint8_t>(128, 0));
}

class MeshJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Root = KorvaneTest::FreshTestFolder();
        ProgramFiles::WriteAllBytes((Root / "mesh.bin").string(), TriangleProgram());
        ProgramFiles::WriteAllBytes((Root / "task.bin").string(), TaskProgram());
        // Only the primitive count: lowers whatever the vertex limit.
        ProgramFiles::WriteAllBytes((Root / "count.bin").string(),
                                    ProgramBytes({Mov(0, 1), StageWrite(1, 0, 0), Exit()}, MeshHeader({0x70})));
    }

    Json Job(const std::string& key, const std::string& code, const std::string& stage, const Json& mesh) const
    {
        return Json{{"key", key},
                    {"code", (Root / code).string()},
                    {"sm86", true},
                    {"stage", stage},
                    {"mesh", mesh},
                    {"compute_out", (Root / (key + ".comp.spv")).string()}};
    }
    Json MeshJob(const std::string& key) const
    {
        return Job(key, "mesh.bin", "ms",
                   {{"stage", 7}, {"threads", 32}, {"maxv", 3}, {"maxp", 1}, {"topo", 3}, {"payload", 0}});
    }
    Json TaskJob(const std::string& key) const
    {
        return Job(key, "task.bin", "ts",
                   {{"stage", 6}, {"threads", 32}, {"maxv", 0}, {"maxp", 0}, {"topo", 3}, {"payload", 16}});
    }

    std::vector<std::uint8_t> Module(const fs::path& folder, const std::string& key) const
    {
        return ProgramFiles::ReadAllBytes((folder / (key + ".spv")).string());
    }

    // Checks what one job left in `folder`.
    void ExpectMeshOutputs(const fs::path& folder, const std::string& key) const
    {
        const std::vector<std::uint8_t> module = Module(folder, key);
        EXPECT_EQ(KorvaneTest::ValidateSpirv(module, "vulkan1.3"), "") << KorvaneTest::DisassembleSpirv(module);
        const std::vector<std::uint8_t> compute = ProgramFiles::ReadAllBytes((Root / (key + ".comp.spv")).string());
        EXPECT_EQ(KorvaneTest::ValidateSpirv(compute, "vulkan1.1"), "");
        EXPECT_NE(KorvaneTest::DisassembleSpirv(compute).find("OpEntryPoint GLCompute"), std::string::npos);
        const Json report = Json::parse(ProgramFiles::ReadAllText((folder / (key + ".res.json")).string()));
        EXPECT_EQ(report.at("stage"), "ms");
        // Three output components, one vertex group of three blocks, one
        // triangle's indices after the count: 384 + 7 rounded up to 400.
        EXPECT_EQ(report.at("mesh"), (Json{{"lines", 3}, {"shared", 400}, {"outputs", Json::array({2})}}));
    }

    fs::path Root;
};

TEST_F(MeshJobTest, ServiceModeWritesValidMeshAndTaskModules)
{
    const fs::path out = Root / "out";
    const std::string input = Json{{"job", MeshJob("m")}, {"out", out.string()}}.dump() + "\n" +
                              Json{{"job", TaskJob("t")}, {"out", out.string()}}.dump() + "\n";
    const KorvaneTest::ProgramRun run = KorvaneTest::RunProgram({"--serve"}, input);
    EXPECT_EQ(run.ExitCode, 0);
    ASSERT_EQ(run.Out, "ok m\nok t\n") << run.Err;
    ExpectMeshOutputs(out, "m");

    const std::vector<std::uint8_t> task = Module(out, "t");
    EXPECT_EQ(KorvaneTest::ValidateSpirv(task, "vulkan1.3"), "") << KorvaneTest::DisassembleSpirv(task);
    EXPECT_NE(KorvaneTest::DisassembleSpirv(task).find("OpEntryPoint TaskEXT"), std::string::npos);
    const Json report = Json::parse(ProgramFiles::ReadAllText((out / "t.res.json").string()));
    // 16 payload bytes and the 32-byte header.
    EXPECT_EQ(report.at("mesh"), (Json{{"lines", 0}, {"shared", 48}, {"outputs", Json::array()}}));
}

TEST_F(MeshJobTest, BatchModeWritesTheSameModules)
{
    const fs::path jobs = Root / "jobs.json";
    ProgramFiles::WriteAllText(jobs.string(), Json::array({MeshJob("m"), TaskJob("t")}).dump());
    const KorvaneTest::ProgramRun run = KorvaneTest::RunProgram({jobs.string(), (Root / "batch").string()});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    ExpectMeshOutputs(Root / "batch", "m");
    EXPECT_EQ(KorvaneTest::ValidateSpirv(Module(Root / "batch", "t"), "vulkan1.3"), "");
}

// The translated programs do what the sm86 programs said: the mesh module
// emits the triangle, the task module launches three mesh workgroups with
// the payload word.
TEST_F(MeshJobTest, TranslatedProgramsMoveTheirResults)
{
    const fs::path out = Root / "out";
    const std::string input = Json{{"job", MeshJob("m")}, {"out", out.string()}}.dump() + "\n" +
                              Json{{"job", TaskJob("t")}, {"out", out.string()}}.dump() + "\n";
    ASSERT_EQ(KorvaneTest::RunProgram({"--serve"}, input).Out, "ok m\nok t\n");

    // The lowered program's stores stand in for the compute main function.
    const KorvaneTest::MeshFunctionRunner mesh(Module(out, "m"));
    const auto triangle = mesh.Run(32, std::vector<std::uint32_t>(100), {}, [](std::vector<std::uint32_t>& w) {
        const std::uint32_t xy[3][2] = {{0, 0}, {One, 0}, {0, One}};
        for (std::uint32_t v = 0; v < 3; v++)
        {
            w[v] = xy[v][0];
            w[32 + v] = xy[v][1];
            w[64 + v] = Half;
        }
        w[96] = 1;
        w[97] = 0x020100;
    });
    ASSERT_TRUE(triangle.MeshOutputs.has_value());
    EXPECT_EQ(*triangle.MeshOutputs, (std::pair<std::uint32_t, std::uint32_t>{3, 1}));
    EXPECT_EQ(triangle.Outputs.at("Position").at({1, 0}), One);
    EXPECT_EQ(triangle.Outputs.at("Position").at({2, 1}), One);
    EXPECT_EQ(triangle.Outputs.at("Position").at({2, 3}), One);
    EXPECT_EQ(triangle.Outputs.at("Location2").at({0, 0}), Half);
    EXPECT_EQ(triangle.Outputs.at("Indices").at({0, 2}), 2u);

    const KorvaneTest::MeshFunctionRunner task(Module(out, "t"));
    const auto launch = task.Run(32, std::vector<std::uint32_t>(12), std::vector<std::uint32_t>(12),
                                 [](std::vector<std::uint32_t>& w) {
                                     w[1] = 3;
                                     w[2] = 0x1234;
                                 });
    ASSERT_TRUE(launch.Tasks.has_value());
    EXPECT_EQ(*launch.Tasks, (std::vector<std::uint32_t>{3, 1, 1}));
    EXPECT_EQ(launch.Payload[2], 0x1234u);
}

TEST_F(MeshJobTest, BadMeshMembersFailTheJobWithAClearLine)
{
    Json negative = TaskJob("p");
    negative["mesh"]["payload"] = -8;
    Json stage = MeshJob("s");
    stage["mesh"]["stage"] = 5;
    Json threads = MeshJob("n");
    threads["mesh"]["threads"] = 0;
    Json wide = MeshJob("w");
    wide["mesh"]["threads"] = 129;
    Json vertices = MeshJob("v");
    vertices["code"] = (Root / "count.bin").string();
    vertices["mesh"]["maxv"] = 0;
    std::string input;
    for (const Json& job : {negative, stage, threads, wide, vertices})
    {
        input += Json{{"job", job}, {"out", (Root / "out").string()}}.dump() + "\n";
    }
    const KorvaneTest::ProgramRun run = KorvaneTest::RunProgram({"--serve"}, input);
    EXPECT_EQ(run.Out,
              "fail p ArgumentOutOfRangeException: The payload size must not be negative. (Parameter "
              "'mesh.payload')\n"
              "fail s ArgumentOutOfRangeException: The mesh stage must be 6 (task) or 7 (mesh). (Parameter "
              "'mesh.stage')\n"
              "fail n ArgumentOutOfRangeException: The thread count must be positive. (Parameter 'mesh.threads')\n"
              "fail w Exception: mesh: 129 threads per workgroup (at most 128)\n"
              "fail v Exception: mesh: no vertex or primitive limit\n");
    EXPECT_FALSE(fs::exists(Root / "out" / "v.spv"));
}

TEST_F(MeshJobTest, DriverBuildsPipelinesFromTheModules)
{
    const fs::path out = Root / "out";
    const std::string input = Json{{"job", MeshJob("m")}, {"out", out.string()}}.dump() + "\n" +
                              Json{{"job", TaskJob("t")}, {"out", out.string()}}.dump() + "\n";
    ASSERT_EQ(KorvaneTest::RunProgram({"--serve"}, input).Out, "ok m\nok t\n");
    std::string whyNot;
    std::unique_ptr<KorvaneTest::MeshPipelineHarness> harness = KorvaneTest::MeshPipelineHarness::Start(whyNot);
    if (!harness)
    {
        // The modules passed the validator above; only the driver's own
        // compile is skipped (lavapipe before Mesa 23 has no mesh shaders).
        GTEST_SKIP() << whyNot;
    }
    EXPECT_EQ(harness->CreateMeshPipeline(Module(out, "m")), "");
    EXPECT_EQ(harness->CreateMeshPipeline(Module(out, "m"), Module(out, "t")), "");
}

// Every sm86 corpus program, behind a mesh program's header, as the body of
// a mesh job, a payload-receiving mesh job and a task job: the rewritten
// modules are valid whatever storage buffers, shared memory, local memory,
// textures and control flow the compute translation gave them, and most of
// these programs never write their stage buffer, so the translation leaves
// them without shared memory.
TEST_F(MeshJobTest, CorpusProgramsRewriteIntoValidModules)
{
    const std::vector<std::uint8_t> header = MeshHeader({0x6c, 0x70, 0x74, 0x78, 0x7c, 0x80, 0x84, 0x98});
    std::string input;
    std::vector<fs::path> programs;
    for (const char* folder : {"sm86", "sm86_more"})
    {
        for (const auto& entry : fs::directory_iterator(fs::path(KORVANE_TEST_DATA_DIR) / folder))
        {
            if (entry.path().extension() == ".bin")
            {
                programs.push_back(entry.path());
            }
        }
    }
    std::sort(programs.begin(), programs.end());
    for (const fs::path& path : programs)
    {
        const std::string name = path.parent_path().filename().string() + "_" + path.stem().string();
        std::vector<std::uint8_t> bytes = header;
        const std::vector<std::uint8_t> body = ProgramFiles::ReadAllBytes(path.string());
        bytes.insert(bytes.end(), body.begin(), body.end());
        ProgramFiles::WriteAllBytes((Root / (name + ".bin")).string(), bytes);
        const Json kinds[] = {
            {{"stage", 7}, {"threads", 32}, {"maxv", 64}, {"maxp", 126}, {"topo", 3}, {"payload", 0}},
            {{"stage", 7}, {"threads", 32}, {"maxv", 64}, {"maxp", 126}, {"topo", 2}, {"payload", 64}, {"task", true}},
            {{"stage", 6}, {"threads", 32}, {"maxv", 0}, {"maxp", 0}, {"topo", 3}, {"payload", 64}},
        };
        for (int k = 0; k < 3; k++)
        {
            const std::string key = name + "_" + std::to_string(k);
            Json job = Job(key, name + ".bin", k == 2 ? "ts" : "ms", kinds[k]);
            input += Json{{"job", job}, {"out", (Root / "out").string()}}.dump() + "\n";
        }
    }
    const KorvaneTest::ProgramRun run = KorvaneTest::RunProgram({"--serve"}, input);
    std::istringstream lines(run.Out);
    std::set<char> kindsWritten;
    for (std::string line; std::getline(lines, line);)
    {
        if (!line.starts_with("ok "))
        {
            // Forms the lowering refuses are no concern here.
            EXPECT_NE(line.find(" LoweringException: "), std::string::npos) << line;
            continue;
        }
        const std::string key = line.substr(3);
        const std::vector<std::uint8_t> module = Module(Root / "out", key);
        const std::string complaint = KorvaneTest::ValidateSpirv(module, "vulkan1.3");
        EXPECT_EQ(complaint, "") << key;
        kindsWritten.insert(key.back());
    }
    EXPECT_EQ(kindsWritten, (std::set<char>{'0', '1', '2'}));
}

} // namespace
