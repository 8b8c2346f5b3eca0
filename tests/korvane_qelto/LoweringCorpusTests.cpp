#include "AmpereLoweringTestSupport.h"

#include "Quelmar.Graphics.Shader/Decoders/InstRecordsMemory.h"
#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/JobObject.h"
#include "korvane_qelto/ProgramFiles.h"
#include "support/SpirvTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

using namespace AmpereTest;

namespace
{

using korvane_qelto::DoduQelto;
using korvane_qelto::JobObject;
using korvane_qelto::ProgramFiles;
namespace fs = std::filesystem;

// Compiler output whose every instruction has a handler.
const char* const LoweredPrograms[] = {
    "bit_count",     "block_reduce", "call_noinline",   "compare_select", "convert_fi",    "convert_width",
    "float_arith",   "float_special", "funnel",         "half_convert",   "int_arith",     "ldc_offsets",
    "ldst_widths",   "local_array",  "logic_shift",     "loop_sum",       "matmul_tile",   "minmax_abs",
    "predicated",    "saxpy",        "shared_reverse",  "tex_buffer_read", "vec_add",      "warp_shuffle",
    "warp_vote",     "wide_mul",     "wmma_simple"};

// The programs with an instruction the lowering does not reproduce: the job
// fails with the text naming the first such instruction. atomic_global and
// histo_shared reduce into global memory through the descriptor form with an
// address register, which RED does not accept (histo_shared also waits with
// 0x946, outside the table); half2_arith loads global memory with the cache
// bit 79 set, outside the accepted descriptor-form modes, and switch_jt
// loads its jump table from constant bank 2 where the lowering reads it from
// c1.
const std::map<std::string, std::string> FailingPrograms = {
    {"atomic_global", "sm86 instruction 23 (0x170) op 98e [0200098e 0000000f 0c10e186 0001e200]: RED mode"},
    {"half2_arith", "sm86 instruction 6 (0x60) op 981 [02027981 00000004 0c1e9900 000ea800]: "
                    "global access uniform mode"},
    {"histo_shared", "sm86 instruction 14 (0xe0) op 946 [00007946 00000000 03800000 000fe800]: "
                     "opcode not lowered yet"},
    {"switch_jt", "sm86 instruction 26 (0x1a0) op 949 [06007949 fffffe50 0383ffff 000fea00]: "
                  "BRX register loaded by op b82, not from c1"},
};

// Each program lowers without spilling, and every word of the image is a
// form the lowering writes with no bit outside its fields.
TEST(LoweringCorpusTest, ProgramsOfTheLoweredInstructionsLower)
{
    for (const char* name : LoweredPrograms)
    {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> code = LoadSm86(name);
        std::int32_t localMemory = -1;
        std::vector<std::uint8_t> image;
        try
        {
            image = AmpereLowering::Lower(code, static_cast<std::int32_t>(code.size()), false, localMemory,
                                          nullptr, nullptr, 0);
        }
        catch (const AmpereLowering::LoweringException& e)
        {
            ADD_FAILURE() << e.Message();
            continue;
        }
        EXPECT_EQ(localMemory, 0);
        const std::vector<std::uint64_t> words = ImageWords(image, 0);
        ASSERT_FALSE(words.empty());
        EXPECT_TRUE(AllDecode(words));
        EXPECT_EQ(words.back(), 0xe30000000007000fu) << "the image ends in EXIT";
    }
}

// ldc_offsets reads c[3] at -0xc, +0x14 and -0x8000 bytes from one index
// register and at +0x9000 as 0x10000 added to another and -0x7000: each LDC
// of the lowered image keeps its offset with its sign.
TEST(LoweringCorpusTest, ConstantLoadsKeepTheCompilersSignedOffsets)
{
    const std::vector<std::uint8_t> code = LoadSm86("ldc_offsets");
    std::int32_t localMemory = -1;
    const std::vector<std::uint8_t> image = AmpereLowering::Lower(
        code, static_cast<std::int32_t>(code.size()), false, localMemory, nullptr, nullptr, 0);
    std::vector<std::int32_t> offsets;
    for (const std::uint64_t word : ImageWords(image, 0))
    {
        if (DecodesAs(word, Quelmar::Graphics::Shader::Decoders::InstName::Ldc))
        {
            const Quelmar::Graphics::Shader::Decoders::InstLdc ldc(word);
            EXPECT_EQ(ldc.Slot(), 3u);
            offsets.push_back(ldc.Offset());
        }
    }
    EXPECT_EQ(offsets, (std::vector<std::int32_t>{-0xc, 0x14, -0x8000, -0x7000}));
}

// Every corpus job through the translator with the library's own pass: the
// lowered programs become modules the validator accepts, the others fail
// with the lowering's text.
TEST(LoweringCorpusTest, CorpusJobsTranslateOrFailWithTheFirstInstructionNotLowered)
{
    const fs::path data = fs::path(KORVANE_TEST_DATA_DIR) / "sm86";
    const fs::path out = fs::temp_directory_path() / "korvane_qelto_tests" / "LoweringCorpusTest" / "jobs";
    fs::remove_all(out);
    fs::create_directories(out);

    const JobObject::Json jobs =
        JobObject::Json::parse(ProgramFiles::ReadAllText((data / "jobs.json").string()));
    ASSERT_EQ(jobs.size(), std::size(LoweredPrograms) + FailingPrograms.size());
    ASSERT_EQ(Sm86Programs().size(), jobs.size()) << "every program of the folder has its job";
    std::istringstream in;
    std::ostringstream stdOut;
    std::ostringstream stdErr;
    DoduQelto program(in, stdOut, stdErr);
    std::size_t lowered = 0;
    for (JobObject::Json json : jobs)
    {
        const std::string key = json.at("key").get<std::string>();
        SCOPED_TRACE(key);
        json["code"] = (data / json.at("code").get<std::string>()).string();
        JobObject job(json);
        const std::optional<std::string> error = program.Translate(job, out.string());
        const auto failing = FailingPrograms.find(key);
        if (failing != FailingPrograms.end())
        {
            EXPECT_EQ(error.value_or("(translated)"), "LoweringException: " + failing->second);
            continue;
        }
        ++lowered;
        ASSERT_FALSE(error.has_value()) << *error;
        const std::vector<std::uint8_t> spirv = ProgramFiles::ReadAllBytes((out / (key + ".spv")).string());
        EXPECT_EQ(KorvaneTest::ValidateSpirv(spirv), "");
        EXPECT_TRUE(fs::exists(out / (key + ".res.json")));
    }
    EXPECT_EQ(lowered, std::size(LoweredPrograms));
}

} // namespace
