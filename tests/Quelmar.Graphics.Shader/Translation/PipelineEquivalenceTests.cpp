/*
 * Emits guest programs, builds their control flow graphs and interprets them as emitted, after SSA
 * construction and after optimisation, requiring the same outcome each time. A fixture's Emit or
 * EmitCorpusProgram first fills the operation lists, the resource and accessor pointers and the
 * input setup; CheckEquivalence depends on these and carries the same blocks from step to step.
 * Registers are not visible after SSA, so stores to a local memory are added before the main
 * function's returns and read back after a run. Hand-written programs cover branches, loops,
 * predication and calls, and corpus programs follow with made-up inputs.
 */
#include "../Instructions/GuestProgramWords.h"
#include "SsaFormCheck.h"

#include "support/CorpusPrograms.h"
#include "support/EmitterHarness.h"
#include "support/IrDump.h"
#include "support/FakeGpuAccessor.h"
#include "support/IrInterpreter.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"
#include "Quelmar.Graphics.Shader/Decoders/IComp.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/Dominance.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Optimizer.h"
#include "Quelmar.Graphics.Shader/Translation/RegisterUsage.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/Ssa.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Decoders::IComp;
using Decoders::Register;
using Decoders::RegisterType;
using Instructions::InstEmit;
using KorvaneTest::Encode;
using KorvaneTest::GuestWordEncoder;

namespace
{

// Guest programs are emitted by the real front end, then run three ways:
// as emitted (every function shares the guest's register file), after
// register usage, call fix-up and SSA construction (registers become
// arguments and locals), and after optimisation. What the main function
// leaves in R0-R7 must come out the same each time.

constexpr std::int32_t ObservedRegisters = 8;
// The local memory the observed registers are stored to.
constexpr std::int32_t ObserverMemory = 15;

using namespace KorvaneTest::GuestProgramWords;

GuestWordEncoder Ret()
{
    return Encode(&InstEmit::Ret);
}

// MOV Rd, c[0][word]: the program's inputs.
GuestWordEncoder In(std::uint32_t rd, std::uint32_t word)
{
    // The word picks one entry of an InputSets row: for the third set, {5, 3, ...}, In(1, 1) puts
    // 3 into R1.
    return Encode(&InstEmit::MovC).Rd(rd).Cbuf(0, word);
}

GuestWordEncoder Mov(std::uint32_t rd, std::uint32_t value)
{
    return Encode(&InstEmit::Mov32i).Rd(rd).Imm32(value);
}

GuestWordEncoder AddI(std::uint32_t rd, std::uint32_t ra, std::uint32_t value)
{
    return Encode(&InstEmit::Iadd32i).Rd(rd).Ra(ra).Imm32(value);
}

GuestWordEncoder Add(std::uint32_t rd, std::uint32_t ra, std::uint32_t rb)
{
    return Encode(&InstEmit::IaddR).Rd(rd).Ra(ra).Rb(rb);
}

GuestWordEncoder AndI(std::uint32_t rd, std::uint32_t ra, std::uint32_t value)
{
    // No operation bits are set, and the programs count on that meaning AND: AndI(0, 0, 7) limits
    // a loop count to 0-7 whatever the input, which keeps the loops short.
    return Encode(&InstEmit::Lop32i).Rd(rd).Ra(ra).Imm32(value);
}

// ISETP.<cond>.S32.AND Pd, PT, Ra, imm, PT
GuestWordEncoder IsetpI(std::uint32_t pd, std::uint32_t ra, IComp cond, std::int32_t imm)
{
    // The second predicate result goes to PT, which discards it, and combining with PT by AND
    // leaves the comparison as it is. The comparison is signed, so 0xFFFFFFF0 counts as -16 and is
    // less than 4.
    return Encode(&InstEmit::IsetpI)
        .DestPred(pd)
        .DestPredInv(PT)
        .Ra(ra)
        .SImm20(imm)
        .SrcPred(PT)
        .Bit(48)
        .Bits(49, 3, static_cast<std::uint32_t>(cond));
}

// In the programs the number in each trailing comment is the instruction's index. Bra, Cal and
// Push take their own index first and the target's second, so inserting an instruction means
// renumbering every later one and the targets that point past it.
struct GuestProgram
{
    const char* Name;
    std::vector<std::uint64_t> Words;
};

void PrintTo(const GuestProgram& program, std::ostream* out)
{
    *out << program.Name;
}

using Inputs = std::array<std::uint32_t, 4>;

// Picked so that comparisons go both ways: word 0 is less than word 1 in {1, 2, ...}, greater in
// {5, 3, ...} and equal in {7, 7, ...}. The large values have the sign bit set and also make
// additions wrap.
const Inputs InputSets[] = {
    {0, 0, 0, 0}, {1, 2, 3, 4}, {5, 3, 0xFFFFFFFFu, 9}, {7, 7, 0x80000000u, 2}, {0xFFFFFFF0u, 6, 1, 0},
};

// What one run leaves behind, in a form that can be compared between the steps of the pipeline.
struct Outcome
{
    std::vector<std::uint32_t> Registers;
    // What the program wrote to its outputs.
    std::map<KorvaneTest::IrInterpreter::IoKey, std::uint64_t> Outputs;
    bool Discarded = false;

