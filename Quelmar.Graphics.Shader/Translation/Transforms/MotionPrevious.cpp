/*
 * Adds to a vertex program a user output that carries the position as the previous frame's
 * constant-buffer banks would give it. The work runs in phases that each need the one before: walk
 * back from the stored position values to the nodes behind them (the slice), mark the values in it
 * that depend on a redirected bank (the tainted set), clone the nodes that make those values, then
 * point the clones at the previous-frame sources. The map from original to cloned operands ties
 * the last two phases together, and an operand missing from it is shared by both computations. A
 * final walk writes the second output beside every position store. Nodes are inserted only after
 * every exit that reports failure has been passed.
 */
#include "Quelmar.Graphics.Shader/Translation/Transforms/MotionPrevious.h"

#include "Quelmar.Common/OrderedSet.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"
#include "Quelmar.Graphics.Shader/StructuredIr/ShaderProperties.h"
#include "Quelmar.Graphics.Shader/Translation/AttributeUsage.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"

#include <map>
#include <utility>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::InstructionExtensions;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::NodeKind;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::PhiNode;
using IntermediateRepresentation::StorageKind;

namespace
{

// User output locations run from 0 to 15, one bit each in the attribute usage masks.
constexpr std::int32_t UserLocations = 16;

bool IsLocal(const Operand* operand)
{
    return operand && operand->Type == OperandType::LocalVariable;
}

bool IsConstant(const Operand* operand)
{
    return operand && operand->Type == OperandType::Constant;
}

// Operations whose duplicate would repeat an effect on memory or run
// another function: their result is shared, never recomputed.
bool HasSideEffects(const Operation& operation)
{
    Instruction opcode = InstructionExtensions::Opcode(operation.Inst);
    return opcode == Instruction::Call || opcode == Instruction::Store ||
           InstructionExtensions::IsAtomic(operation.Inst);
}

// The constant binding of a constant-buffer load, when it is one.
bool TryGetLoadBinding(const Operation& operation, std::int32_t& binding)
{
    // The source count is tested before source 0 is read. A load whose binding is computed at run
    // time fails here, so it is not counted as a bank load and its clone, if it gets one, keeps
    // the same binding source.
    if (operation.Inst != Instruction::Load || operation.StorageKind != StorageKind::ConstantBuffer ||
        operation.SourcesCount() == 0 || !IsConstant(operation.GetSource(0)))
    {
        return false;
    }
    binding = operation.GetSource(0)->Value;
    return true;
}

// A read of a position component the program stored before (a guest
// attribute load of its own output, or the window to clip space fix-up at
// the end). The user output written after every position store holds the
// previous-frame counterpart of each component, so the clone reads it there.
bool IsPositionLoad(const INode* node)
{
    // The two sources are the output variable and the component; a load with any other source
    // count does not match.
    const auto* operation = NodeCast<Operation>(node);
    return operation && operation->Inst == Instruction::Load && operation->StorageKind == StorageKind::Output &&
           operation->SourcesCount() == 2 && IsConstant(operation->GetSource(0)) &&
           operation->GetSource(0)->Value == static_cast<std::int32_t>(IoVariable::Position);
}

// The local memory a load or store of the program's private memory
// addresses (a value kept there for later, or a spilled register), when it
// is one.
bool TryGetLocalMemory(const INode* node, Instruction inst, std::int32_t& id)
{
    // Source 0 is the memory and source 1 the offset, and a store has the value as source 2, hence
    // the different counts. `id` is written only when the result is true.
    const auto* operation = NodeCast<Operation>(node);
    if (!operation || operation->Inst != inst || operation->StorageKind != StorageKind::LocalMemory ||
        operation->SourcesCount() != (inst == Instruction::Store ? 3 : 2) ||
        !IsConstant(operation->GetSource(0)))
    {
        return false;
    }
    id = operation->GetSource(0)->Value;
    return true;
}

bool IsCall(const INode* node)
{
    const auto* operation = NodeCast<Operation>(node);
    return operation && InstructionExtensions::Opcode(operation->Inst) == Instruction::Call;
}

Operand* PreviousBankOperand(const Operand* operand)
{
    // The offset within the bank stays the same and only the slot moves: bank 5 at offset 2
    // becomes slot 20 at offset 2. Moved slots start at 18, above the last redirected bank 16, so
    // a moved operand is not taken for a bank operand again.
    return OperandHelper::Cbuf(operand->GetCbufSlot() + MotionPrevious::PreviousSlotDistance,
                               operand->GetCbufOffset());
}

// The value the cloned computation reads in place of `operand`.
Operand* Redirected(Operand* operand, const std::unordered_map<const Operand*, Operand*>& cloneMap)
{
    // The clone map is asked first, then the bank range; anything else, such as a constant or an
    // untainted local, is returned as it is and so shared. A null source stays null.
    if (!operand)
    {
        return nullptr;
    }
    auto found = cloneMap.find(operand);
    if (found != cloneMap.end())
    {
        return found->second;
    }
    return MotionPrevious::IsBankOperand(operand) ? PreviousBankOperand(operand) : operand;
}

// Walks the blocks in the given order and skips null ones. The visitor returns the node to go on
// from, so one that inserts after the current node can hand back the result of the insertion
// instead of the node it was given.
template <typename F> void ForEachNode(std::span<BasicBlock* const> blocks, F&& visit)
{
    for (BasicBlock* block : blocks)
    {
        if (!block)
        {
            continue;
        }
        for (BasicBlock::Node* node = block->Operations.First(); node; node = node->Next())
        {
            node = visit(node);
        }
    }
}

} // namespace

