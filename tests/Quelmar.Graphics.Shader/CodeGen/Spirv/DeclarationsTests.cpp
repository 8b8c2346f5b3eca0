/*
 * Checks what a SPIR-V module declares for its buffers, memories, textures, images, inputs and
 * outputs, and how these are decorated. Most tests fill a harness with resources and host
 * settings, then have GenerateValid turn it into module text and count or search for lines in it,
 * so everything must be set before that call. Counts matter as much as presence, since many of the
 * rules are about declaring or decorating something exactly once. One test also calls the sampler
 * declaration on a context, and the last calls the enumeration conversions directly, because what
 * they check does not show in the text.
 */
#include "SpirvTestHarness.h"

#include "../Glsl/GlslTestHarness.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/Declarations.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/EnumConversion.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/TextureDefinition.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

using namespace KorvaneTest;
using namespace Quelmar::Graphics::Shader;
using Quelmar::Graphics::Shader::CodeGen::Spirv::CodeGenContext;
using Quelmar::Graphics::Shader::CodeGen::Spirv::Declarations;
using AggregateType = SpirvTestHarness::AggregateType;
using SK = SpirvTestHarness::StorageKind;
using IoVariable = SpirvTestHarness::IoVariable;
using StructuredIr::BufferDefinition;
using StructuredIr::BufferLayout;
using StructuredIr::StructureField;
using StructuredIr::StructureType;

// Makes a buffer with a single array member called "data"; a length of 0 stands for a run-time
// array, as the storage buffer below uses. Each call creates a new StructureType, so when two
// buffers end up with one declaration it is because their shapes match, not because they share an
// object.
BufferDefinition DataBuffer(const std::string& name, AggregateType element, std::int32_t length,
                            BufferLayout layout, std::int32_t set, std::int32_t binding)
{
    auto type = std::make_shared<StructureType>(
        std::vector<StructureField>{{element | AggregateType::Array, "data", length}});
    return BufferDefinition{name, type, layout, set, binding};
}

TEST(DeclarationsTests, SupportBufferMembersFollowTheStd140Layout)
{
    SpirvTestHarness h(ShaderStage::Fragment);
    h.Properties.AddOrUpdateConstantBuffer(
        0, BufferDefinition{"support_buffer", SupportBuffer::GetStructureType(), BufferLayout::Std140, 0, 0});
    std::string text = h.GenerateValid();
    // Under std140 each array element takes 16 bytes. The step from 16 to 144 is an array of 8
    // elements (8 * 16 = 128), and the step from 192 to 1360 is one of 73 (73 * 16 = 1168).
    for (int offset : {0, 16, 144, 160, 176, 192, 1360, 1376, 1392, 1408, 1424})
    {
        // The line end in the pattern keeps offset 16 from also matching the line for 160.
        EXPECT_EQ(CountLines(text, "Offset " + std::to_string(offset) + "\n"), 1) << offset << "\n" << text;
    }
    EXPECT_EQ(CountLines(text, "ArrayStride 16"), 2) << text;
    EXPECT_TRUE(Contains(text, "OpName %support_buffer \"support_buffer\"")) << text;
}

TEST(DeclarationsTests, BufferBlocksAreSharedAndDecoratedOnce)
{
    SpirvTestHarness h(ShaderStage::Compute);
    h.Properties.AddOrUpdateConstantBuffer(
        1, DataBuffer("cb1", AggregateType::FP32 | AggregateType::Vector4, 4096, BufferLayout::Std140, 0, 1));
    h.Properties.AddOrUpdateConstantBuffer(
        2, DataBuffer("cb2", AggregateType::FP32 | AggregateType::Vector4, 4096, BufferLayout::Std140, 0, 2));
    h.Properties.AddOrUpdateStorageBuffer(
        3, DataBuffer("sb", AggregateType::U32, 0, BufferLayout::Std430, 0, 3));
    std::string text = h.GenerateValid();
    // The two constant buffers have the same element, length and layout, so they share one array
    // type with a stride of 16, four floats of 4 bytes. The storage buffer's words are packed
    // under std430 and have a stride of 4.
    EXPECT_EQ(CountLines(text, "ArrayStride 16"), 1) << text;
    EXPECT_EQ(CountLines(text, "ArrayStride 4"), 1) << text;
    // The leading space keeps "BufferBlock" from being counted as "Block".
    EXPECT_EQ(CountLines(text, " Block"), 1) << text;
    EXPECT_EQ(CountLines(text, " BufferBlock"), 1) << text;
    // One for the only member of each of the two structs: the one both constant buffers share and
    // the storage buffer's.
    EXPECT_EQ(CountLines(text, "OpMemberDecorate"), 2) << text;
}