    // Covers all three members, so a different output or a missed discard fails even when the
    // registers agree.
    bool operator==(const Outcome&) const = default;
};

std::string Describe(const Outcome& outcome)
{
    std::string text = outcome.Discarded ? "discarded" : "";
    text += std::to_string(outcome.Outputs.size()) + " outputs:";
    // Prints the output values in key order, without their keys.
    for (const auto& [key, value] : outcome.Outputs)
    {
        text += " " + std::to_string(value);
    }
    text += "; registers:";
    for (std::uint32_t value : outcome.Registers)
    {
        text += " " + std::to_string(value);
    }
    return text;
}

// Holds one emitted program and the means to run it. Emit, or the corpus fixture's counterpart,
// must come before CheckEquivalence: until then the pointers are null, prepare_ is empty and there
// is no code.
class PipelineEquivalenceTest : public ::testing::Test
{
protected:
    KorvaneTest::EmitterHarness harness_;
    // One list per function, with the main function at index 0. The vectors are copies that may be
    // edited here, while the operations they point to are shared with the emission.
    std::vector<std::vector<Operation*>> codes_;
    // The translation the codes come from.
    ResourceManager* resources_ = nullptr;
    IGpuAccessor* accessor_ = nullptr;
    // Definitions for the hand-written programs, which are optimised as compute shaders. The
    // corpus fixture points definitions_ at its own context instead.
    ShaderDefinitions computeDefinitions_{ShaderStage::Compute, 1, 1, 1};
    ShaderDefinitions* definitions_ = &computeDefinitions_;
    // Sets up input set k of inputSetCount_ before a run.
    std::function<void(KorvaneTest::IrInterpreter&, std::size_t)> prepare_;
    // The number of k values prepare_ accepts; it has to change together with prepare_.
    std::size_t inputSetCount_ = std::size(InputSets);

    static Operand* R(std::int32_t index)
    {
        return OperandHelper::Register(Register(index, RegisterType::General));
    }

    // Emits the program and adds, before every return of the main function,
    // stores of R0-R7 to local memory 0 so that its registers can be seen
    // after SSA construction as well.
    void Emit(const std::vector<std::uint64_t>& words)
    {
        // The pointers below are taken after this call, so they refer to the program just emitted.
        // A test may call Emit again for another program.
        harness_.Emit(std::span<const std::uint64_t>(words), false);
        resources_ = &harness_.Resources();
        accessor_ = &harness_.Accessor;
        prepare_ = [](KorvaneTest::IrInterpreter& interpreter, std::size_t k)
        { interpreter.SetConstantBufferWords(0, InputSets[k]); };
        // Without this a second Emit would append its functions to those of the program before,
        // and index 0 would still be the old main function.
        codes_.clear();
        std::size_t count = harness_.Context().Program.FunctionsWithId.size();
        for (std::size_t i = 0; i < count; i++)
        {
            const auto& code = harness_.Operations(i);
            codes_.emplace_back(code.begin(), code.end());
        }
        // Last, since it edits the main function's list that the loop has just filled.
        ObserveRegisters();
    }

    void ObserveRegisters()
    {
        // Rebuilds the main function's list with eight stores in front of each Return, so a
        // program with two returns gets sixteen. Called functions are left alone, because their
        // returns only lead back to the caller. The stores also count as uses of R0-R7, which
        // keeps the optimiser from removing the code that computes them.
        std::vector<Operation*> main;
        for (Operation* operation : codes_.at(0))
        {
            if (operation->Inst == Instruction::Return)
            {
                // A new context for each return, so that every return gets operations of its own
                // and none ends up in two blocks.
                EmitterContext observer;
                for (std::int32_t r = 0; r < ObservedRegisters; r++)
                {
                    // Register r goes to word r, the index at which Interpret reads it back.
                    Store(observer, StorageKind::LocalMemory, ObserverMemory, OperandHelper::Const(r), R(r));
                }
                main.insert(main.end(), observer.Operations().begin(), observer.Operations().end());
            }
            main.push_back(operation);
        }
        codes_[0] = std::move(main);
    }

