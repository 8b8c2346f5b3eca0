#pragma once

#include "Quelmar.Graphics.Shader/CodeGen/Spirv/OperationResult.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SpirvDelegates.h"

#include <array>
#include <cstddef>

namespace Quelmar::Graphics::Shader::StructuredIr
{
class AstOperation;
}

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

class CodeGenContext;

// One IR operation to SPIR-V: appends the instructions to the context's
// current function and returns the value with its type, or
// OperationResult::Invalid() for operations without a value.
using InstructionGenerator = OperationResult (*)(CodeGenContext& context,
                                                 StructuredIr::AstOperation& operation);

// Turns structured-program operations into SPIR-V through a table indexed by
// the IR opcode. This class holds the dispatch and the shared operator forms
// that most arithmetic, logic, bit and comparison instructions go through;
// the generators with logic of their own live in SpecialInstructions,
// MemoryInstructions, TextureInstructions and ShadowInstructions.
class Instructions
{
public:
    static constexpr std::size_t TableSize = 121;

    // Runs the generator of the operation's opcode (type flags removed). An
    // opcode without a generator (control flow, copies) is a
    // NotImplementedException naming the instruction.
    static OperationResult Generate(CodeGenContext& context, StructuredIr::AstOperation& operation);

    // The table, built once: null where an opcode has no generator.
    static const std::array<InstructionGenerator, TableSize>& Table();

    // Shared forms. Operands are fetched in the type each form works on; the
    // flavour of a two-flavour form is FP64, then FP32 by the operation's
    // flags, else integer (S32).
    static OperationResult GenerateUnary(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                         const UnaryEmitter& emitF, const UnaryEmitter& emitI);
    static OperationResult GenerateUnaryBool(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                             const UnaryEmitter& emit);
    static OperationResult GenerateUnaryFP32(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                             const UnaryEmitter& emit);
    static OperationResult GenerateUnaryS32(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                            const UnaryEmitter& emit);
    static OperationResult GenerateBinary(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                          const BinaryEmitter& emitF, const BinaryEmitter& emitI);
    static OperationResult GenerateBinaryBool(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                              const BinaryEmitter& emit);
    static OperationResult GenerateBinaryS32(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                             const BinaryEmitter& emit);
    static OperationResult GenerateBinaryU32(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                             const BinaryEmitter& emit);
    static OperationResult GenerateTernary(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                           const TernaryEmitter& emitF, const TernaryEmitter& emitI);
    static OperationResult GenerateTernaryU32(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                              const TernaryEmitter& emit);
    static OperationResult GenerateBitfieldExtractS32(CodeGenContext& context,
                                                      StructuredIr::AstOperation& operation,
                                                      const TernaryEmitter& emit);
    static OperationResult GenerateBitfieldInsert(CodeGenContext& context,
                                                  StructuredIr::AstOperation& operation,
                                                  const QuaternaryEmitter& emit);
    static OperationResult GenerateCompare(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                           const BinaryEmitter& emitF, const BinaryEmitter& emitI);
    static OperationResult GenerateCompareU32(CodeGenContext& context, StructuredIr::AstOperation& operation,
                                              const BinaryEmitter& emit);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
