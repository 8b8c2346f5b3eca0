#pragma once

#include "Quelmar.Common/OrderedMap.h"
#include "Quelmar.Common/OrderedSet.h"
#include "Quelmar.Graphics.Shader/BufferDescriptor.h"
#include "Quelmar.Graphics.Shader/InputTopology.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureFlags.h"
#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/SetBindingPair.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/StructuredIr/ShaderProperties.h"
#include "Quelmar.Graphics.Shader/TextureDescriptor.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"
#include "Quelmar.Graphics.Shader/TextureUsageFlags.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation
{

class AttributeUsage;

// Decides the set, binding and declared name of every resource of one
// translation and records the declarations in the shader properties. The
// binding numbers come from the accessor; this class only decides when to
// ask and remembers the answers.
class ResourceManager
{
public:
    // Identifies one texture or image. The sampler type is part of the key
    // for arrays only, so every use of a single texture shares an entry; the
    // format is Unknown for textures, so only images split by format.
    struct TextureInfo
    {
        // Constant-buffer slot holding the handle; negative when none does.
        std::int32_t CbufSlot = 0;
        // Word offset of the handle in that constant buffer.
        std::int32_t Handle = 0;
        // 1 for a single texture.
        std::int32_t ArrayLength = 1;
        bool Separate = false;
        SamplerType Type = SamplerType::None;
        TextureFormat Format = TextureFormat::Unknown;

        bool operator==(const TextureInfo&) const = default;
    };

    struct TextureInfoHash
    {
        std::size_t operator()(const TextureInfo& info) const;
    };

    // What is known of one texture or image entry.
    struct TextureMeta
    {
        std::int32_t Set = 0;
        std::int32_t Binding = 0;
        // Type came from an instruction that is not a query.
        bool AccurateType = false;
        SamplerType Type = SamplerType::None;
        // Union over all uses.
        TextureUsageFlags UsageFlags = TextureUsageFlags::None;

        bool operator==(const TextureMeta&) const = default;
    };

    using TextureMap = Common::OrderedMap<TextureInfo, TextureMeta, TextureInfoHash>;

    static constexpr std::int32_t ConstantBufferSlotCount = 32;
    static constexpr std::int32_t StorageBufferSlotCount = 64;
    // A guest constant buffer is viewed as 4096 vectors of four floats (64 KiB).
    static constexpr std::int32_t ConstantBufferVectorCount = 4096;

    // Declares the support buffer at set 0, binding 0.
    ResourceManager(ShaderStage stage, IGpuAccessor& gpuAccessor, ResourceReservations reservations);

    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    // "cp", "vp", "tcp", "tep", "gp", "fp"; "invalid" for anything else.
    static std::string GetShaderStagePrefix(ShaderStage stage);

    ShaderStage Stage() const { return stage_; }
    IGpuAccessor& GpuAccessor() const { return *gpuAccessor_; }
    const std::string& StagePrefix() const { return stagePrefix_; }
    StructuredIr::ShaderProperties& Properties() { return properties_; }
    const StructuredIr::ShaderProperties& Properties() const { return properties_; }
    const ResourceReservations& Reservations() const { return reservations_; }

    // Memories.

    // -1 when the program has none.
    std::int32_t LocalMemoryId() const { return localMemoryId_; }
    std::int32_t SharedMemoryId() const { return sharedMemoryId_; }
    // Local memories of a vertex or geometry program run as compute; 0 until
    // SetVertexAsComputeLocalMemories.
    std::int32_t LocalVertexDataMemoryId() const { return localVertexDataMemoryId_; }
    std::int32_t LocalTopologyRemapMemoryId() const { return localTopologyRemapMemoryId_; }
    std::int32_t LocalVertexIndexVertexRateMemoryId() const { return localVertexIndexVertexRateMemoryId_; }
    std::int32_t LocalVertexIndexInstanceRateMemoryId() const
    {
        return localVertexIndexInstanceRateMemoryId_;
    }
    std::int32_t LocalGeometryOutputVertexCountMemoryId() const
    {
        return localGeometryOutputVertexCountMemoryId_;
    }
    std::int32_t LocalGeometryOutputIndexCountMemoryId() const
    {
        return localGeometryOutputIndexCountMemoryId_;
    }

    // The counter of the compare-and-swap loops; declared on the first call.
    std::int32_t CasAttemptsMemoryId();
    // The word that is set when the thread ends inside a called function,
    // so that its callers end as well; declared on the first call.
    std::int32_t ThreadEndedMemoryId();

    // Declares "local_memory" of the size rounded up to words (128 bytes when
    // the size is 0 or less), or records that there is none.
    void SetCurrentLocalMemory(std::int32_t size, bool isUsed);
    // The same for "shared_memory", 4096 bytes by default.
    void SetCurrentSharedMemory(std::int32_t size, bool isUsed);
    // Declares a local memory and returns its id.
    std::int32_t AddMemoryDefinition(const std::string& name, AggregateType type, std::int32_t arrayLength);
    void SetVertexAsComputeLocalMemories(ShaderStage stage, InputTopology inputTopology);

    // Declares the reserved buffers and textures of a vertex or geometry
    // program run as compute, then its local memories.
    void DeclareAsComputeResources(const AttributeUsage& attributeUsage, InputTopology inputTopology);

    // Constant buffers.

    // The binding of a guest constant-buffer slot (0-31, else
    // ArgumentOutOfRangeException), asking the accessor on first use.
    std::int32_t GetConstantBufferBinding(std::int32_t slot);
    void AddNewConstantBuffer(std::int32_t setIndex, std::int32_t binding, const std::string& name);
    // The lowest slot bound to the binding, or -1.
    std::int32_t GetConstantBufferSlotOfBinding(std::int32_t binding) const;
    // As above; slot is 0 on failure.
    bool TryGetConstantBufferSlot(std::int32_t binding, std::int32_t& slot) const;
    void MarkConstantBufferBindingUsed(std::int32_t binding);
    const Common::OrderedSet<std::int32_t>& UsedConstantBufferBindings() const
    {
        return usedConstantBufferBindings_;
    }

    // Storage buffers.

    // The binding of the storage buffer whose address lies at (slot,
    // offset). False, with binding 0 and nothing recorded, once 64 distinct
    // buffers are in use.
    bool TryGetStorageBufferBinding(std::int32_t sbCbSlot, std::int32_t sbCbOffset, bool write,
                                    std::int32_t& binding);
    void AddNewStorageBuffer(std::int32_t setIndex, std::int32_t binding, const std::string& name);
    // Bit s: storage-buffer slot s is written.
    std::uint64_t StorageBufferWriteMask() const { return storageBufferWriteMask_; }

    // Textures and images.

    SetBindingPair GetTextureOrImageBinding(IntermediateRepresentation::Instruction inst, SamplerType type,
                                            TextureFormat format,
                                            IntermediateRepresentation::TextureFlags flags,
                                            std::int32_t cbufSlot, std::int32_t handle,
                                            std::int32_t arrayLength = 1, bool separate = false);
    // Whether the first entry with that binding is an array.
    bool IsArrayOfTexturesOrImages(std::int32_t binding, bool isImage) const;

    const TextureMap& Textures() const { return textures_; }
    const TextureMap& Images() const { return images_; }

    // Descriptors for the host.

    // Slots 0-31 in order, only those whose binding was marked used.
    std::vector<BufferDescriptor> GetConstantBufferDescriptors() const;
    // In slot order.
    std::vector<BufferDescriptor> GetStorageBufferDescriptors() const;
    std::vector<TextureDescriptor> GetTextureDescriptors(bool includeArrays = true) const;
    std::vector<TextureDescriptor> GetImageDescriptors(bool includeArrays = true) const;

    // Single entries in map order, then (when asked) the arrays in map order.
    static std::vector<TextureDescriptor> GetDescriptors(const TextureMap& map, bool includeArrays);
    // Index of the first descriptor with the binding, or -1.
    static std::int32_t FindDescriptorIndex(std::span<const TextureDescriptor> descriptors,
                                            std::int32_t binding);

private:
    static std::string GetTextureName(bool isImage, SamplerType type, TextureFormat format,
                                      std::int32_t cbufSlot, std::int32_t handle, std::int32_t arrayLength);

    IGpuAccessor* gpuAccessor_;
    ShaderStage stage_;
    std::string stagePrefix_;

    std::array<SetBindingPair, ConstantBufferSlotCount> constantBufferBindings_;
    std::array<SetBindingPair, StorageBufferSlotCount> storageBufferBindings_;
    // Key -> slot; slots are handed out in insertion order.
    Common::OrderedMap<std::int32_t, std::int32_t> storageBufferSlots_;
    Common::OrderedSet<std::int32_t> usedConstantBufferBindings_;

    TextureMap textures_;
    TextureMap images_;

    StructuredIr::ShaderProperties properties_;
    ResourceReservations reservations_;

    std::uint64_t storageBufferWriteMask_ = 0;

    std::int32_t localMemoryId_ = -1;
    std::int32_t sharedMemoryId_ = -1;
    std::int32_t localVertexDataMemoryId_ = 0;
    std::int32_t localTopologyRemapMemoryId_ = 0;
    std::int32_t localVertexIndexVertexRateMemoryId_ = 0;
    std::int32_t localVertexIndexInstanceRateMemoryId_ = 0;
    std::int32_t localGeometryOutputVertexCountMemoryId_ = 0;
    std::int32_t localGeometryOutputIndexCountMemoryId_ = 0;
    std::int32_t casAttemptsMemoryId_ = -1;
    std::int32_t threadEndedMemoryId_ = -1;
};

} // namespace Quelmar::Graphics::Shader::Translation
