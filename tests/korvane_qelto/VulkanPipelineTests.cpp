// Translated modules on a real Vulkan driver: shader module and pipeline
// creation with the descriptor layout the resource report describes.
#include "TestModules.h"
#include "DriverTestSuite.h"
#include "VulkanPipelineHarness.h"

#include "korvane_qelto/DoduQeltoAccessor.h"
#include "korvane_qelto/ResourceReport.h"

#include "support/SpirvTools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

namespace
{

using namespace Quelmar::Graphics::Shader;
using korvane_qelto::DoduQelto;
using korvane_qelto::JobObject;
using korvane_qelto::ResourceReport;
using KorvaneTest::VulkanPipelineHarness;
using Binding = VulkanPipelineHarness::Binding;

// The report a translation with these descriptors would write.
std::string Report(std::vector<BufferDescriptor> sbufs, std::vector<TextureDescriptor> textures)
{
    JobObject job(JobObject::Json::parse("{}"));
    DoduQelto::Accessor accessor({}, job);
    ShaderProgramInfo info({}, std::move(sbufs), std::move(textures), {}, ShaderStage::Compute, 0, 0, 0, false,
                           false, false, false, 0, 0);
    return ResourceReport::Text(job, info, accessor, nullptr);
}

class VulkanPipelineTest : public KorvaneTest::DriverOnlyTestSuite<>
{
protected:

    // Compiles a compute program and runs one workgroup of it with one
    // storage buffer of `count` words at binding 0, zeroed; `words` gets
    // the buffer afterwards. An empty string, or what failed.
    static std::string RunOneGroup(const std::string& source, std::size_t count, std::vector<std::uint32_t>& words)
    {
        std::vector<std::uint8_t> module;
        if (std::string error = KorvaneTest::CompileGlsl(source, "comp", module); !error.empty())
        {
            return error;
        }
        VulkanPipelineHarness::Resource out;
        out.Number = 0;
        out.Bytes.assign(count * 4, 0);
        const VulkanPipelineHarness::Results results = harness_->RunCompute(module, {out}, {1, 1, 1});
        if (!results.Failure.empty())
        {
            return results.Failure;
        }
        words.assign(count, 0);
        std::memcpy(words.data(), results.Resources[0].data(), count * 4);
        return "";
    }
};

TEST(VulkanBindingsTest, FromTheReport)
{
    TextureDescriptor sampled{0, 3, SamplerType::Texture2D, TextureFormat::Unknown, 2, 0x5A, 4, false,
                              TextureUsageFlags::None};
    TextureDescriptor separate{0, 7, SamplerType::Texture2D, TextureFormat::Unknown, 2, 0x5C, 1, true,
                               TextureUsageFlags::None};
    TextureDescriptor buffer{0, 8, SamplerType::TextureBuffer, TextureFormat::Unknown, 2, 0x5E, 1, false,
                             TextureUsageFlags::None};
    std::vector<Binding> bindings = VulkanPipelineHarness::BindingsFromReport(
        Report({BufferDescriptor{0, 2, 0, 1, 4, 0}}, {sampled, separate, buffer}));
    EXPECT_EQ(bindings, (std::vector<Binding>{{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                              {2, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
                                              {3, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 4},
                                              {7, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1},
                                              {8, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1}}));
}

TEST(VulkanBindingsTest, FromTheModule)
{
    using V = std::vector<Binding>;
    EXPECT_EQ(VulkanPipelineHarness::BindingsOfModule(KorvaneTest::ComputeModule(3)),
              (V{{3, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}}));
    EXPECT_EQ(VulkanPipelineHarness::BindingsOfModule(KorvaneTest::FragmentModule(2)),
              (V{{2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}}));
    EXPECT_EQ(VulkanPipelineHarness::BindingsOfModule(KorvaneTest::VertexModule()), V{});
    // A last instruction that claims more words than are left.
    std::vector<std::uint8_t> cut = KorvaneTest::ComputeModule(3);
    cut.insert(cut.end(), {71, 0, 4, 0});
    EXPECT_THROW(VulkanPipelineHarness::BindingsOfModule(cut), std::runtime_error);
}

TEST_F(VulkanPipelineTest, ComputeModule)
{
    std::vector<std::uint8_t> module = KorvaneTest::ComputeModule(1);
    ASSERT_EQ(KorvaneTest::ValidateSpirv(module), "");
    std::vector<Binding> bindings =
        VulkanPipelineHarness::BindingsFromReport(Report({BufferDescriptor{0, 1, 0, 1, 4, 0}}, {}));
    EXPECT_EQ(harness_->CreateComputePipeline(module, bindings), "") << harness_->DeviceName();
}

TEST_F(VulkanPipelineTest, VertexAndFragmentModules)
{
    std::vector<std::uint8_t> vertex = KorvaneTest::VertexModule();
    std::vector<std::uint8_t> fragment = KorvaneTest::FragmentModule(1);
    ASSERT_EQ(KorvaneTest::ValidateSpirv(vertex), "");
    ASSERT_EQ(KorvaneTest::ValidateSpirv(fragment), "");
    TextureDescriptor texture{0, 1, SamplerType::Texture2D, TextureFormat::Unknown, 2, 0x5A, 1, false,
                              TextureUsageFlags::None};
    std::vector<Binding> bindings = VulkanPipelineHarness::BindingsFromReport(Report({}, {texture}));
    EXPECT_EQ(harness_->CreateGraphicsPipeline(vertex, fragment, bindings), "") << harness_->DeviceName();
}

TEST_F(VulkanPipelineTest, VertexModuleAlone)
{
    EXPECT_EQ(harness_->CreateVertexPipeline(KorvaneTest::VertexModule(),
                                             {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}}),
              "")
        << harness_->DeviceName();
}

TEST_F(VulkanPipelineTest, BrokenModuleIsRefusedBeforeTheDriver)
{
    std::vector<std::uint8_t> notWords = {1, 2, 3};
    EXPECT_NE(harness_->CreateComputePipeline(notWords, {}), "");
}

} // namespace

namespace
{

// The subgroup size the device reports is the one gl_SubgroupSize gives
// compute invocations. (Whether subgroup operations reach that many lanes
// is another matter: see SubgroupOperationsReachEveryLane.)
TEST_F(VulkanPipelineTest, SubgroupSizeIsWhatInvocationsSee)
{
    const std::string source = R"(#version 450
#extension GL_KHR_shader_subgroup_basic : require
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std430) buffer Out { uint size[]; };
void main() { size[gl_LocalInvocationIndex] = gl_SubgroupSize; }
)";
    std::vector<std::uint32_t> sizes;
    ASSERT_EQ(RunOneGroup(source, 64, sizes), "");
    ASSERT_GT(harness_->ReportedSubgroupSize(), 0u);
    for (std::size_t invocation = 0; invocation < 64; ++invocation)
    {
        EXPECT_EQ(sizes[invocation], harness_->ReportedSubgroupSize()) << "invocation " << invocation;
    }
    std::cout << "[ subgroup ] " << harness_->DeviceName() << ": reports " << harness_->ReportedSubgroupSize()
              << " lanes, subgroup operations reach " << harness_->SubgroupSize() << "\n";
}

// The harness's subgroup size is the one subgroup operations reach: lane
// ids stay below it, a ballot of true sets one bit per lane, and a shuffle
// reads the lane it names, however far away. (lavapipe reports more lanes
// than its compute shaders have where LP_NATIVE_VECTOR_WIDTH exceeds 512.)
TEST_F(VulkanPipelineTest, SubgroupOperationsReachEveryLane)
{
    const std::uint32_t size = harness_->SubgroupSize();
    ASSERT_GE(size, 4u);
    const std::string source = R"(#version 450
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
layout(local_size_x = 64) in;
layout(set = 0, binding = 0, std430) buffer Out { uint o[]; };
const uint size = )" + std::to_string(size) +
                               R"(u;
