/*
 * Tests how ResourceManager turns a shader's resource uses into bindings, names, declared
 * definitions and host descriptors, and how ResourceReservations fixes bindings and I/O word
 * offsets for stages run as compute. Most manager tests request resources and then compare the
 * returned bindings with the entries in Properties() and the descriptor lists. FakeGpuAccessor
 * supplies the bindings and logs the requests in Calls, so a test can also show that a repeated,
 * refused or reserved resource did not reach it. Order matters throughout, because bindings,
 * memory ids and storage slots are handed out in order of first request.
 */
#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Translation/AttributeUsage.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"
#include "support/FakeGpuAccessor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::StorageKind;
using IntermediateRepresentation::TextureFlags;
using KorvaneTest::FakeGpuAccessor;
using Quelmar::Common::EnumToString;
using StructuredIr::BufferLayout;
using StructuredIr::IoDefinition;
using StructuredIr::MemoryDefinition;

namespace
{

using Strings = std::vector<std::string>;

// Googletest builds a new fixture for each TEST_F, so the accessor's log and its binding numbers
// start over in every test. Managers made within one test share the accessor, and their bindings
// go on from each other.
class ResourceManagerTest : public ::testing::Test
{
protected:
    // Managers ask it for bindings after construction, so it has to outlive them. Managers made
    // inside a test body are destroyed before the fixture is.
    FakeGpuAccessor accessor;

    // The default reservations have an empty I/O offset map, which is enough for ordinary stages.
    // The as-compute tests build theirs from IoUsage values instead.
    std::unique_ptr<ResourceManager> Make(ShaderStage stage)
    {
        return std::make_unique<ResourceManager>(stage, accessor, ResourceReservations());
    }

    // TextureSample is a use whose type counts as accurate, so the first type sampled through here
    // sticks to a single texture. Passing an Unknown format loses nothing, because textures do not
    // keep one.
    static SetBindingPair Sample(ResourceManager& manager, SamplerType type, std::int32_t cbufSlot,
                                 std::int32_t handle, std::int32_t arrayLength = 1,
                                 TextureFlags flags = TextureFlags::None)
    {
        return manager.GetTextureOrImageBinding(Instruction::TextureSample, type, TextureFormat::Unknown,
                                                flags, cbufSlot, handle, arrayLength, false);
    }

