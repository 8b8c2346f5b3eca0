#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operand.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/StorageKind.h"
#include "Quelmar.Graphics.Shader/Translation/TargetLanguage.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation
{
class EmitterContext;
class HelperFunctionManager;
class ResourceManager;
} // namespace Quelmar::Graphics::Shader::Translation

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

// Turns every global-memory operation of a function into a storage-buffer
// access. The guest reaches its buffers through 64-bit addresses that its
// driver put in constant buffers; the host binds, for each such constant
// buffer location, a storage buffer. An operation becomes, in this order of
// preference:
// - an access of the storage buffer whose address the program read, in
//   place or through a generated helper function;
// - a call of a helper function that compares the address with every
//   candidate buffer at run time;
// - with buffer device addresses, an access through the device address
//   table (storage-buffer pseudo slot 64);
// - a load of 0 or a dropped store, with a note.
//
// Where a storage buffer starts: when the job gives a storage buffer offset
// alignment A, at the guest address rounded down to A; otherwise at the
// guest address itself. The in-place accesses and the helper functions both
// follow this one rule, so the host binds each buffer once.
class GlobalToStorage
{
public:
    GlobalToStorage() = delete;

    static void RunPass(Translation::HelperFunctionManager* helperFunctionManager,
                        std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                        ResourceManager& resourceManager, IGpuAccessor& gpuAccessor, TargetLanguage targetLanguage);

    // The mask that rounds a guest address down to the start of its storage
    // buffer: ~(A - 1) with the job's alignment A when it gives one, all ones
    // otherwise. An alignment that is not a positive power of two counts as
    // 16 (the job layer refuses such values before translating).
    static std::uint32_t StartAddressMask(IGpuAccessor& gpuAccessor);

    // Which blocks of a function can run after which, for the writes of local
    // or shared memory that a read may see again through a loop. Block i of
    // the list must have index i; a block whose index lies outside the list
    // counts as reaching and reached by every block, and edges to it are not
    // followed.
    class BlockReach
    {
    public:
        // Where the components do not tell, Reaches walks the graph; the
        // walks' cost, counted in blocks per walk, stops at `walkBudget`.
        static constexpr std::size_t DefaultWalkBudget = std::size_t{1} << 26;

        explicit BlockReach(std::span<IntermediateRepresentation::BasicBlock* const> blocks,
                            std::size_t walkBudget = DefaultWalkBudget);

        // Whether `to` can run after `from` (through at least one edge).
        // Once the walks have spent their budget, a pair the components do
        // not tell counts as reaching: a write then only seems to reach more
        // reads than it does, which makes the pass assume less.
        bool Reaches(const IntermediateRepresentation::BasicBlock* from,
                     const IntermediateRepresentation::BasicBlock* to);
        // The last block from which a write after `to` in block order (in
        // `to` itself or a later block) may reach `to`; -1 when none may.
        std::int64_t LaterWriteLimit(const IntermediateRepresentation::BasicBlock* to) const;

    private:
        bool InRange(const IntermediateRepresentation::BasicBlock* block) const;

        std::vector<const IntermediateRepresentation::BasicBlock*> blocks_;
        // The strongly connected component of each block, numbered so that
        // an edge between two components leads to a lower number, and
        // whether each component holds a cycle.
        std::vector<std::size_t> component_;
        std::vector<bool> componentHasCycle_;
        std::vector<std::int64_t> laterWriteLimit_;
        // Blocks reached from a block, found on demand where the components
        // do not tell.
        std::unordered_map<const IntermediateRepresentation::BasicBlock*, std::vector<bool>> reached_;
        std::size_t walkBudget_;
    };

private:
    using Operand = IntermediateRepresentation::Operand;
    using Operation = IntermediateRepresentation::Operation;
    using BasicBlock = IntermediateRepresentation::BasicBlock;
    using Node = IntermediateRepresentation::BasicBlock::Node;
    using Instruction = IntermediateRepresentation::Instruction;
    using StorageKind = IntermediateRepresentation::StorageKind;

    // The outcome of a base-address search; SbCbSlot -1 is "not found".
    struct SearchResult
    {
        // Byte offset of the access from the buffer's address; null when
        // unknown.
        Operand* Offset = nullptr;
        // The low address word of a buffer whose address was read from
        // another storage buffer.
        Operand* BaseAddress = nullptr;
        std::int32_t SbCbSlot = -1;
        std::int32_t SbCbOffset = 0;
        // Bytes still to be added to Offset.
        std::int32_t ConstOffset = 0;