    Outcome Interpret(std::vector<Function*>& functions, std::size_t inputSet)
    {
        // A new interpreter for each input set, so that no register, memory or output value
        // carries over from the run before.
        KorvaneTest::IrInterpreter interpreter;
        prepare_(interpreter, inputSet);
        interpreter.RunFunctions(functions, 0);
        Outcome outcome;
        for (std::int32_t r = 0; r < ObservedRegisters; r++)
        {
            outcome.Registers.push_back(interpreter.MemoryWord(StorageKind::LocalMemory, ObserverMemory, r));
        }
        for (const auto& [key, value] : interpreter.IoValues())
        {
            // The interpreter's values include the inputs that prepare_ has set; only what the
            // program wrote belongs in the outcome.
            if (key.Kind == StorageKind::Output || key.Kind == StorageKind::OutputPerPatch)
            {
                outcome.Outputs.emplace(key, value);
            }
        }
        outcome.Discarded = interpreter.Discarded();
        return outcome;
    }

    // A run that fails (say, a phi without a source for the edge taken) is
    // reported with the IR and gives empty outcomes.
    std::vector<Outcome> InterpretAll(std::vector<Function*>& functions, const char* stage)
    {
        std::vector<Outcome> outcomes;
        try
        {
            for (std::size_t k = 0; k < inputSetCount_; k++)
            {
                outcomes.push_back(Interpret(functions, k));
            }
        }
        catch (const std::exception& error)
        {
            ADD_FAILURE() << stage << ": " << error.what() << "\n" << Dump(functions);
            // All entries are replaced, also those of sets that ran before the failure, so the
            // result keeps its full length and the caller can index it by input set.
            outcomes.assign(inputSetCount_, Outcome{});
        }
        return outcomes;
    }

    static std::string Dump(const std::vector<Function*>& functions)
    {
        // One dump for all functions, so that the text of a call and of its callee comes from the
        // same naming.
        KorvaneTest::IrDump dump;
        std::string text;
        for (const Function* function : functions)
        {
            text += function->Name + ":\n" + dump.Function(*function);
        }
        return text;
    }

