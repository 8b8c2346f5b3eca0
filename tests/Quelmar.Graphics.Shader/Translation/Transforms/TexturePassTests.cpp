/*
 * Checks a pass that adapts texture operations to the host: texel fetches and size queries are
 * corrected for the render scale, gathers get a small coordinate bias, and texel offsets known
 * only at run time become coordinate arithmetic. A test calls Reset first, since it creates block_
 * and resources_, then declares textures with Binding, emits operations with Input and AddTexture,
 * and lets RunPass edit the block. Where values matter, Prepare supplies inputs and texture sizes
 * and Interpret runs the functions, so that the coordinates reaching the sample can be compared
 * with values computed here.
 */
#include "support/FakeGpuAccessor.h"
#include "support/IrDump.h"
#include "support/IrInterpreter.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/TexturePass.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/TexturePassScaleIndices.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Transforms::TexturePass;
using Transforms::TexturePassScaleIndices;

namespace
{

std::uint32_t F(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// Source values reach the tests as 64 bits; a float sits in the low 32.
float AsF(std::uint64_t bits)
{
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits));
}

Operand* C(std::int32_t value)
{
    return OperandHelper::Const(value);
}

// One function of one block, with its own resource manager and helper
// functions; the pass runs over the block as the pipeline runs it.
class TexturePassTest : public ::testing::Test
{
public:
    Quelmar::Common::Arena arena_;
    Quelmar::Common::ArenaScope scope_{arena_};
    KorvaneTest::FakeGpuAccessor accessor_;
    ShaderStage stage_ = ShaderStage::Compute;
    std::unique_ptr<ResourceManager> resources_;
    // Entry 0 is the main function, and a call names a function by its index here. Helpers made by
    // the pass are added behind it, so the size shows how many were made.
    std::vector<Function*> functions_;
    std::unique_ptr<HelperFunctionManager> helpers_;
    BasicBlock* block_ = nullptr;
    FeatureFlags features_ = FeatureFlags::None;
    // Null makes the pass write image scale indices at once; otherwise they are collected here and
    // written by Resolve.
    TexturePassScaleIndices* scaleIndices_ = nullptr;

    // Starts a program from nothing and must precede the other helpers. functions_ gets its one
    // entry before helpers_ is built on it, so helper functions are numbered from 1. accessor_
    // keeps its settings, so a test that varies GatherBiasPrecision has to set it for each case.
    void Reset(ShaderStage stage)
    {
        stage_ = stage;
        resources_ = std::make_unique<ResourceManager>(stage, accessor_, ResourceReservations());
        functions_.assign(1, nullptr);
        helpers_ = std::make_unique<HelperFunctionManager>(functions_, stage);
        block_ = Quelmar::Common::New<BasicBlock>();
        functions_[0] = Quelmar::Common::New<Function>(std::vector<BasicBlock*>{block_}, "main", false, 0, 0);
    }

    // Declares a texture, or an image when inst is an image operation. The order of calls matters
    // to the render scale tests, whose index counts the textures declared so far.
    std::int32_t Binding(SamplerType type, std::int32_t handle, std::int32_t arrayLength = 1,
                         Instruction inst = Instruction::TextureSample)
    {
        return resources_
            ->GetTextureOrImageBinding(inst, type, TextureFormat::Unknown, TextureFlags::None, 2, handle,
                                       arrayLength, false)
            .Binding;
    }

    // An input value the program reads (local memory word `word`).
    Operand* Input(std::int32_t word)
    {
        // Loading from memory keeps the value unknown to the pass, which treats constant offsets
        // differently. Memory 1 is filled by Prepare, while Observe writes to memory 0, so results
        // do not overwrite inputs.
        Operand* dest = OperandHelper::Local();
        block_->Operations.AddLast(NewOperation(Instruction::Load, StorageKind::LocalMemory, dest, {C(1), C(word)}));
        return dest;
    }

    TextureOperation* AddTexture(Instruction inst, SamplerType type, TextureFlags flags, std::int32_t binding,
                                 std::int32_t index, std::vector<Operand*> sources, std::int32_t destCount = 1)
    {
        std::vector<Operand*> dests;
        for (std::int32_t i = 0; i < destCount; i++)
        {
            dests.push_back(OperandHelper::Local());
        }
        auto* texture = Quelmar::Common::New<TextureOperation>(inst, type, TextureFormat::Unknown, flags, 0, binding,
                                                               index, dests, sources);
        block_->Operations.AddLast(texture);
        return texture;
    }

    // Gives a value a user, which must stay connected when the pass replaces the operation that
    // made it, and puts the value where a test can read it.
    void Observe(std::int32_t word, Operand* value)
    {
        block_->Operations.AddLast(
            NewOperation(Instruction::Store, StorageKind::LocalMemory, nullptr, {C(0), C(word), value}));
    }

