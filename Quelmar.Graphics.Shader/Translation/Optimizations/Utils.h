#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/INode.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"

#include <cstdint>
#include <initializer_list>

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

// Small IR queries shared by the optimisation and transform passes. Null
// nodes and operands are accepted and never match.
class Utils
{
public:
    Utils() = delete;

    // An operation Load from the Input storage kind.
    static bool IsInputLoad(const IntermediateRepresentation::INode* node);
    // As above, with exactly the two constant sources (variable, elemIndex).
    static bool IsInputLoad(const IntermediateRepresentation::INode* node,
                            IntermediateRepresentation::IoVariable ioVariable, std::int32_t elemIndex);

    // Equal type and value, and either one object or a constant (or
    // constant-buffer) operand, which compare by value.
    static bool IsSameOperand(const IntermediateRepresentation::Operand* x,
                              const IntermediateRepresentation::Operand* y);
    static bool AreAllSourcesEqual(const IntermediateRepresentation::Operation* x,
                                   const IntermediateRepresentation::Operation* y);
    // Every source is IsSameOperand with source 0; false for a node without
    // sources.
    static bool AreAllSourcesTheSameOperand(const IntermediateRepresentation::INode* node);

    // The conditional branch of the first predecessor that falls through
    // into the block, or null.
    static IntermediateRepresentation::Operation* FindBranchSource(IntermediateRepresentation::BasicBlock* block);
    static bool IsSameCondition(const IntermediateRepresentation::Operand* x,
                                const IntermediateRepresentation::Operand* y);
    // Both blocks are entered by falling through a conditional branch of the
    // same kind on the same condition.
    static bool BlockConditionsMatch(IntermediateRepresentation::BasicBlock* currentBlock,
                                     IntermediateRepresentation::BasicBlock* queryBlock);

    // The value a phi-assigned operand has when control reaches `block`,
    // where that can be told from matching branch conditions or from all
    // but one phi source being undefined; otherwise the operand itself.
    static IntermediateRepresentation::Operand* FindLastOperation(IntermediateRepresentation::Operand* source,
                                                                  IntermediateRepresentation::BasicBlock* block,
                                                                  bool recurse = true);
    // The same, told only from phis no loop's back edge enters and only in
    // a block entered from one place, so that the condition it is entered on
    // holds whenever it runs: a loop header's phi holds the value of an
    // earlier iteration (or the one from before the loop), which the branch
    // conditions say nothing about. A rewrite that must keep what the
    // program computes inside a loop asks this.
    static IntermediateRepresentation::Operand* FindLastOperationOutsideLoops(
        IntermediateRepresentation::Operand* source, IntermediateRepresentation::BasicBlock* block);

    // The operation that assigns the operand, or null (no operand, or not
    // assigned by an operation); with an instruction, only when it is that
    // instruction.
    static IntermediateRepresentation::Operation* AssignedBy(const IntermediateRepresentation::Operand* operand);
    static IntermediateRepresentation::Operation* AssignedBy(const IntermediateRepresentation::Operand* operand,
                                                             IntermediateRepresentation::Instruction inst);
    // The value a chain of single-source copies starts from; a chain longer
    // than a bound ends at the operand reached there.
    static IntermediateRepresentation::Operand* SkipCopies(IntermediateRepresentation::Operand* operand);
    static const IntermediateRepresentation::Operand* SkipCopies(const IntermediateRepresentation::Operand* operand);
    // A constant operand holding `value`.
    static bool IsConstant(const IntermediateRepresentation::Operand* operand, std::int64_t value);
    // Inserts `inst` with the sources before the node; returns its new
    // local destination.
    static IntermediateRepresentation::Operand* EmitBefore(
        IntermediateRepresentation::BasicBlock::Node* node, IntermediateRepresentation::Instruction inst,
        std::initializer_list<IntermediateRepresentation::Operand*> sources);

    // Unlinks the node from its list and detaches the operation from its
    // operands (sources and destinations become null).
    static void DeleteNode(IntermediateRepresentation::BasicBlock::Node* node,
                           IntermediateRepresentation::Operation* operation);

    // Image atomics need a 32-bit integer format. One that goes through an
    // array of images indexed by a bindless handle has no image entry to
    // take it from; it takes the signed one, as an image whose format
    // atomics cannot use does.
    static void SetArrayAtomicFormat(IntermediateRepresentation::TextureOperation& texOp);
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
