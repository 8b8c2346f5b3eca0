// Running modules on the CPU driver: resources with their initial contents,
// one dispatch or one draw, and everything read back.
#include "VulkanPipelineHarness.h"

#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>

namespace KorvaneTest
{

namespace
{

// Value-initialises the Vulkan structure and then sets its type tag, so pNext and each field a
// caller leaves alone are zero or null. The caller has to pass the tag that belongs to T; nothing
// here ties the two together.
template <typename T> T Make(VkStructureType type)
{
    T value{};
    value.sType = type;
    return value;
}

// A failed Vulkan call ends the run with its name and result.
struct VulkanFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Anything but VK_SUCCESS counts as a failure, including the positive status codes. A fence wait
// that runs out returns VK_TIMEOUT, which is 2, and so ends as "vkWaitForFences failed with
// VkResult 2". The exception unwinds to the catch in Run, which turns it into the Failure text.
void Check(VkResult result, const char* what)
{
    if (result != VK_SUCCESS)
    {
        throw VulkanFailure(std::string(what) + " failed with VkResult " + std::to_string(static_cast<int>(result)));
    }
}

// Decides which half of the resource loop in Run a resource takes: an image with a staging copy
// and a view, or a buffer whose mapped memory is used directly. The descriptor writes and the
// read-back ask the same question, so a new image descriptor type has to be added here for all of
// them to agree.
bool IsImage(VkDescriptorType type)
{
    return type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER || type == VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE ||
           type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
}

// These types are buffers in memory but are bound through a VkBufferView, which carries the
// format. Run therefore makes a view for them and writes pTexelBufferView instead of a buffer
// range.
bool IsTexelBuffer(VkDescriptorType type)
{
    return type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER || type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
}

// The answer selects the depth aspect for views, barriers and copies, and keeps storage usage off
// the image. A further depth format would also need an entry in TexelSize; one with a stencil part
// would need more, because the callers choose a single aspect bit.
bool IsDepthFormat(VkFormat format)
{
    return format == VK_FORMAT_D32_SFLOAT;
}

// An image is created with a dimension, while a resource names only the view it wants. Cube and 2D
// array views land in the default, since Vulkan builds both from the layers of a 2D image.
VkImageType ImageTypeOf(VkImageViewType view)
{
    switch (view)
    {
    case VK_IMAGE_VIEW_TYPE_1D:
    case VK_IMAGE_VIEW_TYPE_1D_ARRAY:
        return VK_IMAGE_TYPE_1D;
    case VK_IMAGE_VIEW_TYPE_3D:
        return VK_IMAGE_TYPE_3D;
    default:
        return VK_IMAGE_TYPE_2D;
    }
}

} // namespace

// Gives the size of one texel from the widths of its channels: R16G16B16A16 is 4 channels of 2
// bytes, so 8. Staging offsets, read-back buffers and result lengths are computed from it, so a
// wrong entry would shift each level after the first. An unlisted format throws; inside a run that
// becomes the Failure text, while a direct caller gets the exception.
std::uint32_t VulkanPipelineHarness::TexelSize(VkFormat format)
{
    switch (format)
    {
    case VK_FORMAT_R8_UNORM:
    case VK_FORMAT_R8_UINT:
        return 1;
    case VK_FORMAT_R16_SFLOAT:
    case VK_FORMAT_R8G8_UNORM:
        return 2;
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R32_SFLOAT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R32_SINT:
    case VK_FORMAT_R16G16_UNORM:
    case VK_FORMAT_R16G16_SFLOAT:
    case VK_FORMAT_R16G16_UINT:
    case VK_FORMAT_D32_SFLOAT:
        return 4;
    case VK_FORMAT_R16G16B16A16_SFLOAT:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R32G32_SFLOAT:
    case VK_FORMAT_R32G32_UINT:
        return 8;
    case VK_FORMAT_R32G32B32A32_SFLOAT:
    case VK_FORMAT_R32G32B32A32_UINT:
    case VK_FORMAT_R32G32B32A32_SINT:
        return 16;
    default:
        throw std::invalid_argument("no texel size known for VkFormat " + std::to_string(static_cast<int>(format)));
    }
}

// Where the parts of a device address table lie (in 32-bit words unless
// said): the directory of 16 MB regions, the page tables (number 0 all
// unmapped, then one per mapped buffer), the mapping records (record 0
// unused) and a scratch area that unmapped addresses reach.
struct AddressTableLayout
{
    // The directory begins after 16 header words and has 65536 entries, one for each 16 MB region
    // below 2^40 (2^40 / 2^24 = 2^16). The page tables follow directly, at word 65552.
    static constexpr std::size_t DirectoryWord = 16, PageTablesWord = 16 + 65536;
    std::size_t RecordsWord = 0;
    std::size_t ScratchByte = 0;
    std::size_t Bytes = 0;

    // Checks the guest addresses and sizes the table for the number of mapped buffers. With one
    // mapped buffer there are two page tables and two records: RecordsWord is 65552 + 2 * 4096 =
    // 73744, ScratchByte is (73744 + 2 * 4) * 4 = 295008 and Bytes is 303200. Run builds it once
    // to size the buffer and again to fill it, and both times it gets the same resources, so the
    // offsets agree.
    explicit AddressTableLayout(const std::vector<VulkanPipelineHarness::Resource>& resources)
    {
        std::size_t mapped = 0;
        for (const VulkanPipelineHarness::Resource& r : resources)
        {
            // The loop that fills the table skips resources by the same test. The two have to stay
            // alike, or records would be numbered past the space counted here.
            if (r.GuestAddress == 0 || r.AddressTable)
            {
                continue;
            }
            // Alignment to 2^24 lets one directory entry stand for the whole buffer, the shift by
            // 40 keeps the region index under 65536, and the size limit keeps the buffer within
            // the 4096 pages of one page table (4096 * 4096 bytes = 16 MB). A buffer of exactly 16
            // MB still passes.
            if (r.GuestAddress % (1u << 24) != 0 || r.GuestAddress >> 40 != 0 || r.Bytes.size() > (1u << 24))
            {
                throw std::invalid_argument("a mapped buffer must fill part of one 16 MB region below 2^40");
            }
            ++mapped;
        }
        // The extra one in both lines is for number 0: its page table stays all zero for unmapped
        // regions, and its record is the unused one. A page table is 4096 words and a record 4
        // words; the final factor 4 turns words into bytes.
        RecordsWord = PageTablesWord + (mapped + 1) * 4096;
        ScratchByte = (RecordsWord + (mapped + 1) * 4) * 4;
        Bytes = ScratchByte + 8192;
    }
};

// Every object of one run, destroyed with it.
struct VulkanPipelineHarness::Execution
{
    // Both handles are borrowed from the harness and outlive the run; they are not destroyed here.
    // Run must set them before it calls any method of this struct.
    VkDevice Device = VK_NULL_HANDLE;
    VkPhysicalDevice Physical = VK_NULL_HANDLE;
    // One step per created object, in order of creation. Steps added by the methods below capture
    // `this`, so an Execution must stay where it was constructed: a copy or a move would leave
    // them pointing at the old object and would also run them twice.
    std::vector<std::function<void()>> Cleanup;

