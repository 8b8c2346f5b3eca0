/*
 * Builds 128-bit instructions bit by bit, runs them through the lowering or the whole translator,
 * and returns results a test can compare. The lowering helpers all go through LowerProgram, which
 * checks the emitted words, drops the leading one and shifts the index maps to match.
 * TranslateSm86 takes the longer path through files on disk and ends at the SPIR-V validator. The
 * byte helpers convert between instruction halves and little-endian images, and read the stored
 * test programs.
 */
#include "AmpereLoweringTestSupport.h"

#include "Sm86LoweredForms.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"
#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/JobObject.h"
#include "korvane_qelto/ProgramFiles.h"
#include "support/SpirvTools.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace AmpereTest
{

using Quelmar::Graphics::Shader::Decoders::InstName;
using Quelmar::Graphics::Shader::Decoders::InstTable;

Sm86& Sm86::Bits(int position, int width, std::uint64_t value)
{
    // A width of 64 skips the shift, because shifting a 64-bit value by 64 is undefined. Bits(12,
    // 3, 7) passes since 7 >> 3 is 0, while a value of 8 leaves 1 and throws.
    if (width < 1 || width > 64 || position < 0 || position + width > 128 ||
        (width < 64 && value >> width != 0))
    {
        throw std::invalid_argument("sm86 field does not fit");
    }
    for (int i = 0; i < width; ++i)
    {
        const int bit = position + i;
        std::uint64_t& half = bit < 64 ? insn_.Low : insn_.High;
        const std::uint64_t mask = std::uint64_t{1} << (bit & 63);
        // Clears as well as sets, so a later call replaces the field: Guard(2) overwrites the 7
        // the opcode constructor put there. Going bit by bit also lets a field cross from Low into
        // High; bit 72 is bit 8 of High.
        half = (value >> i) & 1 ? half | mask : half & ~mask;
    }
    return *this;
}

std::string TranslateSm86(const std::string& key, std::vector<Insn> program, const std::string& extra)
{
    namespace fs = std::filesystem;
    using korvane_qelto::JobObject;
    using korvane_qelto::ProgramFiles;
    const fs::path out = fs::temp_directory_path() / "korvane_qelto_tests" / "TranslateSm86" / key;
    // A module left by an earlier run with the same key must not be read as this run's result.
    fs::remove_all(out);
    fs::create_directories(out);
    program.push_back(Exit());
    const std::vector<std::uint8_t> bytes = ProgramBytes(program);
    const fs::path code = out / (key + ".bin");
    {
        // The inner scope closes and flushes the file before the translator opens it by path.
        std::ofstream file(code, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    JobObject::Json json = JobObject::Json::parse(extra);
    // Set after parsing, so these members win over the same names in extra.
    json["key"] = key;
    json["code"] = code.string();
    json["sm86"] = true;
    json["stage"] = "cs";
    json["local"] = {32, 1, 1};
    JobObject job(json);
    std::istringstream in;
    std::ostringstream stdOut;
    std::ostringstream stdErr;
    korvane_qelto::DoduQelto translator(in, stdOut, stdErr);
    const std::optional<std::string> error = translator.Translate(job, out.string());
    if (error.has_value())
    {
        return *error;
    }
    return KorvaneTest::ValidateSpirv(ProgramFiles::ReadAllBytes((out / (key + ".spv")).string()));
}

Lowered LowerProgram(const std::vector<Insn>& program, const LowerOptions& options)
{
    AmpereLowering::Lowerer lowerer(program, options.IsCompute, options.HandleTable, options.Mesh,
                                    options.SpillBase, options.Layout);
    lowerer.C1 = options.C1;
    Lowered result;
    // Read before Run, so this is the value the constructor left.
    result.FirstFree = lowerer.FirstFree;
    std::vector<std::uint64_t> code = lowerer.Run(result.Branches, result.InstructionMap);
    EXPECT_FALSE(code.empty());
    // at(0) throws on an empty result, since the EXPECT above does not stop the function.
    EXPECT_TRUE(DecodesAs(code.at(0), InstName::Mov32i));
    EXPECT_EQ(code.at(0), 0x010000000007f0eeu) << "the uniform predicates start cleared";
    EXPECT_TRUE(AllDecode(code));
    result.Words.assign(code.begin() + 1, code.end());
    // Code index 1 becomes 0, the first element of Words; the branches below shift the same way.
    for (int& entry : result.InstructionMap)
    {
        entry -= 1;
    }
    for (auto& branch : result.Branches)
    {
        branch.CodeIndex -= 1;
    }
    return result;
}

std::vector<std::uint64_t> LowerWords(const Insn& insn, const LowerOptions& options)
{
    return LowerProgram({insn}, options).Words;
}

std::string LoweringFailure(const std::vector<Insn>& program, const LowerOptions& options)
{
    // Other exception types pass through to the test.
    try
    {
        LowerProgram(program, options);
    }
    catch (const AmpereLowering::LoweringException& e)
    {
        return e.Message();
    }
    ADD_FAILURE() << "the program lowered";
    return {};
}

::testing::AssertionResult DecodesAs(std::uint64_t word, InstName name)
{
    const auto op = InstTable::GetOp(0, word);
    // A matching name without an emitter still fails.
    if (op.Name == name && op.Emitter != nullptr)
    {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "word 0x" << AmpereLowering::Hex(word, 16) << " decodes as "
                                         << Quelmar::Common::EnumToString(op.Name) << ", not "
                                         << Quelmar::Common::EnumToString(name);
}

::testing::AssertionResult AllDecode(std::span<const std::uint64_t> words)
{
    for (std::size_t i = 0; i < words.size(); ++i)
    {
        ::testing::AssertionResult result = IsLoweredWord(words[i]);
        if (!result)
        {
            return ::testing::AssertionFailure() << "word " << i << ": " << result.message();
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::uint64_t> ImageWords(std::span<const std::uint8_t> image, std::size_t headerBytes)
{
    std::vector<std::uint64_t> words;
    for (std::size_t at = headerBytes; at + 8 <= image.size(); at += 8)
    {
        // Counted from the end of the header: after 80 header bytes, offset 80 is skipped, 88, 96
        // and 104 are kept, and 112 is skipped.
        if ((at - headerBytes) % 32 == 0)
        {
            continue;
        }
        std::uint64_t word = 0;
        // Starts at the highest byte, so the first byte ends up lowest whatever the host's byte
        // order.
        for (int i = 7; i >= 0; --i)
        {
            word = word << 8 | image[at + static_cast<std::size_t>(i)];
        }
        words.push_back(word);
    }
    while (!words.empty() && words.back() == 0)
    {
        words.pop_back();
    }
    return words;
}

std::vector<std::uint8_t> ProgramBytes(const std::vector<Insn>& program, std::span<const std::uint8_t> header)
{
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    for (const Insn& insn : program)
    {
        // Low half first, lowest byte first, 16 bytes per instruction.
        for (const std::uint64_t half : {insn.Low, insn.High})
        {
            for (int i = 0; i < 8; ++i)
            {
                bytes.push_back(static_cast<std::uint8_t>(half >> (8 * i)));
            }
        }
    }
    return bytes;
}

std::vector<std::uint8_t> LoadSm86(const std::string& name)
{
    const std::string path = std::string(KORVANE_TEST_DATA_DIR) + "/sm86/" + name + ".bin";
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        throw std::runtime_error("missing test data " + path);
    }
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> Sm86Programs()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(KORVANE_TEST_DATA_DIR) + "/sm86"))
    {
        if (entry.path().extension() == ".bin")
        {
            names.push_back(entry.path().stem().string());
        }
    }
    // Directory iteration has no fixed order; sorting keeps the list stable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace AmpereTest
