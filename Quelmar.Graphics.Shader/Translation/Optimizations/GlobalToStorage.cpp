/*
 * Turns loads, stores and atomics on 64-bit global addresses into accesses of bound storage
 * buffers. RunPass first collects the local and shared memory accesses and calls, then walks the
 * blocks in order. For each global operation it searches the address for a constant-buffer word or
 * stored pointer naming the buffer, and emits an inline access or a helper call. Failing that, the
 * operation goes through the device address table, or becomes a copy of 0. One GtsContext carries
 * what earlier operations taught: buffers stored in memory, loaded pointers and helpers already
 * built. Later reads depend on it, so block order matters.
 */
#include "Quelmar.Graphics.Shader/Translation/Optimizations/GlobalToStorage.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/StronglyConnectedComponents.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace Quelmar::Graphics::Shader::Translation::Optimizations
{

using IntermediateRepresentation::INode;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::PhiNode;

namespace
{

using Operand = IntermediateRepresentation::Operand;
using Operation = IntermediateRepresentation::Operation;
using Instruction = IntermediateRepresentation::Instruction;
using StorageKind = IntermediateRepresentation::StorageKind;

// Address words, phi nodes and add terms are followed no further than this.
constexpr std::size_t MaxTerms = 16;
// Counts the phis already entered by one TryGetBaseTerm search, the first included. Once 17 have
// been entered and another source is still to be followed, the search gives up and the term counts
// as no pointer.
constexpr std::size_t MaxVisitedPhis = 16;

// Pointers inside other storage buffers are packed into the pseudo offset
// (byte offset / 8) << 10 | word offset.
constexpr std::int32_t PackedWordOffsetLimit = 1024;
// Keeps the packed offset within 16 bits: byte offsets are multiples of 8 below 512, so the
// quotient is at most 63, and 63 << 10 | 1023 is 65535, exactly MaxTargetOffset.
constexpr std::int32_t PackedByteOffsetLimit = 512;
// Marks a slot whose buffer address was read from another storage buffer, so slot 3 becomes 35.
// The tests for a slot of 32 or more tell such buffers from those whose address lies in a constant
// buffer and can be read from there.
constexpr std::int32_t IndirectSlotFlag = 0x20;
// Lies above the flagged slots, which end at 31 | 32 = 63, so a binding asked for the table shares
// no slot number with a pointer found inside a buffer.
constexpr std::int32_t DeviceAddressTableSlot = 64;
// Stands in when the host reports an alignment that is zero, negative or no power of two, from
// which no address mask can be made.
constexpr std::int32_t DefaultStorageAlignment = 16;
// Offsets of the target keys take 16 bits.
constexpr std::int32_t MaxTargetOffset = 0xFFFF;

// Relies on the order of the StorageKind enumeration: the plain kind comes first and
// GlobalMemoryU16 last. A new global kind has to be placed between them to be picked up by the
// pass.
bool IsGlobalKind(StorageKind kind)
{
    return kind >= StorageKind::GlobalMemory && kind <= StorageKind::GlobalMemoryU16;
}

// The lower bound is strict, which leaves out plain GlobalMemory: that one is accessed as whole
// 32-bit words, the sized ones as 8 or 16 bits inside a word.
bool IsSizedGlobalKind(StorageKind kind)
{
    return kind > StorageKind::GlobalMemory && kind <= StorageKind::GlobalMemoryU16;
}

// Null gives false here, as in the constant and constant-buffer tests below, so the result of a
// lookup that found nothing can be passed straight in.
bool IsLocal(const Operand* operand)
{
    return operand && operand->Type == OperandType::LocalVariable;
}

bool IsConstant(const Operand* operand)
{
    return operand && operand->Type == OperandType::Constant;
}

bool IsCbuf(const Operand* operand)
{
    return operand && operand->Type == OperandType::ConstantBuffer;
}

bool IsAssignedByPhi(const Operand* operand)
{
    return operand && NodeCast<PhiNode>(operand->Assignment) != nullptr;
}

// The local and the constant of an integer Add of one of each, in either
// order.
bool SplitLocalPlusConstant(const Operation* add, Operand*& local, Operand*& constant)
{
    // A null addition is accepted, so callers can hand over the result of Utils::AssignedBy
    // unchecked. On false, as for two locals or two constants, both outputs keep their old values.
    if (!add || add->Inst != Instruction::Add || add->SourcesCount() != 2)
    {
        return false;
    }
    Operand* x = add->GetSource(0);
    Operand* y = add->GetSource(1);
    if (IsLocal(x) && IsConstant(y))
    {
        local = x;
        constant = y;
        return true;
    }
    if (IsConstant(x) && IsLocal(y))
    {
        local = y;
        constant = x;
        return true;
    }
    return false;
}

bool IsLsKind(StorageKind kind)
{
    return kind == StorageKind::LocalMemory || kind == StorageKind::SharedMemory ||
           kind == StorageKind::SharedMemory8 || kind == StorageKind::SharedMemory16;
}

// Atomics count as writes even when their result is used, so the buffer is requested as written
// and what local or shared memory was known to hold is dropped.
bool IsWrite(Instruction inst)
{
    Instruction opcode = InstructionExtensions::Opcode(inst);
    return opcode == Instruction::Store || InstructionExtensions::IsAtomic(opcode);
}

// Sources after the two address words: compare value and value for a
// compare-and-swap, the value for other writes, nothing for a load.
std::int32_t ValueSourceCount(Instruction inst)
{
    Instruction opcode = InstructionExtensions::Opcode(inst);
    if (opcode == Instruction::AtomicCompareAndSwap)
    {
        return 2;
    }
    return IsWrite(inst) ? 1 : 0;
}

std::string LowerHex(std::uint32_t value)
{
    // A 32-bit value has at most 8 hexadecimal digits, so the text and its terminator fit.
    char text[16];
    std::snprintf(text, sizeof(text), "%x", static_cast<unsigned>(value));
    return text;
}

// StartAddressMask subtracts 1 from this to get the low bits to clear, which works for powers of
// two alone. A reported 256 passes, since 256 & 255 is 0; a reported 48 does not, since 48 & 47 is
// 32, and 16 is used.
std::int32_t StorageAlignment(IGpuAccessor& accessor)
{
    std::int32_t alignment = accessor.QueryHostStorageBufferOffsetAlignment();
    bool isPowerOfTwo = alignment > 0 && (alignment & (alignment - 1)) == 0;
    return isPowerOfTwo ? alignment : DefaultStorageAlignment;
}

} // namespace

// ---------------------------------------------------------------------------
// Records

std::int32_t GlobalToStorage::SearchResult::TargetKey() const
{
    // Slot in the low half, word offset in the high half: slot 3 with offset 16 gives 0x00100003.
    // An offset above 0xFFFF would lose its upper bits and name another buffer, which is why the
    // searches check MaxTargetOffset first. Slot -1 gives a low half of 0xFFFF, apart from the
    // real slots.
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(SbCbSlot) & 0xFFFFu) |
                                     (static_cast<std::uint32_t>(SbCbOffset) << 16));
}

// The mask that turns a buffer's address into the address its binding starts at. With all bits set
// the binding starts at the buffer itself; otherwise the start is rounded down, so with an
// alignment of 256 the mask is 0xFFFFFF00 and a buffer at 0x1234 is bound from 0x1200.
std::uint32_t GlobalToStorage::StartAddressMask(IGpuAccessor& gpuAccessor)
{
    if (!gpuAccessor.QueryHasUnalignedStorageBuffer())
    {
        return 0xFFFFFFFFu;
    }
    return ~(static_cast<std::uint32_t>(StorageAlignment(gpuAccessor)) - 1u);
}

// FreshZero is a marker recognised by its pointer, meaning an offset of 0 for which no operand has
// been made yet. Settle swaps it for a real constant before the offset is recorded for a location
// or used in an instruction.
GlobalToStorage::GtsContext::GtsContext(Translation::HelperFunctionManager* helperFunctionManager)
    : FreshZero(OperandHelper::Const(0)), HelperFunctionManager(helperFunctionManager)
{
}

// Merges what several stores or paths say about one buffer. The first result under a key is kept
// whole; a later one with another offset strips the offset but keeps the buffer. Offsets are
// compared as operands, not by value, so two separate constants of 0 count as different.
void GlobalToStorage::GtsContext::AddTarget(Targets& targets, std::int32_t targetKey,
                                            const SearchResult& result) const
{
    auto existing = targets.find(targetKey);
    if (existing == targets.end())
    {
        targets.emplace(targetKey, result);
        return;
    }
    SearchResult& known = existing->second;
    // FreshZero stands for a new operand each time, so it equals nothing.
    bool offsetDiffers = known.Offset && (known.Offset != result.Offset || known.Offset == FreshZero);
    if (offsetDiffers || known.ConstOffset != result.ConstOffset)
    {
        // The buffer is still known, its offset no longer.
        known = SearchResult{nullptr, nullptr, known.SbCbSlot, known.SbCbOffset, 0};
    }
}

// Stores to one location add up: after two different buffers were stored there it has two targets,
// so TryGetUniqueTarget refuses it, while the helper that selects at run time can take both as
// candidates.
void GlobalToStorage::GtsContext::AddMemoryTargetCb(const LsKey& location, std::int32_t targetKey,
                                                    const SearchResult& result)
{
    auto entry = MemoryTargetCbs.try_emplace(location).first;
    // What a location holds is looked up again by later reads, which must
    // see the offset recorded here as one operand.
    SearchResult kept = result;
    Settle(kept);
    AddTarget(entry->second, targetKey, kept);
}

void GlobalToStorage::GtsContext::Settle(SearchResult& result) const
{
    if (result.Offset == FreshZero)
    {
        result.Offset = OperandHelper::Const(0);
    }
}

// A lone entry may still be the record of an unknown value, which is why Found is asked as well.
// On false the output is left as it was.
bool GlobalToStorage::GtsContext::TryGetUniqueTarget(const Targets& targets, SearchResult& result)
{
    if (targets.size() != 1)
    {
        return false;
    }
    const SearchResult& only = targets.begin()->second;
    if (!only.Found())
    {
        return false;
    }
    result = only;
    return true;
}

