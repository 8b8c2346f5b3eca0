/*
 * Checks how the 80-byte program header is unpacked and how the objects describing a shader's
 * inputs and outputs answer questions about them. Headers are built from a sparse list of words or
 * from raw bytes behind the fake accessor, and the unpacked fields are compared with what was
 * written. The other tests build ShaderDefinitions, AttributeUsage and IoUsage directly, without a
 * header, and check derived types, strides, free locations and merged flags.
 */
#include "support/FakeGpuAccessor.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Translation/AttributeUsage.h"
#include "Quelmar.Graphics.Shader/Translation/IoUsage.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderHeader.h"

#include <gtest/gtest.h>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;

namespace
{

// Words that are not listed stay 0, so a test names just the fields it needs. An index must lie in
// 0 to 19.
ShaderHeader Parse(std::initializer_list<std::pair<int, std::uint32_t>> words)
{
    std::uint32_t raw[20] = {};
    for (auto [index, value] : words)
    {
        raw[index] = value;
    }
    return ShaderHeader(raw);
}

TEST(ShaderHeaderTest, StageField)
{
    EXPECT_EQ(Parse({}).Stage, ShaderStage::Vertex);
    EXPECT_EQ(Parse({{0, 5u << 10}}).Stage, ShaderStage::Fragment);
    EXPECT_EQ(Parse({{0, 4u << 10}}).Stage, ShaderStage::Geometry);
    // The field is four bits wide, so a header can hold 6 to 15, which name no stage and must be
    // refused. A field of 0 is accepted and reads as Vertex.
    for (std::uint32_t stage = 6; stage < 16; stage++)
    {
        EXPECT_THROW(Parse({{0, stage << 10}}), Quelmar::Common::InvalidOperationException) << stage;
    }
}

TEST(ShaderHeaderTest, SizesLimitsAndMaps)
{
    // Several words pack more than one field: word 4 holds 0xAB in its top byte, 0x5F from bit 12
    // and 0x123 in its low 12 bits. The input map starts at word 6 with one byte per location, so
    // the top byte of word 13 belongs to location (13 - 6) * 4 + 3 = 31.
    ShaderHeader header = Parse({{0, 1u << 24 | 1u << 27},
                                 {1, 3u << 24 | 256},
                                 {2, 0x20u << 24 | 0xFFFFFF},
                                 {3, 7u << 24 | 0x40},
                                 {4, 0xABu << 24 | 0x5Fu << 12 | 0x123},
                                 {6, 0x24},
                                 {13, 0xC0u << 24},
                                 {18, 0x0000F00F},
                                 {19, 2}});
    EXPECT_TRUE(header.GeometryPassthrough);
    EXPECT_TRUE(header.UsesFp64);
    EXPECT_EQ(header.LocalMemoryLowSize, 256);
    EXPECT_EQ(header.PatchAttributeCount, 3);
    EXPECT_EQ(header.LocalMemoryHighSize, 0xFFFFFF);
    EXPECT_EQ(header.ThreadsPerInputPrimitive, 0x20);
    EXPECT_EQ(header.CallStackSize, 0x40);
    EXPECT_EQ(header.OutputTopology, OutputTopology::TriangleStrip);
    EXPECT_EQ(header.MaxOutputVertexCount, 0x123);
    EXPECT_EQ(header.StoreRequestStart, 0x5F);
    EXPECT_EQ(header.StoreRequestEnd, 0xAB);
    EXPECT_EQ(header.OutputTargetMask, 0xF00F);
    EXPECT_FALSE(header.OutputsSampleMask);
    EXPECT_TRUE(header.OutputsDepth);

    // Input-map byte 0x24: X none, Y flat, Z perspective, W none.
    ImapPixelType first = header.ImapTypes[0];
    EXPECT_EQ(first,
              ImapPixelType(PixelImap::None, PixelImap::Constant, PixelImap::Perspective, PixelImap::None));
    // X is None and is skipped, so the answer is Y's type.
    EXPECT_EQ(first.GetFirstUsedType(), PixelImap::Constant);
    // X takes the lowest two bits of a map byte and W the highest two, so 0xC0 sets W alone, to 3.
    EXPECT_EQ(header.ImapTypes[31].W, PixelImap::ScreenLinear);
    EXPECT_EQ(header.ImapTypes[1].GetFirstUsedType(), PixelImap::None);
}

TEST(ShaderHeaderTest, ReadsThroughTheAccessorAndNeedsEightyBytes)
{
    std::vector<std::uint8_t> code(80, 0);
    // Words are little-endian, so byte 1 holds bits 8 to 15, and 5 << 2 there equals 5 << 10 in
    // the word.
    code[1] = 5 << 2; // stage 5 in bits 10-13 of word 0
    code[4] = 0x10;   // local memory low size 16
    KorvaneTest::FakeGpuAccessor accessor(code);
    ShaderHeader header(accessor, 0);
    EXPECT_EQ(header.Stage, ShaderStage::Fragment);
    EXPECT_EQ(header.LocalMemoryLowSize, 16);
    // The whole header must arrive in one call; reading it word by word would leave more entries
    // here.
    EXPECT_EQ(accessor.Calls, std::vector<std::string>{"GetCode(0,80)"});

    KorvaneTest::FakeGpuAccessor shortCode(std::vector<std::uint8_t>(79, 0));
    // Caught by hand because the message is checked as well as the type. One missing byte is
    // enough to fail.
    try
    {
        ShaderHeader(shortCode, 0);
        ADD_FAILURE() << "no failure";
    }
    catch (const Quelmar::Common::IndexOutOfRangeException& e)
    {
        EXPECT_EQ(e.Message(), "The program is shorter than its 80-byte header.");
    }
    KorvaneTest::FakeGpuAccessor empty;
    // A start address of 8 with no code set fails with a different exception type from a header
    // that is cut short.
    EXPECT_THROW(ShaderHeader(empty, 8), Quelmar::Common::ArgumentOutOfRangeException);
}

ShaderDefinitions Graphics(ShaderStage stage, bool passthrough, OutputTopology topology, int maxVertices)
{
    // The final true is the argument that the UserDefinedTypes test varies as scaled.
    return ShaderDefinitions(stage, KorvaneTest::FakeGpuAccessor::DefaultGraphicsState(), passthrough, 1,
                             topology, maxVertices, {}, 0, false, false, true);
}

TEST(ShaderDefinitionsTest, PassthroughGeometryTakesTheInputVertexCount)
{
    // With passthrough the 9 passed in is set aside and the count becomes 3; without it the 9
    // stands.
    EXPECT_EQ(Graphics(ShaderStage::Geometry, true, OutputTopology::TriangleStrip, 9).MaxOutputVertices, 3);
    EXPECT_EQ(Graphics(ShaderStage::Geometry, false, OutputTopology::TriangleStrip, 9).MaxOutputVertices, 9);
    // The flag only means something for geometry programs.
    EXPECT_FALSE(Graphics(ShaderStage::Vertex, true, OutputTopology::TriangleStrip, 9).GpPassthrough);
}

TEST(ShaderDefinitionsTest, GeometryIndexBufferStride)
{
    // The three results fit the 4 vertices plus one more index for each smallest primitive they
    // can form: 4 + 4 / 2 = 6 for lines, 4 + 4 / 3 = 5 for triangles and 4 + 4 = 8 for points.
    EXPECT_EQ(Graphics(ShaderStage::Geometry, false, OutputTopology::LineStrip, 4)
                  .GetGeometryOutputIndexBufferStridePerInstance(),
              6);
    EXPECT_EQ(Graphics(ShaderStage::Geometry, false, OutputTopology::TriangleStrip, 4)
                  .GetGeometryOutputIndexBufferStridePerInstance(),
              5);
    EXPECT_EQ(Graphics(ShaderStage::Geometry, false, OutputTopology::PointList, 4)
                  .GetGeometryOutputIndexBufferStridePerInstance(),
              8);
}

TEST(ShaderDefinitionsTest, UserDefinedTypes)
{
    GpuGraphicsState state = KorvaneTest::FakeGpuAccessor::DefaultGraphicsState();
    state.AttributeTypes[2] = AttributeType::Uscaled;
    state.AttributeTypes[3] = AttributeType::Sint;
    state.FragmentOutputTypes[1] = AttributeType::Uint;
    // Captures state by reference, so the types above have to be set before the first call.
    auto make = [&](ShaderStage stage, bool scaled)
    {
        return ShaderDefinitions(stage, state, false, 1, OutputTopology::PointList, 0, {}, 0, false, false,
                                 scaled);
    };
    ShaderDefinitions vertex = make(ShaderStage::Vertex, true);
    // Location 2 is Uscaled: it comes out as FP32 when scaled is true and as U32 when it is false.
    EXPECT_EQ(vertex.GetUserDefinedType(2, false), AggregateType::FP32 | AggregateType::Vector4);
    EXPECT_EQ(make(ShaderStage::Vertex, false).GetUserDefinedType(2, false),
              AggregateType::U32 | AggregateType::Vector4);
    EXPECT_EQ(vertex.GetUserDefinedType(3, false), AggregateType::S32 | AggregateType::Vector4);
    // The attribute types apply to vertex inputs. Location 3 is Sint there, yet FP32 as a vertex
    // output and as a fragment input.
    EXPECT_EQ(vertex.GetUserDefinedType(3, true), AggregateType::FP32 | AggregateType::Vector4);
    EXPECT_EQ(make(ShaderStage::Fragment, true).GetUserDefinedType(3, false),
              AggregateType::FP32 | AggregateType::Vector4);
    EXPECT_TRUE(vertex.IsAttributeSint(3));
    EXPECT_FALSE(vertex.IsAttributeSint(2));

    // Indexed inputs lose their per-location types: location 3, S32 until now, becomes part of an
    // FP32 array. Outputs keep their separate locations. The checks on vertex that follow depend
    // on this flag.
    vertex.InputAttributesIndexed = true;
    EXPECT_EQ(vertex.GetUserDefinedType(3, false),
              AggregateType::FP32 | AggregateType::Vector4 | AggregateType::Array);
    EXPECT_FALSE(vertex.HasPerLocationInputOrOutput(IoVariable::UserDefined, false));
    EXPECT_TRUE(vertex.HasPerLocationInputOrOutput(IoVariable::UserDefined, true));
    EXPECT_TRUE(vertex.HasPerLocationInputOrOutput(IoVariable::FragmentOutputColor, true));
    EXPECT_FALSE(vertex.HasPerLocationInputOrOutput(IoVariable::Position, true));

    ShaderDefinitions fragment = make(ShaderStage::Fragment, true);
    EXPECT_EQ(fragment.GetFragmentOutputColorType(1), AggregateType::U32 | AggregateType::Vector4);
    EXPECT_EQ(fragment.GetFragmentOutputColorType(0), AggregateType::FP32 | AggregateType::Vector4);
    // 8 and 32 are one past the last color output and the last attribute location.
    EXPECT_THROW(fragment.GetFragmentOutputColorType(8), Quelmar::Common::IndexOutOfRangeException);
    EXPECT_THROW(fragment.GetFragmentOutputColorType(-1), Quelmar::Common::IndexOutOfRangeException);
    EXPECT_THROW(fragment.GetUserDefinedType(32, false), Quelmar::Common::IndexOutOfRangeException);
    // The two objects were built alike except for the stage, so the stage decides the answer here.
    EXPECT_FALSE(fragment.LastInVertexPipeline);
    EXPECT_TRUE(vertex.LastInVertexPipeline);
    EXPECT_FALSE(fragment.HasTransformFeedbackOutputs());
    EXPECT_FALSE(fragment.HasTransformFeedbackOutputs(true));
}

TEST(AttributeUsageTest, FreeUserAttributes)
{
    KorvaneTest::FakeGpuAccessor accessor;
    AttributeUsage usage(accessor);
    usage.SetInputUserAttribute(0, 0);
    usage.SetInputUserAttribute(1, 3);
    // The second argument counts through the free locations from 0. With inputs 0 and 1 taken, the
    // first free one is 2 and the next is 3; outputs are tracked separately, so there index 5 is
    // still location 5.
    EXPECT_EQ(usage.GetFreeUserAttribute(false, 0), 2);
    EXPECT_EQ(usage.GetFreeUserAttribute(false, 1), 3);
    EXPECT_EQ(usage.GetFreeUserAttribute(true, 5), 5);
    EXPECT_TRUE(usage.IsInputComponentUsed(1, 3));
    EXPECT_FALSE(usage.IsInputComponentUsed(1, 2));

    // Fills 2 to 30 and leaves just 31 free, so index 0 still finds a location while index 1 gets
    // -1.
    for (int location = 2; location < 31; location++)
    {
        usage.SetInputUserAttribute(location, 0);
    }
    EXPECT_EQ(usage.GetFreeUserAttribute(false, 0), 31);
    EXPECT_EQ(usage.GetFreeUserAttribute(false, 1), -1);
    usage.SetInputUserAttribute(31, 3);
    EXPECT_EQ(usage.GetFreeUserAttribute(false, 0), -1);
    EXPECT_TRUE(usage.IsInputComponentUsed(31, 3));

    EXPECT_THROW(usage.SetInputUserAttribute(32, 0), Quelmar::Common::ArgumentOutOfRangeException);
    EXPECT_THROW(usage.SetOutputUserAttribute(-1), Quelmar::Common::ArgumentOutOfRangeException);
}

TEST(AttributeUsageTest, SetAllMarksTheFirstSixteenLocations)
{
    KorvaneTest::FakeGpuAccessor accessor;
    AttributeUsage usage(accessor);
    // Location 20 lies outside the sixteen that the calls below mark, which shows that they add to
    // the earlier marks instead of replacing them.
    usage.SetInputUserAttribute(20, 1);
    usage.SetAllInputUserAttributes();
    usage.SetAllOutputUserAttributes();
    EXPECT_EQ(usage.UsedInputAttributes, 0xFFFFu | 1u << 20);
    // Only the location set by itself counts as direct; the bulk call leaves this mask alone.
    EXPECT_EQ(usage.DirectInputAttributes, 1u << 20);
    EXPECT_TRUE(usage.IsInputComponentUsed(15, 3));
    EXPECT_FALSE(usage.IsInputComponentUsed(16, 0));
    EXPECT_EQ(usage.UsedOutputAttributes, 0xFFFFu);
    EXPECT_EQ(usage.PassthroughAttributes, 0u);
}

TEST(IoUsageTest, CombineIsAFieldWiseOr)
{
    IoUsage a{FeatureFlags::RtLayer, 0x1, 0x10};
    IoUsage b{FeatureFlags::ViewportMask, 0x4, 0x3};
    IoUsage both = a.Combine(b);
    // 0x1 | 0x4 is 0x5 and 0x10 | 0x3 is 0x13; neither mask leaks into the other.
    EXPECT_EQ(both, (IoUsage{FeatureFlags::RtLayer | FeatureFlags::ViewportMask, 0x5, 0x13}));
    EXPECT_TRUE(both.UsesRtLayer());
    EXPECT_TRUE(both.UsesViewportMask());
    EXPECT_FALSE(both.UsesViewportIndex());
}

} // namespace
