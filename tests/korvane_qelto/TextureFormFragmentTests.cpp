// Texture forms with an implicit level of detail in fragment programs, run
// on the CPU Vulkan driver: each program is translated once to a module and
// once to GLSL text, both draw the same 32 x 32 target, and they must write
// the same bits. The coordinates are the pixel's position times a scale
// per axis, so the derivatives are known; with nearest filtering the
// samples and the level queries are exact and are also checked against
// what the guest instruction gives.
#include "CorpusExecutionSupport.h"
#include "DriverTestSuite.h"
#include "TextureFormWords.h"
#include "VulkanPipelineHarness.h"

#include "support/FakeGpuAccessor.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace KorvaneTest::TextureForms;
using KorvaneTest::Encode;
using KorvaneTest::GuestWordEncoder;
using KorvaneTest::VulkanPipelineHarness;
using Resource = VulkanPipelineHarness::Resource;

constexpr std::uint32_t Target = 32; // pixels per side
constexpr std::uint32_t Size = 8;    // texels per side of level 0
constexpr std::uint32_t Levels = 4;  // 8, 4, 2, 1

using Texel = std::array<std::uint32_t, 4>;

std::uint32_t F(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// Texels tell where they are: (x, y, 0, level).
Texel ColorTexel(std::uint32_t x, std::uint32_t y, std::uint32_t level)
{
    return {F(float(x)), F(float(y)), 0, F(float(level))};
}

// A 2D texture, or a 2D array of `layers` layers that all hold the same
// texels.
Resource TextureResource(std::uint32_t layers)
{
    Resource r;
    r.Type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    r.ViewType = layers > 0 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    r.Layers = std::max(layers, 1u);
    r.Format = VK_FORMAT_R32G32B32A32_SFLOAT;
    r.Linear = false;
    r.Width = Size;
    r.Height = Size;
    r.Levels = Levels;
    for (std::uint32_t level = 0; level < Levels; ++level)
    {
        const std::uint32_t side = Size >> level;
        for (std::uint32_t layer = 0; layer < r.Layers; ++layer)
        {
            for (std::uint32_t y = 0; y < side; ++y)
            {
                for (std::uint32_t x = 0; x < side; ++x)
                {
                    const Texel texel = ColorTexel(x, y, level);
                    r.Bytes.insert(r.Bytes.end(), reinterpret_cast<const std::uint8_t*>(texel.data()),
                                   reinterpret_cast<const std::uint8_t*>(texel.data()) + 16);
                }
            }
        }
    }
    return r;
}

struct FragmentCase
{
    std::string Name;
    float ScaleX; // texture coordinate per pixel
    float ScaleY;
    Words Code; // after R0, R1 hold the coordinates; results in R8-R11
    // What the guest gives at a pixel; none where only the back ends are
    // compared.
    std::function<Texel(std::uint32_t x, std::uint32_t y, const FragmentCase&)> Expected;
    // Layers of a 2D array texture; 0: a 2D texture.
    std::uint32_t Layers = 0;
};

void PrintTo(const FragmentCase& c, std::ostream* out)
{
    *out << c.Name;
}

// The texel a nearest sample at level `level` reads at pixel (x, y), with
// an offset in texels of that level.
Texel Sampled(std::uint32_t x, std::uint32_t y, const FragmentCase& c, std::uint32_t level, std::int32_t dx = 0,
              std::int32_t dy = 0)
{
    const std::int32_t side = static_cast<std::int32_t>(Size >> level);
    const auto texel = [&](std::uint32_t pixel, float scale, std::int32_t offset)
    {
        const float u = (float(pixel) + 0.5f) * scale;
        const std::int32_t n = static_cast<std::int32_t>(std::floor(u * float(side))) + offset;
        return static_cast<std::uint32_t>((n % side + side) % side);
    };
    return ColorTexel(texel(x, c.ScaleX, dx), texel(y, c.ScaleY, dy), level);
}

// rd = packed 4-bit offsets (dx, dy) that the translation cannot know: R0
// times 0 is +0 (its bits are 0) in every pixel, OR'ed with the offsets.
Words RegisterOffset(std::uint32_t rd, std::int32_t dx, std::int32_t dy)
{
    const std::uint32_t offsets = (static_cast<std::uint32_t>(dx) & 0xF) | (static_cast<std::uint32_t>(dy) & 0xF) << 4;
    return {Encode(&InstEmit::Fmul32i).Rd(rd).Ra(0).Imm32(0),
            Encode(&InstEmit::Lop32i).Rd(rd).Ra(rd).Imm32(offsets).Bits(53, 2, 1)};
}

// The level of detail of the larger derivative, and the level it clamps to.
float LevelOfDetail(const FragmentCase& c)
{
    return std::log2(std::max(c.ScaleX, c.ScaleY) * float(Size));
}

std::function<Texel(std::uint32_t, std::uint32_t, const FragmentCase&)> SampledWithBias(float bias)
{
    return [=](std::uint32_t x, std::uint32_t y, const FragmentCase& c)
    {
        const float lod = std::clamp(LevelOfDetail(c) + bias, 0.0f, float(Levels - 1));
        return Sampled(x, y, c, static_cast<std::uint32_t>(std::lround(lod)));
    };
}

// TMML's x: the level of detail, y: the level read, both with 8 fraction
// bits (as floats, see Tmml).
Texel Queried(std::uint32_t, std::uint32_t, const FragmentCase& c)
{
    const float lod = LevelOfDetail(c);
    const float level = std::clamp(lod, 0.0f, float(Levels - 1));
    return {F(float(static_cast<std::int32_t>(lod * 256.0f))),
            F(float(static_cast<std::int32_t>(level * 256.0f))), 0, 0};
}

// TMML, then both results converted to floats: the colour target takes
// them through float outputs, which would flush their bits as denormals.
Words Tmml(std::uint32_t dim = 2, std::uint32_t mask = 0x3)
{
    auto toFloat = [](std::uint32_t r)
    { return Encode(&InstEmit::I2fR).Rd(r).Rb(r).Bits(8, 2, 2).Bits(10, 2, 2).Bit(13); };
    return {Encode(&InstEmit::Tmml).Rd(8).Ra(0).Bits(28, 3, dim).Bits(31, 4, mask).Bits(36, 13, TextureHandle),
            toFloat(8), toFloat(9)};
}

std::vector<FragmentCase> Cases()
{
    std::vector<FragmentCase> cases;
    // Texels per pixel 1, 2 and 4 (levels 0, 1, 2), and 2 across with 8 down;
    // TEX and TEXS in turn.
    const std::vector<std::pair<std::string, std::array<float, 2>>> scales = {
        {"Level0", {1.0f / 8, 1.0f / 8}},
        {"Level1", {2.0f / 8, 2.0f / 8}},
        {"Level2", {4.0f / 8, 4.0f / 8}},
        {"Anisotropic", {2.0f / 8, 8.0f / 8}},
    };
    for (std::size_t k = 0; k < scales.size(); ++k)
    {
        const auto& [name, scale] = scales[k];
        if (k % 2 == 1)
        {
            cases.push_back(
                {"Tex" + name, scale[0], scale[1], {Word(&InstEmit::Tex, 2)}, SampledWithBias(0.0f)});
        }
        else
        {
            cases.push_back({"Texs" + name,
                             scale[0],
                             scale[1],
                             {Compact(&InstEmit::Texs, 1).Rb(1)},
                             SampledWithBias(0.0f)});
        }
        cases.push_back({"Tmml" + name, scale[0], scale[1], Tmml(), Queried});
    }
    // Magnified: a negative level of detail, level 0 read.
    cases.push_back({"TmmlMagnified", 0.5f / 8, 0.5f / 8, Tmml(), Queried});
    // A bias from R4 moves the level.
    cases.push_back({"TexBias",
                     1.0f / 8,
                     1.0f / 8,
                     {Mov32i(4, F(2.0f)), Word(&InstEmit::Tex, 2).Bits(55, 3, 2)},
                     SampledWithBias(2.0f)});
    cases.push_back({"TexNegativeBias",
                     4.0f / 8,
                     4.0f / 8,
                     {Mov32i(4, F(-1.0f)), Word(&InstEmit::Tex, 2).Bits(55, 3, 2)},
                     SampledWithBias(-1.0f)});
    // Level zero in a fragment program: the derivatives do not count.
    cases.push_back({"TexLevelZero",
                     4.0f / 8,
                     4.0f / 8,
                     {Word(&InstEmit::Tex, 2).Bits(55, 3, 1)},
                     [](std::uint32_t x, std::uint32_t y, const FragmentCase& c)
                     { return Sampled(x, y, c, 0); }});
    // Derivatives from registers R4-R7 (x: du/dx, dv/dx; y: du/dy, dv/dy)
    // over those of the position.
    cases.push_back(
        {"TxdLevel2",
         1.0f / 8,
         1.0f / 8,
         {Mov32i(4, F(0.5f)), Mov32i(5, 0), Mov32i(6, 0), Mov32i(7, F(0.5f)), Word(&InstEmit::Txd, 2)},
         [](std::uint32_t x, std::uint32_t y, const FragmentCase& c) { return Sampled(x, y, c, 2); }});
    // The guest pairs each coordinate's derivatives: R4-R7 are du/dx, du/dy,
    // dv/dx, dv/dy. u changes by 2^2.25 texels per pixel both across and
    // down, v not at all: level of detail 2.25, level 2 (read as du/dx,
    // dv/dx, du/dy, dv/dy, the x derivative would be 2^2.75 texels long:
    // level 3).
    cases.push_back(
        {"TxdPairedDerivatives",
         1.0f / 8,
         1.0f / 8,
         {Mov32i(4, F(std::exp2(2.25f) / 8)), Mov32i(5, F(std::exp2(2.25f) / 8)), Mov32i(6, 0), Mov32i(7, 0),
          Word(&InstEmit::Txd, 2)},
         [](std::uint32_t x, std::uint32_t y, const FragmentCase& c) { return Sampled(x, y, c, 2); }});
    // A sample predicated off in pixels 0 to 2 of each row, so the quad of
    // pixels 2 and 3 diverges: the others keep R8-R11, and pixel 3 still
    // takes its level from the whole quad.
    cases.push_back(
        {"TexPredicatedInQuad",
         2.0f / 8,
         2.0f / 8,
         {Mov32i(8, F(-1.0f)), Mov32i(9, F(-1.0f)), Mov32i(10, F(-1.0f)), Mov32i(11, F(-1.0f)),
          Mov32i(2, F(0.8f)),
          // P0 = R0 > R2: x + 0.5 > 3.2.
          Encode(&InstEmit::FsetpR).DestPred(0).DestPredInv(7).Ra(0).Rb(2).SrcPred(7).Bits(48, 4, 4),
          Word(&InstEmit::Tex, 2).Guard(0)},
         [](std::uint32_t x, std::uint32_t y, const FragmentCase& c)
         { return x >= 3 ? Sampled(x, y, c, 1) : Texel{F(-1.0f), F(-1.0f), F(-1.0f), F(-1.0f)}; }});
    // Offsets from a register: in texels of the level the sample reads, the
    // one of the derivatives, or with a bias that one moved.
    cases.push_back({"TexRegisterOffset",
                     2.0f / 8,
                     2.0f / 8,
                     With(RegisterOffset(4, 1, -1), Word(&InstEmit::Tex, 2).Bit(54)),
                     [](std::uint32_t x, std::uint32_t y, const FragmentCase& c)
                     { return Sampled(x, y, c, 1, 1, -1); }});
    Words biased = RegisterOffset(5, -1, 1);
    biased.push_back(Mov32i(4, F(2.0f)));
    cases.push_back({"TexBiasRegisterOffset",
                     1.0f / 8,
                     1.0f / 8,
                     With(biased, Word(&InstEmit::Tex, 2).Bits(55, 3, 2).Bit(54)),
                     [](std::uint32_t x, std::uint32_t y, const FragmentCase& c)
                     { return Sampled(x, y, c, 2, -1, 1); }});
    // Derivatives of 2 texels of level 0 per pixel from R4-R7 (du/dx, du/dy,
    // dv/dx, dv/dy) over those of the position (1 texel per pixel): level 1,
    // and the offsets from R2 bits 16-23 in its texels.
    Words derived = RegisterOffset(2, 1, 1);
    derived.push_back(Encode(&InstEmit::ShlI).Rd(2).Ra(2).Imm20(16));
    for (std::uint32_t r : {4u, 7u})
    {
        derived.push_back(Mov32i(r, F(2.0f / 8)));
    }
    for (std::uint32_t r : {5u, 6u})
    {
        derived.push_back(Mov32i(r, 0));
    }
    cases.push_back({"TxdRegisterOffset",
                     1.0f / 8,
                     1.0f / 8,
                     With(derived, Word(&InstEmit::Txd, 2).Bit(35)),
                     [](std::uint32_t x, std::uint32_t y, const FragmentCase& c)
                     { return Sampled(x, y, c, 1, 1, 1); }});
    // TMML's z and w read 0.
    cases.push_back({"TmmlAllComponents", 2.0f / 8, 2.0f / 8, Tmml(2, 0xF), Queried});
    // TMML of a 2D array: the layer (R0) comes first, the coordinates after.
    {
        Words array = {Encode(&InstEmit::MovR).Rd(2).Rb(1), Encode(&InstEmit::MovR).Rd(1).Rb(0), Mov32i(0, 1)};
        const Words tmml = Tmml(3);
        array.insert(array.end(), tmml.begin(), tmml.end());
        cases.push_back({"TmmlArray", 4.0f / 8, 2.0f / 8, array, Queried, 2});
    }
    // A gather reads level 0 whatever the derivatives.
    cases.push_back({"Tld4Implicit", 4.0f / 8, 4.0f / 8, {Word(&InstEmit::Tld4, 2)}, nullptr});
    // Non-power-of-two derivatives: the back ends must agree.
    cases.push_back({"TmmlFractional", 3.0f / 8, 1.5f / 8, Tmml(), nullptr});
    cases.push_back({"TexFractionalBias",
                     3.0f / 8,
                     1.5f / 8,
                     {Mov32i(4, F(0.75f)), Word(&InstEmit::Tex, 2).Bits(55, 3, 2)},
                     nullptr});
    return cases;
}

// R0, R1: the pixel's position times the case's scales; the case's code;
// then R8-R11 to colour target 0 (R0-R3) and zeros to target 1 (R4-R7).
Words ProgramOf(const FragmentCase& c)
{
    Words code = {
        Encode(&InstEmit::Ipa).Rd(0).Ra(RZ).Rb(RZ).Bits(28, 10, 0x70),
        Encode(&InstEmit::Ipa).Rd(1).Ra(RZ).Rb(RZ).Bits(28, 10, 0x74),
        Encode(&InstEmit::Fmul32i).Rd(0).Ra(0).Imm32(F(c.ScaleX)),
        Encode(&InstEmit::Fmul32i).Rd(1).Ra(1).Imm32(F(c.ScaleY)),
    };
    code.insert(code.end(), c.Code.begin(), c.Code.end());
    for (std::uint32_t r = 0; r < 4; ++r)
    {
        code.push_back(Encode(&InstEmit::MovR).Rd(r).Rb(8 + r));
        code.push_back(Mov32i(4 + r, 0));
    }
    return code;
}

ShaderProgram Translate(const FragmentCase& c, TargetLanguage language,
                        KorvaneTest::FakeGpuAccessor& accessor)
{
    accessor.SetCodeWords(KorvaneTest::StageProgramWords(ShaderStage::Fragment, ProgramOf(c)));
    accessor.SamplerTypes[TextureHandle] =
        c.Layers > 0 ? SamplerType::Texture2D | SamplerType::Array : SamplerType::Texture2D;
    auto context =
        Translator::DecodeShader(0, accessor, TranslationOptions{language, 1, TranslationFlags::None});
    return context->Translate(false);
}

class TextureFormFragmentTest
    : public KorvaneTest::DriverOnlyTestSuite<::testing::TestWithParam<FragmentCase>>
{
};

TEST_P(TextureFormFragmentTest, ModuleAndGlslTextDrawWhatTheGuestComputes)
{
    const FragmentCase& c = GetParam();
    KorvaneTest::FakeGpuAccessor spirvAccessor, glslAccessor;
    const ShaderProgram fromSpirv = Translate(c, TargetLanguage::Spirv, spirvAccessor);
    const ShaderProgram fromGlsl = Translate(c, TargetLanguage::Glsl, glslAccessor);
    ASSERT_TRUE(fromSpirv.BinaryCode.has_value());
    ASSERT_TRUE(fromGlsl.Code.has_value());
    const std::vector<std::uint8_t>& module = *fromSpirv.BinaryCode;
    std::vector<std::uint8_t> compiled;
    ASSERT_EQ(KorvaneTest::Execution::CompileBoth(module, *fromGlsl.Code, "frag", compiled), "");
    std::vector<std::uint8_t> vertex;
    const KorvaneTest::Execution::VertexStages stages = KorvaneTest::Execution::VertexStagesFor({});
    ASSERT_EQ(KorvaneTest::CompileGlsl(stages.Untyped, "vert", vertex), "");

    std::vector<Resource> resources;
    for (const VulkanPipelineHarness::Binding& binding : VulkanPipelineHarness::BindingsOfModule(module))
    {
        Resource r;
        if (binding.Type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
        {
            r.Type = binding.Type;
            r.Bytes = KorvaneTest::Execution::SupportBufferBytes(Target);
        }
        else
        {
            ASSERT_EQ(binding.Type, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER);
            r = TextureResource(c.Layers);
        }
        r.Number = binding.Number;
        resources.push_back(r);
    }
    ASSERT_EQ(VulkanPipelineHarness::BindingsOfModule(compiled),
              VulkanPipelineHarness::BindingsOfModule(module));
    const std::vector<VkFormat> targets(2, VK_FORMAT_R32G32B32A32_SFLOAT);
    const auto spirvRun = harness_->RunDraw(vertex, module, resources, targets, Target, 6);
    ASSERT_EQ(spirvRun.Failure, "");
    const auto glslRun = harness_->RunDraw(vertex, compiled, resources, targets, Target, 6);
    ASSERT_EQ(glslRun.Failure, "");
    ASSERT_EQ(spirvRun.Targets.size(), 2u);
    ASSERT_EQ(glslRun.Targets.size(), 2u);
    ASSERT_EQ(spirvRun.Targets[0].size(), 16u * Target * Target);
    ASSERT_EQ(glslRun.Targets[0].size(), 16u * Target * Target);

    std::uint32_t failures = 0;
    for (std::uint32_t y = 0; y < Target && failures < 8; ++y)
    {
        for (std::uint32_t x = 0; x < Target && failures < 8; ++x)
        {
            Texel fromModule{}, fromText{};
            std::memcpy(fromModule.data(), spirvRun.Targets[0].data() + 16 * (y * Target + x), 16);
            std::memcpy(fromText.data(), glslRun.Targets[0].data() + 16 * (y * Target + x), 16);
            const bool same = fromModule == fromText;
            const bool exact = !c.Expected || fromModule == c.Expected(x, y, c);
            EXPECT_EQ(fromModule, fromText) << "pixel " << x << ", " << y << "\n" << *fromGlsl.Code;
            if (c.Expected)
            {
                EXPECT_EQ(fromModule, c.Expected(x, y, c)) << "pixel " << x << ", " << y;
            }
            failures += same && exact ? 0 : 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, TextureFormFragmentTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FragmentCase>& info) { return info.param.Name; });

} // namespace
