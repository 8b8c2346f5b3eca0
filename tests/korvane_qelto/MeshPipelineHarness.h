#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace KorvaneTest
{

// Builds graphics pipelines from rewritten task and mesh modules on a
// Vulkan device that offers VK_EXT_mesh_shader with task and mesh shaders.
// The pipeline layout holds set 0 as the modules declare it.
class MeshPipelineHarness
{
public:
    // Null, with the reason in `whyNot`, when no device offers mesh
    // shaders.
    static std::unique_ptr<MeshPipelineHarness> Start(std::string& whyNot);

    MeshPipelineHarness(const MeshPipelineHarness&) = delete;
    MeshPipelineHarness& operator=(const MeshPipelineHarness&) = delete;
    ~MeshPipelineHarness();

    // "" when the driver built a pipeline of the mesh module (and the task
    // module before it, when given) with rasterisation discarded, else what
    // failed.
    std::string CreateMeshPipeline(std::span<const std::uint8_t> meshSpirv,
                                   std::span<const std::uint8_t> taskSpirv = {});

private:
    MeshPipelineHarness() = default;

    VkInstance instance_ = VK_NULL_HANDLE;
    VkDevice device_ = VK_NULL_HANDLE;
};

} // namespace KorvaneTest