    // Runs the pass over the block; checks that no node it inserted is
    // visited again.
    void RunPass()
    {
        TransformContext context;
        context.HelperFunctionManager = helpers_.get();
        context.Blocks = std::span<BasicBlock* const>(&block_, 1);
        context.ResourceManager = resources_.get();
        context.GpuAccessor = &accessor_;
        context.Stage = stage_;
        context.UsedFeatures = &features_;
        context.ScaleIndices = scaleIndices_;
        ASSERT_TRUE(TexturePass::IsEnabled(accessor_, stage_, TargetLanguage::Spirv, features_));
        // The pass answers with the node to go on from. What it inserted ahead of that node is
        // skipped by continuing at next->Next(), so the calls and size queries it added are not
        // rewritten in turn.
        for (BasicBlock::Node* node = block_->Operations.First(); node; node = node->Next())
        {
            if (NodeCast<Operation>(node->Value))
            {
                BasicBlock::Node* next = TexturePass::RunPass(context, node);
                // A different node means that the operation was replaced. The new one must carry
                // no offset flag; with one it would still need the lowering that was just done.
                if (next != node)
                {
                    const auto* sample = NodeCast<TextureOperation>(next->Value);
                    ASSERT_NE(sample, nullptr);
                    EXPECT_FALSE(HasFlag(sample->Flags, TextureFlags::Offset));
                    EXPECT_FALSE(HasFlag(sample->Flags, TextureFlags::Offsets));
                }
                node = next;
            }
        }
    }

    // Lists matches in block order, which tests rely on when they index the result.
    std::vector<TextureOperation*> Textures(Instruction inst) const
    {
        std::vector<TextureOperation*> found;
        for (INode* node : block_->Operations)
        {
            auto* texture = NodeCast<TextureOperation>(node);
            if (texture && texture->Inst == inst)
            {
                found.push_back(texture);
            }
        }
        return found;
    }

    std::vector<Operation*> Calls() const
    {
        std::vector<Operation*> found;
        for (INode* node : block_->Operations)
        {
            auto* operation = NodeCast<Operation>(node);
            if (operation && operation->Inst == Instruction::Call)
            {
                found.push_back(operation);
            }
        }
        return found;
    }

    // Nine levels of 256 >> level texels in every dimension; Lod answers
    // `lod`.
    void Prepare(KorvaneTest::IrInterpreter& interpreter, const std::vector<std::uint32_t>& inputs, float lod = 0)
    {
        interpreter.SetMemoryWords(StorageKind::LocalMemory, 1, inputs);
        interpreter.TextureResult = [lod](const KorvaneTest::IrInterpreter::TextureCall& call, std::int32_t) {
            // Index 3 of a size query is answered with the number of levels, here 9. The last
            // level is therefore 8, and a level beyond the range is clamped to it.
            if (call.Inst == Instruction::TextureQuerySize && call.Index == 3)
            {
                return std::uint64_t{9};
            }
            if (call.Inst == Instruction::TextureQuerySize)
            {
                // The level is the last source: level 3 gives 256 >> 3 = 32. From 8 on the answer
                // is 1, which also keeps the shift in range for a huge level.
                std::uint64_t level = call.Sources.back();
                return level < 8 ? std::uint64_t{256} >> level : std::uint64_t{1};
            }
            // The level goes back as the bits of a float. Samples return 0, since the tests look
            // at the sources they receive.
            return call.Inst == Instruction::Lod ? std::uint64_t{F(lod)} : std::uint64_t{0};
        };
    }

    void Interpret(KorvaneTest::IrInterpreter& interpreter)
    {
        // The block needs its Return before it can be run, so call this once per Reset and after
        // RunPass.
        block_->Operations.AddLast(NewOperation(Instruction::Return, nullptr, {}));
        interpreter.RunFunctions(functions_);
    }

    static void SetRenderScale(KorvaneTest::IrInterpreter& interpreter, std::int32_t entry, float scale)
    {
        // Entries lie FieldSize apart, so entry 2 starts 2 * FieldSize past the first scale.
        interpreter.SetUniformWord(0, SupportBuffer::GraphicsRenderScaleOffset + SupportBuffer::FieldSize * entry,
                                   F(scale));
    }
};

