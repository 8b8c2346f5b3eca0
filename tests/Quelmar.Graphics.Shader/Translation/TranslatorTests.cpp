#include "support/CorpusPrograms.h"
#include "support/EmitterHarness.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/CommentNode.h"
#include "Quelmar.Graphics.Shader/Translation/TranslationFlags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Instructions::InstEmit;
using KorvaneTest::EmitterHarness;
using KorvaneTest::Encode;

namespace
{

// A word whose opcode bits match no instruction form, guarded by PT.
constexpr std::uint64_t UndecodableWord = 0x0000000000070ABCull;

std::vector<std::string> Comments(const EmitterHarness& h)
{
    std::vector<std::string> comments;
    for (const Operation* operation : h.Operations())
    {
        if (const auto* comment = NodeCast<CommentNode>(operation))
        {
            comments.push_back(comment->Comment);
        }
    }
    return comments;
}

std::string Hex16(std::uint64_t word)
{
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(word));
    return text;
}

TEST(TranslatorDebugTest, UndecodableWordsAreNotedAndEveryInstructionIsCommented)
{
    const std::uint64_t mov = Encode(&InstEmit::Mov32i).Rd(1).Imm32(0xABCDEF);
    // Guarded by PT negated: never runs, yet still commented.
    const std::uint64_t never = Encode(&InstEmit::Mov32i).Rd(2).Imm32(5).Guard(7, true);

    const std::vector<std::string> texts = {
        "0x000008: 0x" + Hex16(UndecodableWord) + " ???",
        "0x000010: 0x" + Hex16(mov) + " Mov32i",
        "0x000018: 0x" + Hex16(never) + " Mov32i",
        "0x000028: 0x" + Hex16(EmitterHarness::ExitWord()) + " Exit",
    };
    // The SPIR-V generator writes no comments: for it each instruction still
    // has its comment node, so the program has the same shape, without text.
    for (TargetLanguage target : {TargetLanguage::Glsl, TargetLanguage::Spirv})
    {
        SCOPED_TRACE(target == TargetLanguage::Glsl ? "GLSL" : "SPIR-V");
        EmitterHarness h;
        h.Flags = TranslationFlags::Compute | TranslationFlags::DebugMode;
        h.Target = target;
        h.Emit({UndecodableWord, mov, never});

        EXPECT_EQ(h.Accessor.Notes, std::vector<std::string>{"Invalid instruction at 0x000008 (0x" +
                                                             Hex16(UndecodableWord) + ")."});
        EXPECT_EQ(Comments(h), target == TargetLanguage::Glsl ? texts : std::vector<std::string>(texts.size()));
        h.Run();
        EXPECT_EQ(h.Interpreter.Gpr(1), 0xABCDEFu);
        EXPECT_EQ(h.Interpreter.Gpr(2), 0u) << h.Dump();
    }
}

// Addresses and words of every width are written in upper-case hexadecimal,
// the address in at least six digits and the word in sixteen.
TEST(TranslatorDebugTest, CommentsSpellAddressAndWordInFull)
{
    const std::uint64_t words[] = {Encode(&InstEmit::Mov32i).Rd(1).Imm32(0), 0xFFFFFFFFFFFFFFFFull};
    EmitterHarness h;
    h.Flags = TranslationFlags::Compute | TranslationFlags::DebugMode;
    h.Target = TargetLanguage::Glsl;
    h.Emit({words[0], words[1]});
    const std::vector<std::string> comments = Comments(h);
    ASSERT_GE(comments.size(), 2u);
    EXPECT_EQ(comments[0], "0x000008: 0x" + Hex16(words[0]) + " Mov32i");
    EXPECT_EQ(comments[1], "0x000010: 0xFFFFFFFFFFFFFFFF ???");
}

