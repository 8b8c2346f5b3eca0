// Vertex and geometry programs of the corpus translated to run as compute
// programs (a library mode the translator program does not use): the
// modules validate and the CPU Vulkan driver builds compute pipelines from
// them.

#include "AsComputeRun.h"
#include "DriverTestSuite.h"
#include "VulkanPipelineHarness.h"

#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"
#include "support/SpirvTools.h"

#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using KorvaneTest::VulkanPipelineHarness;

// Returns copies, so each test parameter holds its own program description.
std::vector<KorvaneTest::CorpusProgram> VertexAndGeometryPrograms()
{
    std::vector<KorvaneTest::CorpusProgram> programs;
    for (const KorvaneTest::CorpusProgram& program : KorvaneTest::MaxwellCorpus())
    {
        if (program.Stage == ShaderStage::Vertex || program.Stage == ShaderStage::Geometry)
        {
            programs.push_back(program);
        }
    }
    return programs;
}

class AsComputeCorpusTest : public KorvaneTest::DriverTestSuite<::testing::TestWithParam<KorvaneTest::CorpusProgram>>
{
};

TEST_P(AsComputeCorpusTest, TranslatesToComputePipelines)
{
    const KorvaneTest::CorpusProgram& program = GetParam();
    KorvaneTest::FakeGpuAccessor accessor(program.LoadBinary());
    // The accessor is prepared before decoding, and the GLSL pass below repeats this on a fresh
    // accessor so that nothing noted or changed by the first translation carries over.
    KorvaneTest::AsCompute::Prepare(program, accessor);
    auto context = KorvaneTest::DecodeCorpusProgram(program, accessor, TargetLanguage::Spirv, 1);
    ShaderProgram result = context->Translate(true);
    ASSERT_TRUE(result.BinaryCode.has_value());
    const std::vector<std::uint8_t>& spirv = *result.BinaryCode;

    EXPECT_EQ(result.Info.Stage, program.Stage) << "the program info describes the program itself";
    // The translation can succeed and still have noted an input or output it could not place, so
    // the notes are searched as well as the result.
    for (const std::string& note : accessor.Notes)
    {
        EXPECT_TRUE(note.find("Invalid input") == std::string::npos &&
                    note.find("Invalid output") == std::string::npos)
            << note;
    }
    ASSERT_EQ(KorvaneTest::ValidateSpirv(spirv), "");
    const std::string text = KorvaneTest::DisassembleSpirv(spirv);
    EXPECT_NE(text.find("OpEntryPoint GLCompute"), std::string::npos);
    // OpEmitVertex belongs to geometry stages; in the compute form the emitted vertices have to go
    // to memory instead.
    EXPECT_EQ(text.find("OpEmitVertex"), std::string::npos);

    // The same translation as GLSL.
    KorvaneTest::FakeGpuAccessor glslAccessor(program.LoadBinary());
    KorvaneTest::AsCompute::Prepare(program, glslAccessor);
    auto glslContext = KorvaneTest::DecodeCorpusProgram(program, glslAccessor, TargetLanguage::Glsl, 0);
    ShaderProgram glsl = glslContext->Translate(true);
    ASSERT_TRUE(glsl.Code.has_value());
    EXPECT_EQ(KorvaneTest::ValidateGlsl(*glsl.Code, "comp"), "");

    // Checked this late on purpose of order: the validation of both the SPIR-V and the GLSL has
    // already run, so a machine without the driver still tests the translation and skips only the
    // pipeline.
    if (harness_ == nullptr)
    {
        GTEST_SKIP() << "The CPU Vulkan driver (lavapipe) cannot start here: " << whyNot_;
    }
    // The harness lays out descriptor set 0 only.
    const std::vector<std::uint8_t> flat = KorvaneTest::AsCompute::FlattenDescriptorSets(spirv);
    // Flattening rewrites the module, so it is validated again before the driver sees it.
    ASSERT_EQ(KorvaneTest::ValidateSpirv(flat), "");
    std::vector<VulkanPipelineHarness::Binding> bindings = VulkanPipelineHarness::BindingsOfModule(flat);
    // The bindings come from the flattened module itself, which keeps the pipeline layout in step
    // with its numbers.
    EXPECT_EQ(harness_->CreateComputePipeline(flat, bindings), "");
}

// The program name becomes the test name, so it has to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Maxwell, AsComputeCorpusTest, ::testing::ValuesIn(VertexAndGeometryPrograms()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
