/*
 * Tests the shader optimizer and its Utils helpers on small control-flow graphs assembled by hand.
 * The base fixture keeps the graph in blocks_; static helpers append operations to a block and
 * return the operand or operation, so a test can hold on to it. Run or RunPass then rewrites the
 * same graph in place, and the test compares the held pointers, the text from Dump, or the words
 * Interpret reads back. Derived fixtures add ready-made shapes: diamonds with a phi,
 * branch-and-jump chains, and a fragment coordinate product. Loops that rebuild their graph clear
 * blocks_ first, because Entry returns the existing front block when there is one. The Utils tests
 * query the graph without running the optimizer.
 */
#include "support/FakeGpuAccessor.h"
#include "support/IrDump.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Optimizer.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Utils.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Translation::FeatureFlags;
using Translation::ResourceManager;
using Translation::ResourceReservations;
using Translation::TransformContext;
using Translation::Optimizations::Optimizer;
using Translation::Optimizations::Utils;

namespace
{

constexpr float Infinity = std::numeric_limits<float>::infinity();

// Comparing bit patterns instead of floats keeps -0.0 (0x80000000) distinct from 0.0, which ==
// would treat as equal.
std::uint32_t F(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// Without this flag the same instruction means the integer operation, so Multiply on the bits of
// two floats would be an integer product. The rewrite rules differ between the two, as the
// simplification table below shows.
constexpr Instruction Fp32(Instruction inst)
{
    return inst | Instruction::FP32;
}

// Hand-built blocks with loads from local memory 1 as opaque inputs and
// stores to local memory 0 as the observable results.
class OptimizerTest : public ::testing::Test
{
protected:
    // Declaration order matters here: scope_ is built from arena_ and resources_ from accessor_,
    // and C++ initialises members in the order they are declared and destroys them in reverse.
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};
    KorvaneTest::FakeGpuAccessor accessor_;
    ResourceManager resources_{ShaderStage::Compute, accessor_, ResourceReservations()};
    std::vector<BasicBlock*> blocks_;

    // The new block's number is its position in blocks_, so blocks_[1] is what a dump calls b1.
    // Clearing blocks_ restarts the numbering at b0, which the expected dumps rely on.
    BasicBlock* AddBlock()
    {
        blocks_.push_back(Quelmar::Common::New<BasicBlock>(static_cast<std::int32_t>(blocks_.size())));
        return blocks_.back();
    }

    // Creates b0 on the first call and returns that same block from then on, so a test can call it
    // repeatedly while adding inputs. After blocks_.clear() the next call starts a new graph.
    BasicBlock* Entry() { return blocks_.empty() ? AddBlock() : blocks_.front(); }

    static Operation* Emit(BasicBlock* block, Operation* operation)
    {
        block->Operations.AddLast(operation);
        return operation;
    }

    // Returns the fresh result operand, not the operation; a test that needs the operation reaches
    // it through the operand's Assignment. The operation goes at the end of the block, so the
    // order of calls is the order of execution.
    static Operand* Op(BasicBlock* block, Instruction inst, std::initializer_list<Operand*> sources)
    {
        Operand* dest = OperandHelper::Local();
        Emit(block, NewOperation(inst, dest, sources));
        return dest;
    }

    static Operand* C(std::int32_t value) { return OperandHelper::Const(value); }

    // The value comes from memory, so the optimizer cannot fold it to a constant, and two calls
    // give two distinct locals even for the same word.
    static Operand* Input(BasicBlock* block, std::int32_t word)
    {
        Operand* dest = OperandHelper::Local();
        Emit(block, NewOperation(Instruction::Load, StorageKind::LocalMemory, dest, {C(1), C(word)}));
        return dest;
    }

    // The stored value is source 2, after the two constants for the memory and the word, which is
    // why the tests read store->GetSource(2) to see what a result was rewritten to. The store has
    // no result and is kept for its effect, so it keeps its value alive.
    static Operation* Output(BasicBlock* block, std::int32_t word, Operand* value)
    {
        return Emit(block, NewOperation(Instruction::Store, StorageKind::LocalMemory, nullptr, {C(0), C(word), value}));
    }

    // Returns the number of sweeps taken. The last one finds nothing to do, so a result of 1 means
    // the graph was already minimal. Derivative rewriting is on here, since the omitted third
    // argument of RunOptimizationPasses defaults to allowing it.
    std::int32_t Run() { return Optimizer::RunOptimizationPasses(blocks_, resources_); }

    // Half `index` (0 low, 1 high) of a packed pair, as a float.
    static Operand* Unpack(BasicBlock* block, Operand* packed, std::int32_t index)
    {
        Operand* dest = OperandHelper::Local();
        Emit(block, Quelmar::Common::New<Operation>(Instruction::UnpackHalf2x16, index, OperandList(&dest, 1),
                                                    OperandList(&packed, 1)));
        return dest;
    }

    // Runs the blocks in the interpreter with `input` as word 0 of the
    // inputs; returns the first `outputs` words stored.
    std::vector<std::uint32_t> Interpret(std::uint32_t input, std::uint32_t outputs) const
    {
        KorvaneTest::IrInterpreter interpreter;
        interpreter.SetMemoryWord(StorageKind::LocalMemory, 1, 0, input);
        Function function(blocks_, "main", false, 0, 0);
        Function* functions[] = {&function};
        interpreter.RunFunctions(functions, 0);
        std::vector<std::uint32_t> stored;
        for (std::uint32_t word = 0; word < outputs; word++)
        {
            stored.push_back(interpreter.MemoryWord(StorageKind::LocalMemory, 0, word));
        }
        return stored;
    }

    // A phi at the end of the block; returns its result.
    static Operand* Phi(BasicBlock* block, PhiNode::PhiSource first, PhiNode::PhiSource second)
    {
        auto* phi = Quelmar::Common::New<PhiNode>(OperandHelper::Local());
        phi->AddSource(first.Block, first.Value);
        phi->AddSource(second.Block, second.Value);
        block->Operations.AddLast(phi);
        return phi->Dest;
    }

    // The quad idiom: an input v, ShuffleXor(v, lane, 0x1c03) and
    // SwizzleAdd(shuffled, v, swizzle), stored to word 0.
    struct QuadIdiom
    {
        Operand* Value;
        Operand* Valid; // the shuffle's second result
        Operation* Shuffle;
        Operation* Store;
    };
    // Returns the handles a test needs once the rewrite has run: the value that should become the
    // derivative's only source, the second result that can keep the shuffle alive, and the store
    // whose source 2 leads to the final operation. The swizzle-add reads the shuffled value first
    // and v second.
    QuadIdiom AddQuadIdiom(std::int32_t lane, std::int32_t swizzle)
    {
        BasicBlock* block = Entry();
        Operand* v = Input(block, 0);
        Operand* shuffled = OperandHelper::Local();
        Operand* valid = OperandHelper::Local();
        Operand* dests[] = {shuffled, valid};
        Operand* sources[] = {v, C(lane), C(0x1c03)};
        Operation* shuffle = Emit(block, Quelmar::Common::New<Operation>(Instruction::ShuffleXor, 0, dests, sources));
        Operation* store = Output(block, 0, Op(block, Instruction::SwizzleAdd, {shuffled, v, C(swizzle)}));
        return {v, valid, shuffle, store};
    }

    // The whole optimisation sequence, as the pipeline runs it for a stage.
    void RunPass(ShaderStage stage)
    {
        Translation::ShaderDefinitions definitions(ShaderStage::Compute, 1, 1, 1);
        FeatureFlags features = FeatureFlags::None;
        TransformContext context;
        context.Blocks = blocks_;
        context.Definitions = &definitions;
        context.ResourceManager = &resources_;
        context.GpuAccessor = &accessor_;
        context.Stage = stage;
        context.UsedFeatures = &features;
        Optimizer::RunPass(context);
    }

    // Uses a new IrDump each time, so two dumps of the same graph can be compared as text, as the
    // minimal IR test does before and after a run.
    std::string Dump() const
    {
        Function function(blocks_, "main", false, 0, 0);
        KorvaneTest::IrDump dump;
        return dump.Function(function);
    }

    // Matches plain substrings, so "Load" also counts "Load.LocalMemory" and "Add" counts any name
    // that contains it. Pick a text that no other operation in the graph contains.
    static std::size_t Count(const std::string& text, const std::string& what)
    {
        std::size_t count = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        {
            count++;
        }
        return count;
    }
};

// A local has its one definition, so its readers can take the copied value and the copy can go.
// The copy into R3 has to stay although nothing in the block reads R3, because a register can be
// read elsewhere.
TEST_F(OptimizerTest, CopyIntoALocalIsPropagatedAndRemoved)
{
    BasicBlock* block = Entry();
    Operand* x = Input(block, 0);
    Operand* copy = Op(block, Instruction::Copy, {x});
    Operation* store = Output(block, 0, copy);
    Operand* reg = OperandHelper::Register(Decoders::Register(3, Decoders::RegisterType::General));
    Emit(block, NewOperation(Instruction::Copy, reg, {x}));
    Run();
    EXPECT_EQ(store->GetSource(2), x);
    EXPECT_EQ(Dump(), "b0: next -, branch -\n"
                      "  %0 = Load.LocalMemory 1, 0\n"
                      "  Store.LocalMemory 0, 0, %0\n"
                      "  R3 = Copy %0\n");
}

// The results of the atomic, the call and the image atomic are never read, yet these operations
// must survive, since removing them would also remove what they do to memory or in the called
// function. Only the pure chain load, multiply, add may disappear.
TEST_F(OptimizerTest, OperationsWithSideEffectsStayAndDeadChainsGoInLaterSweeps)
{
    BasicBlock* block = Entry();
    Operand* x = Input(block, 0);
    Op(block, Instruction::AtomicAdd, {C(0), C(0), x});
    Emit(block, NewOperation(Instruction::Call, OperandHelper::Local(), {C(1)}));
    Op(block, Instruction::ImageAtomic, {x});
    Operand* y = Input(block, 1);
    Operand* z = Op(block, Instruction::Multiply, {y, y});
    Op(block, Instruction::Add, {z, C(3)});
    // Sweep 1 drops the add and releases what fed it; sweep 2 drops the
    // load and the multiply, released already, which cannot give a third
    // sweep anything to do.
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(Dump(), "b0: next -, branch -\n"
                      "  %0 = Load.LocalMemory 1, 0\n"
                      "  %1 = AtomicAdd 0, 0, %0\n"
                      "  %2 = Call 1\n"
                      "  %3 = ImageAtomic %0\n");
}

// One sweep is the minimum, because it takes a full pass to find that nothing changes. The dump is
// compared as well, so a rewrite that failed to ask for another sweep would still be noticed.
TEST_F(OptimizerTest, MinimalIrTakesOneSweep)
{
    BasicBlock* block = Entry();
    Operand* x = Input(block, 0);
    Output(block, 0, Op(block, Instruction::Add, {x, C(1)}));
    std::string before = Dump();
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Dump(), before);
}

