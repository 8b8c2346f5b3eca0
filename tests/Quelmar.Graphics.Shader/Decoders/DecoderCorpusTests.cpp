/*
 * Decodes each program of the Maxwell corpus and compares a text dump of its blocks with a
 * recorded file. Before the dump is compared, the block graph must satisfy the shared invariants,
 * the accessor must have noted nothing and no op may be Invalid. An environment variable switches
 * the last step from comparing to recording.
 */
#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/Decoders/Block.h"
#include "Quelmar.Graphics.Shader/Decoders/Decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Decoders;
using namespace KorvaneTest;

namespace
{

// KORVANE_UPDATE_GOLDEN=1 rewrites the block dumps instead of comparing.
bool UpdateGolden()
{
    const char* value = std::getenv("KORVANE_UPDATE_GOLDEN");
    return value != nullptr && std::string(value) == "1";
}

// Binary mode keeps line endings as stored, matching how the dumps are written. A missing file
// reads as an empty string, so it shows up as a mismatch against the dump.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Every reachable word of the corpus decodes; the bound image atomics the
// compiler encodes with top bits 11101010011110 (0xEA781C4600470009 and
// 0xEA7804B7004002FF) were the last to be missing.
class DecoderCorpusTest : public ::testing::TestWithParam<CorpusProgram>
{
};

TEST_P(DecoderCorpusTest, DecodesToTheRecordedBlocks)
{
    const CorpusProgram& program = GetParam();
    Quelmar::Common::Arena arena;
    // Must be active before decoding starts and stay so until the dump is made, since the checks
    // walk the decoded blocks through pointers.
    Quelmar::Common::ArenaScope scope(arena);
    FakeGpuAccessor accessor(program.LoadBinary());
    accessor.ConstantBuffer1 = program.ConstantBuffer1();
    Translation::ShaderDefinitions definitions = MakeDefinitions(program.Stage);

    const DecodedProgram decoded = Decoder::Decode(definitions, accessor, program.CodeStart());

    EXPECT_EQ(CheckBlockInvariants(decoded), "");
    EXPECT_TRUE(accessor.Notes.empty()) << accessor.Notes.front();
    // Addresses are collected first so that one failure lists every undecoded word.
    std::vector<std::uint64_t> invalid;
    for (const DecodedFunction* function : decoded)
    {
        for (const Block* block : function->Blocks())
        {
            for (const InstOp& op : block->Ops)
            {
                if (op.Name == InstName::Invalid)
                {
                    invalid.push_back(op.Address);
                }
            }
        }
    }
    EXPECT_EQ(invalid, std::vector<std::uint64_t>{});

    const std::string dump = DumpBlocks(decoded);
    const std::string goldenPath = program.DataPath(".blocks.txt");
    if (UpdateGolden())
    {
        // The checks above run in this mode too; only the comparison is skipped.
        std::ofstream(goldenPath, std::ios::binary) << dump;
        return;
    }
    EXPECT_EQ(dump, ReadFile(goldenPath))
        << "regenerate with KORVANE_UPDATE_GOLDEN=1 after checking the change";
}

INSTANTIATE_TEST_SUITE_P(Maxwell, DecoderCorpusTest, ::testing::ValuesIn(MaxwellCorpus()),
                         [](const ::testing::TestParamInfo<CorpusProgram>& info)
                         { return std::string(info.param.Name); });

} // namespace