    // The slot of -1 shows up as tcb in names. With length 1 fixed, two calls with the same
    // handle, format and type land on one entry, which the store-then-load test relies on.
    static SetBindingPair Image(ResourceManager& manager, Instruction inst, TextureFormat format,
                                std::int32_t handle, SamplerType type = SamplerType::Texture2D)
    {
        return manager.GetTextureOrImageBinding(inst, type, format, TextureFlags::None, -1, handle, 1, false);
    }
};

// --- Naming ---------------------------------------------------------------

TEST(ResourceManagerNames, StagePrefixes)
{
    // The stages are plain ints so that the table can go past the last real one. Both 6, the first
    // value beyond Fragment, and 255 must still yield a prefix.
    const std::pair<int, const char*> cases[] = {
        {0, "cp"}, {1, "vp"}, {2, "tcp"}, {3, "tep"}, {4, "gp"}, {5, "fp"}, {6, "invalid"}, {255, "invalid"},
    };
    for (const auto& [stage, prefix] : cases)
    {
        EXPECT_EQ(ResourceManager::GetShaderStagePrefix(static_cast<ShaderStage>(stage)), prefix) << stage;
    }
}

// Building a manager must not cost a binding from the accessor. The support buffer sits at the
// fixed binding 0, which is why the first constant buffer requested in later tests gets 1.
TEST_F(ResourceManagerTest, ConstructorDeclaresOnlyTheSupportBuffer)
{
    auto manager = Make(ShaderStage::Fragment);

    const auto& buffers = manager->Properties().ConstantBuffers();
    ASSERT_EQ(buffers.Count(), 1u);
    const auto& support = buffers.At(0);
    EXPECT_EQ(support.Name, "support_buffer");
    EXPECT_EQ(support.Layout, BufferLayout::Std140);
    EXPECT_EQ(support.Set, 0);
    EXPECT_EQ(support.Binding, 0);
    ASSERT_NE(support.Type, nullptr);
    EXPECT_EQ(support.Type->Fields.size(), 11u);

    EXPECT_EQ(manager->StagePrefix(), "fp");
    // For these two, -1 means that the memory is not declared. The vertex data id reads 0 at this
    // point, which is also a valid id, so it cannot tell whether that memory exists.
    EXPECT_EQ(manager->LocalMemoryId(), -1);
    EXPECT_EQ(manager->SharedMemoryId(), -1);
    EXPECT_EQ(manager->LocalVertexDataMemoryId(), 0);
    EXPECT_TRUE(manager->Properties().LocalMemories().Empty());
    EXPECT_TRUE(accessor.Calls.empty());
    // The support buffer is declared but not reported, since the descriptor list holds only
    // buffers that have a slot and were marked as used.
    EXPECT_TRUE(manager->GetConstantBufferDescriptors().empty());
}

// One request and the name it must produce. The parts are the stage prefix, then t, i or s, a
// short type name for arrays, the slot, the handle in hex and, for images, the format:
// fp_i1d_cb0_5_r32i has them all.
struct TextureNameCase
{
    ShaderStage Stage;
    Instruction Inst;
    SamplerType Type;
    // Kept for images only. A texture's definition must come back with Unknown, whatever was
    // requested.
    TextureFormat Format;
    // A slot of 0 or more gives cb and the number; -1 gives tcb.
    std::int32_t CbufSlot;
    std::int32_t Handle;
    // A length of 4, 8 or 0 adds the type name, so an empty array reads fp_tb and not fp_t.
    // SamplerType::None is different and stays fp_s even with 4096 entries.
    std::int32_t ArrayLength;
    // Carried into the definition unchanged and not part of the name: the row that sets it still
    // reads vp_t_tcb_ABC.
    bool Separate;
    const char* Name;
};

TEST_F(ResourceManagerTest, TextureAndImageNames)
{
    // Handles print as uppercase hex without padding, so 0x10 shows as 10. An image with an
    // Unknown format keeps the underscore in front of the empty format name, which is why one
    // expected name ends in an underscore.
    const TextureNameCase cases[] = {
        {ShaderStage::Fragment, Instruction::TextureSample, SamplerType::Texture2D, TextureFormat::Unknown, 1,
         0x2A, 1, false, "fp_t_cb1_2A"},
        {ShaderStage::Fragment, Instruction::TextureSample, SamplerType::Texture2D, TextureFormat::Unknown,
         -1, 0x2A, 1, false, "fp_t_tcb_2A"},
        {ShaderStage::Vertex, Instruction::Lod, SamplerType::TextureCube, TextureFormat::Unknown, -1, 0xABC,
         1, true, "vp_t_tcb_ABC"},
        // A texture's format never shows.
        {ShaderStage::Fragment, Instruction::TextureSample, SamplerType::Texture2D, TextureFormat::R32Uint,
         -1, 7, 1, false, "fp_t_tcb_7"},
        {ShaderStage::Compute, Instruction::ImageLoad, SamplerType::Texture2D, TextureFormat::R32Uint, -1,
         0x10, 1, false, "cp_i_tcb_10_r32ui"},
        {ShaderStage::Compute, Instruction::ImageStore, SamplerType::Texture3D, TextureFormat::R8G8B8A8Unorm,
         3, 0x10, 1, false, "cp_i_cb3_10_rgba8"},
        {ShaderStage::Fragment, Instruction::ImageLoad, SamplerType::Texture2D, TextureFormat::Unknown, -1, 1,
         1, false, "fp_i_tcb_1_"},
        // Arrays carry the short type name.
        {ShaderStage::Fragment, Instruction::TextureSample, SamplerType::Texture2D | SamplerType::Array,
         TextureFormat::Unknown, 2, 0x14, 4, false, "fp_t2da_cb2_14"},
        {ShaderStage::Fragment, Instruction::TextureSample, SamplerType::TextureBuffer,
         TextureFormat::Unknown, 0, 5, 0, false, "fp_tb_cb0_5"},
        {ShaderStage::Fragment, Instruction::ImageAtomic, SamplerType::Texture1D, TextureFormat::R32Sint, 0,
         5, 8, false, "fp_i1d_cb0_5_r32i"},
        // Separate samplers.
        {ShaderStage::Fragment, Instruction::TextureSample, SamplerType::None, TextureFormat::Unknown, 0,
         0x40000000, 4096, false, "fp_s_cb0_40000000"},
        {ShaderStage::Geometry, Instruction::TextureSample, SamplerType::None, TextureFormat::Unknown, -1,
         0x2A, 1, false, "gp_s_tcb_2A"},
        // A negative handle shows its 32-bit pattern.
        {ShaderStage::Fragment, Instruction::TextureSample, SamplerType::Texture2D, TextureFormat::Unknown,
         -1, -1, 1, false, "fp_t_tcb_FFFFFFFF"},
    };

    for (const auto& c : cases)
    {
        // A new manager per row lets Count() prove that the request declared exactly one entry.
        // The accessor is shared, so binding numbers differ from row to row and the entry is
        // looked up by the returned pair.
        auto manager = Make(c.Stage);
        SetBindingPair pair = manager->GetTextureOrImageBinding(
            c.Inst, c.Type, c.Format, TextureFlags::None, c.CbufSlot, c.Handle, c.ArrayLength, c.Separate);
        bool isImage = IntermediateRepresentation::InstructionExtensions::IsImage(c.Inst);
        // Images and textures are declared in separate maps, so the map has to be chosen by the
        // instruction, just as the manager does it.
        const auto& map = isImage ? manager->Properties().Images() : manager->Properties().Textures();
        ASSERT_EQ(map.Count(), 1u) << c.Name;
        const TextureDefinition& definition = map.At(pair);
        EXPECT_EQ(definition.Name, c.Name);
        EXPECT_EQ(definition.ArrayLength, c.ArrayLength) << c.Name;
        EXPECT_EQ(definition.Separate, c.Separate) << c.Name;
        EXPECT_EQ(definition.Format, isImage ? c.Format : TextureFormat::Unknown) << c.Name;
    }
}

// --- Constant buffers -----------------------------------------------------

TEST_F(ResourceManagerTest, ConstantBufferBindingIsAskedOncePerSlot)
{
    auto manager = Make(ShaderStage::Fragment);

    // Bindings follow the order of requests and not the slot number: slot 3 comes first and gets
    // 1, slot 1 gets 2.
    EXPECT_EQ(manager->GetConstantBufferBinding(3), 1);
    EXPECT_EQ(manager->GetConstantBufferBinding(1), 2);
    EXPECT_EQ(manager->GetConstantBufferBinding(3), 1);
    // Three calls leave two log entries, because the repeated slot 3 is answered from what the
    // manager already recorded.
    EXPECT_EQ(accessor.Calls, (Strings{"CreateConstantBufferBinding(3)", "CreateConstantBufferBinding(1)"}));

    // The map is keyed by binding while the name carries the slot, so binding 2 is the block named
    // fp_c1.
    const auto& block = manager->Properties().ConstantBuffers().At(2);
    EXPECT_EQ(block.Name, "fp_c1");
    EXPECT_EQ(block.Layout, BufferLayout::Std140);
    EXPECT_EQ(block.Set, 0);
    EXPECT_EQ(block.Binding, 2);
    ASSERT_EQ(block.Type->Fields.size(), 1u);
    EXPECT_EQ(block.Type->Fields[0].Name, "data");
    EXPECT_EQ(block.Type->Fields[0].Type,
              AggregateType::FP32 | AggregateType::Vector4 | AggregateType::Array);
    // With 16 bytes per four-component element, 4096 elements make a block of 65536 bytes.
    EXPECT_EQ(block.Type->Fields[0].ArrayLength, 4096);
    EXPECT_EQ(manager->Properties().ConstantBuffers().At(1).Name, "fp_c3");
}

// Valid slots run from 0 to 31. A bad slot must throw before anything is recorded or requested.
TEST_F(ResourceManagerTest, ConstantBufferSlotOutsideRangeIsRefused)
{
    auto manager = Make(ShaderStage::Fragment);
    // The values -1 and 32 sit just outside the range; the two limits cover the far ends of the
    // type.
    for (std::int32_t slot :
         {-1, 32, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()})
    {
        try
        {
            manager->GetConstantBufferBinding(slot);
            // Reached only if the call returned without throwing. ADD_FAILURE records that and
            // lets the loop go on, so the remaining slots are still tried.
            ADD_FAILURE() << slot;
        }
        catch (const Quelmar::Common::ArgumentOutOfRangeException& e)
        {
            EXPECT_EQ(e.ParamName(), "slot");
        }
    }
    // Slot 31 still gets binding 1 and is the only request in the log, which shows that the four
    // refusals used up no binding.
    EXPECT_EQ(manager->GetConstantBufferBinding(31), 1);
    EXPECT_EQ(accessor.Calls, (Strings{"CreateConstantBufferBinding(31)"}));
}

TEST_F(ResourceManagerTest, ConstantBufferSlotOfBinding)
{
    auto manager = Make(ShaderStage::Fragment);
    manager->GetConstantBufferBinding(5); // binding 1
    manager->GetConstantBufferBinding(2); // binding 2

    EXPECT_EQ(manager->GetConstantBufferSlotOfBinding(1), 5);
    EXPECT_EQ(manager->GetConstantBufferSlotOfBinding(2), 2);
    // Binding 9 was not handed out. The answer -1 is no valid slot, so callers have to test for it
    // before using the result.
    EXPECT_EQ(manager->GetConstantBufferSlotOfBinding(9), -1);
    // Unbound slots hold -1 internally; that is not a binding.
    EXPECT_EQ(manager->GetConstantBufferSlotOfBinding(-1), -1);
    // The support buffer has no slot.
    EXPECT_EQ(manager->GetConstantBufferSlotOfBinding(0), -1);

    // The marker 77 shows whether the out value is written. On failure it becomes 0, which is
    // itself a valid slot, so callers must go by the returned bool and not by the value.
    std::int32_t slot = 77;
    EXPECT_TRUE(manager->TryGetConstantBufferSlot(1, slot));
    EXPECT_EQ(slot, 5);
    slot = 77;
    EXPECT_FALSE(manager->TryGetConstantBufferSlot(9, slot));
    EXPECT_EQ(slot, 0);
}

// Declaring and reporting are separate steps. GetConstantBufferBinding declares the block, and
// only MarkConstantBufferBindingUsed brings it into the descriptor list.
TEST_F(ResourceManagerTest, ConstantBufferDescriptorsListOnlyUsedBindingsInSlotOrder)
{
    auto manager = Make(ShaderStage::Fragment);
    // The slots are requested out of order on purpose. Slots 7, 2 and 4 get bindings 1, 2 and 3,
    // so a list sorted by binding would start with slot 7 and fail the checks below.
    std::int32_t b7 = manager->GetConstantBufferBinding(7);
    std::int32_t b2 = manager->GetConstantBufferBinding(2);
    std::int32_t b4 = manager->GetConstantBufferBinding(4);
    manager->MarkConstantBufferBindingUsed(b7);
    manager->MarkConstantBufferBindingUsed(b2);
    // Marking the same binding twice must not list it twice.
    manager->MarkConstantBufferBindingUsed(b7);
    manager->MarkConstantBufferBindingUsed(0); // the support buffer
    // No slot holds binding 99, so marking it adds no descriptor, just as for binding 0 above.
    manager->MarkConstantBufferBindingUsed(99);

    auto descriptors = manager->GetConstantBufferDescriptors();
    ASSERT_EQ(descriptors.size(), 2u);
    // After the binding and the slot come the source slot, the offset and the flags, which stay 0
    // here and are filled for storage buffers.
    EXPECT_EQ(descriptors[0], (BufferDescriptor{0, b2, 2, 0, 0, 0}));
    EXPECT_EQ(descriptors[1], (BufferDescriptor{0, b7, 7, 0, 0, 0}));

    // The unread slot keeps its block.
    EXPECT_TRUE(manager->Properties().ConstantBuffers().ContainsKey(b4));
    EXPECT_FALSE(manager->UsedConstantBufferBindings().Contains(b4));
}

// --- Storage buffers ------------------------------------------------------

TEST_F(ResourceManagerTest, StorageBuffersGetSlotsInOrderOfFirstRequest)
{
    auto manager = Make(ShaderStage::Vertex);
    // No request returns -5, so a call that forgot to write the out parameter would show up.
    std::int32_t binding = -5;

    ASSERT_TRUE(manager->TryGetStorageBufferBinding(0, 0x10, false, binding));
    EXPECT_EQ(binding, 1);
    ASSERT_TRUE(manager->TryGetStorageBufferBinding(3, 0x24, true, binding));
    EXPECT_EQ(binding, 2);
    // Same key again: same binding, no new request, the write sticks.
    ASSERT_TRUE(manager->TryGetStorageBufferBinding(0, 0x10, true, binding));
    EXPECT_EQ(binding, 1);
    // Only the low 8 bits of the slot and 16 bits of the offset form the key.
    ASSERT_TRUE(manager->TryGetStorageBufferBinding(0x103, 0x70024, false, binding));
    // 0x103 & 0xFF is 3 and 0x70024 & 0xFFFF is 0x24, so this is the second key again. Wider
    // values are cut down silently and can share a buffer with another caller.
    EXPECT_EQ(binding, 2);

    EXPECT_EQ(accessor.Calls, (Strings{"CreateStorageBufferBinding(0)", "CreateStorageBufferBinding(1)"}));
    // Bit n belongs to storage slot n. Slot 0 got its bit from the repeated request that asked for
    // a write, slot 1 from its first request; the later read of slot 1 does not clear it.
    EXPECT_EQ(manager->StorageBufferWriteMask(), 0x3u);

    const auto& buffer = manager->Properties().StorageBuffers().At(1);
    EXPECT_EQ(buffer.Name, "vp_s0");
    EXPECT_EQ(buffer.Layout, BufferLayout::Std430);
    EXPECT_EQ(buffer.Binding, 1);
    ASSERT_EQ(buffer.Type->Fields.size(), 1u);
    EXPECT_EQ(buffer.Type->Fields[0].Name, "data");
    EXPECT_EQ(buffer.Type->Fields[0].Type, AggregateType::U32 | AggregateType::Array);
    // The request carries only a slot, an offset and a write flag, so no length is known and the
    // field stays at 0, unlike the fixed 4096 of a constant buffer.
    EXPECT_EQ(buffer.Type->Fields[0].ArrayLength, 0);
    EXPECT_EQ(manager->Properties().StorageBuffers().At(2).Name, "vp_s1");

    auto descriptors = manager->GetStorageBufferDescriptors();
    ASSERT_EQ(descriptors.size(), 2u);
    EXPECT_EQ(descriptors[0], (BufferDescriptor{0, 1, 0, 0, 0x10, 1}));
    // The second buffer has binding 2 and storage slot 1, and was found through the key (3, 0x24).
    // The final 1 is the write flag, which comes from the same state as the write mask.
    EXPECT_EQ(descriptors[1], (BufferDescriptor{0, 2, 1, 3, 0x24, 1}));
}

// Each storage slot owns one bit of a 64-bit write mask, so 64 different keys is the most a
// manager can track.
TEST_F(ResourceManagerTest, SixtyFifthStorageBufferKeyIsRefused)
{
    auto manager = Make(ShaderStage::Compute);
    std::int32_t binding = 0;
    for (std::int32_t i = 0; i < 64; i++)
    {
        // Only the last key is a write, so bit 63 alone must end up set. A narrower mask or a
        // 32-bit shift would lose it.
        ASSERT_TRUE(manager->TryGetStorageBufferBinding(1, i, i == 63, binding));
        EXPECT_EQ(binding, i + 1);
    }
    // Drops the 64 creation requests, so the emptiness checks below cover only what happens once
    // the limit is reached.
    accessor.Calls.clear();

    binding = 123;
    // The refused request asks for a write on purpose: it must return false, set the out value to
    // 0 and leave the write mask untouched.
    EXPECT_FALSE(manager->TryGetStorageBufferBinding(2, 0, true, binding));
    EXPECT_EQ(binding, 0);
    EXPECT_TRUE(accessor.Calls.empty());
    // Refused again: nothing was recorded for it.
    EXPECT_FALSE(manager->TryGetStorageBufferBinding(2, 0, false, binding));

    // Known keys still answer.
    EXPECT_TRUE(manager->TryGetStorageBufferBinding(1, 5, false, binding));
    // Key (1, 5) was the sixth one requested, so its binding is 6. The limit blocks new keys and
    // not lookups of existing ones.
    EXPECT_EQ(binding, 6);
    EXPECT_TRUE(accessor.Calls.empty());

    // Still bit 63 alone, so neither the refused write nor the repeated read of key (1, 5) changed
    // the mask.
    EXPECT_EQ(manager->StorageBufferWriteMask(), std::uint64_t{1} << 63);
    auto descriptors = manager->GetStorageBufferDescriptors();
    ASSERT_EQ(descriptors.size(), 64u);
    for (std::size_t i = 0; i < descriptors.size(); i++)
    {
        EXPECT_EQ(descriptors[i].Slot, i);
        EXPECT_EQ(descriptors[i].CbOffset, i);
        EXPECT_EQ(descriptors[i].Flags, i == 63 ? 1 : 0);
    }
    EXPECT_EQ(manager->Properties().StorageBuffers().Count(), 64u);
}

// --- Textures and images --------------------------------------------------

TEST_F(ResourceManagerTest, BindingsComeFromTheAccessorInRequestOrder)
{
    auto manager = Make(ShaderStage::Fragment);

    // Textures and images take their numbers from one sequence here: the image gets 2, between two
    // textures.
    EXPECT_EQ(Sample(*manager, SamplerType::Texture2D, 1, 0x10), (SetBindingPair{0, 1}));
    EXPECT_EQ(Image(*manager, Instruction::ImageLoad, TextureFormat::R32Uint, 0x20), (SetBindingPair{0, 2}));
    // An array takes a run of bindings and returns the first. Length 4 uses 3 to 6, so the next
    // request gets 7.
    EXPECT_EQ(Sample(*manager, SamplerType::Texture2D | SamplerType::Array, 1, 0x30, 4),
              (SetBindingPair{0, 3}));
    // A TextureBuffer type is what turns the second argument of the logged request to true.
    EXPECT_EQ(Sample(*manager, SamplerType::TextureBuffer, 1, 0x40), (SetBindingPair{0, 7}));
    // Repeats the first request, so it returns binding 1 and adds no fifth entry to the log.
    EXPECT_EQ(Sample(*manager, SamplerType::Texture2D, 1, 0x10), (SetBindingPair{0, 1}));

    EXPECT_EQ(accessor.Calls, (Strings{"CreateTextureBinding(1,false)", "CreateImageBinding(1,false)",
                                       "CreateTextureBinding(4,false)", "CreateTextureBinding(1,true)"}));
}

// A texture of length 1 is keyed without its type, so uses that name different types share one
// entry. The size query's Texture1D gives way to the first sampled type, Texture3D, and the
// Texture2D that follows no longer changes it.
TEST_F(ResourceManagerTest, SingleTextureSharesOneBindingAndReportsFirstAccurateType)
{
    auto manager = Make(ShaderStage::Fragment);

    // A size query names a type but is not trusted.
    auto first =
        manager->GetTextureOrImageBinding(Instruction::TextureQuerySize, SamplerType::Texture1D,
                                          TextureFormat::Unknown, TextureFlags::None, 2, 8, 1, false);
    auto second = Sample(*manager, SamplerType::Texture3D, 2, 8);
    auto third = Sample(*manager, SamplerType::Texture2D, 2, 8);

    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
    EXPECT_EQ(accessor.Calls.size(), 1u);

    auto descriptors = manager->GetTextureDescriptors();
    ASSERT_EQ(descriptors.size(), 1u);
    EXPECT_EQ(descriptors[0].Type, SamplerType::Texture3D);
    EXPECT_EQ(descriptors[0].CbufSlot, 2);
    EXPECT_EQ(descriptors[0].Handle, 8);
    // Both flags come from the size query: it needs the scale value, and its Texture1D type rules
    // scaling out. The two samples add no flags and clear none, so the entry keeps them even after
    // its type has changed.
    EXPECT_EQ(descriptors[0].Flags,
              TextureUsageFlags::NeedsScaleValue | TextureUsageFlags::ResScaleUnsupported);

    // The type is held in the value alone. The key has None in its place, and that is what lets
    // all three uses meet in one entry.
    const auto& meta = manager->Textures().begin()->Value;
    EXPECT_TRUE(meta.AccurateType);
    EXPECT_EQ(manager->Textures().begin()->Key.Type, SamplerType::None);
}

// The host reads the descriptors while the declarations come from Properties(), so both must show
// the same type and flags after several uses have merged into one entry.
TEST_F(ResourceManagerTest, DeclaredDefinitionIsTheMergedEntry)
{
    auto manager = Make(ShaderStage::Fragment);

    // A texel fetch on a 2D texture, then a plain sample naming another type.
    auto pair = Sample(*manager, SamplerType::Texture2D, 1, 0x2A, 1, TextureFlags::IntCoords);
    // This type arrives after an accurate one and is ignored, and a plain sample brings no flags,
    // so nothing from this call shows in the entry.
    Sample(*manager, SamplerType::Texture1D, 1, 0x2A);

    const TextureDefinition& texture = manager->Properties().Textures().At(pair);
    EXPECT_EQ(texture.Name, "fp_t_cb1_2A");
    EXPECT_EQ(texture.Type, SamplerType::Texture2D);
    EXPECT_EQ(texture.Flags, TextureUsageFlags::NeedsScaleValue);
    EXPECT_EQ(manager->GetTextureDescriptors()[0].Type, texture.Type);
    EXPECT_EQ(manager->GetTextureDescriptors()[0].Flags, texture.Flags);

    // An image stored and then loaded stays declared as written.
    auto image = Image(*manager, Instruction::ImageStore, TextureFormat::R32Uint, 5);
    // A load on its own would give only NeedsScaleValue. Flags have to be added to the entry;
    // overwriting them would lose ImageStore although the shader writes the image.
    Image(*manager, Instruction::ImageLoad, TextureFormat::R32Uint, 5);
    const TextureDefinition& declared = manager->Properties().Images().At(image);
    EXPECT_EQ(declared.Flags, TextureUsageFlags::NeedsScaleValue | TextureUsageFlags::ResScaleUnsupported |
                                  TextureUsageFlags::ImageStore);
    EXPECT_EQ(manager->GetImageDescriptors()[0].Flags, declared.Flags);
    EXPECT_EQ(manager->Properties().Images().Count(), 1u);
}

TEST_F(ResourceManagerTest, InaccurateTypeIsReplacedUntilAnAccurateOneArrives)
{
    auto manager = Make(ShaderStage::Fragment);
    // Lod names a type without making it accurate, so the latest type wins for as long as no
    // accurate use arrives: Texture1D is replaced by TextureCube.
    auto query = [&](SamplerType type)
    {
        return manager->GetTextureOrImageBinding(Instruction::Lod, type, TextureFormat::Unknown,
                                                 TextureFlags::None, 0, 4, 1, false);
    };
    auto pair = query(SamplerType::Texture1D);
    query(SamplerType::TextureCube);
    EXPECT_EQ(manager->GetTextureDescriptors()[0].Type, SamplerType::TextureCube);
    EXPECT_EQ(manager->Properties().Textures().At(pair).Type, SamplerType::TextureCube);
    EXPECT_FALSE(manager->Textures().begin()->Value.AccurateType);
}

// For these arrays of four the type is part of the key, so adding Shadow makes a second entry with
// its own binding. With length 1 the same uses would have merged.
TEST_F(ResourceManagerTest, TextureArrayWithTwoTypesGetsTwoBindings)
{
    auto manager = Make(ShaderStage::Fragment);
    auto a = Sample(*manager, SamplerType::Texture2D | SamplerType::Array, 1, 0x30, 4);
    auto b = Sample(*manager, SamplerType::Texture2D | SamplerType::Array | SamplerType::Shadow, 1, 0x30, 4);
    auto c = Sample(*manager, SamplerType::Texture2D | SamplerType::Array, 1, 0x30, 4);

    EXPECT_NE(a, b);
    EXPECT_EQ(a, c);
    // Three uses lead to two requests, because the third finds the entry made by the first.
    EXPECT_EQ(accessor.CallsTo("CreateTextureBinding").size(), 2u);
    EXPECT_EQ(manager->Properties().Textures().At(a).Name, "fp_t2da_cb1_30");
    // The trailing s of t2das comes from Shadow. Without the type name, both arrays would be
    // declared as the same identifier.
    EXPECT_EQ(manager->Properties().Textures().At(b).Name, "fp_t2das_cb1_30");
    EXPECT_EQ(manager->GetTextureDescriptors().size(), 2u);
}

// An image's format belongs to its key, so one handle read in two formats gives two bindings and
// two names. Textures ignore the format and merge.
TEST_F(ResourceManagerTest, ImageFormatsSplitButTextureFormatsDoNot)
{
    auto manager = Make(ShaderStage::Compute);
    auto r32 = Image(*manager, Instruction::ImageLoad, TextureFormat::R32Uint, 9);
    auto rg32 = Image(*manager, Instruction::ImageLoad, TextureFormat::R32G32Uint, 9);
    EXPECT_NE(r32, rg32);
    EXPECT_EQ(manager->Properties().Images().At(r32).Name, "cp_i_tcb_9_r32ui");
    EXPECT_EQ(manager->Properties().Images().At(rg32).Name, "cp_i_tcb_9_rg32ui");

    // These use the same slot and handle as the images above without clashing, since textures are
    // tracked separately from images.
    auto t1 = manager->GetTextureOrImageBinding(Instruction::TextureSample, SamplerType::Texture2D,
                                                TextureFormat::R32Uint, TextureFlags::None, -1, 9, 1, false);
    auto t2 = manager->GetTextureOrImageBinding(Instruction::TextureSample, SamplerType::Texture2D,
                                                TextureFormat::R8Unorm, TextureFlags::None, -1, 9, 1, false);
    EXPECT_EQ(t1, t2);
    auto textures = manager->GetTextureDescriptors();
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0].Format, TextureFormat::Unknown);

    auto images = manager->GetImageDescriptors();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].Format, TextureFormat::R32Uint);
    EXPECT_EQ(images[1].Format, TextureFormat::R32G32Uint);
}