// Prepares two answers about the block graph: which blocks can reach which, and how far down the
// walk order a write can sit and still run before a given block. Blocks are looked up by their
// Index, so this is built only when every Index equals the block's place in the list;
// FindLsAccesses checks that.
GlobalToStorage::BlockReach::BlockReach(std::span<BasicBlock* const> blocks, std::size_t walkBudget)
    : blocks_(blocks.begin(), blocks.end()), walkBudget_(walkBudget)
{
    const std::size_t count = blocks_.size();
    // A block has at most two exits. A null block has none, and an exit whose Index falls outside
    // the list is dropped.
    auto successors = [&](std::size_t index) {
        std::array<std::size_t, 2> found{};
        std::size_t size = 0;
        const BasicBlock* block = blocks_[index];
        if (!block)
        {
            return std::pair{found, size};
        }
        for (const BasicBlock* successor : {block->Next(), block->Branch()})
        {
            if (successor && InRange(successor))
            {
                found[size++] = static_cast<std::size_t>(successor->Index);
            }
        }
        return std::pair{found, size};
    };

    // A component is complete only after every component it leads to, so
    // those get lower numbers.
    component_.assign(count, 0);
    // Hands the component search one exit at a time, and NoSuccessor once the exits of the block
    // have run out.
    auto successor = [&](std::size_t index, std::size_t at) {
        auto [found, size] = successors(index);
        return at < size ? found[at] : Common::NoSuccessor;
    };
    Common::ForEachStronglyConnectedComponent(count, successor, [&](std::span<const std::size_t> members) {
        for (std::size_t member : members)
        {
            component_[member] = componentHasCycle_.size();
        }
        // The first member is enough to look at: with several members the component is a cycle
        // anyway, and with a single one only an edge to itself makes a cycle.
        auto [exits, exitCount] = successors(members[0]);
        bool selfLoop = std::find(exits.begin(), exits.begin() + exitCount, members[0]) != exits.begin() + exitCount;
        componentHasCycle_.push_back(members.size() > 1 || selfLoop);
    });

    // A path from a block back to the same or an earlier one comes down to
    // it over an edge from it or a later block to it or an earlier block;
    // and it passes every gap between two neighbouring blocks on the way
    // down over such an edge. covers[g]: how many of these backward edges
    // pass over the gap after block g.
    std::vector<std::int64_t> covers(count + 1, 0);
    std::vector<bool> selfLoop(count, false);
    // Marks the ends of each backward edge, which the running sum below turns into counts. An edge
    // from block 5 to block 2 adds 1 at 2 and takes 1 away at 5, so after the sum gaps 2, 3 and 4
    // hold 1 and gap 5 holds 0 again.
    for (std::size_t index = 0; index < count; index++)
    {
        auto [found, size] = successors(index);
        for (std::size_t at = 0; at < size; at++)
        {
            if (found[at] == index)
            {
                selfLoop[index] = true;
            }
            else if (found[at] < index)
            {
                covers[found[at]]++;
                covers[index]--;
            }
        }
    }
    for (std::size_t gap = 1; gap < count; gap++)
    {
        covers[gap] += covers[gap - 1];
    }
    laterWriteLimit_.assign(count, -1);
    // Going down from the last block, coveredUntil is the last block joined to the current one by
    // covered gaps. With 8 blocks and one backward edge from 5 to 2, blocks 2 to 5 get the limit
    // 5, and the others get -1, as no backward path comes down to them. A block whose sole
    // backward edge goes to itself gets its own index.
    std::int64_t coveredUntil = static_cast<std::int64_t>(count) - 1;
    for (std::size_t index = count; index-- > 0;)
    {
        if (covers[index] <= 0)
        {
            coveredUntil = static_cast<std::int64_t>(index);
        }
        bool entered = covers[index] > 0 || (index > 0 && covers[index - 1] > 0) || selfLoop[index];
        laterWriteLimit_[index] = entered ? coveredUntil : -1;
    }
}

bool GlobalToStorage::BlockReach::InRange(const BasicBlock* block) const
{
    return block->Index >= 0 && static_cast<std::size_t>(block->Index) < blocks_.size();
}

// Tells whether control can go from one block to the other over at least one edge, so a block
// reaches itself only inside a cycle. Where this cannot be told it answers true: a write wrongly
// thought to reach a read just makes the read's value less certain, while one wrongly left out
// would let a wrong buffer be chosen.
bool GlobalToStorage::BlockReach::Reaches(const BasicBlock* from, const BasicBlock* to)
{
    if (!InRange(from) || !InRange(to))
    {
        return true;
    }
    auto fromIndex = static_cast<std::size_t>(from->Index);
    auto toIndex = static_cast<std::size_t>(to->Index);
    if (component_[fromIndex] == component_[toIndex])
    {
        return fromIndex != toIndex || componentHasCycle_[component_[fromIndex]];
    }
    // Components are numbered after those they lead to, so a path between different components
    // runs from a higher number to a lower one. This settles many questions without a walk.
    if (component_[fromIndex] < component_[toIndex])
    {
        return false;
    }
    auto known = reached_.find(from);
    if (known == reached_.end())
    {
        // Each walk is charged the number of blocks, whatever it visits. With a budget of 1000 and
        // 400 blocks, two starting blocks get a walk and a third is answered with true. That
        // answer is not stored, but it stays the same because the budget does not grow back.
        if (walkBudget_ < blocks_.size())
        {
            return true;
        }
        walkBudget_ -= blocks_.size();
        std::vector<bool> reached(blocks_.size(), false);
        // The starting block is not marked as reached at the outset; it would be marked only on
        // being entered over an edge. The finished set is kept for this block, so further
        // questions from it cost nothing.
        std::vector<const BasicBlock*> pending{from};
        while (!pending.empty())
        {
            const BasicBlock* block = pending.back();
            pending.pop_back();
            for (const BasicBlock* successor : {block->Next(), block->Branch()})
            {
                if (successor && InRange(successor) && !reached[static_cast<std::size_t>(successor->Index)])
                {
                    reached[static_cast<std::size_t>(successor->Index)] = true;
                    pending.push_back(successor);
                }
            }
        }
        known = reached_.emplace(from, std::move(reached)).first;
    }
    return known->second[toIndex];
}

// The highest block index a write later in the walk may have and still run before this block: -1
// when there is none, and no bound at all for a block outside the list.
std::int64_t GlobalToStorage::BlockReach::LaterWriteLimit(const BasicBlock* to) const
{
    return InRange(to) ? laterWriteLimit_[static_cast<std::size_t>(to->Index)]
                       : std::numeric_limits<std::int64_t>::max();
}

// Sets a flag that holds for the rest of the pass. Targets already recorded stay as candidates,
// but TargetsAt adds an unknown one to them, so no location of that memory yields a unique buffer
// any more, and TryGetBaseTerm stops taking pointers from it.
void GlobalToStorage::GtsContext::ForgetLocations(LsMemoryType type)
{
    HoldsAnything[MemoryIndex(type)] = true;
}

// The offset is not part of the key, because the helper receives it or the address as an argument:
// two loads of one kind from the same buffer share a helper. The target list is compared in order,
// so callers with several targets sort them first.
bool GlobalToStorage::GtsContext::TryGetFunctionId(const Operation& operation, bool isMultiTarget,
                                                   const std::vector<std::int32_t>& targetCbs,
                                                   std::int32_t& functionId) const
{
    auto entry = Entries.find(Entry{targetCbs, operation.Inst, operation.StorageKind, isMultiTarget});
    if (entry != Entries.end())
    {
        functionId = entry->second;
        return true;
    }
    functionId = -1;
    return false;
}

// Needs a HelperFunctionManager; both generating methods check for one before they build a body.
// The entry stored here is what TryGetFunctionId finds for the next operation of the same form.
std::int32_t GlobalToStorage::GtsContext::AddFunction(const Operation& operation, bool isMultiTarget,
                                                      const std::vector<std::int32_t>& targetCbs,
                                                      IntermediateRepresentation::Function* function)
{
    std::int32_t id = HelperFunctionManager->AddFunction(function);
    Entries.emplace(Entry{targetCbs, operation.Inst, operation.StorageKind, isMultiTarget}, id);
    return id;
}

// ---------------------------------------------------------------------------
// The walk

GlobalToStorage::LsMemoryType GlobalToStorage::LsMemoryTypeOf(StorageKind kind)
{
    // Anything that is not local memory counts as shared, so the kind has to pass IsLsKind first.
    return kind == StorageKind::LocalMemory ? LsMemoryType::Local : LsMemoryType::Shared;
}

// Decides once for the whole function whether shared locations can be told apart. Offsets 4 and 8
// from one base fall into the same class and are different words; 4 and 6, or two different bases,
// may meet in one word. On true TryGetMemoryOffsets treats all shared memory as a single location.
// Accesses whose address is not understood are passed over here, as they are handled as touching
// any location.
bool GlobalToStorage::SharedLocationsMayOverlap(std::span<BasicBlock* const> blocks)
{
    // Locations of one base whose offsets differ by a multiple of 4 are
    // distinct words; anything else may be the same word.
    const Operand* base = nullptr;
    std::int32_t offsetClass = 0;
    for (BasicBlock* block : blocks)
    {
        if (!block)
        {
            continue;
        }
        for (INode* node : block->Operations)
        {
            auto* operation = NodeCast<Operation>(node);
            GtsContext::LsKey location;
            if (!operation || operation->StorageKind != StorageKind::SharedMemory ||
                (operation->Inst != Instruction::Load && operation->Inst != Instruction::Store) ||
                operation->SourcesCount() < 2 || !TryGetSharedMemoryOffsets(*operation, location))
            {
                continue;
            }
            if (!base)
            {
                base = location.BaseOffset;
                offsetClass = location.ConstOffset & 3;
            }
            else if (location.BaseOffset != base || (location.ConstOffset & 3) != offsetClass)
            {
                return true;
            }
        }
    }
    return false;
}

// Finds which of the two memories a called function may write, so that a call need not wipe out
// all that is known. Anything that cannot be followed counts as writing both: a callee that is no
// constant, an id without a function, or a scan budget that has run out. Results are stored by
// function id, since RunPass asks again for calls FindLsAccesses has already seen.
std::array<bool, 2> GlobalToStorage::CallWrites(GtsContext& context, const Operation& call)
{
    constexpr std::array<bool, 2> Everything{true, true};
    const Operand* target = call.SourcesCount() > 0 ? call.GetSource(0) : nullptr;
    if (!IsConstant(target) || !context.HelperFunctionManager)
    {
        return Everything;
    }
    if (auto known = context.CalleeWrites.find(target->Value); known != context.CalleeWrites.end())
    {
        return known->second;
    }
    // The callee and every function it calls, in any depth.
    const std::vector<IntermediateRepresentation::Function*>& functions =
        context.HelperFunctionManager->Functions();
    std::array<bool, 2> writes{};
    std::vector<bool> seen(functions.size(), false);
    std::vector<std::int32_t> pending{target->Value};
    // Stops early once both memories are known to be written, as nothing found later could change
    // the result.
    while (!pending.empty() && writes != Everything)
    {
        std::int32_t id = pending.back();
        pending.pop_back();
        if (id < 0 || static_cast<std::size_t>(id) >= functions.size() ||
            !functions[static_cast<std::size_t>(id)])
        {
            writes = Everything;
            break;
        }
        // Functions that call each other, or one that is called from several places, are scanned
        // once; without this a recursive call would keep the loop going.
        if (seen[static_cast<std::size_t>(id)])
        {
            continue;
        }
        seen[static_cast<std::size_t>(id)] = true;
        for (BasicBlock* block : functions[static_cast<std::size_t>(id)]->Blocks)
        {
            if (!block)
            {
                continue;
            }
            for (INode* node : block->Operations)
            {
                // The budget is shared by all calls of the pass, which bounds the total work on
                // large shaders. The break leaves only this block's loop, but the outer loop ends
                // as well because both memories now count as written.
                if (context.CalleeScanBudget == 0)
                {
                    writes = Everything;
                    break;
                }
                context.CalleeScanBudget--;
                auto* operation = NodeCast<Operation>(node);
                if (!operation)
                {
                    continue;
                }
                if (IsWrite(operation->Inst) && IsLsKind(operation->StorageKind))
                {
                    writes[GtsContext::MemoryIndex(LsMemoryTypeOf(operation->StorageKind))] = true;
                }
                else if (operation->Inst == Instruction::Call)
                {
                    const Operand* callee = operation->SourcesCount() > 0 ? operation->GetSource(0) : nullptr;
                    if (!IsConstant(callee))
                    {
                        writes = Everything;
                    }
                    else
                    {
                        pending.push_back(callee->Value);
                    }
                }
            }
        }
    }
    context.CalleeWrites.emplace(target->Value, writes);
    return writes;
}

