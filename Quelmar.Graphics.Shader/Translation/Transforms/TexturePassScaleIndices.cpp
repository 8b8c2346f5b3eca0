/*
 * Collects the constant operands that carry render-scale array indices and fills them in late,
 * when the descriptor lists are final. Add queues an operand with its binding, and Resolve looks
 * each one up, writes it and empties the queue. IndexOf answers the same lookup at once without
 * touching the queue.
 */
#include "Quelmar.Graphics.Shader/Translation/Transforms/TexturePassScaleIndices.h"

#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

namespace
{

// Images are numbered after the textures: with singleTextures 3, the image at position 1 gets 3 +
// 1 = 4. A missing image returns -1 before the offset is added, since -1 + 3 would look like a
// real index.
std::int32_t IndexIn(const std::vector<TextureDescriptor>& textures, const std::vector<TextureDescriptor>& images,
                     std::int32_t singleTextures, std::int32_t binding, bool isImage)
{
    if (!isImage)
    {
        return ResourceManager::FindDescriptorIndex(textures, binding);
    }
    std::int32_t position = ResourceManager::FindDescriptorIndex(images, binding);
    return position < 0 ? -1 : singleTextures + position;
}

} // namespace

void TexturePassScaleIndices::Add(IntermediateRepresentation::Operand* index, std::int32_t binding, bool isImage)
{
    // Resolve writes through this pointer later, so the operand must still be alive then.
    entries_.push_back(Entry{index, binding, isImage});
}

void TexturePassScaleIndices::Resolve(const ResourceManager& resources)
{
    if (entries_.empty())
    {
        return;
    }
    const std::vector<TextureDescriptor> textures = resources.GetTextureDescriptors(true);
    const std::vector<TextureDescriptor> images = resources.GetImageDescriptors(true);
    const auto singleTextures = static_cast<std::int32_t>(resources.GetTextureDescriptors(false).size());
    for (const Entry& entry : entries_)
    {
        std::int32_t index = IndexIn(textures, images, singleTextures, entry.Binding, entry.IsImage);
        // A texture without an entry reads none: the helpers treat an index
        // past the array as unscaled.
        entry.Index->Value = index < 0 ? SupportBuffer::RenderScaleCount : index;
    }
    entries_.clear();
}

std::int32_t TexturePassScaleIndices::IndexOf(const ResourceManager& resources, std::int32_t binding, bool isImage)
{
    const auto singleTextures = static_cast<std::int32_t>(resources.GetTextureDescriptors(false).size());
    return IndexIn(resources.GetTextureDescriptors(true), resources.GetImageDescriptors(true), singleTextures,
                   binding, isImage);
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
