#pragma once

#include "Spv.Builder/Instruction.h"

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

// The declaration of one storage-image binding.
struct ImageDeclaration
{
    Spv::Builder::Instruction* ImageType = nullptr;
    // Pointer in UniformConstant to one element of the binding.
    Spv::Builder::Instruction* ImagePointerType = nullptr;
    // The variable.
    Spv::Builder::Instruction* Image = nullptr;
    // The binding is an array of images (its length is not 1).
    bool IsIndexed = false;
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
