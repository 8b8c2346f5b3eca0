/*
 * Declares static generators, one for each AST operation that needs its own way of being turned
 * into SPIR-V. They share one signature: the operation describes the work, the context receives
 * the instructions, and an OperationResult goes back to the caller. The class keeps nothing
 * between calls, so what a generator appends depends on the state of the context, such as its
 * current function, open block and loop targets. A block must be open before a call; the walk in
 * SpirvGenerator sees to that for each operation.
 */
#pragma once

#include "Quelmar.Graphics.Shader/CodeGen/Spirv/OperationResult.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{
class AstOperation;
}

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

class CodeGenContext;

// Generators of the operations that fit no shared operator form: calls and
// returns, discard, geometry emission, loop exits, barriers, subgroup
// operations, interlock, packing, multiply-high, conversions, bit scans,
// selection, vector extraction, the NaN test and comments.
class SpecialInstructions
{
public:
    // Function skeletons are declared before the first body is emitted, so a call may refer to a
    // function whose own body comes later. The skeletons take each argument as a pointer to
    // Function storage, which a call has to match.
    static OperationResult GenerateCall(CodeGenContext& context, StructuredIr::AstOperation& operation);
    // A return is a terminator: once it has ended the last block, the end of the function adds no
    // return of its own.
    static OperationResult GenerateReturn(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateDiscard(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateEmitVertex(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateEndPrimitive(CodeGenContext& context,
                                                StructuredIr::AstOperation& operation);
    // Break and continue end their block too. Their destinations are fixed before the loop body is
    // walked, because entering a DoWhile block creates the continue label and names the merge
    // label.
    static OperationResult GenerateLoopBreak(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateLoopContinue(CodeGenContext& context,
                                                StructuredIr::AstOperation& operation);
    static OperationResult GenerateBarrier(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateGroupMemoryBarrier(CodeGenContext& context,
                                                      StructuredIr::AstOperation& operation);
    static OperationResult GenerateMemoryBarrier(CodeGenContext& context,
                                                 StructuredIr::AstOperation& operation);
    // GroupNonUniformBallot is declared for each module, whatever its stage, so a ballot needs no
    // capability request of its own.
    static OperationResult GenerateBallot(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateVoteAll(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateVoteAllEqual(CodeGenContext& context,
                                                StructuredIr::AstOperation& operation);
    static OperationResult GenerateVoteAny(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateShuffle(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateShuffleDown(CodeGenContext& context,
                                               StructuredIr::AstOperation& operation);
    static OperationResult GenerateShuffleUp(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateShuffleXor(CodeGenContext& context, StructuredIr::AstOperation& operation);
    // When the program's helper mask contains SwizzleAdd, the SubgroupLaneId input is added before
    // the declarations are made, so the variable exists by the time a body is generated.
    static OperationResult GenerateSwizzleAdd(CodeGenContext& context, StructuredIr::AstOperation& operation);
    // The interlock capability and extension are declared only for fragment shaders on hosts that
    // support the interlock. An interlock instruction in any other module would make it invalid.
    static OperationResult GenerateFSIBegin(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateFSIEnd(CodeGenContext& context, StructuredIr::AstOperation& operation);
    // Float64 is declared only when the host supports it, and 64-bit float types in a module
    // depend on that capability.
    static OperationResult GeneratePackDouble2x32(CodeGenContext& context,
                                                  StructuredIr::AstOperation& operation);
    static OperationResult GeneratePackHalf2x16(CodeGenContext& context,
                                                StructuredIr::AstOperation& operation);
    static OperationResult GenerateUnpackDouble2x32(CodeGenContext& context,
                                                    StructuredIr::AstOperation& operation);
    static OperationResult GenerateUnpackHalf2x16(CodeGenContext& context,
                                                  StructuredIr::AstOperation& operation);
    // Signed and unsigned forms are separate because the high word differs: 0xFFFFFFFF times 1 has
    // a high word of 0xFFFFFFFF when signed (-1 times 1) and of 0 when unsigned.
    static OperationResult GenerateMultiplyHighS32(CodeGenContext& context,
                                                   StructuredIr::AstOperation& operation);
    static OperationResult GenerateMultiplyHighU32(CodeGenContext& context,
                                                   StructuredIr::AstOperation& operation);
    static OperationResult GenerateConvertFP32ToFP64(CodeGenContext& context,
                                                     StructuredIr::AstOperation& operation);
    static OperationResult GenerateConvertFP64ToFP32(CodeGenContext& context,
                                                     StructuredIr::AstOperation& operation);
    static OperationResult GenerateConvertFP32ToS32(CodeGenContext& context,
                                                    StructuredIr::AstOperation& operation);
    static OperationResult GenerateConvertFP32ToU32(CodeGenContext& context,
                                                    StructuredIr::AstOperation& operation);
    static OperationResult GenerateConvertFP64ToS32(CodeGenContext& context,
                                                    StructuredIr::AstOperation& operation);
    static OperationResult GenerateConvertFP64ToU32(CodeGenContext& context,
                                                    StructuredIr::AstOperation& operation);
    static OperationResult GenerateConvertS32ToFP32(CodeGenContext& context,
                                                    StructuredIr::AstOperation& operation);
    static OperationResult GenerateConvertS32ToFP64(CodeGenContext& context,
                                                    StructuredIr::AstOperation& operation);
    static OperationResult GenerateConvertU32ToFP32(CodeGenContext& context,
                                                    StructuredIr::AstOperation& operation);
    static OperationResult GenerateConvertU32ToFP64(CodeGenContext& context,
                                                    StructuredIr::AstOperation& operation);
    static OperationResult GenerateFindLSB(CodeGenContext& context, StructuredIr::AstOperation& operation);
    // Signed and unsigned scans agree while the top bit is clear and part on negative values, so
    // one cannot stand in for the other.
    static OperationResult GenerateFindMSBS32(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateFindMSBU32(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateConditionalSelect(CodeGenContext& context,
                                                     StructuredIr::AstOperation& operation);
    static OperationResult GenerateVectorExtract(CodeGenContext& context,
                                                 StructuredIr::AstOperation& operation);
    static OperationResult GenerateIsNan(CodeGenContext& context, StructuredIr::AstOperation& operation);
    static OperationResult GenerateComment(CodeGenContext& context, StructuredIr::AstOperation& operation);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