// Two calls, one for x and one for y, must feed a rewritten fetch, and both go to a single helper.
// Whole-texel accesses to singly bound 2D or 2D array textures from compute, fragment and vertex
// programs qualify; the cases with 0 each break one of these conditions.
TEST_F(TexturePassTest, TexelFetchesOfScaled2DTexturesCallTheScaleHelper)
{
    struct Case
    {
        const char* Name;
        ShaderStage Stage;
        Instruction Inst;
        SamplerType Type;
        TextureFlags Flags;
        std::int32_t ArrayLength;
        std::int32_t CallSources; // 0: not rewritten
    };
    const Case cases[] = {
        {"compute fetch", ShaderStage::Compute, Instruction::TextureSample, SamplerType::Texture2D,
         TextureFlags::IntCoords, 1, 3},
        {"fragment fetch", ShaderStage::Fragment, Instruction::TextureSample, SamplerType::Texture2D,
         TextureFlags::IntCoords, 1, 4},
        {"vertex fetch of a 2D array", ShaderStage::Vertex, Instruction::TextureSample,
         SamplerType::Texture2D | SamplerType::Array, TextureFlags::IntCoords | TextureFlags::LodLevel, 1, 3},
        {"compute image load", ShaderStage::Compute, Instruction::ImageLoad, SamplerType::Texture2D,
         TextureFlags::None, 1, 3},
        {"geometry fetch", ShaderStage::Geometry, Instruction::TextureSample, SamplerType::Texture2D,
         TextureFlags::IntCoords, 1, 0},
        {"tessellation fetch", ShaderStage::TessellationEvaluation, Instruction::TextureSample,
         SamplerType::Texture2D, TextureFlags::IntCoords, 1, 0},
        {"3D fetch", ShaderStage::Compute, Instruction::TextureSample, SamplerType::Texture3D,
         TextureFlags::IntCoords, 1, 0},
        {"normalised sample", ShaderStage::Compute, Instruction::TextureSample, SamplerType::Texture2D,
         TextureFlags::None, 1, 0},
        {"bindless fetch", ShaderStage::Compute, Instruction::TextureSample, SamplerType::Texture2D,
         TextureFlags::IntCoords | TextureFlags::Bindless, 1, 0},
        {"array of textures", ShaderStage::Compute, Instruction::TextureSample, SamplerType::Texture2D,
         TextureFlags::IntCoords, 4, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Reset(c.Stage);
        std::int32_t binding = Binding(c.Type, 8, c.ArrayLength, c.Inst);
        std::vector<Operand*> sources;
        // The source order is fixed: an array or bindless index, x and y, the layer, then the
        // level.
        if (c.ArrayLength != 1 || HasFlag(c.Flags, TextureFlags::Bindless))
        {
            sources.push_back(C(1));
        }
        sources.push_back(Input(0));
        sources.push_back(Input(1));
        if (HasFlag(c.Type, SamplerType::Array))
        {
            sources.push_back(C(0));
        }
        if (HasFlag(c.Flags, TextureFlags::LodLevel))
        {
            sources.push_back(C(0));
        }
        TextureOperation* fetch = AddTexture(c.Inst, c.Type, c.Flags, binding, 1, sources);
        // Kept as text because the pass edits operations in place; the cases with 0 must come out
        // the same.
        const std::string before = KorvaneTest::IrDump().Node(fetch);
        RunPass();

        std::vector<Operation*> calls = Calls();
        if (c.CallSources == 0)
        {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(KorvaneTest::IrDump().Node(fetch), before);
            EXPECT_EQ(functions_.size(), 1u);
            continue;
        }
        ASSERT_EQ(calls.size(), 2u);
        ASSERT_EQ(functions_.size(), 2u);
        EXPECT_EQ(functions_[1]->Name, "TexelFetchScale");
        for (std::int32_t i = 0; i < 2; i++)
        {
            EXPECT_EQ(calls[i]->SourcesCount(), c.CallSources);
            EXPECT_EQ(calls[i]->GetSource(0)->Value, 1);
            // The fetch itself stays and reads the calls' results in place of the old coordinates.
            EXPECT_EQ(fetch->GetSource(i), calls[i]->Dest());
            // The fourth source, 0 for x and 1 for y, tells a fragment helper which fragment
            // coordinate to use when the scale is negative.
            if (c.CallSources == 4)
            {
                EXPECT_EQ(calls[i]->GetSource(3)->Value, i);
            }
        }
    }
}

TEST_F(TexturePassTest, ScaledTexelCoordinatesMatchTheRenderScale)
{
    struct Case
    {
        ShaderStage Stage;
        float Scale;
        std::int32_t FragScaleCount; // vertex programs index past these
        std::int32_t TexturesBefore; // textures declared before the fetched one
    };
    const Case cases[] = {
        {ShaderStage::Compute, 1.0f, 0, 0},   {ShaderStage::Compute, 2.0f, 0, 0},
        {ShaderStage::Compute, 0.5f, 0, 2},   {ShaderStage::Fragment, 1.5f, 0, 1},
        {ShaderStage::Fragment, -2.0f, 0, 0}, {ShaderStage::Vertex, 3.0f, 4, 1},
        // The vertex entry lies past the array: the texture is not scaled.
        {ShaderStage::Vertex, 3.0f, 72, 0},
    };
    const std::uint32_t coords[] = {37, 100};
    const float fragCoord[] = {13.5f, 6.25f};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(Quelmar::Common::EnumToString(c.Stage)) + " scale " + std::to_string(c.Scale) +
                     " count " + std::to_string(c.FragScaleCount));
        Reset(c.Stage);
        for (std::int32_t i = 0; i < c.TexturesBefore; i++)
        {
            Binding(SamplerType::Texture2D, 100 + i);
        }
        std::int32_t binding = Binding(SamplerType::Texture2D, 8);
        TextureOperation* fetch = AddTexture(Instruction::TextureSample, SamplerType::Texture2D,
                                             TextureFlags::IntCoords | TextureFlags::LodLevel, binding, 1,
                                             {Input(0), Input(1), C(0)});
        RunPass();

        KorvaneTest::IrInterpreter interpreter;
        Prepare(interpreter, {coords[0], coords[1]});
        interpreter.SetUniformWord(0, SupportBuffer::FragmentRenderScaleCountOffset,
                                   static_cast<std::uint32_t>(c.FragScaleCount));
        // Textures are numbered from entry 1 in declaration order, and a vertex program's come
        // after the fragment ones. Count 4 with one texture before gives 1 + 1 + 4 = 6; count 72
        // gives 73, past the array.
        const std::int32_t entry = 1 + c.TexturesBefore + (c.Stage == ShaderStage::Vertex ? c.FragScaleCount : 0);
        // Writing a scale past the array would overwrite whatever follows it in the buffer.
        if (entry < SupportBuffer::RenderScaleCount)
        {
            SetRenderScale(interpreter, entry, c.Scale);
        }
        // Every other entry holds a scale that would show if it were read.
        SetRenderScale(interpreter, 0, 7.0f);
        interpreter.SetInput(IoVariable::FragmentCoord, {0}, F(fragCoord[0]));
        interpreter.SetInput(IoVariable::FragmentCoord, {1}, F(fragCoord[1]));
        Interpret(interpreter);

        ASSERT_EQ(interpreter.TextureCalls().size(), 1u);
        const auto& call = interpreter.TextureCalls()[0];
        EXPECT_EQ(call.Operation, fetch);
        for (std::int32_t i = 0; i < 2; i++)
        {
            auto coord = static_cast<std::int32_t>(coords[i]);
            std::int32_t expected = coord;
            if (entry < SupportBuffer::RenderScaleCount && c.Scale != 1.0f)
            {
                // A negative scale adds the fragment's place within its scaled texel. For -2 and
                // x: 13.5 - 2 * floor(6.75) = 1.5, and 37 * 2 + 1.5 = 75.5 gives 75; for y: 6.25 -
                // 6 = 0.25, and 200.25 gives 200.
                if (c.Scale < 0)
                {
                    float negScale = -c.Scale;
                    float inside = fragCoord[i] - negScale * std::floor(fragCoord[i] / negScale);
                    expected = static_cast<std::int32_t>(static_cast<float>(coord) * negScale + inside);
                }
                else
                {
                    // Cut to whole texels: 37 * 0.5 = 18.5 gives 18 and 37 * 1.5 = 55.5 gives 55.
                    expected = static_cast<std::int32_t>(static_cast<float>(coord) * c.Scale);
                }
            }
            EXPECT_EQ(static_cast<std::int32_t>(call.Sources[static_cast<std::size_t>(i)]), expected) << "coord " << i;
        }
    }
}

