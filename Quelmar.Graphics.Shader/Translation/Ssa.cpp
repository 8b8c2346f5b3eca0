#include "Quelmar.Graphics.Shader/Translation/Ssa.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Common/FlatHashMap.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

#include <optional>

namespace Quelmar::Graphics::Shader::Translation
{

using Decoders::Register;
using Decoders::RegisterType;
using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::INode;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandList;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::PhiNode;

// The recorded register definitions and phi marks of every block, in flat
// tables indexed by block and register key.
class Ssa::DefMap
{
public:
    explicit DefMap(std::size_t blockCount) : phiMarks_(blockCount), entries_(blockCount * 4) {}

    // Keeps an existing entry.
    void TryAdd(const BasicBlock* block, std::int32_t key, Operand* operand)
    {
        Entry& entry = entries_.GetOrAdd(EntryKey(block, key));
        if (!entry.Local)
        {
            entry.Local = operand;
        }
    }
    // Whether the mark was newly set.
    bool AddPhi(const BasicBlock* block, std::int32_t key)
    {
        std::uint64_t& word = Marks(block)[static_cast<std::size_t>(key / 64)];
        std::uint64_t bit = 1ull << (key % 64);
        bool added = (word & bit) == 0;
        word |= bit;
        return added;
    }
    bool HasPhi(const BasicBlock* block, std::int32_t key)
    {
        return (Marks(block)[static_cast<std::size_t>(key / 64)] >> (key % 64)) & 1;
    }

    // The definition found above a block that has neither a definition nor
    // a phi mark of the register: renaming never adds either to such a
    // block, so the answer stays.
    void SetFoundAbove(const BasicBlock* block, std::int32_t key, Definition definition)
    {
        entries_.GetOrAdd(EntryKey(block, key)).Above = definition;
    }
    // Likewise for a register that no block from here up to the entry
    // defines or marks (read but never written on the way).
    void SetNoneAbove(const BasicBlock* block, std::int32_t key)
    {
        entries_.GetOrAdd(EntryKey(block, key)).NoneAbove = true;
    }
    bool IsNoneAbove(const BasicBlock* block, std::int32_t key) const
    {
        const Entry* entry = Find(block, key);
        return entry && entry->NoneAbove;
    }

    // What is recorded for a register in a block: its definition there,
    // the definition found above it, or that there is none above. Valid
    // until the next addition.
    struct Entry
    {
        Operand* Local;
        Definition Above;
        bool NoneAbove;
    };
    const Entry* Find(const BasicBlock* block, std::int32_t key) const
    {
        return entries_.TryGetValue(EntryKey(block, key));
    }

private:

    std::size_t BlockIndex(const BasicBlock* block) const
    {
        if (block->Index < 0 || static_cast<std::size_t>(block->Index) >= phiMarks_.size())
        {
            throw Common::IndexOutOfRangeException();
        }
        return static_cast<std::size_t>(block->Index);
    }
    std::uint64_t EntryKey(const BasicBlock* block, std::int32_t key) const
    {
        return static_cast<std::uint64_t>(BlockIndex(block)) * KeyCount + static_cast<std::uint64_t>(key);
    }
    std::array<std::uint64_t, 5>& Marks(const BasicBlock* block) { return phiMarks_[BlockIndex(block)]; }

