#include "AmpereLoweringTestSupport.h"

#include "Quelmar.Graphics.Shader/Decoders/InstRecordsMemory.h"
#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/JobObject.h"
#include "korvane_qelto/ProgramFiles.h"
#include "VulkanPipelineHarness.h"
#include "support/SpirvTools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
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

// The kernels' pointer parameters, as byte positions in constant buffer 0
// (parameters start at 0x160), and whether the kernel writes through each.
// Scalars and the texture object of tex_buffer_read are not listed.
const std::map<std::string, std::map<std::int32_t, bool>> PointerParameters = {
    {"bit_count", {{0x160, false}, {0x168, true}}},
    {"block_reduce", {{0x160, false}, {0x168, true}}},
    {"call_noinline", {{0x160, false}, {0x168, true}}},
    {"compare_select", {{0x160, false}, {0x168, false}, {0x170, true}, {0x178, true}}},
    {"convert_fi", {{0x160, false}, {0x168, false}, {0x170, true}, {0x178, true}, {0x180, true}}},
    {"convert_width",
     {{0x160, false}, {0x168, false}, {0x170, false}, {0x178, false}, {0x180, true}, {0x188, true}, {0x190, true}}},
    {"float_arith", {{0x160, false}, {0x168, false}, {0x170, false}, {0x178, true}}},
    {"float_special", {{0x160, false}, {0x168, true}}},
    {"funnel", {{0x160, false}, {0x168, false}, {0x170, true}}},
    {"half_convert", {{0x160, false}, {0x168, true}, {0x170, true}}},
    {"int_arith", {{0x160, false}, {0x168, false}, {0x170, true}}},
    {"ldc_offsets", {{0x160, true}}},
    {"ldst_widths",
     {{0x160, false}, {0x168, false}, {0x170, false}, {0x178, false}, {0x180, false}, {0x188, true}, {0x190, true},
      {0x198, true}, {0x1a0, true}}},
    {"local_array", {{0x160, false}, {0x168, true}}},
    {"logic_shift", {{0x160, false}, {0x168, false}, {0x170, true}}},
    {"loop_sum", {{0x160, false}, {0x168, true}}},
    {"matmul_tile", {{0x160, false}, {0x168, false}, {0x170, true}}},
    {"minmax_abs", {{0x160, false}, {0x168, false}, {0x170, true}}},
    {"predicated", {{0x160, false}, {0x168, true}}},
    {"saxpy", {{0x168, false}, {0x170, true}}},
    {"shared_reverse", {{0x160, false}, {0x168, true}}},
    {"tex_buffer_read", {{0x168, true}}},
    {"vec_add", {{0x160, false}, {0x168, false}, {0x170, true}}},
    {"warp_shuffle", {{0x160, false}, {0x168, true}}},
    {"warp_vote", {{0x160, false}, {0x168, true}}},
    {"wide_mul", {{0x160, false}, {0x168, false}, {0x170, true}, {0x178, true}}},
    {"wmma_simple", {{0x160, false}, {0x168, false}, {0x170, true}}},
};

// matmul_tile walks its second matrix with a pointer carried around the
// loop: the load address is the loop phi plus a stride of c0[0x178] rows,
// and the phi's inputs are sums, not buffer addresses, so no base is found
// for those loads (the first and last matrices are reached directly).
const std::map<std::string, std::size_t> UnresolvedLoads = {{"matmul_tile", 4}};

struct CorpusOutput
{
    std::vector<std::uint8_t> Spirv;
    std::string Report;
};

