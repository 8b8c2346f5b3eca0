#include "SsaFormCheck.h"

#include "support/IrDump.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/Dominance.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/Ssa.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Decoders::Register;
using Decoders::RegisterType;

namespace
{

// Memory the random programs use: a log of observed values with its
// length, and the fuel that bounds how often backward branches are taken.
constexpr std::int32_t LogLength = 1;
constexpr std::int32_t Log = 2;
constexpr std::int32_t Fuel = 3;

// The registers the programs read and write: general registers from every
// word of the mask, predicates and flags.
const Register Registers[] = {
    Register(0, RegisterType::General),   Register(1, RegisterType::General),
    Register(2, RegisterType::General),   Register(63, RegisterType::General),
    Register(64, RegisterType::General),  Register(200, RegisterType::General),
    Register(0, RegisterType::Predicate), Register(6, RegisterType::Predicate),
    Register(0, RegisterType::Flag),      Register(3, RegisterType::Flag),
};

// Random guest-like programs: functions 0 (the entry) to n-1, each a flat
// list of labels, branches (backward ones limited by the fuel), register
// arithmetic, returns, calls to later functions and stores that log
// register values in execution order. The entry logs every register before
// each of its returns. Recursive programs may also call any function but
// the entry, itself and earlier ones included, each such call taken only
// while the fuel lasts.
class RandomProgram
{
public:
    RandomProgram(std::uint32_t seed, std::int32_t functionCount, bool recursive)
        : random_(seed), recursive_(recursive)
    {
        for (std::int32_t f = 0; f < functionCount; f++)
        {
            codes.push_back(EmitFunction(f, functionCount));
        }
    }

    std::vector<std::vector<Operation*>> codes;

private:
    std::mt19937 random_;
    bool recursive_;

    // Takes one unit of fuel; the condition holds while some was left.
    static Operand* SpendFuel(EmitterContext& context)
    {
        Operand* fuel = Load(context, StorageKind::LocalMemory, Fuel, OperandHelper::Const(0));
        Store(context, StorageKind::LocalMemory, Fuel, OperandHelper::Const(0),
              ISubtract(context, fuel, OperandHelper::Const(1)));
        return ICompareLess(context, OperandHelper::Const(0), fuel);
    }

    std::int32_t Pick(std::int32_t count) { return std::uniform_int_distribution<std::int32_t>(0, count - 1)(random_); }
    Operand* AnyRegister() { return OperandHelper::Register(Registers[Pick(std::size(Registers))]); }

    static void LogValue(EmitterContext& context, Operand* value)
    {
        Operand* length = Load(context, StorageKind::LocalMemory, LogLength, OperandHelper::Const(0));
        Store(context, StorageKind::LocalMemory, Log, length, value);
        Store(context, StorageKind::LocalMemory, LogLength, OperandHelper::Const(0),
              IAdd(context, length, OperandHelper::Const(1)));
    }

    void EmitReturn(EmitterContext& context, std::int32_t function)
    {
        if (function == 0)
        {
            for (const Register& reg : Registers)
            {
                LogValue(context, OperandHelper::Register(reg));
            }
        }
        context.Add(NewOperation(Instruction::Return, nullptr, {}));
    }

