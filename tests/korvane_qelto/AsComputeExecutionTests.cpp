// Vertex and geometry programs run as compute programs on the CPU Vulkan
// driver. A vertex program writes, for every vertex, the same output words
// as the same program run as a vertex stage whose outputs are captured into
// a storage buffer. A geometry program writes the vertices and primitive
// ends that its normal translation emits when the IR interpreter runs it.

#include "AsComputeRun.h"
#include "CorpusExecutionSupport.h"
#include "DriverTestSuite.h"
#include "VulkanPipelineHarness.h"

#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"
#include "support/SpirvTools.h"

#include "support/IrInterpreter.h"

#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"
#include "Quelmar.Graphics.Shader/VertexInfoBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using KorvaneTest::VulkanPipelineHarness;
using Resource = VulkanPipelineHarness::Resource;

// Vertices drawn: whole triangles, and more than one workgroup row of the
// compute form (32 invocations wide).
constexpr std::uint32_t Vertices = 48;
// Texture bindings of the compute form after its descriptor sets are
// flattened (set 2 starts at 128): the index buffer, then one buffer
// texture per attribute location from 130 on.
constexpr std::uint32_t IndexBufferBinding = 128;
// Binding 2 of set 2, as that set starts at 128. Location 3 is therefore at 133.
constexpr std::uint32_t FirstAttributeBinding = 130;
// The vertex records: the output of the vertex compute form, and the input of the geometry compute
// form, which reads them from the same binding.
constexpr std::uint32_t VertexOutputBinding = 64;
constexpr std::uint32_t GeometryVertexOutputBinding = 65;
constexpr std::uint32_t GeometryIndexOutputBinding = 66;
constexpr std::uint32_t TopologyRemapBinding = 129;
// The index value that ends a strip in the geometry form's index output.
constexpr std::uint32_t Restart = 0xFFFFFFFF;
// Fills the geometry outputs before the run. It is neither a restart nor a slot number, so an
// index entry the program fails to write shows up in the comparison.
constexpr std::uint32_t Untouched = 0xDEADBEEF;
// Below VertexOutputBinding like the guest constant buffers, so the binding loops must test for it
// before their general uniform buffer branch.
constexpr std::uint32_t VertexInfoBinding = 1;

// The offset is in bytes here but in words in Word below. Neither checks the range, so the caller
// must size the buffer.
void PutWord(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

// Word(bytes, 3) reads bytes 12 to 15. The copy avoids any alignment demand on the byte vector.
std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t index)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + 4 * index, 4);
    return value;
}

std::vector<std::uint8_t> Words(std::size_t count, std::uint32_t value)
{
    std::vector<std::uint8_t> bytes(4 * count);
    for (std::size_t index = 0; index < count; index++)
    {
        PutWord(bytes, 4 * index, value);
    }
    return bytes;
}

// The draw's indexes start this far into the index buffer.
constexpr std::uint32_t IndexBase = 5;

// Invocation x draws vertex (7 x) mod `Vertices`: every vertex once, out of
// order.
std::uint32_t DrawnVertex(std::uint32_t invocation)
{
    // 7 and 48 share no factor, so the 48 products never repeat modulo 48. Invocation 6 draws
    // vertex 42 and invocation 7 draws 49 mod 48 = 1.
    return invocation * 7 % Vertices;
}

// One instance of `Vertices` indexed vertices from vertex 0, each attribute
// four consecutive elements of its buffer texture per vertex, all present.
std::vector<std::uint8_t> VertexInfoBytes()
{
    std::vector<std::uint8_t> bytes(VertexInfoBuffer::RequiredSize, 0);
    PutWord(bytes, VertexInfoBuffer::VertexCountsOffset, Vertices);
    PutWord(bytes, VertexInfoBuffer::VertexCountsOffset + 4, 1);
    // The index base sits in the fourth word of the geometry counts, even though this is a vertex
    // draw.
    PutWord(bytes, VertexInfoBuffer::GeometryCountsOffset + 12, IndexBase);
    for (std::size_t location = 0; location < VertexInfoBuffer::VertexAttributeCount; location++)
    {
        // Four words per location, so location 2 starts 32 bytes in. Every location is filled,
        // whether or not the program reads it, so the same bytes serve any program.
        std::size_t stride = VertexInfoBuffer::VertexStridesOffset + 16 * location;
        PutWord(bytes, stride, 4);
        PutWord(bytes, stride + 4, 1);
        PutWord(bytes, stride + 8, 1);
        PutWord(bytes, stride + 12, 1);
    }
    return bytes;
}