        bool Found() const { return SbCbSlot != -1; }
        // Slot in the low 16 bits, offset in the high 16 bits.
        std::int32_t TargetKey() const;
    };

    // A word that holds (part of) a buffer address.
    struct PointerWord
    {
        std::int32_t Slot = 0;
        std::int32_t Offset = 0;
        // -1: the constant-buffer word (Slot, Offset) itself; otherwise the
        // byte position of the word inside the buffer whose address lies at
        // (Slot, Offset).
        std::int32_t ByteOffset = -1;

        bool operator==(const PointerWord&) const = default;
    };

    enum class LsMemoryType
    {
        Local = 0,
        Shared = 1,
    };

    class GtsContext
    {
    public:
        // A location in local or shared memory.
        struct LsKey
        {
            // Variable part of a shared-memory byte address; null for local
            // memory.
            const Operand* BaseOffset = nullptr;
            // Bytes (shared memory) or words (local memory).
            std::int32_t ConstOffset = 0;
            LsMemoryType Type = LsMemoryType::Local;

            bool operator==(const LsKey&) const = default;
            bool operator<(const LsKey& other) const
            {
                auto self = reinterpret_cast<std::uintptr_t>(BaseOffset);
                auto that = reinterpret_cast<std::uintptr_t>(other.BaseOffset);
                return std::tie(self, ConstOffset, Type) < std::tie(that, other.ConstOffset, other.Type);
            }
        };

        // What one generated helper function does.
        struct Entry
        {
            std::vector<std::int32_t> TargetCbs;
            Instruction Inst = Instruction::None;
            StorageKind Kind = StorageKind::None;
            bool IsMultiTarget = false;

            bool operator<(const Entry& other) const
            {
                return std::tie(Inst, Kind, IsMultiTarget, TargetCbs) <
                       std::tie(other.Inst, other.Kind, other.IsMultiTarget, other.TargetCbs);
            }
        };

        // A write of local or shared memory, in walk order; the location
        // only when the write is a store at an understood place.
        struct LsWrite
        {
            Operation* Op = nullptr;
            BasicBlock* Block = nullptr;
            std::size_t Order = 0;
            bool Understood = false;
            LsKey Location;
        };

        // Where a read of local or shared memory stands in the walk.
        struct LsRead
        {
            const BasicBlock* Block = nullptr;
            std::size_t Order = 0;
        };

        using Targets = std::map<std::int32_t, SearchResult>;

        explicit GtsContext(Translation::HelperFunctionManager* helperFunctionManager);

        // The zero offset of an address that is a constant-buffer word
        // itself. The searches hand it out in place of a new constant 0 each
        // time: a read traces up to hundreds of writes, most of them storing
        // the same word, and a new operand per write would pile up in the
        // translation arena. Offsets compare by identity, so each time it is
        // handed out it stands for an operand of its own: AddTarget takes it
        // as differing even from itself, and Settle turns it into a real
        // operand where a result is kept (the recorded locations) or emitted.
        Operand* const FreshZero;

        // The generated helper functions' ids.
        std::map<Entry, std::int32_t> Entries;
        std::map<LsKey, Targets> MemoryTargetCbs;
        // Per memory, whether the walk has met a write at a place not
        // understood. From there on every location of that memory may hold
        // anything: one recorded before it, and as well one that no store
        // the walk met had reached yet (a store met later may stand in
        // another branch, or after the read in a loop).
        std::array<bool, 2> HoldsAnything{};
        Translation::HelperFunctionManager* HelperFunctionManager;
        std::unordered_map<const Operand*, PointerWord> PointerWords;
        // The pointer word stored at each location, per memory, when every
        // store the walk met there stored that one word; none once two
        // stores differ or one stored a value that is no pointer word. A
        // store met earlier may stand in another branch than a later one,
        // so neither overrides the other.
        std::array<std::map<LsKey, std::optional<PointerWord>>, 2> LsPointers;
        // Every write and understood read of local or shared memory in the
        // function, found before the walk; the writes of each understood
        // location, and those of each memory at places not understood.
        std::vector<LsWrite> LsWrites;
        std::map<LsKey, std::vector<std::size_t>> LsWritesAt;
        std::map<LsMemoryType, std::vector<std::size_t>> LsWritesAnywhere;
        std::unordered_map<const Operation*, LsRead> LsReads;
        // Which blocks run after which; none when the blocks are not
        // numbered by their place, and then every block counts as reaching
        // every other.
        std::optional<BlockReach> Reach;
        // Writes whose stored value is being traced, and how many more a
        // trace may follow.
        std::set<const Operation*> Tracing;
        std::int32_t TraceBudget = 0;
        // Whether the function reaches shared memory through more than one
        // base value, or through offsets of one base that may fall in one
        // word: two locations told apart by their operands may then be one
        // place, and all of shared memory counts as one location.
        bool SharedIsOneLocation = false;
        // Per function id, whether a call of it may write local or shared
        // memory (itself or through the functions it calls), and how many
        // more nodes of called functions may be looked at to tell: once
        // none, a call may write both.
        std::unordered_map<std::int32_t, std::array<bool, 2>> CalleeWrites;
        std::size_t CalleeScanBudget = std::size_t{1} << 22;