class PhiTest : public OptimizerTest
{
protected:
    // Set by Diamond and null before it. SecondDiamond leaves them alone, so they go on naming the
    // first diamond's blocks.
    BasicBlock* left_ = nullptr;
    BasicBlock* join_ = nullptr;
    Operation* store_ = nullptr;

    // b0 branches to b2 on an input or falls through b1; b2 stores a phi of
    // the two values.
    PhiNode* Diamond(Operand* fromEntry, Operand* fromLeft, Operand* condition)
    {
        BasicBlock* entry = Entry();
        left_ = AddBlock();
        join_ = AddBlock();
        Operand* label = OperandHelper::Label();
        Emit(entry, NewOperation(Instruction::BranchIfTrue, label, {condition}));
        entry->SetNext(left_);
        entry->SetBranch(join_);
        left_->SetNext(join_);
        auto* phi = Quelmar::Common::New<PhiNode>(OperandHelper::Local());
        phi->AddSource(entry, fromEntry);
        phi->AddSource(left_, fromLeft);
        join_->Operations.AddLast(phi);
        store_ = Output(join_, 0, phi->Dest);
        return phi;
    }

    // A second diamond after the first: join_ branches to a new join on
    // `condition` or falls through a new block, which is returned.
    BasicBlock* SecondDiamond(Operand* condition, BasicBlock*& secondJoin)
    {
        BasicBlock* secondLeft = AddBlock();
        secondJoin = AddBlock();
        Emit(join_, NewOperation(Instruction::BranchIfTrue, OperandHelper::Label(), {condition}));
        join_->SetNext(secondLeft);
        join_->SetBranch(secondJoin);
        secondLeft->SetNext(secondJoin);
        return secondLeft;
    }
};

// The two sources are equal in value, which is enough to fold them. The store must end up with the
// operand of the phi's first source.
TEST_F(PhiTest, PhiOfOneConstantEverywhereBecomesTheConstant)
{
    Operand* condition = Input(Entry(), 0);
    Operand* five = C(5);
    Diamond(five, C(5), condition);
    Run();
    EXPECT_EQ(store_->GetSource(2), five);
    EXPECT_EQ(Count(Dump(), "Phi"), 0u);
}

TEST_F(PhiTest, PhiOfOneLocalEverywhereBecomesTheLocal)
{
    Operand* condition = Input(Entry(), 0);
    Operand* x = Input(Entry(), 1);
    PhiNode* phi = Diamond(x, x, condition);
    Run();
    EXPECT_EQ(store_->GetSource(2), x);
    EXPECT_EQ(Count(Dump(), "Phi"), 0u);
    // If the removed phi stayed in x's use list, x would look read forever and its load could
    // never be dropped as dead.
    EXPECT_FALSE(x->Uses.Contains(phi));
}

TEST_F(PhiTest, PhiOfDifferentValuesStays)
{
    Operand* condition = Input(Entry(), 0);
    Diamond(C(5), C(6), condition);
    Run();
    EXPECT_EQ(Count(Dump(), "Phi [b0: 5], [b1: 6]"), 1u);
}

// Reading a half straight from the pack's source is correct only if packing would not change it.
// Here it cannot: a was itself unpacked from a half, and b is a constant that a half represents
// exactly. The one unpack left at the end is the one that produces a.
TEST_F(OptimizerTest, PackOfHalvesFollowedByUnpacksBecomesCopiesOfItsHalves)
{
    BasicBlock* block = Entry();
    Operand* word = Input(block, 0);
    Operand* a = Unpack(block, word, 1);
    Operand* b = C(0x477FE000); // 65504, the largest half
    Operand* packed = Op(block, Instruction::PackHalf2x16, {a, b});
    Operation* storeLow = Output(block, 0, Unpack(block, packed, 0));
    Operation* storeHigh = Output(block, 1, Unpack(block, packed, 1));
    Run();
    EXPECT_EQ(storeLow->GetSource(2), a);
    EXPECT_EQ(storeHigh->GetSource(2), b);
    EXPECT_EQ(Count(Dump(), "= PackHalf2x16"), 0u);
    EXPECT_EQ(Count(Dump(), "= UnpackHalf2x16"), 1u);
}