// Makes a register of local and shared memory accesses before anything is rewritten, giving each
// node a rising number in walk order. TraceLaterWrites uses it to find stores that RunPass has not
// come to yet but that can run before a read because of a loop. Writes are filed under their
// location, or under the whole memory when the location is unknown.
void GlobalToStorage::FindLsAccesses(GtsContext& context, std::span<BasicBlock* const> blocks)
{
    // Has to come before any location is worked out: TryGetMemoryOffsets gives different keys
    // depending on this flag, and reads and writes must use the same ones.
    context.SharedIsOneLocation = SharedLocationsMayOverlap(blocks);
    std::size_t order = 0;
    bool numbered = true;
    for (BasicBlock* block : blocks)
    {
        if (!block)
        {
            continue;
        }
        if (block->Index < 0 || static_cast<std::size_t>(block->Index) >= blocks.size() ||
            blocks[static_cast<std::size_t>(block->Index)] != block)
        {
            // Blocks not numbered by their place: reachability by index
            // cannot be told, and every block counts as reaching every other.
            numbered = false;
        }
        for (INode* node : block->Operations)
        {
            auto* operation = NodeCast<Operation>(node);
            order++;
            if (operation && operation->Inst == Instruction::Call)
            {
                // What a called function writes may be anywhere.
                std::array<bool, 2> writes = CallWrites(context, *operation);
                for (LsMemoryType type : {LsMemoryType::Local, LsMemoryType::Shared})
                {
                    if (writes[GtsContext::MemoryIndex(type)])
                    {
                        // The index is taken before the write is appended, so the current size is
                        // the place the write is about to get. The filing of stores further down
                        // depends on the same order.
                        context.LsWritesAnywhere[type].push_back(context.LsWrites.size());
                        GtsContext::LsKey anywhere{nullptr, 0, type};
                        context.LsWrites.push_back(GtsContext::LsWrite{operation, block, order, false, anywhere});
                    }
                }
                continue;
            }
            if (!operation || !IsLsKind(operation->StorageKind))
            {
                continue;
            }
            GtsContext::LsKey location;
            bool understood = TryGetMemoryOffsets(context, operation, location);
            if (operation->Inst == Instruction::Load)
            {
                if (understood)
                {
                    context.LsReads[operation] = GtsContext::LsRead{block, order};
                }
                continue;
            }
            if (!IsWrite(operation->Inst))
            {
                continue;
            }
            // An atomic leaves a value that is not among its sources, so it is filed like a store
            // to an unknown place. The location is set anew because a failed lookup does not fill
            // it in, and its memory type is needed for the list.
            if (operation->Inst != Instruction::Store || !understood)
            {
                understood = false;
                location = GtsContext::LsKey{nullptr, 0, LsMemoryTypeOf(operation->StorageKind)};
            }
            (understood ? context.LsWritesAt[location] : context.LsWritesAnywhere[location.Type])
                .push_back(context.LsWrites.size());
            context.LsWrites.push_back(GtsContext::LsWrite{operation, block, order, understood, location});
        }
    }
    if (numbered)
    {
        context.Reach.emplace(blocks);
    }
}

// Calls visit for each write that follows the read in the walk yet may run before it, that is,
// around a loop. Writes earlier in the walk are not passed on, as RecordLsStore has recorded them
// already. The visitor gets the stored operand, or null for a value that cannot be known. A read
// that was not registered gives no calls.
void GlobalToStorage::TraceLaterWrites(GtsContext& context, const Operation* read, const GtsContext::LsKey& location,
                                       const std::function<void(BasicBlock*, Operand*)>& visit)
{
    // A trace follows stored values through other locations; it stops after
    // this many writes, and what it did not follow counts as unknown.
    constexpr std::int32_t MaxTracedWrites = 256;
    auto at = context.LsReads.find(read);
    if (at == context.LsReads.end())
    {
        return;
    }
    const GtsContext::LsRead here = at->second;
    // An empty set means this is the outermost trace. Traces started by the visitor itself share
    // its budget of 256 instead of getting a new one, which bounds the whole search and not just
    // one level of it.
    if (context.Tracing.empty())
    {
        context.TraceBudget = MaxTracedWrites;
    }
    // Both lists are in walk order: the writes after the read are a tail of
    // each, and with blocks numbered by place none past the limit reaches
    // the read. A write of an unknown value tells a visitor the same each
    // time, so only the first is passed on; once the budget is spent as
    // well, no later write tells anything more.
    const std::int64_t limit =
        context.Reach ? context.Reach->LaterWriteLimit(here.Block) : std::numeric_limits<std::int64_t>::max();
    bool unknownVisited = false;
    auto visitAfter = [&](const std::vector<std::size_t>& writes) {
        auto later = [&](std::size_t order, std::size_t index) {
            return order < context.LsWrites[index].Order;
        };
        // Finds the first write numbered above the read. The lists are filled in rising order,
        // which the binary search needs.
        auto first = std::upper_bound(writes.begin(), writes.end(), here.Order, later);
        for (auto next = first; next != writes.end(); ++next)
        {
            if (unknownVisited && context.TraceBudget <= 0)
            {
                return;
            }
            const GtsContext::LsWrite& write = context.LsWrites[*next];
            // Write lists follow the walk and blocks are numbered by place, so once one write lies
            // past the limit the rest do too. Without reachability the limit is the largest number
            // and nothing is cut off here.
            if (write.Block->Index > limit)
            {
                return;
            }
            if (context.Reach && !context.Reach->Reaches(write.Block, here.Block))
            {
                continue;
            }
            if (!write.Understood || context.TraceBudget <= 0)
            {
                if (!unknownVisited)
                {
                    unknownVisited = true;
                    visit(write.Block, nullptr);
                }
                continue;
            }
            // A write already being traced stores what reaches it from the
            // other writes, which the trace follows on its own.
            if (!context.Tracing.insert(write.Op).second)
            {
                continue;
            }
            context.TraceBudget--;
            // The stored value is the last source of a store. The write is taken out of the set
            // afterwards, so it guards only against a store that depends on itself, and another
            // branch of the trace may visit the same store again.
            visit(write.Block, write.Op->GetSource(write.Op->SourcesCount() - 1));
            context.Tracing.erase(write.Op);
        }
    };
    if (auto at = context.LsWritesAt.find(location); at != context.LsWritesAt.end())
    {
        visitAfter(at->second);
    }
    if (auto anywhere = context.LsWritesAnywhere.find(location.Type); anywhere != context.LsWritesAnywhere.end())
    {
        visitAfter(anywhere->second);
    }
}

// Puts together all a location may hold at this read: the stores the walk has passed, an unknown
// entry if the memory was written at an unknown place, and the stores that come round through a
// loop. The result is a copy; what is found through loops is not added to the record, since it
// holds for this read alone.
GlobalToStorage::GtsContext::Targets GlobalToStorage::TargetsAt(GtsContext& context, const Operation* read,
                                                                const GtsContext::LsKey& location)
{
    GtsContext::Targets targets;
    if (auto known = context.MemoryTargetCbs.find(location); known != context.MemoryTargetCbs.end())
    {
        targets = known->second;
    }
    if (context.HoldsAnything[GtsContext::MemoryIndex(location.Type)])
    {
        context.AddTarget(targets, SearchResult{}.TargetKey(), SearchResult{});
    }
    TraceLaterWrites(context, read, location, [&](BasicBlock* block, Operand* value) {
        SearchResult result = value ? FindUniqueBaseAddressCb(context, block, value, false) : SearchResult{};
        SearchResult recorded = result.Found() ? result : SearchResult{};
        context.AddTarget(targets, recorded.TargetKey(), recorded);
    });
    return targets;
}

// Rewrites in walk order with a context made for this one run. The accesses have to be registered
// before the first rewrite, because reads and writes are looked up by their operation objects.
// Stores and calls are recorded as they are passed, so a global operation sees what came before it
// directly and what comes after it through TraceLaterWrites.
void GlobalToStorage::RunPass(HelperFunctionManager* helperFunctionManager, std::span<BasicBlock* const> blocks,
                              ResourceManager& resourceManager, IGpuAccessor& gpuAccessor,
                              TargetLanguage targetLanguage)
{
    GtsContext context(helperFunctionManager);
    Environment env{context, resourceManager, gpuAccessor, targetLanguage};
    FindLsAccesses(context, blocks);

    for (BasicBlock* block : blocks)
    {
        if (!block)
        {
            continue;
        }
        for (Node* node = block->Operations.First(); node;)
        {
            auto* operation = NodeCast<Operation>(node->Value);
            // A node that can be cast to Operation but reports another kind is passed over
            // untouched.
            if (!operation || operation->Kind() != IntermediateRepresentation::NodeKind::Operation)
            {
                node = node->Next();
                continue;
            }

            if (IsGlobalKind(operation->StorageKind))
            {
                // The ways are tried from the most precise to the least. Each of the first two
                // returns null when it does not apply and leaves the operation in place for the
                // next; the last one succeeds for any operation.
                Node* inPlace = ReplaceGlobalMemoryWithStorage(env, block, node, *operation);
                if (!inPlace)
                {
                    inPlace = TryKeepDeviceAddressAccess(env, node, *operation);
                }
                if (!inPlace)
                {
                    inPlace = ReplaceWithSubstitute(env, node, *operation);
                }
                // Goes on after the replacement, because the old node may have been deleted. This
                // also steps over the helper calls the pass itself inserts, so they are not taken
                // for calls of the shader that make it forget what memory holds.
                node = inPlace->Next();
                continue;
            }

            if (IsWrite(operation->Inst) && IsLsKind(operation->StorageKind))
            {
                RecordLsStore(context, block, *operation);
            }
            else if (operation->Inst == Instruction::Call)
            {
                std::array<bool, 2> writes = CallWrites(context, *operation);
                for (LsMemoryType type : {LsMemoryType::Local, LsMemoryType::Shared})
                {
                    if (writes[GtsContext::MemoryIndex(type)])
                    {
                        context.ForgetLocations(type);
                    }
                }
            }
            node = node->Next();
        }
    }
}

// Runs when the walk reaches the write. It records the two things a later read may ask for: the
// buffer whose address the value is based on, and the pointer loaded from inside a buffer that it
// contains.
void GlobalToStorage::RecordLsStore(GtsContext& context, BasicBlock* block, Operation& operation)
{
    GtsContext::LsKey location;
    if (operation.Inst != Instruction::Store || !TryGetMemoryOffsets(context, &operation, location) ||
        operation.SourcesCount() < 1)
    {
        // An atomic, or a store at a place not understood (a run-time local
        // memory index, a shared address of another form), may overwrite
        // any location of that memory.
        context.ForgetLocations(LsMemoryTypeOf(operation.StorageKind));
        return;
    }
    Operand* value = operation.GetSource(operation.SourcesCount() - 1);
    SearchResult result = FindUniqueBaseAddressCb(context, block, value, false);
    // A value of no known buffer is recorded too, under a key of its own
    // (slot -1, never a real slot): the location then holds something other
    // than the buffers stored there before, and no longer names one of them.
    SearchResult recorded = result.Found() ? result : SearchResult{};
    context.AddMemoryTargetCb(location, recorded.TargetKey(), recorded);
    // Likewise the pointer word: a second store of another word, or of a
    // value that is none, leaves the location without one.
    std::optional<PointerWord> word = TryGetPointerSum(context, value);
    auto [known, added] = context.PointersOf(location.Type).try_emplace(location, word);
    if (!added && known->second != word)
    {
        known->second.reset();
    }
}