bool MotionPrevious::IsPositionStore(const INode* node)
{
    // The sources are the output variable, the component and the value, in that order; `Run`
    // relies on it when it takes source 2 as the value and source 1 as the component.
    const auto* operation = NodeCast<Operation>(node);
    return operation && operation->Inst == Instruction::Store && operation->StorageKind == StorageKind::Output &&
           operation->SourcesCount() == 3 && IsConstant(operation->GetSource(0)) &&
           operation->GetSource(0)->Value == static_cast<std::int32_t>(IoVariable::Position);
}

bool MotionPrevious::IsBankLoad(const Operation& operation, const ResourceManager& resources, std::int32_t& slot)
{
    // Two steps: the constant binding is taken from the load, then the resource manager maps it
    // back to a slot, which must lie in 3 to 16. Use `slot` only when the result is true.
    std::int32_t binding = 0;
    return TryGetLoadBinding(operation, binding) && resources.TryGetConstantBufferSlot(binding, slot) &&
           slot >= FirstBank && slot <= LastBank;
}

bool MotionPrevious::IsBankOperand(const Operand* operand)
{
    return operand && operand->Type == OperandType::ConstantBuffer && operand->GetCbufSlot() >= FirstBank &&
           operand->GetCbufSlot() <= LastBank;
}

bool MotionPrevious::IsTainted(const INode* node, const OperandSet& tainted)
{
    // Operands are compared by address, so this finds a destination only if that very object was
    // put in the set. A node with no destinations, such as a store, is never tainted by this test.
    for (std::int32_t i = 0; i < node->DestsCount(); i++)
    {
        if (tainted.contains(node->GetDest(i)))
        {
            return true;
        }
    }
    return false;
}

bool MotionPrevious::Reads(const INode* node, const OperandSet& tainted, const BindingMap& bankMap)
{
    // Bank loads are recognised through `bankMap`, which must therefore be filled before the first
    // call; with an empty map only bank operands, tainted sources and position loads count.
    std::int32_t binding = 0;
    const auto* operation = NodeCast<Operation>(node);
    if (operation && TryGetLoadBinding(*operation, binding) && bankMap.contains(binding))
    {
        return true;
    }
    if (IsPositionLoad(node))
    {
        return true;
    }
    for (std::int32_t i = 0; i < node->SourcesCount(); i++)
    {
        const Operand* source = node->GetSource(i);
        if (IsBankOperand(source) || tainted.contains(source))
        {
            return true;
        }
    }
    return false;
}

