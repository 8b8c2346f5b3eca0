// The vertex stage's system values, run on the CPU Vulkan driver: a guest
// vertex program reads its vertex id (a[0x2FC]) and instance id (a[0x2F8])
// and draws one point per (vertex, instance) at the pixel they name, with
// both values in a flat output. The draw starts at a first vertex and a
// first instance above 0: the guest's vertex id counts from the draw's
// first vertex on, its instance id from 0 whatever the base instance.
// Translated once to a module and once to GLSL text; both must draw the
// same points.
#include "CorpusExecutionSupport.h"
#include "DriverTestSuite.h"
#include "VulkanPipelineHarness.h"

#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using KorvaneTest::Encode;
using KorvaneTest::VulkanPipelineHarness;
using Resource = VulkanPipelineHarness::Resource;

constexpr std::uint32_t RZ = 255;
constexpr std::uint32_t Target = 8;
constexpr std::uint32_t FirstVertex = 2;
constexpr std::uint32_t Vertices = 3;
constexpr std::uint32_t FirstInstance = 5;
constexpr std::uint32_t Instances = 2;

std::uint32_t F(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

std::uint64_t Ald(std::uint32_t rd, std::uint32_t offset)
{
    return Encode(&InstEmit::Ald).Rd(rd).Ra(RZ).Bits(20, 11, offset).Rc(RZ);
}

std::uint64_t Ast(std::uint32_t rd, std::uint32_t offset, std::uint32_t components)
{
    return Encode(&InstEmit::Ast).Rd(rd).Ra(RZ).Bits(20, 11, offset).Bits(47, 2, components - 1);
}

// A signed integer register to a float.
std::uint64_t ToFloat(std::uint32_t rd, std::uint32_t r)
{
    return Encode(&InstEmit::I2fR).Rd(rd).Rb(r).Bits(8, 2, 2).Bits(10, 2, 2).Bit(13);
}

// Rd = Ra * 2 / Target - 1 + 1 / Target: the centre of pixel Ra in
// normalised device coordinates.
std::vector<std::uint64_t> PixelCentre(std::uint32_t rd, std::uint32_t ra)
{
    return {Encode(&InstEmit::Fmul32i).Rd(rd).Ra(ra).Imm32(F(2.0f / Target)),
            Encode(&InstEmit::Fadd32i).Rd(rd).Ra(rd).Imm32(F(1.0f / Target - 1.0f))};
}

std::vector<std::uint64_t> ProgramWords()
{
    std::vector<std::uint64_t> code = {Ald(0, 0x2FC), Ald(1, 0x2F8), ToFloat(2, 0), ToFloat(3, 1)};
    for (std::uint64_t word : PixelCentre(4, 2))
    {
        code.push_back(word);
    }
    for (std::uint64_t word : PixelCentre(5, 3))
    {
        code.push_back(word);
    }
    code.push_back(Encode(&InstEmit::Mov32i).Rd(6).Imm32(0));
    code.push_back(Encode(&InstEmit::Mov32i).Rd(7).Imm32(F(1.0f)));
    code.push_back(Ast(4, 0x70, 4)); // position
    code.push_back(Ast(7, 0x6C, 1)); // point size 1
    code.push_back(Ast(2, 0x80, 2)); // user output 0: vertex id, instance id
    code.push_back(Ast(7, 0x88, 1));
    code.push_back(Ast(7, 0x8C, 1));
    std::uint32_t header[20] = {};
    header[0] = static_cast<std::uint32_t>(ShaderStage::Vertex) << 10;
    return KorvaneTest::GraphicsProgramWords(header, code);
}

ShaderProgram Translate(TargetLanguage language, KorvaneTest::FakeGpuAccessor& accessor)
{
    accessor.SetCodeWords(ProgramWords());
    auto context = Translator::DecodeShader(0, accessor, TranslationOptions{language, 1, TranslationFlags::None});
    return context->Translate(false);
}

const char* const Fragment = R"(#version 450
layout (location = 0) flat in vec4 ids;
layout (location = 0) out vec4 colour;
void main()
{
    colour = ids;
}
)";

class VertexIdExecutionTest : public KorvaneTest::DriverOnlyTestSuite<>
{
};

TEST_F(VertexIdExecutionTest, PointsLandWhereTheirVertexAndInstanceIdsSay)
{
    KorvaneTest::FakeGpuAccessor spirvAccessor, glslAccessor;
    const ShaderProgram fromSpirv = Translate(TargetLanguage::Spirv, spirvAccessor);
    const ShaderProgram fromGlsl = Translate(TargetLanguage::Glsl, glslAccessor);
    ASSERT_TRUE(fromSpirv.BinaryCode.has_value());
    ASSERT_TRUE(fromGlsl.Code.has_value());
    EXPECT_EQ(spirvAccessor.Notes, std::vector<std::string>{});
    const std::vector<std::uint8_t>& module = *fromSpirv.BinaryCode;
    std::vector<std::uint8_t> compiled, fragment;
    ASSERT_EQ(KorvaneTest::Execution::CompileBoth(module, *fromGlsl.Code, "vert", compiled), "");
    ASSERT_EQ(KorvaneTest::CompileGlsl(Fragment, "frag", fragment), "");

    const std::vector<Resource> resources =
        VulkanPipelineHarness::UniformBuffersOf(module, KorvaneTest::Execution::SupportBufferBytes(Target));
    VulkanPipelineHarness::Stages stages;
    stages.Topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    stages.FirstVertex = FirstVertex;
    stages.Instances = Instances;
    stages.FirstInstance = FirstInstance;
    const std::vector<VkFormat> targets{VK_FORMAT_R32G32B32A32_SFLOAT};

    for (const auto& [name, vertex] : {std::pair<const char*, const std::vector<std::uint8_t>*>{"module", &module},
                                       std::pair<const char*, const std::vector<std::uint8_t>*>{"text", &compiled}})
    {
        SCOPED_TRACE(name);
        const auto run = harness_->RunStages(*vertex, fragment, stages, resources, targets, Target, Vertices);
        ASSERT_EQ(run.Failure, "");
        ASSERT_EQ(run.Targets.size(), 1u);
        ASSERT_EQ(run.Targets[0].size(), 16u * Target * Target);
        std::uint32_t failures = 0;
        for (std::uint32_t y = 0; y < Target && failures < 8; ++y)
        {
            for (std::uint32_t x = 0; x < Target && failures < 8; ++x)
            {
                const bool drawn = x >= FirstVertex && x < FirstVertex + Vertices && y < Instances;
                const float expected[4] = {drawn ? float(x) : 0.0f, drawn ? float(y) : 0.0f, drawn ? 1.0f : 0.0f,
                                           drawn ? 1.0f : 0.0f};
                float got[4];
                std::memcpy(got, run.Targets[0].data() + 16 * (y * Target + x), sizeof got);
                for (int c = 0; c < 4; ++c)
                {
                    EXPECT_EQ(got[c], expected[c]) << "pixel " << x << ", " << y << " component " << c << "\n"
                                                   << *fromGlsl.Code;
                    failures += got[c] == expected[c] ? 0 : 1;
                }
            }
        }
    }
}

} // namespace