// The bytes are the initial contents. The harness hands the contents back after a run at the same
// positions as the resources were passed in, which is why the tests remember an index for each
// output.
Resource Buffer(std::uint32_t number, VkDescriptorType type, std::vector<std::uint8_t> bytes)
{
    Resource resource;
    resource.Number = number;
    resource.Type = type;
    resource.Bytes = std::move(bytes);
    return resource;
}

// Also used for vertex indexes and the topology remap, whose integers are stored as raw bits in
// the float texels.
Resource FloatTexels(std::uint32_t number, std::vector<std::uint8_t> bytes)
{
    Resource resource = Buffer(number, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, std::move(bytes));
    resource.Format = VK_FORMAT_R32_SFLOAT;
    // One texel per four bytes, taken from resource.Bytes because the parameter has been moved
    // from by now. The 768 bytes of one attribute give 192 texels.
    resource.Width = static_cast<std::uint32_t>(resource.Bytes.size() / 4);
    return resource;
}

using DriverSuite = KorvaneTest::DriverOnlyTestSuite<>;

// The tests use harness_ without a null check, so they count on DriverOnlyTestSuite to keep them
// from running where no driver starts.
class AsComputeExecutionTest : public DriverSuite, public ::testing::WithParamInterface<std::string>
{
};

// The result refers into the list MaxwellCorpus returns, so that list has to outlive the caller's
// use of it. An unknown name throws and so fails the test that asked for it.
const KorvaneTest::CorpusProgram& FindProgram(const std::string& name)
{
    for (const KorvaneTest::CorpusProgram& program : KorvaneTest::MaxwellCorpus())
    {
        if (program.Name == name)
        {
            return program;
        }
    }
    throw std::runtime_error("no corpus program " + name);
}

