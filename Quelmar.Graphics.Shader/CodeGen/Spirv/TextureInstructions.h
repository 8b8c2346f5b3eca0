#pragma once

#include "Quelmar.Graphics.Shader/CodeGen/Spirv/OperationResult.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SamplerDeclaration.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"
#include "Spv.Builder/Instruction.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::StructuredIr
{
class AstOperation;
class AstTextureOperation;
} // namespace Quelmar::Graphics::Shader::StructuredIr

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

class CodeGenContext;

// Generators of texture sampling, level-of-detail and size queries, and
// storage-image loads, stores and atomics.
class TextureInstructions
{
public:
    static OperationResult GenerateTextureSample(CodeGenContext& context,
                                                 StructuredIr::AstOperation& operation);
    static OperationResult GenerateLod(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateTextureQuerySamples(CodeGenContext& context,
                                                       StructuredIr::AstOperation& operation);
    static OperationResult GenerateTextureQuerySize(CodeGenContext& context,
                                                    StructuredIr::AstOperation& operation);
    static OperationResult GenerateImageLoad(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateImageStore(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateImageAtomic(CodeGenContext& context,
                                               StructuredIr::AstOperation& operation);

    // The combined image-sampler of a texture operation (built from the
    // image and its separate sampler when it has one). Array bindings take
    // their element index from the source at `sourceIndex`, which advances
    // past every source read.
    static Spv::Builder::Instruction* GenerateSampledImageLoad(CodeGenContext& context,
                                                               StructuredIr::AstTextureOperation& operation,
                                                               const SamplerDeclaration& declaration,
                                                               std::int32_t& sourceIndex);
    // The components of a four-component result that `mask` selects (bits 0
    // to 3), as `resultType`: a vector of them, or the one scalar.
    static Spv::Builder::Instruction* GetSwizzledResult(CodeGenContext& context,
                                                        Spv::Builder::Instruction* value,
                                                        Translation::AggregateType resultType,
                                                        std::int32_t mask);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
