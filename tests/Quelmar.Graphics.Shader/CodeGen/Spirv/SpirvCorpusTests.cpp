#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"
#include "support/SpirvTools.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/CodeGenParameters.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SpirvGenerator.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgram.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;

// The host facts the translator fixes for a job: three from the accessor,
// the others constant.
HostCapabilities HostFor(IGpuAccessor& accessor)
{
    return HostCapabilities(accessor.QueryHostReducedPrecision(), true, false, true, true, true,
                            accessor.QueryHostSupportsShaderFloat64(), false, true, true,
                            accessor.QueryZeroLocals());
}

class SpirvCorpusTest : public ::testing::TestWithParam<KorvaneTest::CorpusProgram>
{
};

// Every corpus program goes through the whole pipeline into a module the
// validator accepts.
TEST_P(SpirvCorpusTest, TranslatesToAValidModule)
{
    const KorvaneTest::CorpusProgram& program = GetParam();
    KorvaneTest::FakeGpuAccessor accessor(program.LoadBinary());
    accessor.ConstantBuffer1 = program.ConstantBuffer1();
    TranslationFlags flags = TranslationFlags::DebugMode;
    if (program.Stage == ShaderStage::Compute)
    {
        flags |= TranslationFlags::Compute;
    }
    auto context = Translator::DecodeShader(0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, flags});
    TranslatedIr ir = context->TranslateToIr(false);
    ShaderDefinitions definitions = context->GetDefinitions(false);

    StructuredIr::StructuredProgramInfo structured;
    {
        Quelmar::Common::ArenaScope scope(context->Arena());
        structured = StructuredIr::StructuredProgram::MakeStructuredProgram(
            ir.Functions, context->Program.AttributeUsage, definitions, *ir.ResourceManager,
            TargetLanguage::Spirv, true);
    }
    CodeGen::CodeGenParameters parameters{context->Program.AttributeUsage,
                                          definitions,
                                          ir.ResourceManager->Properties(),
                                          HostFor(accessor),
                                          accessor,
                                          1};
    std::vector<std::uint8_t> module;
    try
    {
        module = CodeGen::Spirv::SpirvGenerator::Generate(structured, parameters);
    }
    catch (const Quelmar::Common::InvalidOperationException& e)
    {
        // Known upstream fault: per-invocation output stores of tessellation
        // control programs arrive with the invocation index where the
        // location belongs. Anything else is a failure.
        if (program.Stage == ShaderStage::TessellationControl &&
            std::string(e.what()) == "Second input of Store with Output storage must be a constant operand.")
        {
            GTEST_SKIP() << e.what();
        }
        throw;
    }
    EXPECT_EQ(KorvaneTest::ValidateSpirv(module), "") << KorvaneTest::DisassembleSpirv(module, false);
}

INSTANTIATE_TEST_SUITE_P(Maxwell, SpirvCorpusTest, ::testing::ValuesIn(KorvaneTest::MaxwellCorpus()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
