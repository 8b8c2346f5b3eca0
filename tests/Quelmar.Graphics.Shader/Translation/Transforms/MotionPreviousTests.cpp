/*
 * Checks a pass that makes a vertex program also write the position it would have had in the
 * previous frame, by repeating the position computation with banks 3 to 16 replaced by slots 18 to
 * 31. A program is emitted through context_, ToOptimizedSsa turns it into a function, and
 * Interpret runs it on known bank and attribute values. The reference runs come before the pass,
 * because it edits the blocks in place; the edited function is then run again and compared with
 * them. Other tests inspect the resulting operations directly.
 */
#include "support/FakeGpuAccessor.h"
#include "support/IrDump.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/PhiNode.h"
#include "Quelmar.Graphics.Shader/Translation/AttributeUsage.h"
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
#include "Quelmar.Graphics.Shader/Translation/Transforms/MotionPrevious.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Decoders::Register;
using Decoders::RegisterType;
using Transforms::MotionPrevious;

namespace
{

constexpr std::int32_t AtomicWord = 5;

// Vertex programs are built from guest registers, brought to SSA and
// optimised as the pipeline does, then run by the interpreter. The
// reference for the previous-frame position is the original program run
// with banks 3 to 16 holding the contents of slots 18 to 31.
class MotionPreviousTest : public ::testing::Test
{
public:
    // The declaration order matters: scope_ is built on arena_, and accessor_ is handed to
    // resources_ and usage_. Members are destroyed in reverse, so what they depend on goes last.
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};
    KorvaneTest::FakeGpuAccessor accessor_;
    ResourceManager resources_{ShaderStage::Vertex, accessor_, ResourceReservations()};
    std::unique_ptr<EmitterContext> context_ = std::make_unique<EmitterContext>();
    AttributeUsage usage_{accessor_};

    EmitterContext& E() { return *context_; }
    static Operand* R(int index) { return OperandHelper::Register(Register(index, RegisterType::General)); }
    static Operand* C(std::int32_t value) { return OperandHelper::Const(value); }
    static Operand* CF(float value) { return OperandHelper::ConstF(value); }
    static Operand* Cb(std::int32_t slot, std::int32_t word) { return OperandHelper::Cbuf(slot, word); }

    Operand* Attribute(std::int32_t component)
    {
        return Load(E(), StorageKind::Input, IoVariable::UserDefined, C(0), C(component));
    }
    // Word 4 * vector + component of the bank, read through its binding.
    Operand* BankLoad(std::int32_t slot, Operand* vector, std::int32_t component)
    {
        // The operation names the binding that resources_ gives the slot, not the slot itself, so
        // the bank number has to be recovered from the binding. Cb covers the other form, an
        // operand that carries the slot.
        return Load(E(), StorageKind::ConstantBuffer, resources_.GetConstantBufferBinding(slot), C(0), vector,
                    C(component));
    }
    void StorePosition(std::int32_t component, Operand* value)
    {
        E().Add(NewOperation(Instruction::Store, StorageKind::Output, nullptr,
                             {C(static_cast<std::int32_t>(IoVariable::Position)), C(component), value}));
    }
    // The program's private memory (16 words), declared once.
    std::int32_t Memory()
    {
        // A negative id means that no memory was declared yet. resources_ is kept from case to
        // case, so the second case that spills finds the memory of the first.
        if (resources_.LocalMemoryId() < 0)
        {
            resources_.SetCurrentLocalMemory(64, true);
        }
        return resources_.LocalMemoryId();
    }
    void Mark(Operand* label) { E().Add(NewOperation(Instruction::MarkLabel, label, {})); }
    void Jump(Operand* label) { E().Add(NewOperation(Instruction::Branch, label, {})); }

    // Call it once per context_, after the program is emitted, since it appends the closing
    // Return. The steps build on each other: dominance frontiers are found from the dominators,
    // and renaming needs the frontiers to place its phis.
    Function* ToOptimizedSsa()
    {
        E().Add(NewOperation(Instruction::Return, nullptr, {}));
        ControlFlowGraph cfg = ControlFlowGraph::Create(E().Operations());
        Dominance::FindDominators(cfg);
        Dominance::FindDominanceFrontiers(cfg.Blocks);
        Ssa::Rename(cfg.Blocks);
        ShaderDefinitions definitions(ShaderStage::Compute, 1, 1, 1);
        FeatureFlags features = FeatureFlags::None;
        TransformContext context;
        context.Blocks = cfg.Blocks;
        context.Definitions = &definitions;
        context.ResourceManager = &resources_;
        context.GpuAccessor = &accessor_;
        context.Stage = ShaderStage::Vertex;
        context.UsedFeatures = &features;
        Optimizations::Optimizer::RunPass(context);
        return Quelmar::Common::New<Function>(cfg.Blocks, "main", false, 0, 0);
    }

