/*
 * Has a Vulkan driver compile mesh and task modules into a graphics pipeline, without recording or
 * submitting any work. Start looks for a device with both shader stages and hands back a harness
 * owning the instance and device, or null and a reason. CreateMeshPipeline then builds shader
 * modules, layouts and pipeline on that device, destroys them again and returns a failure text,
 * empty on success. The harness must outlive those calls, as its destructor takes down the device
 * and the instance.
 */
#include "MeshPipelineHarness.h"

#include "VulkanPipelineHarness.h"

#include <cstring>
#include <vector>

namespace KorvaneTest
{

namespace
{

// Shows the VkResult as its number, such as "vkCreateDevice failed (-3)".
std::string Failed(const char* what, VkResult result)
{
    return std::string(what) + " failed (" + std::to_string(static_cast<int>(result)) + ")";
}

bool HasMeshExtension(VkPhysicalDevice device)
{
    std::uint32_t count = 0;
    // The first call gets the count, the second fills the array sized from it.
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data());
    for (const VkExtensionProperties& extension : extensions)
    {
        if (std::strcmp(extension.extensionName, VK_EXT_MESH_SHADER_EXTENSION_NAME) == 0)
        {
            return true;
        }
    }
    return false;
}

} // namespace

// Takes the first suitable device in enumeration order. A device lacking the extension or a
// feature is passed over, but a failing vkCreateDevice ends the search instead of trying the next
// one. On success whyNot is left as it was.
std::unique_ptr<MeshPipelineHarness> MeshPipelineHarness::Start(std::string& whyNot)
{
    // Placed ahead of vkCreateInstance, since that is where the Vulkan loader looks for drivers.
    VulkanPipelineHarness::PrepareDriverEnvironment();
    // The handles are written straight into the harness, so an early return leaves their release
    // to its destructor.
    std::unique_ptr<MeshPipelineHarness> harness(new MeshPipelineHarness());
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo instanceInfo{};
    instanceInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    instanceInfo.pApplicationInfo = &app;
    if (VkResult r = vkCreateInstance(&instanceInfo, nullptr, &harness->instance_); r != VK_SUCCESS)
    {
        whyNot = Failed("vkCreateInstance", r);
        return nullptr;
    }
    std::uint32_t count = 0;
    vkEnumeratePhysicalDevices(harness->instance_, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(harness->instance_, &count, devices.data());
    std::string names;
    for (VkPhysicalDevice physical : devices)
    {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(physical, &properties);
        // Names are gathered before the checks, so the message at the end also lists the devices
        // that were passed over.
        names += std::string(names.empty() ? "" : ", ") + properties.deviceName;
        if (!HasMeshExtension(physical))
        {
            continue;
        }
        VkPhysicalDeviceMeshShaderFeaturesEXT mesh{};
        mesh.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT;
        // Chained as features, vulkan13, mesh, so a single query fills both structs.
        VkPhysicalDeviceVulkan13Features vulkan13{};
        vulkan13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        vulkan13.pNext = &mesh;
        VkPhysicalDeviceFeatures2 features{};
        features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
        features.pNext = &vulkan13;
        vkGetPhysicalDeviceFeatures2(physical, &features);
        // The extension may be offered without its task stage. Both are required here because
        // CreateMeshPipeline accepts a task module too.
        if (!mesh.meshShader || !mesh.taskShader)
        {
            continue;
        }
        // Only what the modules need.
        VkPhysicalDeviceMeshShaderFeaturesEXT enabled{};
        enabled.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT;
        enabled.meshShader = VK_TRUE;
        enabled.taskShader = VK_TRUE;
        VkPhysicalDeviceVulkan13Features enabled13{};
        enabled13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
        // Copied from the query rather than set to true: asking for a feature the device lacks
        // makes vkCreateDevice fail. dynamicRendering is what allows the pipeline below to go
        // without a render pass.
        enabled13.maintenance4 = vulkan13.maintenance4;
        enabled13.dynamicRendering = vulkan13.dynamicRendering;
        enabled13.pNext = &enabled;
        const float priority = 1.0f;
        // One queue of family 0, there to satisfy device creation; this code never fetches it.
        VkDeviceQueueCreateInfo queue{};
        queue.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queue.queueCount = 1;
        queue.pQueuePriorities = &priority;
        const char* extension = VK_EXT_MESH_SHADER_EXTENSION_NAME;
        VkDeviceCreateInfo deviceInfo{};
        deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        deviceInfo.pNext = &enabled13;
        deviceInfo.queueCreateInfoCount = 1;
        deviceInfo.pQueueCreateInfos = &queue;
        deviceInfo.enabledExtensionCount = 1;
        deviceInfo.ppEnabledExtensionNames = &extension;
        // The feature structs, priority and extension name are locals that need to live just until
        // this call returns.
        if (VkResult r = vkCreateDevice(physical, &deviceInfo, nullptr, &harness->device_); r != VK_SUCCESS)
        {
            whyNot = Failed("vkCreateDevice", r);
            return nullptr;
        }
        return harness;
    }
    // Reached when no device passed both checks, including when there was none, in which case the
    // list reads "none".
    whyNot = "no Vulkan device offers VK_EXT_mesh_shader with task and mesh shaders (devices: " +
             (names.empty() ? std::string("none") : names) + ")";
    return nullptr;
}

// The device goes first, since it must not outlive its instance. The null checks let a harness
// that Start gave up on halfway be destroyed as well.
MeshPipelineHarness::~MeshPipelineHarness()
{
    if (device_ != VK_NULL_HANDLE)
    {
        vkDestroyDevice(device_, nullptr);
    }
    if (instance_ != VK_NULL_HANDLE)
    {
        vkDestroyInstance(instance_, nullptr);
    }
}

// An empty taskSpirv gives a pipeline with the mesh stage alone. Once `failure` is set, the layout
// and pipeline steps are skipped and control falls through to the cleanup, so the objects made so
// far are released on that path too. If both shader modules fail, the text kept is that of the
// mesh module, which is added last.
std::string MeshPipelineHarness::CreateMeshPipeline(std::span<const std::uint8_t> meshSpirv,
                                                    std::span<const std::uint8_t> taskSpirv)
{
    std::vector<VkShaderModule> modules;
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::string failure;
    auto addStage = [&](std::span<const std::uint8_t> spirv, VkShaderStageFlagBits stage) {
        // Vulkan wants the code as 32-bit words, and a byte span promises no such alignment, so it
        // is copied. The copy may go away when the lambda ends, because vkCreateShaderModule does
        // not keep the pointer.
        std::vector<std::uint32_t> words(spirv.size() / 4);
        std::memcpy(words.data(), spirv.data(), words.size() * 4);
        VkShaderModuleCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
        info.codeSize = words.size() * 4;
        info.pCode = words.data();
        VkShaderModule module = VK_NULL_HANDLE;
        if (VkResult r = vkCreateShaderModule(device_, &info, nullptr, &module); r != VK_SUCCESS)
        {
            failure = Failed("vkCreateShaderModule", r);
            return;
        }
        // Recorded after success, so the cleanup loop meets real handles.
        modules.push_back(module);
        VkPipelineShaderStageCreateInfo stageInfo{};
        stageInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stageInfo.stage = stage;
        stageInfo.module = module;
        // Must match the name in the module's OpEntryPoint.
        stageInfo.pName = "main";
        stages.push_back(stageInfo);
    };
    if (!taskSpirv.empty())
    {
        addStage(taskSpirv, VK_SHADER_STAGE_TASK_BIT_EXT);
    }
    addStage(meshSpirv, VK_SHADER_STAGE_MESH_BIT_EXT);

    // Set 0 as the modules declare it, seen by both stages.
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    // A set layout may not repeat a binding number, so the two lists are merged and the first
    // entry wins, which is the mesh module's. With bindings 0 and 1 in the mesh module and 1 and 2
    // in the task module, the layout gets 0, 1 and 2, taking type and count of 1 from the mesh
    // module.
    for (std::span<const std::uint8_t> spirv : {meshSpirv, taskSpirv})
    {
        for (const VulkanPipelineHarness::Binding& b : VulkanPipelineHarness::BindingsOfModule(spirv))
        {
            bool known = false;
            for (const VkDescriptorSetLayoutBinding& k : bindings)
            {
                known = known || k.binding == b.Number;
            }
            if (!known)
            {
                bindings.push_back(VkDescriptorSetLayoutBinding{
                    b.Number, b.Type, b.Count, VK_SHADER_STAGE_MESH_BIT_EXT | VK_SHADER_STAGE_TASK_BIT_EXT, nullptr});
            }
        }
    }
    // These start as null handles so that the cleanup can tell which steps were reached.
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (failure.empty())
    {
        VkDescriptorSetLayoutCreateInfo setInfo{};
        setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        setInfo.bindingCount = static_cast<std::uint32_t>(bindings.size());
        setInfo.pBindings = bindings.data();
        if (VkResult r = vkCreateDescriptorSetLayout(device_, &setInfo, nullptr, &setLayout); r != VK_SUCCESS)
        {
            failure = Failed("vkCreateDescriptorSetLayout", r);
        }
    }
    if (failure.empty())
    {
        VkPipelineLayoutCreateInfo layoutInfo{};
        layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        layoutInfo.setLayoutCount = 1;
        layoutInfo.pSetLayouts = &setLayout;
        if (VkResult r = vkCreatePipelineLayout(device_, &layoutInfo, nullptr, &layout); r != VK_SUCCESS)
        {
            failure = Failed("vkCreatePipelineLayout", r);
        }
    }
    if (failure.empty())
    {
        // Viewport and scissor are dynamic state, so no rectangles are given, but their counts
        // must still be set.
        VkPipelineViewportStateCreateInfo viewport{};
        viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
        viewport.viewportCount = 1;
        viewport.scissorCount = 1;
        VkPipelineRasterizationStateCreateInfo raster{};
        raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
        // With rasterization discarded, the pipeline needs no fragment shader and no multisample,
        // depth or blend state, which stay null below.
        raster.rasterizerDiscardEnable = VK_TRUE;
        // Any other width would need the wideLines feature.
        raster.lineWidth = 1.0f;
        const VkDynamicState dynamic[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
        VkPipelineDynamicStateCreateInfo dynamicInfo{};
        dynamicInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
        dynamicInfo.dynamicStateCount = 2;
        dynamicInfo.pDynamicStates = dynamic;
        // Takes the place of a render pass, which stays null in the create info; it names no
        // attachments.
        VkPipelineRenderingCreateInfo rendering{};
        rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
        // Vertex input and input assembly state are left null because a pipeline with a mesh stage
        // ignores them.
        VkGraphicsPipelineCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
        info.pNext = &rendering;
        info.stageCount = static_cast<std::uint32_t>(stages.size());
        info.pStages = stages.data();
        info.pViewportState = &viewport;
        info.pRasterizationState = &raster;
        info.pDynamicState = &dynamicInfo;
        info.layout = layout;
        if (VkResult r = vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
            r != VK_SUCCESS)
        {
            failure = Failed("vkCreateGraphicsPipelines", r);
        }
    }
    // The cleanup runs on success and failure alike, undoing the steps in reverse order. The
    // finished pipeline is dropped too, as its successful creation is the result being tested.
    if (pipeline != VK_NULL_HANDLE)
    {
        vkDestroyPipeline(device_, pipeline, nullptr);
    }
    if (layout != VK_NULL_HANDLE)
    {
        vkDestroyPipelineLayout(device_, layout, nullptr);
    }
    if (setLayout != VK_NULL_HANDLE)
    {
        vkDestroyDescriptorSetLayout(device_, setLayout, nullptr);
    }
    // Shader modules are needed only while the pipeline is being created.
    for (VkShaderModule module : modules)
    {
        vkDestroyShaderModule(device_, module, nullptr);
    }
    return failure;
}

} // namespace KorvaneTest