// Both forms get the same constants and attribute values, but by different routes: the compute
// form fetches attributes through buffer textures and an index buffer, the vertex stage from one
// storage buffer. The record of invocation x is then compared with the captured record of the
// vertex it draws.
TEST_P(AsComputeExecutionTest, WritesWhatTheVertexStageWrites)
{
    const KorvaneTest::CorpusProgram& program = FindProgram(GetParam());

    // The compute form, and the layout of its vertex records.
    KorvaneTest::FakeGpuAccessor accessor(program.LoadBinary());
    KorvaneTest::AsCompute::Prepare(program, accessor);
    auto context = KorvaneTest::DecodeCorpusProgram(program, accessor, TargetLanguage::Spirv, 1);
    // Gives the record size and the place of each output in it. The capturing vertex stage is
    // built from the same layout, so both sides write their words in the same order and can be
    // compared word by word.
    const ResourceReservations layout = context->GetResourceReservations();
    ShaderProgram compute = context->Translate(true);
    ASSERT_TRUE(compute.BinaryCode.has_value());
    const std::vector<std::uint8_t> computeModule =
        KorvaneTest::AsCompute::FlattenDescriptorSets(*compute.BinaryCode);
    ASSERT_EQ(KorvaneTest::ValidateSpirv(computeModule), "");

    // The vertex form, capturing its inputs and outputs.
    KorvaneTest::FakeGpuAccessor vertexAccessor(program.LoadBinary());
    KorvaneTest::AsCompute::Prepare(program, vertexAccessor);
    // Translated to GLSL, unlike the compute form, because CapturingVertexStage works on the
    // source text.
    auto vertexContext = KorvaneTest::DecodeCorpusProgram(program, vertexAccessor, TargetLanguage::Glsl, 0);
    ShaderProgram vertex = vertexContext->Translate(false);
    ASSERT_TRUE(vertex.Code.has_value());
    const std::string vertexText =
        KorvaneTest::AsCompute::CapturingVertexStage(*vertex.Code, layout, Vertices);
    std::vector<std::uint8_t> vertexModule;
    ASSERT_EQ(KorvaneTest::CompileGlsl(vertexText, "vert", vertexModule), "") << vertexText;
    // The draw is run with a fragment stage, but its colour is never looked at; only the captured
    // storage buffer counts.
    std::vector<std::uint8_t> fragmentModule;
    ASSERT_EQ(KorvaneTest::CompileGlsl("#version 450\nlayout (location = 0) out vec4 colour;\n"
                                       "void main() { colour = vec4(1.0); }\n",
                                       "frag", fragmentModule),
              "");

    // The same data for both: attributes of four floats per vertex, guest
    // constant buffers of random floats.
    std::mt19937 random(static_cast<std::uint32_t>(std::hash<std::string>{}(GetParam())));
    // Ordered by location, so the last key below is the highest location in use.
    std::map<std::uint32_t, std::vector<std::uint8_t>> attributes;
    std::vector<Resource> computeResources;
    std::vector<Resource> vertexResources;
    // Four bytes for each word of each vertex record: a record of 8 words would give 4 x 8 x 48 =
    // 1536 bytes.
    const std::size_t recordBytes =
        4u * static_cast<std::size_t>(layout.OutputSizePerInvocation()) * Vertices;
    // Position of the record buffer in computeResources, needed to find it again in the results.
    std::size_t outputIndex = 0;
    // The resources follow the bindings the module declares, and random bytes are drawn in that
    // order, so a program gets the same data on each run with the same standard library.
    for (const VulkanPipelineHarness::Binding& binding :
         VulkanPipelineHarness::BindingsOfModule(computeModule))
    {
        const std::uint32_t number = binding.Number;
        if (number == 0)
        {
            computeResources.push_back(
                Buffer(0, binding.Type, KorvaneTest::Execution::SupportBufferBytes(4)));
            vertexResources.push_back(computeResources.back());
        }
        else if (number == VertexInfoBinding)
        {
            // Only the compute form needs this: it has to be told the counts, strides and index
            // base that a real draw supplies by itself.
            computeResources.push_back(Buffer(number, binding.Type, VertexInfoBytes()));
        }
        else if (number < VertexOutputBinding && binding.Type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
        {
            // The vertex stage gets the same bytes under the same number, so the test depends on
            // both translations numbering their constant buffers alike.
            computeResources.push_back(
                Buffer(number, binding.Type, KorvaneTest::Execution::RandomBytes(random, 65536, true)));
            vertexResources.push_back(computeResources.back());
        }
        else if (number == VertexOutputBinding)
        {
            outputIndex = computeResources.size();
            computeResources.push_back(
                Buffer(number, binding.Type, std::vector<std::uint8_t>(recordBytes, 0)));
        }
        else if (number == IndexBufferBinding)
        {
            // First filled with 148, an index past the 48 vertices. The five entries before
            // IndexBase keep it, so a program that ignores the base fetches attributes from
            // outside the buffers instead of plausible ones.
            std::vector<std::uint8_t> indexes = Words(IndexBase + Vertices, Vertices + 100);
            for (std::uint32_t invocation = 0; invocation < Vertices; invocation++)
            {
                // Invocation 1 reads entry 6, which holds vertex 7.
                PutWord(indexes, 4 * (IndexBase + invocation), DrawnVertex(invocation));
            }
            computeResources.push_back(FloatTexels(number, std::move(indexes)));
        }
        else if (number >= FirstAttributeBinding && number < FirstAttributeBinding + 32)
        {
            // 16 bytes are the four floats of one vertex.
            std::vector<std::uint8_t> values =
                KorvaneTest::Execution::RandomBytes(random, 16 * Vertices, true);
            // Copied before the move below, since the vertex stage needs the same values in its
            // own layout.
            attributes[number - FirstAttributeBinding] = values;
            computeResources.push_back(FloatTexels(number, std::move(values)));
        }
        else
        {
            // FAIL leaves the test, so a module with a binding that has no data here never reaches
            // the driver.
            FAIL() << "unexpected binding " << number << " of the compute form";
        }
    }
    // The next line reads the last key, which an empty map does not have.
    ASSERT_FALSE(attributes.empty());
    // One block of 16 x 48 = 768 bytes per location up to the highest one used, so location 2
    // starts at byte 1536. Locations the compute form has no binding for stay zero.
    std::vector<std::uint8_t> capturedInputs(16u * Vertices * (attributes.rbegin()->first + 1), 0);
    for (const auto& [location, values] : attributes)
    {
        std::memcpy(capturedInputs.data() + 16u * Vertices * location, values.data(), values.size());
    }
    vertexResources.push_back(Buffer(KorvaneTest::AsCompute::CapturedInputsBinding,
                                     VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, std::move(capturedInputs)));
    // As with outputIndex, the position to look at in the results of the draw.
    const std::size_t capturedIndex = vertexResources.size();
    vertexResources.push_back(Buffer(KorvaneTest::AsCompute::CapturedOutputsBinding,
                                     VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
                                     std::vector<std::uint8_t>(recordBytes, 0)));

    // Rounded up: (48 + 31) / 32 is 2. Two groups of 32 make 64 invocations, so the last 16 lie
    // past the draw and have no record in the output buffer.
    const std::uint32_t groups[3] = {(Vertices + 31) / 32, 1, 1};
    VulkanPipelineHarness::Results computed = harness_->RunCompute(computeModule, computeResources, groups);
    ASSERT_EQ(computed.Failure, "");
    VulkanPipelineHarness::Results drawn = harness_->RunDraw(vertexModule, fragmentModule, vertexResources,
                                                             {VK_FORMAT_R8G8B8A8_UNORM}, 4, Vertices);
    ASSERT_EQ(drawn.Failure, "");

    const std::vector<std::uint8_t>& records = computed.Resources.at(outputIndex);
    const std::vector<std::uint8_t>& captured = drawn.Resources.at(capturedIndex);
    // Both buffers were made with recordBytes, and the loop below indexes them without a range
    // check.
    ASSERT_EQ(records.size(), captured.size());
    std::ostringstream differences;
    int shown = 0;
    const auto size = static_cast<std::size_t>(layout.OutputSizePerInvocation());
    for (std::uint32_t invocation = 0; invocation < Vertices; invocation++)
    {
        // The compute form stores by invocation and the capture by vertex number, so invocation 1
        // is matched with record 7.
        const std::size_t vertexRecord = size * DrawnVertex(invocation);
        for (std::size_t word = 0; word < size; word++)
        {
            std::uint32_t got = Word(records, size * invocation + word);
            std::uint32_t expected = Word(captured, vertexRecord + word);
            // Words must be equal bit for bit. The counter moves only on a difference, and the
            // text stops after eight of them; one is enough to fail the test.
            if (got != expected && shown++ < 8)
            {
                differences << "invocation " << invocation << " word " << word << ": compute " << std::hex
                            << got << ", vertex stage " << expected << std::dec << "\n";
            }
        }
    }
    EXPECT_EQ(differences.str(), "");
    // The records hold more than their initial values.
    EXPECT_NE(Word(records, 0), 0u);
}

// The driver and the interpreter may round multiply-adds differently, so
// floats are compared as the corpus runs compare them (16 units in the last
// place, or 2^-20 apart after cancellation). Words that are no normal
// floats (integers, zeros) must match exactly.
bool SameOutput(std::uint32_t driver, std::uint32_t model)
{
    constexpr std::uint32_t exponent = 0x7F800000;
    // One such word is enough to demand equality: the integer 3 has no exponent bits set, and a
    // tiny normal float against zero counts as different.
    if ((driver & exponent) == 0 || (model & exponent) == 0)
    {
        return driver == model;
    }
    float a = 0;
    float b = 0;
    std::memcpy(&a, &driver, 4);
    std::memcpy(&b, &model, 4);
    // The absolute limit is about 9.5e-7. Results of 1e-7 and 3e-7 are far more than 16 units
    // apart but differ by only 2e-7, so they pass.
    return KorvaneTest::Execution::CloseFloats(a, b, 16) || std::fabs(a - b) <= 1.0f / (1 << 20);
}

// A geometry program, with header values changed where set.
struct GeometryCase
{
    // Name picks the corpus program and Label names the test. They are separate because several
    // cases share a program, while test names must be unique.
    std::string Name;
    std::string Label;
    // The header's invocations per primitive and maximum output vertices;
    // -1 keeps the program's own.
    std::int32_t Threads = -1;
    std::int32_t MaxVertices = -1;

    std::vector<std::uint8_t> Binary(const KorvaneTest::CorpusProgram& program) const
    {
        std::vector<std::uint8_t> bytes = program.LoadBinary();
        // Zero is a real setting, not a missing one: it writes an invocation count of 0 into the
        // header.
        if (Threads >= 0)
        {
            bytes.at(11) = static_cast<std::uint8_t>(Threads);
        }
        if (MaxVertices >= 0)
        {
            // The maximum is a 12-bit value, with the low eight bits in byte 16 and the rest in
            // the low half of byte 17, whose upper half is kept. A maximum of 300 (0x12C) would
            // store 0x2C and 0x1; the 5 used below stores 5 and 0.
            bytes.at(16) = static_cast<std::uint8_t>(MaxVertices & 0xFF);
            bytes.at(17) = static_cast<std::uint8_t>((bytes.at(17) & 0xF0) | ((MaxVertices >> 8) & 0xF));
        }
        return bytes;
    }
};

class AsComputeGeometryTest : public DriverSuite, public ::testing::WithParamInterface<GeometryCase>
{
};

// Each input primitive has its own vertex records, filled with random
// floats; every geometry invocation of every primitive is checked.
TEST_P(AsComputeGeometryTest, EmitsWhatTheGeometryStageEmits)
{
    const GeometryCase& geometry = GetParam();
    const KorvaneTest::CorpusProgram& program = FindProgram(geometry.Name);
    constexpr std::uint32_t primitives = 8;

    KorvaneTest::FakeGpuAccessor accessor(geometry.Binary(program));
    KorvaneTest::AsCompute::Prepare(program, accessor);
    auto context = KorvaneTest::DecodeCorpusProgram(program, accessor, TargetLanguage::Spirv, 1);
    const ResourceReservations layout = context->GetResourceReservations();
    // Taken from the decoded program, so the sizes below reflect any header values the case
    // changed.
    const ShaderDefinitions definitions = context->Definitions;
    ShaderProgram compute = context->Translate(true);
    ASSERT_TRUE(compute.BinaryCode.has_value());
    const std::vector<std::uint8_t> computeModule =
        KorvaneTest::AsCompute::FlattenDescriptorSets(*compute.BinaryCode);

    // Vertices per input primitive, from the topology in the accessor's state; a triangle list
    // gives 3.
    const auto inputVertices = static_cast<std::uint32_t>(
        InputTopologyExtensions::GetInputVertexCount(accessor.GraphicsState.Topology));
    // A header count of 0 still runs one invocation, and a 0 here would make the output buffers
    // empty and the dispatch do nothing.
    const auto threads = static_cast<std::uint32_t>(std::max(definitions.ThreadsPerInputPrimitive, 1));
    const auto maxVertices = static_cast<std::uint32_t>(definitions.MaxOutputVertices);
    // Index entries set aside for one invocation, including the last one, which is kept for a
    // restart.
    const auto indexStride =
        static_cast<std::uint32_t>(definitions.GetGeometryOutputIndexBufferStridePerInstance());
    // The fewest vertices that make a primitive in the output topology. A shorter strip leaves no
    // entries in the index output.
    const std::size_t verticesPerPrimitive = definitions.OutputTopology == OutputTopology::TriangleStrip ? 3
                                             : definitions.OutputTopology == OutputTopology::LineStrip  ? 2
                                                                                                        : 1;
    // Both sizes are in words per record, not bytes.
    const auto inputSize = static_cast<std::uint32_t>(layout.InputSizePerInvocation());
    const auto outputSize = static_cast<std::uint32_t>(layout.OutputSizePerInvocation());
    // Input records are not shared between primitives: 8 triangles use 8 x 3 = 24.
    const std::uint32_t records = primitives * inputVertices;

    // Seeded from the program name rather than the label, so cases that differ only in header
    // values start from the same random sequence.
    std::mt19937 random(static_cast<std::uint32_t>(std::hash<std::string>{}(geometry.Name)));
    const std::vector<std::uint8_t> inputRecords =
        KorvaneTest::Execution::RandomBytes(random, 4u * records * inputSize, true);
    // Kept by binding number, because the interpreter must later be given the same bytes.
    std::map<std::uint32_t, std::vector<std::uint8_t>> constantBuffers;
    std::vector<Resource> resources;
    std::size_t vertexIndex = 0;
    std::size_t indexIndex = 0;
    for (const VulkanPipelineHarness::Binding& binding :
         VulkanPipelineHarness::BindingsOfModule(computeModule))
    {
        const std::uint32_t number = binding.Number;
        if (number == 0)
        {
            resources.push_back(Buffer(0, binding.Type, KorvaneTest::Execution::SupportBufferBytes(4)));
        }
        else if (number == VertexInfoBinding)
        {
            // Records per instance, one instance, primitives to run.
            std::vector<std::uint8_t> info(VertexInfoBuffer::RequiredSize, 0);
            PutWord(info, VertexInfoBuffer::VertexCountsOffset, records);
            PutWord(info, VertexInfoBuffer::VertexCountsOffset + 4, 1);
            PutWord(info, VertexInfoBuffer::GeometryCountsOffset, primitives);
            resources.push_back(Buffer(number, binding.Type, std::move(info)));
        }
        else if (number < VertexOutputBinding && binding.Type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
        {
            constantBuffers[number] = KorvaneTest::Execution::RandomBytes(random, 65536, true);
            resources.push_back(Buffer(number, binding.Type, constantBuffers[number]));
        }
        else if (number == VertexOutputBinding)
        {
            // Here the vertex record buffer is the input, holding random floats in place of the
            // results of a vertex program.
            resources.push_back(Buffer(number, binding.Type, inputRecords));
        }
        else if (number == GeometryVertexOutputBinding)
        {
            // Room for the maximum number of vertices from every invocation of every primitive,
            // whether or not they are emitted.
            vertexIndex = resources.size();
            resources.push_back(
                Buffer(number, binding.Type,
                       Words(std::size_t{primitives} * maxVertices * threads * outputSize, Untouched)));
        }
        else if (number == GeometryIndexOutputBinding)
        {
            indexIndex = resources.size();
            resources.push_back(Buffer(number, binding.Type,
                                       Words(std::size_t{primitives} * indexStride * threads, Untouched)));
        }
        else if (number == TopologyRemapBinding)
        {
            // Vertex i of primitive p is record p x vertices + i.
            std::vector<std::uint8_t> remap(4u * records);
            // The identity mapping, so for triangles primitive 2 reads records 6, 7 and 8.
            for (std::uint32_t index = 0; index < records; index++)
            {
                PutWord(remap, 4 * index, index);
            }
            resources.push_back(FloatTexels(number, std::move(remap)));
        }
        else
        {
            FAIL() << "unexpected binding " << number << " of the compute form";
        }
    }
    // One group in z for each geometry invocation. As x and y stay at 1, the eight primitives all
    // have to fit in one group.
    const std::uint32_t groups[3] = {1, 1, threads};
    VulkanPipelineHarness::Results computed = harness_->RunCompute(computeModule, resources, groups);
    ASSERT_EQ(computed.Failure, "");
    const std::vector<std::uint8_t>& vertexOutput = computed.Resources.at(vertexIndex);
    const std::vector<std::uint8_t>& indexOutput = computed.Resources.at(indexIndex);

    // The normal translation, run per primitive and invocation.
    KorvaneTest::FakeGpuAccessor referenceAccessor(geometry.Binary(program));
    KorvaneTest::AsCompute::Prepare(program, referenceAccessor);
    auto referenceContext =
        KorvaneTest::DecodeCorpusProgram(program, referenceAccessor, TargetLanguage::Spirv, 1);
    // The false argument asks for the ordinary geometry translation, whose emit and end events the
    // interpreter records.
    TranslatedIr reference = referenceContext->TranslateToIr(false);
    using IrInterpreter = KorvaneTest::IrInterpreter;
    using IoVariable = IntermediateRepresentation::IoVariable;
    using StorageKind = IntermediateRepresentation::StorageKind;
    const std::vector<std::uint8_t> support = KorvaneTest::Execution::SupportBufferBytes(4);
    // Both totals run over all primitives and invocations and are checked at the very end.
    std::size_t emitted = 0;
    std::size_t dropped = 0;
    for (std::uint32_t primitive = 0; primitive < primitives; primitive++)
    {
        for (std::uint32_t invocation = 0; invocation < threads; invocation++)
        {
            SCOPED_TRACE("primitive " + std::to_string(primitive) + " invocation " +
                         std::to_string(invocation));
            // A new interpreter for each run, so no events or outputs carry over from the
            // invocation before.
            IrInterpreter interpreter;
            for (std::size_t offset = 0; offset < support.size(); offset += 4)
            {
                // The interpreter takes a byte offset while Word takes a word index, hence the
                // division.
                interpreter.SetUniformWord(0, static_cast<std::int32_t>(offset), Word(support, offset / 4));
            }
            for (const auto& [binding, bytes] : constantBuffers)
            {
                // The guest slot the compute form bound there.
                auto descriptor = std::find_if(compute.Info.CBuffers.begin(), compute.Info.CBuffers.end(),
                                               [&](const BufferDescriptor& d)
                                               { return d.Binding == static_cast<std::int32_t>(binding); });
                // Stops before the descriptor is dereferenced if no guest buffer has this binding.
                ASSERT_NE(descriptor, compute.Info.CBuffers.end()) << "binding " << binding;
                interpreter.SetConstantBuffer(descriptor->Slot, bytes);
            }
            interpreter.BindConstantBuffers(*reference.ResourceManager);
            for (std::uint32_t vertex = 0; vertex < inputVertices; vertex++)
            {
                // Word index of the record: for triangles, vertex 1 of primitive 2 is record 7, so
                // it starts at 7 x inputSize. This matches the identity remap given to the compute
                // form.
                const std::size_t record = std::size_t{primitive * inputVertices + vertex} * inputSize;
                for (const auto& entry : layout.IoOffsetMap())
                {
                    const auto& key = entry.Key;
                    // The map holds inputs and outputs together; the outputs are used further
                    // down, against the emitted vertices.
                    if (key.StorageKind != StorageKind::Input)
                    {
                        continue;
                    }
                    std::uint32_t value = Word(inputRecords, record + static_cast<std::size_t>(entry.Value));
                    auto c = static_cast<std::uint32_t>(key.Component);
                    // The index list depends on the variable: location, vertex and component for
                    // user attributes, vertex and component for built-in vectors and arrays, and
                    // the vertex alone for scalars.
                    if (key.IoVariable == IoVariable::UserDefined)
                    {
                        interpreter.SetInput(key.IoVariable,
                                             {static_cast<std::uint32_t>(key.Location), vertex, c}, value);
                    }
                    else if (ResourceReservations::IsVectorOrArrayVariable(key.IoVariable))
                    {
                        interpreter.SetInput(key.IoVariable, {vertex, c}, value);
                    }
                    else
                    {
                        interpreter.SetInput(key.IoVariable, {vertex}, value);
                    }
                }
            }
            // The compute form has to work out these two values from its own position in the
            // dispatch; if it swapped or misread them, its output would belong to another run of
            // this loop.
            interpreter.SetIoDefault(StorageKind::Input, IoVariable::InvocationId, invocation);
            interpreter.SetIoDefault(StorageKind::Input, IoVariable::PrimitiveId, primitive);
            interpreter.RunFunctions(reference.Functions);

            // The index entries and vertex records the events give: a
            // vertex past the maximum is dropped, so is an entry that would
            // take the last one of the invocation's index range, which stays
            // a restart between its strips and the next invocation's. A
            // strip too short for one primitive is taken back at its end.
            const std::uint32_t firstSlot = primitive * maxVertices * threads + invocation * maxVertices;
            // The index ranges nest as the vertex slots do. With two invocations and a stride of
            // 7, primitive 1 invocation 1 starts at entry 14 + 7 = 21.
            const std::size_t firstEntry =
                std::size_t{primitive} * indexStride * threads + std::size_t{invocation} * indexStride;
            // The expected index range. Entries are slot numbers in the whole vertex buffer, not
            // counted from this invocation's first slot.
            std::vector<std::uint32_t> entries;
            std::uint32_t slot = firstSlot;
            for (const IrInterpreter::Event& event : interpreter.Events())
            {
                if (event.Inst == IntermediateRepresentation::Instruction::EndPrimitive)
                {
                    // Counts back from the end to the last restart, which gives the length of the
                    // strip being ended.
                    std::size_t strip = 0;
                    while (strip < entries.size() && entries[entries.size() - 1 - strip] != Restart)
                    {
                        strip++;
                    }
                    // For triangle strips, entries 0, 1, 2, restart, 4, 5 shrink back to 0, 1, 2,
                    // restart. A strip of length zero also comes here and changes nothing, so two
                    // ends in a row do not add two restarts.
                    if (strip < verticesPerPrimitive)
                    {
                        entries.resize(entries.size() - strip);
                    }
                    else if (entries.size() < indexStride)
                    {
                        entries.push_back(Restart);
                    }
                    continue;
                }
                if (event.Inst != IntermediateRepresentation::Instruction::EmitVertex)
                {
                    continue;
                }
                // Past the maximum, a vertex gets neither a record nor an index entry, and the
                // slot stays put, so it never runs into the next invocation's records.
                if (slot == firstSlot + maxVertices)
                {
                    dropped++;
                    continue;
                }
                emitted++;
                // Only the index entry is held back; the vertex keeps its record, which is still
                // compared. With a stride of 7, two strips of two vertices and their restarts fill
                // six entries, so a fifth vertex is stored but not indexed.
                if (entries.size() + 1 < indexStride)
                {
                    entries.push_back(slot);
                }
                for (const auto& entry : layout.IoOffsetMap())
                {
                    const auto& key = entry.Key;
                    if (key.StorageKind != StorageKind::Output)
                    {
                        continue;
                    }
                    // Unlike the inputs, outputs carry no vertex index, because each event holds
                    // the outputs of the one vertex it emits. Scalars keep the empty list.
                    std::vector<std::uint32_t> indexes;
                    if (key.IoVariable == IoVariable::UserDefined)
                    {
                        indexes = {static_cast<std::uint32_t>(key.Location),
                                   static_cast<std::uint32_t>(key.Component)};
                    }
                    else if (ResourceReservations::IsVectorOrArrayVariable(key.IoVariable))
                    {
                        indexes = {static_cast<std::uint32_t>(key.Component)};
                    }
                    auto written = event.Outputs.find(
                        IrInterpreter::IoKey{StorageKind::Output, key.IoVariable, indexes});
                    // The program had not written this output when it emitted the vertex, so there
                    // is no value to expect.
                    if (written == event.Outputs.end())
                    {
                        continue;
                    }
                    EXPECT_TRUE(SameOutput(Word(vertexOutput, std::size_t{slot} * outputSize +
                                                                  static_cast<std::size_t>(entry.Value)),
                                           static_cast<std::uint32_t>(written->second)))
                        << std::hex
                        << Word(vertexOutput,
                                std::size_t{slot} * outputSize + static_cast<std::size_t>(entry.Value))
                        << " against " << written->second << std::dec << " at slot " << slot << " "
                        << Quelmar::Common::EnumToString(key.IoVariable) << " " << key.Location << "."
                        << key.Component;
                }
                // Reached only for vertices that were kept, so slots stay consecutive within an
                // invocation.
                slot++;
            }
            // This only ever lengthens the list, as the checks above keep it within the stride.
            // The compute form must therefore fill the unused rest of its range with restarts too;
            // a leftover Untouched word fails the comparison.
            entries.resize(indexStride, Restart);
            std::vector<std::uint32_t> got;
            for (std::size_t entry = 0; entry < indexStride; entry++)
            {
                got.push_back(Word(indexOutput, firstEntry + entry));
            }
            // The whole range is compared at once, so a failure prints both lists in full.
            EXPECT_EQ(got, entries);
        }
    }
    // Without an emitted vertex the record comparison above would have checked nothing.
    EXPECT_GT(emitted, 0u);
    // It works both ways: the cases that keep their own maximum must not drop any vertex.
    EXPECT_EQ(dropped > 0, geometry.MaxVertices >= 0) << "a lowered maximum drops vertices";
}

// The first four cases leave the header alone and the last two change one value each. Tests are
// named by label, since two of the programs appear twice.
INSTANTIATE_TEST_SUITE_P(
    Maxwell, AsComputeGeometryTest,
    ::testing::Values(GeometryCase{"gs_point_sprite", "gs_point_sprite"},
                      GeometryCase{"gs_cube_layers", "gs_cube_layers"},
                      GeometryCase{"gs_wireframe", "gs_wireframe"},
                      GeometryCase{"gs_normal_lines", "gs_normal_lines"},
                      // No invocation count in the header: one invocation.
                      GeometryCase{"gs_cube_layers", "gs_cube_layers_no_invocation_count", 0},
                      // Eight vertices emitted, five kept; the index range
                      // (5 + 2) ends before the last primitive ends.
                      GeometryCase{"gs_normal_lines", "gs_normal_lines_five_vertices", -1, 5}),
    [](const auto& info) { return info.param.Label; });

// The parameter is both the corpus name to look up and the test name.
INSTANTIATE_TEST_SUITE_P(Maxwell, AsComputeExecutionTest, ::testing::Values("vs_basic_mvp", "vs_skinning"),
                         [](const auto& info) { return info.param; });

} // namespace
