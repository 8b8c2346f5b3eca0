/*
 * Runs single shader transform passes over small blocks of operations built by hand and checks
 * what is left of them. A test fills the fixture's block_, sets the flags, stage, language or
 * accessor values that the pass looks at, calls Run with the pass type and reads the result back
 * through Operations(). The table-driven tests go through their rows on one fixture, so they clear
 * the block and set again what the rows vary. Where the shape of the operations says too little,
 * an interpreter executes the rewritten block and the values are compared.
 */
#include "TransformFixture.h"

#include "support/WarpInterpreter.h"

#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/DrawParametersReplace.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/ForcePreciseEnable.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/SharedAtomicSignedCas.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/ShufflePass.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/VectorComponentSelect.h"

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using namespace Quelmar::Graphics::Shader::Translation::Transforms;
using Quelmar::Graphics::Shader::Translation::FeatureFlags;
using Quelmar::Graphics::Shader::Translation::TargetLanguage;

class TransformPassesTest : public KorvaneTest::TransformFixture
{
};

// Constant operands hold a 32-bit integer, so the float goes in by its bit pattern: 1.0f is stored
// as 0x3F800000, not as 1.
Operand* ConstF(float value)
{
    return OperandHelper::Const(std::bit_cast<std::int32_t>(value));
}

