#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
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

    // Each returns "" when the driver accepted the module(s) and built the
    // pipeline, else what failed.
    std::string CreateComputePipeline(std::span<const std::uint8_t> spirv, const std::vector<Binding>& bindings);
    std::string CreateGraphicsPipeline(std::span<const std::uint8_t> vertexSpirv,
                                       std::span<const std::uint8_t> fragmentSpirv,
                                       const std::vector<Binding>& bindings);

    const std::string& DeviceName() const { return deviceName_; }

private:
    VulkanPipelineHarness() = default;

    struct Layout;
    std::string MakeLayout(const std::vector<Binding>& bindings, Layout& layout);
    std::string MakeModule(std::span<const std::uint8_t> spirv, VkShaderModule& module);

    VkInstance instance_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
    std::string deviceName_;
};

} // namespace KorvaneTest
