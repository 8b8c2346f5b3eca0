#pragma once

#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SamplerDeclaration.h"
#include "Spv.Builder/Instruction.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{
class AstOperation;
}

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

class CodeGenContext;

// The soft-shadow filter for explicit-level depth compares of 2D array
// shadow textures, and the recognition of the constant-buffer value that the
// support buffer's shadow spread scales.
class ShadowInstructions
{
public:
    // The shadow result (a 32-bit float) of an explicit-level depth compare
    // of a 2D array shadow texture: the soft-shadow filter when the support
    // buffer enables it, else the plain depth-compare sample.
    static Spv::Builder::Instruction*
    GeneratePcssSample(CodeGenContext& context, const SamplerDeclaration& declaration,
                       Spv::Builder::Instruction* sampledImage, Spv::Builder::Instruction* coordinates,
                       Spv::Builder::Instruction* depthReference, Spv::Builder::Instruction* levelOfDetail);
    // Whether an FP32 load is the constant-buffer value the shadow spread
    // scales.
    static bool IsShadowSpread(CodeGenContext& context, StructuredIr::AstOperation& operation);
    // value * shadow_spread.x of the support buffer.
    static Spv::Builder::Instruction* ScaleByShadowSpread(CodeGenContext& context,
                                                          Spv::Builder::Instruction* value);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