// Finds the buffer, works out a byte offset into its binding and emits the access. On null the
// operation still stands unchanged, though arithmetic inserted before it for the attempt may
// remain.
GlobalToStorage::Node* GlobalToStorage::ReplaceGlobalMemoryWithStorage(Environment& env, BasicBlock* block,
                                                                       Node* node, Operation& operation)
{
    // The sources must be the two address words and then the values: 2 for a load, 3 for a store,
    // 4 for a compare-and-swap. The helpers and the inline form pick the values by position, so
    // any other shape is refused.
    if (operation.SourcesCount() != 2 + ValueSourceCount(operation.Inst) || !operation.GetSource(0) ||
        !operation.GetSource(1))
    {
        return nullptr;
    }
    Operand* address = operation.GetSource(0);

    SearchResult result = FindUniqueBaseAddressCb(env.Context, block, address, true);
    if (result.Found())
    {
        PreferBaseNamedByHighWord(env.Context, node, operation, result);
    }
    // An address that is a phi is not searched as a sum here; its sources may name different
    // buffers, which is the case the run-time selection below handles.
    if (!result.Found() && !IsAssignedByPhi(address))
    {
        result = FindBaseInAddTree(env, node, operation);
    }

    if (!result.Found())
    {
        std::int32_t functionId = 0;
        if (TryGenerateMultiTargetStorageOp(env, block, operation, functionId))
        {
            // The null offset tells the call builder to pass both address words, since this helper
            // compares the full address with each candidate.
            return GenerateCallStorageOp(node, operation, nullptr, functionId);
        }
        return nullptr;
    }
    env.Context.Settle(result);

    // The loaded word may itself be a buffer address.
    if (operation.Inst == Instruction::Load && operation.StorageKind == StorageKind::GlobalMemory &&
        operation.Dest() && !result.BaseAddress && result.SbCbSlot < 32 && IsConstant(result.Offset))
    {
        // Remembers where a loaded word came from, so that a later address built on it can be
        // traced to a buffer inside this buffer. With an offset of 24 and a constant part of 8 the
        // word is noted as byte 32. The sum is taken in 64 bits, so that it cannot wrap into a
        // wrong position.
        std::int64_t position = static_cast<std::int64_t>(result.Offset->Value) + result.ConstOffset;
        // Only real byte positions: -1 would read as the constant-buffer word.
        if (position >= 0 && position <= std::numeric_limits<std::int32_t>::max())
        {
            env.Context.PointerWords[operation.Dest()] =
                PointerWord{result.SbCbSlot, result.SbCbOffset, static_cast<std::int32_t>(position)};
        }
    }

    Operand* offset = nullptr;
    // When the binding starts at a rounded-down address, the offset is measured from that start.
    // With an alignment of 256, a buffer at 0x1234 and an access at 0x1240, the start is 0x1200
    // and the offset 0x40: 0x34 up to the buffer and 0xC inside it. Otherwise the offset found by
    // the search is used as it is.
    if (env.Accessor.QueryHasUnalignedStorageBuffer())
    {
        Operand* base = result.BaseAddress;
        if (!base)
        {
            // A buffer found inside another buffer without its address
            // value cannot be rebased.
            if (result.SbCbSlot < 0 || result.SbCbSlot >= 32)
            {
                return nullptr;
            }
            base = OperandHelper::Cbuf(result.SbCbSlot, result.SbCbOffset);
        }
        auto mask = static_cast<std::int32_t>(StartAddressMask(env.Accessor));
        Operand* start = EmitBefore(node, Instruction::BitwiseAnd, StorageKind::None,
                                    {base, OperandHelper::Const(mask)});
        offset = EmitBefore(node, Instruction::Subtract, StorageKind::None, {address, start});
    }
    else if (!result.Offset)
    {
        return nullptr;
    }
    else if (result.ConstOffset != 0)
    {
        offset = EmitBefore(node, Instruction::Add, StorageKind::None,
                            {result.Offset, OperandHelper::Const(result.ConstOffset)});
    }
    else
    {
        offset = result.Offset;
    }

    if (CanUseInlineStorageOp(operation, env.Target))
    {
        return GenerateInlineStorageOp(env.Resources, node, operation, offset, result);
    }
    std::int32_t functionId = 0;
    if (TryGenerateSingleTargetStorageOp(env, operation, result, functionId))
    {
        return GenerateCallStorageOp(node, operation, offset, functionId);
    }
    return nullptr;
}

// Keeps the access on its full address for hosts that can follow one, adding the table's binding
// as the first source. Typed floating-point operations and atomics on 8 or 16 bits are refused.
// The storage kind stays a global one, and the properties are told that device addresses are in
// use.
GlobalToStorage::Node* GlobalToStorage::TryKeepDeviceAddressAccess(Environment& env, Node* node,
                                                                   Operation& operation)
{
    Instruction opcode = InstructionExtensions::Opcode(operation.Inst);
    bool isAtomic = InstructionExtensions::IsAtomic(opcode);
    if (!env.Accessor.QueryHostSupportsBufferDeviceAddress() ||
        (operation.Inst & Instruction::FP32) != Instruction::None ||
        (operation.Inst & Instruction::FP64) != Instruction::None ||
        (opcode == Instruction::AtomicCompareAndSwap && operation.StorageKind != StorageKind::GlobalMemory) ||
        operation.SourcesCount() < 2 || (IsSizedGlobalKind(operation.StorageKind) && isAtomic))
    {
        return nullptr;
    }
    std::int32_t binding = 0;
    if (!env.Resources.TryGetStorageBufferBinding(DeviceAddressTableSlot, 0, false, binding))
    {
        return nullptr;
    }
    env.Resources.Properties().SetUsesDeviceAddress(true);

    std::vector<Operand*> sources{OperandHelper::Const(binding)};
    for (std::int32_t index = 0; index < operation.SourcesCount(); index++)
    {
        sources.push_back(operation.GetSource(index));
    }
    Operand* dest = operation.Dest();
    // The destination passes to the replacement, so the old operation gives it up before that one
    // is created and the old node is deleted.
    operation.SetDest(nullptr);
    auto* replacement = Common::New<Operation>(operation.Inst, operation.StorageKind, dest, sources);
    Node* replacementNode = node->List()->AddBefore(node, replacement);
    Utils::DeleteNode(node, &operation);

    env.Accessor.Log("Global memory operation \"" + InstructionName(replacement->Inst) +
                     "\" goes through the device address table.");
    return replacementNode;
}

// The last resort, logged because the access is lost: a result becomes 0 and a plain write has no
// effect. It returns a node in both cases, which RunPass needs to continue its walk.
GlobalToStorage::Node* GlobalToStorage::ReplaceWithSubstitute(Environment& env, Node* node, Operation& operation)
{
    env.Accessor.Log("Failed to reserve storage buffer for global memory operation \"" +
                     InstructionName(operation.Inst) + "\".");
    if (operation.Dest())
    {
        operation.TurnInto(Instruction::Copy, OperandHelper::Const(0));
        // Without this the Copy would still carry a global kind and look like an unconverted
        // memory access to code testing the kind.
        operation.StorageKind = StorageKind::None;
        return node;
    }
    // A write has no destination to fill, so a copy into a local that nothing reads takes its
    // place and gives the walk a node to go on from.
    auto* copy = IntermediateRepresentation::NewOperation(Instruction::Copy, OperandHelper::Local(),
                                                          {OperandHelper::Const(0)});
    Node* copyNode = node->List()->AddBefore(node, copy);
    Utils::DeleteNode(node, &operation);
    return copyNode;
}

// ---------------------------------------------------------------------------
// Base-address search

GlobalToStorage::SearchResult GlobalToStorage::FindUniqueBaseAddressCb(GtsContext& context, BasicBlock* block,
                                                                      Operand* address, bool needsOffset)
{
    // Matches a few fixed shapes of the low address word: a constant-buffer word, such a word plus
    // an offset, either of them plus a constant, or a value read back from local or shared memory.
    // For (c3 word 16 + local) + 8 it gives slot 3, word 16, the local as offset and 8 as the
    // constant part. Anything else yields an empty result.
    Operand* value = Utils::FindLastOperationOutsideLoops(address, block);
    if (!value)
    {
        return {};
    }
    if (IsCbuf(value))
    {
        return GetBaseAddressCbWithOffset(value, context.FreshZero, 0);
    }

    const Operation* add = Utils::AssignedBy(value, Instruction::Add);
    if (!add || add->SourcesCount() != 2)
    {
        return FindBaseAddressCbFromMemory(context, Utils::AssignedBy(value), 0, needsOffset);
    }

    std::int32_t constOffset = 0;
    Operand* local = nullptr;
    Operand* constant = nullptr;
    if (SplitLocalPlusConstant(add, local, constant))
    {
        // The local may itself resolve to a constant-buffer word. Then the constant is the whole
        // offset operand and the constant part stays 0. If not, the constant is set aside and the
        // search goes one addition deeper.
        Operand* base = Utils::FindLastOperationOutsideLoops(local, block);
        SearchResult result = GetBaseAddressCbWithOffset(base, constant, 0);
        if (result.Found())
        {
            return result;
        }
        constOffset = constant->Value;
        const Operation* inner = Utils::AssignedBy(base, Instruction::Add);
        if (!inner || inner->SourcesCount() != 2)
        {
            return FindBaseAddressCbFromMemory(context, Utils::AssignedBy(base), constOffset, needsOffset);
        }
        add = inner;
    }

    Operand* x = add->GetSource(0);
    Operand* y = add->GetSource(1);
    // With one constant-buffer operand, that one is the base. With two, the second is taken,
    // unless it is in slot 1 and the first is not: slots 0 and 1 give slot 0 in either order,
    // while slots 0 and 2 give whichever comes second. With none, the call below returns an empty
    // result.
    bool baseIsX = IsCbuf(x) && (!IsCbuf(y) || (y->GetCbufSlot() == 1 && x->GetCbufSlot() != 1));
    return baseIsX ? GetBaseAddressCbWithOffset(x, y, constOffset) : GetBaseAddressCbWithOffset(y, x, constOffset);
}

// Of an addition of several constant-buffer words, the search above takes
// the base from the order of the additions alone: a buffer's address plus a
// run-time term plus an offset word read from a constant buffer yields the
// offset word as the base. The address's high word tells them apart: it is
// built from the base's high word, the word after it. When it names one such
// word of the low word's terms, and not the high word of the base found,
// the base is that word.
void GlobalToStorage::PreferBaseNamedByHighWord(GtsContext& context, Node* node, Operation& operation,
                                                SearchResult& result)
{
    // Applies only to bases read directly from a constant buffer. A pointer loaded from another
    // buffer has no high word next to it in the constant buffer to compare with.
    if (result.BaseAddress || result.SbCbSlot < 0 || result.SbCbSlot >= 32)
    {
        return;
    }
    std::vector<Operand*> lowTerms;
    std::vector<Operand*> highTerms;
    if (!AddTerms(operation.GetSource(0), lowTerms) || !AddTerms(operation.GetSource(1), highTerms))
    {
        return;
    }
    Operand* named = nullptr;
    for (Operand* term : lowTerms)
    {
        if (!IsCbuf(term) || (term->GetCbufOffset() & 1) != 0 || term->GetCbufOffset() > MaxTargetOffset)
        {
            continue;
        }
        // A byte offset of -1 says that the address is the constant-buffer word itself, not a word
        // stored inside the buffer it points to.
        PointerWord word{term->GetCbufSlot(), term->GetCbufOffset(), -1};
        if (std::none_of(highTerms.begin(), highTerms.end(),
                         [&](Operand* high) { return IsHighTermOf(context, high, word); }))
        {
            continue;
        }
        // The high word confirms the base already found, so the result stays as it is, even if
        // another term was named before. Two named terms leave it alone too, as neither can be
        // preferred.
        if (term->GetCbufSlot() == result.SbCbSlot && term->GetCbufOffset() == result.SbCbOffset)
        {
            return;
        }
        if (named)
        {
            return;
        }
        named = term;
    }
    if (named)
    {
        // The offset is everything in the address but the new base. Subtracting gives this
        // whatever the order of the additions, and since the words wrap modulo 2^32 a carry does
        // no harm.
        Operand* offset = EmitBefore(node, Instruction::Subtract, StorageKind::None, {operation.GetSource(0), named});
        result = SearchResult{offset, nullptr, named->GetCbufSlot(), named->GetCbufOffset(), 0};
    }
}

// An address takes two neighbouring words, low then high, and its low word has to be at an even
// word offset. Odd offsets are refused, as are offsets too large for a target key, and a null
// base. No base operand is stored, since slot and offset are enough to read it again.
GlobalToStorage::SearchResult GlobalToStorage::GetBaseAddressCbWithOffset(Operand* baseAddress, Operand* offset,
                                                                         std::int32_t constOffset)
{
    if (!IsCbuf(baseAddress) || (baseAddress->GetCbufOffset() & 1) != 0 ||
        baseAddress->GetCbufOffset() > MaxTargetOffset)
    {
        return {};
    }
    return {offset, nullptr, baseAddress->GetCbufSlot(), baseAddress->GetCbufOffset(), constOffset};
}