// A pack rounds a float to half precision (to infinity past 65504, to
// nearest even at a tie); an unpack of it must see the rounded value, so a
// chain of half-precision operations rounds after every step. The chain:
// s = lo + hi of the input word, t = lo + hi of pack(s, hi), both stored
// through a pack and an unpack, as two guest HADD2s write and read them.
TEST_F(OptimizerTest, UnpacksOfAPackSeeItsSourcesRoundedToHalf)
{
    BasicBlock* block = Entry();
    Operand* word = Input(block, 0);
    Operand* hi = Unpack(block, word, 1);
    // s is a full-precision sum that a half may not hold, so the pack really rounds it. hi came
    // from an unpack and passes through unchanged. An optimizer that forwarded s to the unpacks of
    // first would skip a rounding step and give another t.
    Operand* s = Op(block, Fp32(Instruction::Add), {Unpack(block, word, 0), hi});
    Operand* first = Op(block, Instruction::PackHalf2x16, {s, hi});
    Operand* t = Op(block, Fp32(Instruction::Add), {Unpack(block, first, 0), Unpack(block, first, 1)});
    Operand* second = Op(block, Instruction::PackHalf2x16, {t, C(0)});
    Output(block, 0, Unpack(block, first, 0));
    Output(block, 1, Unpack(block, second, 0));
    Output(block, 2, Unpack(block, second, 1));

    // (low half, high half) of the input; what s and t round to.
    struct Case
    {
        // The halves decode as 0x3C00 = 1, 0x1000 = 2^-11, 0x7BFF = 65504, 0x5000 = 32, 0xD000 =
        // -32 and 0x3E00 = 1.5. In the first case s = 1 + 2^-11 lies midway between 1 and 1 +
        // 2^-10, so it rounds to the even neighbour 1, and t repeats this. In the third, 65504 -
        // 32 = 65472 and 65472 - 32 = 65440, both exact.
        std::uint32_t Low, High;
        float S, T;
    } cases[] = {
        {0x3C00, 0x1000, 1.0f, 1.0f},         // 1 + 2^-11, a tie, twice: 1 each time (1 + 2^-10 at once)
        {0x7BFF, 0x5000, Infinity, Infinity}, // 65504 + 32 overflows
        {0x7BFF, 0xD000, 65472.0f, 65440.0f}, // exact: 65504 - 32 - 32
        {0x3E00, 0x3C00, 2.5f, 3.5f},         // exact
    };
    std::vector<std::vector<std::uint32_t>> before;
    for (const Case& c : cases)
    {
        // The high half goes into the upper 16 bits, so the first case passes 0x10003C00. These
        // runs have to be finished before Run, which rewrites the blocks in place. Checking them
        // against the expected values first shows that the unoptimised graph rounds as intended,
        // so the later comparison has a sound reference.
        before.push_back(Interpret(c.High << 16 | c.Low, 3));
        EXPECT_EQ(before.back(), (std::vector<std::uint32_t>{F(c.S), F(c.T), 0}));
    }
    Run();
    for (std::size_t i = 0; i < std::size(cases); i++)
    {
        EXPECT_EQ(Interpret(cases[i].High << 16 | cases[i].Low, 3), before[i]) << "case " << i << "\n" << Dump();
    }
    // The high half of each pack is a half already and needs no unpack.
    EXPECT_EQ(Count(Dump(), "= PackHalf2x16"), 2u);
    // The graph starts with seven unpacks: two of word, three of first and two of second. Reading
    // the high half of first becomes hi and that of second becomes the constant 0, which leaves
    // five. Both reads of first's low half remain, as equal unpacks are not merged.
    EXPECT_EQ(Count(Dump(), "= UnpackHalf2x16"), 5u);
}

// Which constants a pack's unpack may read directly: those that are half
// values (packing and unpacking gives them back).
TEST_F(OptimizerTest, UnpackOfAPackedConstantFoldsOnlyForHalfValues)
{
    // The accepted values include the edges of the half format: 65504 is the largest finite one,
    // 0x1p-24 the smallest subnormal and 0x1.ff8p-15 (1023 * 2^-24) the largest subnormal. The
    // refused ones need one bit more, such as 1 + 2^-11 or 3 * 2^-25, or lie out of range: 65520
    // already rounds to infinity. Infinity itself survives the round trip and folds, whereas the
    // NaN must not be folded.
    const struct
    {
        std::uint32_t Bits;
        bool Half;
    } cases[] = {
        {F(1.0f), true},          {F(-0.0f), true},         {F(65504.0f), true},     {0x7F800000, true},
        {F(0x1p-24f), true},      {F(0x3p-24f), true},      {F(0x1.004p-14f), true}, {F(0x1.ff8p-15f), true},
        {F(65520.0f), false},     {F(1.0f + 0x1p-11f), false}, {F(0x1p-25f), false},  {F(0x3p-25f), false},
        {F(0x1.002p-14f), false}, {F(0x1.ffcp-15f), false}, {0x7FC00000, false},     {0x00000001, false},
        {F(1.0e10f), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.Bits);
        blocks_.clear();
        BasicBlock* block = Entry();
        // The other half is a load, so the pack as a whole is not constant and only the unpack of
        // its low half can be folded.
        Operand* packed = Op(block, Instruction::PackHalf2x16, {C(static_cast<std::int32_t>(c.Bits)), Input(block, 0)});
        Operation* store = Output(block, 0, Unpack(block, packed, 0));
        const std::vector<std::uint32_t> before = Interpret(0, 1);
        Run();
        EXPECT_EQ(Interpret(0, 1), before);
        const Operand* stored = store->GetSource(2);
        if (c.Half)
        {
            // Compared as bits, so folding -0.0 to 0.0 would fail here.
            EXPECT_TRUE(stored->Type == OperandType::Constant && static_cast<std::uint32_t>(stored->Value) == c.Bits);
        }
        else
        {
            // For the other values the store must still read an unpack, so that the rounding takes
            // place when the program runs.
            ASSERT_NE(stored->Assignment, nullptr);
            EXPECT_EQ(NodeCast<Operation>(stored->Assignment)->Inst, Instruction::UnpackHalf2x16);
        }
    }
}

