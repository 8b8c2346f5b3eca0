#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace KorvaneTest
{

// Hands translated modules to a real Vulkan driver: the CPU driver
// (lavapipe) when it is installed. Creating a shader module and a pipeline
// from a module and the bindings of its resource report is the host's first
// step with the translator's output, and the driver's own compiler catches
// what the validator lets through (layouts that do not match the module,
// interfaces a driver refuses).
class VulkanPipelineHarness
{
public:
    struct Binding
    {
        std::uint32_t Number = 0;
        VkDescriptorType Type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        std::uint32_t Count = 1;
        std::uint32_t Set = 0;

        bool operator==(const Binding&) const = default;
    };

    // An instance and a device on a CPU driver; null, with the reason in
    // `whyNot`, when there is none.
    static std::unique_ptr<VulkanPipelineHarness> Start(std::string& whyNot);

    VulkanPipelineHarness(const VulkanPipelineHarness&) = delete;
    VulkanPipelineHarness& operator=(const VulkanPipelineHarness&) = delete;
    ~VulkanPipelineHarness();

    // The descriptor bindings of set 0 as a resource report describes them:
    // the support buffer at binding 0, then constant buffers, storage
    // buffers, textures and images with their array lengths.
    static std::vector<Binding> BindingsFromReport(const std::string& reportText);
    // The descriptors a module declares, ordered by set and binding, with
    // the descriptor type each needs. Throws std::runtime_error on words it
    // cannot follow.
    static std::vector<Binding> BindingsOfModule(std::span<const std::uint8_t> spirv);

    // Each returns "" when the driver accepted the module(s) and built the
    // pipeline, else what failed.
    std::string CreateComputePipeline(std::span<const std::uint8_t> spirv, const std::vector<Binding>& bindings);
    std::string CreateGraphicsPipeline(std::span<const std::uint8_t> vertexSpirv,
                                       std::span<const std::uint8_t> fragmentSpirv,
                                       const std::vector<Binding>& bindings);
    // A vertex stage alone, rasterisation discarded: how a host runs a
    // vertex program that only writes buffers, and the way to build a
    // pipeline for any vertex module without a fragment module to match.
    std::string CreateVertexPipeline(std::span<const std::uint8_t> vertexSpirv,
                                     const std::vector<Binding>& bindings);

    // Sets up the process environment for the CPU driver; every harness
    // calls it before it creates its Vulkan instance.
    static void PrepareDriverEnvironment();

    const std::string& DeviceName() const { return deviceName_; }
    // Lanes per subgroup of the device's compute stage, as subgroup
    // operations reach them (ballots, shuffles): guest programs whose warps
    // exchange values across 32 lanes need at least 32. No more than the
    // size the device reports, and fewer where its invocations see fewer.
    std::uint32_t SubgroupSize() const { return subgroupSize_; }
    // The subgroup size the device reports (and gl_SubgroupSize gives).
    std::uint32_t ReportedSubgroupSize() const { return reportedSubgroupSize_; }
    // Whether shaders may reach buffers through device addresses, as
    // translations whose global memory goes through the device address
    // table do.
    bool SupportsDeviceAddresses() const { return deviceAddresses_; }
    // Whether modules may read storage images whose declared format is
    // Unknown (the device feature, enabled when the device has it).
    bool ReadsWithoutFormat() const { return readsWithoutFormat_; }
    // Whether images (or texel buffers) of `format` can be storage images
    // (storage texel buffers) on the device.
    bool SupportsStorage(VkFormat format, bool texelBuffer) const;

    // A resource a program runs with: a buffer, a texel buffer or an image
    // with its initial contents, bound at `Number`.
    struct Resource
    {
        std::uint32_t Number = 0;
        VkDescriptorType Type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        // A buffer's bytes, or an image's texels: level after level, each
        // level layer after layer (slice after slice for 3D), rows packed.
        std::vector<std::uint8_t> Bytes;
        // Texel buffers and images: the format of the memory, and the one
        // the program's view has (undefined: the same).
        VkFormat Format = VK_FORMAT_UNDEFINED;
        VkFormat ViewFormat = VK_FORMAT_UNDEFINED;
        VkImageViewType ViewType = VK_IMAGE_VIEW_TYPE_2D;
        std::uint32_t Width = 1, Height = 1, Depth = 1, Layers = 1, Levels = 1;
        // Samplers of combined image-samplers: a depth comparison (less or
        // equal) and linear filtering.
        bool Compare = false;
        bool Linear = true;
        // Another view of the memory of an earlier resource (its index):
        // one guest image seen both as a texture and as a storage image.
        int SameAs = -1;
        // Storage buffers: the guest address the device address table maps
        // onto this buffer (0: none). It must start a 16 MB region below
        // 2^40 and the buffer must fit in it.
        std::uint64_t GuestAddress = 0;
        // A storage buffer that is the device address table: the run fills
        // it from the guest addresses of the other buffers (Bytes is not
        // used); unmapped addresses reach a scratch area of its own.
        bool AddressTable = false;
    };

    // What a run left behind: each resource's bytes afterwards (in the
    // form they were given), and for a draw each colour target and the
    // depth target, rows packed, texels in the target's format.
    struct Results
    {
        std::string Failure;
        std::vector<std::vector<std::uint8_t>> Resources;
        std::vector<std::vector<std::uint8_t>> Targets;
        std::vector<std::uint8_t> Depth;
    };

    // One dispatch of `groups` workgroups.
    Results RunCompute(std::span<const std::uint8_t> spirv, const std::vector<Resource>& resources,
                       const std::uint32_t (&groups)[3]);
    // One draw of `vertexCount` vertices (no vertex buffers: the vertex
    // module makes its own positions) into `size` x `size` colour targets
    // of the given formats, cleared to zero, and a 32-bit depth target
    // cleared to 1 and tested with "always".
    Results RunDraw(std::span<const std::uint8_t> vertexSpirv, std::span<const std::uint8_t> fragmentSpirv,
                    const std::vector<Resource>& resources, const std::vector<VkFormat>& targets,
                    std::uint32_t size, std::uint32_t vertexCount);

    // What a draw may have beyond a vertex and a fragment stage: vertex
    // buffers, tessellation and geometry stages (empty: none), the input
    // topology and instances.
    struct Stages
    {
        std::span<const std::uint8_t> TessControl, TessEvaluation, Geometry;
        VkPrimitiveTopology Topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        std::uint32_t PatchControlPoints = 0; // with tessellation stages
        std::uint32_t Instances = 1;
        // The draw's first vertex and first instance (the base instance
        // shaders see).
        std::uint32_t FirstVertex = 0;
        std::uint32_t FirstInstance = 0;
        // One vertex buffer per attribute: `Stride` bytes per vertex from
        // `Bytes`, read in `Format` at `Location`.
        struct Attribute
        {
            std::uint32_t Location = 0;
            VkFormat Format = VK_FORMAT_R32G32B32A32_SFLOAT;
            std::uint32_t Stride = 16;
            std::vector<std::uint8_t> Bytes;
        };
        std::vector<Attribute> Attributes;
    };
    // RunDraw with those.
    Results RunStages(std::span<const std::uint8_t> vertexSpirv, std::span<const std::uint8_t> fragmentSpirv,
                      const Stages& stages, const std::vector<Resource>& resources,
                      const std::vector<VkFormat>& targets, std::uint32_t size, std::uint32_t vertexCount);

    // The resources of a module whose descriptors are all uniform buffers
    // (a program that reads only the support buffer): each bound with
    // `bytes`. Throws std::runtime_error when it has another kind.
    static std::vector<Resource> UniformBuffersOf(std::span<const std::uint8_t> spirv,
                                                  const std::vector<std::uint8_t>& bytes);

    // Bytes per texel of the formats the runs use.
    static std::uint32_t TexelSize(VkFormat format);

private:
    VulkanPipelineHarness() = default;

    struct Layout;
    std::string MakeLayout(const std::vector<Binding>& bindings, Layout& layout);
    std::string MakeModule(std::span<const std::uint8_t> spirv, VkShaderModule& module);
    // Both graphics forms: a fragment module, or none with rasterisation
    // discarded.
    std::string CreateGraphics(std::span<const std::uint8_t> vertexSpirv,
                               std::optional<std::span<const std::uint8_t>> fragmentSpirv,
                               const std::vector<Binding>& bindings);

    struct Execution;
    Results Run(std::span<const std::uint8_t> computeSpirv, std::span<const std::uint8_t> vertexSpirv,
                std::span<const std::uint8_t> fragmentSpirv, const std::vector<Resource>& resources,
                const std::uint32_t (&groups)[3], const std::vector<VkFormat>& targets, std::uint32_t size,
                std::uint32_t vertexCount, const Stages* stages = nullptr);

    VkInstance instance_ = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice_ = VK_NULL_HANDLE;
    VkQueue queue_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    std::string deviceName_;
    std::uint32_t subgroupSize_ = 0;
    std::uint32_t reportedSubgroupSize_ = 0;
    bool deviceAddresses_ = false;
    bool readsWithoutFormat_ = false;
    PFN_vkGetBufferDeviceAddressKHR getBufferDeviceAddress_ = nullptr;
};

} // namespace KorvaneTest
