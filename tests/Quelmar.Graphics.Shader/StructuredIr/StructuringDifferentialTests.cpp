#include "StructuringHarness.h"

#include "support/IrDump.h"

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/PhiFunctions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using KorvaneTest::StructuringHarness;
using Quelmar::Graphics::Shader::StructuredIr::PhiFunctions;

namespace
{

// Memories of the generated programs (LocalMemory ids).
constexpr int TraceMemory = 0;   // values written in order, word n = n-th trace entry
constexpr int ScratchMemory = 1; // four words loaded and stored at computed addresses
constexpr int InputMemory = 2;   // one branch decision per word
constexpr int StateMemory = 3;   // trace length and the counters at the return
constexpr int ScratchWords = 4;
// Conditional branches are taken only while the step counter is below
// this, so every cycle (it has a backward, hence conditional, edge) ends.
constexpr int Fuel = 24;

// Registers: R0 step counter (next input word), R1-R3 counters, R4 trace
// length, R5 scratch, P0/P1 predicates.
class ProgramGenerator
{
public:
    ProgramGenerator(StructuringHarness& h, std::uint32_t seed) : h_(h), random_(seed) {}

    // Emits the program into the harness's current function.
    void Generate()
    {
        int blocks = Pick(1, 12);
        std::vector<StructuringHarness::Operand*> labels;
        for (int i = 0; i < blocks; i++)
        {
            labels.push_back(StructuringHarness::Label());
        }
        // Before the first label, so a branch back to the start does not
        // reset the step counter.
        h_.Emit(Instruction::Copy, R(0), {C(0)});
        h_.Emit(Instruction::Copy, R(1), {C(1)});
        h_.Emit(Instruction::Copy, R(2), {C(1)});
        h_.Emit(Instruction::Copy, R(3), {C(0)});
        h_.Emit(Instruction::Copy, R(4), {C(0)});
        for (int i = 0; i < blocks; i++)
        {
            h_.Mark(labels[static_cast<std::size_t>(i)]);
            int statements = Pick(0, 3);
            for (int s = 0; s < statements; s++)
            {
                Statement();
            }
            if (i == blocks - 1)
            {
                Finish();
                break;
            }
            int terminator = Pick(0, 11);
            if (terminator == 0)
            {
                Finish(); // an early return
            }
            else if (terminator <= 2)
            {
                h_.Jump(labels[static_cast<std::size_t>(Pick(i + 1, blocks - 1))]);
            }
            else if (terminator <= 9)
            {
                ConditionalBranch(labels[static_cast<std::size_t>(Pick(0, blocks - 1))]);
            }
            // else fall through
        }
    }

private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    static StructuringHarness::Operand* R(int i) { return StructuringHarness::R(i); }
    static StructuringHarness::Operand* C(int v) { return StructuringHarness::C(v); }

    void Trace(StructuringHarness::Operand* value)
    {
        h_.StoreWord(TraceMemory, R(4), value);
        h_.Emit(Instruction::Add, R(4), {R(4), C(1)});
    }

    StructuringHarness::Operand* ScratchAddress(int reg)
    {
        return h_.Emit(Instruction::BitwiseAnd, {R(reg), C(ScratchWords - 1)});
    }

    void Statement()
    {
        switch (Pick(0, 9))
        {
        case 0:
            h_.Emit(Instruction::Add, R(Pick(1, 3)), {R(Pick(1, 3)), C(Pick(1, 5))});
            break;
        case 1:
        {
            // a, b = b, a + b: after SSA a loop over it has phis that read
            // each other's destinations.
            auto* sum = h_.Emit(Instruction::Add, {R(1), R(2)});
            h_.Emit(Instruction::Copy, R(1), {R(2)});
            h_.Emit(Instruction::Copy, R(2), {sum});
            break;
        }
        case 2:
            h_.Emit(Instruction::BitwiseExclusiveOr, R(3), {R(3), R(Pick(1, 2))});
            break;
        case 3:
        case 4:
            Trace(R(Pick(1, 3)));
            break;
        case 5:
        {
            // A load, then a store that may hit the same word.
            auto* loaded = h_.LoadWord(ScratchMemory, ScratchAddress(1));
            h_.StoreWord(ScratchMemory, ScratchAddress(2), h_.Emit(Instruction::Add, {R(3), C(7)}));
            Trace(loaded);
            break;
        }
        case 6:
        {
            // A store, then a load that may read it.
            h_.StoreWord(ScratchMemory, ScratchAddress(3), R(1));
            Trace(h_.LoadWord(ScratchMemory, ScratchAddress(2)));
            break;
        }
        case 7:
        {
            auto* less = h_.Emit(Instruction::CompareLess, {R(1), R(2)});
            h_.Emit(Instruction::ConditionalSelect, R(3), {less, R(1), R(2)});
            break;
        }
        case 8:
        {
            // Predicates combined bitwise, as the guest does.
            h_.Emit(Instruction::CompareLessU32, StructuringHarness::P(0), {R(3), R(1)});
            h_.Emit(Instruction::CompareNotEqual, StructuringHarness::P(1), {R(2), C(0)});
            auto* both =
                h_.Emit(Instruction::BitwiseAnd, {StructuringHarness::P(0), StructuringHarness::P(1)});
            h_.Emit(Instruction::ConditionalSelect, R(3), {both, C(11), R(3)});
            break;
        }
        default:
            h_.Emit(Instruction::Multiply, R(Pick(1, 3)), {R(Pick(1, 3)), C(3)});
            break;
        }
    }

