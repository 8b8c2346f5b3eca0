#pragma once

#include "Spv.Builder/Instruction.h"

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

// The declaration of one texture binding (or of a separate sampler, whose
// ImageType and SampledImageType are then the sampler type).
struct SamplerDeclaration
{
    Spv::Builder::Instruction* ImageType = nullptr;
    Spv::Builder::Instruction* SampledImageType = nullptr;
    // Pointer in UniformConstant to one element of the binding.
    Spv::Builder::Instruction* SampledImagePointerType = nullptr;
    // The variable.
    Spv::Builder::Instruction* Image = nullptr;
    // The binding is an array of textures (its length is not 1).
    bool IsIndexed = false;
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