    // Slot s holds words 0x1000 * s + w, as floats of that size.
    static std::vector<std::uint32_t> BankWords(std::int32_t slot)
    {
        std::vector<std::uint32_t> words(16);
        for (std::uint32_t w = 0; w < words.size(); w++)
        {
            // Distinct values make a read of the wrong slot or word visible: c5[2] is 0x5002 =
            // 20482.0 and its previous-frame counterpart c20[2] is 0x14002 = 81922.0. The largest,
            // 0x1F00F, is far below 2^24, so the floats are exact.
            words[w] = std::bit_cast<std::uint32_t>(static_cast<float>(0x1000 * slot + w));
        }
        return words;
    }

    // Outputs of one run as raw bits, so comparisons are exact. Previous stays zero when Interpret
    // got no location.
    struct Run
    {
        std::array<std::uint32_t, 4> Position{};
        std::array<std::uint32_t, 4> Previous{};
        std::uint32_t AtomicCounter = 0;
    };

    // With previousBanks set, the unedited function gives the reference for the previous frame: it
    // still reads banks 3 to 16 but finds the words of slots 18 to 31 there. A negative location
    // skips the user output, which is not written before the pass has run.
    Run Interpret(Function& function, float attribute, bool previousBanks, std::int32_t location)
    {
        // A new interpreter per run keeps the storage buffer of one run out of the next, so the
        // atomic counts can be compared.
        KorvaneTest::IrInterpreter interpreter;
        for (std::int32_t slot = 0; slot < 32; slot++)
        {
            bool redirected = previousBanks && slot >= 3 && slot <= 16;
            interpreter.SetConstantBufferWords(slot, BankWords(redirected ? slot + 15 : slot));
        }
        interpreter.BindConstantBuffers(resources_);
        for (std::uint32_t c = 0; c < 4; c++)
        {
            interpreter.SetInput(IoVariable::UserDefined, {0, c},
                                 std::bit_cast<std::uint32_t>(attribute + static_cast<float>(c)));
        }
        Function* functions[] = {&function};
        interpreter.RunFunctions(functions);
        Run run;
        for (std::uint32_t c = 0; c < 4; c++)
        {
            run.Position[c] = static_cast<std::uint32_t>(interpreter.Output(IoVariable::Position, {c}));
            if (location >= 0)
            {
                run.Previous[c] = static_cast<std::uint32_t>(
                    interpreter.Output(IoVariable::UserDefined, {static_cast<std::uint32_t>(location), c}));
            }
        }
        run.AtomicCounter = interpreter.MemoryWord(StorageKind::StorageBuffer, 0, AtomicWord);
        return run;
    }
};

// Build emits the program without its closing Return. Banks has bit s set for each redirected slot
// s the position depends on; bank 1 or 2 must not show up in it, even when the program reads it.
struct ProgramCase
{
    const char* Name;
    std::function<void(MotionPreviousTest&)> Build;
    std::int32_t Banks;
};