// The support buffer has a field of eight words: memories of eight words
// (a block reduction's one word per warp of 256 threads) need an array of
// their own, without the field's stride, which both memories share. (The
// validation in GenerateValid holds the module to the layout rule.)
TEST(DeclarationsTests, MemoriesDoNotShareArraysLaidOutForBuffers)
{
    SpirvTestHarness h(ShaderStage::Compute);
    h.Properties.AddOrUpdateConstantBuffer(
        0, BufferDefinition{"support_buffer", SupportBuffer::GetStructureType(), BufferLayout::Std140, 0, 0});
    // This buffer has the same element, length and stride as the support buffer's field, so the
    // two should go on sharing one decorated array while the memories below stay apart from it.
    h.Properties.AddOrUpdateConstantBuffer(
        1, DataBuffer("cb1", AggregateType::U32, 8, BufferLayout::Std140, 0, 1));
    h.Properties.AddSharedMemory(StructuredIr::MemoryDefinition{"shared", AggregateType::U32 | AggregateType::Array, 8});
    h.Properties.AddLocalMemory(StructuredIr::MemoryDefinition{"local", AggregateType::U32 | AggregateType::Array, 8});
    std::string text = h.GenerateValid();
    // Two declarations of the same shape: one carries the stride and serves the buffers, the other
    // is plain and serves both memories. One line would mean that the memories had taken the
    // decorated type; three or more that sharing was lost.
    EXPECT_EQ(CountLines(text, "= OpTypeArray %uint %uint_8"), 2) << text;
    EXPECT_EQ(CountLines(text, "ArrayStride 16"), 2) << text; // the eight words and the 73 floats
}

TEST(DeclarationsTests, DescriptorSetsAreWrittenOnlyForTheMainApi)
{
    for (int api : {1, 0})
    {
        SpirvTestHarness h(ShaderStage::Compute);
        h.GraphicsApi = api;
        h.Properties.AddOrUpdateConstantBuffer(
            5,
            DataBuffer("cb", AggregateType::FP32 | AggregateType::Vector4, 16, BufferLayout::Std140, 2, 5));
        std::string text = h.GenerateValid();
        // The buffer asks for set 2. That number is kept when the API value is 1 and becomes 0
        // otherwise, while the binding stays 5 in both runs.
        EXPECT_TRUE(Contains(text, api == 1 ? "DescriptorSet 2" : "DescriptorSet 0")) << text;
        EXPECT_TRUE(Contains(text, "Binding 5")) << text;
    }
}

TEST(DeclarationsTests, StoredImagesWithoutFormatAddTheCapabilityOnce)
{
    SpirvTestHarness h(ShaderStage::Compute);
    for (int binding : {1, 2})
    {
        TextureDefinition image;
        image.Name = "img" + std::to_string(binding);
        image.Binding = binding;
        image.Type = SamplerType::Texture2D;
        // Neither image gets a format, so each store needs the capability; the two images show
        // that it is still declared a single time. The coherent flag, by contrast, belongs to each
        // variable and must appear twice.
        image.Flags = TextureUsageFlags::ImageStore | TextureUsageFlags::ImageCoherent;
        h.Properties.AddOrUpdateImage(image);
    }
    TextureDefinition readOnly;
    readOnly.Name = "ro";
    readOnly.Binding = 3;
    readOnly.Type = SamplerType::Texture2D;
    // The format decides both the sampled type, %uint, and the R32ui at the end of the type. In
    // the expected text the operands after 2D are depth 0, arrayed 0, multisampled 0 and sampled
    // 2, which marks an image used without a sampler.
    readOnly.Format = TextureFormat::R32Uint;
    h.Properties.AddOrUpdateImage(readOnly);
    std::string text = h.GenerateValid();
    EXPECT_EQ(CountLines(text, "OpCapability StorageImageWriteWithoutFormat"), 1) << text;
    EXPECT_EQ(CountLines(text, " Coherent"), 2) << text;
    EXPECT_TRUE(Contains(text, "OpTypeImage %uint 2D 0 0 0 2 R32ui")) << text;
}

