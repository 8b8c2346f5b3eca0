// How an sm86 job is handed to the lowering and to the translation: whether
// its program carries a header, whether it is translated as compute, and
// what the lowering reports back.
#include "AmpereLoweringTestSupport.h"

#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/JobObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace AmpereTest;
using korvane_qelto::DoduQelto;
using korvane_qelto::JobObject;
using Quelmar::Graphics::Shader::Translation::TranslationFlags;

JobObject Job(const std::string& text)
{
    return JobObject(JobObject::Json::parse(text));
}

bool IsCompute(TranslationFlags flags)
{
    return (flags & TranslationFlags::Compute) == TranslationFlags::Compute;
}

const std::string MeshMembers =
    R"({"stage": 7, "threads": 32, "maxv": 3, "maxp": 1, "topo": 3, "payload": 0})";

// A program is lowered without its header exactly when it is translated as
// a compute program: "cs", "ts", "ms" and every "mesh" job, whatever its
// "stage".
TEST(Sm86JobTest, HeaderlessLoweringGoesWithTheComputeFlag)
{
    struct Case
    {
        std::string Json;
        bool Compute;
    };
    const std::vector<Case> cases = {
        {R"({"sm86": true, "stage": "cs"})", true},
        {R"({"sm86": true, "stage": "ts"})", true},
        {R"({"sm86": true, "stage": "ms"})", true},
        {R"({"sm86": true, "stage": "vs"})", false},
        {R"({"sm86": true, "stage": "fs"})", false},
        {R"({"sm86": true, "stage": "gs"})", false},
        {R"({"sm86": true})", false},
        {R"({"sm86": true, "stage": "CS"})", false},
        {R"({"sm86": true, "stage": "vs", "mesh": )" + MeshMembers + "}", true},
        {R"({"sm86": true, "stage": "fs", "mesh": )" + MeshMembers + "}", true},
        {R"({"sm86": true, "mesh": )" + MeshMembers + "}", true},
        {R"({"sm86": true, "stage": "cs", "mesh": )" + MeshMembers + "}", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Json);
        const JobObject job = Job(c.Json);
        const DoduQelto::Sm86Inputs inputs = DoduQelto::ReadSm86Inputs(job, 64);
        EXPECT_EQ(IsCompute(DoduQelto::TranslationFlagsOf(job)), c.Compute);
        EXPECT_EQ(inputs.IsGraphics, !c.Compute);
        EXPECT_EQ(inputs.Mesh.has_value(), c.Json.find("\"mesh\"") != std::string::npos);
    }
}

// Only sm86 jobs read "mesh": a 64-bit program with a "mesh" member keeps its
// stage's flags.
TEST(Sm86JobTest, MeshMemberOfA64BitJobDoesNotMakeItCompute)
{
    EXPECT_FALSE(
        IsCompute(DoduQelto::TranslationFlagsOf(Job(R"({"stage": "vs", "mesh": )" + MeshMembers + "}"))));
    EXPECT_FALSE(IsCompute(DoduQelto::TranslationFlagsOf(
        Job(R"({"sm86": "true", "stage": "vs", "mesh": )" + MeshMembers + "}"))));
}

