/*
 * Decodes each program of the Maxwell corpus over a fake accessor that holds its binary,
 * translates it to SPIR-V and expects an empty report from the validator, with one named test case
 * per program.
 */
#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"
#include "support/SpirvTools.h"

#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;

class SpirvCorpusTest : public ::testing::TestWithParam<KorvaneTest::CorpusProgram>
{
};

// Every corpus program goes through the whole pipeline into a module the
// validator accepts.
TEST_P(SpirvCorpusTest, TranslatesToAValidModule)
{
    const KorvaneTest::CorpusProgram& program = GetParam();
    KorvaneTest::FakeGpuAccessor accessor(program.LoadBinary());
    auto context = KorvaneTest::DecodeCorpusProgram(program, accessor, TargetLanguage::Spirv, 1);
    const ShaderProgram result = context->Translate(false);
    // Asserted rather than expected, so that the test stops here before an empty optional is
    // dereferenced.
    ASSERT_TRUE(result.BinaryCode.has_value());
    const std::vector<std::uint8_t>& module = *result.BinaryCode;
    EXPECT_EQ(KorvaneTest::ValidateSpirv(module), "") << KorvaneTest::DisassembleSpirv(module, false);
}

// gtest needs these names to be unique and made of letters, digits and underscores, so corpus
// names must be too.
INSTANTIATE_TEST_SUITE_P(Maxwell, SpirvCorpusTest, ::testing::ValuesIn(KorvaneTest::MaxwellCorpus()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
