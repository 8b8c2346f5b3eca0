#pragma once

#include "Quelmar.Common/OrderedMap.h"
#include "Quelmar.Graphics.Shader/SetBindingPair.h"
#include "Quelmar.Graphics.Shader/StructuredIr/BufferDefinition.h"
#include "Quelmar.Graphics.Shader/StructuredIr/MemoryDefinition.h"
#include "Quelmar.Graphics.Shader/TextureDefinition.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"

#include <cstdint>
#include <vector>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::StructuredIr
{

// Where one member of a buffer block lies: its byte offset, and the bytes
// one element takes (the array stride of an array member).
struct BufferMemberLayout
{
    std::int32_t Offset = 0;
    std::int32_t Stride = 0;
};

// The resources one shader declares. The maps enumerate in insertion order,
// which is the order the code generators declare them in.
class ShaderProperties
{
public:
    using BufferMap = Common::OrderedMap<std::int32_t, BufferDefinition>;
    using TextureMap = Common::OrderedMap<SetBindingPair, TextureDefinition>;
    using MemoryMap = Common::OrderedMap<std::int32_t, MemoryDefinition>;

    // Keyed by binding. At() on a binding without a declaration throws
    // KeyNotFoundException.
    const BufferMap& ConstantBuffers() const { return constantBuffers_; }
    const BufferMap& StorageBuffers() const { return storageBuffers_; }
    // Keyed by (Set, Binding) of the definition.
    const TextureMap& Textures() const { return textures_; }
    const TextureMap& Images() const { return images_; }
    // Keyed by memory id.
    const MemoryMap& LocalMemories() const { return localMemories_; }
    const MemoryMap& SharedMemories() const { return sharedMemories_; }

    // At least one global-memory access stays a buffer-device-address access.
    bool UsesDeviceAddress() const { return usesDeviceAddress_; }
    void SetUsesDeviceAddress(bool value) { usesDeviceAddress_ = value; }

    // Insert or replace; a replaced entry keeps its position.
    void AddOrUpdateConstantBuffer(std::int32_t binding, BufferDefinition definition);
    void AddOrUpdateStorageBuffer(std::int32_t binding, BufferDefinition definition);
    void AddOrUpdateTexture(TextureDefinition definition);
    void AddOrUpdateImage(TextureDefinition definition);

    // Store under the next id (the map's entry count) and return it.
    std::int32_t AddLocalMemory(MemoryDefinition definition);
    std::int32_t AddSharedMemory(MemoryDefinition definition);

    // The image format for a plain load or store: the accessor's format when
    // it has integer components, else Unknown.
    static TextureFormat GetTextureFormat(IGpuAccessor& gpuAccessor, std::int32_t handle,
                                          std::int32_t cbufSlot);
    // The image format for an atomic: R32Uint or R32Sint as given; anything
    // else is noted in the accessor's log and becomes R32Sint.
    static TextureFormat GetTextureFormatAtomic(IGpuAccessor& gpuAccessor, std::int32_t handle,
                                                std::int32_t cbufSlot);

    // The member layout of a buffer block, one entry per member in order.
    // Every element takes its size rounded up to 16 bytes (Std140) or 4
    // bytes (Std430); an array member takes its length in elements. Both
    // code generators declare the block with these offsets, and the host
    // fills the support buffer by them. Throws OverflowException when a
    // member would start beyond 2^31 - 1 bytes.
    static std::vector<BufferMemberLayout> GetBufferLayout(const BufferDefinition& definition);

private:
    static std::int32_t AddMemory(MemoryMap& map, MemoryDefinition definition);

    BufferMap constantBuffers_;
    BufferMap storageBuffers_;
    TextureMap textures_;
    TextureMap images_;
    MemoryMap localMemories_;
    MemoryMap sharedMemories_;
    bool usesDeviceAddress_ = false;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