    // Vulkan forbids destroying objects that submitted work still uses, so the device has to be
    // idle first, also when a failure after the submit unwinds the run. Going backwards then
    // destroys users before what they use: views before their images, the pipeline before its
    // layout, and the command pool, which was made first, at the very end.
    ~Execution()
    {
        vkDeviceWaitIdle(Device);
        for (auto step = Cleanup.rbegin(); step != Cleanup.rend(); ++step)
        {
            (*step)();
        }
    }

    // Takes the first memory type that the resource allows and that has all the wanted properties.
    // With memoryTypeBits 0b110, type 0 is passed over and type 1 is taken if its flags fit, else
    // type 2 is tried. Passing 0 for `wanted` accepts any allowed type. `next` is chained into the
    // allocation and needs to live only until the call returns.
    VkDeviceMemory Allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted,
                            const void* next = nullptr)
    {
        VkPhysicalDeviceMemoryProperties properties;
        vkGetPhysicalDeviceMemoryProperties(Physical, &properties);
        for (std::uint32_t type = 0; type < properties.memoryTypeCount; ++type)
        {
            if ((requirements.memoryTypeBits & (1u << type)) != 0 &&
                (properties.memoryTypes[type].propertyFlags & wanted) == wanted)
            {
                auto info = Make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
                info.allocationSize = requirements.size;
                info.memoryTypeIndex = type;
                info.pNext = next;
                VkDeviceMemory memory = VK_NULL_HANDLE;
                Check(vkAllocateMemory(Device, &info, nullptr, &memory), "vkAllocateMemory");
                // Freeing the memory also ends its mapping, so a buffer made below needs no unmap
                // step of its own.
                Cleanup.push_back([this, memory] { vkFreeMemory(Device, memory, nullptr); });
                return memory;
            }
        }
        throw VulkanFailure("no memory type for a resource");
    }

    // A host-visible buffer holding `bytes` (at least `size` bytes long).
    struct HostBuffer
    {
        // Plain handles without ownership: copying this struct shares the buffer, and the cleanup
        // step recorded when the buffer was made remains the one that destroys it. `Mapped` stays
        // valid until the run ends.
        VkBuffer Buffer = VK_NULL_HANDLE;
        void* Mapped = nullptr;
        VkDeviceSize Size = 0;
    };
    // With `addressable` shaders may also reach it by its device address.
    HostBuffer Buffer(std::span<const std::uint8_t> bytes, VkDeviceSize size, VkBufferUsageFlags usage,
                      bool addressable = false)
    {
        HostBuffer buffer;
        // The largest of the three wins, so the buffer holds all of `bytes` and is never of size
        // zero, which Vulkan does not allow. An empty input with size 0 gives 16 bytes, and 20
        // bytes with size 0 give 20.
        buffer.Size = std::max<VkDeviceSize>({size, bytes.size(), 16});
        auto info = Make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
        info.size = buffer.Size;
        // The transfer bits are added to every buffer because the same kind serves as upload
        // source and as read-back destination. Staging buffers pass 0 for `usage` and live on
        // these bits alone.
        info.usage = usage | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                     (addressable ? VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT_KHR : 0);
        Check(vkCreateBuffer(Device, &info, nullptr, &buffer.Buffer), "vkCreateBuffer");
        VkBuffer handle = buffer.Buffer;
        Cleanup.push_back([this, handle] { vkDestroyBuffer(Device, handle, nullptr); });
        VkMemoryRequirements requirements;
        vkGetBufferMemoryRequirements(Device, buffer.Buffer, &requirements);
        // Memory behind a buffer with a device address must itself be allocated with the device
        // address flag. The structure is filled in each time but chained only when `addressable`
        // is set, so ordinary buffers do not depend on that extension.
        auto flags = Make<VkMemoryAllocateFlagsInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO);
        flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT_KHR;
        // Host-coherent memory needs no flush after the host writes it and no invalidate before
        // the host reads it, which is why Run can read results straight from `Mapped`.
        VkDeviceMemory memory =
            Allocate(requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                     addressable ? &flags : nullptr);
        Check(vkBindBufferMemory(Device, buffer.Buffer, memory, 0), "vkBindBufferMemory");
        Check(vkMapMemory(Device, memory, 0, VK_WHOLE_SIZE, 0, &buffer.Mapped), "vkMapMemory");
        // Clears the whole buffer before the copy, so whatever `bytes` does not cover reads as
        // zero: padding, texels missing from a short image, and the directory and page tables of
        // an address table, where zero means unmapped.
        std::memset(buffer.Mapped, 0, buffer.Size);
        if (!bytes.empty())
        {
            std::memcpy(buffer.Mapped, bytes.data(), bytes.size());
        }
        return buffer;
    }

    // Creates a module that lives until the run ends. An empty span or one whose length is not a
    // multiple of 4 is refused before the driver sees it, because the code size given to Vulkan
    // must be a whole number of 32-bit words.
    VkShaderModule Module(std::span<const std::uint8_t> spirv)
    {
        if (spirv.empty() || spirv.size() % 4 != 0)
        {
            throw VulkanFailure("a SPIR-V module is a non-empty whole number of words");
        }
        // Vulkan takes the code as 32-bit words, while a byte span promises no alignment. Copying
        // into a word vector settles that; the vector may go away once the module has been
        // created. Note that codeSize below counts bytes, not words.
        std::vector<std::uint32_t> words(spirv.size() / 4);
        std::memcpy(words.data(), spirv.data(), spirv.size());
        auto info = Make<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
        info.codeSize = spirv.size();
        info.pCode = words.data();
        VkShaderModule module = VK_NULL_HANDLE;
        Check(vkCreateShaderModule(Device, &info, nullptr, &module), "vkCreateShaderModule");
        Cleanup.push_back([this, module] { vkDestroyShaderModule(Device, module, nullptr); });
        return module;
    }
};

// A non-empty compute module is what makes Run take its dispatch path; the graphics arguments are
// left empty and are not read there.
VulkanPipelineHarness::Results VulkanPipelineHarness::RunCompute(std::span<const std::uint8_t> spirv,
                                                                 const std::vector<Resource>& resources,
                                                                 const std::uint32_t (&groups)[3])
{
    return Run(spirv, {}, {}, resources, groups, {}, 0, 0);
}

