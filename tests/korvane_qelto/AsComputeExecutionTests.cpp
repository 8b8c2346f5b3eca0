// A vertex program run as a compute program on the CPU Vulkan driver
// writes, for every vertex, the same output words as the same program run
// as a vertex stage whose outputs are captured into a storage buffer.

#include "AsComputeRun.h"
#include "CorpusExecutionSupport.h"
#include "VulkanPipelineHarness.h"

#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"
#include "support/SpirvTools.h"

#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"
#include "Quelmar.Graphics.Shader/VertexInfoBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using KorvaneTest::VulkanPipelineHarness;
using Resource = VulkanPipelineHarness::Resource;

// Vertices drawn: whole triangles, and more than one workgroup row of the
// compute form (32 invocations wide).
constexpr std::uint32_t Vertices = 48;
// Texture bindings of the compute form after its descriptor sets are
// flattened (set 2 starts at 128): the index buffer, then one buffer
// texture per attribute location from 130 on.
constexpr std::uint32_t IndexBufferBinding = 128;
constexpr std::uint32_t FirstAttributeBinding = 130;
constexpr std::uint32_t VertexOutputBinding = 64;
constexpr std::uint32_t VertexInfoBinding = 1;

void PutWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t index)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + 4 * index, 4);
    return value;
}

// One instance of `Vertices` vertices from vertex 0, each attribute four
// consecutive elements of its buffer texture per vertex, all present.
std::vector<std::uint8_t> VertexInfoBytes()
{
    std::vector<std::uint8_t> bytes(VertexInfoBuffer::RequiredSize, 0);
    PutWord(bytes, VertexInfoBuffer::VertexCountsOffset, Vertices);
    PutWord(bytes, VertexInfoBuffer::VertexCountsOffset + 4, 1);
    for (std::size_t location = 0; location < VertexInfoBuffer::VertexAttributeCount; location++)
    {
        std::size_t stride = VertexInfoBuffer::VertexStridesOffset + 16 * location;
        PutWord(bytes, stride, 4);
        PutWord(bytes, stride + 4, 1);
        PutWord(bytes, stride + 8, 1);
        PutWord(bytes, stride + 12, 1);
    }
    return bytes;
}

Resource Buffer(std::uint32_t number, VkDescriptorType type, std::vector<std::uint8_t> bytes)
{
    Resource resource;
    resource.Number = number;
    resource.Type = type;
    resource.Bytes = std::move(bytes);
    return resource;
}

Resource FloatTexels(std::uint32_t number, std::vector<std::uint8_t> bytes)
{
    Resource resource = Buffer(number, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, std::move(bytes));
    resource.Format = VK_FORMAT_R32_SFLOAT;
    resource.Width = static_cast<std::uint32_t>(resource.Bytes.size() / 4);
    return resource;
}

class AsComputeExecutionTest : public ::testing::TestWithParam<std::string>
{
protected:
    static void SetUpTestSuite() { harness_ = VulkanPipelineHarness::Start(whyNot_).release(); }
    static void TearDownTestSuite()
    {
        delete harness_;
        harness_ = nullptr;
    }
    void SetUp() override
    {
        if (harness_ == nullptr)
        {
            GTEST_SKIP() << "The CPU Vulkan driver (lavapipe) cannot start here: " << whyNot_;
        }
    }

    static VulkanPipelineHarness* harness_;
    static std::string whyNot_;
};

VulkanPipelineHarness* AsComputeExecutionTest::harness_ = nullptr;
std::string AsComputeExecutionTest::whyNot_;

const KorvaneTest::CorpusProgram& FindProgram(const std::string& name)
{
    for (const KorvaneTest::CorpusProgram& program : KorvaneTest::MaxwellCorpus())
    {
        if (program.Name == name)
        {
            return program;
        }
    }
    throw std::runtime_error("no corpus program " + name);
}