// One use on a new manager and the full set of flags it must leave. The comparison is for
// equality, so an extra flag fails just as a missing one does.
struct UsageCase
{
    ShaderStage Stage;
    Instruction Inst;
    SamplerType Type;
    TextureFlags Flags;
    // Both 0 and 4 count as arrays and rule out scaling; length 1 is the one that allows it.
    std::int32_t ArrayLength;
    TextureUsageFlags Expected;
};

TEST_F(ResourceManagerTest, UsageFlagsOfOneUse)
{
    using U = TextureUsageFlags;
    // The use needs the scale value and scaling can work. In these rows that takes a vertex,
    // fragment or compute stage, a 2D type and a length of 1.
    const U scale = U::NeedsScaleValue;
    // The scale value is needed, but one of those conditions is broken or the image is written.
    // ImageStore on a 2D image in a vertex shader ends up here because of the write alone.
    const U unsupported = U::NeedsScaleValue | U::ResScaleUnsupported;
    // A plain sample, Lod and TextureQuerySamples need no scale value; IntCoords, TextureQuerySize
    // and image access do. ResScaleUnsupported appears only together with NeedsScaleValue.
    // Coherent is independent of both, as the last row shows, and ImageAtomic counts as a store.
    const UsageCase cases[] = {
        {ShaderStage::Fragment, Instruction::TextureSample, SamplerType::Texture2D, TextureFlags::None, 1,
         U::None},
        {ShaderStage::Fragment, Instruction::Lod, SamplerType::Texture2D, TextureFlags::None, 1, U::None},
        {ShaderStage::Fragment, Instruction::TextureQuerySamples, SamplerType::Texture2D, TextureFlags::None,
         1, U::None},
        {ShaderStage::Fragment, Instruction::TextureSample, SamplerType::Texture2D, TextureFlags::IntCoords,
         1, scale},
        {ShaderStage::Vertex, Instruction::TextureQuerySize, SamplerType::Texture2D, TextureFlags::None, 1,
         scale},
        {ShaderStage::Compute, Instruction::ImageLoad, SamplerType::Texture2D, TextureFlags::None, 1, scale},
        // The Array flag of the type does not change the dimension count.
        {ShaderStage::Fragment, Instruction::ImageLoad, SamplerType::Texture2D | SamplerType::Array,
         TextureFlags::None, 1, scale},
        {ShaderStage::Geometry, Instruction::TextureSample, SamplerType::Texture2D, TextureFlags::IntCoords,
         1, unsupported},
        {ShaderStage::TessellationControl, Instruction::ImageLoad, SamplerType::Texture2D, TextureFlags::None,
         1, unsupported},
        {ShaderStage::TessellationEvaluation, Instruction::TextureQuerySize, SamplerType::Texture2D,
         TextureFlags::None, 1, unsupported},
        {ShaderStage::Fragment, Instruction::ImageLoad, SamplerType::Texture3D, TextureFlags::None, 1,
         unsupported},
        {ShaderStage::Fragment, Instruction::ImageLoad, SamplerType::Texture2D, TextureFlags::None, 4,
         unsupported},
        {ShaderStage::Fragment, Instruction::ImageLoad, SamplerType::Texture2D, TextureFlags::None, 0,
         unsupported},
        {ShaderStage::Fragment, Instruction::TextureSample, SamplerType::None, TextureFlags::IntCoords, 1,
         unsupported},
        {ShaderStage::Vertex, Instruction::ImageStore, SamplerType::Texture2D, TextureFlags::None, 1,
         unsupported | U::ImageStore},
        {ShaderStage::Fragment, Instruction::ImageAtomic, SamplerType::Texture2D, TextureFlags::Coherent, 1,
         unsupported | U::ImageStore | U::ImageCoherent},
        {ShaderStage::Fragment, Instruction::TextureSample, SamplerType::Texture2D, TextureFlags::Coherent, 1,
         U::ImageCoherent},
    };

    for (const auto& c : cases)
    {
        FakeGpuAccessor local;
        // Flags add up on an entry and every row uses handle 1, so a shared manager would carry
        // the flags of one row into the next.
        ResourceManager manager(c.Stage, local, ResourceReservations());
        auto pair = manager.GetTextureOrImageBinding(c.Inst, c.Type, TextureFormat::Unknown, c.Flags, -1, 1,
                                                     c.ArrayLength, false);
        bool isImage = IntermediateRepresentation::InstructionExtensions::IsImage(c.Inst);
        auto descriptors = isImage ? manager.GetImageDescriptors() : manager.GetTextureDescriptors();
        ASSERT_EQ(descriptors.size(), 1u);
        EXPECT_EQ(descriptors[0].Flags, c.Expected) << EnumToString(c.Stage) << " " << EnumToString(c.Inst)
                                                    << " " << EnumToString(c.Type) << " " << c.ArrayLength;
        const auto& map = isImage ? manager.Properties().Images() : manager.Properties().Textures();
        EXPECT_EQ(map.At(pair).Flags, c.Expected);
    }
}

