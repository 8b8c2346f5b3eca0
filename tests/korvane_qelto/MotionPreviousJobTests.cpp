// Vertex jobs that ask for the previous-frame position, through both modes
// of the program with the library's own translation.
#include "CorpusExecutionSupport.h"
#include "TestModules.h"
#include "VulkanPipelineHarness.h"

#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/JobObject.h"
#include "korvane_qelto/ProgramFiles.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using korvane_qelto::DoduQelto;
using korvane_qelto::ProgramFiles;
using KorvaneTest::Encode;
using Json = korvane_qelto::JobObject::Json;
namespace fs = std::filesystem;

using Instructions::InstEmit;
using Decoders::InstName;

std::uint64_t MovC(std::uint32_t rd, std::uint32_t slot, std::uint32_t word)
{
    return Encode(&InstEmit::MovC).Rd(rd).Bits(39, 4, 15).Cbuf(slot, word);
}

std::uint64_t FfmaC(std::uint32_t rd, std::uint32_t ra, std::uint32_t slot, std::uint32_t word, std::uint32_t rc)
{
    return Encode(&InstEmit::FfmaC).Rd(rd).Ra(ra).Cbuf(slot, word).Rc(rc);
}

// A 32-bit word of the private memory at `offset`.
std::uint64_t LocalWord(void (*emitter)(Translation::EmitterContext&), std::uint32_t rd, std::int32_t offset)
{
    return Encode(emitter).Rd(rd).Ra(255).SignedBits(20, 24, offset).Bits(48, 3, 4);
}

std::uint64_t Ast(std::uint32_t rd, std::uint32_t offset, std::uint32_t components)
{
    return Encode(InstName::Ast).Rd(rd).Ra(255).Bits(20, 11, offset).Bits(47, 2, components - 1);
}

// With v the vertex index, position = (2v * c2[2] / 2 + c5[0],
// v * v * c2[3] + c16[1], c2[0], c2[1]): two components read banks whose
// previous-frame copies the host binds, the rest reads bank 2, which stays.
// `after` follows the position store.
void WriteProgram(const fs::path& path, const std::vector<std::uint64_t>& after = {})
{
    std::vector<std::uint64_t> code = {
        Encode(&InstEmit::Ald).Rd(4).Ra(255).Bits(20, 11, 0x2FC).Rc(255),
        Encode(&InstEmit::I2fR).Rd(4).Rb(4).Bits(8, 2, 2).Bits(10, 2, 2).Bit(13),
        Encode(&InstEmit::FmulR).Rd(5).Ra(4).Rb(4),
        MovC(7, 5, 0),
        FfmaC(0, 4, 2, 2, 7),
        MovC(8, 16, 1),
        FfmaC(1, 5, 2, 3, 8),
        MovC(2, 2, 0),
        MovC(3, 2, 1),
        Ast(0, 0x70, 4),
    };
    code.insert(code.end(), after.begin(), after.end());
    const std::vector<std::uint64_t> words = KorvaneTest::StageProgramWords(ShaderStage::Vertex, code);
    std::vector<std::uint8_t> bytes(words.size() * 8);
    for (std::size_t i = 0; i < bytes.size(); i++)
    {
        bytes[i] = static_cast<std::uint8_t>(words[i / 8] >> (8 * (i % 8)));
    }
    ProgramFiles::WriteAllBytes(path.string(), bytes);
}

class MotionPreviousJobTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(MotionPreviousJobTest, ReportsTheLocationAndTheBanksAndTheModuleValidates)
{
    const bool service = GetParam();
    const fs::path root = KorvaneTest::FreshTestFolder();
    const fs::path out = root / "out";
    fs::create_directories(out);
    WriteProgram(root / "vs.bin");

    Json jobs = Json::array();
    for (bool motion : {true, false})
    {
        Json job = Json::object();
        job["key"] = motion ? "with" : "without";
        job["code"] = (root / "vs.bin").string();
        job["stage"] = "vs";
        job["mvprev"] = motion;
        jobs.push_back(job);
    }

    std::string input;
    std::vector<std::string> arguments;
    if (service)
    {
        for (const Json& job : jobs)
        {
            input += Json{{"job", job}, {"out", out.string()}}.dump() + "\n";
        }
        arguments = {"--serve"};
    }
    else
    {
        ProgramFiles::WriteAllBytes((root / "jobs.json").string(), ProgramFiles::AsBytes(jobs.dump()));
        arguments = {(root / "jobs.json").string(), out.string()};
    }
    std::istringstream in(input);
    std::ostringstream output;
    std::ostringstream errors;
    DoduQelto program(in, output, errors);
    EXPECT_EQ(program.Main(arguments), 0) << errors.str();
    if (service)
    {
        EXPECT_EQ(output.str(), "ok with\nok without\n");
    }