    // The pipeline's steps from the graphs to optimised SSA, checking the
    // behaviour after each.
    void CheckEquivalence(bool inputsMatter = true)
    {
        // Takes codes_ from graphs to optimised SSA. The expected outcomes come from the code as
        // emitted, so the front end's own correctness is not judged here, only that later steps
        // keep its behaviour.
        std::vector<ControlFlowGraph> graphs;
        std::vector<Function*> functions;
        for (std::size_t i = 0; i < codes_.size(); i++)
        {
            graphs.push_back(ControlFlowGraph::Create(codes_[i]));
            // The index in codes_ is also the function's place in this list, and calls depend on
            // that order, so no function may be skipped or moved.
            functions.push_back(
                Quelmar::Common::New<Function>(graphs[i].Blocks, "fun" + std::to_string(i), false, 0, 0));
        }
        // Has to run before IntoSsa, which rewrites the blocks of these same graphs.
        std::vector<Outcome> expected = InterpretAll(functions, "as emitted");
        // Every program reads its inputs; identical results would mean it
        // did not run as meant.
        if (inputsMatter)
        {
            // Counts the outcomes equal to the first one. With five input sets a count of 5 means
            // the inputs made no difference, and the test fails.
            EXPECT_NE(std::count(expected.begin(), expected.end(), expected.front()),
                      static_cast<std::ptrdiff_t>(expected.size()));
        }
        // Kept as text now, because the later steps change the blocks and a dump made at the time
        // of a failure would no longer show this form.
        std::string emitted = Dump(functions);

        // Callees first, so that a called function that calls others passes
        // on what they read and write.
        functions = KorvaneTest::IntoSsa(graphs);
        // The form is checked before the run, so a broken definition or phi is reported by itself
        // and not only through a wrong result.
        for (std::size_t i = 0; i < functions.size(); i++)
        {
            EXPECT_EQ(KorvaneTest::CheckSsaForm(*functions[i]), "") << functions[i]->Name << "\n"
                                                                    << Dump(functions);
        }
        std::vector<Outcome> ssa = InterpretAll(functions, "after SSA");
        std::string ssaText = Dump(functions);
        for (std::size_t k = 0; k < expected.size(); k++)
        {
            EXPECT_EQ(ssa[k], expected[k]) << "after SSA, input set " << k << ": " << Describe(ssa[k])
                                           << " instead of " << Describe(expected[k]) << "\nemitted:\n"
                                           << emitted << "SSA:\n"
                                           << ssaText;
        }

        // Shared by all functions of the program, since each pass run gets a pointer to the same
        // flags.
        FeatureFlags features = FeatureFlags::None;
        for (std::size_t i = 0; i < graphs.size(); i++)
        {
            // The optimiser works on one function at a time, so each gets its own context with its
            // blocks, while definitions, resources and accessor are the same for all. The
            // rewritten blocks are the ones functions[i] refers to, which is why it is checked
            // again after the pass.
            TransformContext context;
            context.Blocks = graphs[i].Blocks;
            context.Definitions = definitions_;
            context.ResourceManager = resources_;
            context.GpuAccessor = accessor_;
            context.GraphicsApi = 1;
            context.TargetLanguage = TargetLanguage::Spirv;
            context.Stage = definitions_->Stage;
            context.UsedFeatures = &features;
            Optimizations::Optimizer::RunPass(context);
            EXPECT_EQ(KorvaneTest::CheckSsaForm(*functions[i]), "") << functions[i]->Name << "\n"
                                                                    << Dump(functions);
        }
        // Runs only when every function has been optimised, as a call needs caller and callee to
        // agree on their arguments. The results are compared with the emitted code's, not with the
        // SSA run's.
        std::vector<Outcome> optimised = InterpretAll(functions, "after optimisation");
        for (std::size_t k = 0; k < expected.size(); k++)
        {
            EXPECT_EQ(optimised[k], expected[k])
                << "after optimisation, input set " << k << ": " << Describe(optimised[k]) << " instead of "
                << Describe(expected[k]) << "\nSSA:\n"
                << ssaText << "optimised:\n"
                << Dump(functions);
        }
    }
};

// Each program stresses one shape of control flow. For "if/else by branches", the set {5, 3, ...}
// takes the else arm, as 5 < 3 is false: R2 = 5 + 5 = 10 and R3 = 10 + 5 = 15. For {1, 2, ...} the
// other arm gives R2 = 2 + 9 = 11 and R3 = 12. In "nested loops" a first word of 5 makes i run
// from 0 to 4 and adds every j below i, so R2 = 0 + 0 + 1 + 3 + 6 = 10.
const GuestProgram Programs[] = {
    {"if/else by branches",
     {
         In(0, 0),                  // 0
         In(1, 1),                  // 1
         Isetp(0, 0, IComp::Lt, 1), // 2
         Bra(3, 6).Guard(0),        // 3
         AddI(2, 0, 5),             // 4 else
         Bra(5, 7),                 // 5
         AddI(2, 1, 9),             // 6 then
         Add(3, 2, 0),              // 7 join
         Exit(),                    // 8
     }},
    {"if/else by SSY and SYNC",
     {
         In(0, 0),                   // 0
         Push(&InstEmit::Ssy, 1, 8), // 1
         IsetpI(0, 0, IComp::Gt, 4), // 2
         Bra(3, 6).Guard(0),         // 3
         AddI(1, 0, 100),            // 4
         Pop(&InstEmit::Sync),       // 5
         AddI(2, 0, 200),            // 6
         Pop(&InstEmit::Sync),       // 7
         Add(3, 1, 2),               // 8 both arms meet
         Exit(),                     // 9
     }},
    {"nested loops",
     {
         In(0, 0),                  // 0
         AndI(0, 0, 7),             // 1 outer count 0-7
         Mov(2, 0),                 // 2 sum
         Mov(4, 0),                 // 3 i
         Isetp(0, 4, IComp::Ge, 0), // 4 outer header
         Bra(5, 14).Guard(0),       // 5
         Mov(5, 0),                 // 6 j
         Isetp(1, 5, IComp::Ge, 4), // 7 inner header: j < i
         Bra(8, 12).Guard(1),       // 8
         Add(2, 2, 5),              // 9
         AddI(5, 5, 1),             // 10
         Bra(11, 7),                // 11
         AddI(4, 4, 1),             // 12
         Bra(13, 4),                // 13
         Exit(),                    // 14
     }},
    {"loop with a conditional break inside a loop",
     {
         In(0, 1),                     // 0
         AndI(0, 0, 3),                // 1 outer count 0-3
         Mov(1, 0),                    // 2 outer index
         Mov(3, 0),                    // 3 total
         Isetp(0, 1, IComp::Ge, 0),    // 4 outer header
         Bra(5, 13).Guard(0),          // 5
         Push(&InstEmit::Pbk, 6, 11),  // 6
         AddI(3, 3, 3),                // 7 inner body
         IsetpI(1, 3, IComp::Gt, 10),  // 8
         Pop(&InstEmit::Brk).Guard(1), // 9
         Bra(10, 7),                   // 10
         AddI(1, 1, 1),                // 11 after the inner loop
         Bra(12, 4),                   // 12
         Exit(),                       // 13
     }},
    {"loop at the entry",
     {
         Encode(&InstEmit::IaddC).Rd(1).Ra(1).Cbuf(0, 0), // 0 header: R1 += c[0]
         AddI(0, 0, 1),                                   // 1
         IsetpI(0, 0, IComp::Lt, 5),                      // 2
         Bra(3, 0).Guard(0),                              // 3
         Exit(),                                          // 4
     }},
    {"calls with arguments and results",
     {
         In(0, 0),                  // 0
         In(1, 1),                  // 1
         Cal(2, 9),                 // 2
         Add(3, 2, 4),              // 3 results R2 and R4
         AddI(0, 0, 1),             // 4
         Cal(5, 9),                 // 5 again, with a changed argument
         Add(5, 2, 3),              // 6
         Mov(6, 0),                 // 7 R6 keeps its value across the calls
         Exit(),                    // 8
         Isetp(0, 0, IComp::Gt, 1), // 9 callee: reads R0 and R1
         Bra(10, 13).Guard(0),      // 10
         Add(2, 0, 1),              // 11 R2 on both paths, R4 on one only
         Ret(),                     // 12
         AddI(2, 1, 7),             // 13
         AddI(4, 0, 11),            // 14
         Ret(),                     // 15
     }},
    {"a call made by a called function",
     {
         In(0, 0),         // 0
         In(1, 1),         // 1
         Cal(2, 6),        // 2
         Add(3, 2, 5),     // 3
         Exit(),           // 4
         Exit(),           // 5 (never reached)
         Add(2, 0, 1),     // 6 first callee
         Cal(7, 10),       // 7
         Add(2, 2, 5),     // 8 reads R5 written by the second callee
         Ret(),            // 9
         AddI(5, 0, 0x10), // 10 second callee: reads R0, writes R5
         Ret(),            // 11
     }},
    {"a call inside a loop",
     {
         In(0, 0),                  // 0
         AndI(0, 0, 3),             // 1 count 0-3
         Mov(1, 0),                 // 2 index
         Mov(5, 0),                 // 3 sum
         Isetp(0, 1, IComp::Ge, 0), // 4 header
         Bra(5, 9).Guard(0),        // 5
         Cal(6, 11),                // 6
         AddI(1, 1, 1),             // 7
         Bra(8, 4),                 // 8
         Exit(),                    // 9
         Exit(),                    // 10 (never reached)
         Add(5, 5, 1),              // 11 callee: sum += index
         Ret(),                     // 12
     }},
    {"a callee with a loop at its entry returning predicates and flags",
     {
         In(0, 0),                                           // 0
         In(1, 1),                                           // 1
         AndI(0, 0, 7),                                      // 2
         Cal(3, 8),                                          // 3
         Bra(4, 6).Guard(2),                                 // 4 P2 from the callee
         AddI(2, 2, 1000),                                   // 5
         Encode(&InstEmit::IaddR).Rd(3).Ra(2).Rb(0).Bit(43), // 6 adds the callee's carry
         Exit(),                                             // 7
         AddI(2, 2, 3),                                      // 8 callee, loop header
         Encode(&InstEmit::IaddR).Rd(4).Ra(4).Rb(1).Bit(47), // 9 sets the flags
         Isetp(1, 2, IComp::Lt, 0),                          // 10
         Bra(11, 8).Guard(1),                                // 11
         Isetp(2, 4, IComp::Gt, 1),                          // 12
         Ret(),                                              // 13
     }},
    {"predicated instructions",
     {
         In(0, 0),                     // 0
         In(1, 1),                     // 1
         Isetp(0, 0, IComp::Lt, 1),    // 2
         AddI(0, 0, 100).Guard(0),     // 3
         AddI(1, 1, 7).Guard(0, true), // 4
         Mov(2, 1).Guard(0),           // 5 last of its block, falls through
         Add(3, 0, 1),                 // 6 branch target
         Isetp(1, 3, IComp::Eq, 0),    // 7 never true
         Bra(8, 6).Guard(1),           // 8
         Exit().Guard(0),              // 9 predicated exit
         Mov(4, 44),                   // 10
         Exit(),                       // 11
     }},
};

class GuestProgramTest : public PipelineEquivalenceTest, public ::testing::WithParamInterface<GuestProgram>
{
};

TEST_P(GuestProgramTest, BehavesTheSameBeforeAndAfterSsaAndOptimisation)
{
    // In "calls with arguments and results" the set {5, 3, ...} shows what calls must carry: 5 >
    // 3, so the callee returns R2 = 10 and R4 = 16, and R3 becomes 26. After R0 is raised to 6 the
    // second call gives R2 = 10 again, and R5 = 36. On the callee's other path R4 is not written
    // and must come back with the value it had.
    Emit(GetParam().Words);
    CheckEquivalence();
}

INSTANTIATE_TEST_SUITE_P(Programs, GuestProgramTest, ::testing::ValuesIn(Programs),
                         [](const auto& info)
                         {
                             // A gtest name may hold only letters, digits and underscores, so
                             // "if/else by branches" becomes "if_else_by_branches". Program names
                             // must still differ after this change.
                             std::string name;
                             for (const char* c = info.param.Name; *c != 0; c++)
                             {
                                 // The cast matters because isalnum is undefined for negative char
                                 // values.
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

// The whole translation: main calls a function that only calls another,
// which reads R0 and R1 and writes R0. The registers must pass through the
// function between; the fragment colour shows R0 at the end.
TEST(PipelineCallTest, ANestedCallSeesTheRegistersOfTheFunctionBetween)
{
    // R1 is set in main and read two calls down, while the function at 6 names neither register
    // itself. If register usage did not count what its callee reads and writes, R1 would be lost
    // on the way in and R0 on the way out.
    const std::vector<std::uint64_t> code = {
        Mov(0, 0x40000000), // 0
        Mov(1, 3),          // 1
        Cal(2, 6),          // 2
        Exit(),             // 3
        Exit(),             // 4 (never reached)
        Exit(),             // 5 (never reached)
        Cal(6, 8),          // 6 first callee: only calls
        Ret(),              // 7
        Add(0, 0, 1),       // 8 second callee
        Ret(),              // 9
    };
    KorvaneTest::FakeGpuAccessor accessor;
    accessor.SetCodeWords(KorvaneTest::StageProgramWords(ShaderStage::Fragment, code));
    auto context =
        Translator::DecodeShader(0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::None});
    TranslatedIr ir = context->TranslateToIr(false);
    KorvaneTest::IrInterpreter interpreter;
    interpreter.RunFunctions(ir.Functions);
    // The addition is an integer one on the raw bits: 0x40000000 + 3 = 0x40000003. The indexes {0,
    // 0} are colour 0, component 0.
    EXPECT_EQ(interpreter.Output(IoVariable::FragmentOutputColor, {0, 0}), 0x40000003u);
}

// Two functions that call each other: the analysis ends, each call gets its
// registers once, and SSA construction still holds.
TEST_F(PipelineEquivalenceTest, CallsInACycleAreFixedUpOnce)
{
    // The two functions call each other without any condition, so this program would never end if
    // it were run. Only its structure is examined, which is why CheckEquivalence is not used here.
    Emit({
        Cal(0, 3),     // 0
        Exit(),        // 1
        Exit(),        // 2
        AddI(2, 0, 1), // 3 first function
        Cal(4, 6),     // 4
        Ret(),         // 5
        AddI(5, 2, 1), // 6 second function
        Cal(7, 3),     // 7
        Ret(),         // 8
    });
    ASSERT_EQ(codes_.size(), 3u);
    std::vector<ControlFlowGraph> graphs;
    for (const auto& code : codes_)
    {
        graphs.push_back(ControlFlowGraph::Create(code));
    }
    // Has to end although each function's usage depends on the other's. The checks that follow
    // look at the calls as this pass leaves them, before FixupCalls is applied.
    std::vector<RegisterUsage::FunctionRegisterUsage> usages = RegisterUsage::RunPass(graphs);

    std::vector<Operation*> calls;
    for (const ControlFlowGraph& graph : graphs)
    {
        for (BasicBlock* block : graph.Blocks)
        {
            for (INode* node : block->Operations)
            {
                auto* operation = NodeCast<Operation>(node);
                if (operation && operation->Inst == Instruction::Call)
                {
                    // Calls are gathered in function order, so calls[0] is the main function's,
                    // calls[1] the first function's and calls[2] the second's.
                    calls.push_back(operation);
                }
            }
        }
    }
    ASSERT_EQ(calls.size(), 3u);
    std::vector<std::int32_t> destinations;
    for (const Operation* call : calls)
    {
        ASSERT_GE(call->DestsCount(), 1);
        // Destination 0 is the slot for the call's own result, unused here; the registers the
        // callee gives back follow it, hence the 1 in the count below.
        EXPECT_EQ(call->GetDest(0), nullptr);
        // Recorded before the fix-up loop, to be compared with the counts after it.
        destinations.push_back(call->DestsCount());
    }
    // The main function's call passes what the first function passes on.
    EXPECT_EQ(calls[0]->DestsCount(), 1 + static_cast<std::int32_t>(usages[1].OutArguments.size()));

    for (std::size_t i = 0; i < graphs.size(); i++)
    {
        // The order is fixed: calls must name their registers before renaming so that Rename can
        // give them versions, and renaming needs the dominators and frontiers to place phis.
        RegisterUsage::FixupCalls(graphs[i].Blocks, usages);
        Dominance::FindDominators(graphs[i]);
        Dominance::FindDominanceFrontiers(graphs[i].Blocks);
        Ssa::Rename(graphs[i].Blocks);
        Function function(graphs[i].Blocks, "fun" + std::to_string(i), false, 0, 0);
        EXPECT_EQ(KorvaneTest::CheckSsaForm(function), "") << function.Name;
    }
    for (std::size_t k = 0; k < calls.size(); k++)
    {
        // Had the calls been extended twice, their destination count would have grown past the
        // recorded one.
        EXPECT_EQ(calls[k]->DestsCount(), destinations[k]) << "a second fix-up adds nothing";
    }
}

// Recursion: the calls inside a cycle pass the registers their callee
// takes and gives back (the counter R0 and the sum R2), so every level of
// the recursion computes what the guest's shared register file would hold.
TEST_F(PipelineEquivalenceTest, RecursiveCallsPassTheirRegisters)
{
    struct Case
    {
        const char* Name;
        std::vector<std::uint64_t> Words;
    };
    // With a first word of 1, the function calling itself runs three levels deep, R0 going 2, 3,
    // 4. The last level skips the call, and as R0 is shared each level then adds 4, so R2 grows by
    // 12. If every level kept its own R0 the sum would be 4 + 3 + 2 = 9. In the second program R2
    // is raised before the next call and grows by 2 + 3 = 5. The guard at 6 is inverted: the
    // branch is taken when R0 < 4 is false.
    const Case cases[] = {
        {"a function calling itself",
         {
             In(0, 0),                    // 0
             Cal(1, 4),                   // 1
             Exit(),                      // 2
             Exit(),                      // 3
             AddI(0, 0, 1),               // 4 R0 += 1
             IsetpI(0, 0, IComp::Lt, 4),  // 5
             Bra(6, 8).Guard(0, true),    // 6 deep enough: skip the call
             Cal(7, 4),                   // 7
             Add(2, 2, 0),                // 8 R2 += R0
             Ret(),                       // 9
         }},
        {"two functions calling each other",
         {
             In(0, 0),                    // 0
             Cal(1, 4),                   // 1
             Exit(),                      // 2
             Exit(),                      // 3
             AddI(0, 0, 1),               // 4 first: R0 += 1
             IsetpI(0, 0, IComp::Lt, 4),  // 5
             Bra(6, 8).Guard(0, true),    // 6
             Cal(7, 9),                   // 7
             Ret(),                       // 8
             Add(2, 2, 0),                // 9 second: R2 += R0
             Cal(10, 4),                  // 10
             Ret(),                       // 11
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Replaces the previous case's code and pointers; the trace above names the case in any
        // failure.
        Emit(c.Words);
        CheckEquivalence();
    }
}

// The corpus programs, emitted as the pipeline does, with their constant
// buffer 1 and a few sets of input values. What the emitters do not build
// yet leaves parts of them without effect, but their control flow and
// arithmetic run.
class CorpusEquivalenceTest : public PipelineEquivalenceTest,
                              public ::testing::WithParamInterface<KorvaneTest::CorpusProgram>
{
protected:
    // Declared before context_, so it is destroyed after it and the context never outlives the
    // accessor it was given.
    KorvaneTest::FakeGpuAccessor corpusAccessor_;
    std::unique_ptr<TranslatorContext> context_;
    std::unique_ptr<Quelmar::Common::ArenaScope> scope_;
    std::unique_ptr<ResourceManager> corpusResources_;

    ~CorpusEquivalenceTest() override
    {
        // The resource manager goes first and the arena scope next; context_, whose arena the
        // scope refers to, is destroyed only afterwards with the other members.
        corpusResources_.reset();
        scope_.reset();
    }

    void EmitCorpusProgram(const KorvaneTest::CorpusProgram& program)
    {
        // Filled before DecodeShader, which is given the accessor and reads the program through
        // it.
        corpusAccessor_.SetCode(program.LoadBinary());
        corpusAccessor_.ConstantBuffer1 = program.ConstantBuffer1();
        TranslationFlags flags =
            program.Stage == ShaderStage::Compute ? TranslationFlags::Compute : TranslationFlags::None;
        context_ =
            Translator::DecodeShader(0, corpusAccessor_, TranslationOptions{TargetLanguage::Spirv, 1, flags});
        // Must be open before resources and operations are created, and stays open through
        // CheckEquivalence, because codes_ holds pointers to the operations made here.
        scope_ = std::make_unique<Quelmar::Common::ArenaScope>(context_->Arena());
        corpusResources_ = context_->CreateResourceManager(false);
        std::vector<Translator::FunctionCode> codes =
            Translator::EmitShader(*context_, *corpusResources_, context_->Program, false, true);
        codes_.clear();
        for (const Translator::FunctionCode& code : codes)
        {
            codes_.push_back(code.Code);
        }
        // Needs codes_ complete, as it rewrites the main function's list in place.
        ObserveRegisters();

        resources_ = corpusResources_.get();
        accessor_ = &corpusAccessor_;
        // The optimiser then sees the program's real stage and not the compute default.
        definitions_ = &context_->Definitions;
        // Matches the three cases that prepare_ tells apart by k: untouched inputs, integer 3
        // everywhere, and a float value for the float inputs.
        inputSetCount_ = 3;
        // Copied into the lambda, which is kept in prepare_ and runs after this function has
        // returned. The resource manager is captured as a pointer, since the fixture keeps it
        // alive.
        std::vector<std::uint8_t> constants = program.ConstantBuffer1();
        const ResourceManager* resources = resources_;
        prepare_ = [constants, resources](KorvaneTest::IrInterpreter& interpreter, std::size_t k)
        {
            interpreter.BindConstantBuffers(*resources);
            std::vector<std::uint32_t> words(64);
            for (std::size_t i = 0; i < words.size(); i++)
            {
                // Small values from 0 to 12 that shift with the input set: word 2 is 14 % 13 = 1
                // for k = 0, then 2 and 3 for k = 1 and 2.
                words[i] = static_cast<std::uint32_t>((i * 7 + k) % 13);
            }
            // Every slot gets the pattern first; the program's own constant buffer 1 has to be set
            // after this loop, or it would be overwritten.
            for (std::int32_t slot = 0; slot < 18; slot++)
            {
                interpreter.SetConstantBufferWords(slot, words);
            }
            if (!constants.empty())
            {
                interpreter.SetConstantBuffer(1, constants);
            }
            // A rasterised fragment has a positive, finite w: only then does
            // interpolation divide out what it multiplied in.
            interpreter.SetIo(StorageKind::Input, IoVariable::FragmentCoord, {3}, 0x40000000u);
            // The first set leaves all other inputs at what the interpreter gives for an unset
            // one.
            if (k == 0)
            {
                return;
            }
            for (std::int32_t v = 1; v <= static_cast<std::int32_t>(IoVariable::ViewportMask); v++)
            {
                auto variable = static_cast<IoVariable>(v);
                // The inputs whose bits are taken as floats. For the others 0x3F400000 would be a
                // huge integer, so they keep 3, for instance where they serve as an index.
                bool isFloat = variable == IoVariable::UserDefined || variable == IoVariable::Position ||
                               variable == IoVariable::FragmentCoord || variable == IoVariable::PointCoord ||
                               variable == IoVariable::TessellationCoord ||
                               variable == IoVariable::TextureCoord;
                // 0x3F400000 is 0.75f and is used for float inputs in the third set only; in the
                // second set they hold the bit pattern 3, a tiny denormal.
                std::uint32_t value = k == 2 && isFloat ? 0x3F400000u : 3u;
                interpreter.SetIoDefault(StorageKind::Input, variable, value);
                interpreter.SetIoDefault(StorageKind::InputPerPatch, variable, value);
            }
        };
    }
};

TEST_P(CorpusEquivalenceTest, BehavesTheSameBeforeAndAfterSsaAndOptimisation)
{
    EmitCorpusProgram(GetParam());
    // Passes false because a corpus program may leave the same result for every input set, which
    // is no failure here.
    CheckEquivalence(false);
}

INSTANTIATE_TEST_SUITE_P(Maxwell, CorpusEquivalenceTest, ::testing::ValuesIn(KorvaneTest::MaxwellCorpus()),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
