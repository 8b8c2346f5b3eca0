#pragma once

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/FlatHashMap.h"
#include "Quelmar.Common/OrderedMap.h"
#include "Quelmar.Graphics.Shader/CodeGen/CodeGenParameters.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/ImageDeclaration.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/OperationResult.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SamplerDeclaration.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SpirvDelegates.h"
#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/SetBindingPair.h"
#include "Quelmar.Graphics.Shader/StructuredIr/IoDefinition.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"
#include "Quelmar.Graphics.Shader/Translation/HostCapabilities.h"
#include "Spv.Builder/GeneratorPool.h"
#include "Spv.Builder/Instruction.h"
#include "Spv.Builder/LiteralInteger.h"
#include "Spv.Builder/LiteralString.h"
#include "Spv.Builder/Module.h"

#include <array>
#include <bit>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation
{
class AttributeUsage;
class ShaderDefinitions;
} // namespace Quelmar::Graphics::Shader::Translation

namespace Quelmar::Graphics::Shader::StructuredIr
{
class AstBlock;
class AstOperand;
class AstOperation;
class IAstNode;
class ShaderProperties;
class StructuredFunction;
class StructuredProgramInfo;
} // namespace Quelmar::Graphics::Shader::StructuredIr

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

// The state of one SPIR-V generation. It is the module being built, so every
// type, constant, decoration and instruction emitter of the module builder is
// called on the context itself; on top of that it holds the generation's
// inputs, the maps from resources, variables, functions and blocks to their
// SPIR-V records, the per-function state, and the operations that turn a
// structured-program node into a SPIR-V value of the type a generator asks
// for.
//
// Types and constants may be asked for freely: the module gives equal
// declarations one id.
class CodeGenContext : public Spv::Builder::Module
{
public:
    using Instruction = Spv::Builder::Instruction;
    using AggregateType = Translation::AggregateType;

    // The labels of one structured block. Entry n of the block (the first
    // when its code starts, one more each time emission resumes in it after a
    // nested block) places Labels[n]. Labels are made on demand and get their
    // ids when placed, so a branch may name the label of an entry that has
    // not happened yet.
    class BlockState
    {
    public:
        std::vector<Instruction*> Labels;
        std::int32_t EntryCount = 0;

        // The label of entry `index`, making unplaced labels up to it.
        Instruction* GetLabel(CodeGenContext& context, std::int32_t index);
    };

    // A loop's header label and its continue target.
    struct LoopTarget
    {
        Instruction* Header = nullptr;
        Instruction* Continue = nullptr;
    };

    struct FunctionEntry
    {
        StructuredIr::StructuredFunction* Function = nullptr;
        Instruction* SpirvFunction = nullptr;
    };

    template <typename K, typename V> using PointerMap = Common::OrderedMap<K*, V, Common::PointerHash>;

    CodeGenContext(StructuredIr::StructuredProgramInfo& info, const CodeGenParameters& parameters,
                   Spv::Builder::GeneratorPool<Instruction>* instructionPool,
                   Spv::Builder::GeneratorPool<Spv::Builder::LiteralInteger>* integerPool,
                   Spv::Builder::GeneratorPool<Spv::Builder::LiteralString>* stringPool = nullptr);

    CodeGenContext(const CodeGenContext&) = delete;
    CodeGenContext& operator=(const CodeGenContext&) = delete;

    // Inputs.
    StructuredIr::StructuredProgramInfo& Info;
    const Translation::AttributeUsage& AttributeUsage;
    const Translation::ShaderDefinitions& Definitions;
    const StructuredIr::ShaderProperties& Properties;
    Translation::HostCapabilities HostCapabilities;
    IGpuAccessor& GpuAccessor;
    std::int32_t GraphicsApi;