// Single entries are listed first and arrays after them, each group in request order. The requests
// alternate between the two, so a list in plain request order would fail.
TEST_F(ResourceManagerTest, DescriptorsListSingleEntriesBeforeArrays)
{
    auto manager = Make(ShaderStage::Fragment);
    auto single1 = Sample(*manager, SamplerType::Texture2D, 1, 0x10);
    auto array1 = Sample(*manager, SamplerType::Texture2D, 1, 0x20, 4);
    auto single2 = Sample(*manager, SamplerType::Texture3D, 1, 0x30);
    // Length 0 is listed with the single entries, yet IsArrayOfTexturesOrImages counts it as an
    // array. The two methods draw the line differently, so one cannot stand in for the other.
    auto empty = Sample(*manager, SamplerType::Texture2D, 1, 0x40, 0);
    auto array2 = Sample(*manager, SamplerType::TextureCube, 1, 0x50, 2);

    auto all = manager->GetTextureDescriptors();
    ASSERT_EQ(all.size(), 5u);
    const std::int32_t expected[] = {single1.Binding, single2.Binding, empty.Binding, array1.Binding,
                                     array2.Binding};
    for (std::size_t i = 0; i < all.size(); i++)
    {
        EXPECT_EQ(all[i].Binding, expected[i]) << i;
    }
    // No flags are expected: a plain sample needs no scale value, so even an array of four is not
    // marked as unsupported for scaling.
    EXPECT_EQ(all[3], (TextureDescriptor{0, array1.Binding, SamplerType::Texture2D, TextureFormat::Unknown, 1,
                                         0x20, 4, false, TextureUsageFlags::None}));

    // Passing false selects the group without the arrays of 4 and 2. The empty array is in it, as
    // the last of three.
    auto singles = ResourceManager::GetDescriptors(manager->Textures(), false);
    ASSERT_EQ(singles.size(), 3u);
    EXPECT_EQ(singles[2].Binding, empty.Binding);

    // The search goes by binding and returns a position in the list it is given. The array was
    // requested second but sits at 3, after the single entries. An unknown binding and an empty
    // list both give -1.
    EXPECT_EQ(ResourceManager::FindDescriptorIndex(all, array1.Binding), 3);
    EXPECT_EQ(ResourceManager::FindDescriptorIndex(all, single1.Binding), 0);
    EXPECT_EQ(ResourceManager::FindDescriptorIndex(all, 999), -1);
    EXPECT_EQ(ResourceManager::FindDescriptorIndex({}, 1), -1);

    EXPECT_FALSE(manager->IsArrayOfTexturesOrImages(single2.Binding, false));
    EXPECT_TRUE(manager->IsArrayOfTexturesOrImages(array2.Binding, false));
    EXPECT_TRUE(manager->IsArrayOfTexturesOrImages(empty.Binding, false));
    // The second argument picks images over textures, so a texture's binding is not found there
    // and the answer is false, the same as for an unknown binding.
    EXPECT_FALSE(manager->IsArrayOfTexturesOrImages(array2.Binding, true));
    EXPECT_FALSE(manager->IsArrayOfTexturesOrImages(999, false));
}

