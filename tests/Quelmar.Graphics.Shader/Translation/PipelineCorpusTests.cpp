/*
 * Takes each corpus program through decoding and TranslateToIr and requires every resulting
 * function to pass the SSA check. It then reads the fake accessor's call log to see which
 * stage-dependent queries were made.
 */
#include "SsaFormCheck.h"

#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"

#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"

#include <gtest/gtest.h>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;

namespace
{

class PipelineCorpusTest : public ::testing::TestWithParam<KorvaneTest::CorpusProgram>
{
};

TEST_P(PipelineCorpusTest, TranslatesToOptimisedSsa)
{
    const KorvaneTest::CorpusProgram& program = GetParam();
    // The accessor holds code and constant buffer 1 before DecodeShader runs, and it is declared
    // before the context so that it outlives it.
    KorvaneTest::FakeGpuAccessor accessor(program.LoadBinary());
    accessor.ConstantBuffer1 = program.ConstantBuffer1();
    TranslationFlags flags = TranslationFlags::DebugMode;
    if (program.Stage == ShaderStage::Compute)
    {
        flags |= TranslationFlags::Compute;
    }
    auto context = Translator::DecodeShader(0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, flags});
    TranslatedIr ir = context->TranslateToIr(false);
    ASSERT_FALSE(ir.Functions.empty());
    for (const Function* function : ir.Functions)
    {
        // Asserted because the pointer is dereferenced on the next line.
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(KorvaneTest::CheckSsaForm(*function), "") << function->Name;
    }

    // The accessor is asked what the pipeline needs, in its order.
    std::vector<std::string> motion = accessor.CallsTo("QueryMotionPrevious");
    // Exactly one query for a vertex program and none for other stages, so a repeated query fails
    // as well as a missing one.
    EXPECT_EQ(motion.size(), program.Stage == ShaderStage::Vertex ? 1u : 0u);
    std::vector<std::string> shared = accessor.CallsTo("QueryComputeSharedMemorySize");
    EXPECT_EQ(shared.size(), program.Stage == ShaderStage::Compute ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Maxwell, PipelineCorpusTest, ::testing::ValuesIn(KorvaneTest::MaxwellCorpus()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
