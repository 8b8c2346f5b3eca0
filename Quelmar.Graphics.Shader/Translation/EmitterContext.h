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
class DecodedFunction;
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
    // The decoded function being emitted; null in a bare context.
    const Decoders::DecodedFunction* Function = nullptr;
    // By function id: whether the thread may end inside a call of the
    // function (an EXIT, or a pop or BRX with nowhere to go, in it or in a
    // function it calls). Null in a bare context: no call then ends it.
    const std::vector<std::uint8_t>* ThreadMayEndIn = nullptr;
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

    // For a block whose pop may consume one of several pushes: the number
    // (in that block's sync targets) of the innermost pending push among
    // them, -1 when none is pending. It lives in a local memory of the
    // function, one word per such block, since a pop changes it as well as
    // a push; EmitStart declares the memory and sets every word to -1.
    IntermediateRepresentation::Operand* LoadPendingPush(const Decoders::Block& consumer);
    void StorePendingPush(const Decoders::Block& consumer, IntermediateRepresentation::Operand* value);

private:
    void EmitVertexAsComputePrologue();
    void EmitVertexAsComputeEpilogue();
    bool EmitFragmentEpilogue();
    void DeclarePendingPushes();
    std::int32_t PendingPushSlot(const Decoders::Block& consumer) const;

    std::vector<IntermediateRepresentation::Operation*> operations_;
    std::unordered_map<std::uint64_t, BlockLabel> labels_;
    std::unordered_map<const Decoders::Block*, std::int32_t> pendingPushSlots_;
    std::int32_t pendingPushMemoryId_ = -1;
};

} // namespace Quelmar::Graphics::Shader::Translation
