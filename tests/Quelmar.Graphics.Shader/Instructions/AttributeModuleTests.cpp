#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/GlslTestHarness.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/GeneratedModule.h"
#include "Quelmar.Graphics.Shader/Instructions/AttributeWords.h"
#include "Quelmar.Graphics.Shader/Instructions/GuestProgramWords.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/OutputTopology.h"
#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace KorvaneTest;
using namespace KorvaneTest::AttributeWords;
using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

namespace
{

// The header of a graphics program: four control invocations per patch,
// geometry triangle strips of up to four vertices, fragment colour 0 written
// and user inputs 0 and 1 interpolated with perspective.
std::vector<std::uint64_t> Program(ShaderStage stage, const std::vector<std::uint64_t>& code)
{
    std::uint32_t header[20] = {};
    header[0] = static_cast<std::uint32_t>(stage) << 10;
    header[2] = 4u << 24;
    header[3] = static_cast<std::uint32_t>(OutputTopology::TriangleStrip) << 24;
    header[4] = 4;
    header[6] = 0xAAAA;
    header[18] = stage == ShaderStage::Fragment ? 0xF : 0;
    return KorvaneTest::GraphicsProgramWords(header, code);
}

// S2R Rd, SR_THREAD_KILL: whether the invocation is a helper.
constexpr std::uint32_t ThreadKillRegister = 19;
GuestWordEncoder S2r(std::uint32_t rd, std::uint32_t specialRegister)
{
    return Encode(&InstEmit::S2r).Rd(rd).Bits(20, 8, specialRegister);
}

struct ModuleCase
{
    const char* Name;
    ShaderStage Stage;
    std::vector<std::uint64_t> Code;
    bool ViewportTransformDisable = false;
    // Guest programs may misuse the instructions; they still make valid
    // modules, with notes.
    bool Misused = false;
};

void PrintTo(const ModuleCase& c, std::ostream* os)
{
    *os << c.Name;
}

std::vector<ModuleCase> ModuleCases()
{
    const std::uint32_t indexed = 4; // register holding an attribute offset
    return {
        {"VertexInputsAndOutputs",
         ShaderStage::Vertex,
         {Ald(0, 0x80, 4), Ald(4, 0x2F8), Ald(5, 0x2FC), Ast(0, 0x70, 4), Ast(4, 0x90, 4), Ast(5, 0x2C0, 2),
          Ast(6, 0x64), Ast(7, 0x68), Ast(8, 0x6C)}},
        {"VertexFixedFunctionOutputs",
         ShaderStage::Vertex,
         {Ast(0, 0x80, 4), Ast(1, 0x2E8), Ast(0, 0x280, 4), Ast(2, 0x300, 4), Ast(3, 0x390, 4)}},
        // IPA is a fragment instruction, but a vertex program may name its
        // instance and vertex ids with it: Vulkan has no such built-ins.
        {"VertexInterpolatesItsIds", ShaderStage::Vertex, {Ipa(0, 0x2F8), Ipa(1, 0x2FC), Ast(0, 0x80, 2)}},
        {"VertexIndexedOutputs", ShaderStage::Vertex, {Ast(0, 0, 4).Ra(indexed), Ast(0, 0x70, 4)}},
        {"VertexIndexedInputs", ShaderStage::Vertex, {Ald(0, 0, 3).Ra(indexed), Ast(0, 0x70, 4)}},
        {"ControlPerVertexAndPerPatch",
         ShaderStage::TessellationControl,
         {Ald(0, 0x70, 4, 1), Ald(4, 0x84, 2, 1), Ast(0, 0x70, 4), Ast(4, 0x80, 2), Ast(0, 0x000, 4).Bit(31),
          Ast(0, 0x010, 2).Bit(31), Ast(1, 0x1FC).Bit(31), Ald(8, 0x84, 2).Bit(32)}},
        {"ControlIndexed",
         ShaderStage::TessellationControl,
         {Ald(0, 0, 2, 1).Ra(indexed), Ald(2, 0, 2).Ra(indexed).Bit(32), Ast(0, 0, 2).Ra(indexed)}},
        {"Evaluation",
         ShaderStage::TessellationEvaluation,
         {Ald(0, 0x2F0, 2), Ald(2, 0x000, 4).Bit(31), Ald(6, 0x018, 2).Bit(31), Ald(8, 0x70, 4, 1),
          Ald(12, 0x2E8, 1, 1), Ast(8, 0x70, 4), Ast(0, 0x80, 2), Ald(14, 0x60)}},
        {"GeometryEmits",
         ShaderStage::Geometry,
         {Ald(0, 0x70, 4, 1), Ald(4, 0x60), Ald(5, 0x80, 4, 1), Ast(0, 0x70, 4), Ast(4, 0x60), Ast(5, 0x2E8),
          Ast(5, 0x80, 4), Out(1), Ast(0, 0x70, 4), Out(3)}},
        {"GeometryWindowCoordinates",
         ShaderStage::Geometry,
         {Ald(0, 0x70, 4, 1), Ast(0, 0x70, 4), Out(1), Out(1), Out(2)},
         true},
        {"EvaluationMisuse",
         ShaderStage::TessellationEvaluation,
         {Ald(0, 0x2F4, 4, 1), Ipa(4, 0xA4), Ipa(5, 0x70), Ipa(6, 0, 1, 0).Ra(indexed).Bit(38), Ast(0, 0x2F8),
          Out(3), Ald(8, 0x3FC), Ald(9, 0x2E8).Bit(31), Ald(10, 0x060).Bit(31)},
         false,
         true},
        {"FragmentInputs",
         ShaderStage::Fragment,
         {Ipa(0, 0x84), Ipa(1, 0x70), Ipa(2, 0x74, 1, 0), Ipa(3, 0x94).Bit(51), Ipa(4, 0x2E8), Ipa(5, 0x280),
          Ipa(6, 0x2AC), Ipa(7, 0x31C, 1, 1), Ald(8, 0x3FC), Ald(9, 0x60), Ald(10, 0x2E0, 2), Ald(12, 0x64),
          Ald(13, 0x2C4)}},
        {"FragmentIndexedInputs",
         ShaderStage::Fragment,
         {Ipa(0, 0x84), Ipa(1, 0, 1, 0).Ra(indexed).Bit(38), Ald(2, 0, 2).Ra(indexed)}},
        // A program that indexes its user attributes has them as one array
        // of 16 locations; its other accesses may still name any of the 32.
        {"FragmentIndexedInputsAndALocationPastThem",
         ShaderStage::Fragment,
         {Ipa(0, 0x1C4), Ipa(1, 0, 1, 0).Ra(indexed).Bit(38), Ald(2, 0x27C)}},
        {"VertexIndexedOutputsAndALocationPastThem",
         ShaderStage::Vertex,
         {Ast(0, 0, 4).Ra(indexed), Ast(0, 0x1C0, 4), Ast(0, 0x70, 4)}},
        {"ControlIndexedOutputsAndPatchLocationsPastThem",
         ShaderStage::TessellationControl,
         {Ast(0, 0, 2).Ra(indexed), Ast(1, 0x1FC).Bit(31), Ast(1, 0x018).Bit(31),
          Ald(2, 0x1FC).Bit(31).Bit(32)}},
        {"EvaluationIndexedInputsAndALocationPastThem",
         ShaderStage::TessellationEvaluation,
         {Ald(0, 0, 2, 1).Ra(indexed), Ald(2, 0x200, 4, 1), Ald(6, 0x1F8).Bit(31), Ast(0, 0x70, 4)}},
        // Per-patch user attributes of programs whose other user attributes
        // are one indexed array.
        {"ControlIndexedOutputsAndPatchOutputs",
         ShaderStage::TessellationControl,
         {Ast(0, 0, 2).Ra(indexed), Ast(1, 0x018).Bit(31), Ast(2, 0x05C).Bit(31), Ast(0, 0x70, 4)}},
        {"EvaluationIndexedInputsAndPatchInputs",
         ShaderStage::TessellationEvaluation,
         {Ald(0, 0, 2, 1).Ra(indexed), Ald(2, 0x018).Bit(31), Ald(3, 0x05C).Bit(31), Ast(0, 0x70, 4)}},
        // The viewport mask, written by the vertex, evaluation and geometry
        // stages; the host has it for no other stage (noted, dropped, read
        // as 0).
        {"VertexViewportMask", ShaderStage::Vertex, {Ast(0, 0x3A0), Ast(0, 0x70, 4)}},
        {"EvaluationViewportMask", ShaderStage::TessellationEvaluation, {Ast(0, 0x3A0), Ast(0, 0x70, 4)}},
        {"GeometryViewportMask", ShaderStage::Geometry, {Ast(0, 0x3A0), Ast(0, 0x70, 4), Out(1)}},
        {"ControlViewportMask", ShaderStage::TessellationControl, {Ast(0, 0x3A0), Ast(0, 0x70, 4)}, false, true},
        {"FragmentViewportMask", ShaderStage::Fragment, {Ald(0, 0x3A0), Ipa(1, 0x84)}, false, true},
        {"FragmentHelperInvocation", ShaderStage::Fragment, {S2r(0, ThreadKillRegister), Ipa(1, 0x84)}},
    };
}

// The first access chain with a constant index past the array (or vector)
// it indexes, as text; empty when there is none. The validator accepts such
// an index, but the access has no element to reach.
std::string ConstantIndexPastItsArray(const GeneratedModule& module)
{
    using Op = GeneratedModule::Op;
    for (const GeneratedModule::Instruction* chain : module.All(Op::OpAccessChain))
    {
        const GeneratedModule::Instruction& base = module.Def(chain->Operands[0]);
        // The base's pointer type: (storage class, pointee).
        std::uint32_t type = module.Def(base.ResultType).Operands[1];
        for (std::size_t i = 1; i < chain->Operands.size(); i++)
        {
            const GeneratedModule::Instruction& indexed = module.Def(type);
            std::optional<std::uint32_t> index = module.ConstantValue(chain->Operands[i]);
            std::optional<std::uint32_t> length;
            if (indexed.Opcode == Op::OpTypeArray)
            {
                length = module.ConstantValue(indexed.Operands[1]);
            }
            else if (indexed.Opcode == Op::OpTypeVector)
            {
                length = indexed.Operands[1];
            }
            else if (indexed.Opcode == Op::OpTypeStruct && index && *index < indexed.Operands.size())
            {
                type = indexed.Operands[*index];
                continue;
            }
            else if (indexed.Opcode != Op::OpTypeRuntimeArray)
            {
                break;
            }
            if (index && length && *index >= *length)
            {
                return "access chain %" + std::to_string(chain->Id) + " index " + std::to_string(i) + " is " +
                       std::to_string(*index) + " of " + std::to_string(*length);
            }
            type = indexed.Operands[0];
        }
    }
    return "";
}

class AttributeModuleTest : public ::testing::TestWithParam<ModuleCase>
{
};

// Programs of every stage using the whole attribute family become modules
// the validator accepts, with no attribute problem noted.
TEST_P(AttributeModuleTest, TranslatesToAValidModule)
{
    const ModuleCase& c = GetParam();
    FakeGpuAccessor accessor;
    accessor.SetCodeWords(Program(c.Stage, c.Code));
    accessor.GraphicsState.ViewportTransformDisable = c.ViewportTransformDisable;
    auto context = Translator::DecodeShader(
        0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::None});
    const ShaderProgram result = context->Translate(false);
    ASSERT_TRUE(result.BinaryCode.has_value());
    EXPECT_EQ(ValidateSpirv(*result.BinaryCode), "") << DisassembleSpirv(*result.BinaryCode, false);
    EXPECT_EQ(ConstantIndexPastItsArray(GeneratedModule(*result.BinaryCode)), "")
        << DisassembleSpirv(*result.BinaryCode, false);
    if (!c.Misused)
    {
        EXPECT_EQ(accessor.Notes, std::vector<std::string>{});
    }
}

