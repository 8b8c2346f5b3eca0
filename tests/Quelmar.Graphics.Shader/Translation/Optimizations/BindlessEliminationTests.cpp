/*
 * Checks how the bindless elimination pass rewrites texture and image accesses whose handle is
 * computed in the shader. The operations that produce a handle go into a block, an access flagged
 * Bindless is appended behind them, and the pass runs over the block. The outcome is read from the
 * access itself, from the entries the resource manager then holds and from the notes the accessor
 * collected. Handles traced to constant buffer words are packed into a slot value and a handle
 * value, handles loaded from an input or from memory go to the pool entry, and a refused access is
 * replaced by a copy.
 */
#include "support/FakeGpuAccessor.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/BindlessElimination.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Translation::ResourceManager;
using Translation::ResourceReservations;
using Translation::Optimizations::BindlessElimination;

namespace
{

Operand* C(std::int32_t value)
{
    return OperandHelper::Const(value);
}

Operand* Cb(std::int32_t slot, std::int32_t word)
{
    return OperandHelper::Cbuf(slot, word);
}

// Appends the operation to the block and returns its result, so nested calls put the inner
// operations first and the pass can walk back from the handle through the assignments.
Operand* Op(BasicBlock& block, Instruction inst, std::initializer_list<Operand*> sources)
{
    Operand* dest = OperandHelper::Local();
    block.Operations.AddLast(NewOperation(inst, dest, sources));
    return dest;
}

struct Case
{
    const char* Name;
    // Builds the handle in the block.
    std::function<Operand*(BasicBlock&)> Handle;
    // The texture entry bound: (cbuf slot value, handle value); none when
    // the access is refused.
    bool Bound;
    // The slot of the texture word sits in the low 16 bits and the slot of the sampler word plus
    // one above them, so 0 there means no second word: slot 3 for both gives 3 | 4 << 16.
    std::int32_t SlotValue;
    // Bits 0 to 13 hold the texture word offset, bits 14 to 27 the sampler word offset or the
    // constant's sampler number, and the kind starts at bit 28. The constant 0x00300000 gives 3,
    // its value shifted right by 20.
    std::int32_t HandleValue;
    std::vector<std::string> Notes;
};

// The handles are functions because their operands have to be made inside the test, once the arena
// scope is open. An offset of 16384 is 1 << 14: packed unchecked beside sampler word 6 it would
// read back as texture word 0 and sampler word 7, hence the refusal.
const Case Cases[] = {
    {"word alone", [](BasicBlock&) { return Cb(2, 0x10); }, true, 2, 0x10, {}},
    {"word OR constant: kind 3",
     [](BasicBlock& b) { return Op(b, Instruction::BitwiseOr, {Cb(0, 0x10), C(0x00300000)}); }, true, 0x10000,
     0x10 | 3 << 14 | 3 << 28, {}},
    {"constant first",
     [](BasicBlock& b) { return Op(b, Instruction::BitwiseOr, {C(0x00300000), Cb(0, 0x10)}); }, true, 0x10000,
     0x10 | 3 << 14 | 3 << 28, {}},
    {"texture word OR sampler word: kind 1",
     [](BasicBlock& b) { return Op(b, Instruction::BitwiseOr, {Cb(3, 5), Cb(3, 6)}); }, true, 3 | 4 << 16,
     5 | 6 << 14 | 1 << 28, {}},
    {"sampler word shifted by 20: kind 2",
     [](BasicBlock& b)
     { return Op(b, Instruction::BitwiseOr, {Cb(3, 5), Op(b, Instruction::ShiftLeft, {Cb(3, 6), C(20)})}); },
     true, 3 | 4 << 16, 5 | 6 << 14 | 2 << 28, {}},
    {"shift on the first operand",
     [](BasicBlock& b)
     { return Op(b, Instruction::BitwiseOr, {Op(b, Instruction::ShiftLeft, {Cb(3, 6), C(20)}), Cb(3, 5)}); },
     true, 3 | 4 << 16, 5 | 6 << 14 | 2 << 28, {}},
    {"two masked words, either order",
     [](BasicBlock& b)
     {
         // The sampler word is the first operand here, so the masks decide the roles and not the
         // position: the top 12 bits come from buffer 1, word 7, and the low 20 bits from buffer
         // 0, word 4.
         Operand* high = Op(b, Instruction::BitwiseAnd, {Cb(1, 7), C(static_cast<std::int32_t>(0xFFF00000u))});
         Operand* low = Op(b, Instruction::BitwiseAnd, {Cb(0, 4), C(0xFFFFF)});
         return Op(b, Instruction::BitwiseOr, {high, low});
     },
     true, 0 | 2 << 16, 4 | 7 << 14 | 1 << 28, {}},
    {"handle from an input: the pool", [](BasicBlock& b)
     {
         // Built by hand because Op has no parameter for a storage kind.
         Operand* dest = OperandHelper::Local();
         b.Operations.AddLast(NewOperation(Instruction::Load, StorageKind::Input, dest, {C(1)}));
         return dest;
     },
     true, 0, 0x40000000, {}},
    // A handle read from global memory: the access became a call of a
    // helper that picks the buffer at run time, or a load through the device
    // address table.
    {"handle read through a storage helper: the pool",
     [](BasicBlock& b) { return Op(b, Instruction::Copy, {Op(b, Instruction::Call, {C(1), Cb(0, 4), Cb(0, 5)})}); },
     true, 0, 0x40000000, {}},
    {"handle read through the device address table: the pool", [](BasicBlock& b)
     {
         Operand* dest = OperandHelper::Local();
         b.Operations.AddLast(
             NewOperation(Instruction::Load, StorageKind::GlobalMemory, dest, {C(3), Cb(0, 4), Cb(0, 5)}));
         return dest;
     },
     true, 0, 0x40000000, {}},
    {"sum of two words: refused",
     [](BasicBlock& b) { return Op(b, Instruction::Add, {Cb(0, 4), Cb(0, 5)}); }, false, 0, 0,
     {"Failed to find handle source for bindless access of type \"texture2D\"."}},
    {"word offset 16384 does not spill into the sampler field",
     [](BasicBlock& b) { return Op(b, Instruction::BitwiseOr, {Cb(3, 16384), Cb(3, 6)}); }, false, 0, 0,
     {"Bindless handle word offset 16384 does not fit the 14 bits of a handle value.",
      "Failed to find handle source for bindless access of type \"texture2D\"."}},
};

TEST(BindlessEliminationTest, HandlesResolveToBoundTextures)
{
    for (const Case& c : Cases)
    {
        SCOPED_TRACE(c.Name);
        Quelmar::Common::Arena arena;
        Quelmar::Common::ArenaScope scope(arena);
        KorvaneTest::FakeGpuAccessor accessor;
        ResourceManager resources(ShaderStage::Fragment, accessor, ResourceReservations());
        BasicBlock block(0);
        // The handle must be built before the access is appended, so that its operations precede
        // their use in the block.
        Operand* handle = c.Handle(block);
        Operand* result = OperandHelper::Local();
        Operand* dests[] = {result};
        Operand* sources[] = {handle, C(1), C(2)};
        auto* sample = Quelmar::Common::New<TextureOperation>(Instruction::TextureSample, SamplerType::Texture2D,
                                                              TextureFormat::Unknown, TextureFlags::Bindless, 0, 0,
                                                              0, dests, sources);
        block.Operations.AddLast(sample);

        // The pass works in place: a bound access stays the same node with a new binding and
        // flags, which is why the pointer is searched for below.
        BindlessElimination::RunPass(block, resources, accessor);

        EXPECT_EQ(accessor.Notes, c.Notes);
        bool stillThere = false;
        for (INode* node : block.Operations)
        {
            stillThere = stillThere || node == sample;
        }
        EXPECT_EQ(stillThere, c.Bound);
        if (!c.Bound)
        {
            // A refused access still has to define its result, since later operations may read it.
            // SlotValue and HandleValue don't apply to such a case, so the loop moves on.
            ASSERT_TRUE(result->Assignment);
            EXPECT_EQ(NodeCast<Operation>(result->Assignment)->Inst, Instruction::Copy);
            continue;
        }
        EXPECT_FALSE(HasFlag(sample->Flags, TextureFlags::Bindless));
        bool found = false;
        for (const auto& [info, meta] : resources.Textures())
        {
            // Matching the binding too proves that the entry found is the one the access now uses,
            // and not just one with the right key.
            if (meta.Binding == sample->Binding && info.CbufSlot == c.SlotValue && info.Handle == c.HandleValue)
            {
                found = true;
            }
        }
        EXPECT_TRUE(found);
    }
}

// Image atomics need a 32-bit integer format. Through the pool array an
// atomic of "the image's format" has no image entry to take one from: it
// takes R32Sint. Loads keep the unknown format they may read any format with.
TEST(BindlessEliminationTest, PoolAtomicsTakeAnIntegerFormat)
{
    for (const Instruction inst : {Instruction::ImageAtomic, Instruction::ImageLoad})
    {
        SCOPED_TRACE(static_cast<int>(inst));
        Quelmar::Common::Arena arena;
        Quelmar::Common::ArenaScope scope(arena);
        KorvaneTest::FakeGpuAccessor accessor;
        ResourceManager resources(ShaderStage::Compute, accessor, ResourceReservations());
        BasicBlock block(0);
        Operand* handle = OperandHelper::Local();
        // A load from an input can't be traced to a constant buffer, which sends both accesses to
        // the pool.
        block.Operations.AddLast(NewOperation(Instruction::Load, StorageKind::Input, handle, {C(1)}));
        Operand* dests[] = {OperandHelper::Local()};
        Operand* sources[] = {handle, C(1), C(2), C(3)};
        auto* access = Quelmar::Common::New<TextureOperation>(inst, SamplerType::Texture2D, TextureFormat::Unknown,
                                                              TextureFlags::Bindless | TextureFlags::Add, 0, 0, 0,
                                                              dests, sources);
        block.Operations.AddLast(access);

        BindlessElimination::RunPass(block, resources, accessor);

        const TextureFormat expected =
            inst == Instruction::ImageAtomic ? TextureFormat::R32Sint : TextureFormat::Unknown;
        EXPECT_EQ(access->Format, expected);
        // Stops the test when there is no image entry, because the next lines read the first one.
        ASSERT_EQ(resources.Images().Count(), 1u);
        // The format is part of the entry's key, so it has to agree with the one on the access.
        EXPECT_EQ(resources.Images().begin()->Key.Format, expected);
        EXPECT_EQ(resources.Images().begin()->Key.Handle, 0x40000000);
    }
}

} // namespace