// A length of 0 or less is neither clamped nor refused: the accessor, the definition and the
// descriptor all see the value as requested.
TEST_F(ResourceManagerTest, NonPositiveArrayLengthsAreAskedForAndKept)
{
    auto manager = Make(ShaderStage::Fragment);
    auto zero = Sample(*manager, SamplerType::Texture2D, 1, 0x10, 0);
    auto singleImage = Image(*manager, Instruction::ImageLoad, TextureFormat::R32Uint, 0x20);
    auto minimum = manager->GetTextureOrImageBinding(Instruction::TextureSample, SamplerType::Texture2D,
                                                     TextureFormat::Unknown, TextureFlags::None, 1, 0x30,
                                                     std::numeric_limits<std::int32_t>::min(), false);
    auto neg =
        manager->GetTextureOrImageBinding(Instruction::ImageStore, SamplerType::Texture1D,
                                          TextureFormat::R32Sint, TextureFlags::None, 1, 0x40, -3, false);
    // The second use of the zero-length array shares its entry.
    EXPECT_EQ(Sample(*manager, SamplerType::Texture3D, 1, 0x10, 0), zero);

    // Five uses lead to four requests, because the second use of the empty array is answered from
    // its existing entry.
    EXPECT_EQ(accessor.Calls,
              (Strings{"CreateTextureBinding(0,false)", "CreateImageBinding(1,false)",
                       "CreateTextureBinding(-2147483648,false)", "CreateImageBinding(-3,false)"}));
    EXPECT_EQ(manager->Properties().Textures().At(zero).ArrayLength, 0);
    EXPECT_EQ(manager->Properties().Textures().At(minimum).ArrayLength,
              std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(manager->Properties().Images().At(neg).ArrayLength, -3);
    EXPECT_EQ(manager->Properties().Images().At(neg).Name, "fp_i1d_cb1_40_r32i");
    // The name follows the entry's type, the first accurate one.
    EXPECT_EQ(manager->Properties().Textures().At(zero).Name, "fp_t2d_cb1_10");
    EXPECT_NE(singleImage, neg);

    auto textures = manager->GetTextureDescriptors();
    ASSERT_EQ(textures.size(), 2u);
    EXPECT_EQ(textures[0].ArrayLength, 0);
    EXPECT_EQ(textures[1].ArrayLength, std::numeric_limits<std::int32_t>::min());
}

// --- Memories -------------------------------------------------------------

struct MemoryCase
{
    // Size in bytes, while the declared memory counts 32-bit words.
    std::int32_t Size;
    // False suppresses the declaration whatever the size.
    bool Used;
    std::int32_t Words; // -1: nothing declared
};

TEST_F(ResourceManagerTest, LocalMemorySizes)
{
    // Bytes are rounded up to whole words, so 5 bytes take 2 words, and a size of 0 or below falls
    // back to 32. The largest 32-bit value, 2147483647, must give 536870912; adding 3 to it before
    // dividing by 4 would overflow in 32 bits.
    const MemoryCase cases[] = {
        {0, true, 32},
        {5, true, 2},
        {-7, true, 32},
        {4096, true, 1024},
        {std::numeric_limits<std::int32_t>::max(), true, 536870912},
        {100, false, -1},
    };
    for (const auto& c : cases)
    {
        auto manager = Make(ShaderStage::Compute);
        manager->SetCurrentLocalMemory(c.Size, c.Used);
        const auto& memories = manager->Properties().LocalMemories();
        if (c.Words < 0)
        {
            // The first declared memory gets id 0, so -1 cannot be mistaken for a real one.
            EXPECT_EQ(manager->LocalMemoryId(), -1);
            EXPECT_TRUE(memories.Empty());
            continue;
        }
        ASSERT_EQ(manager->LocalMemoryId(), 0) << c.Size;
        EXPECT_EQ(memories.At(0),
                  (MemoryDefinition{"local_memory", AggregateType::U32 | AggregateType::Array, c.Words}))
            << c.Size;
    }
}

TEST_F(ResourceManagerTest, SharedMemorySizes)
{
    // Sizes round up as for local memory, 6 bytes to 2 words, but the fallback for 0 or a negative
    // size is 1024 words.
    const MemoryCase cases[] = {{0, true, 1024}, {6, true, 2}, {-1, true, 1024}, {64, false, -1}};
    for (const auto& c : cases)
    {
        auto manager = Make(ShaderStage::Compute);
        manager->SetCurrentSharedMemory(c.Size, c.Used);
        const auto& memories = manager->Properties().SharedMemories();
        // Shared memories have their own map and their own ids, so a shared memory with id 0
        // leaves the local side empty.
        EXPECT_TRUE(manager->Properties().LocalMemories().Empty());
        if (c.Words < 0)
        {
            EXPECT_EQ(manager->SharedMemoryId(), -1);
            EXPECT_TRUE(memories.Empty());
            continue;
        }
        ASSERT_EQ(manager->SharedMemoryId(), 0) << c.Size;
        EXPECT_EQ(memories.At(0),
                  (MemoryDefinition{"shared_memory", AggregateType::U32 | AggregateType::Array, c.Words}));
    }
}

TEST_F(ResourceManagerTest, CasAttemptsIsCreatedOnce)
{
    auto manager = Make(ShaderStage::Compute);
    manager->SetCurrentLocalMemory(16, true);
    EXPECT_EQ(manager->AddMemoryDefinition("scratch", AggregateType::FP32, 3), 1);

    // Ids count up over the local memories: local_memory has 0, scratch has 1, so this one gets 2.
    // The first call to the getter declares the memory, and a second declaration would raise the
    // count below to 4.
    std::int32_t id = manager->CasAttemptsMemoryId();
    EXPECT_EQ(id, 2);
    EXPECT_EQ(manager->CasAttemptsMemoryId(), id);
    const auto& memories = manager->Properties().LocalMemories();
    ASSERT_EQ(memories.Count(), 3u);
    EXPECT_EQ(memories.At(id), (MemoryDefinition{"cas_attempts", AggregateType::U32, 1}));
    EXPECT_EQ(memories.At(1), (MemoryDefinition{"scratch", AggregateType::FP32, 3}));
}

// --- Running as compute ---------------------------------------------------

std::vector<MemoryDefinition> LocalMemories(const ResourceManager& manager)
{
    // Copies the definitions out in map order, so one comparison checks names, types, lengths and
    // order, and a missing or extra memory fails it as well.
    std::vector<MemoryDefinition> result;
    for (const auto& entry : manager.Properties().LocalMemories())
    {
        result.push_back(entry.Value);
    }
    return result;
}

// The program's output size, 13 words here, becomes the length of local_vertex_data in all three
// stages. Vertex then adds two single index words, geometry adds the remap table and two single
// words, and fragment adds nothing.
TEST_F(ResourceManagerTest, VertexAsComputeLocalMemoriesPerStage)
{
    IoUsage outputs{Translation::FeatureFlags::None, 0, 0x3}; // two user locations: 5 + 8 words
    using A = AggregateType;

    {
        ResourceManager manager(ShaderStage::Vertex, accessor,
                                ResourceReservations(accessor, IoUsage{}, outputs));
        manager.SetVertexAsComputeLocalMemories(ShaderStage::Vertex, InputTopology::Points);
        EXPECT_EQ(LocalMemories(manager), (std::vector<MemoryDefinition>{
                                              {"local_vertex_data", A::FP32 | A::Array, 13},
                                              {"local_vertex_index_vr", A::U32, 1},
                                              {"local_vertex_index_ir", A::U32, 1},
                                          }));
        EXPECT_EQ(manager.LocalVertexDataMemoryId(), 0);
        EXPECT_EQ(manager.LocalVertexIndexVertexRateMemoryId(), 1);
        EXPECT_EQ(manager.LocalVertexIndexInstanceRateMemoryId(), 2);
    }
    {
        ResourceManager manager(ShaderStage::Geometry, accessor,
                                ResourceReservations(accessor, IoUsage{}, outputs));
        // Declaring this first moves the later ids up by one, so local_vertex_data gets 1 where
        // the vertex block above had 0. Callers must read the ids from the manager and not assume
        // them.
        manager.SetCurrentLocalMemory(8, true);
        // A triangle with adjacency has six vertices, which sets the length of the remap table.
        manager.SetVertexAsComputeLocalMemories(ShaderStage::Geometry, InputTopology::TrianglesAdjacency);
        EXPECT_EQ(LocalMemories(manager), (std::vector<MemoryDefinition>{
                                              {"local_memory", A::U32 | A::Array, 2},
                                              {"local_vertex_data", A::FP32 | A::Array, 13},
                                              {"local_topology_remap", A::U32 | A::Array, 6},
                                              {"local_geometry_output_vertex", A::U32, 1},
                                              {"local_geometry_output_index", A::U32, 1},
                                          }));
        EXPECT_EQ(manager.LocalVertexDataMemoryId(), 1);
        EXPECT_EQ(manager.LocalTopologyRemapMemoryId(), 2);
        EXPECT_EQ(manager.LocalGeometryOutputVertexCountMemoryId(), 3);
        EXPECT_EQ(manager.LocalGeometryOutputIndexCountMemoryId(), 4);
    }
    {
        ResourceManager manager(ShaderStage::Fragment, accessor,
                                ResourceReservations(accessor, IoUsage{}, outputs));
        manager.SetVertexAsComputeLocalMemories(ShaderStage::Fragment, InputTopology::Triangles);
        EXPECT_EQ(LocalMemories(manager),
                  (std::vector<MemoryDefinition>{{"local_vertex_data", A::FP32 | A::Array, 13}}));
    }
    // Memories have ids but no bindings, so none of the three managers had anything to request.
    EXPECT_TRUE(accessor.Calls.empty());
}

TEST_F(ResourceManagerTest, DeclareAsComputeResourcesForVertex)
{
    ResourceManager manager(ShaderStage::Vertex, accessor,
                            ResourceReservations(accessor, IoUsage{}, IoUsage{}));
    AttributeUsage attributes(accessor);
    // Sparse bits show that textures are declared for used attributes only, and bits 0 and 31
    // cover both ends of the mask.
    attributes.UsedInputAttributes = (1u << 0) | (1u << 3) | (1u << 31);

    manager.DeclareAsComputeResources(attributes, InputTopology::Points);

    const auto& properties = manager.Properties();
    // The reserved binding 1 comes right after the support buffer at 0.
    const auto& vbInfo = properties.ConstantBuffers().At(1);
    EXPECT_EQ(vbInfo.Name, "vb_info");
    EXPECT_EQ(vbInfo.Set, 0);
    EXPECT_EQ(vbInfo.Binding, 1);
    EXPECT_EQ(vbInfo.Layout, BufferLayout::Std140);
    EXPECT_EQ(vbInfo.Type->Fields.size(), 4u);

    ASSERT_EQ(properties.StorageBuffers().Count(), 1u);
    const auto& output = properties.StorageBuffers().At(0);
    EXPECT_EQ(output.Name, "vertex_output");
    // Reserved storage buffers go to set 1 and reserved textures to set 2, while constant buffers
    // stay in set 0. That lets each reserved range start from 0 again without a clash.
    EXPECT_EQ(output.Set, 1);
    EXPECT_EQ(output.Layout, BufferLayout::Std430);
    EXPECT_EQ(output.Type->Fields[0].Type, AggregateType::FP32 | AggregateType::Array);
    EXPECT_EQ(output.Type->Fields[0].ArrayLength, 0);

    std::vector<TextureDefinition> textures;
    for (const auto& entry : properties.Textures())
    {
        textures.push_back(entry.Value);
    }
    auto buffer = [](const char* name, std::int32_t binding)
    {
        return TextureDefinition{
            name, 2, binding, 1, SamplerType::TextureBuffer, TextureFormat::Unknown, TextureUsageFlags::None,
            false};
    };
    // Attribute n gets binding 2 + n, so 0, 3 and 31 land on 2, 5 and 33, and unused attributes
    // leave gaps. Binding 1 stays empty too, as it is reserved for the topology remap that the
    // geometry stage declares.
    EXPECT_EQ(textures, (std::vector<TextureDefinition>{buffer("ib_data", 0), buffer("vb_data0", 2),
                                                        buffer("vb_data3", 5), buffer("vb_data31", 33)}));

    EXPECT_EQ(LocalMemories(manager).size(), 3u);
    EXPECT_EQ(LocalMemories(manager)[0].ArrayLength, 5); // position and point size
    // Nothing reserved is asked of the accessor, nor reported to the host.
    EXPECT_TRUE(accessor.Calls.empty());
    EXPECT_TRUE(manager.GetTextureDescriptors().empty());
    EXPECT_TRUE(manager.GetStorageBufferDescriptors().empty());
}

TEST_F(ResourceManagerTest, DeclareAsComputeResourcesForGeometry)
{
    ResourceManager manager(ShaderStage::Geometry, accessor,
                            ResourceReservations(accessor, IoUsage{}, IoUsage{}));
    AttributeUsage attributes(accessor);
    // Attribute 0 is marked as used, yet the count below allows only trb_data, so a geometry stage
    // declares no vertex buffer textures.
    attributes.UsedInputAttributes = 1u;

    manager.DeclareAsComputeResources(attributes, InputTopology::Lines);

    const auto& properties = manager.Properties();
    ASSERT_EQ(properties.Textures().Count(), 1u);
    const auto& remap = properties.Textures().At(SetBindingPair{2, 1});
    EXPECT_EQ(remap.Name, "trb_data");
    EXPECT_EQ(remap.Type, SamplerType::TextureBuffer);

    const auto& buffers = properties.StorageBuffers();
    // Bindings 0 to 2 are the three reserved storage bindings. The two vertex buffers hold FP32
    // words and the index buffer holds U32.
    ASSERT_EQ(buffers.Count(), 3u);
    EXPECT_EQ(buffers.At(0).Name, "vertex_output");
    EXPECT_EQ(buffers.At(1).Name, "geometry_vb_output");
    EXPECT_EQ(buffers.At(1).Set, 1);
    EXPECT_EQ(buffers.At(1).Type->Fields[0].Type, AggregateType::FP32 | AggregateType::Array);
    EXPECT_EQ(buffers.At(2).Name, "geometry_ib_output");
    EXPECT_EQ(buffers.At(2).Layout, BufferLayout::Std430);
    EXPECT_EQ(buffers.At(2).Type->Fields[0].Type, AggregateType::U32 | AggregateType::Array);
    EXPECT_EQ(buffers.At(2).Type->Fields[0].ArrayLength, 0);

    auto memories = LocalMemories(manager);
    ASSERT_EQ(memories.size(), 4u);
    // A line has two vertices, so the remap table has 2 words. It comes after local_vertex_data,
    // which takes index 0.
    EXPECT_EQ(memories[1],
              (MemoryDefinition{"local_topology_remap", AggregateType::U32 | AggregateType::Array, 2}));
    EXPECT_TRUE(accessor.Calls.empty());
}

// --- Reservations ---------------------------------------------------------

TEST(ResourceReservationsTest, FixedBindings)
{
    ResourceReservations reservations;
    EXPECT_EQ(reservations.VertexInfoConstantBufferBinding(), 1);
    EXPECT_EQ(reservations.VertexOutputStorageBufferBinding(), 0);
    EXPECT_EQ(reservations.GeometryVertexOutputStorageBufferBinding(), 1);
    EXPECT_EQ(reservations.GeometryIndexOutputStorageBufferBinding(), 2);
    EXPECT_EQ(reservations.IndexBufferTextureBinding(), 0);
    EXPECT_EQ(reservations.TopologyRemapBufferTextureBinding(), 1);
    EXPECT_EQ(reservations.VertexBufferTextureBaseBinding(), 2);
    // Covers the support buffer at 0 and the vertex info buffer at 1.
    EXPECT_EQ(reservations.ReservedConstantBuffers(), 2);
    EXPECT_EQ(reservations.ReservedStorageBuffers(), 3);
    // Two fixed textures and 32 vertex buffers starting at 2 take bindings 0 to 33.
    EXPECT_EQ(reservations.ReservedTextures(), 34);
    EXPECT_EQ(reservations.ReservedImages(), 0);
    // Nothing has been laid out yet, so both sizes are 0. That differs from passing an empty
    // IoUsage, which still lays out 5 words for position and point size.
    EXPECT_EQ(reservations.InputSizePerInvocation(), 0);
    EXPECT_EQ(reservations.OutputSizePerInvocation(), 0);
    EXPECT_TRUE(reservations.IoOffsetMap().Empty());
}

std::vector<IoDefinition> Keys(const ResourceReservations& reservations)
{
    std::vector<IoDefinition> keys;
    std::int32_t expectedOffset = 0;
    for (const auto& entry : reservations.IoOffsetMap())
    {
        // Offsets must run 0, 1, 2 and so on in map order without gaps. This helper fits a map
        // with one storage kind filled, because inputs and outputs each count from 0.
        EXPECT_EQ(entry.Value, expectedOffset++);
        keys.push_back(entry.Key);
    }
    return keys;
}

TEST(ResourceReservationsTest, DefaultVertexOutputUsageGives133Words)
{
    FakeGpuAccessor accessor;
    ResourceReservations reservations;
    IoUsage usage{Translation::FeatureFlags::None, 0, 0xFFFFFFFFu};
    // Position takes 4 words, point size 1 and the 32 user locations 4 each: 4 + 1 + 128 = 133.
    // The method returns that total.
    EXPECT_EQ(reservations.FillIoOffsetMap(accessor, StorageKind::Input, usage), 133);
    EXPECT_TRUE(accessor.Calls.empty());

    auto keys = Keys(reservations);
    ASSERT_EQ(keys.size(), 133u);
    for (std::int32_t c = 0; c < 4; c++)
    {
        EXPECT_EQ(keys[c], (IoDefinition{StorageKind::Input, IoVariable::Position, 0, c}));
    }
    EXPECT_EQ(keys[4], (IoDefinition{StorageKind::Input, IoVariable::PointSize, 0, 0}));
    EXPECT_EQ(keys[5], (IoDefinition{StorageKind::Input, IoVariable::UserDefined, 0, 0}));
    EXPECT_EQ(keys[8], (IoDefinition{StorageKind::Input, IoVariable::UserDefined, 0, 3}));
    EXPECT_EQ(keys[9], (IoDefinition{StorageKind::Input, IoVariable::UserDefined, 1, 0}));
    // User location L, component c sits at 5 + 4 * L + c, which puts the last one at 5 + 124 + 3 =
    // 132.
    EXPECT_EQ(keys[132], (IoDefinition{StorageKind::Input, IoVariable::UserDefined, 31, 3}));
}

TEST(ResourceReservationsTest, OffsetMapOrderWithEveryFeature)
{
    FakeGpuAccessor accessor;
    using F = Translation::FeatureFlags;
    IoUsage vertexOutputs{F::None, 0, 0x1};
    // 0x85 has bits 0, 2 and 7 set, so three clip distances are written, and the user mask selects
    // locations 1 and 31. Bindless takes no word in the layout.
    IoUsage programOutputs{F::RtLayer | F::ViewportIndex | F::ViewportMask | F::Bindless, 0x85, 0x80000002u};

    // The vertex outputs are laid out under StorageKind::Input and the program's own outputs under
    // StorageKind::Output. Swapping the two arguments would swap both layouts.
    ResourceReservations reservations(accessor, vertexOutputs, programOutputs);
    // Position and point size take 5 words and the single user location 4.
    EXPECT_EQ(reservations.InputSizePerInvocation(), 9);
    // The terms are position with point size, three clip distances, the layer and two viewport
    // words, and two user locations of 4 words: 19 in all.
    EXPECT_EQ(reservations.OutputSizePerInvocation(), 5 + 3 + 3 + 8);
    EXPECT_TRUE(accessor.Calls.empty());

    const auto& map = reservations.IoOffsetMap();
    auto at = [&](StorageKind kind, IoVariable variable, std::int32_t location, std::int32_t component)
    {
        const std::int32_t* offset = map.TryGetValue(IoDefinition{kind, variable, location, component});
        // Offset 0 is valid, so a missing entry is reported as -1.
        return offset ? *offset : -1;
    };
    EXPECT_EQ(at(StorageKind::Input, IoVariable::UserDefined, 0, 2), 7);
    EXPECT_EQ(at(StorageKind::Output, IoVariable::Position, 0, 3), 3);
    EXPECT_EQ(at(StorageKind::Output, IoVariable::PointSize, 0, 0), 4);
    EXPECT_EQ(at(StorageKind::Output, IoVariable::ClipDistance, 0, 0), 5);
    // Clip distances are packed. The component is the bit's index while the offset counts only set
    // bits, so 0, 2 and 7 sit at 5, 6 and 7, and component 1 has no entry.
    EXPECT_EQ(at(StorageKind::Output, IoVariable::ClipDistance, 0, 2), 6);
    EXPECT_EQ(at(StorageKind::Output, IoVariable::ClipDistance, 0, 7), 7);
    EXPECT_EQ(at(StorageKind::Output, IoVariable::ClipDistance, 0, 1), -1);
    EXPECT_EQ(at(StorageKind::Output, IoVariable::Layer, 0, 0), 8);
    EXPECT_EQ(at(StorageKind::Output, IoVariable::ViewportIndex, 0, 0), 9);
    EXPECT_EQ(at(StorageKind::Output, IoVariable::ViewportMask, 0, 0), 10);
    EXPECT_EQ(at(StorageKind::Output, IoVariable::UserDefined, 1, 0), 11);
    // User locations are packed as well: location 1 takes 11 to 14 and location 31 follows at 15
    // to 18, the last of the 19 words.
    EXPECT_EQ(at(StorageKind::Output, IoVariable::UserDefined, 31, 3), 18);
    EXPECT_EQ(at(StorageKind::Output, IoVariable::UserDefined, 0, 0), -1);
    // One map holds both kinds. Their offsets overlap, and the storage kind in the key keeps the
    // entries apart.
    EXPECT_EQ(map.Count(), 9u + 19u);
}

TEST(ResourceReservationsTest, FillingOneKindTwiceIsAnError)
{
    FakeGpuAccessor accessor;
    ResourceReservations reservations;
    // Even an empty IoUsage lays out position and point size, so a second fill of the same kind
    // would repeat those keys. Filling the other kind is allowed, as the constructor does in the
    // test above.
    reservations.FillIoOffsetMap(accessor, StorageKind::Output, IoUsage{});
    EXPECT_THROW(reservations.FillIoOffsetMap(accessor, StorageKind::Output, IoUsage{}),
                 Quelmar::Common::ArgumentException);
}

TEST(ResourceReservationsTest, VectorOrArrayVariables)
{
    // UserDefined is false although its offset map keys carry a component, so this method cannot
    // be used to decide whether a key's component matters.
    const std::pair<IoVariable, bool> cases[] = {
        {IoVariable::Position, true},     {IoVariable::ClipDistance, true}, {IoVariable::PointSize, false},
        {IoVariable::UserDefined, false}, {IoVariable::Layer, false},       {IoVariable::Invalid, false},
    };
    for (const auto& [variable, expected] : cases)
    {
        EXPECT_EQ(ResourceReservations::IsVectorOrArrayVariable(variable), expected)
            << EnumToString(variable);
    }
}

} // namespace