    void ConditionalBranch(StructuringHarness::Operand* target)
    {
        auto* word = h_.LoadWord(InputMemory, R(0));
        h_.Emit(Instruction::Add, R(0), {R(0), C(1)});
        auto* bit = h_.Emit(Instruction::CompareNotEqual, {word, C(0)});
        auto* fuelLeft = h_.Emit(Instruction::CompareLess, {R(0), C(Fuel)});
        auto* take = h_.Emit(Instruction::LogicalAnd, {bit, fuelLeft});
        if (Pick(0, 1) == 0)
        {
            h_.BranchIf(true, target, take);
        }
        else
        {
            h_.BranchIf(false, target, h_.Emit(Instruction::LogicalNot, {take}));
        }
    }

    void Finish()
    {
        h_.StoreWord(StateMemory, C(0), R(4));
        h_.StoreWord(StateMemory, C(1), R(1));
        h_.StoreWord(StateMemory, C(2), R(2));
        h_.StoreWord(StateMemory, C(3), R(3));
        h_.Ret();
    }

    StructuringHarness& h_;
    std::mt19937 random_;
};

bool Dominates(const BasicBlock* dominator, const BasicBlock* block)
{
    for (const BasicBlock* b = block; b; b = b->ImmediateDominator == b ? nullptr : b->ImmediateDominator)
    {
        if (b == dominator)
        {
            return true;
        }
    }
    return false;
}

// A graph is irreducible when a depth-first walk finds an edge back into the
// walk's stack whose target does not dominate its source.
bool IsIrreducible(const StructuringHarness::Function& function)
{
    std::unordered_set<const BasicBlock*> onStack;
    std::unordered_set<const BasicBlock*> visited;
    bool irreducible = false;
    auto visit = [&](auto& self, const BasicBlock* block) -> void
    {
        visited.insert(block);
        onStack.insert(block);
        for (const BasicBlock* next : {block->Next(), block->Branch()})
        {
            if (!next)
            {
                continue;
            }
            if (onStack.contains(next) && !Dominates(next, block))
            {
                irreducible = true;
            }
            if (!visited.contains(next))
            {
                self(self, next);
            }
        }
        onStack.erase(block);
    };
    visit(visit, function.Blocks[0]);
    return irreducible;
}

// Whether goto elimination left breaks or continues (gotos out of loops).
bool HasLoopExits(const Quelmar::Graphics::Shader::StructuredIr::AstBlock& block)
{
    using namespace Quelmar::Graphics::Shader::StructuredIr;
    for (const IAstNode* node : block)
    {
        const auto* op = AstCast<AstOperation>(node);
        const auto* child = AstCast<AstBlock>(node);
        if ((op && (op->Inst == Instruction::LoopBreak || op->Inst == Instruction::LoopContinue)) ||
            (child && HasLoopExits(*child)))
        {
            return true;
        }
    }
    return false;
}

struct Outcome
{
    std::vector<std::uint32_t> State;
    std::vector<std::uint32_t> Trace;
    std::vector<std::uint32_t> Scratch;