// Every job of the corpus that lowers, translated by one translator run, with
// `patch` put over each job.
std::map<std::string, CorpusOutput> TranslateLoweredJobs(const char* folder, const JobObject::Json& patch)
{
    const fs::path data = fs::path(KORVANE_TEST_DATA_DIR) / "sm86";
    const fs::path out = fs::temp_directory_path() / "korvane_qelto_tests" / "LoweringCorpusTest" / folder;
    fs::remove_all(out);
    fs::create_directories(out);
    std::istringstream in;
    std::ostringstream stdOut;
    std::ostringstream stdErr;
    DoduQelto program(in, stdOut, stdErr);
    std::map<std::string, CorpusOutput> outputs;
    for (JobObject::Json json : JobObject::Json::parse(ProgramFiles::ReadAllText((data / "jobs.json").string())))
    {
        const std::string key = json.at("key").get<std::string>();
        if (FailingPrograms.contains(key))
        {
            continue;
        }
        json["code"] = (data / json.at("code").get<std::string>()).string();
        json.update(patch);
        JobObject job(json);
        const std::optional<std::string> error = program.Translate(job, out.string());
        EXPECT_FALSE(error.has_value()) << key << ": " << error.value_or("");
        if (!error.has_value())
        {
            outputs[key] = {ProgramFiles::ReadAllBytes((out / (key + ".spv")).string()),
                            ProgramFiles::ReadAllText((out / (key + ".res.json")).string())};
        }
    }
    fs::remove_all(out);
    return outputs;
}

bool IsStorageNote(const std::string& note)
{
    return note.starts_with("Failed to find storage buffer") || note.starts_with("Failed to reserve storage buffer") ||
           note.find("has no storage buffer slot") != std::string::npos;
}

// Each pointer parameter becomes a storage buffer of constant buffer 0 at its
// word, written when the kernel writes through it, and nothing else does;
// accesses through a parameter leave no note. The modules build compute
// pipelines on the CPU driver with the layout of their reports.
TEST(LoweringCorpusTest, PointerParametersBecomeStorageBuffers)
{
    const std::map<std::string, CorpusOutput> outputs = TranslateLoweredJobs("sbufs", JobObject::Json::object());
    ASSERT_EQ(outputs.size(), std::size(LoweredPrograms));
    std::string whyNot;
    std::unique_ptr<KorvaneTest::VulkanPipelineHarness> harness = KorvaneTest::VulkanPipelineHarness::Start(whyNot);
    for (const auto& [key, output] : outputs)
    {
        SCOPED_TRACE(key);
        const JobObject::Json report = JobObject::Json::parse(output.Report);
        std::map<std::int32_t, bool> buffers;
        for (const JobObject::Json& sbuf : report.at("sbufs"))
        {
            EXPECT_EQ(sbuf.at("cb_slot"), 0);
            EXPECT_FALSE(sbuf.contains("ptr"));
            EXPECT_FALSE(sbuf.contains("table"));
            const auto at = sbuf.at("cb_offset").get<std::int32_t>() * 4;
            EXPECT_TRUE(buffers.emplace(at, (sbuf.at("flags").get<std::int32_t>() & 1) != 0).second)
                << "c0[" << at << "] reported twice";
        }
        EXPECT_EQ(buffers, PointerParameters.at(key));

        std::size_t unresolved = 0;
        for (const JobObject::Json& entry : report.at("notes"))
        {
            const std::string note = entry.get<std::string>();
            if (IsStorageNote(note))
            {
                ++unresolved;
                EXPECT_TRUE(note.starts_with("Failed to find storage buffer for global memory operation \"Load\" at "))
                    << note;
                EXPECT_NE(note.find(",phi("), std::string::npos) << "not through a loop phi: " << note;
            }
        }
        const auto expected = UnresolvedLoads.find(key);
        EXPECT_EQ(unresolved, expected == UnresolvedLoads.end() ? 0 : expected->second);

        if (harness != nullptr)
        {
            EXPECT_EQ(harness->CreateComputePipeline(
                          output.Spirv, KorvaneTest::VulkanPipelineHarness::BindingsFromReport(output.Report)),
                      "");
        }
    }
    if (harness == nullptr)
    {
        GTEST_SKIP() << "The CPU Vulkan driver (lavapipe) cannot start here: " << whyNot;
    }
}

// What a module says about physical storage buffer pointers: whether it
// declares the capability, whether its memory model uses 64-bit physical
// addressing, and whether any type, conversion or decoration needs them.
struct PhysicalAddressing
{
    bool Capability = false;
    bool AddressingModel = false;
    bool Used = false;
};

