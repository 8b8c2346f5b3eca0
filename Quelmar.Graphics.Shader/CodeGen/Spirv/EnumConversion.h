#pragma once

#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Spv.Builder/Specification.h"

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

// Shader stage to SPIR-V execution model.
class EnumConversion
{
public:
    // Count or any other value: InvalidOperationException.
    static Spv::Specification::ExecutionModel Convert(ShaderStage stage);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