TEST_F(OptimizerTest, QuadShufflesFeedingASwizzleAddBecomeDerivatives)
{
    // The shuffle's lane and the swizzle must belong together: lane 1 goes with 0x99 and gives
    // Ddx, lane 2 with 0xa5 and gives Ddy. A mismatched pair or another lane leaves the
    // swizzle-add as it was.
    struct Case
    {
        const char* Name;
        std::int32_t Lane;
        std::int32_t Swizzle;
        const char* Expected; // instruction the swizzle-add ends as
    } cases[] = {
        {"lane 1 with 0x99", 1, 0x99, "Ddx"},
        {"lane 2 with 0xa5", 2, 0xa5, "Ddy"},
        {"lane 1 with 0xa5", 1, 0xa5, "SwizzleAdd"},
        {"lane 3", 3, 0x99, "SwizzleAdd"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        blocks_.clear();
        const QuadIdiom idiom = AddQuadIdiom(c.Lane, c.Swizzle);
        Operand* v = idiom.Value;
        Run();
        auto* result = NodeCast<Operation>(idiom.Store->GetSource(2)->Assignment);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(Quelmar::Common::EnumToString(result->Inst), c.Expected);
        bool derivative = std::string(c.Expected) != "SwizzleAdd";
        // Once the swizzle-add is a derivative it reads v directly, so neither result of the
        // shuffle has a reader and the shuffle goes too. In the unmatched cases the swizzle-add
        // still reads the shuffled value.
        EXPECT_EQ(Count(Dump(), "ShuffleXor"), derivative ? 0u : 1u);
        if (derivative)
        {
            EXPECT_EQ(result->SourcesCount(), 1);
            EXPECT_EQ(result->GetSource(0), v);
        }
    }
}

// Outside fragment programs there are no derivatives: the same quad
// shuffle and swizzle-add stay, and keep computing the difference.
TEST_F(OptimizerTest, QuadShufflesStayOutsideFragmentPrograms)
{
    AddQuadIdiom(1, 0x99);
    // The third argument turns the derivative rewrite off; Run leaves it at its default, which
    // allows it.
    Optimizer::RunOptimizationPasses(blocks_, resources_, false);
    EXPECT_EQ(Count(Dump(), "ShuffleXor"), 1u);
    EXPECT_EQ(Count(Dump(), "SwizzleAdd"), 1u);
    EXPECT_EQ(Count(Dump(), "Ddx"), 0u);
}

// The whole sequence picks derivatives by stage: a module of any other stage
// may not hold one, so there the shuffle and swizzle-add are kept.
TEST_F(OptimizerTest, OnlyFragmentProgramsTurnQuadShufflesIntoDerivatives)
{
    for (ShaderStage stage : {ShaderStage::Fragment, ShaderStage::Vertex, ShaderStage::TessellationControl,
                              ShaderStage::TessellationEvaluation, ShaderStage::Geometry, ShaderStage::Compute})
    {
        SCOPED_TRACE(Quelmar::Common::EnumToString(stage));
        blocks_.clear();
        AddQuadIdiom(2, 0xa5);
        RunPass(stage);
        const bool fragment = stage == ShaderStage::Fragment;
        EXPECT_EQ(Count(Dump(), "Ddy"), fragment ? 1u : 0u);
        EXPECT_EQ(Count(Dump(), "ShuffleXor"), fragment ? 0u : 1u);
        EXPECT_EQ(Count(Dump(), "SwizzleAdd"), fragment ? 0u : 1u);
    }
}

// The shuffle has two results: it only goes once neither is read.
TEST_F(OptimizerTest, ShuffleWhoseValidFlagIsReadStays)
{
    // The derivative is still formed, since the swizzle-add does not depend on the valid flag. The
    // shuffle then has one unread and one read result and must remain, along with its entry in v's
    // use list; without that entry v's load could be removed under it.
    const QuadIdiom idiom = AddQuadIdiom(1, 0x99);
    Output(Entry(), 1, idiom.Valid);
    Run();
    EXPECT_EQ(Count(Dump(), "ShuffleXor"), 1u);
    EXPECT_TRUE(idiom.Value->Uses.Contains(idiom.Shuffle)) << "a kept node keeps its uses";
    EXPECT_EQ(Count(Dump(), "Ddx"), 1u);
}

// The result of RemoveNode on operands: uses go, definitions without uses
// lose their own uses, but a definition with another used result, or one
// that is missing, is left alone.
TEST_F(OptimizerTest, RemoveNodeOnlyReleasesDefinitionsThatCanGo)
{
    // The graph has user reading sum and orphan, sum reading shuffled and doubled, and doubled
    // reading w twice. The shuffle reads v and also defines valid, which the store keeps in use.
    // Removing user should therefore release sum, then doubled, then w, and stop at the shuffle.
    BasicBlock* block = Entry();
    Operand* v = Input(block, 0);
    Operand* shuffled = OperandHelper::Local();
    Operand* valid = OperandHelper::Local();
    Operand* dests[] = {shuffled, valid};
    Operand* sources[] = {v, C(1), C(2)};
    Operation* shuffle = Emit(block, Quelmar::Common::New<Operation>(Instruction::ShuffleXor, 0, dests, sources));
    Operand* w = Input(block, 1);
    Operand* doubled = Op(block, Instruction::Add, {w, w});
    Operand* orphan = OperandHelper::Local(); // no assigning node
    Operand* sum = Op(block, Instruction::Add, {shuffled, doubled});
    Operation* user = Emit(block, NewOperation(Instruction::Add, OperandHelper::Local(), {sum, orphan}));
    Output(block, 0, valid);

    // Looked up before the removal, so that the checks below do not depend on what Assignment
    // holds afterwards.
    Operation* sumOperation = NodeCast<Operation>(sum->Assignment);
    Operation* doubledOperation = NodeCast<Operation>(doubled->Assignment);
    Optimizer::RemoveNode(*block, block->Operations.Find(user));
    EXPECT_EQ(block->Operations.Find(user), nullptr);
    EXPECT_TRUE(orphan->Uses.Empty());
    EXPECT_TRUE(sum->Uses.Empty());
    // sum's definition lost its uses, and so, transitively, did doubled's.
    EXPECT_FALSE(shuffled->Uses.Contains(sumOperation));
    EXPECT_FALSE(w->Uses.Contains(doubledOperation));
    EXPECT_NE(block->Operations.Find(sumOperation), nullptr) << "released nodes stay for a later sweep";
    // The shuffle's flag is still read, so the shuffle keeps reading v.
    EXPECT_TRUE(v->Uses.Contains(shuffle));
}

// Operands are written as strings because googletest creates the parameters when it registers the
// tests, before any fixture and its arena exist. The test body turns them into operands of its own
// graph.
struct SimplifyCase
{
    const char* Name;
    Instruction Inst;
    // 'x' and 'y' are the two inputs, 'c' a comparison result, digits and
    // '-' a constant.
    std::vector<std::string> Sources;
    // "x", "y", "c", a constant in decimal, or "keep" for an unchanged
    // operation.
    std::string Result;
};

// Googletest finds this overload through the parameter's namespace and prints the case name on
// failure instead of the struct's bytes.
void PrintTo(const SimplifyCase& c, std::ostream* os)
{
    *os << c.Name;
}

class SimplificationTest : public OptimizerTest, public ::testing::WithParamInterface<SimplifyCase>
{
};

// Builds one operation from the case's sources, stores its result, and checks what the store reads
// after the run. Both inputs and the comparison are emitted for every case; those a case doesn't
// need are dead and do not affect the check.
TEST_P(SimplificationTest, RewritesIdentitiesOfIntegerOperations)
{
    const SimplifyCase& c = GetParam();
    BasicBlock* block = Entry();
    Operand* x = Input(block, 0);
    Operand* y = Input(block, 1);
    Operand* comparison = Op(block, Fp32(Instruction::CompareLess), {x, y});
    std::vector<Operand*> sources;
    for (const std::string& source : c.Sources)
    {
        // Anything other than the three letters goes to std::stoi, which throws on text that is
        // not a number, so a misspelt source fails the test instead of passing unnoticed.
        sources.push_back(source == "x" ? x : source == "y" ? y : source == "c" ? comparison : C(std::stoi(source)));
    }
    Operand* dest = OperandHelper::Local();
    Operation* operation = Emit(block, Quelmar::Common::New<Operation>(c.Inst, 0, OperandList(&dest, 1), sources));
    Operation* store = Output(block, 0, dest);
    Run();
    Operand* result = store->GetSource(2);
    if (c.Result == "keep")
    {
        // Both checks are needed: the store could still read dest while the operation behind it
        // had been changed in place to another instruction.
        EXPECT_EQ(result, dest);
        EXPECT_EQ(operation->Inst, c.Inst);
    }
    else if (c.Result == "x" || c.Result == "y" || c.Result == "c")
    {
        EXPECT_EQ(result, c.Result == "x" ? x : c.Result == "y" ? y : comparison) << Dump();
    }
    else
    {
        ASSERT_EQ(result->Type, OperandType::Constant) << Dump();
        EXPECT_EQ(result->Value, std::stoi(c.Result));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SimplificationTest,
    ::testing::Values(SimplifyCase{"AddZeroLeft", Instruction::Add, {"0", "x"}, "x"},
                      SimplifyCase{"AddZeroRight", Instruction::Add, {"x", "0"}, "x"},
                      SimplifyCase{"FloatAddZero", Fp32(Instruction::Add), {"x", "0"}, "keep"},
                      SimplifyCase{"MultiplyByOne", Instruction::Multiply, {"1", "x"}, "x"},
                      SimplifyCase{"FloatMultiplyByOne", Fp32(Instruction::Multiply), {"x", "1065353216"}, "keep"},
                      SimplifyCase{"DivideByOne", Instruction::Divide, {"x", "1"}, "x"},
                      SimplifyCase{"OneDividedBy", Instruction::Divide, {"1", "x"}, "keep"},
                      SimplifyCase{"FloatDivideByOne", Fp32(Instruction::Divide), {"x", "1065353216"}, "keep"},
                      SimplifyCase{"SubtractZero", Instruction::Subtract, {"x", "0"}, "x"},
                      SimplifyCase{"ZeroMinus", Instruction::Subtract, {"0", "x"}, "keep"},
                      SimplifyCase{"ShiftLeftByZero", Instruction::ShiftLeft, {"x", "0"}, "x"},
                      SimplifyCase{"ShiftRightSignedByZero", Instruction::ShiftRightS32, {"x", "0"}, "x"},
                      SimplifyCase{"ShiftRightUnsignedByZero", Instruction::ShiftRightU32, {"x", "0"}, "x"},
                      SimplifyCase{"XorZero", Instruction::BitwiseExclusiveOr, {"0", "y"}, "y"},
                      SimplifyCase{"AndAllOnesLeft", Instruction::BitwiseAnd, {"-1", "y"}, "y"},
                      SimplifyCase{"AndAllOnesRight", Instruction::BitwiseAnd, {"x", "-1"}, "x"},
                      SimplifyCase{"AndZero", Instruction::BitwiseAnd, {"x", "0"}, "0"},
                      SimplifyCase{"OrZeroLeft", Instruction::BitwiseOr, {"0", "y"}, "y"},
                      SimplifyCase{"OrZeroRight", Instruction::BitwiseOr, {"x", "0"}, "x"},
                      SimplifyCase{"OrAllOnes", Instruction::BitwiseOr, {"-1", "x"}, "-1"},
                      SimplifyCase{"NotEqualZeroOfComparison", Instruction::CompareNotEqual, {"c", "0"}, "c"},
                      SimplifyCase{"ZeroNotEqualComparison", Instruction::CompareNotEqual, {"0", "c"}, "c"},
                      SimplifyCase{"NotEqualZeroOfInput", Instruction::CompareNotEqual, {"x", "0"}, "keep"},
                      SimplifyCase{"NotEqualOneOfComparison", Instruction::CompareNotEqual, {"c", "1"}, "keep"},
                      SimplifyCase{"SelectOnZero", Instruction::ConditionalSelect, {"0", "x", "y"}, "y"},
                      SimplifyCase{"SelectOnSeven", Instruction::ConditionalSelect, {"7", "x", "y"}, "x"},
                      SimplifyCase{"SelectOnInput", Instruction::ConditionalSelect, {"x", "x", "y"}, "keep"}),
    [](const ::testing::TestParamInfo<SimplifyCase>& info) { return info.param.Name; });

// The classic swap without a temporary. With a = 5 and b = 3, p = 6, q = 6 ^ 3 = 5 and r = 6 ^ 5 =
// 3, so q is a and r is b, and the three operations can go.
TEST_F(OptimizerTest, XorExchangeBecomesCopies)
{
    BasicBlock* block = Entry();
    Operand* a = Input(block, 0);
    Operand* b = Input(block, 1);
    Operand* p = Op(block, Instruction::BitwiseExclusiveOr, {a, b});
    Operand* q = Op(block, Instruction::BitwiseExclusiveOr, {p, b});
    Operand* r = Op(block, Instruction::BitwiseExclusiveOr, {p, q});
    Operation* storeQ = Output(block, 0, q);
    Operation* storeR = Output(block, 1, r);
    Run();
    EXPECT_EQ(storeQ->GetSource(2), a);
    EXPECT_EQ(storeR->GetSource(2), b);
    EXPECT_EQ(Count(Dump(), "BitwiseExclusiveOr"), 0u);
}

// Here p is also stored, so a ^ b has to be computed anyway, and the pattern is left as it is with
// its three operations.
TEST_F(OptimizerTest, XorExchangeNeedsTheMiddleValueUsedTwiceOnly)
{
    BasicBlock* block = Entry();
    Operand* a = Input(block, 0);
    Operand* b = Input(block, 1);
    Operand* p = Op(block, Instruction::BitwiseExclusiveOr, {a, b});
    Operand* q = Op(block, Instruction::BitwiseExclusiveOr, {p, b});
    Operand* r = Op(block, Instruction::BitwiseExclusiveOr, {p, q});
    Output(block, 0, r);
    Output(block, 1, p);
    Run();
    EXPECT_EQ(Count(Dump(), "BitwiseExclusiveOr"), 3u);
}

// Changes made late in a sweep that enable a rewrite of a node swept
// earlier: the next sweep has to look at that node again.
TEST_F(OptimizerTest, LaterSweepsRevisitNodesEnabledBehindTheSweep)
{
    const char* const storesTheInput = "b0: next -, branch -\n"
                                       "  %0 = Load.LocalMemory 1, 0\n"
                                       "  Store.LocalMemory 0, 0, %0\n";
    struct Case
    {
        const char* Name;
        // Plain function pointers, so the lambdas below capture nothing; they can still call the
        // emit helpers because those are static.
        void (*Build)(BasicBlock* block, BasicBlock* other);
        const char* Expected; // b0 after the run
    } cases[] = {
        {"pack whose unpack reads it through a later copy",
         [](BasicBlock* block, BasicBlock*)
         {
             // When the sweep reaches the pack, the unpack still reads copy, so the pack seems to
             // have no unpack. Only after the later copy is propagated does the unpack read
             // packed, and the pack lies behind the sweep by then. The second load has no reader
             // once the pack is gone, so it is missing from the expected dump.
             Operand* a = Unpack(block, Input(block, 0), 1);
             Operand* packed = Op(block, Instruction::PackHalf2x16, {a, Input(block, 1)});
             Operand* copy = Op(block, Instruction::Copy, {packed});
             Output(block, 0, Unpack(block, copy, 0));
         },
         "b0: next -, branch -\n"
         "  %0 = Load.LocalMemory 1, 0\n"
         "  %1 = UnpackHalf2x16 [1] %0\n"
         "  Store.LocalMemory 0, 0, %1\n"},
        {"quad shuffle whose swizzle-add reads the value through a later copy",
         [](BasicBlock* block, BasicBlock*)
         {
             Operand* v = Input(block, 0);
             Operand* shuffled = OperandHelper::Local();
             Operand* valid = OperandHelper::Local();
             Operand* dests[] = {shuffled, valid};
             Operand* sources[] = {v, C(1), C(0x1c03)};
             Emit(block, Quelmar::Common::New<Operation>(Instruction::ShuffleXor, 0, dests, sources));
             // The swizzle-add reads copy where the shuffle reads v, so the two don't match until
             // the copy has been propagated.
             Operand* copy = Op(block, Instruction::Copy, {v});
             Output(block, 0, Op(block, Instruction::SwizzleAdd, {shuffled, copy, C(0x99)}));
         },
         "b0: next -, branch -\n"
         "  %0 = Load.LocalMemory 1, 0\n"
         "  %1 = Ddx %0\n"
         "  Store.LocalMemory 0, 0, %1\n"},
        {"phi whose sources become the same through a later copy",
         [](BasicBlock* block, BasicBlock* other)
         {
             Operand* x = Input(block, 0);
             Operand* copy = OperandHelper::Local();
             // The phi names copy before the Copy below defines it, so on the first visit its
             // sources x and copy still differ. Once copy is replaced by x they agree, and the phi
             // can become x.
             Output(block, 0, Phi(block, {block, x}, {other, copy}));
             Emit(block, NewOperation(Instruction::Copy, copy, {x}));
         },
         storesTheInput},
        {"definition whose last user a later select stops reading",
         [](BasicBlock* block, BasicBlock* other)
         {
             Operand* x = Input(block, 0);
             Operand* sum = Op(block, Instruction::Add, {x, C(1)});
             Operand* zero = Phi(block, {block, C(0)}, {other, C(0)});
             // The condition is a phi of two zeros. Once that folds to 0, the select yields x and
             // no longer reads sum, so the add, which was swept earlier with a user still in
             // place, becomes dead.
             Output(block, 0, Op(block, Instruction::ConditionalSelect, {zero, sum, x}));
         },
         storesTheInput},
        {"exchange idiom once a later user of the middle value goes",
         [](BasicBlock* block, BasicBlock*)
         {
             // p = a ^ b, q = p ^ b, r = p ^ q, with a third user of p
             // after r.
             Operand* p = Op(block, Instruction::BitwiseExclusiveOr, {Input(block, 0), Input(block, 1)});
             Operand* q = Op(block, Instruction::BitwiseExclusiveOr,
                             {p, NodeCast<Operation>(p->Assignment)->GetSource(1)});
             Output(block, 0, q);
             Output(block, 1, Op(block, Instruction::BitwiseExclusiveOr, {p, q}));
             // The result is never read, so this add is removed as dead. Until then p has three
             // users, and the exchange is refused for the reason the test above checks.
             Op(block, Instruction::Add, {p, C(1)});
         },
         "b0: next -, branch -\n"
         "  %0 = Load.LocalMemory 1, 0\n"
         "  %1 = Load.LocalMemory 1, 1\n"
         "  Store.LocalMemory 0, 0, %0\n"
         "  Store.LocalMemory 0, 1, %1\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        blocks_.clear();
        BasicBlock* block = Entry();
        // A second block is always added, even for the cases that ignore it, so one expected "b1"
        // line fits them all. The blocks are not linked; b1 serves just as the other source block
        // of a phi.
        c.Build(block, AddBlock());
        EXPECT_GE(Run(), 2);
        EXPECT_EQ(Dump(), std::string(c.Expected) + "b1: next -, branch -\n");
        // One sweep on the second run shows that the first did not stop while work was left.
        EXPECT_EQ(Run(), 1);
    }
}

class BranchEliminationTest : public OptimizerTest
{
protected:
    // Shared by the conditional branch and, in most tests, the jump. Whether both go to the same
    // place is decided by this operand, so a jump with a label of its own counts as going
    // elsewhere.
    Operand* label_ = OperandHelper::Label();

    // b0: conditional branch to the target; then `empties` empty blocks;
    // then a block starting with `Branch <jumpLabel>`; then the target.
    BasicBlock* Build(std::int32_t empties, Operand* jumpLabel)
    {
        BasicBlock* entry = Entry();
        Operand* condition = Input(entry, 0);
        Emit(entry, NewOperation(Instruction::BranchIfTrue, label_, {condition}));
        BasicBlock* previous = entry;
        for (std::int32_t i = 0; i < empties; i++)
        {
            BasicBlock* empty = AddBlock();
            previous->SetNext(empty);
            previous = empty;
        }
        BasicBlock* jump = AddBlock();
        previous->SetNext(jump);
        Emit(jump, NewOperation(Instruction::Branch, jumpLabel, {}));
        BasicBlock* target = AddBlock();
        entry->SetBranch(target);
        jump->SetBranch(target);
        Output(target, 0, C(1));
        return target;
    }
};

// If the branch is not taken, control passes through the empty blocks to the jump and ends up at
// the same target, so the condition decides nothing. The edge from the entry must go along with
// the branch operation; a stale predecessor would leave the target with a path that no longer
// exists.
TEST_F(BranchEliminationTest, ConditionalBranchToWhereTheFallThroughJumpsGoes)
{
    for (std::int32_t empties : {0, 1, 3})
    {
        SCOPED_TRACE(empties);
        blocks_.clear();
        BasicBlock* target = Build(empties, label_);
        BasicBlock* entry = blocks_.front();
        ASSERT_EQ(std::count(target->Predecessors.begin(), target->Predecessors.end(), entry), 1);
        Run();
        EXPECT_FALSE(entry->HasBranch());
        EXPECT_EQ(std::count(target->Predecessors.begin(), target->Predecessors.end(), entry), 0);
        EXPECT_EQ(Count(Dump(), "BranchIfTrue"), 0u);
        EXPECT_EQ(Count(Dump(), "Load"), 0u) << "the condition goes with its branch";
    }
}

// The jump block starts with a dead chain: the add goes in sweep 1 and
// releases the load, which sweep 2 removes after the entry block was looked
// at. Only then does the jump come first, so a further sweep must run to
// find the entry's branch redundant.
TEST_F(BranchEliminationTest, BranchFoundRedundantAfterTheLastReleasedNodeGoes)
{
    Build(0, label_);
    BasicBlock* jump = blocks_[1];
    // Build puts only the jump in this block, so the first node is the branch, and the dead load
    // and add are placed in front of it. While they are there the block does not start with a jump
    // and the entry's branch cannot be judged redundant.
    BasicBlock::Node* branch = jump->Operations.First();
    Operand* dead = OperandHelper::Local();
    jump->Operations.AddBefore(branch, NewOperation(Instruction::Load, StorageKind::LocalMemory, dead, {C(1), C(5)}));
    jump->Operations.AddBefore(branch, NewOperation(Instruction::Add, OperandHelper::Local(), {dead, C(3)}));
    Run();
    EXPECT_FALSE(blocks_.front()->HasBranch());
    EXPECT_EQ(Count(Dump(), "BranchIfTrue"), 0u);
    EXPECT_EQ(Count(Dump(), "Add"), 0u);
}

// The target's phi takes 5 from the entry and 7 from the jump block: were
// the entry to fall through to the jump block, it would get 7, so its
// branch stays (the guest's SSY with a conditional SYNC to a target that
// the next SYNC reaches with a new register value).
TEST_F(BranchEliminationTest, PhiThatTellsTheWaysApartKeepsTheBranch)
{
    for (std::int32_t empties : {0, 2})
    {
        SCOPED_TRACE(empties);
        blocks_.clear();
        BasicBlock* target = Build(empties, label_);
        BasicBlock* entry = blocks_.front();
        BasicBlock* jump = blocks_[static_cast<std::size_t>(empties) + 1];
        Output(target, 1, Phi(target, {entry, C(5)}, {jump, C(7)}));
        Run();
        EXPECT_TRUE(entry->HasBranch());
        EXPECT_EQ(Count(Dump(), "BranchIfTrue"), 1u);
    }
}

// The edges are the same as in the redundant case and only the label differs, which is enough to
// keep the branch.
TEST_F(BranchEliminationTest, JumpElsewhereKeepsTheBranch)
{
    Build(1, OperandHelper::Label());
    Run();
    EXPECT_TRUE(blocks_.front()->HasBranch());
    EXPECT_EQ(Count(Dump(), "BranchIfTrue"), 1u);
}

TEST_F(BranchEliminationTest, EmptyBlockWithABranchTargetIsAnError)
{
    Build(1, label_);
    // An empty block has no operation that could branch, so a branch target on it contradicts its
    // contents. The search over empty blocks must report this instead of following either edge.
    blocks_[1]->SetBranch(blocks_.back());
    try
    {
        Run();
        FAIL() << "no error";
    }
    catch (const Quelmar::Common::InvalidOperationException& e)
    {
        EXPECT_EQ(e.Message(), "Found a bogus empty block that \"ends with a branch\".");
    }
}

// The fall-through path goes from first to second and back without meeting an operation. The
// search for the first non-empty block has to notice the loop and give up, or the run would never
// return.
TEST_F(BranchEliminationTest, CycleOfEmptyBlocksEnds)
{
    BasicBlock* entry = Entry();
    Emit(entry, NewOperation(Instruction::BranchIfTrue, label_, {Input(entry, 0)}));
    BasicBlock* first = AddBlock();
    BasicBlock* second = AddBlock();
    BasicBlock* target = AddBlock();
    entry->SetNext(first);
    entry->SetBranch(target);
    first->SetNext(second);
    second->SetNext(first);
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(entry->HasBranch());
}

class FragmentCoordTest : public OptimizerTest
{
protected:
    Operation* multiply_ = nullptr;

    // (a * w) * (1 / w) with w the fragment coordinate's w; `divideLoadsElement`
    // picks the element the divisor reads.
    void Build(std::int32_t divideLoadsElement)
    {
        BasicBlock* block = Entry();
        auto inputLoad = [&](IoVariable variable, std::int32_t element)
        {
            Operand* dest = OperandHelper::Local();
            Emit(block, NewOperation(Instruction::Load, StorageKind::Input, dest,
                                     {C(static_cast<std::int32_t>(variable)), C(element)}));
            return dest;
        };
        Operand* a = inputLoad(IoVariable::UserDefined, 0);
        Operand* w = inputLoad(IoVariable::FragmentCoord, 3);
        Operand* product = Op(block, Fp32(Instruction::Multiply), {a, w});
        Operand* w2 = inputLoad(IoVariable::FragmentCoord, divideLoadsElement);
        Operand* reciprocal = Op(block, Fp32(Instruction::Divide), {OperandHelper::ConstF(1.0f), w2});
        Operand* result = Op(block, Fp32(Instruction::Multiply), {product, reciprocal});
        // Kept so that a test can check whether the final multiply still has its instruction after
        // the pass.
        multiply_ = NodeCast<Operation>(result->Assignment);
        Output(block, 0, result);
    }
};

TEST_F(FragmentCoordTest, MultiplyByWThenByItsReciprocalIsDroppedInFragmentPrograms)
{
    Build(3);
    RunPass(ShaderStage::Fragment);
    EXPECT_EQ(Dump(), "b0: next -, branch -\n"
                      "  %0 = Load.Input " + std::to_string(static_cast<int>(IoVariable::UserDefined)) + ", 0\n"
                      "  Store.LocalMemory 0, 0, %0\n");
}

TEST_F(FragmentCoordTest, AsksTheHostAboutFloat64OnceAndEndsMinimal)
{
    Build(3);
    // Forgets the queries made before this point, so the count below covers RunPass alone.
    accessor_.Calls.clear();
    RunPass(ShaderStage::Fragment);
    EXPECT_EQ(accessor_.CallsTo("QueryHostSupportsShaderFloat64").size(), 1u);
    EXPECT_EQ(Run(), 1) << "nothing left for another sweep";
}

// First the right pattern in the wrong stage, then the right stage with the wrong divisor. The
// second Build replaces multiply_, so each check looks at its own graph.
TEST_F(FragmentCoordTest, OtherStagesAndOtherElementsKeepTheArithmetic)
{
    Build(3);
    RunPass(ShaderStage::Vertex);
    EXPECT_EQ(multiply_->Inst, Fp32(Instruction::Multiply));
    blocks_.clear();
    Build(2);
    RunPass(ShaderStage::Fragment);
    EXPECT_EQ(multiply_->Inst, Fp32(Instruction::Multiply));
}

// Having no blocks is checked before the pointers, so a wholly empty context returns quietly. With
// one block and the pointers left unset, the call must refuse to start.
TEST_F(OptimizerTest, RunPassNeedsItsTranslationObjects)
{
    TransformContext empty;
    EXPECT_NO_THROW(Optimizer::RunPass(empty)) << "a function without blocks is left alone";
    Entry();
    TransformContext context;
    context.Blocks = blocks_;
    EXPECT_THROW(Optimizer::RunPass(context), Quelmar::Common::ArgumentException);
}

// --- Utils ---------------------------------------------------------------

TEST_F(OptimizerTest, SameOperandComparesConstantsByValueAndOthersByIdentity)
{
    // Locals and undefined operands are the same only if they are the same object: two undefined
    // operands stand for two unknown values that need not agree. A null second operand compares as
    // different.
    Operand* local = OperandHelper::Local();
    struct Case
    {
        const char* Name;
        Operand* X;
        Operand* Y;
        bool Same;
    } cases[] = {
        {"equal constants", C(4), C(4), true},
        {"different constants", C(4), C(5), false},
        {"equal constant-buffer operands", OperandHelper::Cbuf(1, 2), OperandHelper::Cbuf(1, 2), true},
        {"one local", local, local, true},
        {"two locals", OperandHelper::Local(), OperandHelper::Local(), false},
        {"two undefined", OperandHelper::Undef(), OperandHelper::Undef(), false},
        {"null", local, nullptr, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Utils::IsSameOperand(c.X, c.Y), c.Same) << c.Name;
    }
}

// The undefined source puts no demand on the value, so the phi can be read as x from its own
// block. An operand that is not defined by a phi comes back unchanged.
TEST_F(PhiTest, FindLastOperationPicksTheOnlyDefinedSource)
{
    Operand* condition = Input(Entry(), 0);
    Operand* x = Input(Entry(), 1);
    PhiNode* phi = Diamond(OperandHelper::Undef(), x, condition);
    EXPECT_EQ(Utils::FindLastOperation(phi->Dest, join_), x);
    Operand* local = OperandHelper::Local();
    EXPECT_EQ(Utils::FindLastOperation(local, join_), local) << "not a phi";
}

TEST_F(PhiTest, FindLastOperationFollowsAMatchingBranchCondition)
{
    // Two diamonds on the same condition: in the second one's fall-through
    // block, the first phi has the value from the first fall-through block.
    Operand* condition = Input(Entry(), 0);
    Operand* x = Input(Entry(), 1);
    Operand* y = Input(Entry(), 2);
    PhiNode* phi = Diamond(x, y, condition);
    BasicBlock* secondJoin = nullptr;
    // secondLeft is entered only when the condition is false, and then the first diamond also went
    // through left_, which supplies y. secondJoin is reached with the condition either way, so
    // there the phi itself must be the answer.
    BasicBlock* secondLeft = SecondDiamond(condition, secondJoin);
    EXPECT_TRUE(Utils::BlockConditionsMatch(secondLeft, left_));
    EXPECT_FALSE(Utils::BlockConditionsMatch(secondLeft, blocks_.front())) << "the entry has no branch source";
    EXPECT_EQ(Utils::FindLastOperation(phi->Dest, secondLeft), y);
    EXPECT_EQ(Utils::FindLastOperation(phi->Dest, secondJoin), phi->Dest) << "reached both ways";
}

// The second diamond's fall-through block sees the first phi's value from
// the first fall-through block only when that block is the one way, on the
// condition, to the phi: any other edge in or out brings the other value.
TEST_F(PhiTest, FindLastOperationFollowsTheConditionOnlyWhereItDecidesThePath)
{
    enum class Extra
    {
        None,
        BranchOutOfTheFallThroughBlock,
        OtherWayIntoTheFallThroughBlock,
        OtherWayIntoThePhiBlock,
        OtherWayIntoTheCurrentBlock,
    };
    const struct
    {
        const char* Name;
        Extra Edge;
        bool Resolved;
    } cases[] = {
        {"diamonds only", Extra::None, true},
        {"fall-through block branches out", Extra::BranchOutOfTheFallThroughBlock, false},
        {"fall-through block entered elsewhere", Extra::OtherWayIntoTheFallThroughBlock, false},
        {"phi block entered elsewhere", Extra::OtherWayIntoThePhiBlock, false},
        {"current block entered elsewhere", Extra::OtherWayIntoTheCurrentBlock, false},
    };
    for (const auto& c : cases)
    {
        blocks_.clear();
        Operand* condition = Input(Entry(), 0);
        Operand* other = Input(Entry(), 1);
        Operand* x = Input(Entry(), 2);
        Operand* y = Input(Entry(), 3);
        PhiNode* phi = Diamond(x, y, condition);
        BasicBlock* secondJoin = nullptr;
        BasicBlock* secondLeft = SecondDiamond(condition, secondJoin);
        // Added in every case, including the one without an extra edge, so that only the edge made
        // in the switch distinguishes the cases. It branches on an unrelated condition and gives
        // the diamonds a possible second way in or out.
        BasicBlock* elsewhere = AddBlock();
        Emit(elsewhere, NewOperation(Instruction::BranchIfTrue, OperandHelper::Label(), {other}));
        elsewhere->SetNext(secondJoin);
        switch (c.Edge)
        {
        case Extra::None:
            break;
        case Extra::BranchOutOfTheFallThroughBlock:
            Emit(left_, NewOperation(Instruction::BranchIfTrue, OperandHelper::Label(), {other}));
            left_->SetBranch(elsewhere);
            break;
        case Extra::OtherWayIntoTheFallThroughBlock:
            elsewhere->SetBranch(left_);
            break;
        case Extra::OtherWayIntoThePhiBlock:
            elsewhere->SetBranch(join_);
            break;
        case Extra::OtherWayIntoTheCurrentBlock:
            elsewhere->SetBranch(secondLeft);
            break;
        }
        EXPECT_EQ(Utils::FindLastOperation(phi->Dest, secondLeft), c.Resolved ? y : phi->Dest) << c.Name;
    }
}

// The two diamonds branch on two operations of one instruction and one
// source. Only one that computes from its source alone gives the same
// condition twice: a vote depends on the invocations active at each, a
// load on the memory at each.
TEST_F(PhiTest, FindLastOperationTakesConditionsRecomputedOnlyFromPureOperations)
{
    const struct
    {
        const char* Name;
        Instruction Inst;
        bool Same;
    } cases[] = {
        {"integer comparison with zero", Instruction::CompareNotEqual, true},
        {"logical not", Instruction::LogicalNot, true},
        {"vote of all invocations", Instruction::VoteAll, false},
        {"vote of any invocation", Instruction::VoteAny, false},
        {"load", Instruction::Load, false},
    };
    for (const auto& c : cases)
    {
        blocks_.clear();
        Operand* source = Input(Entry(), 0);
        Operand* x = Input(Entry(), 1);
        Operand* y = Input(Entry(), 2);
        const bool binary = c.Inst == Instruction::CompareNotEqual || c.Inst == Instruction::Load;
        // Emits the same instruction with the same source into the given block: once into b0 for
        // the first diamond and once into join_ for the second. The two results are different
        // locals, so a match has to look at the operations that define them.
        auto condition = [&](BasicBlock* block)
        { return binary ? Op(block, c.Inst, {source, C(0)}) : Op(block, c.Inst, {source}); };
        PhiNode* phi = Diamond(x, y, condition(Entry()));
        Operand* again = condition(join_);
        BasicBlock* secondJoin = nullptr;
        BasicBlock* secondLeft = SecondDiamond(again, secondJoin);
        EXPECT_EQ(Utils::FindLastOperation(phi->Dest, secondLeft), c.Same ? y : phi->Dest) << c.Name;
    }
}

// A first diamond on c gives y on its fall-through path; a second one, on
// d, may give the register another value; a third branches on c again.
// On the third's fall-through path the first phi is y, but the second phi
// is y only when the second diamond gives no other value.
TEST_F(PhiTest, FindLastOperationTakesANestedPhiValueOnlyWhereTheOuterPhiHasNoOther)
{
    const struct
    {
        const char* Name;
        bool Rewritten;
    } cases[] = {
        {"second path undefined", false},
        {"second path rewrites the register", true},
    };
    for (const auto& c : cases)
    {
        blocks_.clear();
        Operand* first = Input(Entry(), 0);
        Operand* second = Input(Entry(), 1);
        Operand* x = Input(Entry(), 2);
        Operand* y = Input(Entry(), 3);
        Operand* z = Input(Entry(), 4);
        PhiNode* inner = Diamond(x, y, first);
        BasicBlock* firstJoin = join_;
        BasicBlock* secondJoin = nullptr;
        BasicBlock* secondLeft = SecondDiamond(second, secondJoin);
        auto* outer = Quelmar::Common::New<PhiNode>(OperandHelper::Local());
        outer->AddSource(firstJoin, inner->Dest);
        outer->AddSource(secondLeft, c.Rewritten ? z : OperandHelper::Undef());
        // The block has no operations yet, and the branch that ends it is emitted below, so the
        // phi precedes it.
        secondJoin->Operations.AddFirst(outer);
        BasicBlock* thirdLeft = AddBlock();
        BasicBlock* thirdJoin = AddBlock();
        Emit(secondJoin, NewOperation(Instruction::BranchIfTrue, OperandHelper::Label(), {first}));
        secondJoin->SetNext(thirdLeft);
        secondJoin->SetBranch(thirdJoin);
        thirdLeft->SetNext(thirdJoin);
        // In thirdLeft, first is false, so inner is y. If the second path gives an undefined
        // value, outer can be nothing but y. If it gives z, outer is y or z depending on second,
        // which is unknown here, so the answer stays at outer.
        EXPECT_EQ(Utils::FindLastOperation(outer->Dest, thirdLeft), c.Rewritten ? outer->Dest : y) << c.Name;
    }
}

// A value defined on one path of a first diamond reaches a second join
// only where no later path defines the register again.
TEST_F(PhiTest, FindLastOperationKeepsTheOnlyDefinedSourceOfANestedPhiInItsPhi)
{
    Operand* condition = Input(Entry(), 0);
    Operand* other = Input(Entry(), 1);
    Operand* x = Input(Entry(), 2);
    Operand* y = Input(Entry(), 3);
    PhiNode* inner = Diamond(OperandHelper::Undef(), x, condition);
    BasicBlock* firstJoin = join_;
    BasicBlock* secondJoin = nullptr;
    BasicBlock* secondLeft = SecondDiamond(other, secondJoin);
    struct Case
    {
        const char* Name;
        Operand* FromSecondLeft;
        // Null means that the outer phi itself is expected; that phi is only created in the loop,
        // so the table cannot name it.
        Operand* Expected;
    };
    const Case cases[] = {
        {"another value on the second path", y, nullptr},
        {"nothing on the second path", OperandHelper::Undef(), x},
    };
    for (const Case& c : cases)
    {
        auto* outer = Quelmar::Common::New<PhiNode>(OperandHelper::Local());
        outer->AddSource(firstJoin, inner->Dest);
        outer->AddSource(secondLeft, c.FromSecondLeft);
        // Both cases use the same graph, so the second phi joins the first in this block. Each
        // lookup starts from its own phi's result and is not affected by the other.
        secondJoin->Operations.AddFirst(outer);
        EXPECT_EQ(Utils::FindLastOperation(outer->Dest, secondJoin), c.Expected ? c.Expected : outer->Dest)
            << c.Name;
    }
}

// The add reads x twice, and both uses must be gone for x's load to count as unread. The result
// operand is detached too, so nothing can get from sum back to an operation that is no longer in
// the block.
TEST_F(OptimizerTest, DeleteNodeDetachesTheOperation)
{
    BasicBlock* block = Entry();
    Operand* x = Input(block, 0);
    Operand* sum = Op(block, Instruction::Add, {x, x});
    auto* add = NodeCast<Operation>(sum->Assignment);
    Utils::DeleteNode(block->Operations.Find(add), add);
    EXPECT_EQ(block->Operations.Find(add), nullptr);
    EXPECT_TRUE(x->Uses.Empty());
    EXPECT_EQ(add->DestsCount(), 0);
    EXPECT_EQ(sum->Assignment, nullptr);
}

} // namespace