// Components 0 and 1 are the width and height of the scaled texture and are divided by the scale,
// 256 / 2 = 128. Component 2, the layer count, does not depend on it and gets no call.
TEST_F(TexturePassTest, WidthAndHeightQueriesAreUnscaledForTheirUsers)
{
    for (std::int32_t component : {0, 1, 2})
    {
        SCOPED_TRACE("component " + std::to_string(component));
        Reset(ShaderStage::Fragment);
        std::int32_t binding = Binding(SamplerType::Texture2D | SamplerType::Array, 8);
        TextureOperation* query = AddTexture(Instruction::TextureQuerySize, SamplerType::Texture2D | SamplerType::Array,
                                             TextureFlags::None, binding, component, {C(0)});
        Operand* size = query->Dest();
        // Two users, to see that both are moved to the unscaled size.
        Observe(0, size);
        Observe(1, size);
        RunPass();

        std::vector<Operation*> calls = Calls();
        if (component == 2)
        {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]->GetSource(1), size); // the call reads the raw size
        // The raw size keeps one use, the call. Had the call's own source been replaced along with
        // the users, it would read its own result.
        EXPECT_EQ(size->Uses.Count(), 1u);

        KorvaneTest::IrInterpreter interpreter;
        Prepare(interpreter, {});
        SetRenderScale(interpreter, 1, -2.0f); // a negative scale unscales by its magnitude
        Interpret(interpreter);
        EXPECT_EQ(interpreter.MemoryWord(StorageKind::LocalMemory, 0, 0), 128u);
        EXPECT_EQ(interpreter.MemoryWord(StorageKind::LocalMemory, 0, 1), 128u);
    }
}

// The shift is 1 / (size * 2^(precision + 1)), so Steps is 8 for precision 2 and 512 for precision
// 8. A precision of zero or less turns the bias off.
TEST_F(TexturePassTest, GatherCoordinatesMoveByHalfASubTexelOfTheHostPrecision)
{
    struct Case
    {
        std::int32_t Precision;
        float Steps; // 0: unchanged
    };
    // 31 would wrap the shift to a whole texel; it is held at 23 bits.
    const Case cases[] = {{0, 0}, {-3, 0}, {2, 8}, {8, 512}, {31, 16777216}, {23, 16777216}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("precision " + std::to_string(c.Precision));
        Reset(ShaderStage::Fragment);
        accessor_.GatherBiasPrecision = c.Precision;
        std::int32_t binding = Binding(SamplerType::Texture2D, 8);
        AddTexture(Instruction::TextureSample, SamplerType::Texture2D, TextureFlags::Gather, binding, 0xF,
                   {Input(0), Input(1), C(1)});
        RunPass();

        KorvaneTest::IrInterpreter interpreter;
        Prepare(interpreter, {F(0.25f), F(0.75f)});
        Interpret(interpreter);
        const auto& calls = interpreter.TextureCalls();
        const auto& gather = calls.back();
        ASSERT_EQ(gather.Inst, Instruction::TextureSample);
        // Two size queries, for width and height, come ahead of a biased gather.
        EXPECT_EQ(calls.size(), c.Steps == 0 ? 1u : 3u);
        const float input[] = {0.25f, 0.75f};
        for (std::size_t i = 0; i < 2; i++)
        {
            // Precision 2 gives 0.25 + 1 / 2048 = 0.25048828125. At 23 the shift is 2^-32, too
            // small to change a float of this size, so the value stays and the number of calls
            // shows that the bias was applied.
            float expected = c.Steps == 0 ? input[i] : input[i] + 1.0f / (256.0f * c.Steps);
            EXPECT_EQ(AsF(gather.Sources[i]), expected) << "coord " << i;
        }
        EXPECT_EQ(gather.Sources[2], 1u); // the component stays
    }
}