// The empty first module sends Run down its graphics path, where `none` merely fills the parameter
// and is not read. Without a Stages argument the draw uses that struct's defaults: a triangle
// list, one instance and no vertex buffers.
VulkanPipelineHarness::Results VulkanPipelineHarness::RunDraw(std::span<const std::uint8_t> vertexSpirv,
                                                              std::span<const std::uint8_t> fragmentSpirv,
                                                              const std::vector<Resource>& resources,
                                                              const std::vector<VkFormat>& targets,
                                                              std::uint32_t size, std::uint32_t vertexCount)
{
    const std::uint32_t none[3] = {0, 0, 0};
    return Run({}, vertexSpirv, fragmentSpirv, resources, none, targets, size, vertexCount);
}

// Makes one resource per binding the module declares, each with its own copy of `bytes`, ready to
// be passed to a run. Unlike the runs, which report through Results::Failure, this lets its
// exceptions reach the caller.
std::vector<VulkanPipelineHarness::Resource>
VulkanPipelineHarness::UniformBuffersOf(std::span<const std::uint8_t> spirv, const std::vector<std::uint8_t>& bytes)
{
    std::vector<Resource> resources;
    for (const Binding& binding : BindingsOfModule(spirv))
    {
        // Checked for each binding before a resource is made for it, so a module with any other
        // descriptor kind yields no partial list.
        if (binding.Type != VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
        {
            throw std::runtime_error("binding " + std::to_string(binding.Number) + " is not a uniform buffer");
        }
        Resource resource;
        resource.Type = binding.Type;
        resource.Bytes = bytes;
        resource.Number = binding.Number;
        resources.push_back(resource);
    }
    return resources;
}

// The same path as RunDraw, with `stages` handed on by address. Run finishes the draw before it
// returns, so the caller's object and the spans in it need to live only as long as this call.
VulkanPipelineHarness::Results VulkanPipelineHarness::RunStages(std::span<const std::uint8_t> vertexSpirv,
                                                                std::span<const std::uint8_t> fragmentSpirv,
                                                                const Stages& stages,
                                                                const std::vector<Resource>& resources,
                                                                const std::vector<VkFormat>& targets,
                                                                std::uint32_t size, std::uint32_t vertexCount)
{
    const std::uint32_t none[3] = {0, 0, 0};
    return Run({}, vertexSpirv, fragmentSpirv, resources, none, targets, size, vertexCount, &stages);
}

// Does a whole run in one call: records the uploads while it makes the resources, fills address
// tables, writes the descriptors, records the dispatch or the draw, records the copies back,
// submits once, waits and reads the mapped memory. The steps share one command buffer, so their
// order in the code is their order on the device. Failures anywhere end in Results::Failure
// instead of an exception.
VulkanPipelineHarness::Results VulkanPipelineHarness::Run(std::span<const std::uint8_t> computeSpirv,
                                                          std::span<const std::uint8_t> vertexSpirv,
                                                          std::span<const std::uint8_t> fragmentSpirv,
                                                          const std::vector<Resource>& resources,
                                                          const std::uint32_t (&groups)[3],
                                                          const std::vector<VkFormat>& targets, std::uint32_t size,
                                                          std::uint32_t vertexCount, const Stages* extra)
{
    Results results;
    try
    {
        // Declared inside the try block so that it is destroyed on both ways out. On success the
        // results have been copied from mapped memory by then; on failure unwinding destroys what
        // had been made so far before the handler runs.
        Execution run;
        run.Device = device_;
        run.Physical = physicalDevice_;
        VkDevice device = device_;
        const bool compute = !computeSpirv.empty();

        // Command buffer first: uploads are recorded while resources are made.
        VkCommandPool pool = VK_NULL_HANDLE;
        auto poolInfo = Make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
        // The pool's queue family has to be the one `queue_` came from, because the command buffer
        // is submitted there.
        poolInfo.queueFamilyIndex = 0;
        Check(vkCreateCommandPool(device, &poolInfo, nullptr, &pool), "vkCreateCommandPool");
        // First step in the list and hence last to run. Destroying the pool also frees the command
        // buffer, which needs no step of its own.
        run.Cleanup.push_back([device, pool] { vkDestroyCommandPool(device, pool, nullptr); });
        VkCommandBuffer commands = VK_NULL_HANDLE;
        auto allocateInfo = Make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        allocateInfo.commandPool = pool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        Check(vkAllocateCommandBuffers(device, &allocateInfo, &commands), "vkAllocateCommandBuffers");
        auto begin = Make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        Check(vkBeginCommandBuffer(commands, &begin), "vkBeginCommandBuffer");

        // Records a layout change for all levels and layers of an image. The stage masks cover all
        // commands, so everything recorded earlier finishes before anything later starts; that is
        // broader than needed but right for any use in this run. Coming from UNDEFINED discards
        // the contents, so that is only for an image about to be filled.
        auto imageBarrier = [&](VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to)
        {
            auto barrier = Make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
            barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
            barrier.oldLayout = from;
            barrier.newLayout = to;
            barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = image;
            barrier.subresourceRange = {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                                 0, nullptr, 0, nullptr, 1, &barrier);
        };
        // Copies between an image and a packed staging buffer, level by level.
        auto copyRegions = [](const Resource& r, VkImageAspectFlags aspect)
        {
            std::vector<VkBufferImageCopy> regions;
            VkDeviceSize offset = 0;
            for (std::uint32_t level = 0; level < r.Levels; ++level)
            {
                // Each level halves the size and stops at 1, so a 4x1 image has levels 4x1, 2x1
                // and 1x1.
                std::uint32_t w = std::max(1u, r.Width >> level), h = std::max(1u, r.Height >> level),
                              d = std::max(1u, r.Depth >> level);
                // The row length and image height stay zero, which Vulkan reads as tightly packed
                // rows.
                VkBufferImageCopy region{};
                region.bufferOffset = offset;
                region.imageSubresource = {aspect, level, 0, r.Layers};
                region.imageExtent = {w, h, d};
                regions.push_back(region);
                // The running offset ends as the packed size of the image. For a 4x2 RGBA8 image
                // with two levels, level 0 takes 32 bytes at offset 0, level 1 is 2x1 and takes 8
                // bytes at offset 32, and the total is 40. The aspect does not enter into it,
                // which the read-back relies on.
                offset += VkDeviceSize{w} * h * d * r.Layers * TexelSize(r.Format);
            }
            return std::make_pair(regions, offset);
        };

        // What was created for the resource at the same index of `resources`. A resource that
        // shares memory holds the same handles as its owner. The vector of these must not be
        // resized after the loop, because the descriptor writes point at its BufferView members.
        struct Made
        {
            Execution::HostBuffer Memory; // buffer contents, or an image's staging copy
            VkImage Image = VK_NULL_HANDLE;
            VkImageView View = VK_NULL_HANDLE;
            VkBufferView BufferView = VK_NULL_HANDLE;
            VkSampler Sampler = VK_NULL_HANDLE;
            std::vector<VkBufferImageCopy> Regions;
        };
        std::set<std::uint32_t> bindings;
        // A descriptor set layout may name each binding number only once. Checking the whole list
        // first means a bad one is refused before any resource is created.
        for (const Resource& r : resources)
        {
            if (!bindings.insert(r.Number).second)
            {
                throw std::invalid_argument("two resources at binding " + std::to_string(r.Number));
            }
        }
        std::vector<Made> made(resources.size());
        for (std::size_t index = 0; index < resources.size(); ++index)
        {
            const Resource& r = resources[index];
            Made& m = made[index];
            VkFormat viewFormat = r.ViewFormat == VK_FORMAT_UNDEFINED ? r.Format : r.ViewFormat;
            // An index equal to or above the current one would name a resource that has not been
            // made yet, or the resource itself. Any negative value means it has memory of its own.
            if (r.SameAs >= 0 && static_cast<std::size_t>(r.SameAs) >= index)
            {
                throw std::invalid_argument("a resource can only share the memory of an earlier one");
            }
            // The pointer stays valid because `made` got its full size before the loop.
            const Made* owner = r.SameAs >= 0 ? &made[static_cast<std::size_t>(r.SameAs)] : nullptr;
            if (IsImage(r.Type))
            {
                if (owner != nullptr)
                {
                    // Only the handle is taken over: the owner has already recorded the upload,
                    // the layout changes and the cleanup step. Size, format and contents of the
                    // memory are therefore the owner's, while the view below follows this
                    // resource's own fields.
                    m.Image = owner->Image;
                }
                else
                {
                    auto info = Make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
                    info.imageType = ImageTypeOf(r.ViewType);
                    info.format = r.Format;
                    info.extent = {r.Width, r.Height, r.Depth};
                    info.mipLevels = r.Levels;
                    // For cube views this counts faces, so a single cube has 6 layers and an array
                    // of two cubes has 12.
                    info.arrayLayers = r.Layers;
                    info.samples = VK_SAMPLE_COUNT_1_BIT;
                    info.tiling = VK_IMAGE_TILING_OPTIMAL;
                    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                                 VK_IMAGE_USAGE_SAMPLED_BIT;
                    // Storage usage is requested for colour formats in general, since a later
                    // resource may view the same memory as a storage image. Depth images are just
                    // sampled and copied.
                    if (!IsDepthFormat(r.Format))
                    {
                        info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
                    }
                    // Any later view of the same memory may reinterpret it.
                    info.flags = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
                    // Vulkan allows a cube view only on an image created with this flag. It
                    // follows the view type of the resource that creates the image, so when a cube
                    // view and other views share memory, the cube one has to come first in the
                    // list.
                    if (r.ViewType == VK_IMAGE_VIEW_TYPE_CUBE || r.ViewType == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY)
                    {
                        info.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
                    }
                    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
                    Check(vkCreateImage(device, &info, nullptr, &m.Image), "vkCreateImage");
                    VkImage image = m.Image;
                    run.Cleanup.push_back([device, image] { vkDestroyImage(device, image, nullptr); });
                    VkMemoryRequirements requirements;
                    vkGetImageMemoryRequirements(device, m.Image, &requirements);
                    // No property is asked for: the host never maps the image and reaches its
                    // texels through the staging buffer.
                    VkDeviceMemory memory = run.Allocate(requirements, 0);
                    Check(vkBindImageMemory(device, m.Image, memory, 0), "vkBindImageMemory");
                    VkImageAspectFlags aspect =
                        IsDepthFormat(r.Format) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
                    auto [regions, bytes] = copyRegions(r, aspect);
                    m.Regions = regions;
                    // The staging buffer has at least the packed size, so a short `Bytes` leaves
                    // the remaining texels zero. It is kept, with its regions, because the same
                    // buffer later receives the image's contents after the run.
                    m.Memory = run.Buffer(r.Bytes, bytes, 0);
                    // The old contents do not matter, so the image may go from UNDEFINED straight
                    // to the copy's layout. After the copy it stays in GENERAL, the layout that
                    // allows sampling, storage access and the copy back alike; the descriptor
                    // writes and the read-back name that same layout.
                    imageBarrier(m.Image, aspect, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
                    vkCmdCopyBufferToImage(commands, m.Memory.Buffer, m.Image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                           static_cast<std::uint32_t>(m.Regions.size()), m.Regions.data());
                    imageBarrier(m.Image, aspect, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL);
                }
                auto view = Make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
                view.image = m.Image;
                view.viewType = r.ViewType;
                view.format = viewFormat;
                // The aspect follows the view's format and the range covers all levels and layers
                // this resource names, so a resource that shares an image must not ask for more
                // than the owner created.
                view.subresourceRange = {static_cast<VkImageAspectFlags>(IsDepthFormat(viewFormat)
                                                                             ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                             : VK_IMAGE_ASPECT_COLOR_BIT),
                                         0, r.Levels, 0, r.Layers};
                Check(vkCreateImageView(device, &view, nullptr, &m.View), "vkCreateImageView");
                VkImageView imageView = m.View;
                run.Cleanup.push_back([device, imageView] { vkDestroyImageView(device, imageView, nullptr); });
                // The other image descriptor types carry no sampler; for them the handle stays
                // null in the descriptor write.
                if (r.Type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER)
                {
                    auto sampler = Make<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
                    sampler.magFilter = r.Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
                    sampler.minFilter = sampler.magFilter;
                    sampler.mipmapMode = r.Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
                    sampler.addressModeU = VK_SAMPLER_ADDRESS_MODE_REPEAT;
                    sampler.addressModeV = VK_SAMPLER_ADDRESS_MODE_REPEAT;
                    sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
                    sampler.compareEnable = r.Compare ? VK_TRUE : VK_FALSE;
                    // Matters only with compareEnable set. A lookup then passes where the
                    // reference value is less than or equal to the texel.
                    sampler.compareOp = VK_COMPARE_OP_LESS_OR_EQUAL;
                    // One past the last level, so the clamp never hides a level: with 3 levels the
                    // lookups may reach level 2 and the limit is 3. Left at zero it would pin each
                    // lookup to level 0.
                    sampler.maxLod = static_cast<float>(r.Levels);
                    Check(vkCreateSampler(device, &sampler, nullptr, &m.Sampler), "vkCreateSampler");
                    VkSampler handle = m.Sampler;
                    run.Cleanup.push_back([device, handle] { vkDestroySampler(device, handle, nullptr); });
                }
            }
            else
            {
                if (owner != nullptr)
                {
                    // Copies the handles, so both bindings reach the same bytes and writes through
                    // one are seen through the other. The owner's usage bits and size apply, as no
                    // second buffer is made.
                    m.Memory = owner->Memory;
                }
                else
                {
                    // The usage has to match the descriptor type the buffer is bound as. The last
                    // branch takes whatever the first three did not, which is meant for storage
                    // texel buffers.
                    VkBufferUsageFlags usage =
                        r.Type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER    ? VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT
                        : r.Type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER  ? VK_BUFFER_USAGE_STORAGE_BUFFER_BIT
                        : r.Type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER ? VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT
                                                                            : VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
                    if (r.AddressTable && r.Type != VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)
                    {
                        throw std::invalid_argument("a device address table is a storage buffer");
                    }
                    const bool addressable = r.AddressTable || r.GuestAddress != 0;
                    // Checked before the buffer is made, because the address usage bit and the
                    // address query further down both need the device feature. The run then fails
                    // with this text instead of an error from the driver.
                    if (addressable && !deviceAddresses_)
                    {
                        throw VulkanFailure("the device has no buffer device addresses");
                    }
                    // A table starts as zeros at the size its layout asks for; it is filled once
                    // all buffers exist. Other buffers take their size from their contents, with
                    // the minimum that Buffer applies.
                    m.Memory = r.AddressTable ? run.Buffer({}, AddressTableLayout(resources).Bytes, usage, true)
                                              : run.Buffer(r.Bytes, 0, usage, addressable);
                }
                if (IsTexelBuffer(r.Type))
                {
                    // The view spans the whole buffer, so its number of texels follows from the
                    // buffer's size: 64 bytes seen as R32_UINT are 16 texels.
                    auto view = Make<VkBufferViewCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO);
                    view.buffer = m.Memory.Buffer;
                    view.format = viewFormat;
                    view.range = VK_WHOLE_SIZE;
                    Check(vkCreateBufferView(device, &view, nullptr, &m.BufferView), "vkCreateBufferView");
                    VkBufferView handle = m.BufferView;
                    run.Cleanup.push_back([device, handle] { vkDestroyBufferView(device, handle, nullptr); });
                }
            }
        }

        // Device address tables: each mapped buffer has a record adding its
        // device address less its guest address, reached from the page
        // table of its 16 MB region for every page the buffer covers.
        for (std::size_t index = 0; index < resources.size(); ++index)
        {
            if (!resources[index].AddressTable)
            {
                continue;
            }
            auto addressOf = [&](VkBuffer buffer)
            {
                auto info = Make<VkBufferDeviceAddressInfoKHR>(VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO_KHR);
                info.buffer = buffer;
                return static_cast<std::uint64_t>(getBufferDeviceAddress_(device, &info));
            };
            std::uint32_t* table = static_cast<std::uint32_t*>(made[index].Memory.Mapped);
            const AddressTableLayout layout(resources);
            // Stores the low half first, so the value 0x0000000100000002 becomes the words 2 and
            // 1. It takes a word index and needs no 8-byte alignment, which matters for the value
            // at word 3.
            auto put64 = [table](std::size_t word, std::uint64_t value)
            {
                table[word] = static_cast<std::uint32_t>(value);
                table[word + 1] = static_cast<std::uint32_t>(value >> 32);
            };
            const std::uint64_t scratch = addressOf(made[index].Memory.Buffer) + layout.ScratchByte;
            // The header holds the scratch address in words 0 and 1, the word index of the records
            // in word 2 and the scratch address again in words 3 and 4. The shaders read these
            // places, so they cannot move on their own.
            put64(0, scratch);
            table[2] = static_cast<std::uint32_t>(layout.RecordsWord);
            put64(3, scratch);
            // Incremented before use, so the first mapped buffer gets 1. Number 0 has to stay
            // free, since a zero in the directory or in a page table means unmapped.
            std::uint32_t record = 0;
            for (std::size_t mapped = 0; mapped < resources.size(); ++mapped)
            {
                const Resource& r = resources[mapped];
                if (r.GuestAddress == 0 || r.AddressTable)
                {
                    continue;
                }
                ++record;
                // Guest address 0x3000000 gives region 3, whose directory entry is word 19. The
                // layout's constructor has already made sure the region is below 65536.
                const std::size_t region = static_cast<std::size_t>(r.GuestAddress >> 24);
                // The table began as zeros and record numbers start at 1, so a nonzero entry means
                // an earlier buffer took this region. Overwriting it would silently unmap that
                // buffer.
                if (table[AddressTableLayout::DirectoryWord + region] != 0)
                {
                    throw std::invalid_argument("two buffers in one 16 MB region of the device address table");
                }
                table[AddressTableLayout::DirectoryWord + region] = record;
                // Rounds up to whole 4096-byte pages: 5000 bytes give (5000 + 4095) / 4096 = 2.
                // The minimum of 16 matches the one in Buffer, so an empty buffer still maps one
                // page. Pages past the end keep entry 0.
                const std::size_t pages = (std::max<std::size_t>(r.Bytes.size(), 16) + 4095) / 4096;
                for (std::size_t page = 0; page < pages; ++page)
                {
                    // The same number picks the page table and the record, because each mapped
                    // buffer has exactly one of both.
                    table[AddressTableLayout::PageTablesWord + std::size_t{record} * 4096 + page] = record;
                }
                // Unsigned arithmetic wraps, so the difference works even when the device address
                // is the smaller one. With guest address 0x1000000 and device address 0x7000,
                // adding the shift to 0x1000010 gives 0x7010.
                const std::uint64_t shift = addressOf(made[mapped].Memory.Buffer) - r.GuestAddress;
                // A record is four words and holds the shift twice, in words 0 and 1 and again in
                // words 2 and 3.
                put64(layout.RecordsWord + std::size_t{record} * 4, shift);
                put64(layout.RecordsWord + std::size_t{record} * 4 + 2, shift);
            }
        }

        // The descriptor set.
        std::vector<VkDescriptorSetLayoutBinding> entries;
        std::vector<VkDescriptorPoolSize> sizes;
        // Builds the set layout and the pool sizes side by side, one descriptor per resource. The
        // pool may list a type several times; Vulkan adds the counts up.
        for (const Resource& r : resources)
        {
            VkDescriptorSetLayoutBinding entry{};
            entry.binding = r.Number;
            entry.descriptorType = r.Type;
            entry.descriptorCount = 1;
            // Visible to all stages, so the same layout serves a dispatch and a draw with any
            // combination of stages.
            entry.stageFlags = VK_SHADER_STAGE_ALL;
            entries.push_back(entry);
            sizes.push_back({r.Type, 1});
        }
        VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
        auto setInfo = Make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
        setInfo.bindingCount = static_cast<std::uint32_t>(entries.size());
        setInfo.pBindings = entries.data();
        Check(vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout), "vkCreateDescriptorSetLayout");
        run.Cleanup.push_back([device, setLayout] { vkDestroyDescriptorSetLayout(device, setLayout, nullptr); });
        VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
        auto layoutInfo = Make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
        // The pipeline layout always has one set, which is empty when there are no resources. In
        // that case no set is allocated, and the null handle makes both paths skip the bind.
        layoutInfo.setLayoutCount = 1;
        layoutInfo.pSetLayouts = &setLayout;
        Check(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &pipelineLayout), "vkCreatePipelineLayout");
        run.Cleanup.push_back([device, pipelineLayout]
                              { vkDestroyPipelineLayout(device, pipelineLayout, nullptr); });
        VkDescriptorSet set = VK_NULL_HANDLE;
        if (!resources.empty())
        {
            VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
            auto descriptorPoolInfo = Make<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
            descriptorPoolInfo.maxSets = 1;
            descriptorPoolInfo.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
            descriptorPoolInfo.pPoolSizes = sizes.data();
            Check(vkCreateDescriptorPool(device, &descriptorPoolInfo, nullptr, &descriptorPool),
                  "vkCreateDescriptorPool");
            run.Cleanup.push_back([device, descriptorPool]
                                  { vkDestroyDescriptorPool(device, descriptorPool, nullptr); });
            auto setAllocate = Make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
            setAllocate.descriptorPool = descriptorPool;
            setAllocate.descriptorSetCount = 1;
            setAllocate.pSetLayouts = &setLayout;
            Check(vkAllocateDescriptorSets(device, &setAllocate, &set), "vkAllocateDescriptorSets");
            // Both vectors get their full size up front because the writes keep pointers to their
            // elements until vkUpdateDescriptorSets. Growing them with push_back could move the
            // elements and leave those pointers dangling.
            std::vector<VkDescriptorBufferInfo> bufferInfos(resources.size());
            std::vector<VkDescriptorImageInfo> imageInfos(resources.size());
            std::vector<VkWriteDescriptorSet> writes;
            for (std::size_t index = 0; index < resources.size(); ++index)
            {
                auto write = Make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
                write.dstSet = set;
                write.dstBinding = resources[index].Number;
                write.descriptorCount = 1;
                write.descriptorType = resources[index].Type;
                if (IsImage(resources[index].Type))
                {
                    // The layout has to be the one the image is in when the shader runs, which is
                    // GENERAL after the upload.
                    imageInfos[index] = {made[index].Sampler, made[index].View, VK_IMAGE_LAYOUT_GENERAL};
                    write.pImageInfo = &imageInfos[index];
                }
                else if (IsTexelBuffer(resources[index].Type))
                {
                    write.pTexelBufferView = &made[index].BufferView;
                }
                else
                {
                    bufferInfos[index] = {made[index].Memory.Buffer, 0, VK_WHOLE_SIZE};
                    write.pBufferInfo = &bufferInfos[index];
                }
                writes.push_back(write);
            }
            vkUpdateDescriptorSets(device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
        }

        VkPipeline pipeline = VK_NULL_HANDLE;
        // One attachment of the draw with the host buffer its texels are copied into after the
        // pass.
        struct Target
        {
            VkImage Image = VK_NULL_HANDLE;
            VkImageView View = VK_NULL_HANDLE;
            Execution::HostBuffer Readback;
            VkFormat Format = VK_FORMAT_UNDEFINED;
        };
        // Stays empty for a dispatch, so the loop that collects targets at the end adds nothing
        // then.
        std::vector<Target> drawTargets;
        if (compute)
        {
            auto info = Make<VkComputePipelineCreateInfo>(VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO);
            info.stage = Make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
            info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
            info.stage.module = run.Module(computeSpirv);
            // Each module's entry point must be called "main"; the graphics stages below use the
            // same name.
            info.stage.pName = "main";
            info.layout = pipelineLayout;
            Check(vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
                  "vkCreateComputePipelines");
            run.Cleanup.push_back([device, pipeline] { vkDestroyPipeline(device, pipeline, nullptr); });
            vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
            if (set != VK_NULL_HANDLE)
            {
                vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipelineLayout, 0, 1, &set, 0,
                                        nullptr);
            }
            // Recorded outside any render pass, as Vulkan demands of a dispatch. Image uploads
            // come earlier in this command buffer, and their last barrier makes them wait no
            // longer than the shader's start.
            vkCmdDispatch(commands, groups[0], groups[1], groups[2]);
        }
        else
        {
            // Colour targets, then the depth target last.
            std::vector<VkFormat> formats = targets;
            // With depth at the end, the index of a colour target is its attachment index and also
            // the fragment output location that writes it. The depth reference and the clear
            // values count on the last position too.
            formats.push_back(VK_FORMAT_D32_SFLOAT);
            std::vector<VkAttachmentDescription> attachments;
            std::vector<VkAttachmentReference> colourReferences;
            for (std::size_t index = 0; index < formats.size(); ++index)
            {
                Target target;
                target.Format = formats[index];
                bool depth = IsDepthFormat(target.Format);
                auto info = Make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
                info.imageType = VK_IMAGE_TYPE_2D;
                info.format = target.Format;
                info.extent = {size, size, 1};
                info.mipLevels = 1;
                info.arrayLayers = 1;
                info.samples = VK_SAMPLE_COUNT_1_BIT;
                info.tiling = VK_IMAGE_TILING_OPTIMAL;
                info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | (depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                                                      : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
                Check(vkCreateImage(device, &info, nullptr, &target.Image), "vkCreateImage");
                VkImage image = target.Image;
                run.Cleanup.push_back([device, image] { vkDestroyImage(device, image, nullptr); });
                VkMemoryRequirements requirements;
                vkGetImageMemoryRequirements(device, target.Image, &requirements);
                Check(vkBindImageMemory(device, target.Image, run.Allocate(requirements, 0), 0), "vkBindImageMemory");
                auto view = Make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
                view.image = target.Image;
                view.viewType = VK_IMAGE_VIEW_TYPE_2D;
                view.format = target.Format;
                view.subresourceRange = {static_cast<VkImageAspectFlags>(depth ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                               : VK_IMAGE_ASPECT_COLOR_BIT),
                                         0, 1, 0, 1};
                Check(vkCreateImageView(device, &view, nullptr, &target.View), "vkCreateImageView");
                VkImageView imageView = target.View;
                run.Cleanup.push_back([device, imageView] { vkDestroyImageView(device, imageView, nullptr); });
                // Packed size of the target: 16 x 16 texels of RGBA8 are 1024 bytes. TexelSize
                // throws for a format it does not list, so such a target ends the run before
                // anything is submitted.
                target.Readback = run.Buffer({}, VkDeviceSize{size} * size * TexelSize(target.Format), 0);
                drawTargets.push_back(target);

                VkAttachmentDescription attachment{};
                attachment.format = target.Format;
                attachment.samples = VK_SAMPLE_COUNT_1_BIT;
                // Clearing makes the undefined initial layout acceptable, as no old contents are
                // needed. Storing is required because the texels are read after the pass, and the
                // final layout is the one the copies name, so the pass itself does the transition.
                attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
                attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
                attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
                attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
                attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
                attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
                attachments.push_back(attachment);
                if (!depth)
                {
                    colourReferences.push_back(
                        {static_cast<std::uint32_t>(index), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
                }
            }
            VkAttachmentReference depthReference{static_cast<std::uint32_t>(formats.size() - 1),
                                                 VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
            VkSubpassDescription subpass{};
            subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
            subpass.colorAttachmentCount = static_cast<std::uint32_t>(colourReferences.size());
            subpass.pColorAttachments = colourReferences.data();
            subpass.pDepthStencilAttachment = &depthReference;
            // Writes of the fragment stage (images, buffers) are visible to
            // the copies after the pass.
            VkSubpassDependency dependency{};
            // Leaving the pass also performs the change to the final layout, and this dependency
            // places it before the copies. Without it the implicit dependency would not make the
            // copies wait.
            dependency.srcSubpass = 0;
            dependency.dstSubpass = VK_SUBPASS_EXTERNAL;
            dependency.srcStageMask = VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT;
            dependency.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
            dependency.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
            dependency.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
            auto passInfo = Make<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
            passInfo.attachmentCount = static_cast<std::uint32_t>(attachments.size());
            passInfo.pAttachments = attachments.data();
            passInfo.subpassCount = 1;
            passInfo.pSubpasses = &subpass;
            passInfo.dependencyCount = 1;
            passInfo.pDependencies = &dependency;
            VkRenderPass renderPass = VK_NULL_HANDLE;
            Check(vkCreateRenderPass(device, &passInfo, nullptr, &renderPass), "vkCreateRenderPass");
            run.Cleanup.push_back([device, renderPass] { vkDestroyRenderPass(device, renderPass, nullptr); });
            std::vector<VkImageView> views;
            // Views go in the order of the attachments, as the framebuffer matches them to the
            // render pass by index.
            for (const Target& target : drawTargets)
            {
                views.push_back(target.View);
            }
            auto framebufferInfo = Make<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
            framebufferInfo.renderPass = renderPass;
            framebufferInfo.attachmentCount = static_cast<std::uint32_t>(views.size());
            framebufferInfo.pAttachments = views.data();
            framebufferInfo.width = size;
            framebufferInfo.height = size;
            framebufferInfo.layers = 1;
            VkFramebuffer framebuffer = VK_NULL_HANDLE;
            Check(vkCreateFramebuffer(device, &framebufferInfo, nullptr, &framebuffer), "vkCreateFramebuffer");
            run.Cleanup.push_back([device, framebuffer] { vkDestroyFramebuffer(device, framebuffer, nullptr); });

            // Defaults for a draw without extra stages. It is declared in this scope so that the
            // reference below stays valid until the draw has been recorded.
            const Stages plain;
            const Stages& more = extra != nullptr ? *extra : plain;
            std::vector<VkPipelineShaderStageCreateInfo> stages;
            // Adds one shader stage to the list for the pipeline. Module rejects an empty span,
            // which is why the optional stages are tested for emptiness before they are added.
            auto addStage = [&](VkShaderStageFlagBits stage, std::span<const std::uint8_t> spirv)
            {
                auto info = Make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
                info.stage = stage;
                info.module = run.Module(spirv);
                info.pName = "main";
                stages.push_back(info);
            };
            addStage(VK_SHADER_STAGE_VERTEX_BIT, vertexSpirv);
            if (!more.TessControl.empty())
            {
                addStage(VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, more.TessControl);
            }
            if (!more.TessEvaluation.empty())
            {
                addStage(VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, more.TessEvaluation);
            }
            if (!more.Geometry.empty())
            {
                addStage(VK_SHADER_STAGE_GEOMETRY_BIT, more.Geometry);
            }
            addStage(VK_SHADER_STAGE_FRAGMENT_BIT, fragmentSpirv);
            std::vector<VkVertexInputBindingDescription> vertexBindings;
            std::vector<VkVertexInputAttributeDescription> vertexAttributes;
            std::vector<VkBuffer> vertexBuffers;
            for (const Stages::Attribute& attribute : more.Attributes)
            {
                // Each attribute gets a binding of its own, numbered by position. The buffers are
                // pushed in the same order and bound from 0, so binding and buffer agree.
                const auto binding = static_cast<std::uint32_t>(vertexBindings.size());
                vertexBindings.push_back({binding, attribute.Stride, VK_VERTEX_INPUT_RATE_VERTEX});
                vertexAttributes.push_back({attribute.Location, binding, attribute.Format, 0});
                // The bytes must reach to the last vertex the draw fetches. With a stride of 16,
                // FirstVertex 2 and 3 vertices, vertices 2 to 4 are read, so 80 bytes are needed.
                vertexBuffers.push_back(run.Buffer(attribute.Bytes, 0, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT).Buffer);
            }
            auto vertexInput =
                Make<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
            vertexInput.vertexBindingDescriptionCount = static_cast<std::uint32_t>(vertexBindings.size());
            vertexInput.pVertexBindingDescriptions = vertexBindings.data();
            vertexInput.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(vertexAttributes.size());
            vertexInput.pVertexAttributeDescriptions = vertexAttributes.data();
            auto assembly = Make<VkPipelineInputAssemblyStateCreateInfo>(
                VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
            // Vulkan requires the patch list topology when tessellation stages are present; the
            // caller has to set it, as nothing here derives it from the stages.
            assembly.topology = more.Topology;
            auto tessellation = Make<VkPipelineTessellationStateCreateInfo>(
                VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO);
            tessellation.patchControlPoints = more.PatchControlPoints;
            VkViewport viewport{0, 0, static_cast<float>(size), static_cast<float>(size), 0, 1};
            VkRect2D scissor{{0, 0}, {size, size}};
            auto viewportState =
                Make<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
            viewportState.viewportCount = 1;
            viewportState.pViewports = &viewport;
            viewportState.scissorCount = 1;
            viewportState.pScissors = &scissor;
            auto raster = Make<VkPipelineRasterizationStateCreateInfo>(
                VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
            raster.polygonMode = VK_POLYGON_MODE_FILL;
            // Without culling the winding of the triangles does not matter, so a vertex module may
            // emit them in either order.
            raster.cullMode = VK_CULL_MODE_NONE;
            raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
            raster.lineWidth = 1.0f;
            auto multisample =
                Make<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
            multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
            auto depthState = Make<VkPipelineDepthStencilStateCreateInfo>(
                VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
            // Depth is written only while the test is enabled, so it is on with a comparison that
            // always passes. Each fragment is kept, and the depth target holds the depth of the
            // last one written.
            depthState.depthTestEnable = VK_TRUE;
            depthState.depthWriteEnable = VK_TRUE;
            depthState.depthCompareOp = VK_COMPARE_OP_ALWAYS;
            // One entry per colour attachment, as the counts must match. Blending stays off
            // through the zeroed fields, but the write mask has to be set, because zero would
            // leave the targets at their clear colour.
            std::vector<VkPipelineColorBlendAttachmentState> blendAttachments(colourReferences.size());
            for (auto& blendAttachment : blendAttachments)
            {
                blendAttachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                                 VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
            }
            auto blend =
                Make<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
            blend.attachmentCount = static_cast<std::uint32_t>(blendAttachments.size());
            blend.pAttachments = blendAttachments.data();
            auto info = Make<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
            info.stageCount = static_cast<std::uint32_t>(stages.size());
            info.pStages = stages.data();
            info.pVertexInputState = &vertexInput;
            info.pInputAssemblyState = &assembly;
            // The patch size is handed over only along with a tessellation control stage;
            // otherwise PatchControlPoints has no effect.
            info.pTessellationState = more.TessControl.empty() ? nullptr : &tessellation;
            info.pViewportState = &viewportState;
            info.pRasterizationState = &raster;
            info.pMultisampleState = &multisample;
            info.pDepthStencilState = &depthState;
            info.pColorBlendState = &blend;
            info.layout = pipelineLayout;
            info.renderPass = renderPass;
            Check(vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline),
                  "vkCreateGraphicsPipelines");
            run.Cleanup.push_back([device, pipeline] { vkDestroyPipeline(device, pipeline, nullptr); });

            std::vector<VkClearValue> clears(drawTargets.size());
            // Value-initialised entries clear the colour targets to zero, whether float or
            // integer. The last entry belongs to the depth target, which is always there, so
            // back() is valid even without colour targets.
            clears.back().depthStencil = {1.0f, 0};
            auto passBegin = Make<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
            passBegin.renderPass = renderPass;
            passBegin.framebuffer = framebuffer;
            passBegin.renderArea = scissor;
            passBegin.clearValueCount = static_cast<std::uint32_t>(clears.size());
            passBegin.pClearValues = clears.data();
            vkCmdBeginRenderPass(commands, &passBegin, VK_SUBPASS_CONTENTS_INLINE);
            vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
            if (set != VK_NULL_HANDLE)
            {
                vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout, 0, 1, &set, 0,
                                        nullptr);
            }
            if (!vertexBuffers.empty())
            {
                const std::vector<VkDeviceSize> offsets(vertexBuffers.size(), 0);
                vkCmdBindVertexBuffers(commands, 0, static_cast<std::uint32_t>(vertexBuffers.size()),
                                       vertexBuffers.data(), offsets.data());
            }
            vkCmdDraw(commands, vertexCount, more.Instances, more.FirstVertex, more.FirstInstance);
            vkCmdEndRenderPass(commands);
            // Recorded after the pass has ended, since copies are not allowed inside one. The
            // targets are already in the layout named here through the pass's final layout.
            for (Target& target : drawTargets)
            {
                VkBufferImageCopy region{};
                region.imageSubresource = {static_cast<VkImageAspectFlags>(IsDepthFormat(target.Format)
                                                                               ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                               : VK_IMAGE_ASPECT_COLOR_BIT),
                                           0, 0, 1};
                region.imageExtent = {size, size, 1};
                vkCmdCopyImageToBuffer(commands, target.Image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                       target.Readback.Buffer, 1, &region);
            }
        }

        // Images back into their staging buffers.
        auto memoryBarrier = Make<VkMemoryBarrier>(VK_STRUCTURE_TYPE_MEMORY_BARRIER);
        // Makes what the shaders wrote, to images and buffers alike, available before the copies
        // below read the images. It serves both paths, and the same structure is used again after
        // the copies.
        memoryBarrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
        memoryBarrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1,
                             &memoryBarrier, 0, nullptr, 0, nullptr);
        for (std::size_t index = 0; index < resources.size(); ++index)
        {
            // Sharing resources are passed over because their image is the owner's and is copied
            // once, into the owner's staging buffer. Plain buffers need no copy, as the shader
            // wrote to the mapped memory itself.
            if (IsImage(resources[index].Type) && resources[index].SameAs < 0)
            {
                // Uses the regions of the upload, so the texels return in the form they were given
                // and replace the initial contents in the staging buffer.
                vkCmdCopyImageToBuffer(commands, made[index].Image, VK_IMAGE_LAYOUT_GENERAL,
                                       made[index].Memory.Buffer, static_cast<std::uint32_t>(made[index].Regions.size()),
                                       made[index].Regions.data());
            }
        }
        // Waiting for a fence does not by itself make device writes visible to the host. This
        // barrier does, for the copies as well as for buffers the shaders wrote directly.
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                             &memoryBarrier, 0, nullptr, 0, nullptr);
        Check(vkEndCommandBuffer(commands), "vkEndCommandBuffer");

        VkFence fence = VK_NULL_HANDLE;
        auto fenceInfo = Make<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        Check(vkCreateFence(device, &fenceInfo, nullptr, &fence), "vkCreateFence");
        run.Cleanup.push_back([device, fence] { vkDestroyFence(device, fence, nullptr); });
        auto submit = Make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        // Host writes made before the submit are visible to the device, which covers the staging
        // contents and the address tables even though they were written while commands were being
        // recorded.
        Check(vkQueueSubmit(queue_, 1, &submit, fence), "vkQueueSubmit");
        // A program that never ends must not stall the tests forever.
        Check(vkWaitForFences(device, 1, &fence, VK_TRUE, 60'000'000'000ull), "vkWaitForFences");

        for (std::size_t index = 0; index < resources.size(); ++index)
        {
            // A resource that shares memory reports the owner's bytes, in the owner's format and
            // length, so both entries show the same final contents.
            std::size_t owner = resources[index].SameAs >= 0 ? static_cast<std::size_t>(resources[index].SameAs)
                                                             : index;
            const Execution::HostBuffer& memory = made[owner].Memory;
            const auto* bytes = static_cast<const std::uint8_t*>(memory.Mapped);
            // A buffer returns as many bytes as it was given, without the padding up to 16. An
            // address table that was given no Bytes therefore returns nothing.
            std::size_t length = IsImage(resources[owner].Type) ? static_cast<std::size_t>(memory.Size)
                                                                : resources[owner].Bytes.size();
            if (IsImage(resources[owner].Type))
            {
                // The staging buffer may be larger than the image: a single R8 texel packs into 1
                // byte but sits in a 16-byte buffer. The packed size is computed anew so that the
                // padding is left out.
                length = static_cast<std::size_t>(copyRegions(resources[owner], VK_IMAGE_ASPECT_COLOR_BIT).second);
            }
            results.Resources.emplace_back(bytes, bytes + length);
        }
        // Colour targets come out in the order they were requested, because depth goes to its own
        // field and leaves no gap in Targets.
        for (const Target& target : drawTargets)
        {
            const auto* bytes = static_cast<const std::uint8_t*>(target.Readback.Mapped);
            std::vector<std::uint8_t> contents(bytes, bytes + target.Readback.Size);
            if (IsDepthFormat(target.Format))
            {
                results.Depth = std::move(contents);
            }
            else
            {
                results.Targets.push_back(std::move(contents));
            }
        }
    }
    catch (const std::exception& failure)
    {
        // Takes in the Vulkan failures as well as the std::invalid_argument thrown for resources
        // that do not fit together, so a caller finds out by testing whether Failure is empty.
        results.Failure = failure.what();
    }
    return results;
}

} // namespace KorvaneTest
