// Vertex and geometry programs translated to run as compute with header
// values and host state a guest or host may give: any invocation count and
// maximum vertex count, any input topology, every attribute type. Every
// translation must give a module the validator accepts (the build runs
// with the address and undefined-behaviour sanitizers).

#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;

TEST(AsComputeRobustnessTest, AnyHeaderCountsTopologyAndAttributeTypesTranslate)
{
    std::mt19937 random(19);
    constexpr int variants = 12;
    int translated = 0;
    for (const KorvaneTest::CorpusProgram& program : KorvaneTest::MaxwellCorpus())
    {
        if (program.Stage != ShaderStage::Vertex && program.Stage != ShaderStage::Geometry)
        {
            continue;
        }
        for (int variant = 0; variant < variants; variant++)
        {
            std::vector<std::uint8_t> binary = program.LoadBinary();
            // The extremes first, then random values.
            const std::uint32_t threads = variant == 0 ? 0 : variant == 1 ? 255 : random() % 256;
            const std::uint32_t vertices = variant == 0 ? 0 : variant == 1 ? 4095 : random() % 4096;
            binary.at(11) = static_cast<std::uint8_t>(threads);
            binary.at(16) = static_cast<std::uint8_t>(vertices & 0xFF);
            binary.at(17) = static_cast<std::uint8_t>((binary.at(17) & 0xF0) | (vertices >> 8));
            KorvaneTest::FakeGpuAccessor accessor(binary);
            accessor.NextBinding = 34;
            accessor.GraphicsState.Topology = static_cast<InputTopology>(random() % 5);
            // Float, Sint, Uint, Sscaled or Uscaled; plain, packed or
            // packed signed RGB10A2.
            static constexpr std::uint8_t packings[] = {0x00, 0x40, 0xC0};
            for (AttributeType& type : accessor.GraphicsState.AttributeTypes)
            {
                type = static_cast<AttributeType>(random() % 5 | packings[random() % 3]);
            }
            SCOPED_TRACE(std::string(program.Name) + " threads " + std::to_string(threads) + " vertices " +
                         std::to_string(vertices) + " topology " +
                         std::to_string(static_cast<int>(accessor.GraphicsState.Topology)));

            auto context = KorvaneTest::DecodeCorpusProgram(program, accessor, TargetLanguage::Spirv, 1);
            ShaderProgram result = context->Translate(true);
            ASSERT_TRUE(result.BinaryCode.has_value());
            EXPECT_EQ(KorvaneTest::ValidateSpirv(*result.BinaryCode), "");
            translated++;
        }
    }
    EXPECT_EQ(translated, 11 * variants);
}

// The same programs as GLSL text, with the header the program has and with
// every output topology, so primitive ends and strips of each kind are
// rewritten.
TEST(AsComputeRobustnessTest, VertexAndGeometryProgramsGiveValidGlsl)
{
    int translated = 0;
    for (const KorvaneTest::CorpusProgram& program : KorvaneTest::MaxwellCorpus())
    {
        if (program.Stage != ShaderStage::Vertex && program.Stage != ShaderStage::Geometry)
        {
            continue;
        }
        // The header's output topology: bits 24-27 of its fourth word,
        // the low half of byte 15.
        static constexpr std::uint8_t topologies[] = {1, 6, 7};
        const std::size_t count = program.Stage == ShaderStage::Geometry ? 3 : 1;
        for (std::uint8_t topology : std::span(topologies).first(count))
        {
            std::vector<std::uint8_t> binary = program.LoadBinary();
            if (program.Stage == ShaderStage::Geometry)
            {
                binary.at(15) = static_cast<std::uint8_t>((binary.at(15) & 0xF0) | topology);
            }
            KorvaneTest::FakeGpuAccessor accessor(binary);
            accessor.NextBinding = 34;
            SCOPED_TRACE(std::string(program.Name) + " topology " + std::to_string(topology));
            auto context = KorvaneTest::DecodeCorpusProgram(program, accessor, TargetLanguage::Glsl, 0);
            ShaderProgram result = context->Translate(true);
            ASSERT_TRUE(result.Code.has_value());
            EXPECT_EQ(KorvaneTest::ValidateGlsl(*result.Code, "comp"), "") << *result.Code;
            translated++;
        }
    }
    EXPECT_EQ(translated, 7 + 4 * 3);
}

// Vertex and geometry programs whose attribute reads and writes name
// their attribute through a register translate to a valid module and
// valid GLSL text.
TEST(AsComputeRobustnessTest, AttributesNamedByARegisterTranslate)
{
    using KorvaneTest::Encode;
    using Quelmar::Graphics::Shader::Instructions::InstEmit;
    constexpr std::uint32_t RZ = 255;
    for (ShaderStage stage : {ShaderStage::Vertex, ShaderStage::Geometry})
    {
        SCOPED_TRACE(stage == ShaderStage::Vertex ? "vertex" : "geometry");
        std::vector<std::uint64_t> code = {
            Encode(&InstEmit::MovC).Rd(1).Cbuf(2, 0),
            Encode(&InstEmit::MovC).Rd(2).Cbuf(2, 1),
            Encode(&InstEmit::MovC).Rd(3).Cbuf(2, 2),
            Encode(&InstEmit::Ald).Rd(4).Ra(1).Rc(3).Bits(47, 2, 3),
            Encode(&InstEmit::Ald).Rd(8).Ra(2).Rc(3).Bit(32).Bits(47, 2, 1),
            Encode(&InstEmit::Ast).Rd(4).Ra(2).Bits(47, 2, 3),
            Encode(&InstEmit::Ast).Rd(8).Ra(RZ).Bits(20, 11, 0x70).Bits(47, 2, 1),
        };
        if (stage == ShaderStage::Geometry)
        {
            code.push_back(Encode(&InstEmit::OutR).Rd(0).Ra(RZ).Rb(RZ).Bits(39, 2, 3));
        }
        for (TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
        {
            KorvaneTest::FakeGpuAccessor accessor;
            accessor.NextBinding = 34;
            accessor.SetCodeWords(KorvaneTest::StageProgramWords(stage, code));
            auto context = Translator::DecodeShader(
                0, accessor,
                TranslationOptions{language, language == TargetLanguage::Spirv ? 1 : 0,
                                   TranslationFlags::None});
            ShaderProgram result = context->Translate(true);
            if (language == TargetLanguage::Spirv)
            {
                ASSERT_TRUE(result.BinaryCode.has_value());
                EXPECT_EQ(KorvaneTest::ValidateSpirv(*result.BinaryCode), "");
            }
            else
            {
                ASSERT_TRUE(result.Code.has_value());
                EXPECT_EQ(KorvaneTest::ValidateGlsl(*result.Code, "comp"), "") << *result.Code;
            }
            EXPECT_EQ(accessor.Notes, std::vector<std::string>{});
        }
    }
}

} // namespace