    for (bool motion : {true, false})
    {
        SCOPED_TRACE(motion ? "with" : "without");
        const std::string key = motion ? "with" : "without";
        const Json report = Json::parse(ProgramFiles::ReadAllText((out / (key + ".res.json")).string()));
        const std::vector<std::uint8_t> module = ProgramFiles::ReadAllBytes((out / (key + ".spv")).string());
        EXPECT_EQ(KorvaneTest::ValidateSpirv(module), "");
        std::vector<std::int64_t> slots;
        for (const Json& cbuf : report.at("cbufs"))
        {
            slots.push_back(cbuf.at("slot").get<std::int64_t>());
        }
        if (motion)
        {
            EXPECT_EQ(report.at("mvprev"), 15);
            EXPECT_EQ(report.at("mvprev_banks"), (1 << 5) | (1 << 16));
            // The previous-frame copies are declared next to the banks.
            EXPECT_EQ(slots, (std::vector<std::int64_t>{2, 5, 16, 20, 31}));
        }
        else
        {
            EXPECT_FALSE(report.contains("mvprev"));
            EXPECT_EQ(slots, (std::vector<std::int64_t>{2, 5, 16}));
        }
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

// What the program does after its position store, and the location the
// previous position then takes. Fixed-function values take locations of
// their own: fog location 15, colour n location 14 - n, texture coordinate
// n location 10 - n, each one register here (R3, 1.0) at a component of its
// own.
struct FixedOutputCase
{
    const char* Name;
    std::vector<std::uint64_t> After;
    std::int64_t Previous;
    // The location and component the last value of `After` lands at.
    std::int32_t FixedLocation = -1;
    std::int32_t FixedComponent = 0;
};

void PrintTo(const FixedOutputCase& c, std::ostream* os)
{
    *os << c.Name;
}

class MotionPreviousDrawTest : public ::testing::TestWithParam<FixedOutputCase>
{
};

// The translated program draws a triangle on the CPU driver; a fragment
// stage writes the previous-frame position of the first vertex (flat) to
// every pixel it covers, and the fixed-function value to a second target.
// Banks 3 to 16 and their copies at 18 to 31 hold different values, so a
// read of the wrong copy shows, and so does a location both outputs share.
TEST_P(MotionPreviousDrawTest, PreviousPositionReadsTheCopiesTheHostBinds)
{
    const FixedOutputCase& c = GetParam();
    std::string whyNot;
    std::unique_ptr<KorvaneTest::VulkanPipelineHarness> harness = KorvaneTest::VulkanPipelineHarness::Start(whyNot);
    if (!harness)
    {
        GTEST_SKIP() << "The CPU Vulkan driver (lavapipe) cannot start here: " << whyNot;
    }
    const fs::path root = KorvaneTest::FreshTestFolder();
    WriteProgram(root / "vs.bin", c.After);
    Json job = {{"key", "vs"},
                {"code", (root / "vs.bin").string()},
                {"stage", "vs"},
                {"mvprev", true},
                {"glsl_out", (root / "vs.glsl").string()}};
    std::istringstream in(Json{{"job", job}, {"out", root.string()}}.dump() + "\n");
    std::ostringstream output;
    std::ostringstream errors;
    DoduQelto program(in, output, errors);
    ASSERT_EQ(program.Main(std::vector<std::string>{"--serve"}), 0) << errors.str();
    ASSERT_EQ(output.str(), "ok vs\n") << errors.str();
    const Json report = Json::parse(ProgramFiles::ReadAllText((root / "vs.res.json").string()));
    const std::vector<std::uint8_t> vertex = ProgramFiles::ReadAllBytes((root / "vs.spv").string());
    ASSERT_EQ(KorvaneTest::ValidateSpirv(vertex), "");
    const std::string glsl = ProgramFiles::ReadAllText((root / "vs.glsl").string());
    EXPECT_EQ(KorvaneTest::ValidateGlsl(glsl, "vert"), "") << glsl;
    ASSERT_EQ(report.at("mvprev"), c.Previous);

    const bool fixed = c.FixedLocation >= 0;
    std::string text = "#version 450\n"
                       "layout(location = " +
                       std::to_string(c.Previous) +
                       ") flat in vec4 previous;\n"
                       "layout(location = 0) out vec4 colour;\n";
    if (fixed)
    {
        text += "layout(location = " + std::to_string(c.FixedLocation) +
                ") flat in vec4 fixedValue;\n"
                "layout(location = 1) out vec4 fixedColour;\n";
    }
    text += std::string("void main() { colour = previous; ") +
            (fixed ? "fixedColour = vec4(fixedValue[" + std::to_string(c.FixedComponent) + "]); " : "") +
            "}\n";
    std::vector<std::uint8_t> fragment;
    ASSERT_EQ(KorvaneTest::CompileGlsl(text, "frag", fragment), "") << text;

    // Word w of slot s: the current banks place the triangle over the
    // target, their copies say where it was.
    auto bank = [](std::int64_t slot) {
        std::vector<float> words(16384, 0.0f);
        switch (slot)
        {
        case 2:
            words = {0.0f, 1.0f, 2.0f, 1.0f};
            break;
        case 5:
            words[0] = -1.0f;
            break;
        case 16:
            words[1] = -1.0f;
            break;
        case 20:
            words[0] = 0.25f;
            break;
        case 31:
            words[1] = 0.5f;
            break;
        default:
            break;
        }
        words.resize(16384, 0.0f);
        std::vector<std::uint8_t> bytes(words.size() * 4);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        return bytes;
    };
    std::vector<KorvaneTest::VulkanPipelineHarness::Resource> resources;
    KorvaneTest::VulkanPipelineHarness::Resource support;
    support.Type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    support.Number = 0;
    support.Bytes = KorvaneTest::Execution::SupportBufferBytes(8);
    resources.push_back(support);
    for (const Json& entry : report.at("cbufs"))
    {
        KorvaneTest::VulkanPipelineHarness::Resource buffer;
        buffer.Type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        buffer.Number = entry.at("binding").get<std::uint32_t>();
        buffer.Bytes = bank(entry.at("slot").get<std::int64_t>());
        resources.push_back(buffer);
    }

    std::vector<VkFormat> targets(fixed ? 2 : 1, VK_FORMAT_R32G32B32A32_SFLOAT);
    const auto results = harness->RunDraw(vertex, fragment, resources, targets, 8, 3);
    ASSERT_EQ(results.Failure, "");
    ASSERT_EQ(results.Targets.size(), targets.size());
    const std::vector<std::uint8_t>& target = results.Targets[0];
    std::size_t covered = 0;
    for (std::size_t at = 0; at + 16 <= target.size(); at += 16)
    {
        float texel[4];
        std::memcpy(texel, target.data() + at, 16);
        if (texel[3] == 0.0f)
        {
            continue; // not covered
        }
        covered++;
        EXPECT_EQ(texel[0], 0.25f) << "pixel " << at / 16;
        EXPECT_EQ(texel[1], 0.5f) << "pixel " << at / 16;
        EXPECT_EQ(texel[2], 0.0f) << "pixel " << at / 16;
        EXPECT_EQ(texel[3], 1.0f) << "pixel " << at / 16;
        if (fixed)
        {
            float value = 0.0f;
            std::memcpy(&value, results.Targets[1].data() + at, 4);
            EXPECT_EQ(value, 1.0f) << "pixel " << at / 16;
        }
    }
    EXPECT_GT(covered, 0u);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

INSTANTIATE_TEST_SUITE_P(
    FixedOutputs, MotionPreviousDrawTest,
    ::testing::Values(FixedOutputCase{"PositionOnly", {}, 15},
                      // Fog is component 2 of location 15.
                      FixedOutputCase{"Fog", {Ast(3, 0x2E8, 1)}, 14, 15, 2},
                      // The front diffuse colour's w, and texture coordinate
                      // 0's x after it.
                      FixedOutputCase{"FogColourAndTextureCoordinate",
                                      {Ast(3, 0x2E8, 1), Ast(3, 0x28C, 1), Ast(3, 0x300, 1)},
                                      13,
                                      10,
                                      0},
                      // x spilled to the private memory, loaded back and
                      // stored again.
                      FixedOutputCase{"PositionKeptInPrivateMemory",
                                      {LocalWord(&InstEmit::Stl, 0, 0x10), LocalWord(&InstEmit::Ldl, 9, 0x10),
                                       Ast(9, 0x70, 1)},
                                      15}),
    [](const ::testing::TestParamInfo<FixedOutputCase>& info) { return std::string(info.param.Name); });

INSTANTIATE_TEST_SUITE_P(Modes, MotionPreviousJobTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Service" : "Batch";
                         });

} // namespace
