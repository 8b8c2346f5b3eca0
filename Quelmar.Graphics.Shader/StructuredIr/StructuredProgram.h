#pragma once

#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"

#include <span>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{
class Function;
class Operand;
class Operation;
} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation

namespace Quelmar::Graphics::Shader::Translation
{
class AttributeUsage;
class ResourceManager;
class ShaderDefinitions;
} // namespace Quelmar::Graphics::Shader::Translation

namespace Quelmar::Graphics::Shader::StructuredIr
{

class AstBlock;
class StructuredProgramContext;

// Turns the IR functions of a translation into the structured program both
// code generators read.
class StructuredProgram
{
public:
    StructuredProgram() = delete;

    // For each function in order: removes its phis (rewriting the IR in
    // place, new IR in the current arena), structures its blocks into If and
    // DoWhile blocks with gotos for the rest, eliminates the gotos and
    // propagates expressions. Records the inputs and outputs and helper
    // routines used, and marks every constant buffer read as used in the
    // resource manager. The functions must be in SSA form (each local
    // assigned once, every use dominated by its assignment), as the core's
    // SSA pass leaves them.
    static StructuredProgramInfo
    MakeStructuredProgram(std::span<IntermediateRepresentation::Function* const> functions,
                          const Translation::AttributeUsage& attributeUsage,
                          const Translation::ShaderDefinitions& definitions,
                          Translation::ResourceManager& resourceManager,
                          Translation::TargetLanguage targetLanguage, bool debugMode,
                          bool floatsInPreciseLocals = false);

private:
    static void AddOperation(StructuredProgramContext& context,
                             IntermediateRepresentation::Operation& operation,
                             Translation::TargetLanguage targetLanguage,
                             std::span<IntermediateRepresentation::Function* const> functions);
    static void RecordIo(StructuredProgramContext& context,
                         const IntermediateRepresentation::Operation& operation);
    static Translation::AggregateType GetVarTypeFromUses(StructuredProgramContext& context,
                                                         IntermediateRepresentation::Operand* dest);
    static Translation::AggregateType SearchVarTypeFromUses(StructuredProgramContext& context,
                                                            IntermediateRepresentation::Operand* dest);
    static void CheckLoopExits(const AstBlock* block, bool inLoop);
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
