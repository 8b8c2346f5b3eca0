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
#include <string_view>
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

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Reachable words of the corpus for which the guest opcode table has no
// encoding: the bound surface atomics (imageAtomicAdd, imageAtomicExchange)
// that the compiler encodes with top bits 11101010011110 (words
// 0xEA781C4600470009 and 0xEA7804B7004002FF). The table's 294 rows were
// checked against these bits: the nearest, SuatomB 1110101001110x, differs
// in bit 51, Suatom 11101010x0xxxx needs bit 54 clear and SuatomCas
// 1110101x1xxxxx needs bit 55 set, so our table rightly leaves the slot
// empty. They decode as Invalid, which does not end their block; every
// other reachable word decodes.
struct UndecodableWord
{
    std::string_view Program;
    std::uint64_t Address;
};
const UndecodableWord KnownUndecodable[] = {
    {"fs_early_tests_counter", 0x68},
    {"cs_image_formats", 0x2D0},
};

class DecoderCorpusTest : public ::testing::TestWithParam<CorpusProgram>
{
};

TEST_P(DecoderCorpusTest, DecodesToTheRecordedBlocks)
{
    const CorpusProgram& program = GetParam();
    Quelmar::Common::Arena arena;
    Quelmar::Common::ArenaScope scope(arena);
    FakeGpuAccessor accessor(program.LoadBinary());
    accessor.ConstantBuffer1 = program.ConstantBuffer1();
    Translation::ShaderDefinitions definitions = MakeDefinitions(program.Stage);

    const DecodedProgram decoded = Decoder::Decode(definitions, accessor, program.CodeStart());

    EXPECT_EQ(CheckBlockInvariants(decoded), "");
    EXPECT_TRUE(accessor.Notes.empty()) << accessor.Notes.front();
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
    std::vector<std::uint64_t> expectedInvalid;
    for (const UndecodableWord& word : KnownUndecodable)
    {
        if (word.Program == program.Name)
        {
            expectedInvalid.push_back(word.Address);
        }
    }
    EXPECT_EQ(invalid, expectedInvalid);

    const std::string dump = DumpBlocks(decoded);
    const std::string goldenPath = program.DataPath(".blocks.txt");
    if (UpdateGolden())
    {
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