        void AddTarget(Targets& targets, std::int32_t targetKey, const SearchResult& result) const;
        // Gives a result whose offset is FreshZero an operand of its own.
        void Settle(SearchResult& result) const;
        static bool TryGetUniqueTarget(const Targets& targets, SearchResult& result);
        void AddMemoryTargetCb(const LsKey& location, std::int32_t targetKey, const SearchResult& result);
        std::map<LsKey, std::optional<PointerWord>>& PointersOf(LsMemoryType type)
        {
            return LsPointers[MemoryIndex(type)];
        }
        static std::size_t MemoryIndex(LsMemoryType type) { return type == LsMemoryType::Local ? 0 : 1; }
        // After a write of local or shared memory at a place not understood:
        // every location of that memory may now hold anything.
        void ForgetLocations(LsMemoryType type);

        bool TryGetFunctionId(const Operation& operation, bool isMultiTarget,
                              const std::vector<std::int32_t>& targetCbs, std::int32_t& functionId) const;
        std::int32_t AddFunction(const Operation& operation, bool isMultiTarget,
                                 const std::vector<std::int32_t>& targetCbs,
                                 IntermediateRepresentation::Function* function);
    };

    // What the rewriting of one operation needs besides the operation.
    struct Environment
    {
        GtsContext& Context;
        ResourceManager& Resources;
        IGpuAccessor& Accessor;
        TargetLanguage Target;
    };

    // The global-to-storage walk.
    static Node* ReplaceGlobalMemoryWithStorage(Environment& env, BasicBlock* block, Node* node,
                                                Operation& operation);
    static Node* TryKeepDeviceAddressAccess(Environment& env, Node* node, Operation& operation);
    static Node* ReplaceWithSubstitute(Environment& env, Node* node, Operation& operation);
    // Records what a write of local or shared memory leaves there.
    static void RecordLsStore(GtsContext& context, BasicBlock* block, Operation& operation);

