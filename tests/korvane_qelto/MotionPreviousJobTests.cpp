// Vertex jobs that ask for the previous-frame position, through both modes
// of the program with the library's own translation.
#include "TestModules.h"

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

// Position = (c5[0], c16[1], c2[0], c2[1]): two components read banks whose
// previous-frame copies the host binds, two read bank 2, which stays.
void WriteProgram(const fs::path& path)
{
    const std::vector<std::uint64_t> code = {
        MovC(0, 5, 0),
        MovC(1, 16, 1),
        MovC(2, 2, 0),
        MovC(3, 2, 1),
        Encode(InstName::Ast).Rd(0).Ra(255).Bits(20, 11, 0x70).Bits(47, 2, 3),
    };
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

INSTANTIATE_TEST_SUITE_P(Modes, MotionPreviousJobTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Service" : "Batch";
                         });

} // namespace