void main()
{
    uint lane = gl_SubgroupInvocationID, at = 4u * gl_LocalInvocationIndex;
    uvec4 all = subgroupBallot(true);
    o[at] = lane;
    o[at + 1u] = bitCount(all.x) + bitCount(all.y) + bitCount(all.z) + bitCount(all.w);
    o[at + 2u] = subgroupShuffle(lane * 3u + 1u, size - 1u - lane);
    o[at + 3u] = subgroupShuffleXor(lane, size / 2u + 1u);
}
)";
    std::vector<std::uint32_t> words;
    ASSERT_EQ(RunOneGroup(source, 64 * 4, words), "");
    for (std::size_t invocation = 0; invocation < 64; ++invocation)
    {
        const std::uint32_t* seen = words.data() + 4 * invocation;
        const std::uint32_t lane = seen[0];
        ASSERT_LT(lane, size) << "invocation " << invocation;
        EXPECT_EQ(seen[1], size) << "invocation " << invocation;
        EXPECT_EQ(seen[2], (size - 1 - lane) * 3 + 1) << "invocation " << invocation;
        EXPECT_EQ(seen[3], lane ^ (size / 2 + 1)) << "invocation " << invocation;
    }
}

} // namespace

namespace
{

// A device address table the harness fills maps each buffer's guest address
// onto the buffer and every other address onto its scratch area: a shader
// walking it as translated modules do (directory, page table, record) reads
// and writes the right buffers.
TEST_F(VulkanPipelineTest, DeviceAddressTableMapsGuestAddresses)
{
    if (!harness_->SupportsDeviceAddresses())
    {
        GTEST_SKIP() << "the device has no buffer device addresses";
    }
    const std::string source = R"(#version 450
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
layout(buffer_reference, std430, buffer_reference_align = 4) buffer Word { uint value; };
layout(set = 0, binding = 0, std430) buffer Table { uint t[]; };
layout(local_size_x = 1) in;
Word At(uint64_t guest)
{
    uint lo = uint(guest), hi = uint(guest >> 32);
    uint region = hi >= 256u ? 0u : (lo >> 24) | (hi << 8);
    uint entry = t[t[16u + region] * 4096u + 65552u + ((lo >> 12) & 4095u)];
    uint64_t aligned = guest & ~uint64_t(3);
    if (entry == 0u)
    {
        return Word((uint64_t(t[0]) | uint64_t(t[1]) << 32) + (lo & 4092u));
    }
    uint r = t[2] + entry * 4u;
    return Word(aligned + (uint64_t(t[r]) | uint64_t(t[r + 1u]) << 32));
}
void main()
{
    At(0x3000000ul + 8ul).value = At(0x1000000ul + 4ul).value + At(0x1000000ul + 0x1000ul).value;
    At(0x3000000ul + 0x1004ul).value = At(0x5000000ul).value + 1u;
}
)";
    std::vector<std::uint8_t> module;
    ASSERT_EQ(KorvaneTest::CompileGlsl(source, "comp", module), "");
    VulkanPipelineHarness::Resource table, first, second;
    table.Number = 0;
    table.AddressTable = true;
    first.Number = 1;
    first.GuestAddress = 0x1000000;
    first.Bytes.assign(0x1800, 0);
    first.Bytes[4] = 40;
    first.Bytes[0x1000] = 2;
    second.Number = 2;
    second.GuestAddress = 0x3000000;
    second.Bytes.assign(0x2000, 0);
    const VulkanPipelineHarness::Results results = harness_->RunCompute(module, {table, first, second}, {1, 1, 1});
    ASSERT_EQ(results.Failure, "");
    auto word = [&](std::size_t resource, std::size_t at)
    {
        std::uint32_t value = 0;
        std::memcpy(&value, results.Resources[resource].data() + at, 4);
        return value;
    };
    EXPECT_EQ(word(2, 8), 42u);
    // 0x5000000 is not mapped: it reads the scratch area's 0.
    EXPECT_EQ(word(2, 0x1004), 1u);
    EXPECT_EQ(word(1, 4), 40u);
}

// Two resources at one binding are a harness misuse, refused before the
// driver sees them.
TEST_F(VulkanPipelineTest, OneResourcePerBinding)
{
    const std::string source = R"(#version 450
layout(local_size_x = 1) in;
layout(set = 0, binding = 0, std430) buffer Out { uint value; };
void main() { value = 1u; }
)";
    std::vector<std::uint8_t> module;
    ASSERT_EQ(KorvaneTest::CompileGlsl(source, "comp", module), "");
    VulkanPipelineHarness::Resource buffer;
    buffer.Bytes.assign(16, 0);
    const VulkanPipelineHarness::Results results = harness_->RunCompute(module, {buffer, buffer}, {1, 1, 1});
    EXPECT_NE(results.Failure.find("two resources at binding 0"), std::string::npos) << results.Failure;
}

} // namespace
