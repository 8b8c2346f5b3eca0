#pragma once

#include "IrDump.h"

#include "Quelmar.Graphics.Shader/Decoders/Register.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/StorageKind.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureFlags.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructureType.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation
{
class ResourceManager;
} // namespace Quelmar::Graphics::Shader::Translation

namespace KorvaneTest
{

// Runs IR so tests can check what emitted or rewritten code computes
// against a reference model.
//
// Model:
// - Every value is 64 raw bits. 32-bit values live in the low half with the
//   high half zero; FP64 values (PackDouble2x32, FP64-flagged results) use
//   all 64 bits. Booleans are the 32-bit integers 0xFFFFFFFF and 0;
//   conditions test the low 32 bits against zero.
// - One invocation, alone in its subgroup, at lane L = the value of input
//   (Input, SubgroupLaneId, no indexes), 0 unless set: a ballot has bit L
//   set when the predicate holds, the votes see just this lane, every
//   shuffle reads this invocation's own value (the two-result forms report
//   validity as the guest would for lane L), SwizzleAdd uses the selector
//   of lane L, and derivatives are 0.
// - Calls: source 0 is the function id; argument k is the call's source
//   k + 1, and past the sources its destinations after the first (the
//   return value), so guest calls ([id, in...] -> [null, out...]) and
//   helper calls (out-arguments among the sources) both work. Arguments
//   are the caller's operands themselves: writing one writes the caller's.
// - Leading phis of a block read their sources together on entry: the
//   source of the predecessor control came from or, when it has none, of
//   that predecessor's nearest dominator that has one (SSA construction
//   names the block where it found the value, not always the predecessor).
// - Integer division by zero gives 0. Float-to-integer conversions saturate
//   and turn NaN into 0 as the guest does; values outside the integer range
//   and NaN count in UndefinedConversions, since the host leaves them
//   undefined. Shift counts use their low 5 bits; counts of 32 or more
//   count in UndefinedShifts. Bitfield offset/count pairs reaching past bit
//   32 take the bits available and count in UndefinedBitfields.
// - Float compares are the ordered ones, NotEqual included: any NaN operand
//   gives false (the unordered guest conditions add explicit IsNan tests).
//   Float Minimum/Maximum/Clamp ignore a NaN operand; -0 is below +0.
//
// Storage (the sources after the first name what is addressed):
// - Input, Output and their per-patch kinds: [variable, indexes...]; the
//   values live in a map keyed by (kind, variable, index values). Unset
//   entries read the default of (kind, variable), or 0.
// - ConstantBuffer: [binding, member, indexes...], resolved through the
//   binding's layout: members take whole 16-byte fields and arrays have a
//   16-byte stride. A guest buffer (BindConstantBuffer) is one array of
//   vec4, so [binding, 0, vector, component] reads word 4 * vector +
//   component of the slot's bytes. Binding 0 starts as the support buffer.
// - ConstantBuffer operands (Cbuf(slot, offset)) read word `offset` of the
//   slot's bytes. Words past the end of the bytes read 0.
// - StorageBuffer [binding, 0, word]; LocalMemory and SharedMemory [id] or
//   [id, word]; SharedMemory8/16 [id, byte address] into the shared words;
//   global kinds [address low, address high] into a byte map, or [table
//   binding, address low, address high] through the device address table,
//   which maps every guest address to itself.
// - A storage buffer placed with MapStorageBuffer is a window on global
//   memory: word w of the binding is the global word at start + 4 * w.
//
// Errors (unknown instruction, read of an unassigned local, missing label,
// malformed operands, step limit) throw std::runtime_error naming the node.
class IrInterpreter
{
public:
    using Operand = Quelmar::Graphics::Shader::IntermediateRepresentation::Operand;
    using Operation = Quelmar::Graphics::Shader::IntermediateRepresentation::Operation;
    using Function = Quelmar::Graphics::Shader::IntermediateRepresentation::Function;
    using Instruction = Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;
    using StorageKind = Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;
    using IoVariable = Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;
    using Register = Quelmar::Graphics::Shader::Decoders::Register;

    static constexpr std::uint32_t True = 0xFFFFFFFF;

    struct IoKey
    {
        StorageKind Kind = StorageKind::Input;
        IoVariable Variable = IoVariable::Invalid;
        std::vector<std::uint32_t> Indexes;

        auto operator<=>(const IoKey&) const = default;
    };