TEST(TranslatorDebugTest, WithoutDebugModeUndecodableWordsVanishSilently)
{
    EmitterHarness h;
    h.Emit({UndecodableWord, Encode(&InstEmit::Mov32i).Rd(1).Imm32(3)});
    EXPECT_TRUE(h.Accessor.Notes.empty());
    EXPECT_TRUE(Comments(h).empty());
    h.Run();
    EXPECT_EQ(h.Interpreter.Gpr(1), 3u);
}

// What the pipeline asks the accessor, in order, for a compute program:
// the workgroup size and local memory while decoding, the shared memory
// before emission, and the host's 64-bit float support once per function
// with code.
TEST(TranslatorAccessorTest, ComputeProgramQueriesComeInPipelineOrder)
{
    KorvaneTest::FakeGpuAccessor accessor;
    accessor.SetCodeWords(EmitterHarness::Layout(
        std::vector<std::uint64_t>{Encode(&InstEmit::Mov32i).Rd(1).Imm32(3), EmitterHarness::ExitWord()}));
    auto context = Translator::DecodeShader(
        0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::Compute});
    TranslatedIr ir = context->TranslateToIr(false);
    ASSERT_EQ(ir.Functions.size(), 1u);

    std::vector<std::string> queries;
    for (const std::string& call : accessor.Calls)
    {
        if (call.rfind("Query", 0) == 0)
        {
            queries.push_back(call);
        }
    }
    EXPECT_EQ(queries,
              (std::vector<std::string>{"QueryComputeLocalSizeX", "QueryComputeLocalSizeY",
                                        "QueryComputeLocalSizeZ", "QueryComputeLocalMemorySize",
                                        "QueryComputeSharedMemorySize", "QueryHostSupportsShaderFloat64"}));
    // Decoding reads the code only after the definitions are known.
    std::size_t firstCode = 0;
    while (firstCode < accessor.Calls.size() && accessor.Calls[firstCode].rfind("GetCode", 0) != 0)
    {
        firstCode++;
    }
    ASSERT_LT(firstCode, accessor.Calls.size());
    // No header: the first instruction word follows the scheduling word at 0.
    EXPECT_EQ(accessor.Calls[firstCode], "GetCode(8,8)");
    EXPECT_GT(firstCode, 3u);
}

// A vertex program asks for the graphics state while decoding, and whether
// to write the previous-frame position only after its main function is
// optimised; it never asks about shared memory.
TEST(TranslatorAccessorTest, VertexProgramAsksAboutThePreviousPositionAfterOptimisingTheMainFunction)
{
    const KorvaneTest::CorpusProgram* program = nullptr;
    for (const KorvaneTest::CorpusProgram& candidate : KorvaneTest::MaxwellCorpus())
    {
        if (candidate.Stage == ShaderStage::Vertex)
        {
            program = &candidate;
            break;
        }
    }
    ASSERT_NE(program, nullptr);
    KorvaneTest::FakeGpuAccessor accessor(program->LoadBinary());
    accessor.ConstantBuffer1 = program->ConstantBuffer1();
    auto context = Translator::DecodeShader(
        0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::None});
    TranslatedIr ir = context->TranslateToIr(false);

    std::vector<std::string> queries;
    for (const std::string& call : accessor.Calls)
    {
        if (call == "QueryGraphicsState" || call == "QueryMotionPrevious" ||
            call == "QueryComputeSharedMemorySize" || call == "QueryHostSupportsShaderFloat64")
        {
            queries.push_back(call);
        }
    }
    ASSERT_GE(queries.size(), 3u);
    EXPECT_EQ(queries.front(), "QueryGraphicsState");
    EXPECT_EQ(queries[1], "QueryHostSupportsShaderFloat64");
    EXPECT_EQ(std::count(queries.begin(), queries.end(), "QueryMotionPrevious"), 1);
    EXPECT_EQ(std::count(queries.begin(), queries.end(), "QueryComputeSharedMemorySize"), 0);
    EXPECT_EQ(accessor.Calls.front(), "GetCode(0,80)") << "the header is read first";
}

} // namespace