TEST(DeclarationsTests, TexturesBySamplerTypeAndArrayLength)
{
    SpirvTestHarness h(ShaderStage::Fragment);
    TextureDefinition shadow;
    shadow.Name = "shadow";
    shadow.Binding = 1;
    // The flags show up in the expected type as depth 1 for Shadow and arrayed 1 for Array,
    // followed by multisampled 0 and sampled 1, which marks an image used with a sampler.
    shadow.Type = SamplerType::Texture2D | SamplerType::Array | SamplerType::Shadow;
    h.Properties.AddOrUpdateTexture(shadow);
    TextureDefinition pool;
    pool.Name = "pool";
    pool.Binding = 2;
    pool.ArrayLength = 4;
    pool.Type = SamplerType::Texture1D;
    h.Properties.AddOrUpdateTexture(pool);
    TextureDefinition sampler;
    sampler.Name = "smp";
    sampler.Binding = 3;
    // A separate sampler has no image of its own, so it must yield an OpTypeSampler.
    sampler.Separate = true;
    h.Properties.AddOrUpdateTexture(sampler);
    std::string text = h.GenerateValid();
    EXPECT_TRUE(Contains(text, "OpTypeImage %float 2D 1 1 0 1 Unknown")) << text;
    // 1D sampling needs its capability to validate.
    EXPECT_TRUE(Contains(text, "OpCapability Sampled1D")) << text;
    EXPECT_TRUE(Contains(text, "OpTypeSampler")) << text;

    // A length of 0 is a run-time array, indexed; 1 a single variable.
    SpirvTestHarness g(ShaderStage::Fragment);
    // Copying the pool keeps its binding of 2, which is the key looked up below; only length and
    // type change.
    TextureDefinition runtime = pool;
    runtime.ArrayLength = 0;
    runtime.Type = SamplerType::Texture2D;
    g.Properties.AddOrUpdateTexture(runtime);
    g.Properties.AddOrUpdateTexture(shadow);
    auto parameters = g.Parameters();
    CodeGenContext context(g.Info, parameters, nullptr, nullptr);
    // Declares the samplers on a bare context, because IsIndexed is kept in the context's table
    // and cannot be read from the module text. The table is keyed by set and then binding.
    Declarations::DeclareSamplers(context, g.Properties.Textures());
    EXPECT_TRUE(context.Samplers.At({0, 2}).IsIndexed);
    EXPECT_FALSE(context.Samplers.At({0, 1}).IsIndexed);
    // A pointer type has two operands, a storage class and the type pointed to, whereas a run-time
    // array type has only its element.
    EXPECT_EQ(context.Samplers.At({0, 2}).Image->ResultType->Operands.Count(), 2u);
}

TEST(DeclarationsTests, DualSourceOutputsShareTheFirstLocation)
{
    SpirvTestHarness h(ShaderStage::Fragment);
    h.GraphicsState.DualSourceBlendEnable = true;
    for (int location : {0, 1, 2})
    {
        // With dual-source blending, outputs 0 and 1 are two sources for one colour target: both
        // are written at location 0 and told apart by index 0 and 1. Output 2 is not part of the
        // pair and keeps its own location without an index.
        h.Io(SK::Output, IoVariable::FragmentOutputColor, location);
    }
    std::string text = h.GenerateValid();
    EXPECT_EQ(CountLines(text, "Location 0"), 2) << text;
    EXPECT_EQ(CountLines(text, "Index 0"), 1) << text;
    EXPECT_EQ(CountLines(text, "Index 1"), 1) << text;
    EXPECT_EQ(CountLines(text, "Location 2"), 1) << text;
}

TEST(DeclarationsTests, FragmentInputInterpolation)
{
    SpirvTestHarness h(ShaderStage::Fragment);
    // The array index is the location of the user input and the four values are its components.
    // Input 1 is screen-linear, which becomes NoPerspective; input 2 below is constant, which
    // becomes Flat.
    h.ImapTypes[1] =
        Translation::ImapPixelType(Translation::PixelImap::ScreenLinear, Translation::PixelImap::None,
                                   Translation::PixelImap::None, Translation::PixelImap::None);
    h.ImapTypes[2] =
        Translation::ImapPixelType(Translation::PixelImap::Constant, Translation::PixelImap::None,
                                   Translation::PixelImap::None, Translation::PixelImap::None);
    h.Io(SK::Input, IoVariable::PrimitiveId);
    h.Io(SK::Input, IoVariable::UserDefined, 1);
    h.Io(SK::Input, IoVariable::UserDefined, 2);
    h.Io(SK::Input, IoVariable::FragmentCoord);
    std::string text = h.GenerateValid();
    // The two are the constant input 2 and PrimitiveId, an integer, which a fragment shader cannot
    // interpolate. FragmentCoord must add to neither count.
    EXPECT_EQ(CountLines(text, " Flat"), 2) << text;
    EXPECT_EQ(CountLines(text, " NoPerspective"), 1) << text;
}