    // Base-address search.
    static SearchResult FindUniqueBaseAddressCb(GtsContext& context, BasicBlock* block, Operand* address,
                                                bool needsOffset);
    static void PreferBaseNamedByHighWord(GtsContext& context, Node* node, Operation& operation,
                                          SearchResult& result);
    static SearchResult GetBaseAddressCbWithOffset(Operand* baseAddress, Operand* offset,
                                                   std::int32_t constOffset);
    static SearchResult FindBaseAddressCbFromMemory(GtsContext& context, const Operation* operation,
                                                    std::int32_t constOffset, bool needsOffset);
    static SearchResult FindBaseInAddTree(Environment& env, Node* node, Operation& operation);
    // `depth` counts the additions above `operand` in the tree.
    static bool AddTerms(Operand* operand, std::vector<Operand*>& terms, std::size_t depth = 0);
    static std::optional<PointerWord> TryGetBaseTerm(GtsContext& context, Operand* term,
                                                     std::set<const IntermediateRepresentation::INode*>* visited);
    static bool IsHighTermOf(GtsContext& context, Operand* term, const PointerWord& word);
    static std::optional<PointerWord> TryGetPointerSum(GtsContext& context, Operand* value);
    static Operand* OuterWordOffset(Environment& env, Node* node, const PointerWord& word);
    static Operand* EmitBefore(Node* node, Instruction inst, StorageKind storageKind,
                               std::initializer_list<Operand*> sources);
    static bool TryGetMemoryOffsets(const GtsContext& context, const Operation* operation,
                                    GtsContext::LsKey& location);
    static LsMemoryType LsMemoryTypeOf(StorageKind kind);
    static void FindLsAccesses(GtsContext& context, std::span<BasicBlock* const> blocks);
    static bool SharedLocationsMayOverlap(std::span<BasicBlock* const> blocks);
    // Which memories (local, shared) a call may write.
    static std::array<bool, 2> CallWrites(GtsContext& context, const Operation& call);
    // Writes of `location`'s memory that the walk visits after `read` and
    // that can run before it again (through a loop): what they store is not
    // among the facts the walk has gathered when it reaches the read.
    // Calls `visit` with the value each of them stores, null for a write of
    // an unknown value or place.
    static void TraceLaterWrites(GtsContext& context, const Operation* read, const GtsContext::LsKey& location,
                                 const std::function<void(BasicBlock*, Operand*)>& visit);
    // The buffers `location` may hold where `read` reads it.
    static GtsContext::Targets TargetsAt(GtsContext& context, const Operation* read,
                                         const GtsContext::LsKey& location);
    static bool TryGetSharedMemoryOffsets(const Operation& operation, GtsContext::LsKey& location);
    static bool TryGetLocalMemoryOffset(const Operation& operation, GtsContext::LsKey& location);

    // Storage access generation.
    static bool CanUseInlineStorageOp(const Operation& operation, TargetLanguage targetLanguage);
    static Node* GenerateInlineStorageOp(ResourceManager& resourceManager, Node* node, Operation& operation,
                                         Operand* offset, const SearchResult& result);
    static Node* GenerateCallStorageOp(Node* node, Operation& operation, Operand* offset, std::int32_t functionId);
    static bool TryGenerateSingleTargetStorageOp(Environment& env, const Operation& operation,
                                                 const SearchResult& result, std::int32_t& functionId);
    static bool TryGenerateMultiTargetStorageOp(Environment& env, BasicBlock* block, const Operation& operation,
                                                std::int32_t& functionId);
    static bool TryGenerateStorageOp(ResourceManager& resourceManager, TargetLanguage targetLanguage,
                                     EmitterContext& context, Instruction inst, StorageKind storageKind,
                                     Operand* offset, Operand* compareValue, Operand* value,
                                     const SearchResult& result, Operand*& resultValue);
    static Operand* GenerateAtomicCasLoop(EmitterContext& context, ResourceManager& resourceManager,
                                          Operand* wordIndex, std::int32_t binding,
                                          const std::function<Operand*(Operand*)>& update);
    static void AddAddTreeCandidates(GtsContext& context, Operand* address, std::vector<std::int32_t>& targetCbs);
    static void AddTableCandidates(ResourceManager& resourceManager, Operand* address,
                                   std::vector<std::int32_t>& targetCbs);
    static const Operation* FindDynamicCbLoad(const Operand* operand, std::int32_t depth);
    // The texts of locals already described, by operand and depth: a value
    // reached along many ways (the sources of a phi of many predecessors)
    // is described once.
    using DescribedAddresses = std::map<std::pair<const Operand*, std::int32_t>, std::string>;
    static std::string DescribeAddress(const Operand* operand, std::int32_t depth,
                                       DescribedAddresses& described);
    static std::string DescribeLocal(const Operand* operand, std::int32_t depth,
                                     DescribedAddresses& described);
    static std::int32_t RegisterFunction(Environment& env, const Operation& operation, bool isMultiTarget,
                                         const std::vector<std::int32_t>& targetCbs, EmitterContext& body,
                                         bool returnsValue, std::int32_t argumentCount);

public:
    // Helper function name: the instruction, the size of a sized kind,
    // "Multi" for run-time selection, then "_c<slot>o<offset>" per target.
    static std::string GetFunctionName(Instruction inst, StorageKind storageKind, bool isMultiTarget,
                                       std::span<const std::int32_t> targetCbs);
    // A short text of where an address comes from, for the log.
    static std::string DescribeAddress(const Operand* operand, std::int32_t depth);
    // The instruction's enumerator name, with "FP32" or "FP64" after it
    // when it carries a type flag.
    static std::string InstructionName(Instruction inst);
};

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