// An offset in texels is divided by the size of the sampled level and added to the coordinate. The
// hard part is finding that level; the cases go through where it can come from and how it is
// limited.
TEST_F(TexturePassTest, OffsetsThatAreNotConstantsBecomeCoordinateArithmetic)
{
    struct Case
    {
        const char* Name;
        ShaderStage Stage;
        TextureFlags Flags;
        float Lod;           // what the Lod query answers
        float ExplicitLod;   // the level source, when the flags have one
        std::uint32_t Level; // level of the sizes the offsets divide
        bool IntCoords;
    };
    // The level is cut to a whole number and kept within 0 to 8: 2.0 plus the bias of 1.0 gives 3,
    // 3.5 gives 3, 20.0 gives 8 and -4.0 gives 0. Gathers and vertex samples without a level use
    // 0.
    const Case cases[] = {
        {"vertex sample at level 0", ShaderStage::Vertex, TextureFlags::Offset, 0, 0, 0, false},
        {"fragment sample at the computed level", ShaderStage::Fragment, TextureFlags::Offset, 2.0f, 0, 2, false},
        {"fragment sample at the computed level and its bias", ShaderStage::Fragment,
         TextureFlags::Offset | TextureFlags::LodBias, 2.0f, 0, 3, false},
        {"fragment sample at an explicit level", ShaderStage::Fragment, TextureFlags::Offset | TextureFlags::LodLevel,
         2.0f, 3.5f, 3, false},
        {"vertex sample past the last level", ShaderStage::Vertex, TextureFlags::Offset | TextureFlags::LodLevel, 0,
         20.0f, 8, false},
        {"vertex sample below level 0", ShaderStage::Vertex, TextureFlags::Offset | TextureFlags::LodLevel, 0, -4.0f,
         0, false},
        {"gather at level 0", ShaderStage::Fragment, TextureFlags::Offset | TextureFlags::Gather, 2.0f, 0, 0, false},
        {"texel fetch", ShaderStage::Geometry, TextureFlags::Offset | TextureFlags::IntCoords | TextureFlags::LodLevel,
         0, 0, 0, true},
    };
    const std::int32_t offsets[] = {3, -5};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Reset(c.Stage);
        std::int32_t binding = Binding(SamplerType::Texture2D, 8);
        // Sources stand in the order coordinates, level, offsets, bias, gather component, so the
        // offsets are taken from the middle and what follows moves up by two.
        std::vector<Operand*> sources = {Input(0), Input(1)};
        if (HasFlag(c.Flags, TextureFlags::LodLevel))
        {
            sources.push_back(c.IntCoords ? C(0) : OperandHelper::ConstF(c.ExplicitLod));
        }
        sources.push_back(Input(2));
        sources.push_back(Input(3));
        if (HasFlag(c.Flags, TextureFlags::LodBias))
        {
            sources.push_back(OperandHelper::ConstF(1.0f));
        }
        if (HasFlag(c.Flags, TextureFlags::Gather))
        {
            sources.push_back(C(2));
        }
        TextureOperation* old = AddTexture(Instruction::TextureSample, SamplerType::Texture2D, c.Flags, binding, 0xF,
                                           sources, 4);
        // Copied before the pass, which hands these operands over to a new operation; users of the
        // old one then need no change.
        std::vector<Operand*> dests(old->Dests().begin(), old->Dests().end());
        Observe(0, dests[3]);
        RunPass();

        std::vector<TextureOperation*> samples = Textures(Instruction::TextureSample);
        ASSERT_EQ(samples.size(), 1u);
        TextureOperation* sample = samples[0];
        EXPECT_NE(sample, old);
        EXPECT_EQ(sample->Flags, c.Flags & ~TextureFlags::Offset);
        EXPECT_EQ(sample->Index, 0xF);
        EXPECT_EQ(std::vector<Operand*>(sample->Dests().begin(), sample->Dests().end()), dests);
        EXPECT_EQ(sample->SourcesCount(), static_cast<std::int32_t>(sources.size()) - 2);
        // The host is asked for a level only when a fragment sample names none and is not a
        // gather; elsewhere it is given or taken as 0.
        EXPECT_EQ(Textures(Instruction::Lod).size(), c.Stage == ShaderStage::Fragment &&
                                                             !HasFlag(c.Flags, TextureFlags::LodLevel) &&
                                                             !HasFlag(c.Flags, TextureFlags::Gather)
                                                         ? 1u
                                                         : 0u);

        KorvaneTest::IrInterpreter interpreter;
        const float coords[] = {0.5f, 0.125f};
        const std::uint32_t intCoords[] = {40, 9};
        if (c.IntCoords)
        {
            Prepare(interpreter, {intCoords[0], intCoords[1], static_cast<std::uint32_t>(offsets[0]),
                                  static_cast<std::uint32_t>(offsets[1])}, c.Lod);
        }
        else
        {
            Prepare(interpreter, {F(coords[0]), F(coords[1]), static_cast<std::uint32_t>(offsets[0]),
                                  static_cast<std::uint32_t>(offsets[1])}, c.Lod);
        }
        Interpret(interpreter);
        const auto& call = interpreter.TextureCalls().back();
        ASSERT_EQ(call.Operation, sample);
        for (std::size_t k = 0; k < 2; k++)
        {
            // A fetch takes texels, so offsets are added without a size: 40 + 3 = 43 and 9 - 5 =
            // 4. Geometry fetches get no render scale, which would otherwise change the sum.
            if (c.IntCoords)
            {
                EXPECT_EQ(static_cast<std::int32_t>(call.Sources[k]),
                          static_cast<std::int32_t>(intCoords[k]) + offsets[k]);
            }
            else
            {
                // At level 3 the size is 32, which gives 0.5 + 3 / 32 = 0.59375 and 0.125 - 5 / 32
                // = -0.03125.
                float size = static_cast<float>(256u >> c.Level);
                EXPECT_EQ(AsF(call.Sources[k]), coords[k] + static_cast<float>(offsets[k]) / size) << "coord " << k;
            }
        }
    }
}