    std::vector<Operation*> EmitFunction(std::int32_t function, std::int32_t functionCount)
    {
        EmitterContext context;
        std::int32_t labelCount = 1 + Pick(8);
        std::vector<Operand*> labels;
        for (std::int32_t i = 0; i < labelCount; i++)
        {
            labels.push_back(OperandHelper::Label());
        }
        for (std::int32_t k = 0; k < labelCount; k++)
        {
            context.Add(NewOperation(Instruction::MarkLabel, labels[k], {}));
            std::int32_t statements = Pick(6);
            for (std::int32_t s = 0; s < statements; s++)
            {
                std::int32_t kind = Pick(12);
                if (kind < 4)
                {
                    Operand* b = Pick(3) == 0 ? OperandHelper::Const(Pick(100)) : AnyRegister();
                    context.Add(NewOperation(Pick(2) ? Instruction::Add : Instruction::BitwiseExclusiveOr,
                                             AnyRegister(), {AnyRegister(), b}));
                }
                else if (kind < 5)
                {
                    context.Add(NewOperation(Instruction::Copy, AnyRegister(), {OperandHelper::Const(Pick(1000))}));
                }
                else if (kind < 7)
                {
                    LogValue(context, AnyRegister());
                }
                else if (kind < 9)
                {
                    std::int32_t target = Pick(labelCount);
                    Operand* condition = ICompareNotEqual(context, AnyRegister(), OperandHelper::Const(0));
                    if (target <= k)
                    {
                        condition = BitwiseAnd(context, condition, SpendFuel(context));
                        BranchIfTrue(context, labels[target], condition);
                    }
                    else if (Pick(4) == 0)
                    {
                        context.Add(NewOperation(Instruction::Branch, labels[target], {}));
                    }
                    else
                    {
                        (Pick(2) ? BranchIfTrue : BranchIfFalse)(context, labels[target], condition);
                    }
                }
                else if (kind < 11)
                {
                    if (recursive_ && functionCount > 1 && Pick(2) == 0)
                    {
                        std::int32_t callee = 1 + Pick(functionCount - 1);
                        Operand* skip = OperandHelper::Label();
                        BranchIfFalse(context, skip, SpendFuel(context));
                        context.Add(NewOperation(Instruction::Call, nullptr, {OperandHelper::Const(callee)}));
                        context.Add(NewOperation(Instruction::MarkLabel, skip, {}));
                    }
                    else if (function + 1 < functionCount)
                    {
                        std::int32_t callee = function + 1 + Pick(functionCount - function - 1);
                        context.Add(NewOperation(Instruction::Call, nullptr, {OperandHelper::Const(callee)}));
                    }
                }
                else
                {
                    // The emitters start a block after every return.
                    EmitReturn(context, function);
                    context.Add(NewOperation(Instruction::MarkLabel, OperandHelper::Label(), {}));
                    break;
                }
            }
        }
        EmitReturn(context, function);
        return {context.Operations().begin(), context.Operations().end()};
    }
};

struct Outcome
{
    std::vector<std::uint32_t> Log;
    std::string Error;

    bool operator==(const Outcome&) const = default;
};

Outcome Interpret(std::vector<Function*>& functions, std::uint32_t fuel, const std::vector<std::uint32_t>& inputs)
{
    KorvaneTest::IrInterpreter interpreter;
    interpreter.SetMemoryWord(StorageKind::LocalMemory, Fuel, 0, fuel);
    // The entry function's registers start at zero: after SSA construction
    // the registers it reads before writing are undefined, which reads 0.
    (void)inputs;
    Outcome outcome;
    try
    {
        interpreter.RunFunctions(functions, 0);
        std::uint32_t length = interpreter.MemoryWord(StorageKind::LocalMemory, LogLength, 0);
        for (std::uint32_t i = 0; i < length; i++)
        {
            outcome.Log.push_back(interpreter.MemoryWord(StorageKind::LocalMemory, Log, i));
        }
    }
    catch (const std::exception& error)
    {
        outcome.Error = error.what();
    }
    return outcome;
}

std::string Dump(const std::vector<Function*>& functions)
{
    KorvaneTest::IrDump dump;
    std::string text;
    for (const Function* function : functions)
    {
        text += function->Name + ":\n" + dump.Function(*function);
    }
    return text;
}

// Builds the graphs, runs the program as emitted, then brings every
// function into SSA form the way the pipeline does (register usage with
// callees first, call fix-ups, dominance, renaming) and runs it again.
// Returns "" when both runs log the same values and the form holds.
std::string CheckProgram(std::uint32_t seed, std::int32_t functionCount, bool recursive = false)
{
    Quelmar::Common::Arena arena;
    Quelmar::Common::ArenaScope scope(arena);
    RandomProgram program(seed, functionCount, recursive);

    std::vector<ControlFlowGraph> graphs;
    std::vector<Function*> functions;
    for (std::size_t i = 0; i < program.codes.size(); i++)
    {
        graphs.push_back(ControlFlowGraph::Create(program.codes[i]));
        functions.push_back(
            Quelmar::Common::New<Function>(graphs[i].Blocks, "fun" + std::to_string(i), false, 0, 0));
    }
    const std::uint32_t fuels[] = {0, 3, 17};
    std::vector<Outcome> expected;
    for (std::uint32_t fuel : fuels)
    {
        expected.push_back(Interpret(functions, fuel, {}));
    }
    std::string emitted = Dump(functions);

    functions = KorvaneTest::IntoSsa(graphs);
    for (std::size_t i = 0; i < functions.size(); i++)
    {
        std::string form = KorvaneTest::CheckSsaForm(*functions[i]);
        if (!form.empty())
        {
            return "seed " + std::to_string(seed) + ": " + functions[i]->Name + ": " + form + "\nemitted:\n" +
                   emitted + "SSA:\n" + Dump(functions);
        }
    }
    for (std::size_t k = 0; k < std::size(fuels); k++)
    {
        Outcome actual = Interpret(functions, fuels[k], {});
        if (!(actual == expected[k]))
        {
            auto text = [](const Outcome& outcome) {
                std::string line = outcome.Error;
                for (std::uint32_t value : outcome.Log)
                {
                    line += " " + std::to_string(value);
                }
                return line;
            };
            return "seed " + std::to_string(seed) + ", fuel " + std::to_string(fuels[k]) + ":\nexpected" +
                   text(expected[k]) + "\nactual  " + text(actual) + "\nemitted:\n" + emitted + "SSA:\n" +
                   Dump(functions);
        }
    }
    return "";
}

TEST(SsaDifferentialTest, RandomProgramsComputeTheSameAfterSsa)
{
    std::uint32_t count = 3000;
    if (const char* text = std::getenv("KORVANE_SSA_FUZZ_COUNT"))
    {
        count = static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    }
    std::uint32_t first = 0;
    if (const char* text = std::getenv("KORVANE_SSA_FUZZ_SEED"))
    {
        first = static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
    }
    for (std::uint32_t seed = first; seed < first + count; seed++)
    {
        std::string failure = CheckProgram(seed, 1 + static_cast<std::int32_t>(seed % 4));
        ASSERT_EQ(failure, "");
    }
}

// Functions that call themselves or one another: every call in a cycle
// passes the registers its callee reads and writes.
TEST(SsaDifferentialTest, RandomRecursiveProgramsComputeTheSameAfterSsa)
{
    for (std::uint32_t seed = 0; seed < 3000; seed++)
    {
        std::string failure = CheckProgram(seed, 2 + static_cast<std::int32_t>(seed % 3), true);
        ASSERT_EQ(failure, "");
    }
}

} // namespace

