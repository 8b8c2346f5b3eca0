/*
 * Exercises the property tables of a shader: how a queried texture format is accepted or replaced,
 * and how texture, image, buffer and memory definitions are stored. The format tests hand a
 * recording accessor to the static lookups, then compare the returned format, the recorded query
 * and, in part, the notes. The table tests fill a fresh ShaderProperties and read it back through
 * its maps, where iteration order can matter as well as content.
 */
#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/StructuredIr/ShaderProperties.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::StructuredIr;
using Quelmar::Common::EnumToString;
using Translation::AggregateType;

namespace
{

// Answers QueryTextureFormat with one fixed format and records the questions
// and notes; nothing else is expected to be called.
class FormatAccessor final : public IGpuAccessor
{
public:
    TextureFormat Format = TextureFormat::Unknown;
    std::vector<std::pair<std::int32_t, std::int32_t>> FormatQueries;
    std::vector<std::string> Notes;

    TextureFormat QueryTextureFormat(std::int32_t handle, std::int32_t cbufSlot) override
    {
        FormatQueries.emplace_back(handle, cbufSlot);
        return Format;
    }
    void Log(std::string text) override { Notes.push_back(std::move(text)); }

    std::span<const std::uint64_t> GetCode(std::uint64_t, std::int32_t) override
    {
        return Unexpected<std::span<const std::uint64_t>>();
    }
    std::uint32_t ConstantBuffer1Read(std::int32_t) override { return Unexpected<std::uint32_t>(); }
    std::uint64_t ConstantBuffer1Size() override { return Unexpected<std::uint64_t>(); }
    GpuGraphicsState QueryGraphicsState() override { return Unexpected<GpuGraphicsState>(); }
    std::int32_t QueryComputeLocalSizeX() override { return Unexpected<std::int32_t>(); }
    std::int32_t QueryComputeLocalSizeY() override { return Unexpected<std::int32_t>(); }
    std::int32_t QueryComputeLocalSizeZ() override { return Unexpected<std::int32_t>(); }
    std::int32_t QueryComputeLocalMemorySize() override { return Unexpected<std::int32_t>(); }
    std::int32_t QueryComputeSharedMemorySize() override { return Unexpected<std::int32_t>(); }
    SamplerType QuerySamplerType(std::int32_t, std::int32_t) override { return Unexpected<SamplerType>(); }
    bool QueryMotionPrevious() override { return Unexpected<bool>(); }
    bool QueryHostReducedPrecision() override { return Unexpected<bool>(); }
    bool QueryHostSupportsShaderFloat64() override { return Unexpected<bool>(); }
    bool QueryZeroLocals() override { return Unexpected<bool>(); }
    std::int32_t QueryHostSubgroupSize() override { return Unexpected<std::int32_t>(); }
    bool QueryHostSupportsBufferDeviceAddress() override { return Unexpected<bool>(); }
    bool QueryHasUnalignedStorageBuffer() override { return Unexpected<bool>(); }
    std::int32_t QueryHostStorageBufferOffsetAlignment() override { return Unexpected<std::int32_t>(); }
    std::int32_t QueryHostGatherBiasPrecision() override { return Unexpected<std::int32_t>(); }
    SetBindingPair CreateConstantBufferBinding(std::int32_t) override { return Unexpected<SetBindingPair>(); }
    SetBindingPair CreateStorageBufferBinding(std::int32_t) override { return Unexpected<SetBindingPair>(); }
    SetBindingPair CreateTextureBinding(std::int32_t, bool) override { return Unexpected<SetBindingPair>(); }
    SetBindingPair CreateImageBinding(std::int32_t, bool) override { return Unexpected<SetBindingPair>(); }
    void SetMotionPreviousLocation(std::int32_t) override { Unexpected<int>(); }
    void SetMotionPreviousBanks(std::int32_t) override { Unexpected<int>(); }

private:
    // ADD_FAILURE is non-fatal and, unlike FAIL, may be used in a function that returns a value. A
    // stray call therefore marks the test as failed while the code under test runs on with a
    // value-initialised T, such as 0, false or an empty span. Overrides returning void instantiate
    // it with int just to record the failure.
    template <typename T> static T Unexpected()
    {
        ADD_FAILURE() << "unexpected accessor call";
        return T{};
    }
};

TEST(ShaderPropertiesTest, GetTextureFormatKeepsOnlyIntegerFormats)
{
    // Walks the enum by number, so a format numbered above 39 is not covered until this bound is
    // raised.
    for (std::int32_t value = 0; value <= 39; value++)
    {
        auto format = static_cast<TextureFormat>(value);
        SCOPED_TRACE(EnumToString(format));
        FormatAccessor accessor;
        accessor.Format = format;
        // The expectation comes from the component type, not from a list: U32 and S32 formats must
        // come back unchanged and the rest as Unknown.
        AggregateType component = TextureFormatExtensions::GetComponentType(format);
        bool integer = component == AggregateType::U32 || component == AggregateType::S32;

        EXPECT_EQ(ShaderProperties::GetTextureFormat(accessor, 0x48, -1),
                  integer ? format : TextureFormat::Unknown);
        // Comparing the whole list shows that there was one query and that slot -1 was passed on
        // unaltered.
        EXPECT_EQ(accessor.FormatQueries, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0x48, -1}}));
        // Dropping a format is silent here, unlike in GetTextureFormatAtomic.
        EXPECT_TRUE(accessor.Notes.empty());
    }
}