TEST_F(TexturePassTest, ConstantOffsetsStay)
{
    Reset(ShaderStage::Fragment);
    std::int32_t binding = Binding(SamplerType::Texture2D, 8);
    // Both offsets are constants here, which the sample can carry itself, so the function must
    // come out exactly the same, without size or level queries.
    TextureOperation* sample = AddTexture(Instruction::TextureSample, SamplerType::Texture2D, TextureFlags::Offset,
                                          binding, 0xF, {Input(0), Input(1), C(1), C(-2)});
    const std::string before = KorvaneTest::IrDump().Function(*functions_[0]);
    RunPass();
    EXPECT_EQ(KorvaneTest::IrDump().Function(*functions_[0]), before);
    EXPECT_TRUE(HasFlag(sample->Flags, TextureFlags::Offset));
}

// Cube textures have no texel offsets on the host; the code generators
// leave constant ones out. Offsets from registers are left out as well
// (they become constant zeros there), so the sample reads its direction
// unchanged: a sample, a gather with one offset and one with four, in a
// fragment program (where the sample's level would be asked for).
TEST_F(TexturePassTest, CubeOffsetsFromRegistersLeaveTheDirectionAlone)
{
    struct Case
    {
        const char* Name;
        SamplerType Type;
        TextureFlags Flags;
        // Three per offset, one for each axis; a gather with four offsets has 12.
        std::int32_t Offsets;
    };
    const Case cases[] = {
        {"sample", SamplerType::TextureCube, TextureFlags::Offset, 3},
        {"sample of a cube array at a level", SamplerType::TextureCube | SamplerType::Array,
         TextureFlags::Offset | TextureFlags::LodLevel, 3},
        {"gather with one offset", SamplerType::TextureCube, TextureFlags::Gather | TextureFlags::Offset, 3},
        {"gather with four offsets", SamplerType::TextureCube, TextureFlags::Gather | TextureFlags::Offsets, 12},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Reset(ShaderStage::Fragment);
        const std::int32_t binding = Binding(c.Type, 8);
        const bool isArray = HasFlag(c.Type, SamplerType::Array);
        std::vector<Operand*> sources = {Input(0), Input(1), Input(2)};
        if (isArray)
        {
            sources.push_back(C(1));
        }
        if (HasFlag(c.Flags, TextureFlags::LodLevel))
        {
            sources.push_back(OperandHelper::ConstF(1.0f));
        }
        // Index of the first offset. It counts the layer and the level too: 3 + 1 + 1 = 5 for the
        // cube array.
        const std::size_t coordinateCount = sources.size();
        for (std::int32_t i = 0; i < c.Offsets; i++)
        {
            // Word 3 holds 5, so an offset that was still applied would move the direction.
            sources.push_back(Input(3));
        }
        if (HasFlag(c.Flags, TextureFlags::Gather))
        {
            sources.push_back(C(2));
        }
        TextureOperation* sample = AddTexture(Instruction::TextureSample, c.Type, c.Flags, binding, 0xF, sources, 4);
        RunPass();

        // The same operation must remain; its flags and source count stay as well, with the
        // offsets overwritten by zeros.
        ASSERT_EQ(Textures(Instruction::TextureSample), std::vector<TextureOperation*>{sample});
        EXPECT_EQ(sample->Flags, c.Flags);
        ASSERT_EQ(sample->SourcesCount(), static_cast<std::int32_t>(sources.size()));
        for (std::int32_t i = 0; i < c.Offsets; i++)
        {
            const Operand* offset = sample->GetSource(static_cast<std::int32_t>(coordinateCount) + i);
            EXPECT_EQ(offset->Type, OperandType::Constant);
            EXPECT_EQ(offset->Value, 0);
        }

        KorvaneTest::IrInterpreter interpreter;
        const float direction[] = {0.25f, -1.0f, 0.5f};
        Prepare(interpreter, {F(direction[0]), F(direction[1]), F(direction[2]), 5u}, 2.0f);
        Interpret(interpreter);
        const auto& call = interpreter.TextureCalls().back();
        ASSERT_EQ(call.Operation, sample);
        for (std::size_t k = 0; k < 3; k++)
        {
            EXPECT_EQ(AsF(call.Sources[k]), direction[k]) << "coordinate " << k;
        }
    }
}