namespace
{

// A guest program of many predicated writes to one register, read at the
// end: every write becomes a branch around it, so the register needs a phi
// at each of the joins, one after the other.
TEST(SsaLargeProgramTest, LongChainOfConditionalWritesIsRenamed)
{
    Quelmar::Common::Arena arena;
    Quelmar::Common::ArenaScope scope(arena);
    constexpr std::int32_t Writes = 20'000;
    EmitterContext context;
    Operand* r0 = OperandHelper::Register(Register(0, RegisterType::General));
    Operand* p0 = OperandHelper::Register(Register(0, RegisterType::Predicate));
    for (std::int32_t i = 0; i < Writes; i++)
    {
        Operand* skip = OperandHelper::Label();
        BranchIfFalse(context, skip, p0);
        context.Add(NewOperation(Instruction::Add, OperandHelper::Register(Register(0, RegisterType::General)),
                                 {OperandHelper::Register(Register(0, RegisterType::General)),
                                  OperandHelper::Const(1)}));
        context.Add(NewOperation(Instruction::MarkLabel, skip, {}));
    }
    Store(context, StorageKind::LocalMemory, Log, OperandHelper::Const(0), r0);
    context.Add(NewOperation(Instruction::Return, nullptr, {}));

    ControlFlowGraph cfg = ControlFlowGraph::Create(context.Operations());
    ASSERT_EQ(cfg.Blocks.size(), 2u * Writes + 1);
    Dominance::FindDominators(cfg);
    Dominance::FindDominanceFrontiers(cfg.Blocks);
    Ssa::Rename(cfg.Blocks);
    Function* function = Quelmar::Common::New<Function>(cfg.Blocks, "fun0", false, 0, 0);
    EXPECT_EQ(KorvaneTest::CheckSsaForm(*function), "");

    // Every join's phi reads the previous join's: the value is the chain
    // of adds, each joined with the value before it.
    Operand* stored = nullptr;
    for (INode* node : cfg.Blocks.back()->Operations)
    {
        if (auto* operation = NodeCast<Operation>(node); operation && operation->Inst == Instruction::Store)
        {
            stored = operation->GetSource(operation->SourcesCount() - 1);
        }
    }
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->Assignment && NodeCast<PhiNode>(stored->Assignment));
}

} // namespace