    // One texture or image operation as executed.
    struct TextureCall
    {
        const Quelmar::Graphics::Shader::IntermediateRepresentation::TextureOperation* Operation = nullptr;
        Instruction Inst = Instruction::None;
        Quelmar::Graphics::Shader::SamplerType Type{};
        Quelmar::Graphics::Shader::TextureFormat Format{};
        Quelmar::Graphics::Shader::IntermediateRepresentation::TextureFlags Flags{};
        std::int32_t Set = 0;
        std::int32_t Binding = 0;
        std::int32_t Index = 0;
        std::vector<std::uint64_t> Sources;
    };

    // Discard, EmitVertex, EndPrimitive, the barriers and FSIBegin/FSIEnd,
    // in execution order. EmitVertex keeps a copy of the outputs.
    struct Event
    {
        Instruction Inst = Instruction::None;
        std::vector<std::uint64_t> Sources;
        std::map<IoKey, std::uint64_t> Outputs;
    };

    struct TraceEntry
    {
        const Operation* Node = nullptr;
        std::string Text;
        std::vector<std::uint64_t> Results;
    };

    IrInterpreter();
    IrInterpreter(const IrInterpreter&) = delete;
    IrInterpreter& operator=(const IrInterpreter&) = delete;

    // Run settings.
    std::int64_t StepLimit = 1'000'000;
    bool TraceEnabled = false;
    // Turns the address of an input or output access into the key its
    // value lives under (see IrInterpreterAttributes); null keeps the
    // address as it is. It throws for an address it cannot follow.
    std::function<IoKey(const Operation& op, const IoKey& address)> IoAddressing;
    // Result of each destination of a texture or image operation; null
    // gives 0.
    std::function<std::uint64_t(const TextureCall& call, std::int32_t destIndex)> TextureResult;

    // Runs a flat operation list as the emitter context builds it: labels
    // by MarkLabel, branches to label operands, Return or the end stops.
    void RunOperations(std::span<Operation* const> operations);
    // Runs block-structured functions from `entry` (function id = position
    // in the span). Machine state persists across runs; the run's results
    // (steps, trace, events, texture calls, counters) start afresh.
    void RunFunctions(std::span<Function* const> functions, std::int32_t entry = 0);

    // Registers: R255 reads 0, P7 reads true; writes to them are dropped.
    void SetGpr(std::int32_t index, std::uint32_t value);
    std::uint32_t Gpr(std::int32_t index) const;
    void SetPredicate(std::int32_t index, bool value);
    bool Predicate(std::int32_t index) const;
    void SetFlag(std::int32_t index, bool value);
    bool Flag(std::int32_t index) const;
    void SetRegister(Register reg, std::uint64_t value);
    std::uint64_t RegisterValue(Register reg) const;

    // Values of the entry function's frame (the flat list's frame): set a
    // local before running, or read any operand after it.
    void SetLocal(const Operand* local, std::uint64_t value);
    std::uint64_t Value(const Operand* operand);
    bool HasValue(const Operand* local) const;
    std::uint32_t Value32(const Operand* operand) { return static_cast<std::uint32_t>(Value(operand)); }
    float ValueF32(const Operand* operand) { return AsFloat(Value(operand)); }
    double ValueF64(const Operand* operand) { return AsDouble(Value(operand)); }
    // Arguments of the entry function; out-arguments written by it land here.
    std::vector<std::uint64_t> EntryArguments;

    // Guest constant buffers by slot (read by Cbuf operands and by loads
    // through a bound binding).
    void SetConstantBuffer(std::int32_t slot, std::vector<std::uint8_t> bytes);
    void SetConstantBufferWords(std::int32_t slot, std::span<const std::uint32_t> words);
    // Loads from `binding` read guest slot `slot` (one array of vec4).
    void BindConstantBuffer(std::int32_t binding, std::int32_t slot);
    // BindConstantBuffer for every guest slot the translation gave a binding.
    void BindConstantBuffers(const Quelmar::Graphics::Shader::Translation::ResourceManager& resources);
    // A host-filled block at `binding` with its own bytes, laid out by
    // `layout` (see SupportBuffer, VertexInfoBuffer).
    void
    SetUniformBlock(std::int32_t binding,
                    std::shared_ptr<const Quelmar::Graphics::Shader::StructuredIr::StructureType> layout);
    void SetUniformWord(std::int32_t binding, std::int32_t byteOffset, std::uint32_t value);

    // Word memories: LocalMemory, SharedMemory (also for the 8/16-bit
    // kinds) by id, StorageBuffer by binding. Unwritten words read 0.
    void SetMemoryWord(StorageKind kind, std::int32_t id, std::uint64_t index, std::uint32_t value);
    void SetMemoryWords(StorageKind kind, std::int32_t id, std::span<const std::uint32_t> words);
    std::uint32_t MemoryWord(StorageKind kind, std::int32_t id, std::uint64_t index) const;

