#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/StorageKind.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>
#include <string>

namespace Quelmar::Graphics::Shader::StructuredIr
{
class AstOperation;
class AstTextureOperation;
} // namespace Quelmar::Graphics::Shader::StructuredIr

namespace Quelmar::Graphics::Shader::CodeGen::Glsl
{

class CodeGenContext;

// Expression text of memory, texture and image operations: storage
// references of loads, stores and atomics, image loads, stores and atomics,
// texture samples, fetches and gathers, and the texture queries.
class InstGenMemory
{
public:
    InstGenMemory() = delete;

    // What a load, store or atomic addresses, before its index sources.
    struct StorageTarget
    {
        // The variable (buffer.member, memory or I/O name).
        std::string Name;
        // Its whole type; the element type is the low byte.
        Translation::AggregateType Type = Translation::AggregateType::Invalid;
        // The first source after the ones naming the variable.
        std::int32_t NextSource = 0;
        // "gl_in" or "gl_out" for a built-in reached through the per-vertex
        // array, whose index is the source at NextSource; else null.
        const char* PerVertexArray = nullptr;
        // Words of a local or shared memory array, whose index (the source
        // at NextSource) comes from guest addresses; else 0.
        std::int32_t MemoryLength = 0;
    };

    // Whether the operation loads or stores an input or output its stage
    // does not have, or a user location past the one array a stage that
    // indexes its user attributes declares (such a load reads zero, such a
    // store does nothing).
    static bool IsUnavailableIo(const CodeGenContext& context, const StructuredIr::AstOperation& operation);
    // The storage kinds a load, store or atomic can address in GLSL.
    static bool IsAddressable(IntermediateRepresentation::StorageKind kind);
    // The variable the operation addresses; fails for non-constant variable
    // sources, unknown resources and kinds GLSL cannot address.
    static StorageTarget ResolveStorage(CodeGenContext& context, const StructuredIr::AstOperation& operation);

    static std::string GenerateLoadOrStore(CodeGenContext& context, const StructuredIr::AstOperation& operation,
                                           bool isStore);
    static std::string ImageLoadOrStore(CodeGenContext& context, const StructuredIr::AstOperation& operation);
    static std::string Lod(CodeGenContext& context, const StructuredIr::AstOperation& operation);
    static std::string TextureSample(CodeGenContext& context, const StructuredIr::AstOperation& operation);
    static std::string TextureQuerySamples(CodeGenContext& context, const StructuredIr::AstOperation& operation);
    static std::string TextureQuerySize(CodeGenContext& context, const StructuredIr::AstOperation& operation);

    // The texture (or texture and sampler pair) of the operation; reads the
    // array index sources from srcIndex on and advances it past them.
    static std::string GetSamplerName(CodeGenContext& context, const StructuredIr::AstTextureOperation& operation,
                                      std::int32_t& srcIndex);
    static std::string GetImageName(CodeGenContext& context, const StructuredIr::AstTextureOperation& operation,
                                    std::int32_t& srcIndex);

    // "." and the letter of "rgba" for index 0-3; others are an
    // ArgumentException.
    static std::string GetMask(std::int32_t index);
    // "." and the letters of "xyzw" for the bits of the mask; a mask
    // without bits, or with bits above the fourth, is an
    // InvalidOperationException.
    static std::string GetMaskMultiDest(std::int32_t mask);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Glsl
