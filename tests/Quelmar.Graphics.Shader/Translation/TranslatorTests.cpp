#include "../Instructions/AttributeWords.h"
#include "support/CorpusPrograms.h"
#include "support/EmitterHarness.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/CommentNode.h"
#include "Quelmar.Graphics.Shader/OutputTopology.h"
#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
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
    // The SPIR-V generator writes no comments: for it the block keeps an
    // empty one where it starts and one for the instruction that adds
    // nothing (the undecodable word is the first), which is all the shape
    // the passes see (CommentsKeepTheBlockShapeForSpirv below).
    for (TargetLanguage target : {TargetLanguage::Glsl, TargetLanguage::Spirv})
    {
        SCOPED_TRACE(target == TargetLanguage::Glsl ? "GLSL" : "SPIR-V");
        EmitterHarness h;
        h.Flags = TranslationFlags::Compute | TranslationFlags::DebugMode;
        h.Target = target;
        h.Emit({UndecodableWord, mov, never});

        EXPECT_EQ(h.Accessor.Notes, std::vector<std::string>{"Invalid instruction at 0x000008 (0x" +
                                                             Hex16(UndecodableWord) + ")."});
        EXPECT_EQ(Comments(h), target == TargetLanguage::Glsl ? texts : std::vector<std::string>(2));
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

// What the passes can tell of the comments in one IR block as the flow
// graph will cut it (a label starts a block, a branch ends one): its other
// operations, and whether it holds a comment, starts with one or ends with
// one.
struct BlockShape
{
    std::vector<Instruction> Operations;
    bool HasComment = false;
    bool StartsWithComment = false;
    bool EndsWithComment = false;
    std::size_t Comments = 0;

    bool operator==(const BlockShape& other) const
    {
        return Operations == other.Operations && HasComment == other.HasComment &&
               StartsWithComment == other.StartsWithComment && EndsWithComment == other.EndsWithComment;
    }
};

std::vector<BlockShape> Shapes(const std::vector<Operation*>& code)
{
    std::vector<BlockShape> shapes(1);
    bool first = true;
    for (const Operation* operation : code)
    {
        const Instruction inst = operation->Inst;
        if (inst == Instruction::MarkLabel)
        {
            shapes.emplace_back();
            first = true;
        }
        BlockShape& shape = shapes.back();
        const bool comment = NodeCast<CommentNode>(operation) != nullptr;
        if (comment)
        {
            shape.HasComment = true;
            shape.Comments++;
        }
        else
        {
            shape.Operations.push_back(inst);
        }
        if (first)
        {
            shape.StartsWithComment = comment;
            first = false;
        }
        shape.EndsWithComment = comment;
        if (inst == Instruction::Branch || inst == Instruction::BranchIfFalse || inst == Instruction::BranchIfTrue)
        {
            shapes.emplace_back();
            first = true;
        }
    }
    return shapes;
}

// The SPIR-V target keeps only the comments that make a difference to the
// passes; the blocks they leave must look to the passes exactly as with a
// comment for every instruction (the GLSL target's).
class TranslatorCommentShapeTest : public testing::TestWithParam<KorvaneTest::CorpusProgram>
{
};

TEST_P(TranslatorCommentShapeTest, CommentsKeepTheBlockShapeForSpirv)
{
    std::vector<std::vector<BlockShape>> shapes;
    std::size_t comments[2] = {};
    for (TargetLanguage target : {TargetLanguage::Glsl, TargetLanguage::Spirv})
    {
        KorvaneTest::FakeGpuAccessor accessor(GetParam().LoadBinary());
        auto context = KorvaneTest::DecodeCorpusProgram(GetParam(), accessor, target, 1);
        Quelmar::Common::ArenaScope scope(context->Arena());
        auto resources = context->CreateResourceManager(false);
        std::vector<Translator::FunctionCode> codes = Translator::EmitShader(*context, *resources, context->Program, false, true);
        for (const Translator::FunctionCode& code : codes)
        {
            shapes.push_back(Shapes(code.Code));
            for (const BlockShape& shape : shapes.back())
            {
                comments[target == TargetLanguage::Spirv] += shape.Comments;
            }
        }
    }
    ASSERT_EQ(shapes.size() % 2, 0u);
    const std::size_t functions = shapes.size() / 2;
    for (std::size_t i = 0; i < functions; i++)
    {
        ASSERT_EQ(shapes[i].size(), shapes[functions + i].size()) << "function " << i;
        for (std::size_t b = 0; b < shapes[i].size(); b++)
        {
            EXPECT_TRUE(shapes[i][b] == shapes[functions + i][b]) << "function " << i << " block " << b;
        }
    }
    EXPECT_LT(comments[1], comments[0]);
}

INSTANTIATE_TEST_SUITE_P(Corpus, TranslatorCommentShapeTest, testing::ValuesIn(KorvaneTest::MaxwellCorpus()),
                         [](const testing::TestParamInfo<KorvaneTest::CorpusProgram>& info)
                         { return std::string(info.param.Name); });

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

// What the program info tells the host comes from the header and the
// decoded program, whatever the stage: vertices per output primitive (2 for
// line strips, 3 for triangle strips, else 1), the output vertex limit (a
// passthrough geometry program's is its input primitive's vertex count),
// the invocations per input primitive, the colour target mask, and the clip
// distances and layer a program writes.
TEST(TranslatorProgramInfoTest, InfoDescribesTheHeaderAndTheWrittenOutputs)
{
    using namespace KorvaneTest::AttributeWords;
    constexpr auto Stage = [](ShaderStage stage) { return static_cast<std::uint32_t>(stage) << 10; };
    constexpr auto Topology = [](OutputTopology topology) { return static_cast<std::uint32_t>(topology) << 24; };
    struct Case
    {
        const char* Name;
        std::vector<std::pair<int, std::uint32_t>> Header;
        std::vector<std::uint64_t> Code;
        std::int32_t VerticesPerPrimitive;
        std::int32_t MaxOutputVertices;
        std::int32_t ThreadsPerInputPrimitive;
        std::int32_t FragmentOutputMap;
        std::uint8_t ClipDistances;
        bool RtLayer;
    };
    const Case cases[] = {
        {"GeometryLineStrip",
         {{0, Stage(ShaderStage::Geometry)}, {2, 3u << 24}, {3, Topology(OutputTopology::LineStrip)}, {4, 5}},
         {},
         2, 5, 3, 0, 0, false},
        {"GeometryTriangleStrip",
         {{0, Stage(ShaderStage::Geometry)}, {2, 1u << 24}, {3, Topology(OutputTopology::TriangleStrip)}, {4, 9}},
         {},
         3, 9, 1, 0, 0, false},
        {"GeometryPoints",
         {{0, Stage(ShaderStage::Geometry)}, {2, 2u << 24}, {3, Topology(OutputTopology::PointList)}, {4, 4}},
         {},
         1, 4, 2, 0, 0, false},
        {"PassthroughGeometry",
         {{0, Stage(ShaderStage::Geometry) | 1u << 24},
          {2, 1u << 24},
          {3, Topology(OutputTopology::TriangleStrip)},
          {4, 0xFFF}},
         {},
         3, 3, 1, 0, 0, false},
        {"Fragment", {{0, Stage(ShaderStage::Fragment)}, {18, 0x0F0F}}, {}, 1, 0, 0, 0x0F0F, 0, false},
        {"VertexWritingClipDistancesAndLayer",
         {{0, Stage(ShaderStage::Vertex)}},
         {Ast(0, 0x70, 4), Ast(1, 0x2C4), Ast(2, 0x2D8), Ast(3, 0x64)},
         1, 0, 0, 0, 0x42, true},
    };
    for (const Case& c : cases)
    {
        std::uint32_t header[20] = {};
        for (auto [index, value] : c.Header)
        {
            header[index] = value;
        }
        KorvaneTest::FakeGpuAccessor accessor;
        accessor.SetCodeWords(KorvaneTest::GraphicsProgramWords(header, c.Code));
        auto context =
            Translator::DecodeShader(0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::None});
        ShaderProgram program = context->Translate(false);
        EXPECT_EQ(KorvaneTest::ValidateProgram(program, ""), "") << c.Name;
        const ShaderProgramInfo& info = program.Info;
        EXPECT_EQ(info.Stage, context->Definitions.Stage) << c.Name;
        EXPECT_EQ(info.GeometryVerticesPerPrimitive, c.VerticesPerPrimitive) << c.Name;
        EXPECT_EQ(info.GeometryMaxOutputVertices, c.MaxOutputVertices) << c.Name;
        EXPECT_EQ(info.ThreadsPerInputPrimitive, c.ThreadsPerInputPrimitive) << c.Name;
        EXPECT_EQ(info.FragmentOutputMap, c.FragmentOutputMap) << c.Name;
        EXPECT_EQ(info.ClipDistancesWritten, c.ClipDistances) << c.Name;
        EXPECT_EQ(info.UsesRtLayer, c.RtLayer) << c.Name;
    }
}

// A target language without a generator fails once the program is
// structured, after the host capabilities were asked for, with the
// language's name (or its number when it has none) as the message.
TEST(TranslatorProgramInfoTest, LanguageWithoutGeneratorFailsWithItsName)
{
    const std::pair<TargetLanguage, std::string> cases[] = {{TargetLanguage::Arb, "Arb"},
                                                            {static_cast<TargetLanguage>(7), "7"}};
    for (const auto& [language, message] : cases)
    {
        KorvaneTest::FakeGpuAccessor accessor;
        accessor.SetCodeWords(KorvaneTest::StageProgramWords(
            ShaderStage::Compute, {Encode(&InstEmit::Mov32i).Rd(1).Imm32(3)}));
        auto context =
            Translator::DecodeShader(0, accessor, TranslationOptions{language, 1, TranslationFlags::Compute});
        try
        {
            context->Translate(false);
            ADD_FAILURE() << message << ": no failure";
        }
        catch (const Quelmar::Common::NotImplementedException& e)
        {
            EXPECT_EQ(e.Message(), message);
        }
        EXPECT_EQ(accessor.CallsTo("QueryZeroLocals").size(), 1u) << message;
    }
}

} // namespace
