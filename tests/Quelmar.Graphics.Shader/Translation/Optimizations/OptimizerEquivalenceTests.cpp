/*
 * Tests that the shader optimizer leaves program results unchanged while making programs smaller.
 * Each program is emitted into a fresh EmitterContext through short fixture helpers, turned into a
 * Function in SSA form, interpreted for a table of input sets, optimized in place, then
 * interpreted again and compared word by word. One test uses small hand-written programs, each
 * aimed at particular folds or control-flow shapes; the other generates seeded random expressions.
 * The order matters: expected results have to be captured before the optimizer rewrites the
 * blocks, and the context has to be reset between programs because emitted operations accumulate
 * in it.
 */
#include "support/FakeGpuAccessor.h"
#include "support/IrDump.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/Dominance.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Optimizer.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/Ssa.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Decoders::Register;
using Decoders::RegisterType;
using Optimizations::Optimizer;

namespace
{

constexpr std::int32_t InputCount = 4;
// Only this many words of local memory 0 are compared. A store to word 48 or above would go
// unchecked, so raise this before a program needs more outputs.
constexpr std::int32_t OutputWords = 48;
constexpr std::int32_t SharedWords = 8;
// Used both to ask the resource manager for a binding and to fill the interpreter's buffer. The
// two have to agree, or a constant-buffer load would look up words that were never set.
constexpr std::int32_t CbufSlot = 3;

// Keeps the exact bit pattern, so F(-0.0f) gives 0x80000000, where a numeric conversion would give
// 0.
std::uint32_t F(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// Programs are built from guest registers, cut into blocks, brought to SSA
// and run by the interpreter before and after the optimizer: every store
// to local memory 0 and shared memory 0 must come out bit for bit the same.
// Inputs are words of local memory 1.
class EquivalenceTest : public ::testing::Test
{
public:
    // Members are built in declaration order and destroyed in reverse: scope_ needs arena_,
    // resources_ needs accessor_, and cbufBinding_ is obtained by calling resources_. Reordering
    // them would use an object before it is constructed.
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};
    KorvaneTest::FakeGpuAccessor accessor_;
    ResourceManager resources_{ShaderStage::Compute, accessor_, ResourceReservations()};
    std::unique_ptr<EmitterContext> context_ = std::make_unique<EmitterContext>();
    std::int32_t cbufBinding_ = resources_.GetConstantBufferBinding(CbufSlot);

    using Outputs = std::vector<std::uint32_t>;

    EmitterContext& E() { return *context_; }
    // Registers may be written many times and on different paths; SSA renaming in ToSsa later
    // splits them into single definitions. Emit uses a new local for each result instead.
    static Operand* R(int index) { return OperandHelper::Register(Register(index, RegisterType::General)); }
    static Operand* C(std::int32_t value) { return OperandHelper::Const(value); }
    // The cast keeps all 32 bits, so 0x80000000u becomes the most negative signed value. It lets
    // tests spell bit patterns that do not fit a positive int32.
    static Operand* CU(std::uint32_t value) { return OperandHelper::Const(static_cast<std::int32_t>(value)); }
    static Operand* CF(float value) { return OperandHelper::ConstF(value); }

    // Emits a load at the current position on each call, so the place of the call decides which
    // block the load lands in. The loop program relies on this to reload its limit in the header.
    Operand* Input(std::int32_t word) { return Load(E(), StorageKind::LocalMemory, 1, C(word)); }
    void Observe(std::int32_t word, Operand* value) { Store(E(), StorageKind::LocalMemory, 0, C(word), value); }
    // The label travels in the destination slot, the same slot Jump uses, and that shared operand
    // is what ties a branch to its target.
    void Mark(Operand* label) { E().Add(NewOperation(Instruction::MarkLabel, label, {})); }
    void Jump(Operand* label) { E().Add(NewOperation(Instruction::Branch, label, {})); }
    void Ret() { E().Add(NewOperation(Instruction::Return, nullptr, {})); }
    // Builds any instruction that has one result, including ones combined with a type flag such as
    // FP32. The returned local can be a source of several later operations, which is how
    // expressions come to share nodes.
    Operand* Emit(Instruction inst, std::initializer_list<Operand*> sources)
    {
        Operand* dest = OperandHelper::Local();
        E().Add(NewOperation(inst, dest, sources));
        return dest;
    }

    // Cuts the flat operation list into blocks and renames registers. Dominators come first
    // because the frontiers are derived from them, and renaming needs both to decide where phis
    // go.
    Function* ToSsa()
    {
        ControlFlowGraph cfg = ControlFlowGraph::Create(E().Operations());
        Dominance::FindDominators(cfg);
        Dominance::FindDominanceFrontiers(cfg.Blocks);
        Ssa::Rename(cfg.Blocks);
        return Quelmar::Common::New<Function>(cfg.Blocks, "main", false, 0, 0);
    }

    // Changes the function's blocks in place, so anything wanted from the unoptimized program has
    // to be taken before this call. The context holds pointers to the local definitions and
    // features, which stay alive until RunPass returns.
    void Optimize(Function& function)
    {
        ShaderDefinitions definitions(ShaderStage::Compute, 1, 1, 1);
        FeatureFlags features = FeatureFlags::None;
        TransformContext context;
        context.Blocks = function.Blocks;
        context.Definitions = &definitions;
        context.ResourceManager = &resources_;
        context.GpuAccessor = &accessor_;
        context.GraphicsApi = 1;
        context.TargetLanguage = TargetLanguage::Spirv;
        context.Stage = ShaderStage::Compute;
        context.UsedFeatures = &features;
        Optimizer::RunPass(context);
    }

    // Uses a new interpreter for each run, so no memory contents carry over from one input set to
    // the next or from the run before optimisation to the one after it.
    Outputs Interpret(Function& function, const std::array<std::uint32_t, InputCount>& inputs)
    {
        KorvaneTest::IrInterpreter interpreter;
        interpreter.SetMemoryWords(StorageKind::LocalMemory, 1, inputs);
        // Each word holds a different value, so a load that ends up at the wrong index after
        // folding shows up as a wrong result.
        std::vector<std::uint32_t> cbuf(16);
        for (std::uint32_t i = 0; i < cbuf.size(); i++)
        {
            cbuf[i] = 0xC0DE0000u + i;
        }
        interpreter.SetConstantBufferWords(CbufSlot, cbuf);
        interpreter.BindConstantBuffer(cbufBinding_, CbufSlot);
        Function* functions[] = {&function};
        interpreter.RunFunctions(functions, 0);
        Outputs outputs;
        for (std::int32_t i = 0; i < OutputWords; i++)
        {
            outputs.push_back(interpreter.MemoryWord(StorageKind::LocalMemory, 0, i));
        }
        // Shared words follow the local ones in the result, so in a failure message output word 48
        // is shared word 0 and word 50 is shared word 2.
        for (std::int32_t i = 0; i < SharedWords; i++)
        {
            outputs.push_back(interpreter.MemoryWord(StorageKind::SharedMemory, 0, i));
        }
        return outputs;
    }

    static std::size_t NodeCount(const Function& function)
    {
        std::size_t count = 0;
        for (const BasicBlock* block : function.Blocks)
        {
            count += block->Operations.Count();
        }
        return count;
    }

    static std::string Dump(const Function& function)
    {
        KorvaneTest::IrDump dump;
        return dump.Function(function);
    }

    // Runs the built program on every input set before and after
    // optimisation; returns the node counts before and after.
    std::pair<std::size_t, std::size_t>
    CheckEquivalent(const std::vector<std::array<std::uint32_t, InputCount>>& inputSets)
    {
        // Results, node count and text dump are all taken from the unoptimized function here,
        // because the same object is rewritten by Optimize and the earlier form is then gone.
        Function* function = ToSsa();
        std::vector<Outputs> expected;
        for (const auto& inputs : inputSets)
        {
            expected.push_back(Interpret(*function, inputs));
        }
        std::size_t before = NodeCount(*function);
        std::string beforeText = Dump(*function);
        Optimize(*function);
        for (std::size_t i = 0; i < inputSets.size(); i++)
        {
            Outputs actual = Interpret(*function, inputSets[i]);
            for (std::size_t word = 0; word < actual.size(); word++)
            {
                // The comparison is on integers, not floats. A NaN therefore matches only the same
                // NaN bits, and -0.0 does not match 0.0.
                EXPECT_EQ(actual[word], expected[i][word])
                    << "input set " << i << ", output word " << word << "\nbefore:\n"
                    << beforeText << "after:\n"
                    << Dump(*function);
            }
        }
        return {before, NodeCount(*function)};
    }

    // Replaces only the context. Without it the next program's operations would be appended after
    // the previous program's. The arena, resource manager and binding are kept for the whole test.
    void Reset() { context_ = std::make_unique<EmitterContext>(); }
};

// The words have no fixed type: a program treats them as integers or as floats depending on its
// instructions. The sets mix small integers, sign-bit and all-ones words, and float bit patterns,
// so both sides of the branches below are taken.
const std::vector<std::array<std::uint32_t, InputCount>> InputSets = {
    {0, 0, 0, 0},
    {1, 2, 3, 4},
    {0xFFFFFFFFu, 0x80000000u, 7, 31},
    {F(1.5f), F(-0.0f), 0x7FC00000u, 1},
    {F(-2.5f), F(3.0e38f), 0x00000001u, 0x7F800000u},
    {9, 10, 11, 12},
};

struct Program
{
    const char* Name;
    std::function<void(EquivalenceTest&)> Build;
};

TEST_F(EquivalenceTest, HandBuiltProgramsComputeTheSameAfterOptimisation)
{
    const Program programs[] = {
        {"integer arithmetic with constants",
         [](EquivalenceTest& t)
         {
             EmitterContext& e = t.E();
             // R0 is 3, so R1 is 3 * 7 + 2 = 23. The shift count of 33 exceeds the word width, so
             // folding has to treat such counts exactly as the interpreter does.
             Copy(e, R(0), C(3));
             Copy(e, R(1), IAdd(e, IMultiply(e, R(0), C(7)), C(2)));
             Copy(e, R(2), ShiftLeft(e, R(1), C(33)));
             t.Observe(0, BitwiseOr(e, BitwiseExclusiveOr(e, R(2), C(0)), C(0)));
             Operand* x = t.Input(0);
             // This is 3 - 2 = 1, but only after R0 has been propagated. The multiply by one below
             // can be simplified only once that has happened.
             Operand* one = ISubtract(e, R(0), C(2));
             t.Observe(1, IMultiply(e, x, one));
             // The arithmetic shift spreads the sign bit over the whole word, giving 0xFFFFFFFF,
             // so the AND amounts to x.
             t.Observe(2, BitwiseAnd(e, x, ShiftRightS32(e, CU(0x80000000u), C(31))));
             t.Observe(3, ConditionalSelect(e, ICompareLess(e, C(2), C(3)), x, C(9)));
             t.Observe(4, ICompareNotEqual(e, ICompareLess(e, x, C(5)), C(0)));
             // The true quotient, 2147483648, does not fit a signed 32-bit word, and the same
             // division in C++ is undefined. The folder needs a defined answer that agrees with
             // the interpreter.
             t.Observe(5, t.Emit(Instruction::Divide, {CU(0x80000000u), C(-1)}));
             t.Observe(6, t.Emit(Instruction::Divide, {x, C(1)}));
             // The top four bits are 1010, which sign-extend to 0xFFFFFFFA, or -6. An unsigned
             // extract would give 10.
             t.Observe(7, BitfieldExtractS32(e, CU(0xA0000000u), C(28), C(4)));
             t.Observe(8, BitfieldExtractU32(e, x, C(4), C(0)));
             t.Observe(9, IClampS32(e, IAdd(e, x, C(0)), C(-3), C(3)));
             t.Observe(10, ShiftRightU32(e, x, ISubtract(e, C(40), C(7))));
             t.Observe(11, INegate(e, CU(0x80000000u)));
             t.Observe(12, BitCount(e, BitwiseNot(e, C(0))));
             Operand* y = t.Input(1);
             // The product with zero vanishes, which leaves y OR 0 and then y: one simplification
             // opens the way to the next.
             t.Observe(13, BitwiseOr(e, y, IMultiply(e, C(0), x)));
             t.Observe(14, ISubtract(e, IAdd(e, y, C(0)), ShiftLeft(e, x, C(0))));
             t.Ret();
         }},
        {"FP32 arithmetic with constants",
         [](EquivalenceTest& t)
         {
             EmitterContext& e = t.E();
             Instruction fp = Instruction::FP32;
             Copy(e, R(0), FPAdd(e, CF(1.5f), CF(2.25f), fp));
             t.Observe(0, R(0));
             // Half of the smallest normal float is a denormal, 0x00400000. Folding and
             // interpretation have to agree on whether it is kept or flushed.
             t.Observe(1, FPMultiply(e, CU(0x00800000u), CF(0.5f), fp));
             t.Observe(2, FPNegate(e, C(0), fp));
             Operand* nan = FPDivide(e, CF(0.0f), CF(0.0f), fp);
             t.Observe(3, nan);
             // A NaN is not equal to itself, so a comparison of an operand with itself cannot
             // simply be folded to true for floats.
             t.Observe(4, FPCompareEqual(e, nan, nan, fp));
             t.Observe(5, IsNan(e, nan, fp));
             Operand* x = t.Input(0);
             t.Observe(6, FPAdd(e, x, R(0), fp));
             t.Observe(7, FPSaturate(e, CF(5.0f), fp));
             t.Observe(8, FPSaturate(e, x, fp));
             t.Observe(9, FPSaturate(e, nan, fp));
             t.Observe(10, FPAdd(e, x, CF(0.0f), fp));
             t.Observe(11, FPMultiply(e, x, CF(1.0f), fp));
             t.Observe(12, FPCompareLess(e, CF(-0.0f), CF(0.0f), fp));
             t.Observe(13, t.Emit(Instruction::CompareNotEqual | fp, {nan, CF(1.0f)}));
             // The NaN carries a payload, and since bits are compared, folding has to yield the
             // same NaN word as the interpreter, not just some NaN.
             t.Observe(14, FPAdd(e, CU(0x7FC12345u), CF(1.0f), fp));
             t.Observe(15, FPSubtract(e, CU(0x00000003u), CU(0x00000001u), fp));
             // The two halves differ, 0x3C00 being 1.0 and 0x4000 being 2.0 as half floats, so
             // unpacking the wrong half is noticed.
             t.Observe(16, UnpackHalf2x16(e, C(0x3C004000), 1));
             t.Ret();
         }},
        {"if/else on an input",
         [](EquivalenceTest& t)
         {
             EmitterContext& e = t.E();
             Operand* elseLabel = OperandHelper::Label();
             Operand* join = OperandHelper::Label();
             Operand* x = t.Input(0);
             Copy(e, R(1), C(4));
             // The compare is signed, so input 0xFFFFFFFF counts as -1 and takes the fall-through
             // path, where R0 becomes -1 + 4 = 3. Input 0x3FC00000 is above 10 and goes to the
             // else block.
             BranchIfFalse(e, elseLabel, ICompareLess(e, x, C(10)));
             Copy(e, R(0), IAdd(e, x, R(1)));
             Copy(e, R(2), C(6));
             t.Jump(join);
             t.Mark(elseLabel);
             Copy(e, R(0), C(20));
             // Both paths give R2 the same constant, so the phi at the join can collapse to 6 and
             // the product with R1 to 24. R0 differs between the paths and has to keep its phi.
             Copy(e, R(2), C(6));
             t.Mark(join);
             t.Observe(0, R(0));
             t.Observe(1, R(2));
             t.Observe(2, IMultiply(e, R(1), R(2)));
             t.Ret();
         }},
        {"if/else on a constant condition",
         [](EquivalenceTest& t)
         {
             EmitterContext& e = t.E();
             Operand* skip = OperandHelper::Label();
             Copy(e, R(0), t.Input(1));
             // The condition is always false, so the branch is never taken and the addition always
             // runs: input 2 gives 102.
             BranchIfTrue(e, skip, ICompareEqual(e, C(1), C(2)));
             Copy(e, R(0), IAdd(e, R(0), C(100)));
             t.Mark(skip);
             t.Observe(0, R(0));
             t.Ret();
         }},
        {"loop with phis",
         [](EquivalenceTest& t)
         {
             EmitterContext& e = t.E();
             Operand* header = OperandHelper::Label();
             Operand* odd = OperandHelper::Label();
             Operand* next = OperandHelper::Label();
             Operand* exit = OperandHelper::Label();
             Copy(e, R(0), C(0));
             Copy(e, R(1), C(0));
             Copy(e, R(5), C(7));
             t.Mark(header);
             // The mask keeps the limit between 0 and 15. R0 starts at 0 and rises by one, so the
             // equality test below is sure to be met and the loop ends.
             Operand* limit = BitwiseAnd(e, t.Input(2), C(15));
             BranchIfTrue(e, exit, ICompareEqual(e, R(0), limit));
             Copy(e, R(4), R(5));
             BranchIfTrue(e, odd, ICompareNotEqual(e, BitwiseAnd(e, R(0), C(1)), C(0)));
             // Even counts XOR with 3, odd counts add R0. With a limit of 3, R1 goes 0, 3, 4, 7,
             // so the outputs are 3 and 7, followed by the untouched 7 in R5.
             Copy(e, R(1), BitwiseExclusiveOr(e, R(1), C(3)));
             t.Jump(next);
             t.Mark(odd);
             Copy(e, R(1), IAdd(e, R(1), R(0)));
             t.Mark(next);
             Copy(e, R(0), IAdd(e, R(0), C(1)));
             // Neither R3 nor R4 reaches a store, so both are dead even though they are written on
             // each pass. R5 never changes in the loop and can be replaced by its constant.
             Copy(e, R(3), IMultiply(e, R(4), C(1)));
             t.Jump(header);
             t.Mark(exit);
             t.Observe(0, R(0));
             t.Observe(1, R(1));
             t.Observe(2, R(5));
             t.Ret();
         }},
        {"copies and phis of one value",
         [](EquivalenceTest& t)
         {
             EmitterContext& e = t.E();
             Operand* other = OperandHelper::Label();
             Operand* join = OperandHelper::Label();
             Operand* x = t.Input(0);
             Copy(e, R(0), x);
             Copy(e, R(1), R(0));
             BranchIfTrue(e, other, t.Input(1));
             Copy(e, R(2), R(1));
             t.Jump(join);
             t.Mark(other);
             // Both paths copy the same loaded value through different registers, so the phi for
             // R2 has a single real source. Output 0 is x and output 1 is x + x.
             Copy(e, R(2), R(0));
             t.Mark(join);
             Copy(e, R(3), R(2));
             t.Observe(0, R(3));
             t.Observe(1, IAdd(e, R(3), R(1)));
             t.Ret();
         }},
        {"xor exchange",
         [](EquivalenceTest& t)
         {
             EmitterContext& e = t.E();
             Copy(e, R(0), t.Input(0));
             Copy(e, R(1), t.Input(1));
             // Swaps the two values without a temporary: inputs 1 and 2 give R0 = 3, then R1 = 3 ^
             // 2 = 1, then R0 = 3 ^ 1 = 2. Propagation has to follow the version of each register,
             // since R0 is redefined between its uses.
             Copy(e, R(0), BitwiseExclusiveOr(e, R(0), R(1)));
             Copy(e, R(1), BitwiseExclusiveOr(e, R(0), R(1)));
             Copy(e, R(0), BitwiseExclusiveOr(e, R(0), R(1)));
             t.Observe(0, R(0));
             t.Observe(1, R(1));
             t.Ret();
         }},
        {"conditional branch to where the fall-through jumps",
         [](EquivalenceTest& t)
         {
             EmitterContext& e = t.E();
             Operand* target = OperandHelper::Label();
             Copy(e, R(0), t.Input(0));
             // Taken or not, control arrives at the same label, so the compare and both branches
             // can go without changing the output.
             BranchIfTrue(e, target, ICompareLess(e, R(0), C(3)));
             t.Jump(target);
             t.Mark(target);
             t.Observe(0, IAdd(e, R(0), C(1)));
             t.Ret();
         }},
        {"dead code next to atomics",
         [](EquivalenceTest& t)
         {
             EmitterContext& e = t.E();
             Operand* x = t.Input(0);
             // Nothing reads this result, yet the operation has to stay because it writes memory.
             // With x = 9, dropping it would lower both the old value returned by the second
             // atomic and the final shared word by 9.
             AtomicAdd(e, StorageKind::SharedMemory, C(0), C(2), x);
             // The multiply is used only by an addition that nobody reads. Removing the addition
             // makes the multiply dead too, so elimination has to work backwards through the
             // chain.
             Operand* unused = IMultiply(e, x, x);
             IAdd(e, unused, C(1));
             Operand* old = AtomicAdd(e, StorageKind::SharedMemory, C(0), C(2), C(5));
             t.Observe(0, old);
             t.Ret();
         }},
        {"constant-buffer load with constant indices",
         [](EquivalenceTest& t)
         {
             EmitterContext& e = t.E();
             // The last index is an addition, 1 + 2, so all indices are constant only after it has
             // been folded to 3.
             Operand* word = Load(e, StorageKind::ConstantBuffer, t.cbufBinding_, C(0), C(2), IAdd(e, C(1), C(2)));
             t.Observe(0, word);
             t.Observe(1, IAdd(e, word, t.Input(0)));
             t.Ret();
         }},
    };
    for (const Program& program : programs)
    {
        SCOPED_TRACE(program.Name);
        Reset();
        program.Build(*this);
        auto [before, after] = CheckEquivalent(InputSets);
        // The comparison is strict, so a program the optimizer cannot shrink fails here even when
        // its outputs are right. A new entry needs at least one removable node.
        EXPECT_LT(after, before) << "the optimizer found nothing to do";
    }
}

// Random straight-line expression DAGs over constants and loaded values:
// folding, simplification and propagation must keep every stored value
// bit-identical.
class RandomProgram
{
public:
    RandomProgram(EquivalenceTest& test, std::uint32_t seed) : test_(test), random_(seed) {}