// "ts" and "ms" jobs without "mesh" are lowered as compute programs with no
// header and no local memory of their own; "cs" jobs get the job's local
// memory.
TEST(Sm86JobTest, TaskAndMeshStagesWithoutMeshAreLoweredAsHeaderlessPrograms)
{
    struct Case
    {
        const char* Json;
        bool IsCompute;
        std::int32_t LocalMemory;
    };
    const Case cases[] = {
        {R"({"sm86": true, "stage": "ts", "local_mem": 8192})", false, 0},
        {R"({"sm86": true, "stage": "ms"})", false, 0},
        {R"({"sm86": true, "stage": "cs"})", true, 4096},
    };
    const std::vector<std::uint8_t> code = ProgramBytes({Exit()});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Json);
        const DoduQelto::Sm86Inputs inputs = DoduQelto::ReadSm86Inputs(Job(c.Json), code.size());
        EXPECT_FALSE(inputs.IsGraphics);
        EXPECT_EQ(inputs.IsCompute, c.IsCompute);
        EXPECT_EQ(inputs.LocalMemory, c.LocalMemory);
        // One instruction and no header: MOV32I R238, the EXIT, the final
        // EXIT.
        const DoduQelto::LoweredProgram lowered = DoduQelto::LowerProgram(code, inputs);
        EXPECT_EQ(ImageWords(lowered.Bytes, 0),
                  (std::vector<std::uint64_t>{0x010000000007f0ee, 0xe30000000007000f, 0xe30000000007000f}));
        EXPECT_EQ(lowered.LocalMemory, 0);
    }

    // The same 16 bytes are too short for a graphics program's header.
    const DoduQelto::Sm86Inputs vertex =
        DoduQelto::ReadSm86Inputs(Job(R"({"sm86": true, "stage": "vs"})"), 16);
    try
    {
        DoduQelto::LowerProgram(code, vertex);
        ADD_FAILURE() << "a vertex program of 16 bytes lowered";
    }
    catch (const AmpereLowering::LoweringException& e)
    {
        EXPECT_EQ(e.Message(), "sm86 program size 0x10 (file 0x10)");
    }
}

// A "mesh" job consumes its 128-byte header whatever its "stage", and the
// lowering reports the shared memory of the layout.
TEST(Sm86JobTest, MeshJobsConsumeTheirHeaderWhateverTheirStage)
{
    std::vector<std::uint8_t> header(128, 0);
    header[53] = 1; // one output: the position word at 0x60
    const std::vector<std::uint8_t> code = ProgramBytes({Exit()}, header);
    for (const char* stage : {"fs", "ms", "cs"})
    {
        SCOPED_TRACE(stage);
        const JobObject job =
            Job(std::string(R"({"sm86": true, "stage": ")") + stage + R"(", "mesh": )" + MeshMembers + "}");
        const DoduQelto::Sm86Inputs inputs = DoduQelto::ReadSm86Inputs(job, code.size());
        EXPECT_TRUE(IsCompute(DoduQelto::TranslationFlagsOf(job)));
        const DoduQelto::LoweredProgram lowered = DoduQelto::LowerProgram(code, inputs);
        EXPECT_EQ(ImageWords(lowered.Bytes, 0),
                  (std::vector<std::uint64_t>{0x010000000007f0ee, 0xe30000000007000f, 0xe30000000007000f}));
        // One vertex group of one output (128 bytes), one triangle's
        // indices after the count word: 128 + 3 + 4 rounded up to 144.
        ASSERT_TRUE(lowered.Mesh.has_value());
        EXPECT_EQ(lowered.Mesh->SharedBytes, 144);
        EXPECT_EQ(lowered.Mesh->Outputs, (std::vector<std::int32_t>{0x60}));
    }
}

// The lowering sees the "c1" of the job it lowers, never the one before.
TEST(Sm86JobTest, EachJobHandsItsOwnConstantBuffer1ToTheLowering)
{
    const std::vector<std::uint8_t> code = ProgramBytes({Exit()});
    DoduQelto::LowerProgram(
        code, DoduQelto::ReadSm86Inputs(Job(R"({"sm86": true, "stage": "cs", "c1": "10000000"})"), 16));
    ASSERT_TRUE(AmpereLowering::C1Bytes().has_value());
    EXPECT_EQ(*AmpereLowering::C1Bytes(), (std::vector<std::uint8_t>{0x10, 0, 0, 0}));
    DoduQelto::LowerProgram(code, DoduQelto::ReadSm86Inputs(Job(R"({"sm86": true, "stage": "cs"})"), 16));
    EXPECT_FALSE(AmpereLowering::C1Bytes().has_value());
}

} // namespace