TEST_P(AsComputeExecutionTest, WritesWhatTheVertexStageWrites)
{
    const KorvaneTest::CorpusProgram& program = FindProgram(GetParam());

    // The compute form, and the layout of its vertex records.
    KorvaneTest::FakeGpuAccessor accessor(program.LoadBinary());
    KorvaneTest::AsCompute::Prepare(program, accessor);
    auto context = KorvaneTest::DecodeCorpusProgram(program, accessor, TargetLanguage::Spirv, 1);
    const ResourceReservations layout = context->GetResourceReservations();
    ShaderProgram compute = context->Translate(true);
    ASSERT_TRUE(compute.BinaryCode.has_value());
    const std::vector<std::uint8_t> computeModule = KorvaneTest::AsCompute::FlattenDescriptorSets(*compute.BinaryCode);
    ASSERT_EQ(KorvaneTest::ValidateSpirv(computeModule), "");

    // The vertex form, capturing its inputs and outputs.
    KorvaneTest::FakeGpuAccessor vertexAccessor(program.LoadBinary());
    KorvaneTest::AsCompute::Prepare(program, vertexAccessor);
    auto vertexContext = KorvaneTest::DecodeCorpusProgram(program, vertexAccessor, TargetLanguage::Glsl, 0);
    ShaderProgram vertex = vertexContext->Translate(false);
    ASSERT_TRUE(vertex.Code.has_value());
    const std::string vertexText = KorvaneTest::AsCompute::CapturingVertexStage(*vertex.Code, layout, Vertices);
    std::vector<std::uint8_t> vertexModule;
    ASSERT_EQ(KorvaneTest::CompileGlsl(vertexText, "vert", vertexModule), "") << vertexText;
    std::vector<std::uint8_t> fragmentModule;
    ASSERT_EQ(KorvaneTest::CompileGlsl("#version 450\nlayout (location = 0) out vec4 colour;\n"
                                       "void main() { colour = vec4(1.0); }\n",
                                       "frag", fragmentModule),
              "");

    // The same data for both: attributes of four floats per vertex, guest
    // constant buffers of random floats.
    std::mt19937 random(static_cast<std::uint32_t>(std::hash<std::string>{}(GetParam())));
    std::map<std::uint32_t, std::vector<std::uint8_t>> attributes;
    std::vector<Resource> computeResources;
    std::vector<Resource> vertexResources;
    const std::size_t recordBytes = 4u * static_cast<std::size_t>(layout.OutputSizePerInvocation()) * Vertices;
    std::size_t outputIndex = 0;
    for (const VulkanPipelineHarness::Binding& binding : VulkanPipelineHarness::BindingsOfModule(computeModule))
    {
        const std::uint32_t number = binding.Number;
        if (number == 0)
        {
            computeResources.push_back(
                Buffer(0, binding.Type, KorvaneTest::Execution::SupportBufferBytes(4)));
            vertexResources.push_back(computeResources.back());
        }
        else if (number == VertexInfoBinding)
        {
            computeResources.push_back(Buffer(number, binding.Type, VertexInfoBytes()));
        }
        else if (number < VertexOutputBinding && binding.Type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
        {
            computeResources.push_back(
                Buffer(number, binding.Type, KorvaneTest::Execution::RandomBytes(random, 65536, true)));
            vertexResources.push_back(computeResources.back());
        }
        else if (number == VertexOutputBinding)
        {
            outputIndex = computeResources.size();
            computeResources.push_back(Buffer(number, binding.Type, std::vector<std::uint8_t>(recordBytes, 0)));
        }
        else if (number == IndexBufferBinding)
        {
            std::vector<std::uint8_t> indexes(4 * Vertices);
            for (std::uint32_t index = 0; index < Vertices; index++)
            {
                PutWord(indexes, 4 * index, index);
            }
            computeResources.push_back(FloatTexels(number, std::move(indexes)));
        }
        else if (number >= FirstAttributeBinding && number < FirstAttributeBinding + 32)
        {
            std::vector<std::uint8_t> values = KorvaneTest::Execution::RandomBytes(random, 16 * Vertices, true);
            attributes[number - FirstAttributeBinding] = values;
            computeResources.push_back(FloatTexels(number, std::move(values)));
        }
        else
        {
            FAIL() << "unexpected binding " << number << " of the compute form";
        }
    }
    ASSERT_FALSE(attributes.empty());
    std::vector<std::uint8_t> capturedInputs(16u * Vertices * (attributes.rbegin()->first + 1), 0);
    for (const auto& [location, values] : attributes)
    {
        std::memcpy(capturedInputs.data() + 16u * Vertices * location, values.data(), values.size());
    }
    vertexResources.push_back(Buffer(KorvaneTest::AsCompute::CapturedInputsBinding,
                                     VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, std::move(capturedInputs)));
    const std::size_t capturedIndex = vertexResources.size();
    vertexResources.push_back(Buffer(KorvaneTest::AsCompute::CapturedOutputsBinding,
                                     VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, std::vector<std::uint8_t>(recordBytes, 0)));

    const std::uint32_t groups[3] = {(Vertices + 31) / 32, 1, 1};
    VulkanPipelineHarness::Results computed = harness_->RunCompute(computeModule, computeResources, groups);
    ASSERT_EQ(computed.Failure, "");
    VulkanPipelineHarness::Results drawn =
        harness_->RunDraw(vertexModule, fragmentModule, vertexResources, {VK_FORMAT_R8G8B8A8_UNORM}, 4, Vertices);
    ASSERT_EQ(drawn.Failure, "");

    const std::vector<std::uint8_t>& records = computed.Resources.at(outputIndex);
    const std::vector<std::uint8_t>& captured = drawn.Resources.at(capturedIndex);
    ASSERT_EQ(records.size(), captured.size());
    std::ostringstream differences;
    int shown = 0;
    for (std::size_t index = 0; index < records.size() / 4; index++)
    {
        if (Word(records, index) != Word(captured, index) && shown++ < 8)
        {
            differences << "vertex " << index / layout.OutputSizePerInvocation() << " word "
                        << index % layout.OutputSizePerInvocation() << ": compute " << std::hex << Word(records, index)
                        << ", vertex stage " << Word(captured, index) << std::dec << "\n";
        }
    }
    EXPECT_EQ(differences.str(), "");
    // The records hold more than their initial values.
    EXPECT_NE(Word(records, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Maxwell, AsComputeExecutionTest, ::testing::Values("vs_basic_mvp", "vs_skinning"),
                         [](const auto& info) { return info.param; });

} // namespace