    bool operator==(const Outcome&) const = default;
};

std::string ToString(const std::vector<std::uint32_t>& words)
{
    std::string text;
    for (std::uint32_t word : words)
    {
        text += std::to_string(word) + " ";
    }
    return text;
}

template <typename Machine> void Prepare(Machine& machine, const std::vector<std::uint32_t>& inputs)
{
    machine.SetMemoryWords(StorageKind::LocalMemory, InputMemory, inputs);
    std::vector<std::uint32_t> scratch{5, 6, 7, 8};
    machine.SetMemoryWords(StorageKind::LocalMemory, ScratchMemory, scratch);
}

Outcome Read(const KorvaneTest::IrInterpreter& machine)
{
    Outcome outcome;
    for (int i = 0; i < 4; i++)
    {
        outcome.State.push_back(machine.MemoryWord(StorageKind::LocalMemory, StateMemory, i));
    }
    for (std::uint32_t i = 0; i < outcome.State[0] && i < 100000; i++)
    {
        outcome.Trace.push_back(machine.MemoryWord(StorageKind::LocalMemory, TraceMemory, i));
    }
    for (int i = 0; i < ScratchWords; i++)
    {
        outcome.Scratch.push_back(machine.MemoryWord(StorageKind::LocalMemory, ScratchMemory, i));
    }
    return outcome;
}

// Random control-flow graphs, reducible and irreducible, each run on the
// same inputs three ways: as the flat program on guest registers, as its
// SSA blocks taken out of SSA form, and as its structured program. The
// stores (their values in order, the scratch words and the final counters)
// must agree, and no goto may be left.
TEST(StructuringDifferential, RandomControlFlowGraphsBehaveAsTheirIr)
{
    constexpr int Programs = 2000;
    constexpr int RunsPerProgram = 2;
    int irreducible = 0;
    int withGotos = 0;
    int withLoops = 0;
    for (std::uint32_t seed = 1; seed <= Programs; seed++)
    {
        StructuringHarness h;
        ProgramGenerator(h, seed).Generate();

        // The reference: the flat program on guest registers.
        std::mt19937 random(seed * 7919u);
        std::vector<std::vector<std::uint32_t>> inputs;
        std::vector<Outcome> expected;
        for (int run = 0; run < RunsPerProgram; run++)
        {
            std::vector<std::uint32_t> words;
            for (int i = 0; i < Fuel; i++)
            {
                words.push_back(std::uniform_int_distribution<std::uint32_t>(0, 1)(random));
            }
            KorvaneTest::IrInterpreter flat;
            Prepare(flat, words);
            flat.RunOperations(h.Context->Operations());
            inputs.push_back(words);
            expected.push_back(Read(flat));
        }

        StructuringHarness::Function* function = h.FinishFunction();
        irreducible += IsIrreducible(*function);
        for (BasicBlock* block : function->Blocks)
        {
            for (BasicBlock* predecessor : block->Predecessors)
            {
                withLoops += predecessor->Index >= block->Index;
            }
        }

        // Out of SSA form the blocks run as IR again.
        PhiFunctions::Remove(function->Blocks);
        for (int run = 0; run < RunsPerProgram; run++)
        {
            KorvaneTest::IrInterpreter ir;
            Prepare(ir, inputs[static_cast<std::size_t>(run)]);
            StructuringHarness::Function* functions[] = {function};
            ir.RunFunctions(functions, 0);
            ASSERT_EQ(Read(ir), expected[static_cast<std::size_t>(run)])
                << "seed " << seed << "\n"
                << KorvaneTest::IrDump().Function(*function);
        }

        StructuringHarness::StructuredProgramInfo program = h.Structure({function});
        ASSERT_EQ(StructuringHarness::CountGotos(program), 0)
            << "seed " << seed << "\n"
            << KorvaneTest::IrDump().Function(*function) << StructuringHarness::Text(program);
        withGotos += HasLoopExits(*program.Functions[0]->MainBlock);

        for (int run = 0; run < RunsPerProgram; run++)
        {
            KorvaneTest::AstInterpreter ast;
            Prepare(ast.Machine(), inputs[static_cast<std::size_t>(run)]);
            // A host local starts out undefined, not 0: every local starts
            // with a value of its own, so a read before any write (a goto
            // flag never cleared, say) changes what the program does.
            std::uint64_t garbage = 0x5A5A0000u + seed;
            for (const auto* local : program.Functions[0]->Locals)
            {
                ast.SetLocal(local, garbage++);
            }
            ast.Run(program);
            Outcome actual = Read(ast.Machine());
            const Outcome& want = expected[static_cast<std::size_t>(run)];
            ASSERT_EQ(actual, want) << "seed " << seed << " run " << run << "\nIR:\n"
                                    << KorvaneTest::IrDump().Function(*function) << "structured:\n"
                                    << StructuringHarness::Text(program)
                                    << "inputs: " << ToString(inputs[static_cast<std::size_t>(run)])
                                    << "\nexpected state " << ToString(want.State) << " trace "
                                    << ToString(want.Trace) << " scratch " << ToString(want.Scratch)
                                    << "\nactual state " << ToString(actual.State) << " trace "
                                    << ToString(actual.Trace) << " scratch " << ToString(actual.Scratch);
        }
    }
    std::printf("irreducible %d loops %d gotos %d\n", irreducible, withLoops, withGotos);
    // The generator must keep reaching the hard cases.
    EXPECT_GT(irreducible, Programs / 20);
    EXPECT_GT(withLoops, Programs / 4);
    EXPECT_GT(withGotos, Programs / 50);
}

} // namespace
