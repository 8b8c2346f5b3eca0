#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderHeader.h"
#include "Quelmar.Graphics.Shader/Translation/TranslationOptions.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Decoders
{
class Block;
class DecodedProgram;
} // namespace Quelmar::Graphics::Shader::Decoders

namespace Quelmar::Graphics::Shader::Translation
{

class EmitterContext;
class ResourceManager;

// The library's front door: decodes a guest program into a translation
// context, and emits the IR of its functions.
class Translator
{
public:
    // The IR of one guest function, in emission order.
    struct FunctionCode
    {
        std::vector<IntermediateRepresentation::Operation*> Code;
    };

    Translator() = delete;

    // Decodes the program the accessor serves from `address` (graphics
    // programs begin with the 80-byte header).
    static std::unique_ptr<TranslatorContext> DecodeShader(std::uint64_t address, IGpuAccessor& gpuAccessor,
                                                           TranslationOptions options);

    // Numbers the functions and emits each one's IR.
    static std::vector<FunctionCode> EmitShader(TranslatorContext& translatorContext, ResourceManager& resourceManager,
                                                Decoders::DecodedProgram& program, bool vertexAsCompute,
                                                bool initializeOutputs);

    // Emits the instructions of one block, with their guard predicates.
    static void EmitOps(EmitterContext& context, const Decoders::Block& block);

    // Header bytes of local memory: low + high + call stack / 32.
    static std::int32_t GetLocalMemorySize(const ShaderHeader& header);
    static ShaderDefinitions CreateComputeDefinitions(IGpuAccessor& gpuAccessor);
    static ShaderDefinitions CreateGraphicsDefinitions(IGpuAccessor& gpuAccessor, const ShaderHeader& header);

private:
    static void EmitOutputsInitialization(EmitterContext& context, const Decoders::DecodedProgram& program,
                                          ShaderStage stage);
};

} // namespace Quelmar::Graphics::Shader::Translation