PhysicalAddressing AddressingOf(const std::vector<std::uint8_t>& spirv)
{
    constexpr std::uint32_t OpCapability = 17, OpMemoryModel = 14, OpTypePointer = 32, OpTypeForwardPointer = 39,
                            OpConvertUToPtr = 120, CapabilityPhysicalStorageBufferAddresses = 5347,
                            AddressingPhysicalStorageBuffer64 = 5348, StorageClassPhysicalStorageBuffer = 5349;
    std::vector<std::uint32_t> words(spirv.size() / 4);
    std::memcpy(words.data(), spirv.data(), words.size() * 4);
    PhysicalAddressing result;
    for (std::size_t at = 5; at < words.size();)
    {
        const std::uint32_t count = words[at] >> 16;
        const std::uint32_t opcode = words[at] & 0xFFFF;
        if (count == 0 || at + count > words.size())
        {
            break;
        }
        if (opcode == OpCapability && count >= 2 && words[at + 1] == CapabilityPhysicalStorageBufferAddresses)
        {
            result.Capability = true;
        }
        else if (opcode == OpMemoryModel && count >= 2 && words[at + 1] == AddressingPhysicalStorageBuffer64)
        {
            result.AddressingModel = true;
        }
        else if ((opcode == OpTypePointer || opcode == OpTypeForwardPointer) && count >= 3 &&
                 words[at + 2] == StorageClassPhysicalStorageBuffer)
        {
            result.Used = true;
        }
        else if (opcode == OpConvertUToPtr)
        {
            result.Used = true;
        }
        at += count;
    }
    return result;
}

// With buffer device addresses, the accesses no buffer was found for go
// through the device address table: the modules that do declare the
// capability and the addressing model together, only those, and validate.
// Accesses through a parameter keep their storage buffers.
TEST(LoweringCorpusTest, DeviceAddressModulesDeclareTheirAddressing)
{
    const std::map<std::string, CorpusOutput> outputs =
        TranslateLoweredJobs("bda", JobObject::Json::parse(R"({"bda": true})"));
    ASSERT_EQ(outputs.size(), std::size(LoweredPrograms));
    std::set<std::string> tabled;
    for (const auto& [key, output] : outputs)
    {
        SCOPED_TRACE(key);
        EXPECT_EQ(KorvaneTest::ValidateSpirv(output.Spirv), "");
        const JobObject::Json report = JobObject::Json::parse(output.Report);
        bool table = false;
        for (const JobObject::Json& sbuf : report.at("sbufs"))
        {
            if (sbuf.contains("table"))
            {
                table = true;
                EXPECT_EQ(sbuf.at("cb_slot"), 64);
                EXPECT_EQ(sbuf.at("cb_offset"), 0);
            }
            else
            {
                const auto at = sbuf.at("cb_offset").get<std::int32_t>() * 4;
                EXPECT_TRUE(PointerParameters.at(key).contains(at)) << "c0[" << at << "]";
            }
        }
        std::size_t tableNotes = 0;
        for (const JobObject::Json& entry : report.at("notes"))
        {
            const std::string note = entry.get<std::string>();
            EXPECT_FALSE(IsStorageNote(note)) << note;
            tableNotes += note.ends_with("\" goes through the device address table.") ? 1 : 0;
        }
        EXPECT_EQ(tableNotes > 0, table);
        const PhysicalAddressing addressing = AddressingOf(output.Spirv);
        EXPECT_EQ(addressing.Used, table);
        EXPECT_EQ(addressing.Capability, table);
        EXPECT_EQ(addressing.AddressingModel, table);
        if (table)
        {
            tabled.insert(key);
        }
    }
    // loop_sum's pointer is carried around its loop, matmul_tile's first two
    // as well; the device address table takes the accesses a phi hides.
    EXPECT_EQ(tabled, (std::set<std::string>{"loop_sum", "matmul_tile"}));
}

} // namespace