// Each component of the result has its own x and y offset, so the gather is split into one sample
// per set bit of the mask, each using two of the eight offsets.
TEST_F(TexturePassTest, GatherWithFourOffsetsBecomesOneSamplePerComponent)
{
    for (std::int32_t mask : {0xF, 0b0101})
    {
        SCOPED_TRACE("mask " + std::to_string(mask));
        Reset(ShaderStage::Fragment);
        std::int32_t binding = Binding(SamplerType::Texture2D, 8);
        std::vector<Operand*> sources = {Input(0), Input(1)};
        for (std::int32_t i = 0; i < 8; i++)
        {
            sources.push_back(Input(2 + i));
        }
        sources.push_back(C(1)); // gather component
        // Destinations exist just for the set bits: 4 for 0xF, 2 for 0b0101.
        const std::int32_t destCount = std::popcount(static_cast<std::uint32_t>(mask));
        TextureOperation* old = AddTexture(Instruction::TextureSample, SamplerType::Texture2D,
                                           TextureFlags::Gather | TextureFlags::Offsets, binding, mask, sources,
                                           destCount);
        std::vector<Operand*> dests(old->Dests().begin(), old->Dests().end());
        RunPass();

        std::vector<TextureOperation*> samples = Textures(Instruction::TextureSample);
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(destCount));
        // The samples come in reverse component order.
        std::vector<std::int32_t> components;
        // For 0b0101 this yields 2, then 0.
        for (std::int32_t c = 3; c >= 0; c--)
        {
            if (mask & (1 << c))
            {
                components.push_back(c);
            }
        }

        std::vector<std::uint32_t> inputs = {F(0.5f), F(0.25f)};
        for (std::int32_t i = 0; i < 8; i++)
        {
            // The offsets run from -3 to 4 without repeating, so a mixed-up pair shows.
            inputs.push_back(static_cast<std::uint32_t>(i - 3));
        }
        KorvaneTest::IrInterpreter interpreter;
        Prepare(interpreter, inputs);
        Interpret(interpreter);
        std::vector<KorvaneTest::IrInterpreter::TextureCall> sampleCalls;
        for (const auto& call : interpreter.TextureCalls())
        {
            // Size queries are recorded as texture calls too and are left out here.
            if (call.Inst == Instruction::TextureSample)
            {
                sampleCalls.push_back(call);
            }
        }
        ASSERT_EQ(sampleCalls.size(), components.size());
        for (std::size_t s = 0; s < components.size(); s++)
        {
            std::int32_t c = components[s];
            const TextureOperation* sample = samples[s];
            // 8 is the mask of component 3 alone. In a gather that component is the texel with the
            // lower index on both axes, the one a separate offset names.
            EXPECT_EQ(sample->Index, 8);
            EXPECT_EQ(sample->Flags, TextureFlags::Gather);
            ASSERT_EQ(sample->DestsCount(), 1);
            // Component c writes the destination of its rank among the set bits.
            std::int32_t rank = std::popcount(static_cast<std::uint32_t>(mask & ((1 << c) - 1)));
            // For mask 0b0101, component 2 has one set bit below it and writes dests[1]; component
            // 0 has none and writes dests[0].
            EXPECT_EQ(sample->GetDest(0), dests[static_cast<std::size_t>(rank)]);
            const auto& call = sampleCalls[s];
            ASSERT_EQ(call.Sources.size(), 3u);
            // Component c takes offsets 2c and 2c + 1. For c = 2 they are 1 and 2, so x is 0.5 + 1
            // / 256 and y is 0.25 + 2 / 256.
            EXPECT_EQ(AsF(call.Sources[0]), 0.5f + static_cast<float>(2 * c - 3) / 256.0f) << "component " << c;
            EXPECT_EQ(AsF(call.Sources[1]), 0.25f + static_cast<float>(2 * c + 1 - 3) / 256.0f) << "component " << c;
            EXPECT_EQ(call.Sources[2], 1u);
        }
    }
}

