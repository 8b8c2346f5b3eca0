#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/SamplerType.h"

#include <span>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation
{

class ResourceManager;

// Every use of a single texture or image shares one declaration, whose
// type is that of one of its uses. A guest program that uses one handle
// with two shapes (a cube map here, a 2D texture there) would leave the
// other uses with coordinates the declared type does not take, which no
// host accepts. Such a use reads zero and writes nothing, with a note; so
// does a use of a type no host has (a 3D texture with depth comparison,
// say), a gather from a texture that is neither 2D nor a cube map and a
// texel fetch from a cube map, which only encodings a guest compiler never
// writes produce. A sample-count query of a texture declared without
// samples reads 1, which hosts answer for multisampled images only.
class TextureUseCheck
{
public:
    TextureUseCheck() = delete;

    // The type itself when a host has it; otherwise the type without the
    // flags its dimension cannot take (3D and buffer textures have no
    // arrays or depth comparison, only 2D ones are multisampled, and a
    // multisampled texture has no depth comparison).
    static SamplerType HostForm(SamplerType type);

    // Runs once every function is final, so the declarations are too.
    // `comparisonIsShape` for a target whose samplers either compare depth
    // or do not (GLSL): a use that differs from its declaration in that
    // reads zero too.
    static void Run(std::span<IntermediateRepresentation::Function* const> functions,
                    const ResourceManager& resources, IGpuAccessor& gpuAccessor, bool comparisonIsShape);
};

} // namespace Quelmar::Graphics::Shader::Translation
