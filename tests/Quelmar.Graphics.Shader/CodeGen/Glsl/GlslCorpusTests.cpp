/*
 * Checks the path from shader binary to GLSL text over a whole corpus, as one parameterized gtest
 * case per program. A fake GPU accessor is built from the loaded binary, decoding turns program
 * and accessor into a context, and the context's translation yields the text that is then
 * validated for the program's stage.
 */
#include "GlslTestHarness.h"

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

class GlslCorpusTest : public ::testing::TestWithParam<KorvaneTest::CorpusProgram>
{
};

// Every corpus program goes through the whole pipeline into GLSL text the
// reference compiler accepts for the program's stage.
TEST_P(GlslCorpusTest, TranslatesToCompilableText)
{
    const KorvaneTest::CorpusProgram& program = GetParam();
    KorvaneTest::FakeGpuAccessor accessor(program.LoadBinary());
    auto context = KorvaneTest::DecodeCorpusProgram(program, accessor, TargetLanguage::Glsl, 0);
    const ShaderProgram result = context->Translate(false);
    // Has to be fatal: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(result.Code.has_value());
    EXPECT_EQ(KorvaneTest::ValidateGlsl(*result.Code, KorvaneTest::GlslStageName(program.Stage)), "") << *result.Code;
}

INSTANTIATE_TEST_SUITE_P(Maxwell, GlslCorpusTest, ::testing::ValuesIn(KorvaneTest::MaxwellCorpus()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