TEST(ShaderPropertiesTest, GetTextureFormatEdgeCases)
{
    struct Case
    {
        TextureFormat Answer;
        TextureFormat Expected;
    };
    // These results are spelled out, so they do not lean on GetComponentType as the walk above
    // does. The cast 77 lies beyond the range of that walk and must end as Unknown rather than be
    // passed through.
    const Case cases[] = {
        {TextureFormat::R32G32Uint, TextureFormat::R32G32Uint},
        {TextureFormat::R32Float, TextureFormat::Unknown},
        {TextureFormat::Unknown, TextureFormat::Unknown},
        {TextureFormat::R10G10B10A2Uint, TextureFormat::R10G10B10A2Uint},
        {static_cast<TextureFormat>(77), TextureFormat::Unknown},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(EnumToString(c.Answer));
        FormatAccessor accessor;
        accessor.Format = c.Answer;
        EXPECT_EQ(ShaderProperties::GetTextureFormat(accessor, 7, 2), c.Expected);
        EXPECT_EQ(accessor.FormatQueries, (std::vector<std::pair<std::int32_t, std::int32_t>>{{7, 2}}));
    }
}

// Of these cases the atomic lookup accepts R32Uint and R32Sint, and turns the others into R32Sint
// with a note. Being an integer format is not enough: R16Uint is replaced too. An Unknown answer
// also becomes R32Sint, whereas GetTextureFormat returns Unknown for it.
TEST(ShaderPropertiesTest, GetTextureFormatAtomicNotesAndReplacesOtherFormats)
{
    struct Case
    {
        TextureFormat Answer;
        std::int32_t Handle;
        TextureFormat Expected;
        const char* Note; // null: no note
    };
    // The note carries the handle in decimal with its sign, and the name of the rejected format,
    // not of its replacement. A value without a name appears as its number, so handle 9 with
    // format 77 ends in "texture 9: 77."
    const Case cases[] = {
        {TextureFormat::R32Uint, 5, TextureFormat::R32Uint, nullptr},
        {TextureFormat::R32Sint, 5, TextureFormat::R32Sint, nullptr},
        {TextureFormat::R8Unorm, 5, TextureFormat::R32Sint, "Unsupported format for texture 5: R8Unorm."},
        {TextureFormat::R16Uint, 12, TextureFormat::R32Sint, "Unsupported format for texture 12: R16Uint."},
        {TextureFormat::Unknown, 0, TextureFormat::R32Sint, "Unsupported format for texture 0: Unknown."},
        {TextureFormat::R32G32B32A32Uint, -3, TextureFormat::R32Sint,
         "Unsupported format for texture -3: R32G32B32A32Uint."},
        {static_cast<TextureFormat>(77), 9, TextureFormat::R32Sint, "Unsupported format for texture 9: 77."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(EnumToString(c.Answer));
        FormatAccessor accessor;
        accessor.Format = c.Answer;
        EXPECT_EQ(ShaderProperties::GetTextureFormatAtomic(accessor, c.Handle, -1), c.Expected);
        EXPECT_EQ(accessor.FormatQueries,
                  (std::vector<std::pair<std::int32_t, std::int32_t>>{{c.Handle, -1}}));
        if (c.Note)
        {
            EXPECT_EQ(accessor.Notes, std::vector<std::string>{c.Note});
        }
        else
        {
            EXPECT_TRUE(accessor.Notes.empty());
        }
    }
}

// Gives the fields these tests do not vary fixed values, so two calls with equal arguments build
// equal definitions; the replacement test relies on this to compare a stored entry as a whole.
TextureDefinition Texture(std::string name, std::int32_t set, std::int32_t binding,
                          SamplerType type = SamplerType::Texture2D)
{
    return TextureDefinition{std::move(name),         set,  binding, 1, type, TextureFormat::Unknown,
                             TextureUsageFlags::None, false};
}

// Lists names in the map's own iteration order, so comparing the result checks positions, not just
// membership. It needs only entries with a Value that has a Name, which lets texture and buffer
// maps share it.
template <typename Map> std::vector<std::string> Names(const Map& map)
{
    std::vector<std::string> names;
    for (const auto& entry : map)
    {
        names.push_back(entry.Value.Name);
    }
    return names;
}

TEST(ShaderPropertiesTest, ReplacedTextureKeepsItsPosition)
{
    ShaderProperties properties;
    properties.AddOrUpdateTexture(Texture("first", 0, 1));
    properties.AddOrUpdateTexture(Texture("other", 0, 2));
    // Same binding in another set is another entry.
    properties.AddOrUpdateTexture(Texture("set1", 1, 1));
    // Set 0, binding 1 is already taken by the first entry, so this overwrites it: three entries
    // remain and the new one is listed first. A removal followed by an append would give other,
    // set1, second.
    properties.AddOrUpdateTexture(Texture("second", 0, 1, SamplerType::Texture3D));

    EXPECT_EQ(Names(properties.Textures()), (std::vector<std::string>{"second", "other", "set1"}));
    const TextureDefinition& replaced = properties.Textures().At(SetBindingPair{0, 1});
    EXPECT_EQ(replaced, Texture("second", 0, 1, SamplerType::Texture3D));
    EXPECT_TRUE(properties.Images().Empty());
}

TEST(ShaderPropertiesTest, ImagesAreKeptApartFromTextures)
{
    ShaderProperties properties;
    properties.AddOrUpdateTexture(Texture("tex", 0, 3));
    properties.AddOrUpdateImage(Texture("img", 0, 3));
    properties.AddOrUpdateImage(Texture("img4", 0, 4));
    // Replaces img, which has the same set and binding, but must leave tex alone although its key
    // is equal too.
    properties.AddOrUpdateImage(Texture("img2", 0, 3));

    EXPECT_EQ(Names(properties.Textures()), (std::vector<std::string>{"tex"}));
    EXPECT_EQ(Names(properties.Images()), (std::vector<std::string>{"img2", "img4"}));
}

TEST(ShaderPropertiesTest, BuffersAreReplacedInPlaceAndMissingBindingsFail)
{
    ShaderProperties properties;
    auto structure = SupportBuffer::GetStructureType();
    properties.AddOrUpdateConstantBuffer(
        0, BufferDefinition{"support_buffer", structure, BufferLayout::Std140, 0, 0});
    // The key matches the binding inside the definition, and keys may have gaps: nothing is stored
    // at 1 or 2.
    properties.AddOrUpdateConstantBuffer(3, BufferDefinition{"fp_c1", structure, BufferLayout::Std140, 0, 3});
    properties.AddOrUpdateConstantBuffer(0,
                                         BufferDefinition{"replaced", structure, BufferLayout::Std430, 0, 0});
    properties.AddOrUpdateStorageBuffer(0, BufferDefinition{"fp_s0", structure, BufferLayout::Std430, 0, 0});

    EXPECT_EQ(Names(properties.ConstantBuffers()), (std::vector<std::string>{"replaced", "fp_c1"}));
    EXPECT_EQ(properties.ConstantBuffers().At(0).Layout, BufferLayout::Std430);
    EXPECT_EQ(Names(properties.StorageBuffers()), (std::vector<std::string>{"fp_s0"}));
    // Reading a binding that was not added throws, so it cannot be mistaken for a default
    // definition.
    EXPECT_THROW(properties.ConstantBuffers().At(1), Quelmar::Common::KeyNotFoundException);

    // Definitions share their structure instead of copying it.
    BufferDefinition copy = properties.ConstantBuffers().At(3);
    // Comparing raw pointers checks identity; an equal but separate structure would fail.
    EXPECT_EQ(copy.Type.get(), structure.get());
}

TEST(ShaderPropertiesTest, MemoryIdsCountUpPerMap)
{
    ShaderProperties properties;
    MemoryDefinition local0{"local_mem", AggregateType::U32 | AggregateType::Array, 64};
    MemoryDefinition local1{"cas_attempts", AggregateType::U32 | AggregateType::Array, 1};
    MemoryDefinition shared0{"shared_mem", AggregateType::U32 | AggregateType::Array, 256};

    // The returned id is the next number in that map, starting at 0, and is the key for At. The
    // shared memory added in between does not use up a local id, so the second local memory gets
    // 1, not 2.
    EXPECT_EQ(properties.AddLocalMemory(local0), 0);
    EXPECT_EQ(properties.AddSharedMemory(shared0), 0);
    EXPECT_EQ(properties.AddLocalMemory(local1), 1);

    EXPECT_EQ(properties.LocalMemories().Count(), 2u);
    EXPECT_EQ(properties.LocalMemories().At(0), local0);
    EXPECT_EQ(properties.LocalMemories().At(1), local1);
    EXPECT_EQ(properties.SharedMemories().At(0), shared0);
}

} // namespace
