/*
 * Brings up a CPU Vulkan device, works out which descriptors a shader needs, and asks the driver
 * to build pipelines from SPIR-V. Start comes first: it makes the instance, device and queue that
 * the other non-static work relies on. Binding lists come from a translator's JSON report or from
 * the module's own words, and go through MakeLayout into the compute or graphics pipeline code.
 * The pipelines made here are destroyed at once, since only the driver's verdict counts. Vulkan
 * failures come back as text, with an empty string for success, while malformed modules and
 * reports throw.
 */
#include "VulkanPipelineHarness.h"

#include "support/SpirvTools.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

namespace KorvaneTest
{

namespace
{

// A Vulkan create-info record with its type set and everything else zero.
template <typename T> T Make(VkStructureType type)
{
    // The empty braces matter: pNext, flags and counts that a caller does not set are read by
    // Vulkan, and would otherwise be indeterminate.
    T value{};
    value.sType = type;
    return value;
}

// SamplerType's buffer kind in the report's "type" (low byte).
constexpr std::uint32_t TextureBufferType = 2;

// Gives the result as its plain number, so VK_ERROR_INCOMPATIBLE_DRIVER from vkCreateInstance
// reads "vkCreateInstance failed with VkResult -9".
std::string Failed(const char* what, VkResult result)
{
    return std::string(what) + " failed with VkResult " + std::to_string(static_cast<int>(result));
}

// How many lanes subgroup operations reach: the most lanes one ballot of
// true counts among `invocations` invocations of one workgroup; 0 if the
// probe does not run. lavapipe reports (and gl_SubgroupSize gives) its
// vector width in 32-bit lanes, but its compute shaders use vectors of at
// most 16 lanes: with LP_NATIVE_VECTOR_WIDTH=1024 it reports 32, while
// invocations have lane ids 0-15, ballots count 16 lanes and shuffles from
// lanes 16-31 read 0.
std::uint32_t LanesReached(VulkanPipelineHarness& harness, std::uint32_t invocations)
{
    // The workgroup size is part of the text, so a driver's shader cache
    // holds one probe per reported size.
    const std::string source = "#version 450\n"
                               "#extension GL_KHR_shader_subgroup_ballot : require\n"
                               "layout(local_size_x = " +
                               std::to_string(invocations) +
                               ") in;\n"
                               "layout(set = 0, binding = 0, std430) buffer Out { uint lanes[]; };\n"
                               "void main()\n"
                               "{\n"
                               "    uvec4 all = subgroupBallot(true);\n"
                               "    lanes[gl_LocalInvocationIndex] =\n"
                               "        bitCount(all.x) + bitCount(all.y) + bitCount(all.z) + bitCount(all.w);\n"
                               "}\n";
    std::vector<std::uint8_t> module;
    // CompileGlsl returns its error text, so a non-empty string means there is no module to run.
    if (!CompileGlsl(source, "comp", module).empty())
    {
        return 0;
    }
    VulkanPipelineHarness::Resource out;
    // One 32-bit count per invocation, matching the tightly packed std430 array. The zeros cannot
    // raise the maximum if an invocation writes nothing.
    out.Bytes.assign(std::size_t{4} * invocations, 0);
    const VulkanPipelineHarness::Results results = harness.RunCompute(module, {out}, {1, 1, 1});
    if (!results.Failure.empty())
    {
        return 0;
    }
    std::uint32_t most = 0;
    for (std::uint32_t invocation = 0; invocation < invocations; ++invocation)
    {
        std::uint32_t lanes = 0;
        // The results are raw bytes, so the count is copied out and not read through a cast
        // pointer.
        std::memcpy(&lanes, results.Resources[0].data() + std::size_t{4} * invocation, 4);
        // The maximum is taken because a subgroup may be only partly filled. With 64 invocations
        // on 16 real lanes, the ballots count 16 and the result is 16, whatever size the driver
        // reported.
        most = std::max(most, lanes);
    }
    return most;
}

} // namespace

// Changes the environment of the whole process, so it has to run before the driver is loaded and
// reads its settings; Start calls it first for that reason.
void VulkanPipelineHarness::PrepareDriverEnvironment()
{
    // lavapipe's shader cache does not tell code built for one vector width
    // (LP_NATIVE_VECTOR_WIDTH) from code built for another: a run with the
    // width set would take modules an earlier run built for another width,
    // with other subgroups than the device then reports. With the width set,
    // every module is built anew (an explicit cache setting still wins).
    if (std::getenv("LP_NATIVE_VECTOR_WIDTH") != nullptr)
    {
        // The last argument, 0, tells setenv to keep a value that is already there.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    }
}

// Owns the two layout handles of one pipeline attempt. It is a local of the pipeline functions and
// is handed on by reference; a copy would destroy the same handles twice.
struct VulkanPipelineHarness::Layout
{
    // Borrowed from the harness and not destroyed here. MakeLayout sets it before it creates
    // anything, because the destructor needs it.
    VkDevice Device = VK_NULL_HANDLE;
    VkDescriptorSetLayout SetLayout = VK_NULL_HANDLE;
    VkPipelineLayout PipelineLayout = VK_NULL_HANDLE;

    // Copes with a half-built layout: if the pipeline layout could not be made, only the set
    // layout is destroyed. The pipeline layout goes first, in reverse order of creation.
    ~Layout()
    {
        if (PipelineLayout != VK_NULL_HANDLE)
        {
            vkDestroyPipelineLayout(Device, PipelineLayout, nullptr);
        }
        if (SetLayout != VK_NULL_HANDLE)
        {
            vkDestroyDescriptorSetLayout(Device, SetLayout, nullptr);
        }
    }
};

// The CPU driver keeps a few small allocations for the life of the process
// after draws (its JIT and shader caches). Kept loaded, they are reported
// under the driver's name and the leak checker of the sanitized build can
// leave them out; unloaded, they would be reported without a name.
extern "C" const char* __lsan_default_suppressions()
{
    // One suppression per line. LeakSanitizer matches the text after "leak:" against the function,
    // source file and module names in the allocation's stack.
    return "leak:libvulkan_lvp\nleak:libLLVM\nleak:libgallium\n";
}

// Returns null with the reason in whyNot if no usable device comes up. The harness is filled in
// step by step, and an early return lets its destructor release whatever exists by then.
std::unique_ptr<VulkanPipelineHarness> VulkanPipelineHarness::Start(std::string& whyNot)
{
    PrepareDriverEnvironment();
    // The static makes this run once per process, and RTLD_NODELETE keeps the library mapped even
    // after the Vulkan loader closes it. A null result is not treated as an error here; the device
    // search below decides.
    static void* const driver = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    (void)driver;
    std::unique_ptr<VulkanPipelineHarness> harness(new VulkanPipelineHarness());
    auto application = Make<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    application.pApplicationName = "korvane_qelto tests";
    // Version 1.1 is what makes vkGetPhysicalDeviceFeatures2, vkGetPhysicalDeviceProperties2 and
    // the subgroup properties core, so they can be called below without instance extensions.
    application.apiVersion = VK_API_VERSION_1_1;
    auto instanceInfo = Make<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    instanceInfo.pApplicationInfo = &application;
    VkResult result = vkCreateInstance(&instanceInfo, nullptr, &harness->instance_);
    if (result != VK_SUCCESS)
    {
        whyNot = Failed("vkCreateInstance", result);
        return nullptr;
    }

    std::uint32_t count = 0;
    // The usual two calls: the first only yields the count, the second fills the array sized from
    // it. With no devices the loop below does not run and chosen stays null.
    vkEnumeratePhysicalDevices(harness->instance_, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(harness->instance_, &count, devices.data());
    VkPhysicalDevice chosen = VK_NULL_HANDLE;
    for (VkPhysicalDevice device : devices)
    {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(device, &properties);
        // Both conditions must hold, and the first match wins. Hardware GPUs are passed over even
        // if they are listed earlier, and the device's own version is tested because it can be
        // lower than the one the instance asked for.
        if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && properties.apiVersion >= VK_API_VERSION_1_1)
        {
            chosen = device;
            harness->deviceName_ = properties.deviceName;
            break;
        }
    }
    if (chosen == VK_NULL_HANDLE)
    {
        whyNot = "no CPU Vulkan 1.1 device (lavapipe) among " + std::to_string(count) + " devices";
        return nullptr;
    }

    std::uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(chosen, &familyCount, nullptr);
    if (familyCount == 0)
    {
        whyNot = "the CPU device has no queue family";
        return nullptr;
    }
    float priority = 1.0f;
    // One queue from family 0. The vkGetDeviceQueue call further down has to name the same family
    // and index. The priority is passed by pointer, so it must live until vkCreateDevice returns.
    auto queue = Make<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queue.queueFamilyIndex = 0;
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    // What translated programs may use: 64-bit floats and integers, 16-bit
    // storage, stores from vertex and fragment stages, image formats.
    VkPhysicalDeviceFeatures supported;
    vkGetPhysicalDeviceFeatures(chosen, &supported);
    // Asking for a feature the driver lacks makes vkCreateDevice fail, so each one is copied from
    // what is supported. A feature not listed here stays off even if the driver has it, so a
    // shader that needs another one needs a line here too.
    VkPhysicalDeviceFeatures features{};
    features.shaderFloat64 = supported.shaderFloat64;
    features.shaderInt64 = supported.shaderInt64;
    features.shaderInt16 = supported.shaderInt16;
    features.vertexPipelineStoresAndAtomics = supported.vertexPipelineStoresAndAtomics;
    features.fragmentStoresAndAtomics = supported.fragmentStoresAndAtomics;
    features.shaderStorageImageReadWithoutFormat = supported.shaderStorageImageReadWithoutFormat;
    features.shaderStorageImageWriteWithoutFormat = supported.shaderStorageImageWriteWithoutFormat;
    features.shaderStorageImageExtendedFormats = supported.shaderStorageImageExtendedFormats;
    features.geometryShader = supported.geometryShader;
    features.tessellationShader = supported.tessellationShader;
    features.shaderClipDistance = supported.shaderClipDistance;
    features.shaderImageGatherExtended = supported.shaderImageGatherExtended;
    features.imageCubeArray = supported.imageCubeArray;
    features.sampleRateShading = supported.sampleRateShading;
    auto deviceInfo = Make<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queue;
    deviceInfo.pEnabledFeatures = &features;
    // Buffer device addresses, for translations whose global memory goes
    // through the device address table.
    std::uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(chosen, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> extensions(extensionCount);
    vkEnumerateDeviceExtensionProperties(chosen, nullptr, &extensionCount, extensions.data());
    // This record only receives what the driver supports. It is chained to features2 through
    // pNext, and the query fills both.
    auto addressFeatures = Make<VkPhysicalDeviceBufferDeviceAddressFeaturesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES_KHR);
    auto features2 = Make<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    features2.pNext = &addressFeatures;
    vkGetPhysicalDeviceFeatures2(chosen, &features2);
    const char* const addressExtension = VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME;
    bool addressExtensionFound = false;
    for (const VkExtensionProperties& extension : extensions)
    {
        // The |= keeps an earlier match when later names differ.
        addressExtensionFound |= std::strcmp(extension.extensionName, addressExtension) == 0;
    }
    // A second record for the request, apart from the query's answer, so that only
    // bufferDeviceAddress is switched on and not the capture-replay or multi-device features the
    // driver may also have reported.
    auto enabledAddresses = Make<VkPhysicalDeviceBufferDeviceAddressFeaturesKHR>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES_KHR);
    // The extension must be listed and its feature reported. Otherwise pNext stays null, no
    // extension is enabled, and the device is made without buffer addresses, which is not a
    // failure.
    if (addressExtensionFound && addressFeatures.bufferDeviceAddress == VK_TRUE)
    {
        enabledAddresses.bufferDeviceAddress = VK_TRUE;
        deviceInfo.pNext = &enabledAddresses;
        deviceInfo.enabledExtensionCount = 1;
        // Points at the local pointer itself, which serves as an array of one name. Like
        // enabledAddresses, it must stay in scope until vkCreateDevice has run.
        deviceInfo.ppEnabledExtensionNames = &addressExtension;
    }
    result = vkCreateDevice(chosen, &deviceInfo, nullptr, &harness->device_);
    if (result != VK_SUCCESS)
    {
        whyNot = Failed("vkCreateDevice", result);
        return nullptr;
    }
    harness->physicalDevice_ = chosen;
    // Records what was enabled on the device, which is the same as what was supported, because the
    // feature was copied over above.
    harness->readsWithoutFormat_ = features.shaderStorageImageReadWithoutFormat == VK_TRUE;
    if (enabledAddresses.bufferDeviceAddress == VK_TRUE)
    {
        // Extension commands are fetched from the device by name. deviceAddresses_ becomes true
        // only if the pointer was found, so that flag alone tells whether the function can be
        // called.
        harness->getBufferDeviceAddress_ = reinterpret_cast<PFN_vkGetBufferDeviceAddressKHR>(
            vkGetDeviceProcAddr(harness->device_, "vkGetBufferDeviceAddressKHR"));
        harness->deviceAddresses_ = harness->getBufferDeviceAddress_ != nullptr;
    }
    auto subgroup = Make<VkPhysicalDeviceSubgroupProperties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES);
    auto properties = Make<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2);
    // The subgroup record hangs on pNext, so the properties query fills it along with the general
    // ones.
    properties.pNext = &subgroup;
    vkGetPhysicalDeviceProperties2(chosen, &properties);
    harness->reportedSubgroupSize_ = subgroup.subgroupSize;
    // Fetched before the lane probe, which already runs a compute shader through this harness and
    // so needs it as far set up as a caller would.
    vkGetDeviceQueue(harness->device_, 0, 0, &harness->queue_);
    // Two subgroups' worth of invocations, so a ballot that reached more
    // lanes than reported would show.
    const std::uint32_t reached = LanesReached(*harness, std::clamp(2 * subgroup.subgroupSize, 2u, 1024u));
    // Takes the smaller of claim and measurement. If 32 lanes are reported, the probe runs 64
    // invocations; when their ballots count 16, the size kept is 16. The clamp keeps the probe
    // between 2 and 1024 invocations. A probe that did not run gives 0, and Start still succeeds.
    harness->subgroupSize_ = std::min(subgroup.subgroupSize, reached);
    return harness;
}