    std::vector<std::array<std::uint64_t, 5>> phiMarks_;
    Common::FlatHashMap<std::uint64_t, Entry> entries_;
};

// The last definition of each register in the block being renamed, with
// the keys in order of first definition.
class Ssa::LocalDefMap
{
public:
    void Add(std::int32_t key, Operand* operand)
    {
        if (!slots_[key])
        {
            used_.push_back(key);
        }
        slots_[key] = operand;
    }
    Operand* Get(std::int32_t key) const { return slots_[key]; }
    const std::vector<std::int32_t>& UsedKeys() const { return used_; }
    void Clear()
    {
        for (std::int32_t key : used_)
        {
            slots_[key] = nullptr;
        }
        used_.clear();
    }

private:
    std::array<Operand*, KeyCount> slots_{};
    std::vector<std::int32_t> used_;
};

std::int32_t Ssa::GetKeyFromRegister(Register reg)
{
    std::int32_t key;
    switch (reg.Type)
    {
    case RegisterType::General:
        key = reg.Index;
        break;
    case RegisterType::Predicate:
        key = 255 + reg.Index;
        break;
    default:
        key = 262 + reg.Index;
        break;
    }
    if (key < 0 || key >= KeyCount)
    {
        throw Common::IndexOutOfRangeException();
    }
    return key;
}

Register Ssa::GetRegisterFromKey(std::int32_t key)
{
    if (key < 255)
    {
        return Register(key, RegisterType::General);
    }
    if (key < 262)
    {
        return Register(key - 255, RegisterType::Predicate);
    }
    return Register(key - 262, RegisterType::Flag);
}

namespace
{

bool IsRegister(const Operand* operand)
{
    return operand && operand->Type == OperandType::Register;
}

// The next block up the dominator tree, or null above the entry.
BasicBlock* ImmediateDominatorOf(BasicBlock* block)
{
    return block->ImmediateDominator == block ? nullptr : block->ImmediateDominator;
}

} // namespace

void Ssa::Rename(std::span<BasicBlock* const> blocks)
{
    DefMap defs(blocks.size());
    LocalDefMap local;
    std::vector<BasicBlock*> queue;
    // The register reads no earlier definition in their own block answers,
    // in program order, and where each block's reads start: the second
    // round visits only these instead of walking every node again.
    struct Read
    {
        Operation* Node;
        std::int32_t Slot;
    };
    std::vector<Read> openReads;
    std::vector<std::size_t> firstRead(blocks.size() + 1, 0);

    for (std::size_t b = 0; b < blocks.size(); b++)
    {
        BasicBlock* block = blocks[b];
        firstRead[b] = openReads.size();
        for (INode* node : block->Operations)
        {
            auto* operation = NodeCast<Operation>(node);
            if (!operation)
            {
                continue;
            }
            OperandList sources = operation->Sources();
            for (std::size_t i = 0; i < sources.size(); i++)
            {
                Operand* source = sources[i];
                if (IsRegister(source))
                {
                    if (Operand* value = local.Get(GetKeyFromRegister(OperandHelper::GetRegister(*source))))
                    {
                        operation->SetSource(static_cast<std::int32_t>(i), value);
                    }
                    else
                    {
                        openReads.push_back({operation, static_cast<std::int32_t>(i)});
                    }
                }
            }
            OperandList dests = operation->Dests();
            for (std::size_t i = 0; i < dests.size(); i++)
            {
                Operand* dest = dests[i];
                if (IsRegister(dest))
                {
                    Operand* value = OperandHelper::Local();
                    local.Add(GetKeyFromRegister(OperandHelper::GetRegister(*dest)), value);
                    operation->SetDest(static_cast<std::int32_t>(i), value);
                }
            }
        }

        for (std::int32_t key : local.UsedKeys())
        {
            defs.TryAdd(block, key, local.Get(key));
            queue.clear();
            queue.push_back(block);
            for (std::size_t head = 0; head < queue.size(); head++)
            {
                BasicBlock* x = queue[head];
                for (BasicBlock* frontier : x->DominanceFrontiers)
                {
                    if (defs.AddPhi(frontier, key))
                    {
                        queue.push_back(frontier);
                    }
                }
            }
        }
        local.Clear();
    }
    firstRead[blocks.size()] = openReads.size();

    for (std::size_t b = 0; b < blocks.size(); b++)
    {
        BasicBlock* block = blocks[b];
        for (std::size_t r = firstRead[b]; r < firstRead[b + 1]; r++)
        {
            const Read& read = openReads[r];
            Register reg = OperandHelper::GetRegister(*read.Node->GetSource(read.Slot));
            std::int32_t key = GetKeyFromRegister(reg);
            Operand* value = local.Get(key);
            if (!value)
            {
                value = FindDefinitionForCurr(defs, block, reg);
                local.Add(key, value);
            }
            read.Node->SetSource(read.Slot, value);
        }
        local.Clear();
    }
}

Operand* Ssa::FindDefinitionForCurr(DefMap& defs, BasicBlock* block, Register reg)
{
    if (defs.HasPhi(block, GetKeyFromRegister(reg)))
    {
        return InsertPhi(defs, block, reg);
    }
    if (block->ImmediateDominator == block || !block->ImmediateDominator)
    {
        return OperandHelper::Undef();
    }
    return FindDefinition(defs, block->ImmediateDominator, reg).Local;
}

Ssa::Definition Ssa::FindDefinition(DefMap& defs, BasicBlock* block, Register reg)
{
    std::int32_t key = GetKeyFromRegister(reg);
    std::optional<Definition> found;
    BasicBlock* x = block;
    while (x && !found)
    {
        const DefMap::Entry* entry = defs.Find(x, key);
        if (entry && entry->Local)
        {
            found = Definition{x, entry->Local};
        }
        else if (defs.HasPhi(x, key))
        {
            found = Definition{x, InsertPhi(defs, x, reg)};
        }
        else if (entry && entry->Above.Local)
        {
            found = entry->Above;
        }
        else if (entry && entry->NoneAbove)
        {
            x = nullptr;
        }
        else
        {
            x = ImmediateDominatorOf(x);
        }
    }
    if (!found)
    {
        // A register the function reads but never writes above here would
        // otherwise walk the whole chain again for every block reading it.
        for (BasicBlock* passed = block; passed && !defs.IsNoneAbove(passed, key);)
        {
            defs.SetNoneAbove(passed, key);
            passed = ImmediateDominatorOf(passed);
        }
        return {block, OperandHelper::Undef()};
    }
    // Every block passed on the way up answers the same from now on: a long
    // dominator chain is walked once per register, not once per read.
    for (BasicBlock* passed = block; passed && passed != x;)
    {
        defs.SetFoundAbove(passed, key, *found);
        passed = ImmediateDominatorOf(passed);
    }
    return *found;
}

Operand* Ssa::InsertPhi(DefMap& defs, BasicBlock* block, Register reg)
{
    Operand* value = OperandHelper::Local();
    PhiNode* phi = Common::New<PhiNode>(value);
    AddPhi(block, phi);
    defs.TryAdd(block, GetKeyFromRegister(reg), value);
    for (BasicBlock* predecessor : block->Predecessors)
    {
        Definition definition = FindDefinition(defs, predecessor, reg);
        phi->AddSource(definition.Block, definition.Local);
    }
    return value;
}

void Ssa::AddPhi(BasicBlock* block, PhiNode* phi)
{
    BasicBlock::Node* node = block->Operations.First();
    if (!node || !NodeCast<PhiNode>(node->Value))
    {
        block->Operations.AddFirst(phi);
        return;
    }
    while (node->Next() && NodeCast<PhiNode>(node->Next()->Value))
    {
        node = node->Next();
    }
    block->Operations.AddAfter(node, phi);
}

} // namespace Quelmar::Graphics::Shader::Translation