// Answers for an address that was stored to local or shared memory and read back. It takes the
// answer only if exactly one known buffer can be there. A null operation gives an empty result.
GlobalToStorage::SearchResult GlobalToStorage::FindBaseAddressCbFromMemory(GtsContext& context,
                                                                          const Operation* operation,
                                                                          std::int32_t constOffset,
                                                                          bool needsOffset)
{
    GtsContext::LsKey location;
    SearchResult result;
    if (!TryGetMemoryOffsets(context, operation, location) ||
        !GtsContext::TryGetUniqueTarget(TargetsAt(context, operation, location), result))
    {
        return {};
    }
    // AddTarget drops the offset when two stores of the same buffer disagree on it. Callers that
    // just want to know the buffer can still use such a result.
    if (!result.Offset && needsOffset)
    {
        return {};
    }
    if (constOffset != 0)
    {
        // The stored offset may have a constant part of its own, to which the constant added after
        // reading is joined. A sum outside 32 bits gives up the match.
        std::int64_t sum = static_cast<std::int64_t>(result.ConstOffset) + constOffset;
        if (sum < std::numeric_limits<std::int32_t>::min() || sum > std::numeric_limits<std::int32_t>::max())
        {
            return {};
        }
        result.BaseAddress = nullptr;
        result.ConstOffset = static_cast<std::int32_t>(sum);
    }
    return result;
}

// Turns a load or store into the key under which its location is recorded. Atomics and the 8 and
// 16-bit shared kinds are not understood, so callers treat such writes as possibly hitting any
// location.
bool GlobalToStorage::TryGetMemoryOffsets(const GtsContext& context, const Operation* operation,
                                          GtsContext::LsKey& location)
{
    if (!operation || (operation->Inst != Instruction::Load && operation->Inst != Instruction::Store) ||
        operation->SourcesCount() < 2)
    {
        return false;
    }
    if (operation->StorageKind == StorageKind::SharedMemory)
    {
        if (!TryGetSharedMemoryOffsets(*operation, location))
        {
            return false;
        }
        // When shared locations may overlap they all get this one key, so every understood store
        // to shared memory is seen by every understood read of it.
        if (context.SharedIsOneLocation)
        {
            location = GtsContext::LsKey{nullptr, 0, LsMemoryType::Shared};
        }
        return true;
    }
    if (operation->StorageKind == StorageKind::LocalMemory)
    {
        return TryGetLocalMemoryOffset(*operation, location);
    }
    return false;
}

// Expects the word index to be a byte address shifted right by 2, and the byte address to be a
// local or a local plus a constant. (L + 16) >> 2 gives the base L and the offset 16, in bytes.
// Equal locations must have the same base operand, as the base is compared by identity.
bool GlobalToStorage::TryGetSharedMemoryOffsets(const Operation& operation, GtsContext::LsKey& location)
{
    const Operation* shift = Utils::AssignedBy(operation.GetSource(1), Instruction::ShiftRightU32);
    if (!shift || shift->SourcesCount() != 2 || !IsConstant(shift->GetSource(1)) ||
        shift->GetSource(1)->Value != 2)
    {
        return false;
    }
    Operand* byteAddress = shift->GetSource(0);
    Operand* base = byteAddress;
    std::int32_t constOffset = 0;
    Operand* local = nullptr;
    Operand* constant = nullptr;
    if (SplitLocalPlusConstant(Utils::AssignedBy(byteAddress), local, constant))
    {
        base = local;
        constOffset = constant->Value;
    }
    if (!IsLocal(base))
    {
        return false;
    }
    location = GtsContext::LsKey{base, constOffset, LsMemoryType::Shared};
    return true;
}

// Takes constant indices alone. The offset in the key is the word index itself, where shared
// locations use bytes; the type in the key keeps the two apart.
bool GlobalToStorage::TryGetLocalMemoryOffset(const Operation& operation, GtsContext::LsKey& location)
{
    Operand* word = operation.GetSource(1);
    if (!IsConstant(word))
    {
        return false;
    }
    location = GtsContext::LsKey{nullptr, word->Value, LsMemoryType::Local};
    return true;
}

// Splits nested additions into their terms, looking through copies: (a + b) + c gives a, b and c.
// It fails on more than MaxTerms terms or too deep a nesting, and the list is then left partly
// filled, so callers discard it.
bool GlobalToStorage::AddTerms(Operand* operand, std::vector<Operand*>& terms, std::size_t depth)
{
    Operand* term = Utils::SkipCopies(operand);
    if (!term)
    {
        return false;
    }
    const Operation* add = Utils::AssignedBy(term, Instruction::Add);
    if (add && add->SourcesCount() == 2)
    {
        // An addition under MaxTerms others has more terms than are looked
        // at; stopping here keeps a long chain of them from exhausting the
        // stack.
        if (depth >= MaxTerms)
        {
            return false;
        }
        return AddTerms(add->GetSource(0), terms, depth + 1) && AddTerms(add->GetSource(1), terms, depth + 1);
    }
    terms.push_back(term);
    return terms.size() <= MaxTerms;
}

// Says which buffer address, if any, a single term is. It is one when it is a suitable
// constant-buffer word, a word recorded when it was loaded from a buffer, a phi whose sources
// agree on one of these, or a read of memory that holds the same pointer on all paths.
std::optional<GlobalToStorage::PointerWord> GlobalToStorage::TryGetBaseTerm(GtsContext& context, Operand* term,
                                                                           std::set<const INode*>* visited)
{
    if (!term)
    {
        return std::nullopt;
    }
    if (auto* phi = NodeCast<PhiNode>(term->Assignment))
    {
        std::set<const INode*> own;
        if (!visited)
        {
            visited = &own;
        }
        visited->insert(phi);
        std::optional<PointerWord> found;
        for (std::int32_t index = 0; index < phi->SourcesCount(); index++)
        {
            Operand* source = Utils::SkipCopies(phi->GetSource(index));
            // A source that leads back to a phi already entered brings in no value of its own, and
            // an undefined one has none, so neither can contradict the others. A phi with no other
            // sources gives no pointer.
            if (!source || source->Type == OperandType::Undefined ||
                (source->Assignment && visited->contains(source->Assignment)))
            {
                continue;
            }
            if (visited->size() > MaxVisitedPhis)
            {
                return std::nullopt;
            }
            std::optional<PointerWord> word = TryGetBaseTerm(context, source, visited);
            // One source that is no pointer, or a different one, spoils the phi: the address would
            // depend on the path taken.
            if (!word || (found && *found != *word))
            {
                return std::nullopt;
            }
            found = word;
        }
        return found;
    }
    if (IsCbuf(term))
    {
        std::int32_t offset = term->GetCbufOffset();
        // Words in slot 1 are not accepted as buffer addresses, in line with the choice between
        // two constant-buffer words in FindUniqueBaseAddressCb.
        if ((offset & 1) != 0 || term->GetCbufSlot() == 1 || offset > MaxTargetOffset)
        {
            return std::nullopt;
        }
        return PointerWord{term->GetCbufSlot(), offset, -1};
    }
    if (auto word = context.PointerWords.find(term); word != context.PointerWords.end())
    {
        return word->second;
    }
    const Operation* load = Utils::AssignedBy(term, Instruction::Load);
    GtsContext::LsKey location;
    if (load && TryGetMemoryOffsets(context, load, location) &&
        !context.HoldsAnything[GtsContext::MemoryIndex(location.Type)])
    {
        const auto& pointers = context.PointersOf(location.Type);
        auto known = pointers.find(location);
        if (known == pointers.end() || !known->second)
        {
            return std::nullopt;
        }
        const PointerWord word = *known->second;
        bool kept = true;
        // The record covers the stores passed so far. Those that can come round through a loop
        // must hold the same pointer; an unknown value arrives as null and rules the pointer out.
        TraceLaterWrites(context, load, location, [&](BasicBlock*, Operand* value) {
            std::optional<PointerWord> stored = value ? TryGetPointerSum(context, value) : std::nullopt;
            kept = kept && stored && *stored == word;
        });
        if (kept)
        {
            return word;
        }
    }
    return std::nullopt;
}

// The high word sits right after the low one. For a pointer loaded from a buffer that is 4 bytes
// on, so byte 32 goes with byte 36; for one in a constant buffer it is the next word, so word 16
// goes with word 17. The additions are done in 64 bits so they cannot wrap.
bool GlobalToStorage::IsHighTermOf(GtsContext& context, Operand* term, const PointerWord& word)
{
    if (word.ByteOffset >= 0)
    {
        std::optional<PointerWord> high = TryGetBaseTerm(context, term, nullptr);
        return high && high->Slot == word.Slot && high->Offset == word.Offset &&
               static_cast<std::int64_t>(high->ByteOffset) == static_cast<std::int64_t>(word.ByteOffset) + 4;
    }
    return IsCbuf(term) && term->GetCbufSlot() == word.Slot &&
           static_cast<std::int64_t>(term->GetCbufOffset()) == static_cast<std::int64_t>(word.Offset) + 1;
}

// Finds the one pointer loaded from inside a buffer among the terms of a stored value, so a
// pointer plus 32 still counts as that pointer. Addresses held directly in constant buffers are
// passed over, because the target records cover them. Two such pointers in one sum give none.
std::optional<GlobalToStorage::PointerWord> GlobalToStorage::TryGetPointerSum(GtsContext& context, Operand* value)
{
    std::vector<Operand*> terms;
    if (!AddTerms(value, terms))
    {
        return std::nullopt;
    }
    std::optional<PointerWord> found;
    for (Operand* term : terms)
    {
        std::optional<PointerWord> word = TryGetBaseTerm(context, term, nullptr);
        if (word && word->ByteOffset >= 0)
        {
            if (found)
            {
                return std::nullopt;
            }
            found = word;
        }
    }
    return found;
}

// Looks for the base among all terms of the address, regardless of how the additions are nested. A
// term qualifies only if the high word of the address contains the matching high word, which sets
// a 64-bit pointer apart from an ordinary offset. Two qualifying terms make the base ambiguous and
// the search fails.
GlobalToStorage::SearchResult GlobalToStorage::FindBaseInAddTree(Environment& env, Node* node,
                                                                 Operation& operation)
{
    std::vector<Operand*> lowTerms;
    std::vector<Operand*> highTerms;
    if (!AddTerms(operation.GetSource(0), lowTerms) || !AddTerms(operation.GetSource(1), highTerms))
    {
        return {};
    }

    Operand* baseTerm = nullptr;
    PointerWord word;
    for (Operand* low : lowTerms)
    {
        std::optional<PointerWord> candidate = TryGetBaseTerm(env.Context, low, nullptr);
        if (!candidate)
        {
            continue;
        }
        bool hasHigh = false;
        for (Operand* high : highTerms)
        {
            if (IsHighTermOf(env.Context, high, *candidate))
            {
                hasHigh = true;
                break;
            }
        }
        if (!hasHigh)
        {
            continue;
        }
        if (baseTerm)
        {
            return {};
        }
        baseTerm = low;
        word = *candidate;
    }
    if (!baseTerm)
    {
        return {};
    }

    Operand* baseValue = baseTerm;
    std::int32_t slot = word.Slot;
    std::int32_t offset = word.Offset;
    if (word.ByteOffset >= 0)
    {
        // The packed form has room for a word offset below 1024 and a byte offset that is a
        // multiple of 8 below 512. Anything larger would run into the other field and name a
        // different buffer.
        if (word.Slot < 0 || word.Slot >= 32 || word.Offset < 0 || word.Offset >= PackedWordOffsetLimit ||
            word.ByteOffset % 8 != 0 || word.ByteOffset >= PackedByteOffsetLimit)
        {
            env.Accessor.Log("Pointer at byte " + std::to_string(word.ByteOffset) + " of the buffer at c" +
                             std::to_string(word.Slot) + "[0x" +
                             LowerHex(static_cast<std::uint32_t>(word.Offset) * 4u) +
                             "] has no storage buffer slot.");
            return {};
        }
        std::int32_t binding = 0;
        // The outer buffer is only read here, to fetch the pointer, so it is requested without
        // write access. Whether the inner buffer is written is decided when its own binding is
        // requested.
        if (!env.Resources.TryGetStorageBufferBinding(word.Slot, word.Offset, false, binding))
        {
            return {};
        }
        baseValue = EmitBefore(node, Instruction::Load, StorageKind::StorageBuffer,
                               {OperandHelper::Const(binding), OperandHelper::Const(0), OuterWordOffset(env, node, word)});
        // For slot 2, word 16 and byte 24 this gives slot 34 and the offset 3 << 10 | 16 = 3088.
        slot = word.Slot | IndirectSlotFlag;
        offset = (word.ByteOffset / 8) << 10 | word.Offset;
    }

    Operand* byteOffset =
        EmitBefore(node, Instruction::Subtract, StorageKind::None, {operation.GetSource(0), baseValue});
    // The loaded pointer goes along as the base for buffers inside buffers, since the packed slot
    // and offset do not name a constant-buffer word it could be read from again.
    return {byteOffset, word.ByteOffset >= 0 ? baseValue : nullptr, slot, offset, 0};
}