    void Build(std::int32_t operations)
    {
        // The inputs go in first because Any draws from the pool and Pick cannot take a count of
        // zero.
        for (std::int32_t i = 0; i < InputCount; i++)
        {
            pool_.push_back(test_.Input(i));
        }
        for (std::int32_t i = 0; i < operations; i++)
        {
            pool_.push_back(Next());
        }
        // Store the newest values; the older ones still feed them.
        std::int32_t stored = std::min<std::int32_t>(OutputWords, static_cast<std::int32_t>(pool_.size()));
        // Output 0 gets the newest value. With 40 operations the pool holds 44 values, fewer than
        // OutputWords, so all of them are stored, including the inputs.
        for (std::int32_t i = 0; i < stored; i++)
        {
            test_.Observe(i, pool_[pool_.size() - 1 - static_cast<std::size_t>(i)]);
        }
        test_.Ret();
    }

private:
    static constexpr std::uint32_t Interesting[] = {
        0u,          1u,          2u,          0xFFFFFFFFu, 31u,         32u,         33u,
        0x80000000u, 0x7FFFFFFFu, 0xF0u,       16u,         0x3C004000u, 0x3F800000u, 0xBF800000u,
        0x3F000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7FC12345u, 0x7F800001u,
        0x00000001u, 0x00800000u, 0x7F7FFFFFu, 0x7E61A7FBu, 0x00400000u,
    };