    // Storage-buffer accesses at `binding` read and write global memory
    // from `start` on, as the host binding a guest buffer there does.
    void MapStorageBuffer(std::int32_t binding, std::uint64_t start);

    // Global memory, little-endian bytes. Unwritten bytes read 0.
    void SetGlobalBytes(std::uint64_t address, std::span<const std::uint8_t> bytes);
    void SetGlobalWord(std::uint64_t address, std::uint32_t value);
    std::uint8_t GlobalByte(std::uint64_t address) const;
    std::uint32_t GlobalWord(std::uint64_t address) const;

    // Inputs and outputs.
    void SetIo(StorageKind kind, IoVariable variable, std::vector<std::uint32_t> indexes,
               std::uint64_t value);
    void SetInput(IoVariable variable, std::vector<std::uint32_t> indexes, std::uint64_t value)
    {
        SetIo(StorageKind::Input, variable, std::move(indexes), value);
    }
    // What unset entries of (kind, variable) read, whatever their indexes.
    void SetIoDefault(StorageKind kind, IoVariable variable, std::uint64_t value);
    std::uint64_t Io(StorageKind kind, IoVariable variable, const std::vector<std::uint32_t>& indexes) const;
    bool HasIo(StorageKind kind, IoVariable variable, const std::vector<std::uint32_t>& indexes) const;
    std::uint64_t Output(IoVariable variable, const std::vector<std::uint32_t>& indexes) const
    {
        return Io(StorageKind::Output, variable, indexes);
    }
    const std::map<IoKey, std::uint64_t>& IoValues() const { return io_; }

    // Results of the last run.
    std::int64_t Steps() const { return steps_; }
    bool Discarded() const { return discarded_; }
    // The value of a Return with a source that ended the run.
    std::optional<std::uint64_t> ReturnValue() const { return returnValue_; }
    const std::vector<TextureCall>& TextureCalls() const { return textureCalls_; }
    const std::vector<Event>& Events() const { return events_; }
    std::int32_t EventCount(Instruction inst) const;
    std::int64_t UndefinedShifts() const { return undefinedShifts_; }
    std::int64_t UndefinedBitfields() const { return undefinedBitfields_; }
    std::int64_t UndefinedConversions() const { return undefinedConversions_; }
    // Reads of Undefined operands (they read 0).
    std::int64_t UndefinedReads() const { return undefinedReads_; }

    // Executed operations (not MarkLabel) when TraceEnabled.
    const std::vector<TraceEntry>& Trace() const { return trace_; }
    // One line per entry: the node's text, then " -> " and the results in
    // hex when withResults is set. Locals are numbered in order of first
    // appearance in the trace, so runs of different IR with the same
    // behaviour compare equal.
    std::string TraceText(bool withResults = false) const;

    static std::uint32_t Bits(float value);
    static std::uint64_t Bits(double value);
    static float AsFloat(std::uint64_t bits);
    static double AsDouble(std::uint64_t bits);

private:
    // Runs the structured form of a program on this machine state, with
    // these operation semantics.
    friend class AstInterpreter;
    // Runs one machine per lane in lockstep, doing the cross-lane
    // operations itself.
    friend class WarpInterpreter;

    struct Frame
    {
        std::unordered_map<const Operand*, std::uint64_t> Locals;
        const Operation* Call = nullptr; // null for the entry frame
        Frame* Caller = nullptr;
    };

    struct ConstantBufferBinding
    {
        std::shared_ptr<const Quelmar::Graphics::Shader::StructuredIr::StructureType> Layout;
        std::optional<std::int32_t> Slot;
        std::vector<std::uint8_t> Bytes;
    };

    using WordMemory = std::map<std::uint64_t, std::uint32_t>;
    using MemoryKey = std::pair<StorageKind, std::int32_t>;

    enum class Flow
    {
        Continue,
        Jump,
        Return,
        Stop,
    };

    // A flat operation list with the positions of its labels.
    struct FlatProgram
    {
        std::span<Operation* const> Operations;
        std::unordered_map<const Operand*, std::size_t> Labels;
    };

    void BeginRun();
    FlatProgram PrepareFlat(std::span<Operation* const> operations) const;
    // Runs the operation at pc; returns the next pc, the list's size once
    // the run has ended.
    std::size_t StepFlat(const FlatProgram& program, std::size_t pc);
    void Step(const Quelmar::Graphics::Shader::IntermediateRepresentation::INode* node);
    std::optional<std::uint64_t> CallFunction(std::int32_t id, Frame& frame, const Operation* call);