// Gives the word index of a pointer inside the outer buffer, allowing for a binding that starts
// below the buffer. With the buffer at 0x1210, an alignment of 256 and byte 24, the position is
// 0x1228, the start 0x1200, the distance 40 and the index 10.
GlobalToStorage::Operand* GlobalToStorage::OuterWordOffset(Environment& env, Node* node, const PointerWord& word)
{
    Operand* byteOffset = OperandHelper::Const(word.ByteOffset);
    if (env.Accessor.QueryHasUnalignedStorageBuffer())
    {
        Operand* address = OperandHelper::Cbuf(word.Slot, word.Offset);
        auto mask = static_cast<std::int32_t>(StartAddressMask(env.Accessor));
        Operand* start =
            EmitBefore(node, Instruction::BitwiseAnd, StorageKind::None, {address, OperandHelper::Const(mask)});
        Operand* position =
            EmitBefore(node, Instruction::Add, StorageKind::None, {address, OperandHelper::Const(word.ByteOffset)});
        byteOffset = EmitBefore(node, Instruction::Subtract, StorageKind::None, {position, start});
    }
    return EmitBefore(node, Instruction::ShiftRightU32, StorageKind::None, {byteOffset, OperandHelper::Const(2)});
}

// Puts the result into a new local. Each instruction goes directly before the node, so several
// calls in a row keep their order and later ones can use the results of earlier ones.
GlobalToStorage::Operand* GlobalToStorage::EmitBefore(Node* node, Instruction inst, StorageKind storageKind,
                                                      std::initializer_list<Operand*> sources)
{
    Operand* dest = OperandHelper::Local();
    node->List()->AddBefore(node, IntermediateRepresentation::NewOperation(inst, storageKind, dest, sources));
    return dest;
}

// ---------------------------------------------------------------------------
// Storage access generation

bool GlobalToStorage::CanUseInlineStorageOp(const Operation& operation, TargetLanguage targetLanguage)
{
    // Decides between a single storage instruction in place and a helper function. Narrow accesses
    // need bit handling and the FP32 atomic add a retry loop, so both go to a helper. Signed
    // minimum and maximum have a direct form for SPIR-V; for other targets the helper builds them
    // from a loop.
    if (operation.StorageKind != StorageKind::GlobalMemory ||
        operation.Inst == (Instruction::AtomicAdd | Instruction::FP32))
    {
        return false;
    }
    bool isSignedMinMax = operation.Inst == Instruction::AtomicMinS32 || operation.Inst == Instruction::AtomicMaxS32;
    return !isSignedMinMax || targetLanguage == TargetLanguage::Spirv;
}

// The binding is asked for before anything is changed, so on null the operation is intact. The new
// access takes the binding, a constant 0 and the word index in place of the two address words.
GlobalToStorage::Node* GlobalToStorage::GenerateInlineStorageOp(ResourceManager& resourceManager, Node* node,
                                                                Operation& operation, Operand* offset,
                                                                const SearchResult& result)
{
    std::int32_t binding = 0;
    if (!resourceManager.TryGetStorageBufferBinding(result.SbCbSlot, result.SbCbOffset, IsWrite(operation.Inst),
                                                    binding))
    {
        return nullptr;
    }
    Operand* wordIndex = OperandHelper::Local();
    std::vector<Operand*> sources{OperandHelper::Const(binding), OperandHelper::Const(0), wordIndex};
    std::int32_t values = ValueSourceCount(operation.Inst);
    // The values are the last sources: for a compare-and-swap with four sources these are numbers
    // 2 and 3, the compare value and then the new value.
    for (std::int32_t index = operation.SourcesCount() - values; index < operation.SourcesCount(); index++)
    {
        sources.push_back(operation.GetSource(index));
    }

    node->List()->AddBefore(node, IntermediateRepresentation::NewOperation(Instruction::ShiftRightU32, wordIndex,
                                                                           {offset, OperandHelper::Const(2)}));
    Operand* dest = operation.Dest();
    operation.SetDest(nullptr);
    auto* access = Common::New<Operation>(operation.Inst, StorageKind::StorageBuffer, dest, sources);
    Node* accessNode = node->List()->AddBefore(node, access);
    Utils::DeleteNode(node, &operation);
    return accessNode;
}

// The arguments must match the helper that was built. With an offset the helper takes that single
// word, so the values follow from source 2 on; without one it takes both address words, and all
// sources are passed as they stand.
GlobalToStorage::Node* GlobalToStorage::GenerateCallStorageOp(Node* node, Operation& operation, Operand* offset,
                                                              std::int32_t functionId)
{
    std::vector<Operand*> sources{OperandHelper::Const(functionId)};
    if (offset)
    {
        sources.push_back(offset);
        for (std::int32_t index = 2; index < operation.SourcesCount(); index++)
        {
            sources.push_back(operation.GetSource(index));
        }
    }
    else
    {
        for (std::int32_t index = 0; index < operation.SourcesCount(); index++)
        {
            sources.push_back(operation.GetSource(index));
        }
    }

    if (operation.Dest())
    {
        // The call writes to a new local and the old operation becomes a copy of it, so the
        // original destination stays assigned by the operation it already belongs to.
        Operand* result = OperandHelper::Local();
        node->List()->AddBefore(node, Common::New<Operation>(Instruction::Call, result, sources));
        operation.TurnInto(Instruction::Copy, result);
        operation.StorageKind = StorageKind::None;
        return node;
    }
    Node* callNode = node->List()->AddBefore(node, Common::New<Operation>(Instruction::Call, nullptr, sources));
    Utils::DeleteNode(node, &operation);
    return callNode;
}

// Cuts the finished body into basic blocks, wraps it as a function and stores its id for reuse.
// The body must be complete by now, ending in a return, because the blocks are made from the
// instructions emitted so far.
std::int32_t GlobalToStorage::RegisterFunction(Environment& env, const Operation& operation, bool isMultiTarget,
                                               const std::vector<std::int32_t>& targetCbs, EmitterContext& body,
                                               bool returnsValue, std::int32_t argumentCount)
{
    ControlFlowGraph graph = ControlFlowGraph::Create(body.Operations());
    auto* function = Common::New<IntermediateRepresentation::Function>(
        graph.Blocks, GetFunctionName(operation.Inst, operation.StorageKind, isMultiTarget, targetCbs),
        returnsValue, argumentCount, 0);
    return env.Context.AddFunction(operation, isMultiTarget, targetCbs, function);
}

namespace
{

// Every path through a helper has to end in a return, with or without a value. The helper with
// several targets relies on it: each buffer's access is followed by a return, so control does not
// run on into the next test.
void EmitReturn(Translation::EmitterContext& context, Operand* value)
{
    if (value)
    {
        Return(context, value);
    }
    else
    {
        context.Add(IntermediateRepresentation::NewOperation(Instruction::Return, nullptr, {}));
    }
}

// Arguments of a helper: the address (one word, or two for run-time
// selection) then the compare value and the value the instruction needs.
std::int32_t HelperArgumentCount(Instruction inst, std::int32_t addressWords)
{
    // A store needs 2 arguments with one address word and 3 with two; a compare-and-swap needs 3
    // and 4. The callers recognise a compare-and-swap by these highest counts.
    return addressWords + ValueSourceCount(inst);
}

} // namespace

// Builds, or finds again, a helper for one known buffer that takes the byte offset as its first
// argument. On false nothing has been registered, and the caller falls back to the next way.
bool GlobalToStorage::TryGenerateSingleTargetStorageOp(Environment& env, const Operation& operation,
                                                       const SearchResult& result, std::int32_t& functionId)
{
    functionId = 0;
    if (!env.Context.HelperFunctionManager)
    {
        return false;
    }
    std::vector<std::int32_t> targets{result.TargetKey()};
    if (env.Context.TryGetFunctionId(operation, false, targets, functionId))
    {
        return true;
    }

    std::int32_t arguments = HelperArgumentCount(operation.Inst, 1);
    Operand* compareValue = arguments == 3 ? OperandHelper::Argument(1) : nullptr;
    Operand* value = arguments >= 2 ? OperandHelper::Argument(arguments - 1) : nullptr;

    EmitterContext body;
    Operand* resultValue = nullptr;
    if (!TryGenerateStorageOp(env.Resources, env.Target, body, operation.Inst, operation.StorageKind,
                              OperandHelper::Argument(0), compareValue, value, result, resultValue))
    {
        functionId = 0;
        return false;
    }
    EmitReturn(body, resultValue);
    functionId = RegisterFunction(env, operation, false, targets, body, resultValue != nullptr, arguments);
    return true;
}