TEST_F(MotionPreviousTest, PreviousPositionReadsThePreviousBanksAndTheCurrentOneStaysTheSame)
{
    using T = MotionPreviousTest;
    const std::vector<ProgramCase> cases = {
        {"bank 5 through an operand, bank 7 through a load, bank 1 kept",
         [](T& t) {
             Operand* x = FPMultiply(t.E(), t.Attribute(0), t.Cb(5, 2), Instruction::FP32);
             // The vector index is known only at run time. With attribute 3, component 1 is 4.0,
             // and 4 >> 12 gives vector 0, so the load reads word 1 of bank 7.
             Operand* vector = ShiftRightU32(t.E(), FP32ConvertToS32(t.E(), t.Attribute(1)), C(12));
             Operand* y = FPAdd(t.E(), t.BankLoad(7, vector, 1), t.Cb(1, 0), Instruction::FP32);
             t.StorePosition(0, x);
             t.StorePosition(1, y);
             t.StorePosition(2, t.Attribute(2));
             t.StorePosition(3, CF(1.0f));
         },
         (1 << 5) | (1 << 7)},
        {"banks merged by a phi, one of them with a vertex attribute",
         [](T& t) {
             Operand* otherwise = OperandHelper::Label();
             Operand* join = OperandHelper::Label();
             // 0 < attribute 0 fails for -2, which jumps to otherwise, and holds for 3, which
             // falls through, so the two runs cover both sources of each phi.
             Operand* isPositive = FPCompareLess(t.E(), CF(0.0f), t.Attribute(0), Instruction::FP32);
             BranchIfFalse(t.E(), otherwise, isPositive);
             Copy(t.E(), R(1), t.Cb(4, 0));
             Copy(t.E(), R(2), t.Attribute(1));
             t.Jump(join);
             t.Mark(otherwise);
             Copy(t.E(), R(1), t.Cb(16, 3));
             Copy(t.E(), R(2), t.Cb(3, 1));
             t.Mark(join);
             t.StorePosition(0, FPAdd(t.E(), R(1), CF(0.5f), Instruction::FP32));
             t.StorePosition(1, R(2));
         },
         (1 << 3) | (1 << 4) | (1 << 16)},
        {"bank value passed through an atomic",
         [](T& t) {
             Operand* bank = FP32ConvertToS32(t.E(), t.Cb(9, 0));
             // old is what the word held before the add, so it does not depend on the bank. A
             // second atomic for the previous position would add again; the counter is therefore
             // compared with the current run, which added c9[0] = 36864, not with the reference
             // run, which added c24[0] = 98304.
             Operand* old = AtomicAdd(t.E(), StorageKind::StorageBuffer, 0, C(0), C(AtomicWord), bank);
             Operand* sum = FPAdd(t.E(), IConvertS32ToFP32(t.E(), old), t.Cb(9, 1), Instruction::FP32);
             t.StorePosition(0, sum);
             t.StorePosition(1, IConvertS32ToFP32(t.E(), old));
         },
         1 << 9},
        // The guest reads its position output back (ALD.O, or the window to
        // clip space fix-up at the end) and stores a value made from it.
        {"position read back from the output and stored again",
         [](T& t) {
             t.StorePosition(0, FPMultiply(t.E(), t.Attribute(0), t.Cb(5, 2), Instruction::FP32));
             t.StorePosition(1, t.Attribute(1));
             // The repeated computation has to get the previous x here, not the stored current
             // one. With attribute 3, x is 61446 now and 245766 before, so component 3, which adds
             // c2[1] = 8193 from a bank that is not redirected, goes from 69639 to 253959.
             Operand* x = Load(t.E(), StorageKind::Output, IoVariable::Position, C(0));
             Operand* y = Load(t.E(), StorageKind::Output, IoVariable::Position, C(1));
             t.StorePosition(0, FPAdd(t.E(), x, CF(0.25f), Instruction::FP32));
             t.StorePosition(1, FPMultiply(t.E(), y, x, Instruction::FP32));
             t.StorePosition(3, FPAdd(t.E(), x, t.Cb(2, 1), Instruction::FP32));
         },
         1 << 5},
        // A register the program spills to its private memory and loads
        // back, next to one that holds a vertex attribute.
        {"bank value kept in the private memory and read back",
         [](T& t) {
             std::int32_t memory = t.Memory();
             // Word 2 differs between the frames while word 3 does not. With attribute 3 their sum
             // is 3 * 24577 + 4 = 73735 now and 3 * 86017 + 4 = 258055 with slot 21, so the two
             // values of word 2 must be kept apart.
             Store(t.E(), StorageKind::LocalMemory, memory, C(2),
                   FPMultiply(t.E(), t.Attribute(0), t.Cb(6, 1), Instruction::FP32));
             Store(t.E(), StorageKind::LocalMemory, memory, C(3), t.Attribute(1));
             Operand* x = Load(t.E(), StorageKind::LocalMemory, memory, C(2));
             Operand* y = Load(t.E(), StorageKind::LocalMemory, memory, C(3));
             t.StorePosition(0, FPAdd(t.E(), x, y, Instruction::FP32));
             t.StorePosition(1, y);
         },
         1 << 6},
        // Word (c4[0] >> 12) & 3 of the memory, 0 now and 3 in the
        // previous frame, takes a bank value over the attribute.
        {"bank value stored at a word a bank chooses",
         [](T& t) {
             std::int32_t memory = t.Memory();
             for (std::int32_t word = 0; word < 4; word++)
             {
                 Store(t.E(), StorageKind::LocalMemory, memory, C(word), t.Attribute(2));
             }
             // c4[0] is 0x4000, and 4 & 3 picks word 0; c19[0] is 0x13000, and 0x13 & 3 picks word
             // 3. With attribute 3 the position starts with (36864, 5) now and (5, 98304) before,
             // so the address has to be recomputed, not just the value.
             Operand* word =
                 BitwiseAnd(t.E(), ShiftRightU32(t.E(), FP32ConvertToS32(t.E(), t.Cb(4, 0)), C(12)), C(3));
             Store(t.E(), StorageKind::LocalMemory, memory, word, t.Cb(9, 0));
             t.StorePosition(0, Load(t.E(), StorageKind::LocalMemory, memory, C(0)));
             t.StorePosition(1, Load(t.E(), StorageKind::LocalMemory, memory, C(3)));
         },
         (1 << 4) | (1 << 9)},
    };

    for (const ProgramCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        context_ = std::make_unique<EmitterContext>();
        // The case before marked location 15 as used; a new usage_ frees it, which the check for
        // 15 below needs.
        usage_ = AttributeUsage(accessor_);
        c.Build(*this);
        Function* function = ToOptimizedSsa();

        std::vector<Run> current;
        std::vector<Run> previous;
        for (float attribute : {-2.0f, 3.0f})
        {
            current.push_back(Interpret(*function, attribute, false, -1));
            previous.push_back(Interpret(*function, attribute, true, -1));
        }

        std::int32_t banks = -1;
        std::int32_t location = MotionPrevious::Run(function->Blocks, resources_, usage_, banks);
        ASSERT_EQ(location, 15);
        EXPECT_EQ(banks, c.Banks);
        EXPECT_NE(usage_.UsedOutputAttributes & (1u << 15), 0u);

        for (std::size_t i = 0; i < current.size(); i++)
        {
            // Ordinary banks this time: the redirection must now come from the function itself.
            // The attribute follows the order of the loop above, -2 at index 0 and 3 at index 1.
            Run after = Interpret(*function, i == 0 ? -2.0f : 3.0f, false, location);
            EXPECT_EQ(after.Position, current[i].Position) << "run " << i;
            EXPECT_EQ(after.Previous, previous[i].Position) << "run " << i;
            // The atomic still runs once.
            EXPECT_EQ(after.AtomicCounter, current[i].AtomicCounter) << "run " << i;
        }
    }
}