    // Declarations, filled by Declarations.
    Common::OrderedMap<std::int32_t, Instruction*> ConstantBuffers;
    Common::OrderedMap<std::int32_t, Instruction*> StorageBuffers;
    Common::OrderedMap<std::int32_t, Instruction*> LocalMemories;
    Common::OrderedMap<std::int32_t, Instruction*> SharedMemories;
    Common::OrderedMap<SetBindingPair, SamplerType> SamplersTypes;
    Common::OrderedMap<SetBindingPair, SamplerDeclaration> Samplers;
    Common::OrderedMap<SetBindingPair, ImageDeclaration> Images;
    Common::OrderedMap<StructuredIr::IoDefinition, Instruction*> Inputs;
    Common::OrderedMap<StructuredIr::IoDefinition, Instruction*> Outputs;
    Common::OrderedMap<StructuredIr::IoDefinition, Instruction*> InputsPerPatch;
    Common::OrderedMap<StructuredIr::IoDefinition, Instruction*> OutputsPerPatch;

    // Per function.
    StructuredIr::StructuredFunction* CurrentFunction = nullptr;
    // The function's local variables, at their locals' generator slots.
    std::vector<std::pair<const StructuredIr::AstOperand*, Instruction*>> Locals;
    Common::OrderedMap<std::int32_t, Instruction*> Parameters;

    // Whole module.
    Common::OrderedMap<std::int32_t, FunctionEntry> Functions;
    PointerMap<StructuredIr::AstBlock, BlockState*> BlockStates;
    // Per function body: the loops met so far.
    PointerMap<StructuredIr::AstBlock, LoopTarget> LoopTargets;

    StructuredIr::AstBlock* CurrentBlock = nullptr;
    bool IsMainFunction = false;
    bool MayHaveReturned = false;
    bool NonUniformDeclared = false;
    bool ReadWithoutFormatDeclared = false;

    SpirvDelegates Delegates;

    // An expression too deep to generate by recursion has its operations
    // generated ahead, innermost first, and their values wait here for their
    // readers (see Get). Empty outside such an expression.
    std::unordered_map<const StructuredIr::AstOperation*, OperationResult> GeneratedAhead;
    // How many operations are being generated one inside the other.
    std::int32_t ExpressionDepth = 0;

    // Per-function and per-block operations.

    void StartFunction(bool isMainFunction);
    // Places the block's next label and makes it the current block.
    void EnterBlock(StructuredIr::AstBlock* block);
    BlockState& GetBlockStateLazy(StructuredIr::AstBlock* block);
    // The label the next EnterBlock(block) places: where emission resumes in
    // the block after the nested block being written.
    Instruction* GetNextLabel(StructuredIr::AstBlock* block);
    // Branches to a fresh label and places it.
    Instruction* NewBlock();
    // The SPIR-V block being written already ends in a terminator (branch,
    // return, kill): anything emitted next needs a new label first.
    bool IsBlockTerminated() const;
    // Places a fresh label when the current SPIR-V block is terminated, so
    // that code after a terminator (never executed) still sits in a block.
    // That block has no predecessor, and neither has the code reached from
    // it, up to the end of the structured block that holds the terminator.
    void EnsureBlockOpen();
    // Whether the SPIR-V block being written is code after a terminator met
    // in `loop` or in a block inside it: no block of the loop reaches it, so
    // it must not branch to the loop's continue target (a back edge from
    // outside the loop).
    bool IsDeadCodeWithin(const StructuredIr::AstBlock* loop) const;
    // The walker leaves `block`: code after a terminator met in it ends here.
    void LeaveDeadCode(const StructuredIr::AstBlock* block);
    // Ends the current SPIR-V block as one never reached.
    void Unreachable();
    // Every input and output variable, for the entry point's interface.
    std::vector<Instruction*> GetMainInterface() const;

    // The innermost DoWhile block around CurrentBlock. Outside any loop:
    // InvalidOperationException (a loop exit outside a loop is malformed
    // input, not something to branch to).
    StructuredIr::AstBlock* GetEnclosingLoop() const;
    // Where a break of the enclosing loop goes: the point right after it.
    Instruction* GetLoopBreakLabel();
    // Where a continue of the enclosing loop goes: its continue target.
    Instruction* GetLoopContinueLabel();

    // Value operations.