std::int32_t MotionPrevious::Run(std::span<BasicBlock* const> blocks, ResourceManager& resources,
                                 AttributeUsage& attributeUsage, std::int32_t& banks)
{
    // Set first so that every early return leaves an empty mask behind.
    banks = 0;

    // Fog, colours and texture coordinates are written to locations of
    // their own, which the previous position must not share.
    const std::uint32_t taken =
        attributeUsage.UsedOutputAttributes | attributeUsage.FixedFunctionOutputAttributes;
    // The search goes down from 15: with bits 15 and 14 taken it stops at 13, and with all sixteen
    // taken it ends at -1. The sign is tested before the shift, so the shift count is never
    // negative.
    std::int32_t location = UserLocations - 1;
    while (location >= 0 && (taken & (1u << location)) != 0)
    {
        location--;
    }
    if (location < 0)
    {
        return -1;
    }

    // The computation behind every stored position component.
    std::vector<Operand*> worklist;
    ForEachNode(blocks, [&](BasicBlock::Node* node) {
        if (IsPositionStore(node->Value))
        {
            worklist.push_back(NodeCast<Operation>(node->Value)->GetSource(2));
        }
        return node;
    });
    if (worklist.empty())
    {
        return -1;
    }
    // A value the position reads back from the private memory depends on
    // every store to that memory. A called function may store there too,
    // out of sight: then the memory is not followed, and its loads give both
    // computations the same value.
    bool followMemory = true;
    // One call anywhere in the blocks turns memory following off for the whole function.
    ForEachNode(blocks, [&](BasicBlock::Node* node) {
        followMemory = followMemory && !IsCall(node->Value);
        return node;
    });
    std::unordered_set<std::int32_t> followed;
    // The nodes the position depends on, each held once.
    Common::OrderedSet<INode*, Common::PointerHash> slice;
    while (!worklist.empty())
    {
        Operand* operand = worklist.back();
        worklist.pop_back();
        // Constants and bank operands end the walk here, as do locals without an assignment. A
        // node already in the slice is refused by `Add`, which is what ends the walk on loops
        // closed through phi nodes.
        if (!IsLocal(operand) || !operand->Assignment || !slice.Add(operand->Assignment))
        {
            continue;
        }
        INode* assignment = operand->Assignment;
        for (std::int32_t i = 0; i < assignment->SourcesCount(); i++)
        {
            worklist.push_back(assignment->GetSource(i));
        }
        // Memories are followed as a whole, whatever offset is read, so one load brings in every
        // store to the same memory. `followed` limits that scan to once per memory.
        std::int32_t memory = 0;
        if (followMemory && TryGetLocalMemory(assignment, Instruction::Load, memory) &&
            followed.insert(memory).second)
        {
            ForEachNode(blocks, [&](BasicBlock::Node* node) {
                std::int32_t stored = 0;
                if (TryGetLocalMemory(node->Value, Instruction::Store, stored) && stored == memory)
                {
                    slice.Add(node->Value);
                    // The offset decides where the value lands, so the nodes that compute it
                    // belong to the slice as much as those of the value.
                    worklist.push_back(node->Value->GetSource(1));
                    worklist.push_back(node->Value->GetSource(2));
                }
                return node;
            });
        }
    }

    std::int32_t found = 0;
    BindingMap bankMap;
    // A position component stored straight from a bank operand has no assigning node, so the slice
    // does not show it; without this pass a program made only of such stores would seem to read no
    // bank.
    ForEachNode(blocks, [&](BasicBlock::Node* node) {
        if (IsPositionStore(node->Value) && IsBankOperand(node->Value->GetSource(2)))
        {
            found |= 1 << node->Value->GetSource(2)->GetCbufSlot();
        }
        return node;
    });
    for (INode* node : slice)
    {
        std::int32_t slot = 0;
        const auto* operation = NodeCast<Operation>(node);
        if (operation && IsBankLoad(*operation, resources, slot))
        {
            // One bit per bank: reads of banks 3 and 5 give 8 + 32 = 40.
            found |= 1 << slot;
            std::int32_t binding = operation->GetSource(0)->Value;
            if (!bankMap.contains(binding))
            {
                // The previous-frame slot gets its binding only once a load of the bank is seen,
                // and several loads through one binding share the entry.
                bankMap.emplace(binding, resources.GetConstantBufferBinding(slot + PreviousSlotDistance));
            }
        }
        for (std::int32_t i = 0; i < node->SourcesCount(); i++)
        {
            const Operand* source = node->GetSource(i);
            if (IsBankOperand(source))
            {
                found |= 1 << source->GetCbufSlot();
            }
        }
    }
    // The last exit with -1. An entry in `bankMap` comes with a bit in `found`, so no
    // previous-frame binding has been requested when this is taken.
    if (found == 0)
    {
        return -1;
    }

    // Memories a redirected value is stored to: the previous computation
    // keeps its own copy of each, written by a copy of every store.
    OperandSet tainted;
    std::map<std::int32_t, std::int32_t> shadows;
    // Repeated until a round adds nothing, because a dependency can run against the order of the
    // walk: a loop phi reads a value defined further on, and a load may be visited before the
    // store that makes its memory a shadowed one. Both sets only grow, so the loop ends.
    for (bool changed = true; changed;)
    {
        changed = false;
        ForEachNode(blocks, [&](BasicBlock::Node* node) {
            INode* value = node->Value;
            std::int32_t memory = 0;
            if (slice.Contains(value) && TryGetLocalMemory(value, Instruction::Store, memory) &&
                !shadows.contains(memory) && Reads(value, tainted, bankMap))
            {
                // The -1 marks a memory that needs a copy but has none yet; the copies are made
                // after the sets have settled.
                shadows.emplace(memory, -1);
                changed = true;
            }
            // A load from a shadowed memory has no tainted source of its own, just the memory's
            // number and an offset, so it has to be tested separately.
            if (value->DestsCount() > 0 && slice.Contains(value) &&
                (Reads(value, tainted, bankMap) ||
                 (TryGetLocalMemory(value, Instruction::Load, memory) && shadows.contains(memory))))
            {
                for (std::int32_t i = 0; i < value->DestsCount(); i++)
                {
                    Operand* dest = value->GetDest(i);
                    if (IsLocal(dest) && tainted.insert(dest).second)
                    {
                        changed = true;
                    }
                }
            }
            return node;
        });
    }

    // Gives -1 for a node that is not the asked kind of local-memory access, for a memory without
    // a shadow and for one whose shadow was not created.
    auto shadowOf = [&shadows](const INode* node, Instruction inst) {
        std::int32_t memory = 0;
        auto found = TryGetLocalMemory(node, inst, memory) ? shadows.find(memory) : shadows.end();
        return found == shadows.end() ? -1 : found->second;
    };
    // The copy has the type and array length of the original, so the offsets used with one fit the
    // other. If no definition is found the entry stays -1, and the accesses keep using the
    // original memory.
    for (auto& [memory, shadow] : shadows)
    {
        StructuredIr::ShaderProperties& properties = resources.Properties();
        const StructuredIr::MemoryDefinition* definition = properties.LocalMemories().TryGetValue(memory);
        if (definition)
        {
            shadow = properties.AddLocalMemory(
                StructuredIr::MemoryDefinition{definition->Name + "_previous", definition->Type,
                                               definition->ArrayLength});
        }
    }

    // Clone the tainted part. A node that is not cloned (a texture
    // operation, or one with side effects) gives both computations its one
    // result.
    std::unordered_map<const Operand*, Operand*> cloneMap;
    // Clones are made first and get their final sources in a second pass. A phi can name a value
    // whose clone does not exist yet, for example one defined later in a loop, so redirecting
    // during this walk would miss it.
    std::vector<std::pair<INode*, INode*>> pending;
    ForEachNode(blocks, [&](BasicBlock::Node* node) {
        INode* value = node->Value;
        // Stores have no destination and drop out here; the ones that need a copy are handled by
        // the last walk.
        if (value->DestsCount() == 0 || !slice.Contains(value) || !IsTainted(value, tainted))
        {
            return node;
        }
        INode* clone = nullptr;
        if (auto* phi = NodeCast<PhiNode>(value))
        {
            Operand* dest = OperandHelper::Local();
            // The clone stands directly after its original, so a run of phi nodes at the head of a
            // block is not broken up.
            cloneMap[phi->Dest] = dest;
            clone = Common::New<PhiNode>(dest);
        }
        else if (value->Kind() == NodeKind::Operation)
        {
            auto* operation = static_cast<Operation*>(value);
            if (HasSideEffects(*operation))
            {
                // Without an entry in the clone map the original result is used by the cloned
                // readers too.
                return node;
            }
            std::vector<Operand*> dests;
            for (Operand* dest : operation->Dests())
            {
                Operand* newDest = IsLocal(dest) ? OperandHelper::Local() : dest;
                if (IsLocal(dest))
                {
                    cloneMap[dest] = newDest;
                }
                dests.push_back(newDest);
            }
            Operation* copy = nullptr;
            if (IsPositionLoad(operation))
            {
                // Sources are set with the others below.
                copy = IntermediateRepresentation::NewOperation(
                    Instruction::Load, StorageKind::Output, dests[0],
                    {OperandHelper::Const(static_cast<std::int32_t>(IoVariable::UserDefined)),
                     OperandHelper::Const(location), operation->GetSource(1)});
            }
            else if (operation->StorageKind != StorageKind::None && dests.size() == 1)
            {
                // This form carries the storage kind, which a load needs to reach the right kind
                // of memory; the form below carries the index and any number of destinations.
                copy = Common::New<Operation>(operation->Inst, operation->StorageKind, dests[0],
                                              operation->Sources());
            }
            else
            {
                copy = Common::New<Operation>(operation->Inst, operation->Index, dests, operation->Sources());
            }
            // Neither constructor call passes this flag. If it were lost, the two computations
            // could be rounded differently and give different positions for equal inputs.
            copy->ForcePrecise = operation->ForcePrecise;
            clone = copy;
        }
        else
        {
            return node;
        }
        pending.emplace_back(value, clone);
        return node->List()->AddAfter(node, clone);
    });

    for (auto& [original, clone] : pending)
    {
        if (auto* phi = NodeCast<PhiNode>(original))
        {
            auto* phiClone = static_cast<PhiNode*>(clone);
            // Each value stays paired with the block it comes from; only the value is redirected.
            for (const PhiNode::PhiSource& source : phi->Sources())
            {
                phiClone->AddSource(source.Block, Redirected(source.Value, cloneMap));
            }
            continue;
        }
        auto* operation = static_cast<Operation*>(original);
        auto* copy = static_cast<Operation*>(clone);
        if (IsPositionLoad(operation))
        {
            // The first two sources were set when the clone was made, and the general loop below
            // would put the original's sources over them.
            copy->SetSource(2, Redirected(operation->GetSource(1), cloneMap));
            continue;
        }
        std::int32_t binding = 0;
        const bool isBankLoad = TryGetLoadBinding(*operation, binding) && bankMap.contains(binding);
        const std::int32_t shadow = shadowOf(operation, Instruction::Load);
        for (std::int32_t i = 0; i < operation->SourcesCount(); i++)
        {
            Operand* source = operation->GetSource(i);
            // Source 0 of these loads is a constant naming the binding or the memory. `Redirected`
            // would return it unchanged, so it is replaced here by the previous-frame binding or
            // the shadow; the remaining sources, such as the offset, go through the clone map.
            if (i == 0 && isBankLoad)
            {
                copy->SetSource(0, OperandHelper::Const(bankMap.at(binding)));
            }
            else if (i == 0 && shadow >= 0)
            {
                copy->SetSource(0, OperandHelper::Const(shadow));
            }
            else
            {
                copy->SetSource(i, Redirected(source, cloneMap));
            }
        }
    }

    ForEachNode(blocks, [&](BasicBlock::Node* node) {
        // Stores of untainted values are copied as well: the cloned loads read only the shadow, so
        // an element left out there would be missing for them. The offset is redirected too, since
        // it may itself depend on a bank.
        if (const std::int32_t shadow = shadowOf(node->Value, Instruction::Store); shadow >= 0)
        {
            const auto* store = NodeCast<Operation>(node->Value);
            return node->List()->AddAfter(
                node, IntermediateRepresentation::NewOperation(
                          Instruction::Store, StorageKind::LocalMemory, nullptr,
                          {OperandHelper::Const(shadow), Redirected(store->GetSource(1), cloneMap),
                           Redirected(store->GetSource(2), cloneMap)}));
        }
        if (!IsPositionStore(node->Value))
        {
            return node;
        }
        const auto* store = NodeCast<Operation>(node->Value);
        // A component that depends on no bank comes back unchanged and is still written, so the
        // new output gets the same components as the position. Standing right after the position
        // store, this write is in place before any later cloned position load reads it.
        Operand* previous = Redirected(store->GetSource(2), cloneMap);
        return node->List()->AddAfter(
            node, IntermediateRepresentation::NewOperation(
                      Instruction::Store, StorageKind::Output, nullptr,
                      {OperandHelper::Const(static_cast<std::int32_t>(IoVariable::UserDefined)),
                       OperandHelper::Const(location), store->GetSource(1), previous}));
    });

    // The location is claimed only now that the stores to it exist; the early returns leave the
    // attribute usage as it was.
    attributeUsage.SetOutputUserAttribute(location);
    banks = found;
    return location;
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
