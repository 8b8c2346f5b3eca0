#include "Quelmar.Graphics.Shader/Translation/Ssa.h"

#include "Quelmar.Common/Exception.h"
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
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::PhiNode;

// A block's recorded register definitions and its phi marks.
class Ssa::DefMap
{
public:
    // Keeps an existing entry.
    void TryAdd(std::int32_t key, Operand* operand) { definitions_.try_emplace(key, operand); }
    Operand* TryGet(std::int32_t key) const
    {
        auto it = definitions_.find(key);
        return it == definitions_.end() ? nullptr : it->second;
    }
    // Whether the mark was newly set.
    bool AddPhi(std::int32_t key)
    {
        std::uint64_t bit = 1ull << (key % 64);
        bool added = (phiMarks_[key / 64] & bit) == 0;
        phiMarks_[key / 64] |= bit;
        return added;
    }
    bool HasPhi(std::int32_t key) const { return (phiMarks_[key / 64] >> (key % 64)) & 1; }

    // The definition found above this block, for a block that has neither a
    // definition nor a phi mark of the register: renaming never adds either
    // to such a block, so the answer stays.
    void SetFoundAbove(std::int32_t key, Definition definition) { foundAbove_.insert_or_assign(key, definition); }
    const Definition* TryGetFoundAbove(std::int32_t key) const
    {
        auto it = foundAbove_.find(key);
        return it == foundAbove_.end() ? nullptr : &it->second;
    }

private:
    std::unordered_map<std::int32_t, Operand*> definitions_;
    std::unordered_map<std::int32_t, Definition> foundAbove_;
    std::array<std::uint64_t, 5> phiMarks_{};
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

} // namespace

void Ssa::Rename(std::span<BasicBlock* const> blocks)
{
    std::vector<DefMap> defs(blocks.size());
    LocalDefMap local;
    std::vector<BasicBlock*> queue;

    for (BasicBlock* block : blocks)
    {
        for (INode* node : block->Operations)
        {
            auto* operation = NodeCast<Operation>(node);
            if (!operation)
            {
                continue;
            }
            for (std::int32_t i = 0; i < operation->SourcesCount(); i++)
            {
                Operand* source = operation->GetSource(i);
                if (IsRegister(source))
                {
                    if (Operand* value = local.Get(GetKeyFromRegister(OperandHelper::GetRegister(*source))))
                    {
                        operation->SetSource(i, value);
                    }
                }
            }
            for (std::int32_t i = 0; i < operation->DestsCount(); i++)
            {
                Operand* dest = operation->GetDest(i);
                if (IsRegister(dest))
                {
                    Operand* value = OperandHelper::Local();
                    local.Add(GetKeyFromRegister(OperandHelper::GetRegister(*dest)), value);
                    operation->SetDest(i, value);
                }
            }
        }

        for (std::int32_t key : local.UsedKeys())
        {
            defs.at(block->Index).TryAdd(key, local.Get(key));
            queue.clear();
            queue.push_back(block);
            for (std::size_t head = 0; head < queue.size(); head++)
            {
                BasicBlock* x = queue[head];
                for (BasicBlock* frontier : x->DominanceFrontiers)
                {
                    if (defs.at(frontier->Index).AddPhi(key))
                    {
                        queue.push_back(frontier);
                    }
                }
            }
        }
        local.Clear();
    }

    for (std::size_t b = 0; b < blocks.size(); b++)
    {
        BasicBlock* block = blocks[b];
        for (INode* node : block->Operations)
        {
            auto* operation = NodeCast<Operation>(node);
            if (!operation)
            {
                continue;
            }
            for (std::int32_t i = 0; i < operation->SourcesCount(); i++)
            {
                Operand* source = operation->GetSource(i);
                if (!IsRegister(source))
                {
                    continue;
                }
                Register reg = OperandHelper::GetRegister(*source);
                std::int32_t key = GetKeyFromRegister(reg);
                Operand* value = local.Get(key);
                if (!value)
                {
                    value = FindDefinitionForCurr(defs, block, reg);
                    local.Add(key, value);
                }
                operation->SetSource(i, value);
            }
        }
        local.Clear();
    }
}

Operand* Ssa::FindDefinitionForCurr(std::vector<DefMap>& defs, BasicBlock* block, Register reg)
{
    if (defs.at(block->Index).HasPhi(GetKeyFromRegister(reg)))
    {
        return InsertPhi(defs, block, reg);
    }
    if (block->ImmediateDominator == block || !block->ImmediateDominator)
    {
        return OperandHelper::Undef();
    }
    return FindDefinition(defs, block->ImmediateDominator, reg).Local;
}

Ssa::Definition Ssa::FindDefinition(std::vector<DefMap>& defs, BasicBlock* block, Register reg)
{
    std::int32_t key = GetKeyFromRegister(reg);
    std::optional<Definition> found;
    BasicBlock* x = block;
    while (x && !found)
    {
        DefMap& map = defs.at(x->Index);
        if (Operand* operand = map.TryGet(key))
        {
            found = Definition{x, operand};
        }
        else if (map.HasPhi(key))
        {
            found = Definition{x, InsertPhi(defs, x, reg)};
        }
        else if (const Definition* above = map.TryGetFoundAbove(key))
        {
            found = *above;
        }
        else
        {
            x = x->ImmediateDominator == x ? nullptr : x->ImmediateDominator;
        }
    }
    if (!found)
    {
        return {block, OperandHelper::Undef()};
    }
    // Every block passed on the way up answers the same from now on: a long
    // dominator chain is walked once per register, not once per read.
    for (BasicBlock* passed = block; passed && passed != x;)
    {
        defs.at(passed->Index).SetFoundAbove(key, *found);
        passed = passed->ImmediateDominator == passed ? nullptr : passed->ImmediateDominator;
    }
    return *found;
}

Operand* Ssa::InsertPhi(std::vector<DefMap>& defs, BasicBlock* block, Register reg)
{
    Operand* value = OperandHelper::Local();
    PhiNode* phi = Common::New<PhiNode>(value);
    AddPhi(block, phi);
    defs.at(block->Index).TryAdd(GetKeyFromRegister(reg), value);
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