    // The value of `node` as `type`.
    Instruction* Get(AggregateType type, StructuredIr::IAstNode* node);
    // The value of `node` in its own type.
    Instruction* GetWithType(StructuredIr::IAstNode* node, AggregateType& type);
    // A zero of the type (never OpUndef).
    Instruction* GetUndefined(AggregateType type);
    Instruction* GetConstant(AggregateType type, const StructuredIr::AstOperand& operand);
    Instruction* GetLocal(AggregateType type, StructuredIr::AstOperand* operand);
    // The variable of a local the current function declared; a
    // KeyNotFoundException for any other.
    Instruction* LocalVariable(const StructuredIr::AstOperand* local) const;
    Instruction* GetArgument(AggregateType type, StructuredIr::AstOperand* operand);

    Instruction* GetType(AggregateType type, std::int32_t length = 1);
    // The type of a buffer block's field, which the caller gives its
    // explicit layout. A fixed-size array so laid out is shared by the
    // buffers' fields alone: an equal array asked for anywhere else (a
    // memory, say, whose storage must not have an explicit layout) is a
    // type of its own.
    Instruction* GetBufferFieldType(AggregateType type, std::int32_t length);
    // An array type; never one laid out for buffers (see GetBufferFieldType).
    Instruction* TypeArray(Instruction* elementType, Instruction* length);
    // The pointer type to a value of `type` in the storage class.
    Instruction* GetPointerType(Spv::Specification::StorageClass storageClass, AggregateType type);
    Instruction* TypeS32() { return GetType(AggregateType::S32); }
    Instruction* TypeU32() { return GetType(AggregateType::U32); }
    Instruction* TypeFP32() { return GetType(AggregateType::FP32); }
    // Every 64-bit float of the module comes from here. A host without
    // 64-bit floats needs them lowered to 32 bits first, which is not built
    // yet: such a translation fails (NotImplementedException) rather than
    // hand out a module the host cannot run.
    Instruction* TypeFP64();

    Instruction* ConstantS32(std::int32_t value)
    {
        return GetConstantBits(AggregateType::S32, static_cast<std::uint32_t>(value));
    }
    Instruction* ConstantU32(std::uint32_t value) { return GetConstantBits(AggregateType::U32, value); }
    Instruction* ConstantFP32(float value)
    {
        return GetConstantBits(AggregateType::FP32, std::bit_cast<std::uint32_t>(value));
    }

    // Moves a value between types: unchanged when equal, `!= 0` into Bool,
    // -1/0 out of Bool, OpBitcast otherwise. Numbers are never converted.
    Instruction* BitcastIfNeeded(AggregateType dstType, AggregateType srcType, Instruction* value);

private:
    Instruction* GetScalarType(AggregateType type);
    // The constant of a scalar type whose value has the 32 bits `bits` (an
    // FP64 constant is the float of those bits widened; a Bool one is true
    // for bits other than 0).
    Instruction* GetConstantBits(AggregateType type, std::uint32_t bits);
    // The slot of a scalar or vector type in valueTypes_, or -1.
    static std::int32_t ValueTypeSlot(AggregateType type);

    static constexpr std::size_t ValueTypeSlots = 32;
    static constexpr std::size_t PointerStorageClasses = 16;

    std::deque<BlockState> blockStateStorage_;
    // The structured blocks in which code after a terminator is being
    // written, outermost first.
    std::vector<const StructuredIr::AstBlock*> deadCodeBlocks_;
    // The declared type of each scalar and vector AggregateType, by element
    // type and vector size: GetType runs for most operations.
    std::array<Instruction*, ValueTypeSlots> valueTypes_{};
    // The pointer types to those in the storage classes below
    // PointerStorageClasses, by class and value type slot.
    std::array<Instruction*, PointerStorageClasses * ValueTypeSlots> pointerTypes_{};
    // The constant declared for each (type, value) read from the program:
    // most reads repeat one, and the module would build a throwaway
    // instruction to find it again.
    Common::FlatHashMap<std::uint64_t, Instruction*> constantsRead_;
    // The ids of the fixed-size array types laid out for buffer fields.
    std::vector<std::uint32_t> bufferArrays_;
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