TEST_F(TransformPassesTest, DrawParametersAreNotedForReadsOfTheirWords)
{
    // A read is noted for slot 0, offsets 400 to 402, in the vertex stage. The rows that expect no
    // note break one of these conditions at a time, with 399 and 403 as the offsets just outside
    // the range.
    struct Case
    {
        ShaderStage Stage;
        std::int32_t Slot;
        std::int32_t Offset;
        bool Noted;
    };
    const Case cases[] = {
        {ShaderStage::Vertex, 0, 400, true},    {ShaderStage::Vertex, 0, 401, true},
        {ShaderStage::Vertex, 0, 402, true},    {ShaderStage::Vertex, 0, 403, false},
        {ShaderStage::Vertex, 0, 399, false},   {ShaderStage::Vertex, 1, 400, false},
        {ShaderStage::Fragment, 0, 401, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("c" + std::to_string(c.Slot) + "[" + std::to_string(c.Offset) + "] in " +
                     Quelmar::Common::EnumToString(c.Stage));
        block_.Operations.Clear();
        // features_ outlives a row. Without this reset, the flag set by the first row would still
        // be there in the rows that expect none.
        features_ = FeatureFlags::None;
        stage_ = c.Stage;
        // The read is the second source of an addition.
        Operation* add = Add(NewOperation(Instruction::Add, OperandHelper::Local(),
                                          {OperandHelper::Const(1), OperandHelper::Cbuf(c.Slot, c.Offset)}));
        Run<DrawParametersReplace>();
        EXPECT_EQ(HasFlag(features_, FeatureFlags::DrawParameters), c.Noted);
        // The flag is all that may change: the block still holds the same single addition, and its
        // second source still names the same constant buffer word.
        ASSERT_EQ(Operations().size(), 1u);
        EXPECT_EQ(Operations()[0], add);
        EXPECT_EQ(add->GetSource(1)->Value, OperandHelper::Cbuf(c.Slot, c.Offset)->Value);
    }
}

TEST_F(TransformPassesTest, ForcePreciseMarksTheSumOfOneOverXPlusConstant)
{
    // The first row meets every condition for the mark. Each later row changes exactly one field
    // of it, so a failing row points at the condition that the pass got wrong.
    struct Case
    {
        const char* Name;
        float Dividend;
        bool ConstantSecond; // x + c, else c + x
        bool ConstantAddend;
        bool ReducedPrecision;
        ShaderStage Stage;
        bool Marked;
    };
    const Case cases[] = {
        {"1/(x+0.5)", 1.0f, true, true, true, ShaderStage::Fragment, true},
        {"2/(x+0.5)", 2.0f, true, true, true, ShaderStage::Fragment, false},
        {"1/(x+y)", 1.0f, true, false, true, ShaderStage::Fragment, false},
        {"1/(0.5+x)", 1.0f, false, true, true, ShaderStage::Fragment, false},
        {"full precision host", 1.0f, true, true, false, ShaderStage::Fragment, false},
        {"vertex program", 1.0f, true, true, true, ShaderStage::Vertex, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        block_.Operations.Clear();
        stage_ = c.Stage;
        accessor_.ReducedPrecision = c.ReducedPrecision;
        Operand* x = OperandHelper::Local();
        // In the x + y row the addend is a local that a Copy fills with 0.5. The sum is the same
        // number as in the first row, but its source is no longer a constant operand, and that
        // must be enough to leave it unmarked.
        Operand* other = c.ConstantAddend ? ConstF(0.5f) : OperandHelper::Local();
        Add(NewOperation(Instruction::Copy, x, {ConstF(3.0f)}));
        if (!c.ConstantAddend)
        {
            Add(NewOperation(Instruction::Copy, other, {ConstF(0.5f)}));
        }
        Operand* sum = OperandHelper::Local();
        Operation* add = Add(NewOperation(Instruction::Add | Instruction::FP32, sum,
                                          {c.ConstantSecond ? x : other, c.ConstantSecond ? other : x}));
        // The sum is the second source, which is the divisor. With the dividend 1 this is the 1 /
        // (x + c) shape that the pass looks for.
        Operation* divide = Add(NewOperation(Instruction::Divide | Instruction::FP32, OperandHelper::Local(),
                                             {ConstF(c.Dividend), sum}));
        Run<ForcePreciseEnable>();
        EXPECT_EQ(add->ForcePrecise, c.Marked);
        // The mark belongs to the addition that feeds the divisor. The division itself stays
        // unmarked in every row.
        EXPECT_FALSE(divide->ForcePrecise);
    }
}

TEST_F(TransformPassesTest, SignedSharedAtomicsBecomeCasHelpersOffSpirv)
{
    // The rewrite needs a signed operation, shared memory and GLSL all together. The last three
    // rows each drop one of them, by an unsigned maximum, a storage buffer and SPIR-V.
    struct Case
    {
        Instruction Inst;
        StorageKind Kind;
        TargetLanguage Language;
        bool Rewritten;
    };
    const Case cases[] = {
        {Instruction::AtomicMaxS32, StorageKind::SharedMemory, TargetLanguage::Glsl, true},
        {Instruction::AtomicMinS32, StorageKind::SharedMemory, TargetLanguage::Glsl, true},
        {Instruction::AtomicMaxU32, StorageKind::SharedMemory, TargetLanguage::Glsl, false},
        {Instruction::AtomicMaxS32, StorageKind::StorageBuffer, TargetLanguage::Glsl, false},
        {Instruction::AtomicMaxS32, StorageKind::SharedMemory, TargetLanguage::Spirv, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Quelmar::Common::EnumToString(c.Inst) + " " + Quelmar::Common::EnumToString(c.Kind) +
                     " " + Quelmar::Common::EnumToString(c.Language));
        block_.Operations.Clear();
        features_ = FeatureFlags::SharedMemory;
        language_ = c.Language;
        Operand* old = OperandHelper::Local();
        // The sources are the memory id 0, the word index 2 and the operand -7. The interpreter
        // below seeds the same id and word.
        Add(NewOperation(c.Inst, c.Kind, old,
                         {OperandHelper::Const(0), OperandHelper::Const(2), OperandHelper::Const(-7)}));
        // The copy gives the atomic's result a reader, so the interpreted value shows that later
        // uses still receive it once a call produces it.
        Operand* copy = OperandHelper::Local();
        Add(NewOperation(Instruction::Copy, copy, {old}));
        Run<SharedAtomicSignedCas>();

        EXPECT_EQ(Operations()[0]->Inst == Instruction::Call, c.Rewritten);
        if (!c.Rewritten)
        {
            continue;
        }
        EXPECT_EQ(old->Assignment, Operations()[0]);
        KorvaneTest::IrInterpreter interpreter;
        // Word 2 starts at 5. A signed maximum with -7 leaves 5 and a signed minimum stores -7.
        // Compared as unsigned, -7 is 0xFFFFFFF9 and the larger of the two, so the results would
        // swap and both rows would fail. The copy must hold 5 either way, since an atomic returns
        // the value from before the operation.
        interpreter.SetMemoryWord(StorageKind::SharedMemory, 0, 2, 5);
        Interpret(interpreter);
        EXPECT_EQ(interpreter.Value32(copy), 5u);
        EXPECT_EQ(interpreter.MemoryWord(StorageKind::SharedMemory, 0, 2),
                  c.Inst == Instruction::AtomicMaxS32 ? 5u : static_cast<std::uint32_t>(-7));
    }
}

// A guest shuffle: its result and in-range flag.
struct GuestShuffle
{
    Operation* Op;
    Operand* Result;
    Operand* Valid;
};

// Argument 0 is the value a lane offers and argument 1 the lane it wants to read. The operation
// has two destinations, the result first and the in-range flag second. It is not put in a block
// here, so a caller can add it or keep it aside as a reference.
GuestShuffle NewShuffle(Instruction inst, Operand* mask)
{
    Operand* result = OperandHelper::Local();
    Operand* valid = OperandHelper::Local();
    Operand* dests[] = {result, valid};
    Operand* sources[] = {OperandHelper::Argument(0), OperandHelper::Argument(1), mask};
    return {Quelmar::Common::New<Operation>(inst, 0, dests, sources), result, valid};
}

TEST_F(TransformPassesTest, FullWarpShuffleOnA32LaneHostStaysNative)
{
    features_ = FeatureFlags::Shuffle;
    accessor_.SubgroupSize = 32;
    GuestShuffle shuffle = NewShuffle(Instruction::Shuffle, OperandHelper::Const(31));
    // The pass rewrites the first shuffle, so an identical one is kept out of the block.
    // Interpreting it gives the guest's own answer to compare with.
    GuestShuffle reference = NewShuffle(Instruction::Shuffle, OperandHelper::Const(31));
    Add(shuffle.Op);
    Run<ShufflePass>();

    std::vector<Operation*> after = Operations();
    // Of the four operations, the one at index 1 is the host shuffle, which takes just the value
    // and the lane because the mask is gone. Index 2 sets the in-range flag and index 3 the
    // result. The pass relinks both guest locals to these operations, so their existing uses need
    // no change.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[1]->Inst, Instruction::Shuffle);
    EXPECT_EQ(after[1]->SourcesCount(), 2);
    EXPECT_EQ(shuffle.Result->Assignment, after[3]);
    EXPECT_EQ(shuffle.Valid->Assignment, after[2]);
    // The list still holds just the program's own function, so no helper was created.
    EXPECT_EQ(functions_.size(), 1u);

    // Lanes 0, 7 and 31 exist in a 32-lane warp, while 32 and 100 lie past its end. The last two
    // check that the rewritten code also agrees with the guest when the lane is out of range.
    for (std::uint32_t lane : {0u, 7u, 31u, 32u, 100u})
    {
        SCOPED_TRACE("source lane " + std::to_string(lane));
        KorvaneTest::WarpInterpreter expected(32);
        KorvaneTest::WarpInterpreter actual(32);
        for (std::int32_t i = 0; i < 32; i++)
        {
            // Each lane offers 500 plus its own number, so a value tells which lane it was read
            // from: 507 can only be lane 7's.
            std::vector<std::uint64_t> arguments{500u + static_cast<std::uint32_t>(i), lane};
            expected.Lane(i).EntryArguments = arguments;
            actual.Lane(i).EntryArguments = arguments;
        }
        std::vector<Operation*> referenceList{reference.Op};
        expected.RunOperations(referenceList);
        actual.RunOperations(after);
        for (std::int32_t i = 0; i < 32; i++)
        {
            EXPECT_EQ(actual.Lane(i).Value(shuffle.Result), expected.Lane(i).Value(reference.Result));
            // The flags are compared as zero or not zero, so the two forms may use different words
            // for true.
            EXPECT_EQ(actual.Lane(i).Value(shuffle.Valid) != 0, expected.Lane(i).Value(reference.Valid) != 0);
        }
    }

    // The host shuffle it made has one destination and is left alone.
    Run<ShufflePass>();
    EXPECT_EQ(Operations().size(), 4u);
}

TEST_F(TransformPassesTest, OtherShufflesCallTheirHelper)
{
    // The mask is 31 in every row. The first row fails the native case by its 64 lanes, the second
    // by holding the mask in a register. The other three modes need their helper even with a
    // constant mask on 32 lanes.
    struct Case
    {
        const char* Name;
        Instruction Inst;
        bool ConstantMask;
        std::int32_t SubgroupSize;
        const char* Helper;
    };
    const Case cases[] = {
        {"clamp 31 on 64 lanes", Instruction::Shuffle, true, 64, "Shuffle"},
        {"clamp in a register", Instruction::Shuffle, false, 32, "Shuffle"},
        {"down", Instruction::ShuffleDown, true, 32, "ShuffleDown"},
        {"up", Instruction::ShuffleUp, true, 32, "ShuffleUp"},
        {"xor", Instruction::ShuffleXor, true, 32, "ShuffleXor"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        block_.Operations.Clear();
        features_ = FeatureFlags::Shuffle;
        accessor_.SubgroupSize = c.SubgroupSize;
        Operand* mask = c.ConstantMask ? OperandHelper::Const(31) : OperandHelper::Local();
        if (!c.ConstantMask)
        {
            Add(NewOperation(Instruction::Copy, mask, {OperandHelper::Const(31)}));
        }
        GuestShuffle shuffle = NewShuffle(c.Inst, mask);
        Add(shuffle.Op);
        Run<ShufflePass>();

        Operation* call = Operations().back();
        ASSERT_EQ(call->Inst, Instruction::Call);
        // The five sources are the helper's id, the value, the source lane, the mask and the
        // in-range flag. The flag was a destination of the guest shuffle and is now passed as an
        // argument, while the result remains the destination of the call.
        ASSERT_EQ(call->SourcesCount(), 5);
        std::int32_t id = call->GetSource(0)->Value;
        // The id is an index into functions_, where entry 0 is the program itself, so a helper's
        // id is at least 1. The assertion also guards the indexing on the next line.
        ASSERT_TRUE(id >= 1 && static_cast<std::size_t>(id) < functions_.size());
        EXPECT_EQ(functions_[static_cast<std::size_t>(id)]->Name, c.Helper);
        EXPECT_EQ(call->GetSource(3), mask);
        EXPECT_EQ(call->GetSource(4), shuffle.Valid);
        EXPECT_EQ(call->Dest(), shuffle.Result);
        EXPECT_EQ(shuffle.Result->Assignment, call);
    }
}

TEST_F(TransformPassesTest, ShufflesRunOnlyWhenUsed)
{
    // With the Shuffle flag absent the pass has to leave the block alone, even though a shuffle is
    // in it.
    features_ = FeatureFlags::None;
    GuestShuffle shuffle = NewShuffle(Instruction::ShuffleXor, OperandHelper::Const(31));
    Add(shuffle.Op);
    Run<ShufflePass>();
    EXPECT_EQ(Operations()[0], shuffle.Op);
    EXPECT_FALSE(VectorComponentSelect::IsEnabled(accessor_, ShaderStage::Fragment, TargetLanguage::Glsl,
                                                  FeatureFlags::None));
}

// Run directly (no host enables it): a load of a vector component chosen at
// run time becomes one load per component and selects, with the same value.
TEST_F(TransformPassesTest, VectorComponentSelectLoadsEveryComponent)
{
    // The context built below holds only a pointer to this manager, so it has to stay alive until
    // the pass has run.
    Quelmar::Graphics::Shader::Translation::ResourceManager resources(
        ShaderStage::Fragment, accessor_, Quelmar::Graphics::Shader::Translation::ResourceReservations());
    Operand* selector = OperandHelper::Local();
    Operand* value = OperandHelper::Local();
    // The selector is copied from an entry argument, so the pass cannot know its value and one
    // rewritten block can be tried with all four components.
    Add(NewOperation(Instruction::Copy, selector, {OperandHelper::Argument(0)}));
    Operation* load = Add(NewOperation(
        Instruction::Load, StorageKind::ConstantBuffer, value,
        {OperandHelper::Const(0), OperandHelper::Const(SupportBuffer::ViewportInverseField), selector}));
    auto context = Context();
    context.ResourceManager = &resources;
    // The pass is given the list node of the load, which is the last one because the load was
    // added last.
    VectorComponentSelect::RunPass(context, block_.Operations.Last());

    std::vector<Operation*> after = Operations();
    // These are the selector's copy, four component loads, two operations for each of three
    // selects, and the old load: 12 in all.
    ASSERT_EQ(after.size(), 1u + 4 + 3 * 2 + 1);
    EXPECT_EQ(after.back(), load);
    // The old load is turned into a copy of the selected value instead of being removed, so value
    // keeps its assignment and its readers stay linked.
    EXPECT_EQ(load->Inst, Instruction::Copy);
    EXPECT_EQ(value->Assignment, load);
    for (std::uint32_t component = 0; component < 4; component++)
    {
        KorvaneTest::IrInterpreter interpreter;
        for (std::uint32_t i = 0; i < 4; i++)
        {
            // Component i lies 4 * i bytes into the field and holds 100 + i, so selector 2 must
            // give 102.
            interpreter.SetUniformWord(
                0, SupportBuffer::ViewportInverseOffset + 4 * static_cast<std::int32_t>(i), 100 + i);
        }
        interpreter.EntryArguments = {component};
        interpreter.RunOperations(after);
        EXPECT_EQ(interpreter.Value32(value), 100 + component);
    }
}

} // namespace