// A bindless handle that no pass can trace reaches the texture pool through
// two indices ahead of the coordinates, the texture's and its separate
// sampler's. The gather bias and the offsets move the coordinates after
// both, and every operation the pass adds reads the same pool entry.
TEST_F(TexturePassTest, PoolTexturesWithASamplerPoolKeepBothIndicesAheadOfTheCoordinates)
{
    struct Case
    {
        const char* Name;
        TextureFlags Flags;
        std::int32_t Precision;
    };
    const Case cases[] = {
        {"gather bias", TextureFlags::Gather, 2},
        {"offsets of a sample", TextureFlags::Offset, 0},
        {"offsets of a gather with its bias", TextureFlags::Gather | TextureFlags::Offset, 2},
    };
    constexpr std::int32_t PoolHandle = 0x40000000;
    const std::int32_t offsets[] = {3, -5};
    const float coords[] = {0.5f, 0.25f};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Reset(ShaderStage::Fragment);
        accessor_.GatherBiasPrecision = c.Precision;
        // The pool is an array of 0x8000 textures, and the samplers are a separate array of 0x1000
        // declared with SamplerType::None. Both use the same handle.
        const SetBindingPair pool =
            resources_->GetTextureOrImageBinding(Instruction::TextureSample, SamplerType::Texture2D,
                                                 TextureFormat::Unknown, TextureFlags::None, 0, PoolHandle, 0x8000,
                                                 true);
        const SetBindingPair samplers =
            resources_->GetTextureOrImageBinding(Instruction::TextureSample, SamplerType::None, TextureFormat::Unknown,
                                                 TextureFlags::None, 0, PoolHandle, 0x1000, false);
        const bool hasOffset = HasFlag(c.Flags, TextureFlags::Offset);
        const bool isGather = HasFlag(c.Flags, TextureFlags::Gather);
        // Inputs 0 and 1 are the texture and the sampler index, given as 7 and 5 below; 2 and 3
        // are the coordinates, 4 and 5 the offsets.
        std::vector<Operand*> sources = {Input(0), Input(1), Input(2), Input(3)};
        if (hasOffset)
        {
            sources.push_back(Input(4));
            sources.push_back(Input(5));
        }
        if (isGather)
        {
            sources.push_back(C(1));
        }
        TextureOperation* old =
            AddTexture(Instruction::TextureSample, SamplerType::Texture2D, c.Flags, pool.Binding, 0xF, sources, 4);
        // Attaches both arrays. The operation was made with the texture binding alone, so this has
        // to happen before the pass looks at it.
        old->TurnIntoArray(pool, samplers);
        Observe(0, old->GetDest(3));
        RunPass();

        // The size and level queries that the pass adds are included: a query on another texture
        // could divide by the wrong size.
        for (INode* node : block_->Operations)
        {
            if (const auto* texture = NodeCast<TextureOperation>(node))
            {
                EXPECT_EQ(texture->Binding, pool.Binding);
                EXPECT_EQ(texture->SamplerBinding, samplers.Binding);
            }
        }
        KorvaneTest::IrInterpreter interpreter;
        Prepare(interpreter, {7, 5, F(coords[0]), F(coords[1]), static_cast<std::uint32_t>(offsets[0]),
                              static_cast<std::uint32_t>(offsets[1])});
        Interpret(interpreter);
        const auto& calls = interpreter.TextureCalls();
        ASSERT_FALSE(calls.empty());
        for (const auto& call : calls)
        {
            ASSERT_GE(call.Sources.size(), 3u);
            EXPECT_EQ(call.Sources[0], 7u);
            EXPECT_EQ(call.Sources[1], 5u);
        }
        const auto& sample = calls.back();
        ASSERT_EQ(sample.Inst, Instruction::TextureSample);
        EXPECT_FALSE(HasFlag(sample.Flags, TextureFlags::Offset));
        // Two indices, two coordinates and, for a gather, the component; the offsets are gone.
        ASSERT_EQ(sample.Sources.size(), isGather ? 5u : 4u);
        for (std::size_t k = 0; k < 2; k++)
        {
            float expected = coords[k];
            // The bias and the offset add up. In the last case x is 0.5 + 1 / 2048 + 3 / 256 =
            // 0.51220703125.
            if (c.Precision != 0)
            {
                expected = expected + 1.0f / (256.0f * 8.0f);
            }
            if (hasOffset)
            {
                expected = expected + static_cast<float>(offsets[k]) / 256.0f;
            }
            EXPECT_EQ(AsF(sample.Sources[2 + k]), expected) << "coord " << k;
        }
    }
}

// An image's entry follows every single texture; a texture declared by a
// later function moves it, so the index is written once all are known.
TEST_F(TexturePassTest, ImageScaleIndexCountsTexturesAddedAfterThePassRan)
{
    // Both modes run the same program: immediate writes the index known when the pass ran,
    // deferred leaves it to Resolve.
    for (bool deferred : {false, true})
    {
        SCOPED_TRACE(deferred ? "deferred" : "immediate");
        Reset(ShaderStage::Compute);
        TexturePassScaleIndices indices;
        scaleIndices_ = deferred ? &indices : nullptr;
        Binding(SamplerType::Texture2D, 8);
        std::int32_t image = Binding(SamplerType::Texture2D, 9, 1, Instruction::ImageLoad);
        AddTexture(Instruction::ImageLoad, SamplerType::Texture2D, TextureFlags::None, image, 1, {Input(0), Input(1)});
        RunPass();
        // Another function declares two more textures and an array of them.
        Binding(SamplerType::Texture2D, 10);
        Binding(SamplerType::Texture2D, 11);
        // An array of textures is not counted, so this declaration must not move the image's
        // index.
        Binding(SamplerType::Texture2D, 12, 4);
        // Nothing was collected in the immediate mode, so this leaves its calls alone.
        indices.Resolve(*resources_);

        std::vector<Operation*> calls = Calls();
        ASSERT_EQ(calls.size(), 2u);
        // Deferred counts the textures with handles 8, 10 and 11; immediate saw the first alone.
        const std::int32_t expected = deferred ? 3 : 1;
        EXPECT_EQ(calls[0]->GetSource(2)->Value, expected);
        EXPECT_EQ(calls[1]->GetSource(2)->Value, expected);
        // Asked now, the index is 3 in both modes, since it is computed from what resources_ holds
        // at the moment of the call.
        EXPECT_EQ(TexturePassScaleIndices::IndexOf(*resources_, image, true), 3);
    }
    // indices is local to the loop body, so the pointer to it must not be used afterwards.
    scaleIndices_ = nullptr;
}

} // namespace
