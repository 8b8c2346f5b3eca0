/*
 * Answers a translator's requests for constant buffers, storage buffers, textures and images by
 * handing out host bindings, and writes the matching declaration into the shader properties as it
 * goes. The first request for a resource goes to the GPU accessor and the answer is stored in a
 * slot array or an ordered map, so later requests get the same binding. Texture entries also
 * gather type and usage flags over their uses and are declared again each time. The descriptor
 * getters read the same stored state, so they describe what has been requested up to that moment
 * and belong after translation. Memories, and the reserved resources of vertex and geometry
 * programs run as compute, are declared through separate calls.
 */
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/TextureUseCheck.h"

#include "Quelmar.Common/BitUtils.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/StructuredIr/BufferDefinition.h"
#include "Quelmar.Graphics.Shader/StructuredIr/MemoryDefinition.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructureType.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/TextureDefinition.h"
#include "Quelmar.Graphics.Shader/Translation/AttributeUsage.h"
#include "Quelmar.Graphics.Shader/VertexInfoBuffer.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace Quelmar::Graphics::Shader::Translation
{

using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::TextureFlags;
using StructuredIr::BufferDefinition;
using StructuredIr::BufferLayout;
using StructuredIr::MemoryDefinition;
using StructuredIr::StructureField;
using StructuredIr::StructureType;

namespace
{

// Marks a slot whose binding has not been asked for. Zero cannot serve, since it is a real binding
// number: the support buffer has it.
constexpr SetBindingPair Unbound{-1, -1};

// In bytes, like the sizes passed in: 128 bytes become 32 words.
constexpr std::int32_t DefaultLocalMemorySize = 128;
constexpr std::int32_t DefaultSharedMemorySize = 4096;

// Set of the buffers and textures reserved for running as compute.
constexpr std::int32_t VertexInfoSet = 0;
// The set numbers differ by kind of resource, so a reserved storage buffer and a reserved texture
// may have equal binding numbers without meeting in one set.
constexpr std::int32_t ReservedStorageBufferSet = 1;
constexpr std::int32_t ReservedTextureSet = 2;

// Wraps one array in a structure whose field is named "data". Storage buffers here pass a length
// of 0, constant buffers their fixed vector count.
std::shared_ptr<const StructureType> SingleFieldStructure(AggregateType type, std::int32_t arrayLength)
{
    return std::make_shared<const StructureType>(std::vector<StructureField>{{type, "data", arrayLength}});
}

// Upper-case hexadecimal without prefix; negative values show their 32-bit
// pattern.
std::string ToHex(std::int32_t value)
{
    // Eight digits and the terminator, enough for any 32-bit value: -1 gives FFFFFFFF and 26 gives
    // 1A.
    char text[9];
    std::snprintf(text, sizeof(text), "%X", static_cast<unsigned>(static_cast<std::uint32_t>(value)));
    return text;
}

// A single, non-separate buffer texture in the reserved set, with no format and no usage flags.
TextureDefinition BufferTexture(std::string name, std::int32_t binding)
{
    return TextureDefinition{
        std::move(name),        ReservedTextureSet,      binding, 1, SamplerType::TextureBuffer,
        TextureFormat::Unknown, TextureUsageFlags::None, false};
}

} // namespace

// Takes in each field that equality compares, so equal keys hash alike. When a field is added to
// TextureInfo, mix it in here too, or keys differing in that field alone will collide.
std::size_t ResourceManager::TextureInfoHash::operator()(const TextureInfo& info) const
{
    std::uint64_t hash = static_cast<std::uint32_t>(info.CbufSlot);
    // Multiplying before adding makes the position of a field count, so swapping the values of two
    // fields changes the hash.
    auto mix = [&hash](std::uint64_t value) { hash = hash * 0x9E3779B97F4A7C15ull + value; };
    mix(static_cast<std::uint32_t>(info.Handle));
    mix(static_cast<std::uint32_t>(info.ArrayLength));
    mix(info.Separate ? 1u : 0u);
    mix(static_cast<std::uint32_t>(info.Type));
    mix(static_cast<std::uint32_t>(info.Format));
    // Folds the upper half into the lower one, so the upper bits still count where size_t has 32
    // bits.
    return static_cast<std::size_t>(hash ^ (hash >> 32));
}

ResourceManager::ResourceManager(ShaderStage stage, IGpuAccessor& gpuAccessor,
                                 ResourceReservations reservations)
    : gpuAccessor_(&gpuAccessor), stage_(stage), stagePrefix_(GetShaderStagePrefix(stage)),
      reservations_(std::move(reservations))
{
    // The getters ask the accessor when they find a negative binding, so both arrays must start
    // out unbound.
    constantBufferBindings_.fill(Unbound);
    storageBufferBindings_.fill(Unbound);

    properties_.AddOrUpdateConstantBuffer(
        0, BufferDefinition{"support_buffer", SupportBuffer::GetStructureType(), BufferLayout::Std140, 0, 0});
}

std::string ResourceManager::GetShaderStagePrefix(ShaderStage stage)
{
    // The prefix starts the names of guest buffers, textures and images, so one slot is named
    // differently in each stage: constant buffer 3 is vp_c3 in a vertex program and fp_c3 in a
    // fragment program.
    switch (stage)
    {
    case ShaderStage::Compute:
        return "cp";
    case ShaderStage::Vertex:
        return "vp";
    case ShaderStage::TessellationControl:
        return "tcp";
    case ShaderStage::TessellationEvaluation:
        return "tep";
    case ShaderStage::Geometry:
        return "gp";
    case ShaderStage::Fragment:
        return "fp";
    default:
        return "invalid";
    }
}

std::int32_t ResourceManager::CasAttemptsMemoryId()
{
    // A negative id means not declared yet. Later calls return the stored id, so all users share
    // one counter and a program that never asks has no such memory.
    if (casAttemptsMemoryId_ < 0)
    {
        casAttemptsMemoryId_ = AddMemoryDefinition("cas_attempts", AggregateType::U32, 1);
    }
    return casAttemptsMemoryId_;
}

std::int32_t ResourceManager::ThreadEndedMemoryId()
{
    // Declared on demand in the same way, so the function that sets the word and the callers that
    // test it get the same memory.
    if (threadEndedMemoryId_ < 0)
    {
        threadEndedMemoryId_ = AddMemoryDefinition("thread_ended", AggregateType::U32, 1);
    }
    return threadEndedMemoryId_;
}

void ResourceManager::SetCurrentLocalMemory(std::int32_t size, bool isUsed)
{
    if (!isUsed)
    {
        // Resets the id, so a memory set by an earlier call is no longer reported as the current
        // one.
        localMemoryId_ = -1;
        return;
    }
    if (size <= 0)
    {
        size = DefaultLocalMemorySize;
    }
    // The memory is an array of 32-bit words, so a partial word at the end needs a whole element:
    // 130 bytes give 33 words.
    std::int32_t words = Common::BitUtils::DivRoundUp(size, 4);
    localMemoryId_ = properties_.AddLocalMemory(
        MemoryDefinition{"local_memory", AggregateType::U32 | AggregateType::Array, words});
}

void ResourceManager::SetCurrentSharedMemory(std::int32_t size, bool isUsed)
{
    if (!isUsed)
    {
        sharedMemoryId_ = -1;
        return;
    }
    // Replaces a missing size before the division, which would otherwise give an array of no
    // elements for 0.
    if (size <= 0)
    {
        size = DefaultSharedMemorySize;
    }
    std::int32_t words = Common::BitUtils::DivRoundUp(size, 4);
    sharedMemoryId_ = properties_.AddSharedMemory(
        MemoryDefinition{"shared_memory", AggregateType::U32 | AggregateType::Array, words});
}

std::int32_t ResourceManager::AddMemoryDefinition(const std::string& name, AggregateType type,
                                                  std::int32_t arrayLength)
{
    // These memories go to the same place as "local_memory", not to the shared ones, so their ids
    // must be used as local memory ids.
    return properties_.AddLocalMemory(MemoryDefinition{name, type, arrayLength});
}

// Uses the stage it is given, not the stored one. A stage other than vertex or geometry gets the
// vertex data array alone, and the ids belonging to the stage not chosen stay as they were.
void ResourceManager::SetVertexAsComputeLocalMemories(ShaderStage stage, InputTopology inputTopology)
{
    // Holds the outputs of one invocation, so its length comes from the reservations and must
    // agree with the output layout they describe.
    localVertexDataMemoryId_ =
        AddMemoryDefinition("local_vertex_data", AggregateType::FP32 | AggregateType::Array,
                            reservations_.OutputSizePerInvocation());

    if (stage == ShaderStage::Vertex)
    {
        localVertexIndexVertexRateMemoryId_ =
            AddMemoryDefinition("local_vertex_index_vr", AggregateType::U32, 1);
        localVertexIndexInstanceRateMemoryId_ =
            AddMemoryDefinition("local_vertex_index_ir", AggregateType::U32, 1);
    }
    else if (stage == ShaderStage::Geometry)
    {
        // One element for each vertex of the input primitive, which is why the topology is needed
        // here.
        localTopologyRemapMemoryId_ =
            AddMemoryDefinition("local_topology_remap", AggregateType::U32 | AggregateType::Array,
                                InputTopologyExtensions::GetInputVertexCount(inputTopology));
        localGeometryOutputVertexCountMemoryId_ =
            AddMemoryDefinition("local_geometry_output_vertex", AggregateType::U32, 1);
        localGeometryOutputIndexCountMemoryId_ =
            AddMemoryDefinition("local_geometry_output_index", AggregateType::U32, 1);
    }
}

// Each resource takes its binding from the reservations, not from the accessor, and is recorded
// under the same binding number that its definition carries. The two must stay equal.
void ResourceManager::DeclareAsComputeResources(const AttributeUsage& attributeUsage,
                                                InputTopology inputTopology)
{
    const ResourceReservations& r = reservations_;

    properties_.AddOrUpdateConstantBuffer(r.VertexInfoConstantBufferBinding(),
                                          BufferDefinition{"vb_info", VertexInfoBuffer::GetStructureType(),
                                                           BufferLayout::Std140, VertexInfoSet,
                                                           r.VertexInfoConstantBufferBinding()});

    // The structure is immutable, so the vertex output and the geometry vertex output can share
    // this one object.
    auto floatData = SingleFieldStructure(AggregateType::FP32 | AggregateType::Array, 0);

    properties_.AddOrUpdateStorageBuffer(r.VertexOutputStorageBufferBinding(),
                                         BufferDefinition{"vertex_output", floatData, BufferLayout::Std430,
                                                          ReservedStorageBufferSet,
                                                          r.VertexOutputStorageBufferBinding()});

    if (stage_ == ShaderStage::Vertex)
    {
        properties_.AddOrUpdateTexture(BufferTexture("ib_data", r.IndexBufferTextureBinding()));

        for (std::int32_t location = 0; location < 32; location++)
        {
            // A location keeps its own offset from the base binding even when lower ones are
            // unused. With a mask of binary 101, vb_data0 is declared at the base and vb_data2 at
            // the base plus 2, and the number between them stays free.
            if ((attributeUsage.UsedInputAttributes >> location) & 1u)
            {
                properties_.AddOrUpdateTexture(BufferTexture("vb_data" + std::to_string(location),
                                                             r.VertexBufferTextureBaseBinding() + location));
            }
        }
    }
    else if (stage_ == ShaderStage::Geometry)
    {
        properties_.AddOrUpdateTexture(BufferTexture("trb_data", r.TopologyRemapBufferTextureBinding()));

        properties_.AddOrUpdateStorageBuffer(r.GeometryVertexOutputStorageBufferBinding(),
                                             BufferDefinition{"geometry_vb_output", floatData,
                                                              BufferLayout::Std430, ReservedStorageBufferSet,
                                                              r.GeometryVertexOutputStorageBufferBinding()});

        // Indices are unsigned words, so this buffer needs its own structure instead of the float
        // one.
        properties_.AddOrUpdateStorageBuffer(
            r.GeometryIndexOutputStorageBufferBinding(),
            BufferDefinition{
                "geometry_ib_output", SingleFieldStructure(AggregateType::U32 | AggregateType::Array, 0),
                BufferLayout::Std430, ReservedStorageBufferSet, r.GeometryIndexOutputStorageBufferBinding()});
    }

    SetVertexAsComputeLocalMemories(stage_, inputTopology);
}

std::int32_t ResourceManager::GetConstantBufferBinding(std::int32_t slot)
{
    // Checked before the slot is used as an array index; a negative slot would turn into a huge
    // index in the cast below.
    if (slot < 0 || slot >= ConstantBufferSlotCount)
    {
        throw Common::ArgumentOutOfRangeException("slot");
    }

    // A reference, so the accessor's answer assigned below is stored in the array and the next
    // call for this slot skips the request.
    SetBindingPair& pair = constantBufferBindings_[static_cast<std::size_t>(slot)];
    if (pair.Binding < 0)
    {
        pair = gpuAccessor_->CreateConstantBufferBinding(slot);
        AddNewConstantBuffer(pair.SetIndex, pair.Binding, stagePrefix_ + "_c" + std::to_string(slot));
    }
    return pair.Binding;
}

void ResourceManager::AddNewConstantBuffer(std::int32_t setIndex, std::int32_t binding,
                                           const std::string& name)
{
    // 4096 vectors of 16 bytes each make 65536 bytes. Std140 lays out array elements in steps of
    // 16 bytes, so four-float vectors are packed without gaps.
    auto type = SingleFieldStructure(AggregateType::FP32 | AggregateType::Vector4 | AggregateType::Array,
                                     ConstantBufferVectorCount);
    properties_.AddOrUpdateConstantBuffer(
        binding, BufferDefinition{name, std::move(type), BufferLayout::Std140, setIndex, binding});
}

std::int32_t ResourceManager::GetConstantBufferSlotOfBinding(std::int32_t binding) const
{
    // Slots without a binding hold -1, which must not match a query for -1.
    if (binding < 0)
    {
        return -1;
    }
    for (std::int32_t slot = 0; slot < ConstantBufferSlotCount; slot++)
    {
        if (constantBufferBindings_[static_cast<std::size_t>(slot)].Binding == binding)
        {
            return slot;
        }
    }
    return -1;
}

bool ResourceManager::TryGetConstantBufferSlot(std::int32_t binding, std::int32_t& slot) const
{
    std::int32_t found = GetConstantBufferSlotOfBinding(binding);
    // Slot 0 is also a valid result, so callers must test the return value and not the slot.
    slot = found < 0 ? 0 : found;
    return found >= 0;
}

// Having a binding is not enough to be described to the host: GetConstantBufferDescriptors also
// requires this mark. A binding that belongs to no slot can be marked, but yields no descriptor.
void ResourceManager::MarkConstantBufferBindingUsed(std::int32_t binding)
{
    usedConstantBufferBindings_.Add(binding);
}

bool ResourceManager::TryGetStorageBufferBinding(std::int32_t sbCbSlot, std::int32_t sbCbOffset, bool write,
                                                 std::int32_t& binding)
{
    // Packs the place of the buffer's address into one key: slot 3 and offset 0x110 give 0x30110.
    // Slots must fit 8 bits and offsets 16 bits, since higher bits are dropped and would make
    // different places share a key.
    std::int32_t key = static_cast<std::int32_t>(((static_cast<std::uint32_t>(sbCbSlot) & 0xFFu) << 16) |
                                                 (static_cast<std::uint32_t>(sbCbOffset) & 0xFFFFu));

    std::int32_t slot;
    if (const std::int32_t* existing = storageBufferSlots_.TryGetValue(key))
    {
        slot = *existing;
    }
    else
    {
        // No entry is removed here, so the count is the next free slot. The limit is tested before
        // anything is added, so a refused request leaves no trace, while places already known
        // still succeed when the table is full.
        slot = static_cast<std::int32_t>(storageBufferSlots_.Count());
        if (slot >= StorageBufferSlotCount)
        {
            binding = 0;
            return false;
        }
        storageBufferSlots_.TryAdd(key, slot);
    }

    SetBindingPair& pair = storageBufferBindings_[static_cast<std::size_t>(slot)];
    if (pair.Binding < 0)
    {
        pair = gpuAccessor_->CreateStorageBufferBinding(slot);
        AddNewStorageBuffer(pair.SetIndex, pair.Binding, stagePrefix_ + "_s" + std::to_string(slot));
    }

    if (write)
    {
        // The shifted one must be 64 bits wide, as slots go up to 63. The bit stays set, so one
        // write marks the buffer as written whatever reads follow.
        storageBufferWriteMask_ |= std::uint64_t{1} << slot;
    }

    binding = pair.Binding;
    return true;
}

void ResourceManager::AddNewStorageBuffer(std::int32_t setIndex, std::int32_t binding,
                                          const std::string& name)
{
    properties_.AddOrUpdateStorageBuffer(
        binding, BufferDefinition{name, SingleFieldStructure(AggregateType::U32 | AggregateType::Array, 0),
                                  BufferLayout::Std430, setIndex, binding});
}

SetBindingPair ResourceManager::GetTextureOrImageBinding(Instruction inst, SamplerType type,
                                                         TextureFormat format, TextureFlags flags,
                                                         std::int32_t cbufSlot, std::int32_t handle,
                                                         std::int32_t arrayLength, bool separate)
{
    bool isImage = InstructionExtensions::IsImage(inst);
    bool isWrite = InstructionExtensions::IsImageStore(inst);
    // A query does not settle the sampler type, so the type it names is kept provisionally until
    // another kind of instruction uses the entry.
    bool accurateType = !InstructionExtensions::IsTextureQuery(inst);

    // Integer coordinates and queried sizes are counted in texels, so they depend on the
    // resolution scale. Images count as needing it whatever their flags.
    bool needsScale = isImage || HasFlag(flags, TextureFlags::IntCoords) ||
                      InstructionExtensions::Opcode(inst) == Instruction::TextureQuerySize;
    bool coherent = HasFlag(flags, TextureFlags::Coherent);

    if (!isImage)
    {
        // Clears the format before the key is built; otherwise one texture used with two formats
        // would get two entries and two bindings.
        format = TextureFormat::Unknown;
    }

    // A separate sampler has no type and so no dimensions; the 0 avoids asking for them.
    std::int32_t dimensions = type == SamplerType::None ? 0 : SamplerTypeExtensions::GetDimensions(type);
    TextureMap& map = isImage ? images_ : textures_;

    TextureUsageFlags usageFlags = TextureUsageFlags::None;
    if (needsScale)
    {
        usageFlags |= TextureUsageFlags::NeedsScaleValue;

        // Resolution scaling is only implemented for single, read-only 2D
        // resources of these stages.
        bool scalableStage = stage_ == ShaderStage::Compute || stage_ == ShaderStage::Vertex ||
                             stage_ == ShaderStage::Fragment;
        // A read-only 2D image in a fragment program gets NeedsScaleValue alone; the same image
        // being stored to gets ResScaleUnsupported as well.
        if (!scalableStage || arrayLength != 1 || isWrite || dimensions != 2)
        {
            usageFlags |= TextureUsageFlags::ResScaleUnsupported;
        }
    }
    if (isWrite)
    {
        usageFlags |= TextureUsageFlags::ImageStore;
    }
    if (coherent)
    {
        usageFlags |= TextureUsageFlags::ImageCoherent;
    }

    // Single textures share one entry whatever type each use names.
    TextureInfo key{cbufSlot, handle, arrayLength, separate, arrayLength > 1 ? type : SamplerType::None,
                    format};

    TextureMeta meta;
    if (TextureMeta* existing = map.TryGetValue(key))
    {
        // The first type from a non-query instruction wins for good; the
        // flags accumulate.
        if (!existing->AccurateType)
        {
            // While queries are all that has been seen, each new use replaces the type. A query
            // naming 2D followed by a sample naming a cube leaves a cube, and a later sample
            // naming 2D changes nothing.
            existing->AccurateType = accurateType;
            existing->Type = type;
        }
        existing->UsageFlags |= usageFlags;
        // Copied after the update, so the declaration below sees the merged type and flags.
        meta = *existing;
    }
    else
    {
        // The mask removes modifier bits before the comparison. Only the first use decides this:
        // the binding is not requested again if a later use corrects the type.
        bool isBuffer = (type & SamplerType::Mask) == SamplerType::TextureBuffer;
        SetBindingPair pair = isImage ? gpuAccessor_->CreateImageBinding(arrayLength, isBuffer)
                                      : gpuAccessor_->CreateTextureBinding(arrayLength, isBuffer);
        meta = TextureMeta{pair.SetIndex, pair.Binding, accurateType, type, usageFlags};
        map.TryAdd(key, meta);
    }

    // Declare what the entry has become over all its uses, so the declared
    // type agrees with the reported one and no earlier use's flags are lost.
    std::string name =
        stagePrefix_ + "_" + GetTextureName(isImage, meta.Type, format, cbufSlot, handle, arrayLength);
    // A type no host has (only encodings no guest compiler writes make one)
    // is declared in the nearest form a host has; its uses read zero.
    TextureDefinition definition{std::move(name), meta.Set, meta.Binding,    arrayLength,
                                 TextureUseCheck::HostForm(meta.Type), format, meta.UsageFlags, separate};
    // Runs on repeated uses too, because the type or flags may have changed since the entry was
    // last declared.
    if (isImage)
    {
        properties_.AddOrUpdateImage(std::move(definition));
    }
    else
    {
        properties_.AddOrUpdateTexture(std::move(definition));
    }

    return SetBindingPair{meta.Set, meta.Binding};
}

// Builds the name after the stage prefix from kind, place and format. A single texture with its
// handle at word 0x1A of constant buffer 2 gives t_cb2_1A, so its full name in a vertex program is
// vp_t_cb2_1A.
std::string ResourceManager::GetTextureName(bool isImage, SamplerType type, TextureFormat format,
                                            std::int32_t cbufSlot, std::int32_t handle,
                                            std::int32_t arrayLength)
{
    std::string prefix = isImage ? "i" : "t";
    // Arrays of different types at one place are separate entries, so the type must tell their
    // names apart. Single textures leave it out, as their uses share one entry.
    if (arrayLength != 1 && type != SamplerType::None)
    {
        prefix += SamplerTypeExtensions::GetShortTypeName(type);
    }

    std::string location =
        cbufSlot < 0 ? "_tcb_" + ToHex(handle) : "_cb" + std::to_string(cbufSlot) + "_" + ToHex(handle);

    if (isImage)
    {
        // Images of different formats at one place have separate entries, so the format is part of
        // the name.
        return prefix + location + "_" + TextureFormatExtensions::ToGlslFormat(format);
    }
    if (type == SamplerType::None)
    {
        // A separate sampler.
        return "s" + location;
    }
    return prefix + location;
}

// Takes the array length from the key of the first entry found. Texture and image bindings are
// searched apart, so isImage must match the kind of binding; an unknown binding gives false.
bool ResourceManager::IsArrayOfTexturesOrImages(std::int32_t binding, bool isImage) const
{
    for (const auto& entry : isImage ? images_ : textures_)
    {
        if (entry.Value.Binding == binding)
        {
            return entry.Key.ArrayLength != 1;
        }
    }
    return false;
}

std::vector<BufferDescriptor> ResourceManager::GetConstantBufferDescriptors() const
{
    std::vector<BufferDescriptor> descriptors;
    for (std::int32_t slot = 0; slot < ConstantBufferSlotCount; slot++)
    {
        const SetBindingPair& pair = constantBufferBindings_[static_cast<std::size_t>(slot)];
        // The first test skips slots never requested, the second those requested but not marked
        // used.
        if (pair.Binding >= 0 && usedConstantBufferBindings_.Contains(pair.Binding))
        {
            descriptors.push_back(
                BufferDescriptor{pair.SetIndex, pair.Binding, static_cast<std::uint8_t>(slot), 0, 0, 0});
        }
    }
    return descriptors;
}

std::vector<BufferDescriptor> ResourceManager::GetStorageBufferDescriptors() const
{
    std::vector<BufferDescriptor> descriptors;
    // Slots were numbered as entries were added, so walking the map in insertion order also gives
    // rising slot numbers.
    for (const auto& entry : storageBufferSlots_)
    {
        std::int32_t slot = entry.Value;
        const SetBindingPair& pair = storageBufferBindings_[static_cast<std::size_t>(slot)];
        if (pair.Binding < 0)
        {
            // The slot is recorded before its binding is requested, so an entry can exist without
            // a valid binding and then has nothing to describe.
            continue;
        }
        std::uint32_t key = static_cast<std::uint32_t>(entry.Key);
        bool written = ((storageBufferWriteMask_ >> slot) & 1u) != 0;
        // Undoes the packing of the key: 0x30110 gives back slot 3 and offset 0x110, telling the
        // host where to find the buffer's address.
        descriptors.push_back(BufferDescriptor{pair.SetIndex, pair.Binding, static_cast<std::uint8_t>(slot),
                                               static_cast<std::uint8_t>((key >> 16) & 0xFFu),
                                               static_cast<std::uint16_t>(key & 0xFFFFu),
                                               written ? BufferDescriptor::WrittenFlag : std::uint8_t{0}});
    }
    return descriptors;
}

std::vector<TextureDescriptor> ResourceManager::GetTextureDescriptors(bool includeArrays) const
{
    return GetDescriptors(textures_, includeArrays);
}

std::vector<TextureDescriptor> ResourceManager::GetImageDescriptors(bool includeArrays) const
{
    return GetDescriptors(images_, includeArrays);
}

std::vector<TextureDescriptor> ResourceManager::GetDescriptors(const TextureMap& map, bool includeArrays)
{
    auto describe = [](const TextureInfo& info, const TextureMeta& meta)
    {
        // The type comes from the entry's data, because the key of a single texture holds None.
        // The format comes from the key, which is its sole place.
        return TextureDescriptor{meta.Set,    meta.Binding,     meta.Type,     info.Format,    info.CbufSlot,
                                 info.Handle, info.ArrayLength, info.Separate, meta.UsageFlags};
    };

    std::vector<TextureDescriptor> descriptors;
    bool hasArrays = false;
    for (const auto& entry : map)
    {
        if (entry.Key.ArrayLength <= 1)
        {
            descriptors.push_back(describe(entry.Key, entry.Value));
        }
        else
        {
            hasArrays = true;
        }
    }

    // Arrays follow all single entries, so the index of a single entry is the same whether or not
    // arrays are included.
    if (includeArrays && hasArrays)
    {
        for (const auto& entry : map)
        {
            if (entry.Key.ArrayLength > 1)
            {
                descriptors.push_back(describe(entry.Key, entry.Value));
            }
        }
    }
    return descriptors;
}

// The index fits the very list passed in, so look up a binding in the texture or image list it
// came from, built with the same includeArrays choice if arrays matter.
std::int32_t ResourceManager::FindDescriptorIndex(std::span<const TextureDescriptor> descriptors,
                                                  std::int32_t binding)
{
    for (std::size_t i = 0; i < descriptors.size(); i++)
    {
        if (descriptors[i].Binding == binding)
        {
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

} // namespace Quelmar::Graphics::Shader::Translation
