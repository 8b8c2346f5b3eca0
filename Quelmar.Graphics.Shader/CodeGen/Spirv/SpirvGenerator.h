#pragma once

#include "Quelmar.Graphics.Shader/CodeGen/CodeGenParameters.h"

#include <cstdint>
#include <vector>

namespace Quelmar::Graphics::Shader::StructuredIr
{
class AstBlock;
class StructuredProgramInfo;
} // namespace Quelmar::Graphics::Shader::StructuredIr

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

class CodeGenContext;

// Turns a structured program into a SPIR-V 1.3 module: the module-level
// decisions (capabilities, extensions, models, entry point, execution
// modes), the function skeletons, and structured control flow. Operations go
// through Instructions, declarations through Declarations.
//
// Safe to call from several threads: the only shared state is the pair of
// builder pools, taken and given back under one lock.
class SpirvGenerator
{
public:
    // The module's bytes. Any error fails the whole generation: no partial
    // module is returned. May add the subgroup lane input to
    // info.IoDefinitions when the program uses the lane-dependent add.
    static std::vector<std::uint8_t> Generate(StructuredIr::StructuredProgramInfo& info,
                                              const CodeGenParameters& parameters);

    // One function of the program (index 0 is the entry point).
    static void Generate(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info,
                         std::int32_t functionIndex);

    // A function body.
    static void Generate(CodeGenContext& context, StructuredIr::AstBlock* block);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