TEST(DeclarationsTests, ZeroLocalsInitialiseEveryLocal)
{
    for (bool zero : {true, false})
    {
        SpirvTestHarness h(ShaderStage::Compute);
        h.HostCapabilities.ZeroLocals = zero;
        h.Local(AggregateType::S32);
        // The locals differ in type, so each needs a null constant of its own, and a count of 2
        // shows that both were initialised. Without ZeroLocals no null constant may appear.
        h.Local(AggregateType::FP32 | AggregateType::Vector2);
        std::string text = h.GenerateValid();
        EXPECT_EQ(CountLines(text, "OpConstantNull"), zero ? 2 : 0) << text;
    }
}

// Passthrough inputs: decorated once each, and only in a passthrough
// geometry program (elsewhere the capability the decoration needs is not
// declared, and the text names no passthrough either).
TEST(DeclarationsTests, PassthroughIsDecoratedOncePerVariable)
{
    for (const bool passthrough : {true, false})
    {
        SCOPED_TRACE(passthrough ? "passthrough program" : "program that draws its own vertices");
        SpirvTestHarness h(ShaderStage::Geometry);
        h.GpPassthrough = passthrough;
        // The host supports passthrough in both runs, so GpPassthrough alone decides the outcome.
        h.HostCapabilities.SupportsGeometryShaderPassthrough = true;
        h.AttributeUsage.PassthroughAttributes = 0x1;
        h.Io(SK::Input, IoVariable::UserDefined, 0);
        h.Io(SK::Input, IoVariable::UserDefined, 1);
        std::string text = h.GenerateValid();
        // Two per-vertex user inputs (both passthrough), plus the four
        // members of the input gl_PerVertex block.
        EXPECT_EQ(CountLines(text, " PassthroughNV"), passthrough ? 2 + 4 : 0) << text;
        EXPECT_EQ(Contains(text, "OpCapability GeometryShaderPassthroughNV"), passthrough) << text;
        // The same harness then goes through the GLSL generator, to hold both outputs to one rule.
        h.Main();
        EXPECT_EQ(Contains(GenerateValidGlsl(h), "passthrough"), passthrough);
    }
}

TEST(DeclarationsTests, TessellationControlArraysOutputsPerInvocation)
{
    SpirvTestHarness h(ShaderStage::TessellationControl);
    // The thread count is expected back as the number of output vertices in the execution mode.
    h.ThreadsPerInputPrimitive = 4;
    h.Io(SK::Output, IoVariable::UserDefined, 0);
    // The tessellation levels belong to the whole patch, unlike the user output above, which
    // exists once per invocation.
    h.Io(SK::OutputPerPatch, IoVariable::TessellationLevelOuter);
    h.Io(SK::Input, IoVariable::UserDefined, 0);
    std::string text = h.GenerateValid();
    EXPECT_TRUE(HasExecutionMode(text, "OutputVertices 4")) << text;
    EXPECT_TRUE(Contains(text, "BuiltIn TessLevelOuter")) << text;
    // Either a decoration or a debug name of gl_in is enough, as the test cares only that the
    // input block is declared.
    EXPECT_TRUE(Contains(text, "OpDecorate %gl_in") || Contains(text, "OpName %gl_in")) << text;
}

TEST(DeclarationsTests, EnumerationErrorsNameTheValue)
{
    try
    {
        // Count matches no execution model. The message must carry the enumerator's name rather
        // than its number.
        CodeGen::Spirv::EnumConversion::Convert(ShaderStage::Count);
        FAIL();
    }
    catch (const Quelmar::Common::InvalidOperationException& e)
    {
        EXPECT_STREQ(e.what(), "Invalid shader stage \"Count\".");
    }
    try
    {
        // The dimension is looked up without the Array flag, so the message names None alone and
        // not the combination passed in.
        Declarations::GetDim(SamplerType::None | SamplerType::Array);
        FAIL();
    }
    catch (const Quelmar::Common::InvalidOperationException& e)
    {
        EXPECT_STREQ(e.what(), "Invalid sampler type \"None\".");
    }
    EXPECT_EQ(Declarations::GetImageFormat(TextureFormat::R10G10B10A2Uint),
              Spv::Specification::ImageFormat::Rgb10a2ui);
    // A number without a matching format must throw, not fall back to some default format.
    EXPECT_THROW(Declarations::GetImageFormat(static_cast<TextureFormat>(99)),
                 Quelmar::Common::InvalidOperationException);
}

} // namespace
