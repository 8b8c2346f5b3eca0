/*
 * Declares a test shader's buffers, textures and images in the harness's Properties and builds
 * texture operation nodes in its node arena. The Add functions only register definitions, so they
 * must run before the harness generates the module that uses them. Texture registers nothing and
 * only returns a node, which the caller still has to put into the program and whose binding has to
 * match a declared texture or image.
 */
#include "ResourceFixtures.h"

#include "Quelmar.Graphics.Shader/StructuredIr/BufferDefinition.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/TextureDefinition.h"

#include <memory>
#include <vector>

namespace KorvaneTest
{

using namespace Quelmar::Graphics::Shader;
using StructuredIr::BufferDefinition;
using StructuredIr::BufferLayout;
using StructuredIr::StructureField;
using StructuredIr::StructureType;
using Translation::AggregateType;

namespace
{

// Both buffer kinds have this single field, so a load addresses it as field 0 and then an element.
// The length is 4096 for constant buffers, and 0 for storage buffers, where it stands for a
// run-time array.
std::shared_ptr<const StructureType> DataStructure(AggregateType type, std::int32_t length)
{
    return std::make_shared<const StructureType>(std::vector<StructureField>{{type, "data", length}});
}

} // namespace

void ResourceFixtures::AddSupportBuffer(SpirvTestHarness& h)
{
    // The structure comes from the shader library itself, so the member numbers a test finds in
    // the module are those of the real support buffer.
    h.Properties.AddOrUpdateConstantBuffer(
        0, BufferDefinition{"support_buffer", SupportBuffer::GetStructureType(), BufferLayout::Std140, 0, 0});
}

void ResourceFixtures::AddConstantBuffer(SpirvTestHarness& h, std::int32_t binding, const std::string& name)
{
    h.Properties.AddOrUpdateConstantBuffer(
        binding,
        BufferDefinition{
            name, DataStructure(AggregateType::FP32 | AggregateType::Vector4 | AggregateType::Array, 4096),
            BufferLayout::Std140, 0, binding});
}

void ResourceFixtures::AddStorageBuffer(SpirvTestHarness& h, std::int32_t binding, const std::string& name)
{
    h.Properties.AddOrUpdateStorageBuffer(
        binding, BufferDefinition{name, DataStructure(AggregateType::U32 | AggregateType::Array, 0),
                                  BufferLayout::Std430, 0, binding});
}

void ResourceFixtures::AddTexture(SpirvTestHarness& h, std::int32_t binding, SamplerType type,
                                  std::int32_t arrayLength, bool separate)
{
    TextureDefinition definition;
    // The name follows from the binding, so binding 2 gives "tex2" and textures at different
    // bindings have different names.
    definition.Name = "tex" + std::to_string(binding);
    definition.Set = 0;
    definition.Binding = binding;
    definition.ArrayLength = arrayLength;
    definition.Type = type;
    definition.Separate = separate;
    h.Properties.AddOrUpdateTexture(definition);
}

void ResourceFixtures::AddImage(SpirvTestHarness& h, std::int32_t binding, SamplerType type,
                                TextureFormat format, TextureUsageFlags flags, std::int32_t arrayLength)
{
    TextureDefinition definition;
    definition.Name = "img" + std::to_string(binding);
    definition.Set = 0;
    definition.Binding = binding;
    definition.ArrayLength = arrayLength;
    definition.Type = type;
    definition.Format = format;
    definition.Flags = flags;
    h.Properties.AddOrUpdateImage(definition);
}

StructuredIr::AstTextureOperation*
ResourceFixtures::Texture(SpirvTestHarness& h, SpirvTestHarness::IrInstruction inst, SamplerType type,
                          TextureFlags flags, std::int32_t binding,
                          std::initializer_list<SpirvTestHarness::IAstNode*> sources, std::int32_t index,
                          TextureFormat format, std::int32_t samplerBinding)
{
    std::vector<SpirvTestHarness::IAstNode*> list(sources);
    auto* operation = h.Info.NodeArena().New<AstTextureOperation>(
        inst, type, format, flags, 0, binding, 0, samplerBinding,
        std::span<SpirvTestHarness::IAstNode* const>(list.data(), list.size()),
        static_cast<std::int32_t>(list.size()));
    // Index is not among the constructor arguments above, so it is set on the finished node.
    operation->Index = index;
    return operation;
}

} // namespace KorvaneTest
