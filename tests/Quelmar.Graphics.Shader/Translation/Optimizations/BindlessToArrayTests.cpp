/*
 * Checks the pass that turns a bindless access into an indexed access of a texture array when the
 * handle comes from a table in a constant buffer. There are two entry points, one for SPIR-V and
 * one for GLSL, and they recognise different shapes of handle. A case builds a handle from
 * run-time inputs, the matching pass runs, and the array entry in the resource manager is compared
 * with the expected one. The index the pass inserts is then evaluated for concrete input values,
 * which checks its arithmetic without depending on the exact operations chosen. Shapes that aren't
 * recognised must leave the block and the access untouched.
 */
#include "support/FakeGpuAccessor.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/BindlessToArray.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Translation::ResourceManager;
using Translation::ResourceReservations;
using Translation::Optimizations::BindlessToArray;

namespace
{

Operand* C(std::int32_t value)
{
    return OperandHelper::Const(value);
}

// The result's assignment leads back to the new operation, which is the path both the pass and
// Evaluate follow.
Operand* Op(BasicBlock& block, Instruction inst, std::initializer_list<Operand*> sources)
{
    Operand* dest = OperandHelper::Local();
    block.Operations.AddLast(NewOperation(inst, dest, sources));
    return dest;
}

// What the handle is built from: the two run-time indices the constant
// buffer load uses, or the byte address x of the GLSL form.
struct Inputs
{
    // The initialisers make new operands for each Inputs object, so one must be created while an
    // arena scope is open. Nothing assigns these operands, and Evaluate knows them by their
    // address.
    Operand* VectorIndex = OperandHelper::Local();
    Operand* ComponentIndex = OperandHelper::Local();
    Operand* X = OperandHelper::Local();
};

// Builds a load with the sources binding, field 0, vector index and component index. The binding
// is requested from the resource manager so that the pass can find the slot behind it. Changing
// only the kind gives a load that has the accepted shape but reads other storage.
Operand* CbufLoad(BasicBlock& block, ResourceManager& resources, std::int32_t slot, Operand* vector,
                  Operand* component, StorageKind kind = StorageKind::ConstantBuffer)
{
    Operand* dest = OperandHelper::Local();
    block.Operations.AddLast(NewOperation(Instruction::Load, kind, dest,
                                          {C(resources.GetConstantBufferBinding(slot)), C(0), vector, component}));
    return dest;
}

// The value of an integer expression the passes insert, with the run-time
// inputs given; none for anything else.
std::optional<std::uint32_t> Evaluate(const Operand* operand, const std::map<const Operand*, std::uint32_t>& inputs)
{
    if (operand->Type == OperandType::Constant)
    {
        return static_cast<std::uint32_t>(operand->Value);
    }
    // Inputs are looked up before the assignment is followed, because they are the leaves of the
    // expression and have no operation of their own.
    if (auto input = inputs.find(operand); input != inputs.end())
    {
        return input->second;
    }
    const auto* operation = NodeCast<Operation>(operand->Assignment);
    // The operations handled below take two sources, so any other count means an expression this
    // evaluator doesn't know.
    if (!operation || operation->SourcesCount() != 2)
    {
        return std::nullopt;
    }
    std::optional<std::uint32_t> x = Evaluate(operation->GetSource(0), inputs);
    std::optional<std::uint32_t> y = Evaluate(operation->GetSource(1), inputs);
    if (!x || !y)
    {
        return std::nullopt;
    }
    switch (operation->Inst)
    {
    case Instruction::ShiftLeft:
        // The mask keeps the C++ shift defined for counts of 32 and more.
        return *x << (*y & 31);
    case Instruction::ShiftRightU32:
        return *x >> (*y & 31);
    case Instruction::Add:
        // Unsigned addition wraps modulo 2^32, as the shader's 32-bit addition does.
        return *x + *y;
    case Instruction::MinimumU32:
        return std::min(*x, *y);
    default:
        return std::nullopt;
    }
}

struct Case
{
    const char* Name;
    // Chooses the entry point: RunPass when true, RunPassOgl when false.
    bool Spirv;
    std::function<Operand*(BasicBlock&, ResourceManager&, const Inputs&)> Handle;
    // The array bound: (cbuf slot value, handle value, length); none when
    // the operation is left for bindless elimination.
    bool Bound;
    // The table's slot is in the low 16 bits. A separate sampler word adds its own slot plus one
    // above them, so table slot 4 with a sampler in slot 1 gives 4 | 2 << 16.
    std::int32_t SlotValue;
    // With a separate sampler word this holds that word's offset from bit 14 and kind 1 from bit
    // 28. In the GLSL form it is the word offset where the table starts.
    std::int32_t HandleValue;
    // The SPIR-V pass uses 32 elements and the GLSL pass 4, and an index beyond them is clamped to
    // the last element.
    std::int32_t Length;
    // Run-time inputs (vector index, component index, x) and the array
    // element they select.
    std::vector<std::pair<std::array<std::uint32_t, 3>, std::uint32_t>> Elements;
};

// A table entry takes two words, so the SPIR-V element is (vector * 4 + component) / 2: vector 2
// and component 1 give word 9 and element 4. In the GLSL form the element is x / 8, so x = 24
// selects element 3 and x = 32 is clamped from 4 to 3.
const Case Cases[] = {
    {"table at a run-time index", true,
     [](BasicBlock& b, ResourceManager& r, const Inputs& in)
     { return CbufLoad(b, r, 4, in.VectorIndex, in.ComponentIndex); },
     true, 4, 0, 32,
     // Word offsets 0, 6 (entry 3), 62 (entry 31) and 70, clamped to 31.
     {{{0, 0, 0}, 0}, {{1, 2, 0}, 3}, {{15, 2, 0}, 31}, {{17, 2, 0}, 31}}},
    {"sampler word first", true,
     [](BasicBlock& b, ResourceManager& r, const Inputs& in) {
         // The sampler word is OR'ed in from a fixed place, so only the texture half of the handle
         // varies with the index. Both operand orders must give the same array.
         return Op(b, Instruction::BitwiseOr,
                   {OperandHelper::Cbuf(1, 7), CbufLoad(b, r, 4, in.VectorIndex, in.ComponentIndex)});
     },
     true, 4 | 2 << 16, 7 << 14 | 1 << 28, 32, {{{2, 1, 0}, 4}}},
    {"sampler word second", true,
     [](BasicBlock& b, ResourceManager& r, const Inputs& in) {
         return Op(b, Instruction::BitwiseOr,
                   {CbufLoad(b, r, 4, in.VectorIndex, in.ComponentIndex), OperandHelper::Cbuf(1, 7)});
     },
     true, 4 | 2 << 16, 7 << 14 | 1 << 28, 32, {{{2, 1, 0}, 4}}},
    {"constant vector index", true,
     [](BasicBlock& b, ResourceManager& r, const Inputs& in) { return CbufLoad(b, r, 4, C(3), in.ComponentIndex); },
     false, 0, 0, 0, {}},
    {"not a constant buffer", true,
     [](BasicBlock& b, ResourceManager& r, const Inputs& in)
     { return CbufLoad(b, r, 4, in.VectorIndex, in.ComponentIndex, StorageKind::StorageBuffer); },
     false, 0, 0, 0, {}},
    {"two words OR'ed", true,
     [](BasicBlock& b, ResourceManager&, const Inputs&)
     { return Op(b, Instruction::BitwiseOr, {OperandHelper::Cbuf(1, 7), OperandHelper::Cbuf(1, 8)}); },
     false, 0, 0, 0, {}},
    {"GLSL: constant buffer 2 at x + 0x20", false,
     [](BasicBlock& b, ResourceManager& r, const Inputs& in)
     {
         // The byte address is turned into a word index and then into a vector index by two shifts
         // of 2. The pass has to walk back through both to find x and the constant, and 0x20 bytes
         // become the word offset 8.
         Operand* address = Op(b, Instruction::Add, {in.X, C(0x20)});
         Operand* word = Op(b, Instruction::ShiftRightU32, {address, C(2)});
         Operand* vector = Op(b, Instruction::ShiftRightU32, {word, C(2)});
         return CbufLoad(b, r, 2, vector, in.ComponentIndex);
     },
     // Offsets past the four entries (or below x = 0) select the last one.
     true, 2, 8, 4,
     {{{0, 0, 0}, 0}, {{0, 0, 24}, 3}, {{0, 0, 7}, 0}, {{0, 0, 32}, 3}, {{0, 0, 0x1000}, 3}, {{0, 0, 0xFFFFFFF8}, 3}}},
    {"GLSL: negative constant", false,
     [](BasicBlock& b, ResourceManager& r, const Inputs& in)
     {
         // The expected handle value -1 is -6 / 4 rounded toward zero. An arithmetic shift right
         // by 2 would give -2.
         Operand* address = Op(b, Instruction::Add, {in.X, C(-6)});
         Operand* word = Op(b, Instruction::ShiftRightU32, {address, C(2)});
         return CbufLoad(b, r, 2, Op(b, Instruction::ShiftRightU32, {word, C(2)}), in.ComponentIndex);
     },
     true, 2, -1, 4, {{{0, 0, 16}, 2}}},
    {"GLSL: another constant buffer", false,
     [](BasicBlock& b, ResourceManager& r, const Inputs& in)
     {
         Operand* address = Op(b, Instruction::Add, {in.X, C(0x20)});
         Operand* word = Op(b, Instruction::ShiftRightU32, {address, C(2)});
         // Same shape as the accepted case but with buffer 3, which shows that the GLSL pass
         // matches buffer 2 and not just the address arithmetic.
         return CbufLoad(b, r, 3, Op(b, Instruction::ShiftRightU32, {word, C(2)}), in.ComponentIndex);
     },
     false, 0, 0, 0, {}},
    {"GLSL: constant first in the add", false,
     [](BasicBlock& b, ResourceManager& r, const Inputs& in)
     {
         // The addition has the same value as before, yet the pass looks for the constant as the
         // second source and so leaves the access alone.
         Operand* address = Op(b, Instruction::Add, {C(0x20), in.X});
         Operand* word = Op(b, Instruction::ShiftRightU32, {address, C(2)});
         return CbufLoad(b, r, 2, Op(b, Instruction::ShiftRightU32, {word, C(2)}), in.ComponentIndex);
     },
     false, 0, 0, 0, {}},
    {"GLSL: the SPIR-V form is not recognised", false,
     [](BasicBlock& b, ResourceManager& r, const Inputs& in)
     { return CbufLoad(b, r, 2, in.VectorIndex, in.ComponentIndex); },
     false, 0, 0, 0, {}},
};

TEST(BindlessToArrayTest, HandlesFromConstantBufferTablesBecomeArrays)
{
    for (const Case& c : Cases)
    {
        SCOPED_TRACE(c.Name);
        Quelmar::Common::Arena arena;
        Quelmar::Common::ArenaScope scope(arena);
        KorvaneTest::FakeGpuAccessor accessor;
        ResourceManager resources(ShaderStage::Fragment, accessor, ResourceReservations());
        BasicBlock block(0);
        // Has to come after the arena scope, because its initialisers create operands.
        Inputs inputs;
        Operand* handle = c.Handle(block, resources, inputs);
        Operand* dests[] = {OperandHelper::Local()};
        Operand* sources[] = {handle, C(1), C(2)};
        auto* sample = Quelmar::Common::New<TextureOperation>(Instruction::TextureSample, SamplerType::Texture2D,
                                                              TextureFormat::Unknown, TextureFlags::Bindless, 0, 0,
                                                              0, dests, sources);
        block.Operations.AddLast(sample);
        // Counted with the access already in the block, so an unrecognised handle must leave
        // exactly this number.
        const std::size_t before = block.Operations.Count();

        if (c.Spirv)
        {
            BindlessToArray::RunPass(block, resources, accessor);
        }
        else
        {
            BindlessToArray::RunPassOgl(block, resources);
        }

        EXPECT_TRUE(accessor.Notes.empty());
        // The access must stay last because it reads the index computed by the inserted
        // operations.
        EXPECT_EQ(block.Operations.Last()->Value, sample) << "inserted operations go before the access";
        if (!c.Bound)
        {
            EXPECT_TRUE(HasFlag(sample->Flags, TextureFlags::Bindless));
            // The handle is still needed by the later elimination, so a pass that gives up must
            // not have replaced it.
            EXPECT_EQ(sample->GetSource(0), handle);
            EXPECT_EQ(block.Operations.Count(), before);
            EXPECT_TRUE(resources.Textures().Empty());
            continue;
        }
        EXPECT_FALSE(HasFlag(sample->Flags, TextureFlags::Bindless));
        // The array index takes the handle's place as source 0, so the count stays 3 and the
        // coordinates don't move.
        EXPECT_EQ(sample->SourcesCount(), 3);
        ASSERT_EQ(resources.Textures().Count(), 1u);
        const auto& [info, meta] = *resources.Textures().begin();
        EXPECT_EQ(meta.Binding, sample->Binding);
        EXPECT_EQ(info.CbufSlot, c.SlotValue);
        EXPECT_EQ(info.Handle, c.HandleValue);
        EXPECT_EQ(info.ArrayLength, c.Length);
        EXPECT_FALSE(info.Separate);
        for (const auto& [values, element] : c.Elements)
        {
            // The same access is evaluated with several sets of inputs, so the index is shown to
            // follow the run-time values.
            const std::map<const Operand*, std::uint32_t> known = {
                {inputs.VectorIndex, values[0]}, {inputs.ComponentIndex, values[1]}, {inputs.X, values[2]}};
            // Evaluate gives no value for an expression it can't follow, and that also fails the
            // comparison.
            EXPECT_EQ(Evaluate(sample->GetSource(0), known), element)
                << values[0] << " " << values[1] << " " << values[2];
        }
    }
}

// An atomic of "the image's format" on an image array indexed from a
// constant buffer table has no image entry to take a format from; atomics
// need a 32-bit integer one, so it takes R32Sint.
TEST(BindlessToArrayTest, ArrayAtomicsTakeAnIntegerFormat)
{
    Quelmar::Common::Arena arena;
    Quelmar::Common::ArenaScope scope(arena);
    KorvaneTest::FakeGpuAccessor accessor;
    ResourceManager resources(ShaderStage::Compute, accessor, ResourceReservations());
    BasicBlock block(0);
    Inputs inputs;
    // The handle is the plain table load the SPIR-V pass accepts, so the outcome depends on the
    // format alone.
    Operand* handle = CbufLoad(block, resources, 4, inputs.VectorIndex, inputs.ComponentIndex);
    Operand* dests[] = {OperandHelper::Local()};
    Operand* sources[] = {handle, C(1), C(2), C(3)};
    auto* atomic = Quelmar::Common::New<TextureOperation>(Instruction::ImageAtomic, SamplerType::Texture2D,
                                                          TextureFormat::Unknown,
                                                          TextureFlags::Bindless | TextureFlags::Add, 0, 0, 0, dests,
                                                          sources);
    block.Operations.AddLast(atomic);

    BindlessToArray::RunPass(block, resources, accessor);

    EXPECT_FALSE(HasFlag(atomic->Flags, TextureFlags::Bindless));
    EXPECT_EQ(atomic->Format, TextureFormat::R32Sint);
    ASSERT_EQ(resources.Images().Count(), 1u);
    // The key in the resource manager must carry the same format as the access, or the declared
    // image and its use would disagree.
    EXPECT_EQ(resources.Images().begin()->Key.Format, TextureFormat::R32Sint);
}

} // namespace