// Tells whether shaders can use the format as a storage texel buffer or, with texelBuffer false,
// as a storage image.
bool VulkanPipelineHarness::SupportsStorage(VkFormat format, bool texelBuffer) const
{
    VkFormatProperties properties;
    vkGetPhysicalDeviceFormatProperties(physicalDevice_, format, &properties);
    // Vulkan keeps separate feature masks for buffers and for images of each tiling, so a format
    // can pass one test and fail the other. The image answer holds for optimal tiling only.
    return texelBuffer ? (properties.bufferFeatures & VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT) != 0
                       : (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) != 0;
}

// The device goes before the instance it was made from. The null checks serve a harness that Start
// gave up on halfway, for example one with an instance but no device.
VulkanPipelineHarness::~VulkanPipelineHarness()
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

// Lists the bindings in report order: constant buffers, storage buffers, textures, images. Nothing
// is sorted or checked for duplicates. Text that is not JSON, or an entry without an expected key,
// makes the JSON library throw.
std::vector<VulkanPipelineHarness::Binding> VulkanPipelineHarness::BindingsFromReport(const std::string& reportText)
{
    nlohmann::json report = nlohmann::json::parse(reportText);
    // Uniform buffer binding 0 is put in without being looked up in the report, so the list is not
    // empty even for a program that uses no resources.
    std::vector<Binding> bindings = {{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
    for (const auto& buffer : report.at("cbufs"))
    {
        bindings.push_back({buffer.at("binding").get<std::uint32_t>(), VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1});
    }
    for (const auto& buffer : report.at("sbufs"))
    {
        bindings.push_back({buffer.at("binding").get<std::uint32_t>(), VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1});
    }
    for (const auto& texture : report.at("textures"))
    {
        // Only the low byte holds the kind; higher bits are masked off, so a type of 0x102 still
        // counts as a buffer.
        bool isBuffer = (texture.at("type").get<std::uint32_t>() & 0xFF) == TextureBufferType;
        // The buffer test comes first, so "separate" is read only for real images. A separate
        // texture has its sampler elsewhere and needs a plain sampled image; the others carry
        // their sampler with them.
        VkDescriptorType type = isBuffer                          ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
                                : texture.at("separate").get<bool>() ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                                                                     : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        // An "array" of 0 becomes one descriptor, while 4 stays 4. A count of 0 would reserve the
        // binding number with no descriptor behind it.
        bindings.push_back({texture.at("binding").get<std::uint32_t>(), type,
                            std::max(1u, texture.at("array").get<std::uint32_t>())});
    }
    for (const auto& image : report.at("images"))
    {
        // The same split as for textures, but with the storage kinds; no sampler is involved, so
        // "separate" is not asked for.
        bool isBuffer = (image.at("type").get<std::uint32_t>() & 0xFF) == TextureBufferType;
        bindings.push_back({image.at("binding").get<std::uint32_t>(),
                            isBuffer ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                            std::max(1u, image.at("array").get<std::uint32_t>())});
    }
    return bindings;
}

// Works in two passes. The first records types, constants, decorations and variables by result id;
// the second follows each bound variable through its pointer type to a descriptor type. They
// cannot be merged simply, because SPIR-V puts decorations ahead of the types and variables they
// refer to. The result is ordered by set, then by binding number.
std::vector<VulkanPipelineHarness::Binding>
VulkanPipelineHarness::BindingsOfModule(std::span<const std::uint8_t> spirv)
{
    // 20 bytes are the five header words. A module with nothing after the header passes and yields
    // an empty list.
    if (spirv.size() % 4 != 0 || spirv.size() < 20)
    {
        throw std::runtime_error("a SPIR-V module is a whole number of words after a five-word header");
    }
    // Copied into real words, since a byte span need not be aligned for 32-bit reads.
    std::vector<std::uint32_t> words(spirv.size() / 4);
    std::memcpy(words.data(), spirv.data(), spirv.size());

    // What a descriptor's type is made of, by result id.
    struct Pointer
    {
        std::uint32_t StorageClass;
        std::uint32_t Pointee;
    };
    // The two operands of an image type that decide its descriptor: whether it is a buffer, and
    // whether it is used for sampling or storage.
    struct Image
    {
        std::uint32_t Dim;
        std::uint32_t Sampled;
    };
    struct Array
    {
        std::uint32_t Element;
        std::uint32_t Length; // id of the length constant; 0 for a runtime array
    };
    struct Variable
    {
        std::uint32_t Type;
        std::uint32_t StorageClass;
    };
    std::map<std::uint32_t, Pointer> pointers;
    std::map<std::uint32_t, Image> images;
    std::map<std::uint32_t, std::uint32_t> sampledImages; // id -> image type
    std::set<std::uint32_t> samplers;
    std::map<std::uint32_t, Array> arrays;
    // Holds the first value word of a constant by id; it is needed only to turn array length ids
    // into numbers.
    std::map<std::uint32_t, std::uint32_t> constants;
    std::map<std::uint32_t, std::uint32_t> bindingOf;
    std::map<std::uint32_t, std::uint32_t> setOf;
    // Ids of struct types, not of variables: Block and BufferBlock decorate the type, while the
    // binding and set numbers decorate the variable.
    std::set<std::uint32_t> blocks;
    std::set<std::uint32_t> bufferBlocks;
    std::map<std::uint32_t, Variable> variables;

    constexpr std::uint32_t OpTypeImage = 25, OpTypeSampler = 26, OpTypeSampledImage = 27, OpTypeArray = 28,
                            OpTypeRuntimeArray = 29, OpTypePointer = 32, OpConstant = 43, OpVariable = 59,
                            OpDecorate = 71;
    constexpr std::uint32_t DecorationBlock = 2, DecorationBufferBlock = 3, DecorationBinding = 33,
                            DecorationDescriptorSet = 34;
    // Starts after the header and has no step of its own, because instructions differ in length;
    // the end of the body moves on by the word count.
    for (std::size_t at = 5; at < words.size();)
    {
        // The first word packs the length, itself included, above the opcode. 0x0004002B is a
        // four-word instruction with opcode 43, an OpConstant.
        std::uint32_t count = words[at] >> 16;
        std::uint32_t opcode = words[at] & 0xFFFF;
        // A count of 0 would keep the loop on the same word forever, and one that is too large
        // would let the operand reads below leave the array.
        if (count == 0 || at + count > words.size())
        {
            throw std::runtime_error("instruction at word " + std::to_string(at) + " runs past the module");
        }
        const std::uint32_t* op = &words[at];
        switch (opcode)
        {
        case OpTypeImage:
            // The last operand read is op[7], so eight words are needed.
            if (count >= 8)
            {
                images[op[1]] = {op[3], op[7]};
            }
            break;
        case OpTypeSampler:
            samplers.insert(op[1]);
            break;
        case OpTypeSampledImage:
            sampledImages[op[1]] = op[2];
            break;
        case OpTypeArray:
            // The second value is the id of a constant and not the length itself; it is resolved
            // in the second pass.
            arrays[op[1]] = {op[2], op[3]};
            break;
        case OpTypeRuntimeArray:
            // 0 is not a valid SPIR-V id, so it cannot be mistaken for a length constant.
            arrays[op[1]] = {op[2], 0};
            break;
        case OpTypePointer:
            pointers[op[1]] = {op[2], op[3]};
            break;
        case OpConstant:
            if (count >= 4)
            {
                // For constants and variables op[1] is the type and op[2] the result id, unlike
                // the type instructions above, where the result id comes first. Of a wider
                // constant only the low word is kept.
                constants[op[2]] = op[3];
            }
            break;
        case OpVariable:
            variables[op[2]] = {op[1], op[3]};
            break;
        case OpDecorate:
            // op[1] is the decorated id and op[2] the decoration. Block and BufferBlock carry no
            // value, while a binding or set number needs a fourth word, hence the extra count
            // tests.
            if (op[2] == DecorationBlock)
            {
                blocks.insert(op[1]);
            }
            else if (op[2] == DecorationBufferBlock)
            {
                bufferBlocks.insert(op[1]);
            }
            else if (op[2] == DecorationBinding && count >= 4)
            {
                bindingOf[op[1]] = op[3];
            }
            else if (op[2] == DecorationDescriptorSet && count >= 4)
            {
                setOf[op[1]] = op[3];
            }
            break;
        default:
            break;
        }
        at += count;
    }

    constexpr std::uint32_t UniformConstant = 0, Uniform = 2, StorageBuffer = 12;
    constexpr std::uint32_t DimBuffer = 5;
    std::vector<Binding> bindings;
    // Only ids with a Binding decoration are visited, so stage inputs, outputs and push constants
    // drop out without a test.
    for (const auto& [id, binding] : bindingOf)
    {
        auto variable = variables.find(id);
        if (variable == variables.end())
        {
            throw std::runtime_error("binding on %" + std::to_string(id) + ", which is no variable");
        }
        auto pointer = pointers.find(variable->second.Type);
        if (pointer == pointers.end())
        {
            throw std::runtime_error("variable %" + std::to_string(id) + " has no pointer type");
        }
        Binding entry;
        entry.Number = binding;
        // A variable without a set decoration counts as set 0. Testing with contains keeps
        // operator[] from adding an entry to the map.
        entry.Set = setOf.contains(id) ? setOf[id] : 0;
        std::uint32_t type = pointer->second.Pointee;
        // Takes one array level off, so that the switch below sees the element type. An array of
        // four blocks gives Count 4 and the block's id. A variable that is no array leaves Count
        // as Binding initialises it.
        if (auto array = arrays.find(type); array != arrays.end())
        {
            // A runtime array is reported as Count 0. If the length is not a plain OpConstant,
            // at() throws std::out_of_range and not the runtime_error used elsewhere here.
            entry.Count = array->second.Length == 0 ? 0 : constants.at(array->second.Length);
            type = array->second.Element;
        }
        switch (variable->second.StorageClass)
        {
        case Uniform:
            // In the Uniform class the struct's decoration decides: Block is a uniform buffer,
            // while BufferBlock is the older way to declare a storage buffer, before that had a
            // storage class of its own.
            if (blocks.contains(type))
            {
                entry.Type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
            }
            else if (bufferBlocks.contains(type))
            {
                entry.Type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            }
            else
            {
                throw std::runtime_error("uniform %" + std::to_string(id) + " is no block");
            }
            break;
        case StorageBuffer:
            entry.Type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            break;
        case UniformConstant:
            if (auto sampled = sampledImages.find(type); sampled != sampledImages.end())
            {
                // A sampled image names its image type by id, so the dimension takes one more
                // lookup. With the buffer dimension it is a texel buffer, which uses no sampler.
                bool buffer = images.contains(sampled->second) && images[sampled->second].Dim == DimBuffer;
                entry.Type = buffer ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER
                                    : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            }
            else if (auto image = images.find(type); image != images.end())
            {
                bool buffer = image->second.Dim == DimBuffer;
                // Sampled is 2 for images used without a sampler, meaning storage. Any other value
                // is taken as a sampled image.
                if (image->second.Sampled == 2)
                {
                    entry.Type =
                        buffer ? VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
                }
                else
                {
                    entry.Type =
                        buffer ? VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER : VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
                }
            }
            else if (samplers.contains(type))
            {
                entry.Type = VK_DESCRIPTOR_TYPE_SAMPLER;
            }
            else
            {
                throw std::runtime_error("resource %" + std::to_string(id) + " is of no descriptor type");
            }
            break;
        default:
            // A binding makes sense only in the three classes above, so anything else is reported
            // and not left out silently.
            throw std::runtime_error("variable %" + std::to_string(id) + " has a binding in storage class " +
                                     std::to_string(variable->second.StorageClass));
        }
        bindings.push_back(entry);
    }
    // The map handed the variables over by id, which says nothing about their place. Set and
    // number pairs (1,0), (0,3), (0,1) come out as (0,1), (0,3), (1,0).
    std::sort(bindings.begin(), bindings.end(),
              [](const Binding& a, const Binding& b)
              { return a.Set != b.Set ? a.Set < b.Set : a.Number < b.Number; });
    return bindings;
}

// Puts the bindings into a single set layout and wraps it in a pipeline layout. Binding::Set is
// not read here, so the numbers in the list must be distinct. After a failure the caller's Layout
// holds whatever was made and frees it.
std::string VulkanPipelineHarness::MakeLayout(const std::vector<Binding>& bindings, Layout& layout)
{
    // Set before the first create call, so that the destructor has a device for any handle that
    // follows.
    layout.Device = device_;
    std::vector<VkDescriptorSetLayoutBinding> entries;
    for (const Binding& binding : bindings)
    {
        VkDescriptorSetLayoutBinding entry{};
        entry.binding = binding.Number;
        entry.descriptorType = binding.Type;
        entry.descriptorCount = binding.Count;
        // Visible to all stages, so the same code serves compute and graphics pipelines.
        entry.stageFlags = VK_SHADER_STAGE_ALL;
        entries.push_back(entry);
    }
    auto setInfo = Make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    setInfo.bindingCount = static_cast<std::uint32_t>(entries.size());
    // Points into the vector, which must not grow between here and the create call.
    setInfo.pBindings = entries.data();
    VkResult result = vkCreateDescriptorSetLayout(device_, &setInfo, nullptr, &layout.SetLayout);
    if (result != VK_SUCCESS)
    {
        return Failed("vkCreateDescriptorSetLayout", result);
    }
    auto pipelineInfo = Make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    pipelineInfo.setLayoutCount = 1;
    pipelineInfo.pSetLayouts = &layout.SetLayout;
    result = vkCreatePipelineLayout(device_, &pipelineInfo, nullptr, &layout.PipelineLayout);
    return result == VK_SUCCESS ? "" : Failed("vkCreatePipelineLayout", result);
}

// On success the caller owns the module and has to destroy it. On failure the handle keeps the
// null the caller gave it, which is what the callers' clean-up tests for.
std::string VulkanPipelineHarness::MakeModule(std::span<const std::uint8_t> spirv, VkShaderModule& module)
{
    if (spirv.empty() || spirv.size() % 4 != 0)
    {
        return "a SPIR-V module is a non-empty whole number of words";
    }
    // Vulkan takes aligned 32-bit words, which a byte span does not promise. The copy is needed
    // only during the call and may go when this returns.
    std::vector<std::uint32_t> words(spirv.size() / 4);
    std::memcpy(words.data(), spirv.data(), spirv.size());
    auto info = Make<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
    // Counted in bytes although pCode points to words: 250 words give 1000.
    info.codeSize = spirv.size();
    info.pCode = words.data();
    VkResult result = vkCreateShaderModule(device_, &info, nullptr, &module);
    return result == VK_SUCCESS ? "" : Failed("vkCreateShaderModule", result);
}

// Tells whether the driver accepts the module with these bindings; nothing is dispatched. Each
// step runs only while failure is empty, so the first error is the one returned, and the clean-up
// at the end is reached on each path.
std::string VulkanPipelineHarness::CreateComputePipeline(std::span<const std::uint8_t> spirv,
                                                         const std::vector<Binding>& bindings)
{
    Layout layout;
    std::string failure = MakeLayout(bindings, layout);
    VkShaderModule module = VK_NULL_HANDLE;
    if (failure.empty())
    {
        failure = MakeModule(spirv, module);
    }
    if (failure.empty())
    {
        auto info = Make<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
        info.stage = Make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
        info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        info.stage.module = module;
        // The module's entry point must be called main, in the graphics pipelines below as well.
        info.stage.pName = "main";
        info.layout = layout.PipelineLayout;
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkResult result = vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
        if (result == VK_SUCCESS)
        {
            vkDestroyPipeline(device_, pipeline, nullptr);
        }
        else
        {
            failure = Failed("vkCreateComputePipelines", result);
        }
    }
    // The module may have been made even if the pipeline failed, so this depends on the handle and
    // not on failure. The layout is freed after it, when the local goes out of scope.
    if (module != VK_NULL_HANDLE)
    {
        vkDestroyShaderModule(device_, module, nullptr);
    }
    return failure;
}

std::string VulkanPipelineHarness::CreateGraphicsPipeline(std::span<const std::uint8_t> vertexSpirv,
                                                          std::span<const std::uint8_t> fragmentSpirv,
                                                          const std::vector<Binding>& bindings)
{
    return CreateGraphics(vertexSpirv, fragmentSpirv, bindings);
}

// Passes no fragment stage at all. An empty span would be something else: MakeModule would refuse
// it.
std::string VulkanPipelineHarness::CreateVertexPipeline(std::span<const std::uint8_t> vertexSpirv,
                                                        const std::vector<Binding>& bindings)
{
    return CreateGraphics(vertexSpirv, std::nullopt, bindings);
}

// Shared by both graphics entry points; whether fragmentSpirv has a value decides between a
// drawing pipeline and a vertex-only one with rasterisation off. As in the compute case, the first
// failure skips the remaining steps but not the clean-up.
std::string VulkanPipelineHarness::CreateGraphics(std::span<const std::uint8_t> vertexSpirv,
                                                  std::optional<std::span<const std::uint8_t>> fragmentSpirv,
                                                  const std::vector<Binding>& bindings)
{
    Layout layout;
    std::string failure = MakeLayout(bindings, layout);
    // Both start as null, so the loop at the end destroys just those that were made. Without a
    // fragment stage the second stays null.
    VkShaderModule modules[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    VkRenderPass renderPass = VK_NULL_HANDLE;
    if (failure.empty())
    {
        failure = MakeModule(vertexSpirv, modules[0]);
    }
    if (failure.empty() && fragmentSpirv)
    {
        failure = MakeModule(*fragmentSpirv, modules[1]);
    }
    if (failure.empty())
    {
        // A pipeline must name a render pass it fits, though no pass is begun here, so no image or
        // framebuffer is needed. One RGBA8 colour target is enough.
        VkAttachmentDescription attachment{};
        attachment.format = VK_FORMAT_R8G8B8A8_UNORM;
        attachment.samples = VK_SAMPLE_COUNT_1_BIT;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        // Index 0 refers to the attachment above; its place in pColorAttachments makes it the
        // target of fragment output location 0.
        VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
        VkSubpassDescription subpass{};
        subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
        subpass.colorAttachmentCount = 1;
        subpass.pColorAttachments = &reference;
        auto passInfo = Make<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
        passInfo.attachmentCount = 1;
        passInfo.pAttachments = &attachment;
        passInfo.subpassCount = 1;
        passInfo.pSubpasses = &subpass;
        VkResult result = vkCreateRenderPass(device_, &passInfo, nullptr, &renderPass);
        if (result != VK_SUCCESS)
        {
            failure = Failed("vkCreateRenderPass", result);
        }
    }
    if (failure.empty())
    {
        // Both records are filled in either case. stageCount below keeps the driver from reading
        // the second one, with its null module, in a vertex-only pipeline.
        VkPipelineShaderStageCreateInfo stages[2] = {
            Make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO),
            Make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO)};
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = modules[0];
        stages[0].pName = "main";
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = modules[1];
        stages[1].pName = "main";
        // Left at zero, so the pipeline describes no vertex buffers or attributes.
        auto vertexInput = Make<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
        auto assembly = Make<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        // No dynamic state is declared, so the viewport and scissor have to be fixed here. One
        // pixel will do, since nothing is drawn.
        VkViewport viewport{0, 0, 1, 1, 0, 1};
        VkRect2D scissor{{0, 0}, {1, 1}};
        auto viewportState = Make<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
        viewportState.viewportCount = 1;
        viewportState.pViewports = &viewport;
        viewportState.scissorCount = 1;
        viewportState.pScissors = &scissor;
        auto raster = Make<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
        // Discarding after the vertex stage is what makes a pipeline without a fragment shader and
        // its output states complete.
        raster.rasterizerDiscardEnable = fragmentSpirv ? VK_FALSE : VK_TRUE;
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        raster.cullMode = VK_CULL_MODE_NONE;
        raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
        raster.lineWidth = 1.0f;
        auto multisample = Make<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
        multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
        VkPipelineColorBlendAttachmentState blendAttachment{};
        blendAttachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                         VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
        auto blend = Make<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
        // Has to equal the subpass's number of colour attachments, which is 1. Blending itself
        // stays off, as blendEnable is zero.
        blend.attachmentCount = 1;
        blend.pAttachments = &blendAttachment;
        auto info = Make<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
        info.stageCount = fragmentSpirv ? 2 : 1;
        info.pStages = stages;
        info.pVertexInputState = &vertexInput;
        info.pInputAssemblyState = &assembly;
        info.pRasterizationState = &raster;
        // With rasterisation discarded the later states are not read.
        if (fragmentSpirv)
        {
            info.pViewportState = &viewportState;
            info.pMultisampleState = &multisample;
            info.pColorBlendState = &blend;
        }
        info.layout = layout.PipelineLayout;
        // Set in the vertex-only case too. The subpass index stays 0, the only one this pass has.
        info.renderPass = renderPass;
        VkPipeline pipeline = VK_NULL_HANDLE;
        VkResult result = vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
        if (result == VK_SUCCESS)
        {
            vkDestroyPipeline(device_, pipeline, nullptr);
        }
        else
        {
            failure = Failed("vkCreateGraphicsPipelines", result);
        }
    }
    // Destroying the pass and the modules is allowed once pipeline creation has returned, whether
    // it worked or not. The null tests cover the steps that an earlier failure skipped.
    if (renderPass != VK_NULL_HANDLE)
    {
        vkDestroyRenderPass(device_, renderPass, nullptr);
    }
    for (VkShaderModule module : modules)
    {
        if (module != VK_NULL_HANDLE)
        {
            vkDestroyShaderModule(device_, module, nullptr);
        }
    }
    return failure;
}

} // namespace KorvaneTest
