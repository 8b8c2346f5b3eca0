/*
 * Works out which guest registers a function takes from its caller and gives back, and turns them
 * into explicit arguments. Analyse computes the two register sets by iterating over the control
 * flow graph until they settle; InsertCopies then moves arguments into registers at the entry and
 * registers into arguments before each return, and FixupCalls lists the same registers on the
 * calls. Every step expands a mask through GetRegisters, whose fixed order keeps both sides of a
 * call in agreement. Over several functions, callees are finished before their callers, and
 * functions that call one another are settled together.
 */
#include "Quelmar.Graphics.Shader/Translation/RegisterUsage.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Common/StronglyConnectedComponents.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"

#include <algorithm>
#include <bit>

namespace Quelmar::Graphics::Shader::Translation
{

using Decoders::Register;
using Decoders::RegisterType;
using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::INode;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::NewOperation;
using IntermediateRepresentation::NodeCast;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;

// Sets every bit, including those that name no register. It serves as the start value of an
// intersection, where an empty mask would stay empty.
RegisterUsage::RegisterMask RegisterUsage::RegisterMask::All()
{
    RegisterMask mask;
    mask.Words.fill(~0ull);
    return mask;
}

RegisterUsage::RegisterMask RegisterUsage::RegisterMask::operator&(const RegisterMask& other) const
{
    RegisterMask result;
    for (std::size_t i = 0; i < Words.size(); i++)
    {
        result.Words[i] = Words[i] & other.Words[i];
    }
    return result;
}

RegisterUsage::RegisterMask RegisterUsage::RegisterMask::operator|(const RegisterMask& other) const
{
    RegisterMask result;
    for (std::size_t i = 0; i < Words.size(); i++)
    {
        result.Words[i] = Words[i] | other.Words[i];
    }
    return result;
}

RegisterUsage::RegisterMask RegisterUsage::RegisterMask::operator~() const
{
    RegisterMask result;
    for (std::size_t i = 0; i < Words.size(); i++)
    {
        result.Words[i] = ~Words[i];
    }
    return result;
}

std::uint64_t RegisterUsage::RegisterMask::GetMask(std::int32_t index) const
{
    if (index < 0 || index >= 6)
    {
        throw Common::ArgumentOutOfRangeException("index");
    }
    return Words[index];
}

bool RegisterUsage::RegisterMask::Empty() const
{
    for (std::uint64_t word : Words)
    {
        if (word != 0)
        {
            return false;
        }
    }
    return true;
}

// Words 0 to 3 hold the general registers, word 4 the predicates and word 5 the flags. General
// register 70 becomes bit 6 of word 1. A general index is range-checked because it selects the
// word: 256 would land among the predicates. For the other types the unsigned remainder keeps the
// shift count within 0 to 63.
RegisterUsage::RegisterMask RegisterUsage::GetMask(Register reg)
{
    RegisterMask mask;
    switch (reg.Type)
    {
    case RegisterType::General:
        if (reg.Index < 0 || reg.Index >= 256)
        {
            throw Common::IndexOutOfRangeException();
        }
        mask.Words[reg.Index / 64] = 1ull << (reg.Index % 64);
        break;
    case RegisterType::Predicate:
        mask.Words[4] = 1ull << (static_cast<std::uint32_t>(reg.Index) % 64);
        break;
    case RegisterType::Flag:
        mask.Words[5] = 1ull << (static_cast<std::uint32_t>(reg.Index) % 64);
        break;
    }
    return mask;
}

// The order is general registers, then predicates, then flags, each by rising index. Argument
// numbers follow from it, so changing it changes how functions and calls are laid out.
std::vector<Register> RegisterUsage::GetRegisters(const RegisterMask& mask)
{
    std::vector<Register> registers;
    for (std::int32_t word = 0; word < 6; word++)
    {
        RegisterType type = word < 4    ? RegisterType::General
                            : word == 4 ? RegisterType::Predicate
                                        : RegisterType::Flag;
        std::int32_t base = word < 4 ? word * 64 : 0;
        // Clearing the lowest set bit each time visits just the set ones: 0x41 in word 1 gives
        // registers 64 and 70.
        for (std::uint64_t bits = mask.Words[word]; bits != 0; bits &= bits - 1)
        {
            registers.emplace_back(base + std::countr_zero(bits), type);
        }
    }
    return registers;
}

bool RegisterUsage::EndsWithReturn(const BasicBlock* block)
{
    const auto* last = NodeCast<Operation>(block->GetLastOp());
    return last && last->Inst == Instruction::Return;
}

// With no callee masks, a call counts for nothing beyond its own register operands.
RegisterUsage::FunctionRegisterUsage RegisterUsage::RunPass(ControlFlowGraph& cfg)
{
    return InsertCopies(cfg, Analyse(cfg, {}));
}

// Block indices address the per-block arrays, so they must lie below the number of blocks and be
// unique. `callees` is indexed by function id, and a call with an id outside it adds nothing.
RegisterUsage::UsageMasks RegisterUsage::Analyse(const ControlFlowGraph& cfg, std::span<const UsageMasks> callees)
{
    std::size_t count = cfg.Blocks.size();
    std::vector<RegisterMask> localInputs(count), localOutputs(count);

    for (BasicBlock* block : cfg.Blocks)
    {
        RegisterMask& inputs = localInputs[block->Index];
        RegisterMask& outputs = localOutputs[block->Index];
        for (INode* node : block->Operations)
        {
            const auto* operation = NodeCast<Operation>(node);
            if (!operation)
            {
                continue;
            }
            for (Operand* source : operation->Sources())
            {
                if (source && source->Type == OperandType::Register)
                {
                    // Sources are taken before destinations, so an operation that reads and writes
                    // the same register still counts as needing its incoming value.
                    inputs |= GetMask(OperandHelper::GetRegister(*source)) & ~outputs;
                }
            }
            // A call not fixed up yet passes what its callee takes and gives
            // back, as it will once fixed up.
            if (operation->Inst == Instruction::Call && operation->SourcesCount() > 0 &&
                operation->DestsCount() == 0)
            {
                std::int32_t id = operation->GetSource(0)->Value;
                if (id >= 0 && static_cast<std::size_t>(id) < callees.size())
                {
                    // The callee's inputs are added before its outputs, since what it writes
                    // cannot supply what it needs on entry.
                    inputs |= callees[static_cast<std::size_t>(id)].Inputs & ~outputs;
                    outputs |= callees[static_cast<std::size_t>(id)].Outputs;
                }
            }
            for (Operand* dest : operation->Dests())
            {
                if (dest && dest->Type == OperandType::Register)
                {
                    outputs |= GetMask(OperandHelper::GetRegister(*dest));
                }
            }
        }
    }

    // commonOutputs holds what every path has written by the start of a block, globalOutputs what
    // some path may have written by its end, and globalInputs what the block needs on entry.
    std::vector<RegisterMask> commonOutputs(count), globalOutputs(count), globalInputs(count);
    RegisterMask allOutputs;
    RegisterMask allCommonOutputs = RegisterMask::All();

    bool firstPass = true;
    bool changed;
    do
    {
        changed = false;

        // Reverse post-order reaches predecessors first except along back edges, which is why
        // loops can take more rounds.
        for (auto it = cfg.PostOrderBlocks.rbegin(); it != cfg.PostOrderBlocks.rend(); ++it)
        {
            BasicBlock* block = *it;
            std::int32_t b = block->Index;
            if (!block->Predecessors.empty())
            {
                BasicBlock* first = block->Predecessors[0];
                RegisterMask common = localOutputs[first->Index] | commonOutputs[first->Index];
                RegisterMask outputs = globalOutputs[first->Index];
                for (std::size_t i = 1; i < block->Predecessors.size(); i++)
                {
                    BasicBlock* predecessor = block->Predecessors[i];
                    common &= localOutputs[predecessor->Index] | commonOutputs[predecessor->Index];
                    outputs |= globalOutputs[predecessor->Index];
                }
                // A register written on some paths into the block but not on all of them still
                // needs its earlier value on the others. If one arm of a branch writes R1, the
                // block where the arms meet gets R1 as an input even if nothing reads it there.
                globalInputs[b] |= outputs & ~common;
                // The stored set is still empty in the first round, and intersecting with it would
                // keep it so. From then on the set can only shrink, so the iteration ends.
                if (!firstPass)
                {
                    common &= commonOutputs[b];
                }
                if (EndsWithReturn(block))
                {
                    // If no block with predecessors returns, this set stays full and adds nothing
                    // to the inputs below.
                    allCommonOutputs &= common | localOutputs[b];
                }
                if (commonOutputs[b] != common)
                {
                    commonOutputs[b] = common;
                    changed = true;
                }
                outputs |= localOutputs[b];
                RegisterMask merged = globalOutputs[b] | outputs;
                if (merged != globalOutputs[b])
                {
                    globalOutputs[b] = merged;
                    allOutputs |= outputs;
                    changed = true;
                }
            }
            else if (globalOutputs[b] != localOutputs[b])
            {
                // Nothing runs before a block without predecessors, so its own writes are its
                // whole output.
                globalOutputs[b] = localOutputs[b];
                allOutputs |= localOutputs[b];
                changed = true;
            }
        }

        for (BasicBlock* block : cfg.PostOrderBlocks)
        {
            std::int32_t b = block->Index;
            RegisterMask inputs = localInputs[b];
            if (block->Next())
            {
                inputs |= globalInputs[block->Next()->Index];
            }
            if (block->Branch())
            {
                inputs |= globalInputs[block->Branch()->Index];
            }
            // The block's own writes are not removed here: a successor has already dropped
            // whatever all its predecessors write. What is left may come from a path that skips
            // this block's write, so it has to travel on towards the entry.
            inputs &= ~commonOutputs[b];
            RegisterMask merged = globalInputs[b] | inputs;
            if (merged != globalInputs[b])
            {
                globalInputs[b] = merged;
                changed = true;
            }
        }

        firstPass = false;
    } while (changed);

    // Besides what is read before written, every register some path to a
    // return leaves unwritten comes in: the return passes it back as it was.
    UsageMasks masks;
    masks.Outputs = allOutputs;
    for (BasicBlock* block : cfg.Blocks)
    {
        // Say the entry branches to two returning blocks and one of them writes R2. No paths
        // merge, so globalInputs misses R2; it is in allOutputs but not in allCommonOutputs, and
        // so becomes an input that the other return can hand back.
        if (block->Predecessors.empty())
        {
            masks.Inputs |= globalInputs[block->Index] | (allOutputs & ~allCommonOutputs);
        }
    }
    return masks;
}

// Outputs are numbered after the inputs: with three inputs and two outputs, the inputs are
// arguments 0 to 2 and the outputs 3 and 4. The block without predecessors must therefore come
// before any returning block in Blocks, or be that block, since loading fills the list whose size
// is used here.
RegisterUsage::FunctionRegisterUsage RegisterUsage::InsertCopies(ControlFlowGraph& cfg, const UsageMasks& masks)
{
    FunctionRegisterUsage usage;
    for (BasicBlock* block : cfg.Blocks)
    {
        if (block->Predecessors.empty())
        {
            LoadLocals(block, masks.Inputs, usage.InArguments);
        }
        if (EndsWithReturn(block))
        {
            StoreLocals(block, masks.Outputs, static_cast<std::int32_t>(usage.InArguments.size()),
                        usage.OutArguments);
        }
    }
    return usage;
}

std::vector<RegisterUsage::FunctionRegisterUsage> RegisterUsage::RunPass(std::span<ControlFlowGraph> graphs)
{
    const std::size_t count = graphs.size();
    std::vector<FunctionRegisterUsage> usages(count);
    std::vector<UsageMasks> masks(count);

    // The functions each function calls, in the order of its calls.
    std::vector<std::vector<std::size_t>> callees(count);
    for (std::size_t caller = 0; caller < count; caller++)
    {
        for (BasicBlock* block : graphs[caller].Blocks)
        {
            for (INode* node : block->Operations)
            {
                const auto* operation = NodeCast<Operation>(node);
                if (operation && operation->Inst == Instruction::Call && operation->SourcesCount() > 0)
                {
                    std::int32_t id = operation->GetSource(0)->Value;
                    if (id >= 0 && static_cast<std::size_t>(id) < count)
                    {
                        callees[caller].push_back(static_cast<std::size_t>(id));
                    }
                }
            }
        }
    }

    // A group of functions that call one another (or one function), after
    // everything they call outside the group: analysed until no usage in
    // it grows, then fixed up. The entry function keeps an empty usage.
    auto finish = [&](std::span<const std::size_t> group)
    {
        // A lone function that does not call itself depends on masks that are already final, so
        // one round is enough for it.
        bool cyclic = group.size() > 1 || std::find(callees[group[0]].begin(), callees[group[0]].end(),
                                                    group[0]) != callees[group[0]].end();
        bool grew;
        do
        {
            grew = false;
            for (std::size_t function : group)
            {
                if (function == 0 || graphs[function].Blocks.empty())
                {
                    continue;
                }
                UsageMasks found = Analyse(graphs[function], masks);
                // Growing only: a register once passed stays passed, so the
                // group settles.
                UsageMasks merged{masks[function].Inputs | found.Inputs, masks[function].Outputs | found.Outputs};
                if (merged != masks[function])
                {
                    masks[function] = merged;
                    grew = true;
                }
            }
        } while (cyclic && grew);

        // Copies go in after the whole group has settled, because Analyse would count the
        // registers they read and write as the function's own.
        for (std::size_t function : group)
        {
            if (function > 0 && !graphs[function].Blocks.empty())
            {
                usages[function] = InsertCopies(graphs[function], masks[function]);
            }
        }
        // This needs its own loop: members may call one another, so all their usages must exist
        // before any call is fixed up. Function 0 is included, as its calls need their operands
        // too.
        for (std::size_t function : group)
        {
            FixupCalls(graphs[function].Blocks, usages);
        }
    };

    // Guest programs may hold many functions, so the walk keeps its own
    // stack; a group is finished only after every group it calls.
    Common::ForEachStronglyConnectedComponent(
        count,
        [&](std::size_t function, std::size_t at) {
            return at < callees[function].size() ? callees[function][at] : Common::NoSuccessor;
        },
        finish);
    return usages;
}

void RegisterUsage::LoadLocals(BasicBlock* block, const RegisterMask& mask,
                               std::vector<Register>& inArguments)
{
    // The list is filled once. A further block without predecessors gets the same copies from the
    // same mask, without adding the registers again.
    bool fill = inArguments.empty();
    std::int32_t argument = 0;
    BasicBlock::Node* previous = nullptr;
    for (Register reg : GetRegisters(mask))
    {
        if (fill)
        {
            inArguments.push_back(reg);
        }
        Operation* copy = NewOperation(Instruction::Copy, OperandHelper::Register(reg),
                                       {OperandHelper::Argument(argument++)});
        // The copies go to the head of the block, in argument order, so that they come before any
        // read of these registers.
        previous = previous ? block->Operations.AddAfter(previous, copy) : block->Operations.AddFirst(copy);
    }
}

void RegisterUsage::StoreLocals(BasicBlock* block, const RegisterMask& mask, std::int32_t firstArgument,
                                std::vector<Register>& outArguments)
{
    bool fill = outArguments.empty();
    std::int32_t argument = firstArgument;
    BasicBlock::Node* previous = nullptr;
    for (Register reg : GetRegisters(mask))
    {
        if (fill)
        {
            outArguments.push_back(reg);
        }
        Operation* copy = NewOperation(Instruction::Copy, OperandHelper::Argument(argument++),
                                       {OperandHelper::Register(reg)});
        // The last operation is the return, as InsertCopies checks, so the copies land just before
        // it and pick up the final register values.
        previous = previous ? block->Operations.AddAfter(previous, copy)
                            : block->Operations.AddBefore(block->Operations.Last(), copy);
    }
}

void RegisterUsage::FixupCalls(std::span<BasicBlock* const> blocks,
                               std::span<const FunctionRegisterUsage> usages)
{
    for (BasicBlock* block : blocks)
    {
        for (INode* node : block->Operations)
        {
            auto* operation = NodeCast<Operation>(node);
            // A call that already has destinations is skipped, so running this again does not
            // append its registers twice.
            if (!operation || operation->Inst != Instruction::Call || operation->SourcesCount() == 0 ||
                operation->DestsCount() > 0)
            {
                continue;
            }
            std::int32_t id = operation->GetSource(0)->Value;
            static const FunctionRegisterUsage none;
            const FunctionRegisterUsage& usage =
                id >= 0 && static_cast<std::size_t>(id) < usages.size() ? usages[id] : none;

            std::vector<Operand*> sources;
            for (Register reg : usage.InArguments)
            {
                sources.push_back(OperandHelper::Register(reg));
            }
            operation->AppendSources(sources);

            // The leading null gives a call a destination even when its callee returns no
            // registers. That marks it as fixed up, both here and in Analyse; the register outputs
            // follow from destination 1 on.
            std::vector<Operand*> dests{nullptr};
            for (Register reg : usage.OutArguments)
            {
                dests.push_back(OperandHelper::Register(reg));
            }
            operation->AppendDests(dests);
        }
    }
}

} // namespace Quelmar::Graphics::Shader::Translation