// Handles an address that may point into one of several buffers. It collects the candidates and
// builds a helper that compares the full address with each buffer's start and size when the shader
// runs. Offsets do not matter for the collection, because the helper works them out itself.
bool GlobalToStorage::TryGenerateMultiTargetStorageOp(Environment& env, BasicBlock* block, const Operation& operation,
                                                      std::int32_t& functionId)
{
    functionId = 0;
    if (!env.Context.HelperFunctionManager)
    {
        return false;
    }

    std::vector<std::int32_t> targets;
    bool partlyUnknown = false;
    auto addTarget = [&](const SearchResult& result) {
        // Buffers found inside other buffers have no constant-buffer words
        // to compare the address with.
        if (result.SbCbSlot < 0 || result.SbCbSlot >= 32)
        {
            partlyUnknown = true;
            return;
        }
        std::int32_t key = result.TargetKey();
        if (std::find(targets.begin(), targets.end(), key) == targets.end())
        {
            targets.push_back(key);
        }
    };

    Operand* address = operation.GetSource(0);
    Operand* examined = address;
    Operand* local = nullptr;
    Operand* constant = nullptr;
    // A constant added on top of a phi is set aside so the phi below it can be examined. The
    // helper still receives the complete address, so the constant is not lost.
    if (SplitLocalPlusConstant(Utils::AssignedBy(address), local, constant))
    {
        examined = local;
    }

    std::vector<PhiNode*> queue;
    std::set<const PhiNode*> visited;
    if (auto* phi = examined ? NodeCast<PhiNode>(examined->Assignment) : nullptr)
    {
        queue.push_back(phi);
        visited.insert(phi);
    }
    else
    {
        SearchResult result = FindUniqueBaseAddressCb(env.Context, block, address, false);
        GtsContext::LsKey location;
        if (result.Found())
        {
            addTarget(result);
        }
        else if (const Operation* load = Utils::AssignedBy(examined, Instruction::Load);
                 load && TryGetMemoryOffsets(env.Context, load, location))
        {
            // Read from local or shared memory that holds one of several
            // buffers: each is a candidate.
            for (const auto& [key, stored] : TargetsAt(env.Context, load, location))
            {
                if (stored.Found())
                {
                    addTarget(stored);
                }
                else
                {
                    partlyUnknown = true;
                }
            }
        }
    }
    // The queue grows while it is being read, as phis feeding other phis are appended; the visited
    // set keeps phis in a loop from being queued again. Each source is searched from the block it
    // comes in from.
    for (std::size_t next = 0; next < queue.size(); next++)
    {
        PhiNode* phi = queue[next];
        for (std::int32_t index = 0; index < phi->SourcesCount(); index++)
        {
            Operand* source = phi->GetSource(index);
            SearchResult result = FindUniqueBaseAddressCb(env.Context, phi->GetBlock(index), source, false);
            if (result.Found())
            {
                addTarget(result);
                continue;
            }
            auto* sourcePhi = source ? NodeCast<PhiNode>(source->Assignment) : nullptr;
            if (sourcePhi && !visited.contains(sourcePhi))
            {
                visited.insert(sourcePhi);
                queue.push_back(sourcePhi);
            }
            else if (!sourcePhi && !(source && source->Type == OperandType::Undefined))
            {
                partlyUnknown = true;
            }
        }
    }

    // A helper knowing just some of the buffers would return 0 for the rest. A host with device
    // addresses can serve all of them, so the operation is left for TryKeepDeviceAddressAccess.
    if (env.Accessor.QueryHostSupportsBufferDeviceAddress() && (targets.empty() || partlyUnknown))
    {
        return false;
    }
    // The two looser searches run only when the precise one found nothing. Their guesses do no
    // harm with several candidates, as each is then tested against the address before it is used.
    if (targets.empty())
    {
        AddAddTreeCandidates(env.Context, address, targets);
    }
    if (targets.empty())
    {
        AddTableCandidates(env.Resources, address, targets);
    }
    // The order becomes part of the key for reusing helpers and of the function's name, so the
    // same set of buffers has to come out the same however it was collected.
    std::sort(targets.begin(), targets.end(),
              [](std::int32_t x, std::int32_t y) { return static_cast<std::uint32_t>(x) < static_cast<std::uint32_t>(y); });
    // With no candidate the helper built below consists of the final return alone: a load gives 0
    // and a store does nothing.
    if (targets.empty())
    {
        env.Accessor.Log("Failed to find storage buffer for global memory operation \"" +
                         InstructionName(operation.Inst) + "\" at " + DescribeAddress(address, 5) + ".");
    }
    if (env.Context.TryGetFunctionId(operation, true, targets, functionId))
    {
        return true;
    }

    std::int32_t arguments = HelperArgumentCount(operation.Inst, 2);
    Operand* low = OperandHelper::Argument(0);
    Operand* high = OperandHelper::Argument(1);
    Operand* compareValue = arguments == 4 ? OperandHelper::Argument(2) : nullptr;
    Operand* value = arguments >= 3 ? OperandHelper::Argument(arguments - 1) : nullptr;
    std::uint32_t startMask = StartAddressMask(env.Accessor);

    EmitterContext body;
    for (std::int32_t key : targets)
    {
        auto bits = static_cast<std::uint32_t>(key);
        auto slot = static_cast<std::int32_t>(bits & 0xFFFFu);
        auto offset = static_cast<std::int32_t>(bits >> 16);
        Operand* baseLow = OperandHelper::Cbuf(slot, offset);
        Operand* baseHigh = OperandHelper::Cbuf(slot, offset + 1);
        Operand* size = OperandHelper::Cbuf(slot, offset + 2);

        // Subtracts the buffer's 64-bit start from the address. A true comparison counts as all
        // ones, or -1, which takes the borrow off the high word. For a start of 0x1FFFFFF00 and
        // the address 0x200000010 the distance is 0x110, the borrow -1, and 2 - 1 matches the high
        // word 1.
        Operand* distance = ISubtract(body, low, baseLow);
        Operand* borrow = ICompareLessUnsigned(body, low, baseLow);
        Operand* inRange = ICompareLessUnsigned(body, distance, size);
        Operand* match = ICompareEqual(body, IAdd(body, high, borrow), baseHigh);
        // A single candidate is accepted on the high word alone, so an access beyond its stated
        // size still goes to that buffer. With several, the size is needed to tell apart buffers
        // within the same 4 GiB.
        Operand* condition = targets.size() == 1 ? match : BitwiseAnd(body, inRange, match);
        Operand* skip = OperandHelper::Label();
        BranchIfFalse(body, skip, condition);

        Operand* byteOffset = distance;
        // The size test above uses the distance from the buffer itself, but the access counts from
        // where the binding starts, which may be lower.
        if (startMask != 0xFFFFFFFFu)
        {
            Operand* start = BitwiseAnd(body, baseLow, OperandHelper::Const(static_cast<std::int32_t>(startMask)));
            byteOffset = ISubtract(body, low, start);
        }
        Operand* resultValue = nullptr;
        // One candidate without a binding gives up the whole helper; nothing has been registered
        // yet, so the partly built body is simply dropped.
        if (!TryGenerateStorageOp(env.Resources, env.Target, body, operation.Inst, operation.StorageKind, byteOffset,
                                  compareValue, value, SearchResult{nullptr, nullptr, slot, offset, 0}, resultValue))
        {
            functionId = 0;
            return false;
        }
        EmitReturn(body, resultValue);
        body.Add(IntermediateRepresentation::NewOperation(Instruction::MarkLabel, skip, {}));
    }
    // Reached when no candidate matched. The value is 0, the same as ReplaceWithSubstitute gives.
    EmitReturn(body, operation.Dest() ? OperandHelper::Const(0) : nullptr);

    functionId = RegisterFunction(env, operation, true, targets, body, operation.Dest() != nullptr, arguments);
    return true;
}

// Emits the access itself into a helper's body, from a byte offset relative to the binding. It
// returns false only when no binding can be had. The result stays null for stores, and the callers
// then emit a return without a value.
bool GlobalToStorage::TryGenerateStorageOp(ResourceManager& resourceManager, TargetLanguage targetLanguage,
                                           EmitterContext& context, Instruction inst, StorageKind storageKind,
                                           Operand* offset, Operand* compareValue, Operand* value,
                                           const SearchResult& result, Operand*& resultValue)
{
    resultValue = nullptr;
    std::int32_t binding = 0;
    if (!resourceManager.TryGetStorageBufferBinding(result.SbCbSlot, result.SbCbOffset, IsWrite(inst), binding))
    {
        return false;
    }
    Operand* wordIndex = ShiftRightU32(context, offset, OperandHelper::Const(2));
    const StorageKind sb = StorageKind::StorageBuffer;
    Instruction opcode = InstructionExtensions::Opcode(inst);

    if (InstructionExtensions::IsAtomic(opcode))
    {
        if (IsSizedGlobalKind(storageKind))
        {
            throw Common::NotImplementedException();
        }
        bool isFp32 = (inst & Instruction::FP32) != Instruction::None;
        bool hasTypeFlag = inst != opcode;
        // The float addition is built from a compare-and-swap on the word's bits, with the new sum
        // worked out from the value read in each round.
        if (isFp32 && opcode == Instruction::AtomicAdd)
        {
            resultValue = GenerateAtomicCasLoop(context, resourceManager, wordIndex, binding, [&](Operand* old) {
                return FPAdd(context, old, value, Instruction::FP32);
            });
            return true;
        }
        if (hasTypeFlag)
        {
            return true;
        }
        switch (opcode)
        {
        case Instruction::AtomicAdd:
            resultValue = AtomicAdd(context, sb, binding, OperandHelper::Const(0), wordIndex, value);
            break;
        case Instruction::AtomicAnd:
            resultValue = AtomicAnd(context, sb, binding, OperandHelper::Const(0), wordIndex, value);
            break;
        case Instruction::AtomicMinU32:
            resultValue = AtomicMinU32(context, sb, binding, OperandHelper::Const(0), wordIndex, value);
            break;
        case Instruction::AtomicMaxU32:
            resultValue = AtomicMaxU32(context, sb, binding, OperandHelper::Const(0), wordIndex, value);
            break;
        case Instruction::AtomicOr:
            resultValue = AtomicOr(context, sb, binding, OperandHelper::Const(0), wordIndex, value);
            break;
        case Instruction::AtomicSwap:
            resultValue = AtomicSwap(context, sb, binding, OperandHelper::Const(0), wordIndex, value);
            break;
        case Instruction::AtomicXor:
            resultValue = AtomicXor(context, sb, binding, OperandHelper::Const(0), wordIndex, value);
            break;
        case Instruction::AtomicCompareAndSwap:
            resultValue =
                AtomicCompareAndSwap(context, sb, binding, OperandHelper::Const(0), wordIndex, compareValue, value);
            break;
        case Instruction::AtomicMinS32:
        case Instruction::AtomicMaxS32:
        {
            bool isMin = opcode == Instruction::AtomicMinS32;
            if (targetLanguage == TargetLanguage::Spirv)
            {
                resultValue = isMin ? AtomicMinS32(context, sb, binding, OperandHelper::Const(0), wordIndex, value)
                                    : AtomicMaxS32(context, sb, binding, OperandHelper::Const(0), wordIndex, value);
                break;
            }
            resultValue = GenerateAtomicCasLoop(context, resourceManager, wordIndex, binding, [&](Operand* old) {
                return isMin ? IMinimumS32(context, old, value) : IMaximumS32(context, old, value);
            });
            break;
        }
        default:
            break;
        }
        return true;
    }

    // The signedness of the kind matters only to loads, which have to fill the upper bits; a
    // narrow store writes the same low bits either way.
    std::int32_t width = 32;
    bool isSigned = storageKind == StorageKind::GlobalMemoryS8 || storageKind == StorageKind::GlobalMemoryS16;
    if (storageKind == StorageKind::GlobalMemoryS8 || storageKind == StorageKind::GlobalMemoryU8)
    {
        width = 8;
    }
    else if (storageKind == StorageKind::GlobalMemoryS16 || storageKind == StorageKind::GlobalMemoryU16)
    {
        width = 16;
    }

    if (opcode == Instruction::Store)
    {
        if (width == 32)
        {
            Store(context, sb, binding, OperandHelper::Const(0), wordIndex, value);
            return true;
        }
        Operand* bitOffset =
            HelperFunctionManager::InsideWord(context, HelperFunctionManager::GetBitOffset(context, offset), width);
        // The other bytes of the word must survive, and another invocation may be writing them at
        // the same moment. A plain read and write back could undo such a write; the loop repeats
        // until the word was unchanged in between.
        GenerateAtomicCasLoop(context, resourceManager, wordIndex, binding, [&](Operand* old) {
            return BitfieldInsert(context, old, value, bitOffset, OperandHelper::Const(width));
        });
        return true;
    }

    Operand* word = Load(context, sb, binding, OperandHelper::Const(0), wordIndex);
    if (width == 32)
    {
        resultValue = word;
        return true;
    }
    Operand* bitOffset = HelperFunctionManager::GetBitOffset(context, offset);
    if (isSigned)
    {
        // Moves the field down to bit 0 and then extends its sign. For the word 0x0000F200 and a
        // bit offset of 8 an 8-bit load gives 0xF2, which becomes -14; the unsigned branch gives
        // 242.
        resultValue = BitfieldExtractS32(context, ShiftRightS32(context, word, bitOffset), OperandHelper::Const(0),
                                         OperandHelper::Const(width));
    }
    else
    {
        resultValue = BitwiseAnd(context, ShiftRightU32(context, word, bitOffset),
                                 OperandHelper::Const(width == 8 ? 0xFF : 0xFFFF));
    }
    return true;
}

// Emits a loop that reads a word, applies the update and swaps the result in if the word still
// holds what was read. It returns the value from before the update, as a single atomic instruction
// would. The update function is called once, while the shader is translated, and its instructions
// land inside the loop.
GlobalToStorage::Operand* GlobalToStorage::GenerateAtomicCasLoop(EmitterContext& context,
                                                                 ResourceManager& resourceManager,
                                                                 Operand* wordIndex, std::int32_t binding,
                                                                 const std::function<Operand*(Operand*)>& update)
{
    // Bounds the loop so that a word under constant change cannot hang the shader. The counter is
    // raised before the test, so the 4096th attempt is the last; if that one fails as well, the
    // update is not applied.
    constexpr std::int32_t MaxAttempts = 4096;
    const StorageKind sb = StorageKind::StorageBuffer;
    std::int32_t attempts = resourceManager.CasAttemptsMemoryId();
    // All such loops use the same local memory for counting, so each has to set it to 0 before it
    // starts.
    Store(context, StorageKind::LocalMemory, attempts, OperandHelper::Const(0));

    Operand* loop = OperandHelper::Label();
    context.Add(IntermediateRepresentation::NewOperation(Instruction::MarkLabel, loop, {}));
    // Or-ing with 0 leaves the word unchanged and serves as an atomic read.
    Operand* old = AtomicOr(context, sb, binding, OperandHelper::Const(0), wordIndex, OperandHelper::Const(0));
    Operand* updated = update(old);
    Operand* seen = AtomicCompareAndSwap(context, sb, binding, OperandHelper::Const(0), wordIndex, old, updated);
    // Compares as integers, so a word holding a float NaN still equals itself and the loop can
    // end.
    Operand* failed = ICompareNotEqual(context, seen, old);
    Operand* count = IAdd(context, Load(context, StorageKind::LocalMemory, attempts), OperandHelper::Const(1));
    Store(context, StorageKind::LocalMemory, attempts, count);
    BranchIfTrue(context, loop,
                 BitwiseAnd(context, failed, ICompareLessUnsigned(context, count, OperandHelper::Const(MaxAttempts))));
    return old;
}

