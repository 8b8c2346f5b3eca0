#pragma once

#include "Quelmar.Graphics.Shader/Decoders/InstOp.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

#include <cstdint>
#include <unordered_map>
#include <utility>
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

class ResourceManager;
class TranslatorContext;

// Builds the IR of one function: the instruction emitters append operations
// through it (see EmitterContextInsts), and it adds the code that belongs to
// no single guest instruction: the prologue, block labels with the checks of
// indirect-branch targets, and the return epilogue. A bare context (no
// translation) is a plain operation-list builder.
class EmitterContext
{
public:
    // The IR identity of one guest block.
    struct BlockLabel
    {
        IntermediateRepresentation::Operand* Label = nullptr;
        // Set when the block is a target of an indirect branch: on entry the
        // selector is compared with TargetValue, and a mismatch goes on to
        // the next target.
        IntermediateRepresentation::Operand* TargetSelector = nullptr;
        std::int32_t TargetValue = 0;
        std::uint64_t NextTargetAddress = 0;
    };

    EmitterContext() = default;
    EmitterContext(const EmitterContext&) = delete;
    EmitterContext& operator=(const EmitterContext&) = delete;

    Translation::TranslatorContext* TranslatorContext = nullptr;
    Translation::ResourceManager* ResourceManager = nullptr;
    const Decoders::DecodedProgram* Program = nullptr;
    const Decoders::Block* CurrentBlock = nullptr;
    Decoders::InstOp CurrentOp;
    bool IsNonMainFunction = false;
    bool AsCompute = false;

    // Appends one operation and returns it.
    IntermediateRepresentation::Operation* Add(IntermediateRepresentation::Operation* operation);
    // Appends an operation with two destinations; returns them.
    std::pair<IntermediateRepresentation::Operand*, IntermediateRepresentation::Operand*> Add(
        IntermediateRepresentation::Instruction inst,
        std::pair<IntermediateRepresentation::Operand*, IntermediateRepresentation::Operand*> dests,
        IntermediateRepresentation::OperandList sources);

    const std::vector<IntermediateRepresentation::Operation*>& Operations() const { return operations_; }
    std::vector<IntermediateRepresentation::Operation*> GetOperations() const { return operations_; }
    // Hands the emitted list over, leaving the context without operations.
    std::vector<IntermediateRepresentation::Operation*> TakeOperations() { return std::move(operations_); }
    // Room for `count` operations before the list grows.
    void ReserveOperations(std::size_t count) { operations_.reserve(count); }
    std::int32_t OperationsCount() const { return static_cast<std::int32_t>(operations_.size()); }

    // The current instruction's word read as the record T.
    template <typename T> T GetOp() const { return T(CurrentOp.RawOpCode); }

    // The accessor of the translation; a bare context has none.
    IGpuAccessor& GpuAccessor() const;

    BlockLabel& EnsureBlockLabel(std::uint64_t address);
    void EnterBlock(std::uint64_t address);
    void SetIndirectBranchTarget(std::uint64_t address, IntermediateRepresentation::Operand* selector,
                                 std::int32_t value, std::uint64_t nextTargetAddress);

    void EmitStart();
    void PrepareForVertexReturn();
    void PrepareForVertexReturn(IntermediateRepresentation::Operand*& x, IntermediateRepresentation::Operand*& y,
                                IntermediateRepresentation::Operand*& z);
    // False when the program ended in an unconditional discard, so no
    // Return may follow.
    bool PrepareForReturn();
    void GenerateAlphaToCoverageDitherDiscard();

private:
    void EmitVertexAsComputePrologue();
    void EmitVertexAsComputeEpilogue();
    bool EmitFragmentEpilogue();

    std::vector<IntermediateRepresentation::Operation*> operations_;
    std::unordered_map<std::uint64_t, BlockLabel> labels_;
};

} // namespace Quelmar::Graphics::Shader::Translation