    // The count has to be nonzero. The standard fixes the sequence mt19937 produces, and a plain
    // remainder adds no library-dependent distribution, so a seed names the same choices
    // everywhere.
    std::uint32_t Pick(std::uint32_t count) { return static_cast<std::uint32_t>(random_() % count); }

    std::uint32_t ConstantValue()
    {
        // Three draws in four come from the table of edge values, which wholly random words would
        // rarely hit.
        return Pick(4) == 0 ? static_cast<std::uint32_t>(random_()) : Interesting[Pick(std::size(Interesting))];
    }

    Operand* Any()
    {
        if (Pick(2) == 0)
        {
            return EquivalenceTest::CU(ConstantValue());
        }
        return pool_[Pick(static_cast<std::uint32_t>(pool_.size()))];
    }

    Operand* Emit(Instruction inst, std::initializer_list<Operand*> sources) { return test_.Emit(inst, sources); }

    Operand* Next()
    {
        static constexpr Instruction Binary[] = {
            Instruction::Add, Instruction::Subtract, Instruction::Multiply, Instruction::Divide,
            Instruction::BitwiseAnd, Instruction::BitwiseOr, Instruction::BitwiseExclusiveOr,
            Instruction::ShiftLeft, Instruction::ShiftRightS32, Instruction::ShiftRightU32, Instruction::Minimum,
            Instruction::Maximum, Instruction::MinimumU32, Instruction::MaximumU32, Instruction::CompareEqual,
            Instruction::CompareNotEqual, Instruction::CompareLess, Instruction::CompareLessOrEqual,
            Instruction::CompareGreater, Instruction::CompareGreaterOrEqual, Instruction::CompareLessU32,
            Instruction::CompareLessOrEqualU32, Instruction::CompareGreaterU32,
            Instruction::CompareGreaterOrEqualU32, Instruction::MultiplyHighS32,
            Instruction::Add | Instruction::FP32, Instruction::Subtract | Instruction::FP32,
            Instruction::Multiply | Instruction::FP32, Instruction::Divide | Instruction::FP32,
            Instruction::Minimum | Instruction::FP32, Instruction::CompareEqual | Instruction::FP32,
            Instruction::CompareNotEqual | Instruction::FP32, Instruction::CompareLess | Instruction::FP32,
            Instruction::CompareLessOrEqual | Instruction::FP32, Instruction::CompareGreater | Instruction::FP32,
            Instruction::CompareGreaterOrEqual | Instruction::FP32,
        };
        static constexpr Instruction Unary[] = {
            Instruction::Negate,
            Instruction::BitwiseNot,
            Instruction::BitCount,
            Instruction::Negate | Instruction::FP32,
            Instruction::IsNan | Instruction::FP32,
            Instruction::Copy,
        };
        // Values 5 to 7 fall to the default, so three draws in eight are binary operations and
        // each other group gets one. Operands in braces are evaluated left to right, which keeps
        // the random draws in a fixed order.
        switch (Pick(8))
        {
        case 0:
        {
            Instruction inst = Unary[Pick(std::size(Unary))];
            return Emit(inst, {Any()});
        }
        case 1:
        {
            Instruction inst = Pick(2) == 0 ? Instruction::BitfieldExtractS32 : Instruction::BitfieldExtractU32;
            // Constant offsets and counts run up to 39, so fields that begin or end past bit 31
            // are covered as well.
            Operand* offset = Pick(2) == 0 ? EquivalenceTest::CU(Pick(40)) : Any();
            Operand* count = Pick(2) == 0 ? EquivalenceTest::CU(Pick(40)) : Any();
            return Emit(inst, {Any(), offset, count});
        }
        case 2:
        {
            // Bounds in order: folding a clamp whose constant bounds are
            // crossed is an error by design.
            std::uint32_t low = ConstantValue();
            std::uint32_t high = ConstantValue();
            switch (Pick(3))
            {
            case 0:
                // Each clamp orders its bounds by its own type. With 1 and 0xFFFFFFFF the signed
                // form swaps them, since the latter is -1, while the unsigned form leaves them as
                // they are.
                if (static_cast<std::int32_t>(low) > static_cast<std::int32_t>(high))
                {
                    std::swap(low, high);
                }
                return Emit(Instruction::Clamp, {Any(), EquivalenceTest::CU(low), EquivalenceTest::CU(high)});
            case 1:
                if (low > high)
                {
                    std::swap(low, high);
                }
                return Emit(Instruction::ClampU32, {Any(), EquivalenceTest::CU(low), EquivalenceTest::CU(high)});
            default:
                // A comparison with a NaN is false, so a NaN bound stays where it was drawn.
                if (std::bit_cast<float>(low) > std::bit_cast<float>(high))
                {
                    std::swap(low, high);
                }
                return Emit(Instruction::Clamp | Instruction::FP32,
                            {Any(), EquivalenceTest::CU(low), EquivalenceTest::CU(high)});
            }
        }
        case 3:
        {
            Operand* dest = OperandHelper::Local();
            Operand* source = Any();
            // Built directly because Emit has no way to pass the index, drawn here as 0 or 1, that
            // selects the half to unpack.
            test_.E().Add(Quelmar::Common::New<Operation>(Instruction::UnpackHalf2x16,
                                                          static_cast<std::int32_t>(Pick(2)),
                                                          OperandList(&dest, 1), OperandList(&source, 1)));
            return dest;
        }
        case 4:
            // The condition may be any word, not only the result of a compare, so values other
            // than the usual true and false are tried too.
            return Emit(Instruction::ConditionalSelect, {Any(), Any(), Any()});
        default:
        {
            Instruction inst = Binary[Pick(std::size(Binary))];
            return Emit(inst, {Any(), Any()});
        }
        }
    }

    EquivalenceTest& test_;
    std::mt19937 random_;
    std::vector<Operand*> pool_;
};

TEST_F(EquivalenceTest, RandomExpressionsKeepTheirBits)
{
    std::size_t before = 0;
    std::size_t after = 0;
    for (std::uint32_t seed = 1; seed <= 150; seed++)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Reset();
        RandomProgram(*this, seed).Build(40);
        auto [programBefore, programAfter] = CheckEquivalent(InputSets);
        before += programBefore;
        after += programAfter;
        // Stops at the first failing seed, which SCOPED_TRACE names in the message. Running
        // RandomProgram with that seed and the same operation count rebuilds the program.
        if (HasFailure())
        {
            break;
        }
    }
    // Compares totals, not single programs, so one seed may shrink little or not at all. Integer
    // scaling avoids a division: with 1000 nodes before, at most 899 may remain.
    EXPECT_LT(after * 10, before * 9) << "most programs should shrink";
}

} // namespace