// Searches through additions and copies for a constant-buffer load whose index is not a constant,
// and returns the first one in source order. The depth bounds the recursion: a start of 4 looks at
// the operand itself and four levels below it.
const GlobalToStorage::Operation* GlobalToStorage::FindDynamicCbLoad(const Operand* operand, std::int32_t depth)
{
    if (depth < 0)
    {
        return nullptr;
    }
    const Operation* operation = Utils::AssignedBy(operand);
    if (!operation)
    {
        return nullptr;
    }
    if (operation->Inst == Instruction::Load && operation->StorageKind == StorageKind::ConstantBuffer &&
        operation->SourcesCount() >= 3 && !IsConstant(operation->GetSource(2)))
    {
        return operation;
    }
    if (operation->Inst == Instruction::Add || operation->Inst == Instruction::Copy)
    {
        for (std::int32_t index = 0; index < operation->SourcesCount(); index++)
        {
            if (const Operation* load = FindDynamicCbLoad(operation->GetSource(index), depth - 1))
            {
                return load;
            }
        }
    }
    return nullptr;
}

// Candidates from the terms of the address's low word that are a buffer
// address read from a constant buffer. The address tree search takes such a
// term as the base only when the high word has the buffer's high word among
// its terms; a 32-bit address (high word 0) never has, yet reaches the
// buffer whenever the buffer lies below 4 GiB. Only the run-time comparison
// of the helper can tell, so the words become candidates of that helper.
// Addresses read from other storage buffers have no constant-buffer words
// to compare with and are left out.
void GlobalToStorage::AddAddTreeCandidates(GtsContext& context, Operand* address,
                                           std::vector<std::int32_t>& targetCbs)
{
    std::vector<Operand*> terms;
    if (!AddTerms(address, terms))
    {
        return;
    }
    for (Operand* term : terms)
    {
        // Only words lying directly in a constant buffer have the byte offset -1; the limit on the
        // offset leaves room for the two words that follow it.
        std::optional<PointerWord> word = TryGetBaseTerm(context, term, nullptr);
        // The helper reads the address, its high word and the size.
        if (!word || word->ByteOffset != -1 || word->Slot < 0 || word->Slot >= 32 || word->Offset < 0 ||
            word->Offset > MaxTargetOffset - 2)
        {
            continue;
        }
        // Must have the same layout as TargetKey, because the helper's loop takes slot and offset
        // apart again from these bits.
        std::int32_t key = static_cast<std::int32_t>(static_cast<std::uint32_t>(word->Slot) |
                                                     (static_cast<std::uint32_t>(word->Offset) << 16));
        if (std::find(targetCbs.begin(), targetCbs.end(), key) == targetCbs.end())
        {
            targetCbs.push_back(key);
        }
    }
}

// Candidates from a table of buffer addresses in a constant buffer read at a
// run-time index. The index expression gives byte positions in the
// constant buffer; the target keys hold word offsets, so each position is
// divided by 4.
void GlobalToStorage::AddTableCandidates(ResourceManager& resourceManager, Operand* address,
                                         std::vector<std::int32_t>& targetCbs)
{
    const Operation* load = FindDynamicCbLoad(address, 4);
    if (!load || !IsConstant(load->GetSource(0)))
    {
        return;
    }
    // The load names a binding while the target keys need the slot. A binding that belongs to no
    // slot gives a negative number and no candidates.
    std::int32_t slot = resourceManager.GetConstantBufferSlotOfBinding(load->GetSource(0)->Value);
    if (slot < 0)
    {
        return;
    }
    // The index has to be shifted right twice; the value below both shifts is the byte position
    // examined next.
    const Operation* outer = Utils::AssignedBy(load->GetSource(2), Instruction::ShiftRightU32);
    const Operation* inner = outer ? Utils::AssignedBy(outer->GetSource(0), Instruction::ShiftRightU32) : nullptr;
    if (!inner || inner->SourcesCount() < 1)
    {
        return;
    }
    Operand* x = inner->GetSource(0);

    std::vector<std::int64_t> positions;
    if (const Operation* add = Utils::AssignedBy(x, Instruction::Add); add && add->SourcesCount() == 2)
    {
        Operand* part = IsConstant(add->GetSource(1)) ? add->GetSource(1) : add->GetSource(0);
        if (IsConstant(part) && (part->Value & 0xF) == 0)
        {
            // The run-time part is not known, so 16 entries spaced 16 bytes apart are assumed from
            // the constant start. A start of 0x100 gives bytes 0x100 to 0x1F0, which are the word
            // offsets 64, 68 and so on up to 124.
            for (std::int64_t step = 0; step < 16; step++)
            {
                positions.push_back(static_cast<std::int64_t>(part->Value) + 16 * step);
            }
        }
    }
    else if (const Operation* shift = Utils::AssignedBy(x, Instruction::ShiftLeft);
             shift && shift->SourcesCount() == 2 && IsConstant(shift->GetSource(1)) && shift->GetSource(1)->Value == 4)
    {
        if (auto* phi = shift->GetSource(0) ? NodeCast<PhiNode>(shift->GetSource(0)->Assignment) : nullptr)
        {
            for (std::int32_t index = 0; index < phi->SourcesCount(); index++)
            {
                if (IsConstant(phi->GetSource(index)))
                {
                    // Here the index comes from a phi and is multiplied by 16, so each constant
                    // source names one entry: 5 gives byte 80 and word 20. It is widened before
                    // the shift, so a huge index is dropped by the limit below instead of wrapping
                    // round to a small one.
                    positions.push_back(static_cast<std::int64_t>(static_cast<std::uint32_t>(phi->GetSource(index)->Value)) << 4);
                }
            }
        }
    }

    for (std::int64_t position : positions)
    {
        if (position < 0 || position % 4 != 0)
        {
            continue;
        }
        std::int64_t wordOffset = position / 4;
        // Each buffer takes three words: address low, high and size.
        if (wordOffset > MaxTargetOffset - 2)
        {
            continue;
        }
        std::int32_t key = static_cast<std::int32_t>(static_cast<std::uint32_t>(slot) |
                                                     (static_cast<std::uint32_t>(wordOffset) << 16));
        if (std::find(targetCbs.begin(), targetCbs.end(), key) == targetCbs.end())
        {
            targetCbs.push_back(key);
        }
    }
}

// ---------------------------------------------------------------------------
// Names

std::string GlobalToStorage::InstructionName(Instruction inst)
{
    // The type flags are not part of the opcode's name, so they are added by hand; otherwise an
    // integer and a float atomic on the same buffer would get the same function name.
    std::string name = Common::EnumToString(InstructionExtensions::Opcode(inst));
    if ((inst & Instruction::FP32) != Instruction::None)
    {
        name += "FP32";
    }
    else if ((inst & Instruction::FP64) != Instruction::None)
    {
        name += "FP64";
    }
    return name;
}

// Builds a name that tells helpers apart by instruction, access size, kind of selection and
// buffers. An unsigned 8-bit load choosing at run time, with slot 3 and word 16 as its target, is
// called LoadU8Multi_c3o16.
std::string GlobalToStorage::GetFunctionName(Instruction inst, StorageKind storageKind, bool isMultiTarget,
                                             std::span<const std::int32_t> targetCbs)
{
    std::string name = InstructionName(inst);
    switch (storageKind)
    {
    case StorageKind::GlobalMemoryS8:
        name += "S8";
        break;
    case StorageKind::GlobalMemoryS16:
        name += "S16";
        break;
    case StorageKind::GlobalMemoryU8:
        name += "U8";
        break;
    case StorageKind::GlobalMemoryU16:
        name += "U16";
        break;
    default:
        break;
    }
    if (isMultiTarget)
    {
        name += "Multi";
    }
    for (std::int32_t key : targetCbs)
    {
        auto bits = static_cast<std::uint32_t>(key);
        name += "_c" + std::to_string(bits & 0xFFFFu) + "o" + std::to_string(bits >> 16);
    }
    return name;
}

// Renders an address as text for the log. The store of finished texts lives for one description
// only.
std::string GlobalToStorage::DescribeAddress(const Operand* operand, std::int32_t depth)
{
    DescribedAddresses described;
    return DescribeAddress(operand, depth, described);
}

std::string GlobalToStorage::DescribeAddress(const Operand* operand, std::int32_t depth,
                                             DescribedAddresses& described)
{
    if (!operand)
    {
        return "null";
    }
    switch (operand->Type)
    {
    case OperandType::Constant:
        return "0x" + LowerHex(static_cast<std::uint32_t>(operand->Value));
    case OperandType::ConstantBuffer:
        // Constant-buffer positions are shown in bytes, so word 16 of slot 3 reads c3[0x40], while
        // the function names give the word offset in decimal.
        return "c" + std::to_string(operand->GetCbufSlot()) + "[0x" +
               LowerHex(static_cast<std::uint32_t>(operand->GetCbufOffset()) * 4u) + "]";
    case OperandType::LocalVariable:
        break;
    default:
        return Common::EnumToString(operand->Type);
    }
    if (depth <= 0)
    {
        return "_";
    }
    // Texts are kept by operand and remaining depth, because the same operand is cut off at
    // different places depending on the depth left. Reusing them keeps an operand that occurs many
    // times in the expression from being written out anew each time.
    if (auto known = described.find({operand, depth}); known != described.end())
    {
        return known->second;
    }
    std::string text = DescribeLocal(operand, depth, described);
    described.emplace(std::pair{operand, depth}, text);
    return text;
}

std::string GlobalToStorage::DescribeLocal(const Operand* operand, std::int32_t depth,
                                           DescribedAddresses& described)
{
    if (auto* phi = NodeCast<PhiNode>(operand->Assignment))
    {
        std::vector<std::string> distinct;
        // Sources that read the same are shown once, and the list ends after four different texts,
        // which keeps the log line short for phis with many sources.
        for (std::int32_t index = 0; index < phi->SourcesCount() && distinct.size() < 4; index++)
        {
            std::string text = DescribeAddress(phi->GetSource(index), depth - 1, described);
            if (std::find(distinct.begin(), distinct.end(), text) == distinct.end())
            {
                distinct.push_back(std::move(text));
            }
        }
        std::string joined;
        for (const std::string& text : distinct)
        {
            joined += (joined.empty() ? "" : ",") + text;
        }
        return "phi(" + joined + ")";
    }
    const Operation* operation = Utils::AssignedBy(operand);
    if (!operation)
    {
        return "undef";
    }
    // A load shows the memory it reads from, which says more about an address than the
    // instruction's name. An addition of slot 3 word 16 and 8 reads Add(c3[0x40],0x8).
    std::string text = operation->Inst == Instruction::Load
                           ? "ld." + Common::EnumToString(operation->StorageKind)
                           : InstructionName(operation->Inst);
    text += "(";
    for (std::int32_t index = 0; index < operation->SourcesCount(); index++)
    {
        text += (index == 0 ? "" : ",") + DescribeAddress(operation->GetSource(index), depth - 1, described);
    }
    return text + ")";
}

} // namespace Quelmar::Graphics::Shader::Translation::Optimizations
