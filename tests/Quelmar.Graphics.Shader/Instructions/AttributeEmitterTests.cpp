/*
 * Runs attribute, interpolation and geometry output instructions through their emitters and checks
 * the resulting registers, outputs, events and notes. A test sets options, emits one or more
 * words, gives the interpreter its registers and inputs, runs, and compares. Emitting builds
 * operations while values are looked up during Run, so registers may be set after Emit but not
 * after Run. User-defined values are keyed by vertex and element, where element is 4 * location +
 * component. In the per-vertex space offset 0x80 is element 0, so 0x94 is element 5: location 1,
 * component 1.
 */
#include "Quelmar.Graphics.Shader/Instructions/AttributeEmission.h"

#include "Quelmar.Graphics.Shader/Instructions/AttributeWords.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/AttributeType.h"
#include "Quelmar.Graphics.Shader/InputTopology.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace KorvaneTest;
using namespace KorvaneTest::AttributeWords;
using namespace Quelmar::Graphics::Shader;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using Quelmar::Graphics::Shader::IntermediateRepresentation::Instruction;
using Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;
using Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;
using Quelmar::Graphics::Shader::Translation::ImapPixelType;
using Quelmar::Graphics::Shader::Translation::PixelImap;

namespace
{

// Registers hold raw 32-bit words, so expected floats are compared by their bits, exactly and
// without a tolerance.
std::uint32_t F(float value)
{
    return IrInterpreter::Bits(value);
}

// The value of one element of an output (IrInterpreterAttributes keys).
std::uint64_t Out(AttributeEmission& e, IoVariable variable, std::uint32_t vertex, std::uint32_t element,
                  StorageKind kind = StorageKind::Output)
{
    return e.Interpreter.Io(kind, variable, {vertex, element});
}

// Tells a stored zero from no store at all, which comparing the value with 0 would not settle.
bool HasOut(AttributeEmission& e, IoVariable variable, std::uint32_t vertex, std::uint32_t element,
            StorageKind kind = StorageKind::Output)
{
    return e.Interpreter.HasIo(kind, variable, {vertex, element});
}

// Offset 0x70 names a different variable by stage: the position of a chosen vertex in a geometry
// shader, the fragment coordinate in a fragment shader.
TEST(AttributeLoadTest, GeometryPositionIsReadPerVertexAndFragmentPositionIsTheFragCoord)
{
    AttributeEmission gs(ShaderStage::Geometry);
    gs.Emit(&InstEmit::Ald, Ald(0, 0x70, 4, 5));
    // R5 is the vertex register of the load. It selects vertex 2, whose components were set to 10
    // * 2 + c, hence the expected 20 to 23.
    gs.Interpreter.SetGpr(5, 2);
    for (std::uint32_t vertex = 0; vertex < 3; vertex++)
    {
        for (std::uint32_t c = 0; c < 4; c++)
        {
            gs.Interpreter.SetInput(IoVariable::Position, {vertex, c}, 10 * vertex + c);
        }
    }
    gs.Run();
    for (std::uint32_t c = 0; c < 4; c++)
    {
        EXPECT_EQ(gs.Interpreter.Gpr(static_cast<std::int32_t>(c)), 20 + c);
    }

    // No vertex register is given here, and the value comes from FragmentCoord at index 0.
    AttributeEmission fs(ShaderStage::Fragment);
    fs.Emit(&InstEmit::Ald, Ald(0, 0x70, 4));
    for (std::uint32_t c = 0; c < 4; c++)
    {
        fs.Interpreter.SetInput(IoVariable::FragmentCoord, {0, c}, 100 + c);
    }
    fs.Run();
    for (std::uint32_t c = 0; c < 4; c++)
    {
        EXPECT_EQ(fs.Interpreter.Gpr(static_cast<std::int32_t>(c)), 100 + c);
    }
}

// Immediate loads with their stage-specific fix-ups.
TEST(AttributeLoadTest, ImmediateLoadsOfSystemValues)
{
    struct Case
    {
        const char* Name;
        ShaderStage Stage;
        std::int32_t GraphicsApi;
        std::uint32_t Offset;
        // Copied to the graphics state. When set, a primitive id load has to return half the input
        // value.
        bool HalvedPrimitiveId;
        std::uint32_t Expected;
        // The complete list of messages, in order. An empty list means that the load must raise
        // none.
        std::vector<std::string> Notes;
        // Read by IPA (which a vertex program may misuse) instead of ALD.
        bool Interpolated = false;
    };
    // Expected values follow from the inputs set in the loop. On Vulkan the instance id is
    // InstanceIndex - BaseInstance = 10 - 3 = 7, and the vertex id is VertexIndex, 9. With the
    // other API they are InstanceId, 42, and VertexId, 5. The primitive id 0xFFFFFFFA is -6, and
    // halving it with its sign gives -3, or 0xFFFFFFFD, where a logical shift would give
    // 0x7FFFFFFD. Offset 0x2F4 is component 1 of the tessellation coordinate.
    const Case cases[] = {
        {"VertexPositionIsNoInput",
         ShaderStage::Vertex,
         1,
         0x70,
         false,
         0,
         {"Attribute offset 0x70 (Position) is not valid for stage Vertex."}},
        {"VulkanInstanceIdCountsFromTheBaseInstance", ShaderStage::Vertex, 1, 0x2F8, false, 7, {}},
        {"OtherApiInstanceId", ShaderStage::Vertex, 0, 0x2F8, false, 42, {}},
        {"VulkanVertexIdIsTheVertexIndex", ShaderStage::Vertex, 1, 0x2FC, false, 9, {}},
        {"OtherApiVertexId", ShaderStage::Vertex, 0, 0x2FC, false, 5, {}},
        {"VulkanInstanceIdThroughIpa", ShaderStage::Vertex, 1, 0x2F8, false, 7, {}, true},
        {"VulkanVertexIdThroughIpa", ShaderStage::Vertex, 1, 0x2FC, false, 9, {}, true},
        {"OtherApiInstanceIdThroughIpa", ShaderStage::Vertex, 0, 0x2F8, false, 42, {}, true},
        {"PrimitiveId", ShaderStage::Fragment, 1, 0x60, false, 0xFFFFFFFA, {}},
        {"HalvedPrimitiveIdKeepsItsSign", ShaderStage::Fragment, 1, 0x60, true, 0xFFFFFFFD, {}},
        {"TessellationCoordinate", ShaderStage::TessellationEvaluation, 1, 0x2F4, false, F(0.25f), {}},
        {"FrontFacingInAVertexShader",
         ShaderStage::Vertex,
         1,
         0x3FC,
         false,
         0,
         {"Attribute offset 0x3FC (FrontFacing) is not valid for stage Vertex."}},
        {"UnknownOffset",
         ShaderStage::Fragment,
         1,
         0x3A4,
         false,
         0,
         {"Attribute offset 0x3A4 is not valid."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        AttributeEmission e(c.Stage);
        e.GraphicsApi = c.GraphicsApi;
        e.Accessor.GraphicsState.HalvedPrimitiveId = c.HalvedPrimitiveId;
        if (c.Interpolated)
        {
            e.Emit(&InstEmit::Ipa, Ipa(0, c.Offset));
        }
        else
        {
            e.Emit(&InstEmit::Ald, Ald(0, c.Offset));
        }
        // Rejected loads must write 0 to the destination. With a nonzero value there beforehand, a
        // load that wrote nothing would fail the check.
        e.Interpreter.SetGpr(0, 0xBAD);
        // The inputs are set alike for every case and differ from each other, so reading the wrong
        // variable gives a recognisable wrong number.
        e.Interpreter.SetInput(IoVariable::InstanceIndex, {0, 0}, 10);
        e.Interpreter.SetInput(IoVariable::BaseInstance, {0, 0}, 3);
        e.Interpreter.SetInput(IoVariable::InstanceId, {0, 0}, 42);
        e.Interpreter.SetInput(IoVariable::VertexIndex, {0, 0}, 9);
        e.Interpreter.SetInput(IoVariable::VertexId, {0, 0}, 5);
        e.Interpreter.SetInput(IoVariable::PrimitiveId, {0, 0}, 0xFFFFFFFA);
        e.Interpreter.SetInput(IoVariable::TessellationCoord, {0, 1}, F(0.25f));
        e.Run();
        EXPECT_EQ(e.Interpreter.Gpr(0), c.Expected);
        EXPECT_EQ(e.Accessor.Notes, c.Notes);
    }
}

// A scaled attribute is an integer in memory that the shader sees as a float. The shader has to
// convert it when the host lacks the format, and also when a vertex shader runs as compute, even
// if the format is supported.
TEST(AttributeLoadTest, ScaledVertexAttributesAreConvertedWhenTheHostCannotScale)
{
    struct Case
    {
        AttributeType Type;
        bool Supported;
        bool AsCompute;
        std::uint32_t Expected;
    };
    // The raw word 0xFFFFFFFB is -5 as a signed integer, so Sscaled gives -5.0. Uscaled uses
    // 0xFFFFFFFF, which is 4294967295 and rounds to 4294967296.0 as a float. Sint is left as it
    // is, and the Packed flag must not hide the scaled type beneath it.
    const Case cases[] = {
        {AttributeType::Sscaled, false, false, F(-5.0f)},
        {AttributeType::Uscaled, false, false, F(4294967296.0f)},
        {AttributeType::Sscaled, true, true, F(-5.0f)},
        // The host converts: the load is the value.
        {AttributeType::Sscaled, true, false, 0xFFFFFFFB},
        {AttributeType::Sint, false, false, 0xFFFFFFFB},
        {AttributeType::Sscaled | AttributeType::Packed, false, false, F(-5.0f)},
    };
    for (const Case& c : cases)
    {
        // Packs the case into one number for the failure message, with the two flags in the last
        // decimal digit: supported adds 2 and compute adds 1.
        SCOPED_TRACE(static_cast<int>(c.Type) * 10 + c.Supported * 2 + c.AsCompute);
        AttributeEmission e(ShaderStage::Vertex);
        e.SupportsScaledVertexFormats = c.Supported;
        e.AsCompute = c.AsCompute;
        // Index 1 matches the load below: offset 0x94 is 0x14 past 0x80, which is location 1,
        // component 1.
        e.Accessor.GraphicsState.AttributeTypes[1] = c.Type;
        std::uint32_t raw = c.Type == AttributeType::Uscaled ? 0xFFFFFFFF : 0xFFFFFFFB;
        e.Emit(&InstEmit::Ald, Ald(0, 0x94));
        e.Interpreter.SetInput(IoVariable::UserDefined, {0, 5}, raw);
        e.Run();
        EXPECT_EQ(e.Interpreter.Gpr(0), c.Expected);
    }
}

// Four components are asked for from R253 on, but the register after R254 is the zero register, so
// the load ends after two. The operation count shows that the remaining components are not loaded
// and dropped but have no operations at all.
TEST(AttributeLoadTest, LoadsStopBeforeTheZeroRegister)
{
    AttributeEmission e(ShaderStage::Fragment);
    e.Emit(&InstEmit::Ald, Ald(253, 0x80, 4));
    for (std::uint32_t c = 0; c < 4; c++)
    {
        e.Interpreter.SetInput(IoVariable::UserDefined, {0, c}, 7 + c);
    }
    e.Run();
    EXPECT_EQ(e.Interpreter.Gpr(253), 7u);
    EXPECT_EQ(e.Interpreter.Gpr(254), 8u);
    EXPECT_EQ(e.Operations().size(), 4u) << "two loads and two copies";
}

// Register-indexed loads: each further component is the next word of the
// attribute space, and locations outside the array stay inside it.
TEST(AttributeLoadTest, IndexedLoadsAdvanceOneComponentPerElement)
{
    struct Case
    {
        ShaderStage Stage;
        std::uint32_t Offset;
        std::vector<std::uint32_t> Elements; // 4 * location + component, per register
    };
    // 0x8C is element 3, and the load runs on into location 1. The second case starts at element
    // 62, and its third word would be location 16, which is held at location 15 with its component
    // kept: 62, 63, 60, 61. Location 20 and offset 0x10, which lies below the attribute space,
    // both end up at location 15 too.
    const Case cases[] = {
        {ShaderStage::Fragment, 0x8C, {3, 4, 5, 6}},
        {ShaderStage::Geometry, 0x80 + 16 * 15 + 8, {62, 63, 60, 61}},
        {ShaderStage::Vertex, 0x80 + 16 * 20, {60, 61, 62, 63}},
        {ShaderStage::Fragment, 0x10, {60, 61, 62, 63}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Offset);
        AttributeEmission e(c.Stage);
        e.InputsIndexed = true;
        // Of the stages listed, geometry is the one whose inputs have a vertex index. It takes
        // vertex 1 from R6, while the others pass the zero register and read vertex 0.
        bool perVertex = c.Stage == ShaderStage::Geometry;
        // The immediate offset is 0, so the whole address comes from R5.
        e.Emit(&InstEmit::Ald, Ald(0, 0, 4, perVertex ? 6 : RZ).Ra(5));
        e.Interpreter.SetGpr(5, c.Offset);
        e.Interpreter.SetGpr(6, 1);
        for (std::uint32_t element = 0; element < 64; element++)
        {
            // Values are set for the expected vertex alone, so a load with the wrong vertex index
            // would not find 1000 + element.
            e.Interpreter.SetInput(IoVariable::UserDefined, {perVertex ? 1u : 0u, element}, 1000 + element);
        }
        e.Run();
        for (std::uint32_t i = 0; i < 4; i++)
        {
            EXPECT_EQ(e.Interpreter.Gpr(static_cast<std::int32_t>(i)), 1000 + c.Elements[i]) << i;
        }
    }
}

// The vertex register of a per-vertex load may hold any value, while the
// inputs are arrays of the input primitive's vertices (geometry) or of 32
// patch vertices (tessellation): a vertex past the end reads the last one,
// in the immediate and the register-indexed form.
TEST(AttributeLoadTest, VertexIndexesPastTheInputArraysReadTheLastVertex)
{
    struct Case
    {
        ShaderStage Stage;
        InputTopology Topology;
        std::uint32_t Vertex;
        // The vertex that is actually read, after the limit is applied.
        std::uint32_t Expected;
    };
    // The last vertex is 2 for triangles, 0 for points, 3 for lines with adjacency and 5 for
    // triangles with adjacency. Tessellation stages stop at 31 whatever the topology says. The
    // values 0xFFFFFFFF and 0x80000000 are negative as signed integers, so they fail if the limit
    // is taken with a signed comparison.
    const Case cases[] = {
        {ShaderStage::Geometry, InputTopology::Triangles, 1, 1},
        {ShaderStage::Geometry, InputTopology::Triangles, 2, 2},
        {ShaderStage::Geometry, InputTopology::Triangles, 3, 2},
        {ShaderStage::Geometry, InputTopology::Triangles, 0xFFFFFFFF, 2},
        {ShaderStage::Geometry, InputTopology::Points, 5, 0},
        {ShaderStage::Geometry, InputTopology::LinesAdjacency, 4, 3},
        {ShaderStage::Geometry, InputTopology::TrianglesAdjacency, 9, 5},
        {ShaderStage::TessellationControl, InputTopology::Triangles, 31, 31},
        {ShaderStage::TessellationControl, InputTopology::Triangles, 40, 31},
        {ShaderStage::TessellationEvaluation, InputTopology::Triangles, 0x80000000, 31},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(Quelmar::Common::EnumToString(c.Stage)) + " " +
                     Quelmar::Common::EnumToString(c.Topology) + " vertex " + std::to_string(c.Vertex));
        AttributeEmission e(c.Stage);
        e.Accessor.GraphicsState.Topology = c.Topology;
        e.InputsIndexed = true;
        // Both forms use R6 as the vertex. The first reads Position into R0, the second reads
        // offset 0x84, taken from R5, into R1, which is user-defined element 1.
        e.Emit(&InstEmit::Ald, Ald(0, 0x70, 1, 6));
        e.Emit(&InstEmit::Ald, Ald(1, 0, 1, 6).Ra(5));
        e.Interpreter.SetGpr(5, 0x84);
        e.Interpreter.SetGpr(6, c.Vertex);
        // Vertices beyond the topology's count are filled as well, so a missing limit shows up:
        // vertex 3 of a triangle would give 103 instead of 102.
        for (std::uint32_t vertex = 0; vertex < 32; vertex++)
        {
            e.Interpreter.SetInput(IoVariable::Position, {vertex, 0}, 100 + vertex);
            e.Interpreter.SetInput(IoVariable::UserDefined, {vertex, 1}, 200 + vertex);
        }
        e.Run();
        EXPECT_EQ(e.Interpreter.Gpr(0), 100 + c.Expected);
        EXPECT_EQ(e.Interpreter.Gpr(1), 200 + c.Expected);
    }
}

// A control shader's outputs are per vertex, and reading them back goes to the vertex of the
// current invocation, here 3.
TEST(AttributeLoadTest, IndexedOutputLoadOfAControlShaderReadsItsOwnVertex)
{
    AttributeEmission e(ShaderStage::TessellationControl);
    e.OutputsIndexed = true;
    // Bit 32 makes the load read outputs instead of inputs. R5 holds 0x98, which is element 6, so
    // the two components are elements 6 and 7.
    e.Emit(&InstEmit::Ald, Ald(0, 0, 2).Ra(5).Bit(32));
    e.Interpreter.SetGpr(5, 0x98);
    e.Interpreter.SetInput(IoVariable::InvocationId, {0, 0}, 3);
    e.Interpreter.SetIo(StorageKind::Output, IoVariable::UserDefined, {3, 6}, 0x66);
    e.Interpreter.SetIo(StorageKind::Output, IoVariable::UserDefined, {3, 7}, 0x77);
    e.Run();
    EXPECT_EQ(e.Interpreter.Gpr(0), 0x66u);
    EXPECT_EQ(e.Interpreter.Gpr(1), 0x77u);
}

// The same offset and vertex register are read once as an output and once as an input, to show
// that the register counts for the input alone.
TEST(AttributeLoadTest, OutputLoadsOfAControlShaderAndTheCoordinateIsAlwaysAnInput)
{
    AttributeEmission e(ShaderStage::TessellationControl);
    e.Emit(&InstEmit::Ald, Ald(0, 0x84, 1, 7).Bit(32));
    e.Emit(&InstEmit::Ald, Ald(1, 0x84, 1, 7));
    // R7 asks for vertex 2. The output load takes vertex 1 from InvocationId instead and returns
    // 0x11, while the input load follows R7 and returns 0x22.
    e.Interpreter.SetGpr(7, 2);
    e.Interpreter.SetInput(IoVariable::InvocationId, {0, 0}, 1);
    e.Interpreter.SetIo(StorageKind::Output, IoVariable::UserDefined, {1, 1}, 0x11);
    e.Interpreter.SetInput(IoVariable::UserDefined, {2, 1}, 0x22);
    e.Run();
    EXPECT_EQ(e.Interpreter.Gpr(0), 0x11u);
    EXPECT_EQ(e.Interpreter.Gpr(1), 0x22u);

    // The output bit is set here too, yet the tessellation coordinate has to come from the input
    // and raise no note.
    AttributeEmission tes(ShaderStage::TessellationEvaluation);
    tes.Emit(&InstEmit::Ald, Ald(0, 0x2F0, 2).Bit(32));
    tes.Interpreter.SetInput(IoVariable::TessellationCoord, {0, 0}, F(0.5f));
    tes.Interpreter.SetInput(IoVariable::TessellationCoord, {0, 1}, F(0.25f));
    tes.Run();
    EXPECT_EQ(tes.Interpreter.Gpr(0), F(0.5f));
    EXPECT_EQ(tes.Interpreter.Gpr(1), F(0.25f));
    EXPECT_TRUE(tes.Accessor.Notes.empty());
}

// A load of several components may run from per-primitive values into
// per-vertex ones; IPA outside a fragment program reads the first vertex.
TEST(AttributeLoadTest, EachComponentHasAVertexIndexWhenItsValueIsPerVertex)
{
    AttributeEmission e(ShaderStage::TessellationEvaluation);
    // The four words are 0x2F4, 0x2F8, 0x2FC and 0x300: tessellation coordinate y, instance id,
    // vertex id and the first texture coordinate. R1 is both the vertex register and the second
    // destination, so the fourth word must still use vertex 2 although R1 ends up as 0.
    e.Emit(&InstEmit::Ald, Ald(0, 0x2F4, 4, 1));
    // Offset 0xA4 is element 9. IPA has no vertex register, so the value is expected from vertex
    // 0.
    e.Emit(&InstEmit::Ipa, Ipa(4, 0xA4));
    e.Emit(&InstEmit::Ipa, Ipa(5, 0x2F0));
    e.Interpreter.SetGpr(1, 2);
    e.Interpreter.SetInput(IoVariable::TessellationCoord, {0, 1}, F(0.25f));
    e.Interpreter.SetInput(IoVariable::TessellationCoord, {0, 0}, F(0.75f));
    e.Interpreter.SetInput(IoVariable::UserDefined, {2, 40}, 0x40);
    e.Interpreter.SetInput(IoVariable::UserDefined, {0, 9}, 0x9);
    e.Run();
    EXPECT_EQ(e.Interpreter.Gpr(0), F(0.25f));
    EXPECT_EQ(e.Interpreter.Gpr(1), 0u);
    EXPECT_EQ(e.Interpreter.Gpr(2), 0u);
    EXPECT_EQ(e.Interpreter.Gpr(3), 0x40u) << "texture coordinate 0 of vertex 2, at location 10";
    EXPECT_EQ(e.Interpreter.Gpr(4), 0x9u);
    EXPECT_EQ(e.Interpreter.Gpr(5), F(0.75f));
    // The ids are made from index built-ins, which this stage lacks: the
    // module reads them as 0.
    EXPECT_TRUE(e.Accessor.Notes.empty());
}

// Bit 31 selects the per-patch space, which has a layout of its own: outer levels from 0x000,
// inner levels from 0x010 and patch varyings from 0x018.
TEST(AttributeLoadTest, PerPatchLoads)
{
    AttributeEmission e(ShaderStage::TessellationEvaluation);
    e.Emit(&InstEmit::Ald, Ald(0, 0x00C, 1, 4).Bit(31));
    // 0x1FC gives (0x1FC - 0x018) / 4 = 121, the last element of the space. The second word,
    // 0x200, is past the end, so R2 must become 0 and a note is added.
    e.Emit(&InstEmit::Ald, Ald(1, 0x1FC, 2).Bit(31));
    // Per-patch values are kept under vertex index 0. The vertex register named by the first load
    // plays no part.
    e.Interpreter.SetIo(StorageKind::InputPerPatch, IoVariable::TessellationLevelOuter, {0, 3}, 0x33);
    e.Interpreter.SetIo(StorageKind::InputPerPatch, IoVariable::UserDefined, {0, 121}, 0x121);
    e.Interpreter.SetGpr(2, 0xBAD);
    e.Run();
    EXPECT_EQ(e.Interpreter.Gpr(0), 0x33u);
    EXPECT_EQ(e.Interpreter.Gpr(1), 0x121u) << "0x1FC: location 30, component 1";
    EXPECT_EQ(e.Interpreter.Gpr(2), 0u);
    EXPECT_EQ(e.Accessor.Notes, std::vector<std::string>{"Attribute offset 0x200 is not valid."});
}

// The per-patch space holds tessellation levels and patch varyings only: its
// offsets are neither the primitive id nor fixed-function values, whatever
// the offset would name in the per-vertex space.
TEST(AttributeLoadTest, PerPatchOffsetsNameNoSystemOrFixedFunctionValue)
{
    struct Case
    {
        const char* Name;
        ShaderStage Stage;
        bool IsStore;
        std::uint32_t Offset;
        // Unused by the store case, which looks at the outputs instead.
        std::uint32_t Expected; // R0 after a load
        std::vector<std::string> Notes;
    };
    const Case cases[] = {
        // 0x060 is component 2 of patch location 4 (element 18).
        {"PatchVaryingAt0x060IsNotAHalvedPrimitiveId",
         ShaderStage::TessellationEvaluation,
         false,
         0x060,
         0x8001,
         {}},
        {"FogOffsetIsOutsideThePatchSpace",
         ShaderStage::TessellationEvaluation,
         false,
         0x2E8,
         0,
         {"Attribute offset 0x2E8 is not valid."}},
        {"ColourOffsetIsOutsideThePatchSpace",
         ShaderStage::TessellationEvaluation,
         false,
         0x280,
         0,
         {"Attribute offset 0x280 is not valid."}},
        {"TextureCoordinateStoreIsOutsideThePatchSpace",
         ShaderStage::TessellationControl,
         true,
         0x300,
         0,
         {"Attribute offset 0x300 is not valid."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        AttributeEmission e(c.Stage);
        // Turned on for each case because 0x060 is the primitive id in the per-vertex space. If
        // the patch load were taken for it, 0x8001 would come back halved as 0x4000.
        e.Accessor.GraphicsState.HalvedPrimitiveId = true;
        if (c.IsStore)
        {
            e.Emit(&InstEmit::Ast, Ast(4, c.Offset).Bit(31));
        }
        else
        {
            e.Emit(&InstEmit::Ald, Ald(0, c.Offset).Bit(31));
        }
        e.Interpreter.SetGpr(0, 0xBAD);
        e.Interpreter.SetGpr(4, 0x44);
        e.Interpreter.SetIo(StorageKind::InputPerPatch, IoVariable::UserDefined, {0, 18}, 0x8001);
        // Gives the patch varyings that are not set a nonzero value, so a rejected offset that
        // still read one of them would return 0x77 rather than 0.
        e.Interpreter.SetIoDefault(StorageKind::InputPerPatch, IoVariable::UserDefined, 0x77);
        e.Run();
        if (c.IsStore)
        {
            // The rejected store must leave no per-patch output behind, at whatever element. The
            // message prints the element if one is found.
            for (const auto& [key, value] : e.Interpreter.IoValues())
            {
                EXPECT_NE(key.Kind, StorageKind::OutputPerPatch)
                    << "element " << (key.Indexes.size() > 1 ? key.Indexes[1] : 0);
            }
        }
        else
        {
            EXPECT_EQ(e.Interpreter.Gpr(0), c.Expected);
        }
        EXPECT_EQ(e.Accessor.Notes, c.Notes);
    }
}

TEST(AttributeStoreTest, ImmediateStores)
{
    // One output element that must exist after the run, and its value. Vertex is the invocation
    // for per-vertex outputs of a control shader and 0 elsewhere.
    struct Expect
    {
        StorageKind Kind;
        IoVariable Variable;
        std::uint32_t Vertex;
        std::uint32_t Element;
        std::uint32_t Value;
    };
    struct Case
    {
        const char* Name;
        ShaderStage Stage;
        std::uint64_t Word;
        std::vector<Expect> Stored;
        // Number of output elements written in total, including those that Stored leaves out.
        // VertexPosition lists the first and last components but must write 4.
        std::size_t StoredCount;
        std::vector<std::string> Notes;
    };
    const StorageKind O = StorageKind::Output;
    const StorageKind P = StorageKind::OutputPerPatch;
    // Registers R4 to R7 hold their own numbers, so a stored 6 came from R6. For example, offset
    // 0x98 with three components writes elements 6, 7 and 8 with 4, 5 and 6. Control shader
    // outputs go to vertex 2, the invocation id set below. Offset 0x2D8 is clip distance (0x2D8 -
    // 0x2C0) / 4 = 6, and 0x014 is the second inner level. Storing past 0x1FC keeps the first
    // component and adds a note for 0x200.
    const Case cases[] = {
        {"VertexPosition",
         ShaderStage::Vertex,
         Ast(4, 0x70, 4),
         {{O, IoVariable::Position, 0, 0, 4}, {O, IoVariable::Position, 0, 3, 7}},
         4,
         {}},
        {"UserAttributeComponents",
         ShaderStage::Geometry,
         Ast(4, 0x98, 3),
         {{O, IoVariable::UserDefined, 0, 6, 4}, {O, IoVariable::UserDefined, 0, 8, 6}},
         3,
         {}},
        {"ZeroRegisterStoresZeroAndEndsTheRegisters",
         ShaderStage::Vertex,
         Ast(RZ, 0x80, 2),
         {{O, IoVariable::UserDefined, 0, 0, 0}},
         1,
         {}},
        {"ControlPositionOfTheInvocation",
         ShaderStage::TessellationControl,
         Ast(4, 0x7C),
         {{O, IoVariable::Position, 2, 3, 4}},
         1,
         {}},
        {"ControlUserAttributeOfTheInvocation",
         ShaderStage::TessellationControl,
         Ast(4, 0x84),
         {{O, IoVariable::UserDefined, 2, 1, 4}},
         1,
         {}},
        {"TessellationLevel",
         ShaderStage::TessellationControl,
         Ast(4, 0x000).Bit(31),
         {{P, IoVariable::TessellationLevelOuter, 0, 0, 4}},
         1,
         {}},
        {"InnerLevel",
         ShaderStage::TessellationControl,
         Ast(4, 0x014).Bit(31),
         {{P, IoVariable::TessellationLevelInner, 0, 1, 4}},
         1,
         {}},
        {"LastPerPatchComponent",
         ShaderStage::TessellationControl,
         Ast(4, 0x1FC, 2).Bit(31),
         {{P, IoVariable::UserDefined, 0, 121, 4}},
         1,
         {"Attribute offset 0x200 is not valid."}},
        {"ClipDistance", ShaderStage::Vertex, Ast(4, 0x2D8), {{O, IoVariable::ClipDistance, 0, 6, 4}}, 1, {}},
        {"LayerOfAGeometryShader",
         ShaderStage::Geometry,
         Ast(4, 0x64),
         {{O, IoVariable::Layer, 0, 0, 4}},
         1,
         {}},
        {"ReadOnlyValue",
         ShaderStage::Vertex,
         Ast(4, 0x2F8),
         {},
         0,
         {"Attribute offset 0x2F8 (InstanceId) is not valid for stage Vertex."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        AttributeEmission e(c.Stage);
        e.Emit(&InstEmit::Ast, c.Word);
        for (std::int32_t r = 4; r < 8; r++)
        {
            e.Interpreter.SetGpr(r, static_cast<std::uint32_t>(r));
        }
        e.Interpreter.SetInput(IoVariable::InvocationId, {0, 0}, 2);
        e.Run();
        std::size_t stored = 0;
        for (const auto& [key, value] : e.Interpreter.IoValues())
        {
            // Inputs set by the test are not stores, so the two output kinds alone are counted.
            // The comparison adds 1 or 0.
            stored += key.Kind == StorageKind::Output || key.Kind == StorageKind::OutputPerPatch;
        }
        for (const Expect& x : c.Stored)
        {
            // Stops before the value is read if the element is missing. That matters for the zero
            // register case, whose expected value is 0.
            ASSERT_TRUE(HasOut(e, x.Variable, x.Vertex, x.Element, x.Kind)) << static_cast<int>(x.Variable);
            EXPECT_EQ(Out(e, x.Variable, x.Vertex, x.Element, x.Kind), x.Value);
        }
        EXPECT_EQ(stored, c.StoredCount);
        EXPECT_EQ(e.Accessor.Notes, c.Notes);
    }
}

// A store differs from a load at the end of the registers: the zero register still supplies one
// component, a 0, and then the store ends. From R254, four requested components become two, at
// elements 0 and 1.
TEST(AttributeStoreTest, StoresEndAtTheZeroRegister)
{
    AttributeEmission e(ShaderStage::Vertex);
    e.Emit(&InstEmit::Ast, Ast(254, 0x80, 4));
    e.Interpreter.SetGpr(254, 0x254);
    e.Run();
    EXPECT_EQ(Out(e, IoVariable::UserDefined, 0, 0), 0x254u);
    EXPECT_EQ(Out(e, IoVariable::UserDefined, 0, 1), 0u);
    EXPECT_TRUE(HasOut(e, IoVariable::UserDefined, 0, 1));
    EXPECT_FALSE(HasOut(e, IoVariable::UserDefined, 0, 2));
}

// The address in R9 is 0xA8, element 10, so three components cross from location 2 into location
// 3. A vertex shader stores at vertex 0, a control shader at the vertex of its invocation.
TEST(AttributeStoreTest, IndexedStoresAdvanceOneComponentPerElement)
{
    for (ShaderStage stage : {ShaderStage::Vertex, ShaderStage::TessellationControl})
    {
        AttributeEmission e(stage);
        e.OutputsIndexed = true;
        e.Emit(&InstEmit::Ast, Ast(4, 0, 3).Ra(9));
        e.Interpreter.SetGpr(9, 0xA8);
        for (std::int32_t r = 4; r < 7; r++)
        {
            // R4, R5 and R6 hold 0x44, 0x45 and 0x46, which shows that registers and elements
            // advance together.
            e.Interpreter.SetGpr(r, 0x40 + static_cast<std::uint32_t>(r));
        }
        e.Interpreter.SetInput(IoVariable::InvocationId, {0, 0}, 1);
        e.Run();
        std::uint32_t vertex = stage == ShaderStage::TessellationControl ? 1 : 0;
        EXPECT_EQ(Out(e, IoVariable::UserDefined, vertex, 10), 0x44u);
        EXPECT_EQ(Out(e, IoVariable::UserDefined, vertex, 11), 0x45u);
        EXPECT_EQ(Out(e, IoVariable::UserDefined, vertex, 12), 0x46u);
    }
}

// Fog, colours and texture coordinates: one location per value whatever
// else a stage reads or writes, so a writer and a reader always meet.
TEST(FixedFunctionAttributeTest, EveryStageGivesAValueTheSameLocation)
{
    struct Case
    {
        std::uint32_t Offset;
        std::uint32_t Location;
    };
    // Location is the expected slot among the user-defined attributes. It counts down from 15 for
    // fog through the colours, and then from 10 for the texture coordinates.
    const Case cases[] = {
        {0x2E8, 15}, {0x280, 14}, {0x28C, 14}, {0x290, 13}, {0x2A4, 12},
        {0x2B8, 11}, {0x300, 10}, {0x31C, 9},  {0x390, 1},  {0x39C, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Offset);
        // The low four bits of the offset give the component. Offset 0x28C at location 14 is 4 *
        // 14 + 3 = element 59.
        std::uint32_t element = 4 * c.Location + (c.Offset & 0xF) / 4;

        AttributeEmission vs(ShaderStage::Vertex);
        // The vertex shader has location 0 in use while the geometry shader below has none, so a
        // location that depended on usage would differ between the two.
        vs.UsedOutputs = 0x1;
        vs.Emit(&InstEmit::Ast, Ast(4, c.Offset));
        vs.Interpreter.SetGpr(4, 0x1234);
        vs.Run();
        EXPECT_EQ(Out(vs, IoVariable::UserDefined, 0, element), 0x1234u);

        AttributeEmission gs(ShaderStage::Geometry);
        gs.DirectInputs = 0x0;
        // R1 holds vertex 2, so the value is also checked to be read per vertex.
        gs.Emit(&InstEmit::Ald, Ald(0, c.Offset, 1, 1));
        gs.Interpreter.SetGpr(1, 2);
        gs.Interpreter.SetInput(IoVariable::UserDefined, {2, element}, 0x5678);
        gs.Run();
        EXPECT_EQ(gs.Interpreter.Gpr(0), 0x5678u);

        // Offsets 0x2A0 to 0x2BF are left out because a fragment shader reads them as constants,
        // as the back colour cases of the interpolation test show.
        if (c.Offset < 0x2A0 || c.Offset >= 0x2C0)
        {
            AttributeEmission fs(ShaderStage::Fragment);
            fs.DirectInputs = 0x1;
            // Multiply mode with R2 = 4.0. If the multiplier were applied, the result would be 2.0
            // instead of the 0.5 that was set.
            fs.Emit(&InstEmit::Ipa, Ipa(0, c.Offset, 1, 2));
            fs.Interpreter.SetGpr(2, F(4.0f));
            fs.Interpreter.SetInput(IoVariable::UserDefined, {0, element}, F(0.5f));
            fs.Run();
            EXPECT_EQ(fs.Interpreter.Gpr(0), F(0.5f)) << "no multiplication of a fixed-function value";
        }
        EXPECT_TRUE(vs.Accessor.Notes.empty() && gs.Accessor.Notes.empty());
    }
}

// A fixed-function value borrows a user location. When the stage already uses that location, the
// value is dropped with a note rather than shared with the user attribute.
TEST(FixedFunctionAttributeTest, AValueWhoseLocationTheStageUsesReadsZeroAndIsNotStored)
{
    AttributeEmission fs(ShaderStage::Fragment);
    fs.DirectInputs = 0xFFFFFFFF;
    fs.Emit(&InstEmit::Ipa, Ipa(0, 0x280));
    fs.Interpreter.SetGpr(0, 0xBAD);
    // Makes user-defined inputs read as 3.0 unless set, so a load that reached one could not pass
    // for the expected 0.
    fs.Interpreter.SetIoDefault(StorageKind::Input, IoVariable::UserDefined, F(3.0f));
    fs.Run();
    EXPECT_EQ(fs.Interpreter.Gpr(0), 0u);
    EXPECT_EQ(fs.Accessor.Notes,
              std::vector<std::string>{"No enough user attributes for fixed attribute offset 0x280."});
    for (const auto* operation : fs.Operations())
    {
        EXPECT_NE(operation->Inst, Instruction::Load) << "the colour has no variable to read";
    }

    // Location 15 is the one that fog, offset 0x2E8, would take.
    AttributeEmission vs(ShaderStage::Vertex);
    vs.UsedOutputs = 1u << 15;
    vs.Emit(&InstEmit::Ast, Ast(4, 0x2E8));
    // Reads the same output back through bit 32. The store and the load report separately, which
    // is why the note is expected twice.
    vs.Emit(&InstEmit::Ald, Ald(0, 0x2E8).Bit(32));
    vs.Run();
    EXPECT_TRUE(vs.Interpreter.IoValues().empty());
    EXPECT_EQ(vs.Interpreter.Gpr(0), 0u);
    EXPECT_EQ(vs.Accessor.Notes,
              (std::vector<std::string>{"No enough user attributes for fixed attribute offset 0x2E8.",
                                        "No enough user attributes for fixed attribute offset 0x2E8."}));
}

TEST(InterpolationTest, FragmentInputs)
{
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
        // Interpolation mode given to the first two components of location 0. Offset 0x84 reads
        // the second of them.
        PixelImap Imap;
        std::int32_t GraphicsApi;
        bool YFlip;
        bool HalvedPrimitiveId;
        std::uint32_t Expected;
    };
    // User element 1 is 3.0, W is 2.0 and the multiplier in R2 is 0.5. Perspective gives 3 * 2 =
    // 6, multiply mode makes that 3, and saturation limits 6 to 1. Constant leaves 3, and linear
    // with the multiplier gives 1.5. Position is divided by the render scale of 2: x is 100 / 2 =
    // 50, y is 120 / 2 = 60, and flipped for Vulkan it is 720 - 60 = 660. Back colour alpha stays
    // 1 even in multiply mode.
    const Case cases[] = {
        {"PerspectiveUserAttributeTimesW", Ipa(0, 0x84), PixelImap::Perspective, 1, false, false, F(6.0f)},
        {"MultiplyMode", Ipa(0, 0x84, 1, 2), PixelImap::Perspective, 1, false, false, F(3.0f)},
        {"Saturated", Ipa(0, 0x84).Bit(51), PixelImap::Perspective, 1, false, false, F(1.0f)},
        {"FlatUserAttribute", Ipa(0, 0x84), PixelImap::Constant, 1, false, false, F(3.0f)},
        {"LinearUserAttributeMultiplied", Ipa(0, 0x84, 1, 2), PixelImap::ScreenLinear, 1, false, false,
         F(1.5f)},
        {"BackColourRedIsZero", Ipa(0, 0x2A8, 1, 2), PixelImap::Perspective, 1, false, false, F(0.0f)},
        {"BackColourAlphaIsOne", Ipa(0, 0x2AC, 1, 2), PixelImap::Perspective, 1, false, false, F(1.0f)},
        {"BackSpecularAlphaIsOne", Ipa(0, 0x2BC), PixelImap::Perspective, 1, false, false, F(1.0f)},
        {"XDividedByTheRenderScale", Ipa(0, 0x70), PixelImap::None, 1, true, false, F(50.0f)},
        {"YFlippedForVulkan", Ipa(0, 0x74), PixelImap::None, 1, true, false, F(660.0f)},
        {"YNotFlippedForTheOtherApi", Ipa(0, 0x74), PixelImap::None, 0, true, false, F(60.0f)},
        {"YWithoutFlip", Ipa(0, 0x74), PixelImap::None, 1, false, false, F(60.0f)},
        {"IndexedTimesW", Ipa(0, 0).Ra(3).Bit(38), PixelImap::None, 1, false, false, F(8.0f)},
        {"IndexedMultiplyMode", Ipa(0, 0, 1, 2).Ra(3).Bit(38), PixelImap::None, 1, false, false, F(4.0f)},
        {"HalvedPrimitiveId", Ipa(0, 0x60), PixelImap::None, 1, false, true, 0xFFFFFFFD},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        AttributeEmission e(ShaderStage::Fragment);
        e.GraphicsApi = c.GraphicsApi;
        e.Accessor.GraphicsState.FragCoordYFlip = c.YFlip;
        e.Accessor.GraphicsState.HalvedPrimitiveId = c.HalvedPrimitiveId;
        e.Imap[0] = ImapPixelType(c.Imap, c.Imap, PixelImap::None, PixelImap::None);
        // The decoder makes every input one array once an access is indexed.
        e.InputsIndexed = (c.Word >> 38) & 1;
        e.Emit(&InstEmit::Ipa, c.Word);
        e.Interpreter.SetGpr(2, F(0.5f));
        // Address for the indexed cases: 0x94 is element 5, set to 4.0. The result is multiplied
        // by W, giving 8.0, although the mode is None, and the multiplier halves that to 4.0.
        e.Interpreter.SetGpr(3, 0x94);
        e.Interpreter.SetInput(IoVariable::FragmentCoord, {0, 0}, F(100.0f));
        e.Interpreter.SetInput(IoVariable::FragmentCoord, {0, 1}, F(120.0f));
        // Component 3 of the fragment coordinate is the factor that perspective inputs are
        // multiplied by.
        e.Interpreter.SetInput(IoVariable::FragmentCoord, {0, 3}, F(2.0f));
        e.Interpreter.SetInput(IoVariable::UserDefined, {0, 1}, F(3.0f));
        e.Interpreter.SetInput(IoVariable::UserDefined, {0, 5}, F(4.0f));
        e.Interpreter.SetInput(IoVariable::PrimitiveId, {0, 0}, 0xFFFFFFFA);
        e.Interpreter.SetUniformWord(0, SupportBuffer::GraphicsRenderScaleOffset, F(2.0f));
        // The word after the viewport width is the height, from which the flipped y is subtracted.
        e.Interpreter.SetUniformWord(0, SupportBuffer::ViewportSizeOffset + 4, F(720.0f));
        e.Run();
        EXPECT_EQ(e.Interpreter.Gpr(0), c.Expected);
        EXPECT_TRUE(e.Accessor.Notes.empty());
    }
}

// The sum wraps at 32 bits: 0xFFFFFFF0 + 0x7FC = 0x7EC. The 11-bit offset is taken as unsigned,
// since sign extension would make 0x7FC equal to -4 and give 0xFFFFFFEC.
TEST(AttributeAddressTest, Al2pAddsTheOffsetAndIsberdCopies)
{
    AttributeEmission e(ShaderStage::Geometry);
    e.Emit(&InstEmit::Al2p, Encode(&InstEmit::Al2p).Rd(0).Ra(1).Bits(20, 11, 0x7FC));
    e.Emit(&InstEmit::Isberd, Encode(&InstEmit::Isberd).Rd(2).Ra(3));
    // With the zero register as destination there is no result to look at. The instruction is
    // there to be emitted and run without disturbing R0 and R2.
    e.Emit(&InstEmit::Al2p, Encode(&InstEmit::Al2p).Rd(RZ).Ra(1).Bits(20, 11, 4));
    e.Interpreter.SetGpr(1, 0xFFFFFFF0);
    e.Interpreter.SetGpr(3, 0xCAFE);
    e.Run();
    EXPECT_EQ(e.Interpreter.Gpr(0), 0x7ECu);
    EXPECT_EQ(e.Interpreter.Gpr(2), 0xCAFEu);
}

// Bit 0 of the type emits a vertex and bit 1 ends the primitive. With both set the vertex comes
// first, or it would fall into the next primitive. Type 0 does neither and leaves a note.
TEST(OutTest, EmitAndCutFollowTheOutType)
{
    struct Case
    {
        std::uint32_t Type;
        std::vector<Instruction> Events;
    };
    const Case cases[] = {
        {0, {}},
        {1, {Instruction::EmitVertex}},
        {2, {Instruction::EndPrimitive}},
        {3, {Instruction::EmitVertex, Instruction::EndPrimitive}},
    };
    // The three operand forms of the instruction must behave alike, so they share the table.
    for (auto emitter : {&InstEmit::OutR, &InstEmit::OutI, &InstEmit::OutC})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.Type);
            AttributeEmission e(ShaderStage::Geometry);
            e.Emit(emitter, Encode(emitter).Rd(3).Bits(39, 2, c.Type));
            e.Run();
            std::vector<Instruction> events;
            // Keeps the order of the events, so the comparison below checks sequence as well as
            // count.
            for (const auto& event : e.Interpreter.Events())
            {
                events.push_back(event.Inst);
            }
            EXPECT_EQ(events, c.Events);
            EXPECT_EQ(e.Accessor.Notes, c.Type == 0 ? std::vector<std::string>{"Invalid OUT encoding."}
                                                    : std::vector<std::string>{});
        }
    }
}

// With the viewport transform off the guest writes window coordinates; each
// emitted vertex gets them in clip space, and the program goes on with what
// it wrote, so every vertex is mapped once.
TEST(OutTest, EmittedVerticesAreMappedFromWindowCoordinatesOnce)
{
    for (bool transformDisabled : {false, true})
    {
        SCOPED_TRACE(transformDisabled);
        AttributeEmission e(ShaderStage::Geometry);
        e.Accessor.GraphicsState.ViewportTransformDisable = transformDisabled;
        e.Emit(&InstEmit::Ast, Ast(4, 0x70, 4));
        e.Emit(&InstEmit::OutR, Encode(&InstEmit::OutR).Bits(39, 2, 1));
        // Emits a second vertex without writing the position again, and ends the primitive. If the
        // mapped position were left in the output, this vertex would be mapped twice, and x would
        // be 0.5625 * 0.015625 - 1, about -0.99.
        e.Emit(&InstEmit::OutR, Encode(&InstEmit::OutR).Bits(39, 2, 3));
        e.Interpreter.SetGpr(4, F(100.0f));
        e.Interpreter.SetGpr(5, F(50.0f));
        e.Interpreter.SetGpr(6, F(0.5f));
        e.Interpreter.SetGpr(7, F(1.0f));
        e.Interpreter.SetUniformWord(0, SupportBuffer::ViewportInverseOffset, F(0.015625f));
        e.Interpreter.SetUniformWord(0, SupportBuffer::ViewportInverseOffset + 4, F(0.03125f));
        e.Run();

        // The mapping multiplies by the inverse viewport value and subtracts 1: 100 * 0.015625 - 1
        // = 0.5625 for x and 50 * 0.03125 - 1 = 0.5625 for y. With the transform enabled the
        // position passes through unchanged.
        std::uint32_t x = transformDisabled ? F(0.5625f) : F(100.0f);
        std::uint32_t y = transformDisabled ? F(0.5625f) : F(50.0f);
        ASSERT_EQ(e.Interpreter.EventCount(Instruction::EmitVertex), 2);
        for (const auto& event : e.Interpreter.Events())
        {
            if (event.Inst != Instruction::EmitVertex)
            {
                continue;
            }
            // Outputs is what the event recorded when the vertex was emitted, so it can differ
            // from the output's value after the run. Depth stays 0.5 in both modes.
            EXPECT_EQ(event.Outputs.at({StorageKind::Output, IoVariable::Position, {0, 0}}), x);
            EXPECT_EQ(event.Outputs.at({StorageKind::Output, IoVariable::Position, {0, 1}}), y);
            EXPECT_EQ(event.Outputs.at({StorageKind::Output, IoVariable::Position, {0, 2}}), F(0.5f));
        }
        // After the run the output holds the window coordinates again, as the program wrote them,
        // whether or not the vertices were mapped.
        EXPECT_EQ(Out(e, IoVariable::Position, 0, 0), F(100.0f));
        EXPECT_EQ(Out(e, IoVariable::Position, 0, 1), F(50.0f));
    }
}

} // namespace
