#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"

#include <cstdint>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation
{
class ResourceManager;
}

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

// Texture indices of the render-scale helper calls, filled in once every
// function of the translation has been optimised: an image's index counts
// the textures before it, and a later function may still add textures.
class TexturePassScaleIndices
{
public:
    // Makes `index` (a constant operand) take the index of the texture or
    // image at `binding` when Resolve runs.
    void Add(IntermediateRepresentation::Operand* index, std::int32_t binding, bool isImage);

    // Writes every pending index from the resource manager's final
    // descriptor lists.
    void Resolve(const ResourceManager& resources);

    // The position of the texture or image at `binding` in the render-scale
    // array as the descriptors stand now; -1 when there is none.
    static std::int32_t IndexOf(const ResourceManager& resources, std::int32_t binding, bool isImage);

private:
    struct Entry
    {
        IntermediateRepresentation::Operand* Index;
        std::int32_t Binding;
        bool IsImage;
    };

    std::vector<Entry> entries_;
};

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
