/*
 * Collects a shader's resource declarations and derives buffer layouts and image formats. Buffers
 * are stored under the binding the caller passes, textures and images under a key taken from the
 * definition, and memories under ids handed out in order. The layout and format functions are
 * static and leave the collected declarations alone.
 */
#include "Quelmar.Graphics.Shader/StructuredIr/ShaderProperties.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace Quelmar::Graphics::Shader::StructuredIr
{

using Translation::AggregateType;

void ShaderProperties::AddOrUpdateConstantBuffer(std::int32_t binding, BufferDefinition definition)
{
    constantBuffers_.Set(binding, std::move(definition));
}

void ShaderProperties::AddOrUpdateStorageBuffer(std::int32_t binding, BufferDefinition definition)
{
    storageBuffers_.Set(binding, std::move(definition));
}

void ShaderProperties::AddOrUpdateTexture(TextureDefinition definition)
{
    // Copied out before the move, since the definition's own fields form the key.
    SetBindingPair key{definition.Set, definition.Binding};
    textures_.Set(key, std::move(definition));
}

void ShaderProperties::AddOrUpdateImage(TextureDefinition definition)
{
    SetBindingPair key{definition.Set, definition.Binding};
    images_.Set(key, std::move(definition));
}

std::int32_t ShaderProperties::AddLocalMemory(MemoryDefinition definition)
{
    return AddMemory(localMemories_, std::move(definition));
}

std::int32_t ShaderProperties::AddSharedMemory(MemoryDefinition definition)
{
    return AddMemory(sharedMemories_, std::move(definition));
}

std::int32_t ShaderProperties::AddMemory(MemoryMap& map, MemoryDefinition definition)
{
    // Ids run 0, 1, 2 and so on, which holds as long as entries are not removed; a taken id makes
    // TryAdd fail rather than replace a memory.
    std::int32_t id = static_cast<std::int32_t>(map.Count());
    if (!map.TryAdd(id, std::move(definition)))
    {
        throw Common::ArgumentException("An item with the same key has already been added. Key: " +
                                        std::to_string(id));
    }
    return id;
}

std::vector<BufferMemberLayout> ShaderProperties::GetBufferLayout(const BufferDefinition& definition)
{
    std::vector<BufferMemberLayout> layout;
    if (!definition.Type)
    {
        return layout;
    }
    const std::int64_t alignment = definition.Layout == BufferLayout::Std140 ? 16 : 4;
    // Kept in 64 bits so the sum can pass the 32-bit limit without wrapping and be caught when the
    // next member starts.
    std::int64_t offset = 0;
    for (const StructureField& field : definition.Type->Fields)
    {
        if (offset > std::numeric_limits<std::int32_t>::max())
        {
            throw Common::OverflowException("Buffer " + definition.Name + " is too large.");
        }
        const std::int64_t size = Translation::AggregateTypeExtensions::GetSizeInBytes(field.Type);
        // Rounds up to a multiple of the alignment: 12 bytes become 16 under Std140, since (12 +
        // 15) / 16 * 16 = 16, and stay 12 otherwise.
        const std::int64_t stride = (size + alignment - 1) / alignment * alignment;
        layout.push_back(BufferMemberLayout{static_cast<std::int32_t>(offset), static_cast<std::int32_t>(stride)});
        const bool isArray = (field.Type & AggregateType::Array) != AggregateType::Invalid;
        // An array of 3 with a stride of 16 moves the offset on by 48. A run-time sized array has
        // length 0 and adds nothing, so a member after it would get the same offset; negative
        // lengths count as 0.
        offset += isArray ? stride * std::max(field.ArrayLength, 0) : stride;
    }
    return layout;
}

TextureFormat ShaderProperties::GetTextureFormat(IGpuAccessor& gpuAccessor, std::int32_t handle,
                                                 std::int32_t cbufSlot)
{
    TextureFormat format = gpuAccessor.QueryTextureFormat(handle, cbufSlot);
    AggregateType componentType = TextureFormatExtensions::GetComponentType(format);
    if (componentType == AggregateType::S32 || componentType == AggregateType::U32)
    {
        return format;
    }
    return TextureFormat::Unknown;
}

TextureFormat ShaderProperties::GetTextureFormatAtomic(IGpuAccessor& gpuAccessor, std::int32_t handle,
                                                       std::int32_t cbufSlot)
{
    TextureFormat format = gpuAccessor.QueryTextureFormat(handle, cbufSlot);
    if (format == TextureFormat::R32Uint || format == TextureFormat::R32Sint)
    {
        return format;
    }
    gpuAccessor.Log("Unsupported format for texture " + std::to_string(handle) + ": " +
                    Common::EnumToString(format) + ".");
    // The fallback comes back like a regular result, so the log entry is what tells of the
    // replacement.
    return TextureFormat::R32Sint;
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