// The same programs as GLSL text for both hosts: API 1 (Vulkan built-ins
// such as gl_InstanceIndex, compiled with Vulkan semantics) and API 0
// (OpenGL semantics).
TEST_P(AttributeModuleTest, TranslatesToValidGlsl)
{
    const ModuleCase& c = GetParam();
    const std::string stage = GlslStageName(c.Stage);
    for (std::int32_t api : {1, 0})
    {
        FakeGpuAccessor accessor;
        accessor.SetCodeWords(Program(c.Stage, c.Code));
        accessor.GraphicsState.ViewportTransformDisable = c.ViewportTransformDisable;
        auto context = Translator::DecodeShader(
            0, accessor, TranslationOptions{TargetLanguage::Glsl, api, TranslationFlags::None});
        const ShaderProgram result = context->Translate(false);
        ASSERT_TRUE(result.Code.has_value());
        if (api == 1)
        {
            std::vector<std::uint8_t> module;
            EXPECT_EQ(CompileGlsl(*result.Code, stage, module), "") << *result.Code;
        }
        else
        {
            EXPECT_EQ(ValidateGlsl(*result.Code, stage), "") << *result.Code;
        }
        if (!c.Misused)
        {
            EXPECT_EQ(accessor.Notes, std::vector<std::string>{}) << "API " << api;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, AttributeModuleTest, ::testing::ValuesIn(ModuleCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

class AttributeCorpusTest : public ::testing::TestWithParam<CorpusProgram>
{
};

// The guest programs of the corpus use the attribute family without any
// note about it.
TEST_P(AttributeCorpusTest, NoAttributeInstructionIsLeftOut)
{
    const CorpusProgram& program = GetParam();
    FakeGpuAccessor accessor(program.LoadBinary());
    accessor.ConstantBuffer1 = program.ConstantBuffer1();
    TranslationFlags flags = TranslationFlags::DebugMode;
    if (program.Stage == ShaderStage::Compute)
    {
        flags |= TranslationFlags::Compute;
    }
    auto context = Translator::DecodeShader(0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, flags});
    context->Translate(false);
    for (const std::string& note : accessor.Notes)
    {
        for (const char* name : {"Al2p", "Ald", "Ast", "Ipa", "Isberd", "OutR", "OutI", "OutC"})
        {
            EXPECT_NE(note, std::string("Shader instruction ") + name + " is not implemented.");
        }
        EXPECT_FALSE(note.starts_with("Attribute offset") || note.starts_with("No enough user attributes") ||
                     note == "Invalid OUT encoding.")
            << note;
    }
}

INSTANTIATE_TEST_SUITE_P(Maxwell, AttributeCorpusTest, ::testing::ValuesIn(MaxwellCorpus()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
