// Fragment program inputs and outputs, run on the CPU Vulkan driver: IPA in
// each mode and interpolation kind, the built-in inputs, partial colour
// masks, the depth output, KIL and an early EXIT. Each program is translated
// once to a module and once to GLSL text; both draw the same 32 x 32 target
// and must write the same bits, and where the guest's result is exact (flat
// inputs, the position, depth written, killed pixels) it is checked too.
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
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <regex>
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

constexpr std::uint32_t Target = 32;
constexpr std::uint32_t Targets = 3; // colour targets drawn
constexpr std::uint32_t PT = 7;

// Input-map bytes: the interpolation of all four components of a location.
constexpr std::uint8_t Flat = 0x55;
constexpr std::uint8_t Perspective = 0xAA;
constexpr std::uint8_t Linear = 0xFF;

std::uint32_t F(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// IPA Rd, a[offset], Rb with mode 0 pass, 1 multiply, 2 constant.
GuestWordEncoder Ipa(std::uint32_t rd, std::uint32_t offset, std::uint32_t mode = 0, std::uint32_t rb = RZ)
{
    return Encode(&InstEmit::Ipa).Rd(rd).Ra(RZ).Rb(rb).Bits(28, 10, offset).Bits(54, 2, mode).Guard(PT);
}

// An integer register to a float (the float targets would flush the bits of
// small integers as denormals).
std::uint64_t ToFloat(std::uint32_t r)
{
    return Encode(&InstEmit::I2fR).Rd(r).Rb(r).Bits(8, 2, 2).Bits(10, 2, 2).Bit(13);
}

// P0 = R[a] < R[b] (floats).
std::uint64_t LessThan(std::uint32_t a, std::uint32_t b)
{
    return Encode(&InstEmit::FsetpR).DestPred(0).DestPredInv(7).Ra(a).Rb(b).SrcPred(PT).Bits(48, 4, 1);
}

// What the guest writes at a pixel: target t component c at 4t + c, depth
// at 4 * Targets; none where only the back ends are compared.
using Pixel = std::array<std::optional<std::uint32_t>, 4 * Targets + 1>;
constexpr std::size_t DepthSlot = 4 * Targets;

struct IoCase
{
    std::string Name;
    std::map<std::uint32_t, std::uint8_t> Imap; // location: input-map byte
    std::uint32_t TargetMask = 0xF;
    bool OutputsDepth = false;
    Words Code;
    std::function<Pixel(std::uint32_t x, std::uint32_t y)> Expected;
    bool Mirrored = false; // the triangles upside down: front facing
    bool OutputsSampleMask = false;
};

void PrintTo(const IoCase& c, std::ostream* out)
{
    *out << c.Name;
}

// The target's two triangles: vertices 0-2 above the diagonal, 3-5 below.
// Pixels on the diagonal may belong to either.
std::optional<std::uint32_t> TriangleOf(std::uint32_t x, std::uint32_t y)
{
    if (x + y + 1 == Target)
    {
        return std::nullopt;
    }
    return x + y + 1 < Target ? 0u : 1u;
}

// x and y of the vertex stage's float input at the triangle's first vertex
// (flat inputs take the provoking vertex): c * 0.5 + 0.5 at corners (-1, -1)
// and (-1, 1).
std::array<float, 2> FlatXy(std::uint32_t triangle)
{
    return triangle == 0 ? std::array<float, 2>{0.0f, 0.0f} : std::array<float, 2>{0.0f, 1.0f};
}

std::vector<IoCase> Cases()
{
    std::vector<IoCase> cases;
    // Position: x and y are the pixel's centre, z the vertices' constant 0.5.
    cases.push_back({"Position",
                     {},
                     0xF,
                     false,
                     {Ipa(0, 0x70), Ipa(1, 0x74), Ipa(2, 0x78), Ipa(3, 0x7c)},
                     [](std::uint32_t x, std::uint32_t y)
                     {
                         Pixel p;
                         p[0] = F(float(x) + 0.5f);
                         p[1] = F(float(y) + 0.5f);
                         p[2] = F(0.5f);
                         return p;
                     }});
    // Saturated x: the first column keeps 0.5, the rest clamp to 1. The
    // triangles are mirrored to face the front: front facing reads ~0.
    cases.push_back({"PositionSaturatedFrontFacing",
                     {},
                     0xF,
                     false,
                     {Ipa(0, 0x70).Bit(51), Ipa(1, 0x74).Bit(51), Ipa(2, 0x3fc), ToFloat(2), Mov32i(3, 0)},
                     [](std::uint32_t x, std::uint32_t y)
                     {
                         Pixel p;
                         p[0] = F(x == 0 ? 0.5f : 1.0f);
                         p[1] = F(y == 0 ? 0.5f : 1.0f);
                         p[2] = F(-1.0f);
                         p[3] = 0;
                         return p;
                     },
                     true});
    // Flat inputs at two locations, constant mode and pass mode, and
    // multiplied by a register (flat values are not divided by w).
    cases.push_back({"FlatConstantAndMultiplied",
                     {{1, Flat}, {3, Flat}},
                     0xFFF,
                     false,
                     {Ipa(0, 0x90, 2), Ipa(1, 0x94, 2), Ipa(2, 0x98, 2), Ipa(3, 0x9c, 2), Ipa(4, 0xb0),
                      Ipa(5, 0xb4), Mov32i(12, F(3.0f)), Ipa(6, 0xb4, 1, 12), Ipa(7, 0xb8, 1, 12).Bit(51),
                      Ipa(8, 0x98), Ipa(9, 0x9c), Mov32i(10, 0), Mov32i(11, 0)},
                     [](std::uint32_t x, std::uint32_t y)
                     {
                         Pixel p;
                         const std::optional<std::uint32_t> triangle = TriangleOf(x, y);
                         if (!triangle)
                         {
                             return p;
                         }
                         const auto [vx, vy] = FlatXy(*triangle);
                         p[0] = F(vx);
                         p[1] = F(vy);
                         p[4] = F(vx);
                         p[5] = F(vy);
                         p[6] = F(vy * 3.0f);
                         p[10] = 0;
                         p[11] = 0;
                         return p;
                     }});
    // Perspective inputs: pass mode gives the value over w; the usual
    // sequence multiplies by w taken from a[0x7c].
    cases.push_back({"PerspectivePassAndMultiply",
                     {{0, Perspective}, {5, Perspective}},
                     0xFFF,
                     false,
                     {Ipa(0, 0x80), Ipa(1, 0x84), Ipa(2, 0xd8), Ipa(3, 0xdc), Ipa(12, 0x7c),
                      Encode(&InstEmit::Mufu).Rd(12).Ra(12).Bits(20, 4, 4), Ipa(4, 0x80, 1, 12),
                      Ipa(5, 0x84, 1, 12), Ipa(6, 0xd0, 1, 12), Ipa(7, 0xdc, 1, 12).Bit(51), Ipa(8, 0xd4, 1, 12),
                      Mov32i(13, F(4.0f)), Ipa(9, 0xd8, 1, 13).Bit(51), Mov32i(10, 0), Mov32i(11, 0)},
                     nullptr});
    // Screen-linear inputs are read as they are.
    cases.push_back({"LinearPassAndSaturate",
                     {{2, Linear}, {7, Linear}},
                     0xF,
                     false,
                     {Ipa(0, 0xa0), Ipa(1, 0xa4), Ipa(2, 0xf8), Mov32i(12, F(8.0f)), Ipa(3, 0xfc, 1, 12).Bit(51)},
                     nullptr});
    // Front facing (of back-facing triangles), the point coordinate, the primitive id, layer and
    // viewport (both 0 here).
    cases.push_back({"BuiltIns",
                     {},
                     0xFFF,
                     false,
                     {Ipa(0, 0x3fc), ToFloat(0), Ipa(1, 0x2e0), Ipa(2, 0x2e4), Ipa(3, 0x60), ToFloat(3), Ipa(4, 0x64),
                      ToFloat(4), Ipa(5, 0x68), ToFloat(5), Mov32i(6, 0), Mov32i(7, 0), Mov32i(8, 0), Mov32i(9, 0),
                      Mov32i(10, 0), Mov32i(11, 0)},
                     [](std::uint32_t x, std::uint32_t y)
                     {
                         Pixel p;
                         p[0] = F(0.0f); // back facing
                         if (const std::optional<std::uint32_t> triangle = TriangleOf(x, y))
                         {
                             p[3] = F(float(*triangle));
                         }
                         p[4] = F(0.0f);
                         p[5] = F(0.0f);
                         return p;
                     }});
    // SR_THREAD_KILL: no invocation that writes a pixel is a helper, so it
    // reads 0 next to a value that shows the pixel was written.
    cases.push_back({"HelperInvocation",
                     {},
                     0xF,
                     false,
                     {Encode(&InstEmit::S2r).Rd(0).Bits(20, 8, 19).Guard(PT), Mov32i(1, F(1.0f)), Mov32i(2, 0),
                      Mov32i(3, 0)},
                     [](std::uint32_t, std::uint32_t)
                     {
                         Pixel p;
                         p[0] = 0;
                         p[1] = F(1.0f);
                         return p;
                     }});
    // Register-indexed IPA: R12 holds the offset of location 1, component 2;
    // location 1 is flat.
    cases.push_back({"Indexed",
                     {{1, Flat}},
                     0xF,
                     false,
                     {Mov32i(12, 0x90), Mov32i(13, 0x94),
                      Encode(&InstEmit::Ipa).Rd(0).Ra(12).Rb(RZ).Bit(38).Bits(54, 2, 2).Guard(PT),
                      Encode(&InstEmit::Ipa).Rd(1).Ra(13).Rb(RZ).Bit(38).Bits(54, 2, 2).Guard(PT),
                      Mov32i(2, 0), Mov32i(3, 0)},
                     nullptr});
    // The same with location 0 flat: the one array of inputs takes the
    // interpolation of its first location.
    cases.push_back({"IndexedFlatFirstLocation",
                     {{0, Flat}, {1, Flat}},
                     0xF,
                     false,
                     {Mov32i(12, 0x90), Mov32i(13, 0x94),
                      Encode(&InstEmit::Ipa).Rd(0).Ra(12).Rb(RZ).Bit(38).Bits(54, 2, 2).Guard(PT),
                      Encode(&InstEmit::Ipa).Rd(1).Ra(13).Rb(RZ).Bit(38).Bits(54, 2, 2).Guard(PT),
                      Mov32i(2, 0), Mov32i(3, 0)},
                     nullptr});
    // Partial masks: target 0 writes x and z from R0 and R2; target 2 y and
    // w from R5 and R7 (each target with a component takes four registers).
    cases.push_back({"PartialMasks",
                     {},
                     0x5 | 0xA << 8,
                     false,
                     {Mov32i(0, F(1.0f)), Mov32i(1, F(2.0f)), Mov32i(2, F(3.0f)), Mov32i(3, F(4.0f)),
                      Mov32i(4, F(5.0f)), Mov32i(5, F(6.0f)), Mov32i(6, F(7.0f)), Mov32i(7, F(8.0f))},
                     [](std::uint32_t, std::uint32_t)
                     {
                         Pixel p;
                         p[0] = F(1.0f);
                         p[2] = F(3.0f);
                         p[9] = F(6.0f);
                         p[11] = F(8.0f);
                         // Target 1, which the program does not write, is
                         // left undefined by the host.
                         return p;
                     }});
    // Depth from the register after the colours and one more (R5 with one
    // target): x / 32.
    cases.push_back({"Depth",
                     {},
                     0xF,
                     true,
                     {Ipa(0, 0x70), Mov32i(1, F(1.0f / 32)), Encode(&InstEmit::FmulR).Rd(5).Ra(0).Rb(1),
                      Mov32i(4, F(0.75f)), Mov32i(1, 0), Mov32i(2, 0), Mov32i(3, 0)},
                     [](std::uint32_t x, std::uint32_t)
                     {
                         Pixel p;
                         p[0] = F(float(x) + 0.5f);
                         p[1] = p[2] = p[3] = 0;
                         p[DepthSlot] = F((float(x) + 0.5f) * (1.0f / 32));
                         return p;
                     }});
    // Target 1 alone takes R0-R3; with the sample mask written the depth
    // moves one register up, to R6.
    cases.push_back({"DepthAfterSampleMask",
                     {},
                     0xF0,
                     true,
                     {Mov32i(0, F(1.0f)), Mov32i(1, F(2.0f)), Mov32i(2, F(3.0f)), Mov32i(3, F(4.0f)),
                      Mov32i(4, F(0.875f)), Mov32i(5, F(0.625f)), Mov32i(6, F(0.375f))},
                     [](std::uint32_t, std::uint32_t)
                     {
                         Pixel p;
                         p[4] = F(1.0f);
                         p[5] = F(2.0f);
                         p[6] = F(3.0f);
                         p[7] = F(4.0f);
                         p[DepthSlot] = F(0.375f);
                         return p;
                     },
                     false,
                     true});
    // KIL where x < 16: those pixels keep the cleared targets and depth.
    cases.push_back({"PredicatedKil",
                     {},
                     0xF,
                     true,
                     {Ipa(0, 0x70), Ipa(1, 0x74), Mov32i(12, F(16.0f)), LessThan(0, 12),
                      Encode(&InstEmit::Kil).Ccc(0xF).Guard(0), Mov32i(2, 0), Mov32i(3, F(1.0f)),
                      Mov32i(5, F(0.25f))},
                     [](std::uint32_t x, std::uint32_t y)
                     {
                         Pixel p;
                         const bool killed = x < 16;
                         p[0] = killed ? 0 : F(float(x) + 0.5f);
                         p[1] = killed ? 0 : F(float(y) + 0.5f);
                         p[2] = 0;
                         p[3] = killed ? 0 : F(1.0f);
                         p[DepthSlot] = F(killed ? 1.0f : 0.25f);
                         return p;
                     }});
    cases.push_back({"Kil",
                     {},
                     0xF,
                     true,
                     {Mov32i(0, F(1.0f)), Encode(&InstEmit::Kil).Ccc(0xF).Guard(PT), Mov32i(5, F(0.25f))},
                     [](std::uint32_t, std::uint32_t)
                     {
                         Pixel p;
                         p.fill(0);
                         p[DepthSlot] = F(1.0f);
                         return p;
                     }});
    // EXIT where x < 16 writes what the registers hold then; the others go on.
    cases.push_back({"EarlyExit",
                     {},
                     0xF,
                     true,
                     {Ipa(0, 0x70), Mov32i(1, F(2.0f)), Mov32i(2, 0), Mov32i(3, 0), Mov32i(5, F(0.5f)),
                      Mov32i(12, F(16.0f)), LessThan(0, 12), Encode(&InstEmit::Exit).Ccc(0xF).Guard(0),
                      Mov32i(0, F(7.0f)), Mov32i(5, F(0.125f))},
                     [](std::uint32_t x, std::uint32_t)
                     {
                         Pixel p;
                         const bool early = x < 16;
                         p[0] = early ? F(float(x) + 0.5f) : F(7.0f);
                         p[1] = F(2.0f);
                         p[2] = p[3] = 0;
                         p[DepthSlot] = F(early ? 0.5f : 0.125f);
                         return p;
                     }});
    return cases;
}

Words ProgramWords(const IoCase& c)
{
    std::uint32_t header[20] = {};
    header[0] = static_cast<std::uint32_t>(ShaderStage::Fragment) << 10;
    for (const auto& [location, type] : c.Imap)
    {
        header[6 + location / 4] |= static_cast<std::uint32_t>(type) << (location % 4 * 8);
    }
    header[18] = c.TargetMask;
    header[19] = (c.OutputsDepth ? 2u : 0u) | (c.OutputsSampleMask ? 1u : 0u);
    return KorvaneTest::GraphicsProgramWords(header, c.Code);
}

ShaderProgram Translate(const IoCase& c, TargetLanguage language, KorvaneTest::FakeGpuAccessor& accessor)
{
    accessor.SetCodeWords(ProgramWords(c));
    auto context =
        Translator::DecodeShader(0, accessor, TranslationOptions{language, 1, TranslationFlags::None});
    return context->Translate(false);
}

class FragmentIoExecutionTest : public KorvaneTest::DriverOnlyTestSuite<::testing::TestWithParam<IoCase>>
{
};

TEST_P(FragmentIoExecutionTest, ModuleAndGlslTextDrawWhatTheGuestComputes)
{
    const IoCase& c = GetParam();
    KorvaneTest::FakeGpuAccessor spirvAccessor, glslAccessor;
    const ShaderProgram fromSpirv = Translate(c, TargetLanguage::Spirv, spirvAccessor);
    const ShaderProgram fromGlsl = Translate(c, TargetLanguage::Glsl, glslAccessor);
    ASSERT_TRUE(fromSpirv.BinaryCode.has_value());
    ASSERT_TRUE(fromGlsl.Code.has_value());
    const std::vector<std::uint8_t>& module = *fromSpirv.BinaryCode;
    std::vector<std::uint8_t> compiled;
    ASSERT_EQ(KorvaneTest::Execution::CompileBoth(module, *fromGlsl.Code, "frag", compiled), "");
    std::vector<std::uint8_t> vertex;
    std::vector<KorvaneTest::Execution::Declaration> inputs;
    for (const auto& declaration : KorvaneTest::Execution::Declarations(*fromGlsl.Code))
    {
        if (declaration.Qualifiers.find("in") != std::string::npos && declaration.Number >= 0)
        {
            inputs.push_back(declaration);
        }
    }
    // An indexed input array takes a location per element.
    static const std::regex array(R"(layout \(location = (\d+)\) ((?:flat |noperspective )?)in vec4 \w+\[(\d+)\];)");
    std::smatch match;
    if (std::regex_search(*fromGlsl.Code, match, array))
    {
        for (int element = 0; element < std::stoi(match[3]); ++element)
        {
            KorvaneTest::Execution::Declaration declaration;
            declaration.Number = std::stoi(match[1]) + element;
            declaration.Qualifiers = match[2].str() + "in ";
            declaration.Type = "vec4";
            declaration.Name = "in_attr";
            inputs.push_back(declaration);
        }
    }
    KorvaneTest::Execution::VertexStages stages = KorvaneTest::Execution::VertexStagesFor(inputs);
    if (c.Mirrored)
    {
        const std::string position = "gl_Position = vec4(c * w";
        const std::size_t at = stages.Untyped.find(position);
        ASSERT_NE(at, std::string::npos);
        stages.Untyped.replace(at, position.size(), "gl_Position = vec4(vec2(c.x, -c.y) * w");
    }
    ASSERT_EQ(KorvaneTest::CompileGlsl(stages.Untyped, "vert", vertex), "") << stages.Untyped;

    const std::vector<Resource> resources =
        VulkanPipelineHarness::UniformBuffersOf(module, KorvaneTest::Execution::SupportBufferBytes(Target));
    const std::vector<VkFormat> targets(Targets, VK_FORMAT_R32G32B32A32_SFLOAT);
    const auto spirvRun = harness_->RunDraw(vertex, module, resources, targets, Target, 6);
    ASSERT_EQ(spirvRun.Failure, "");
    const auto glslRun = harness_->RunDraw(vertex, compiled, resources, targets, Target, 6);
    ASSERT_EQ(glslRun.Failure, "");
    ASSERT_EQ(spirvRun.Targets.size(), Targets);
    ASSERT_EQ(glslRun.Targets.size(), Targets);
    ASSERT_EQ(spirvRun.Depth.size(), 4u * Target * Target);
    ASSERT_EQ(glslRun.Depth.size(), 4u * Target * Target);

    // The components the program writes: the back ends must agree there.
    std::array<bool, 4 * Targets + 1> written{};
    for (std::size_t k = 0; k < 4 * Targets; ++k)
    {
        written[k] = (c.TargetMask >> k) & 1;
    }
    written[DepthSlot] = true;

    std::uint32_t failures = 0;
    for (std::uint32_t y = 0; y < Target && failures < 8; ++y)
    {
        for (std::uint32_t x = 0; x < Target && failures < 8; ++x)
        {
            const std::size_t pixel = y * Target + x;
            const Pixel expected = c.Expected ? c.Expected(x, y) : Pixel{};
            for (std::size_t k = 0; k < written.size(); ++k)
            {
                std::uint32_t fromModule = 0, fromText = 0;
                const auto& moduleBytes = k == DepthSlot ? spirvRun.Depth : spirvRun.Targets[k / 4];
                const auto& textBytes = k == DepthSlot ? glslRun.Depth : glslRun.Targets[k / 4];
                const std::size_t at = k == DepthSlot ? 4 * pixel : 16 * pixel + 4 * (k % 4);
                std::memcpy(&fromModule, moduleBytes.data() + at, 4);
                std::memcpy(&fromText, textBytes.data() + at, 4);
                bool good = true;
                if (written[k])
                {
                    EXPECT_EQ(fromModule, fromText)
                        << "pixel " << x << ", " << y << " slot " << k << "\n" << *fromGlsl.Code;
                    good = fromModule == fromText;
                }
                if (expected[k])
                {
                    EXPECT_EQ(fromModule, *expected[k]) << "pixel " << x << ", " << y << " slot " << k;
                    good = good && fromModule == *expected[k];
                }
                failures += good ? 0 : 1;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, FragmentIoExecutionTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<IoCase>& info) { return info.param.Name; });

} // namespace