// Checks the shape of the result instead of its values: a user output store stands right after its
// position store and names the same component.
TEST_F(MotionPreviousTest, EachPositionStoreGetsAUserOutputStoreOfTheSameComponent)
{
    Operand* scale = Cb(6, 0);
    for (std::int32_t component = 0; component < 4; component++)
    {
        StorePosition(component, FPMultiply(E(), Attribute(component), scale, Instruction::FP32));
    }
    Function* function = ToOptimizedSsa();
    std::int32_t banks = 0;
    ASSERT_EQ(MotionPrevious::Run(function->Blocks, resources_, usage_, banks), 15);

    std::vector<std::int32_t> userComponents;
    std::int32_t attributeLoads = 0;
    const Operation* last = nullptr;
    for (BasicBlock* block : function->Blocks)
    {
        for (INode* node : block->Operations)
        {
            const auto* operation = NodeCast<Operation>(node);
            if (!operation)
            {
                continue;
            }
            if (operation->Inst == Instruction::Load && operation->StorageKind == StorageKind::Input)
            {
                attributeLoads++;
            }
            // Source 0 of an output store is the variable. A user output then has its location and
            // component, while a position store has the component at once, hence source 2 here
            // against source 1 there. The operand pointers are compared, so both stores must share
            // the operand.
            if (operation->Inst == Instruction::Store && operation->GetSource(0)->Value ==
                                                             static_cast<std::int32_t>(IoVariable::UserDefined))
            {
                ASSERT_TRUE(MotionPrevious::IsPositionStore(last));
                EXPECT_EQ(operation->GetSource(1)->Value, 15);
                EXPECT_EQ(operation->GetSource(2), last->GetSource(1));
                userComponents.push_back(operation->GetSource(2)->Value);
            }
            // Set at the end so that the checks above see the operation before the current one.
            // Phis are skipped and leave it alone.
            last = operation;
        }
    }
    EXPECT_EQ(userComponents, (std::vector<std::int32_t>{0, 1, 2, 3}));
    // The vertex attributes are shared by both computations.
    EXPECT_EQ(attributeLoads, 4);
}

