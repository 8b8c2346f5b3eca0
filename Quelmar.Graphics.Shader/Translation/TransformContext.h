#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/FeatureFlags.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"

#include <cstdint>
#include <span>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation
{

class HelperFunctionManager;
class ResourceManager;
class ShaderDefinitions;

namespace Transforms
{
class TexturePassScaleIndices;
}

// What the optimizer and the transform passes see of one function and its
// translation. It owns nothing: every pointer names an object owned by the
// translation, so copies of a context share them (a flag added to
// *UsedFeatures through one copy is seen through every other).
struct TransformContext
{
    // May be null where no helper functions can be generated.
    Translation::HelperFunctionManager* HelperFunctionManager = nullptr;
    std::span<IntermediateRepresentation::BasicBlock* const> Blocks;
    Translation::ShaderDefinitions* Definitions = nullptr;
    Translation::ResourceManager* ResourceManager = nullptr;
    IGpuAccessor* GpuAccessor = nullptr;
    // The translation options' graphics-API selector: 0 for the GLSL run.
    std::int32_t GraphicsApi = 0;
    Translation::TargetLanguage TargetLanguage = Translation::TargetLanguage::Glsl;
    ShaderStage Stage = ShaderStage::Compute;
    FeatureFlags* UsedFeatures = nullptr;
    // Where the texture pass leaves the render-scale indices for the end of
    // the translation; null writes them at once.
    Transforms::TexturePassScaleIndices* ScaleIndices = nullptr;
};

} // namespace Quelmar::Graphics::Shader::Translation