    // Executes one non-control-flow operation.
    void Execute(const Operation& op, Frame& frame);
    void ExecuteInteger(const Operation& op, Frame& frame);
    template <typename T> void ExecuteFloat(const Operation& op, Frame& frame);
    void ExecuteConversion(const Operation& op, Frame& frame);
    void ExecuteMemory(const Operation& op, Frame& frame);
    void ExecuteTexture(const Operation& op, Frame& frame);
    void ExecuteSubgroup(const Operation& op, Frame& frame);
    void ExecuteCall(const Operation& op, Frame& frame);
    void RecordEvent(const Operation& op, Frame& frame);
    void Record(const Operation& op, Frame& frame);

    std::uint64_t Read(const Operand* operand, Frame& frame,
                       const Quelmar::Graphics::Shader::IntermediateRepresentation::INode* node);
    void Write(const Operand* operand, std::uint64_t value, Frame& frame,
               const Quelmar::Graphics::Shader::IntermediateRepresentation::INode* node);
    const Operand*
    ArgumentOperand(const Operand* argument, Frame& frame,
                    const Quelmar::Graphics::Shader::IntermediateRepresentation::INode* node) const;
    std::uint64_t Src(const Operation& op, std::int32_t index, Frame& frame);
    std::uint32_t Src32(const Operation& op, std::int32_t index, Frame& frame)
    {
        return static_cast<std::uint32_t>(Src(op, index, frame));
    }
    void SetResult(const Operation& op, std::uint64_t value, Frame& frame);
    void NeedSources(const Operation& op, std::int32_t count) const;

    std::uint64_t
    ReadRegister(Register reg,
                 const Quelmar::Graphics::Shader::IntermediateRepresentation::INode* node) const;
    void WriteRegister(Register reg, std::uint64_t value,
                       const Quelmar::Graphics::Shader::IntermediateRepresentation::INode* node);
    std::uint32_t ReadCbufOperand(std::int32_t slot, std::int64_t wordOffset) const;

    std::uint64_t LoadFrom(const Operation& op, std::span<const std::uint64_t> address);
    void StoreTo(const Operation& op, std::span<const std::uint64_t> address, std::uint64_t value);
    std::uint64_t LoadConstantBuffer(const Operation& op, std::span<const std::uint64_t> address);
    // The global address of a storage-buffer access at a mapped binding.
    std::optional<std::uint64_t> MappedStorageAddress(const Operation& op, std::span<const std::uint64_t> address) const;
    WordMemory& WordMemoryFor(const Operation& op, std::span<const std::uint64_t> address,
                              std::uint64_t& index);
    IoKey MakeIoKey(StorageKind kind, std::span<const std::uint64_t> address) const;
    IoKey ResolveIoKey(const Operation& op, std::span<const std::uint64_t> address) const;

    std::uint32_t CheckedShift(std::uint32_t count);
    bool ClampBitfield(std::uint32_t& offset, std::uint32_t& count);

    [[noreturn]] void Fail(const Quelmar::Graphics::Shader::IntermediateRepresentation::INode* node,
                           const std::string& message) const;
    [[noreturn]] void FailOperand(const Quelmar::Graphics::Shader::IntermediateRepresentation::INode* node,
                                  const std::string& before, const Operand* operand,
                                  const std::string& after) const;
    std::string Text(const Quelmar::Graphics::Shader::IntermediateRepresentation::INode* node) const;

    static MemoryKey NormalizeMemoryKey(StorageKind kind, std::int32_t id);

    // Machine state.
    std::uint64_t gprs_[256] = {};
    std::uint64_t predicates_[8] = {};
    std::uint64_t flags_[4] = {};
    std::map<std::int32_t, std::vector<std::uint8_t>> constantBuffers_;
    std::map<std::int32_t, ConstantBufferBinding> constantBufferBindings_;
    std::map<MemoryKey, WordMemory> memories_;
    std::map<std::uint64_t, std::uint8_t> globalMemory_;
    std::map<std::int32_t, std::uint64_t> storageBufferStarts_;
    std::map<IoKey, std::uint64_t> io_;
    std::map<std::pair<StorageKind, IoVariable>, std::uint64_t> ioDefaults_;
    Frame entryFrame_;

    // The running program.
    std::span<Function* const> functions_;
    std::int32_t callDepth_ = 0;
    IrDump traceDump_;

    // Results of the run.
    std::int64_t steps_ = 0;
    bool discarded_ = false;
    bool stopped_ = false;
    std::optional<std::uint64_t> returnValue_;
    std::vector<TextureCall> textureCalls_;
    std::vector<Event> events_;
    std::vector<TraceEntry> trace_;
    std::int64_t undefinedShifts_ = 0;
    std::int64_t undefinedBitfields_ = 0;
    std::int64_t undefinedConversions_ = 0;
    std::int64_t undefinedReads_ = 0;
};

} // namespace KorvaneTest