// Without a free location, a position store or a redirected bank the pass must answer -1 and leave
// the program as it was; the dump, the usage mask and banks are checked for that.
TEST_F(MotionPreviousTest, NothingChangesWithoutAFreeLocationAPositionOrARedirectedBank)
{
    struct Case
    {
        const char* Name;
        std::uint32_t UsedOutputs;
        // Locations that fog, colours and texture coordinates took.
        std::uint32_t FixedFunctionOutputs;
        bool StorePosition;
        std::int32_t Slot;
        std::int32_t Location;
    };
    // The highest location free in both masks wins: 0x0003 used and 0xC000 taken by fixed outputs
    // leave 2 to 13, so 13 is chosen.
    const Case cases[] = {
        {"every location used", 0xFFFF, 0, true, 5, -1},
        {"locations 0 to 14 used", 0x7FFF, 0, true, 5, 15},
        {"only location 3 free", 0xFFFF & ~(1u << 3), 0, true, 5, 3},
        {"fog at 15, a colour at 14", 0x0003, 0xC000, true, 5, 13},
        {"locations 0 to 14 used, fog at 15", 0x7FFF, 0x8000, true, 5, -1},
        {"banks 0 to 2 only", 0, 0, true, 2, -1},
        {"bank 17 is not redirected", 0, 0, true, 17, -1},
        {"no position store", 0, 0, false, 5, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        context_ = std::make_unique<EmitterContext>();
        usage_ = AttributeUsage(accessor_);
        usage_.UsedOutputAttributes = c.UsedOutputs;
        usage_.FixedFunctionOutputAttributes = c.FixedFunctionOutputs;
        Operand* value = FPAdd(E(), Attribute(0), Cb(c.Slot, 1), Instruction::FP32);
        if (c.StorePosition)
        {
            StorePosition(0, value);
        }
        else
        {
            Store(E(), StorageKind::Output, IoVariable::UserDefined, C(0), C(0), value);
        }
        Function* function = ToOptimizedSsa();
        const std::string before = KorvaneTest::IrDump().Function(*function);

        std::int32_t banks = -1;
        std::int32_t location = MotionPrevious::Run(function->Blocks, resources_, usage_, banks);
        EXPECT_EQ(location, c.Location);
        if (location < 0)
        {
            EXPECT_EQ(banks, 0);
            EXPECT_EQ(usage_.UsedOutputAttributes, c.UsedOutputs);
            EXPECT_EQ(KorvaneTest::IrDump().Function(*function), before);
        }
        else
        {
            EXPECT_EQ(banks, 1 << c.Slot);
            EXPECT_EQ(usage_.UsedOutputAttributes, c.UsedOutputs | (1u << location));
        }
    }
}

// A phi whose source is a bank operand itself (copies folded into it) reads
// the previous slot in the clone.
TEST_F(MotionPreviousTest, ClonedPhiReadsPreviousBankOperandsItMergesDirectly)
{
    // Built by hand so that the phi has bank operands as direct sources, one redirected and one
    // not.
    BasicBlock entry;
    BasicBlock left;
    BasicBlock right;
    BasicBlock join;
    Operand* condition = OperandHelper::Local();
    entry.Operations.AddLast(NewOperation(Instruction::Copy, condition, {C(-1)}));
    Operand* merged = OperandHelper::Local();
    auto* phi = Quelmar::Common::New<PhiNode>(merged);
    phi->AddSource(&left, Cb(8, 2));
    phi->AddSource(&right, Cb(0, 2));
    join.Operations.AddLast(phi);
    join.Operations.AddLast(NewOperation(Instruction::Store, StorageKind::Output, nullptr,
                                         {C(static_cast<std::int32_t>(IoVariable::Position)), C(0), merged}));

    BasicBlock* blocks[] = {&entry, &left, &right, &join};
    std::int32_t banks = 0;
    ASSERT_EQ(MotionPrevious::Run(blocks, resources_, usage_, banks), 15);
    EXPECT_EQ(banks, 1 << 8);

    INode* first = join.Operations.First()->Value;
    INode* second = join.Operations.First()->Next()->Value;
    ASSERT_EQ(first, phi);
    const auto* clone = NodeCast<PhiNode>(second);
    ASSERT_NE(clone, nullptr);
    ASSERT_EQ(clone->Sources().size(), 2u);
    EXPECT_EQ(clone->Sources()[0].Block, &left);
    EXPECT_EQ(clone->Sources()[0].Value->Type, OperandType::ConstantBuffer);
    // 8 + 15 = 23; the word within the bank stays 2.
    EXPECT_EQ(clone->Sources()[0].Value->GetCbufSlot(), 23);
    EXPECT_EQ(clone->Sources()[0].Value->GetCbufOffset(), 2);
    // Bank 0 is not redirected, so the clone takes the same operand as the original.
    EXPECT_EQ(clone->Sources()[1].Value, phi->Sources()[1].Value);
    // The original keeps reading bank 8.
    EXPECT_EQ(phi->Sources()[0].Value->GetCbufSlot(), 8);
}

} // namespace
