/*
 * Builds small structured programs by hand, generates SPIR-V modules from them and checks the
 * disassembled text for capabilities, extensions, execution modes and instruction counts. A test
 * creates a harness for one stage, sets its state and adds variables, blocks and statements, and
 * only then generates, since the module is made from what the harness holds at that moment.
 * GenerateValid gives the text of a module, while Generate gives the bytes, for tests that
 * validate them on their own or expect an exception. Several failure tests also check that no
 * integer pool is still current afterwards.
 */
#include "SpirvTestHarness.h"

#include "support/SpirvTools.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/DeepExpressions.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/IoMap.h"
#include "Quelmar.Graphics.Shader/StructuredIr/HelperFunctionsMask.h"
#include "Spv.Builder/LiteralInteger.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace KorvaneTest;
using AggregateType = SpirvTestHarness::AggregateType;
using I = SpirvTestHarness::IrInstruction;
using BT = SpirvTestHarness::AstBlockType;
using SK = SpirvTestHarness::StorageKind;
using IoVariable = SpirvTestHarness::IoVariable;
using Quelmar::Graphics::Shader::ShaderStage;

// Returns the operands of the OpCapability lines in the order they stand in the text, so a
// comparison with a list checks order and duplicates as well as presence.
std::vector<std::string> CapabilityLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t position = 0;
    while ((position = text.find("OpCapability ", position)) != std::string::npos)
    {
        // The prefix searched for is 13 characters long, so the name starts at position + 13. If
        // the last line has no newline, end is npos: substr then stops at the end of the text, and
        // the next search, starting from npos, finds nothing and ends the loop.
        std::size_t end = text.find('\n', position);
        lines.push_back(text.substr(position + 13, end - position - 13));
        position = end;
    }
    return lines;
}

// x = 1 + 2; if (x < 5) { x = x * 3; } else { x = x - 1; }
// do {
//     do { x = x + 1; if (x == 7) continue; } while (x < 10);
//     if (x > 15) break;
//     x = x + 2;
// } while (x < 20);
void AddControlFlow(SpirvTestHarness& h)
{
    // Executed by hand, x goes 3, 9, then 10 in the inner loop, 12, 13, 15 and 16, where the break
    // leaves the outer loop. The continue at 7 is not taken on that path; the tests look only at
    // the shape of the module, which is not run.
    auto* x = h.Local(AggregateType::S32);
    auto* main = h.Main();
    h.Add(main, h.Assign(x, h.Op(I::Add, {h.Const(1), h.Const(2)})));
    auto* ifBlock = h.Block(main, BT::If, h.Op(I::CompareLess, {x, h.Const(5)}));
    h.Add(ifBlock, h.Assign(x, h.Op(I::Multiply, {x, h.Const(3)})));
    // The else block is a sibling of the if block, added to main directly after it, not a child of
    // it.
    auto* elseBlock = h.Block(main, BT::Else);
    h.Add(elseBlock, h.Assign(x, h.Op(I::Subtract, {x, h.Const(1)})));
    // The condition is handed over when the block is created, before the body has any statement,
    // yet as a do-while condition it is tested after the body.
    auto* outer = h.Block(main, BT::DoWhile, h.Op(I::CompareLess, {x, h.Const(20)}));
    auto* inner = h.Block(outer, BT::DoWhile, h.Op(I::CompareLess, {x, h.Const(10)}));
    h.Add(inner, h.Assign(x, h.Op(I::Add, {x, h.Const(1)})));
    auto* continueIf = h.Block(inner, BT::If, h.Op(I::CompareEqual, {x, h.Const(7)}));
    // This sits in an if inside the inner loop, so it goes on to the test x < 10 of that loop, not
    // to the outer one. The break below is in an if of the outer loop and leaves that.
    h.Add(continueIf, h.Op(I::LoopContinue, {}));
    auto* breakIf = h.Block(outer, BT::If, h.Op(I::CompareGreater, {x, h.Const(15)}));
    h.Add(breakIf, h.Op(I::LoopBreak, {}));
    h.Add(outer, h.Assign(x, h.Op(I::Add, {x, h.Const(2)})));
}

// Compares the whole capability list of a compute module, so one capability too many, or a changed
// order, fails as well as a missing one.
TEST(SpirvGeneratorTests, ComputeModuleHasTheFixedCapabilitiesAndLocalSize)
{
    SpirvTestHarness h(ShaderStage::Compute);
    // Only two of the three sizes are set; the third keeps the value the harness starts with,
    // which must come out as the 1 in LocalSize 8 4 1.
    h.LocalSize[0] = 8;
    h.LocalSize[1] = 4;
    AddControlFlow(h);
    std::string text = h.GenerateValid();
    EXPECT_EQ(CapabilityLines(text),
              (std::vector<std::string>{"Shader", "GroupNonUniformBallot", "GroupNonUniformShuffle",
                                        "GroupNonUniformVote", "ImageBuffer", "ImageGatherExtended",
                                        "ImageQuery", "SampledBuffer"}))
        << text;
    EXPECT_EQ(CountLines(text, "OpExtension"), 0) << text;
    EXPECT_TRUE(Contains(text, "OpMemoryModel Logical GLSL450")) << text;
    EXPECT_TRUE(Contains(text, "OpEntryPoint GLCompute %") && Contains(text, "\"main\"")) << text;
    EXPECT_TRUE(HasExecutionMode(text, "LocalSize 8 4 1")) << text;
}

// Every stage, with if/else and nested loops, must be a valid module.
class SpirvStageTest : public ::testing::TestWithParam<ShaderStage>
{
};

// Runs the same control flow through six stages, so that what differs between them is the stage's
// own interface and modes, while the merge counts must stay the same.
TEST_P(SpirvStageTest, ControlFlowValidates)
{
    SpirvTestHarness h(GetParam());
    // Tessellation control takes this count as its number of output vertices, so it gets 3, one
    // for each corner of a triangle; geometry takes it as its number of invocations, where 1 will
    // do.
    h.ThreadsPerInputPrimitive = GetParam() == ShaderStage::TessellationControl ? 3 : 1;
    AddControlFlow(h);
    std::string text = h.GenerateValid();
    // One OpLoopMerge for each of the two do-while loops. The three selections are the if with its
    // else, which share one merge, the if around the continue and the if around the break.
    EXPECT_EQ(CountLines(text, "OpLoopMerge"), 2) << text;
    EXPECT_EQ(CountLines(text, "OpSelectionMerge"), 3) << text;
}

INSTANTIATE_TEST_SUITE_P(Stages, SpirvStageTest,
                         ::testing::Values(ShaderStage::Compute, ShaderStage::Vertex,
                                           ShaderStage::TessellationControl,
                                           ShaderStage::TessellationEvaluation, ShaderStage::Geometry,
                                           ShaderStage::Fragment));

// Reading the layer in a fragment shader brings in the Geometry capability, which SPIR-V ties to
// that built-in, although the stage is not geometry. Writing the depth calls for the
// DepthReplacing mode, next to the origin mode of a fragment entry point.
TEST(SpirvGeneratorTests, FragmentReadingLayerNeedsGeometryAndWritingDepthReplacesIt)
{
    SpirvTestHarness h(ShaderStage::Fragment);
    h.Io(SK::Input, IoVariable::Layer);
    h.Io(SK::Output, IoVariable::FragmentOutputDepth);
    std::string text = h.GenerateValid();
    EXPECT_TRUE(Contains(text, "OpCapability Geometry")) << text;
    EXPECT_TRUE(HasExecutionMode(text, "DepthReplacing")) << text;
    EXPECT_TRUE(HasExecutionMode(text, "OriginUpperLeft")) << text;
}

// The same output is declared in two stages, because what permits it differs: a vertex shader
// needs the extension and its capability, a geometry shader must have neither.
TEST(SpirvGeneratorTests, ViewportIndexOutputNeedsTheLayerExtensionOutsideGeometry)
{
    SpirvTestHarness vertex(ShaderStage::Vertex);
    vertex.Io(SK::Output, IoVariable::ViewportIndex);
    std::string text = vertex.GenerateValid();
    EXPECT_TRUE(Contains(text, "OpExtension \"SPV_EXT_shader_viewport_index_layer\"")) << text;
    EXPECT_TRUE(Contains(text, "OpCapability ShaderViewportIndexLayerEXT")) << text;

    SpirvTestHarness geometry(ShaderStage::Geometry);
    geometry.Io(SK::Output, IoVariable::ViewportIndex);
    // The text is replaced here, so the checks that follow are about the geometry module only.
    text = geometry.GenerateValid();
    EXPECT_FALSE(Contains(text, "SPV_EXT_shader_viewport_index_layer")) << text;
    EXPECT_FALSE(Contains(text, "ShaderViewportIndexLayerEXT")) << text;
    // What makes the built-in valid there instead.
    EXPECT_TRUE(Contains(text, "OpCapability MultiViewport")) << text;
}

// Switches on several host and program facts in one fragment module, which also shows that what
// they add can stand together in a valid module. The vertex module after it covers the viewport
// mask.
TEST(SpirvGeneratorTests, HostAndProgramFactsAddCapabilitiesAndModes)
{
    SpirvTestHarness fragment(ShaderStage::Fragment);
    fragment.HostCapabilities.SupportsShaderFloat64 = true;
    fragment.HostCapabilities.SupportsFragmentShaderInterlock = true;
    // The interlock is set up from two sides: the host reports support for it above, and the
    // program says here that it uses the helper.
    fragment.Info.UsedHelperFunctions =
        Quelmar::Graphics::Shader::StructuredIr::HelperFunctionsMask::FragmentShaderInterlock;
    fragment.GraphicsState.EarlyFragmentTests = true;
    // Device addresses change more than the capability list: they bring Int64, an extension and
    // the PhysicalStorageBuffer64 addressing model in place of Logical, which the compute test
    // sees.
    fragment.Properties.SetUsesDeviceAddress(true);
    std::string text = fragment.GenerateValid();
    for (const char* capability :
         {"Float64", "FragmentShaderPixelInterlockEXT", "PhysicalStorageBufferAddresses", "Int64"})
    {
        // The newline ends the match, so a longer capability name that begins the same way, such
        // as Int64Atomics for Int64, does not count.
        EXPECT_TRUE(Contains(text, std::string("OpCapability ") + capability + "\n")) << capability << text;
    }
    EXPECT_TRUE(Contains(text, "OpExtension \"SPV_EXT_fragment_shader_interlock\"")) << text;
    EXPECT_TRUE(Contains(text, "OpExtension \"SPV_KHR_physical_storage_buffer\"")) << text;
    EXPECT_TRUE(Contains(text, "OpMemoryModel PhysicalStorageBuffer64 GLSL450")) << text;
    EXPECT_TRUE(HasExecutionMode(text, "PixelInterlockOrderedEXT")) << text;
    EXPECT_TRUE(HasExecutionMode(text, "OriginUpperLeft")) << text;
    EXPECT_TRUE(HasExecutionMode(text, "EarlyFragmentTests")) << text;

    SpirvTestHarness vertex(ShaderStage::Vertex);
    vertex.Io(SK::Output, IoVariable::ViewportMask);
    text = vertex.GenerateValid();
    EXPECT_TRUE(Contains(text, "OpExtension \"SPV_NV_viewport_array2\"")) << text;
    EXPECT_TRUE(Contains(text, "OpCapability ShaderViewportMaskNV")) << text;
    EXPECT_TRUE(Contains(text, "OpCapability DrawParameters")) << text;
}

// Api value 1 reverses the winding and 0 keeps it: with TessellationClockwise set, 1 must give
// VertexOrderCcw and 0 VertexOrderCw.
TEST(SpirvGeneratorTests, TessellationWindingFollowsTheGraphicsApi)
{
    for (int api : {1, 0})
    {
        SpirvTestHarness h(ShaderStage::TessellationEvaluation);
        h.GraphicsState.TessellationClockwise = true;
        h.GraphicsApi = api;
        std::string text = h.GenerateValid();
        EXPECT_TRUE(HasExecutionMode(text, api == 1 ? "VertexOrderCcw" : "VertexOrderCw")) << text;
        // Patch type and spacing are not set in this test, so this mode and the next follow from
        // the state the harness starts with.
        EXPECT_TRUE(HasExecutionMode(text, "Triangles")) << text;
        EXPECT_TRUE(HasExecutionMode(text, "SpacingEqual")) << text;
    }
}

// The capabilities every module has, in the order they are added.
const std::vector<std::string> FixedCapabilities = {
    "Shader",       "GroupNonUniformBallot", "GroupNonUniformShuffle", "GroupNonUniformVote",
    "ImageBuffer",  "ImageGatherExtended",   "ImageQuery",             "SampledBuffer"};

// Each stage adds its own capability after the fixed ones and no extension
// (the host facts that add more are all off here).
TEST(SpirvGeneratorTests, EachStageAddsItsOwnCapability)
{
    // The second member lists only what the stage adds; it is empty for compute and fragment,
    // whose modules must have just the fixed capabilities.
    const std::pair<ShaderStage, std::vector<std::string>> cases[] = {
        {ShaderStage::Compute, {}},
        {ShaderStage::Vertex, {"DrawParameters"}},
        {ShaderStage::TessellationControl, {"Tessellation"}},
        {ShaderStage::TessellationEvaluation, {"Tessellation"}},
        {ShaderStage::Geometry, {"Geometry"}},
        {ShaderStage::Fragment, {}},
    };
    for (const auto& [stage, extra] : cases)
    {
        SCOPED_TRACE(Quelmar::Common::EnumToString(stage));
        SpirvTestHarness h(stage);
        // Set for all stages alike, although only some use it: tessellation control as output
        // vertices, geometry as invocations.
        h.ThreadsPerInputPrimitive = 3;
        std::string text = h.GenerateValid();
        std::vector<std::string> expected = FixedCapabilities;
        // The additions go at the end because the comparison is by position: for vertex,
        // DrawParameters must be the ninth capability, after the eight fixed ones.
        expected.insert(expected.end(), extra.begin(), extra.end());
        EXPECT_EQ(CapabilityLines(text), expected) << text;
        EXPECT_EQ(CountLines(text, "OpExtension"), 0) << text;
    }
}

// A tessellation evaluation shader's primitive and spacing modes follow the
// graphics state; values outside the enumerations add no mode.
TEST(SpirvGeneratorTests, TessellationEvaluationPrimitiveAndSpacingModes)
{
    using Quelmar::Graphics::Shader::TessPatchType;
    using Quelmar::Graphics::Shader::TessSpacing;
    struct ModeCase
    {
        TessPatchType PatchType;
        TessSpacing Spacing;
        const char* PatchMode; // null: none
        const char* SpacingMode;
    };
    // The cases vary both settings, and Isolines comes with two spacings, so a patch mode derived
    // from the spacing, or the other way round, would fail. The last case casts 3 into both
    // enumerations and expects neither mode.
    const ModeCase cases[] = {
        {TessPatchType::Isolines, TessSpacing::FractionalEvenSpacing, "Isolines", "SpacingFractionalEven"},
        {TessPatchType::Quads, TessSpacing::FractionalOddSpacing, "Quads", "SpacingFractionalOdd"},
        {TessPatchType::Triangles, TessSpacing::EqualSpacing, "Triangles", "SpacingEqual"},
        {TessPatchType::Isolines, TessSpacing::EqualSpacing, "Isolines", "SpacingEqual"},
        {static_cast<TessPatchType>(3), static_cast<TessSpacing>(3), nullptr, nullptr},
    };
    const char* allModes[] = {"Isolines", "Triangles", "Quads", "SpacingEqual", "SpacingFractionalEven",
                              "SpacingFractionalOdd"};
    for (const ModeCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.PatchMode ? c.PatchMode : "none") + "/" +
                     (c.SpacingMode ? c.SpacingMode : "none"));
        SpirvTestHarness h(ShaderStage::TessellationEvaluation);
        h.GraphicsState.TessellationPatchType = c.PatchType;
        h.GraphicsState.TessellationSpacing = c.Spacing;
        std::vector<std::uint8_t> module = h.Generate();
        std::string text = DisassembleSpirv(module, false);
        EXPECT_EQ(ValidateSpirv(module), "") << text;
        // Looks for all six modes in each case, so that a wrong mode added beside the right one is
        // found too.
        for (const char* mode : allModes)
        {
            // The null test comes first because a std::string must not be compared with a null
            // pointer. Making a string of mode compares the characters and not the addresses.
            bool expected = (c.PatchMode && std::string(mode) == c.PatchMode) ||
                            (c.SpacingMode && std::string(mode) == c.SpacingMode);
            EXPECT_EQ(HasExecutionMode(text, mode), expected) << mode << "\n" << text;
        }
        // The vertex order is always given.
        EXPECT_EQ(CountLines(text, "OpExecutionMode"), (c.PatchMode ? 1 : 0) + (c.SpacingMode ? 1 : 0) + 1)
            << text;
        EXPECT_TRUE(Contains(text, "OpCapability Tessellation\n")) << text;
    }
}

// ThreadsPerInputPrimitive becomes the OutputVertices mode in this stage, and the count of 1 shows
// that it is the only execution mode.
TEST(SpirvGeneratorTests, TessellationControlDeclaresItsOutputVertices)
{
    SpirvTestHarness h(ShaderStage::TessellationControl);
    h.ThreadsPerInputPrimitive = 4;
    std::string text = h.GenerateValid();
    EXPECT_TRUE(HasExecutionMode(text, "OutputVertices 4")) << text;
    EXPECT_EQ(CountLines(text, "OpExecutionMode"), 1) << text;
    EXPECT_TRUE(Contains(text, "OpEntryPoint TessellationControl %")) << text;
}

// The geometry input primitive gives the input mode and the length of the
// per-vertex input arrays.
TEST(SpirvGeneratorTests, GeometryInputTopologies)
{
    using Quelmar::Graphics::Shader::InputTopology;
    // Vertices is the number of vertices in one input primitive, adjacent ones included, such as 6
    // for a triangle with adjacency.
    struct TopologyCase
    {
        InputTopology Topology;
        const char* Mode;
        int Vertices;
    };
    const TopologyCase cases[] = {
        {InputTopology::Points, "InputPoints", 1},
        {InputTopology::Lines, "InputLines", 2},
        {InputTopology::LinesAdjacency, "InputLinesAdjacency", 4},
        {InputTopology::Triangles, "Triangles", 3},
        {InputTopology::TrianglesAdjacency, "InputTrianglesAdjacency", 6},
    };
    for (const TopologyCase& c : cases)
    {
        SCOPED_TRACE(c.Mode);
        SpirvTestHarness h(ShaderStage::Geometry);
        h.GraphicsState.Topology = c.Topology;
        // Declares a user input, so that the module has an array of it to measure beside the
        // built-in block.
        h.Io(SK::Input, IoVariable::UserDefined, 0);
        std::string text = h.GenerateValid();
        EXPECT_TRUE(HasExecutionMode(text, c.Mode)) << text;
        // The four are the input primitive, Invocations, the output primitive and OutputVertices.
        EXPECT_EQ(CountLines(text, "OpExecutionMode"), 4) << text;
        EXPECT_TRUE(Contains(text, "OpEntryPoint Geometry %")) << text;
        // gl_in and the user input are both arrays of the vertex count.
        EXPECT_TRUE(Contains(text, "%_arr_gl_PerVertex_uint_" + std::to_string(c.Vertices) + " ")) << text;
        // The space after the number closes the name, so that a length of 1 does not match a
        // longer number starting with 1.
        EXPECT_TRUE(Contains(text, "%_arr_v4float_uint_" + std::to_string(c.Vertices) + " ")) << text;
    }

    SpirvTestHarness bad(ShaderStage::Geometry);
    bad.GraphicsState.Topology = static_cast<InputTopology>(5);
    try
    {
        bad.Generate();
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below does not swallow it. An exception of another type passes the handler and is
        // reported by gtest.
        FAIL() << "expected an error";
    }
    catch (const Quelmar::Common::InvalidOperationException& e)
    {
        EXPECT_STREQ(e.what(), "Invalid input topology \"5\".");
    }
    // The exception leaves generation halfway, and even then the integer pool it was using must no
    // longer be current.
    EXPECT_EQ(Spv::Builder::LiteralInteger::CurrentIntegerPool(), nullptr);
}

// A passthrough geometry shader gets the extension and capability only when
// the host supports it; the output vertex count is then that of the input
// primitive without adjacency.
TEST(SpirvGeneratorTests, GeometryPassthroughNeedsHostSupport)
{
    for (bool hostSupport : {true, false})
    {
        SCOPED_TRACE(hostSupport);
        SpirvTestHarness h(ShaderStage::Geometry);
        h.GpPassthrough = true;
        h.HostCapabilities.SupportsGeometryShaderPassthrough = hostSupport;
        h.GraphicsState.Topology = Quelmar::Graphics::Shader::InputTopology::TrianglesAdjacency;
        // Set to 6 so that the 3 expected below cannot come from this field: it must come from the
        // topology, whose six vertices less the three adjacent ones leave 3. That holds with and
        // without host support.
        h.MaxOutputVertices = 6;
        std::string text = h.GenerateValid();
        std::vector<std::string> expected = FixedCapabilities;
        expected.push_back("Geometry");
        if (hostSupport)
        {
            expected.push_back("GeometryShaderPassthroughNV");
        }
        EXPECT_EQ(CapabilityLines(text), expected) << text;
        EXPECT_EQ(CountLines(text, "OpExtension \"SPV_NV_geometry_shader_passthrough\"\n"), hostSupport ? 1 : 0)
            << text;
        // Counts extensions of any name, so with support the passthrough extension is the only one
        // and without it there is none.
        EXPECT_EQ(CountLines(text, "OpExtension"), hostSupport ? 1 : 0) << text;
        // The leading space keeps the GeometryShaderPassthroughNV capability line out of the
        // count, which is meant for the four decorations.
        EXPECT_EQ(CountLines(text, " PassthroughNV"), hostSupport ? 4 : 0) << text;
        EXPECT_TRUE(HasExecutionMode(text, "OutputVertices 3")) << text;
    }
}

// Checks both origins in both directions: the chosen mode is there, the other is not, and no
// further execution mode is added.
TEST(SpirvGeneratorTests, FragmentOriginFollowsTheGraphicsState)
{
    for (bool upperLeft : {true, false})
    {
        SpirvTestHarness h(ShaderStage::Fragment);
        h.GraphicsState.OriginUpperLeft = upperLeft;
        std::vector<std::uint8_t> module = h.Generate();
        std::string text = DisassembleSpirv(module, false);
        // Vulkan takes only the upper-left origin (the translator's own
        // accessor always reports it); the lower-left module is checked as
        // plain SPIR-V 1.3.
        EXPECT_EQ(ValidateSpirv(module, upperLeft ? "vulkan1.1" : "spv1.3"), "") << text;
        EXPECT_EQ(HasExecutionMode(text, "OriginUpperLeft"), upperLeft) << text;
        EXPECT_EQ(HasExecutionMode(text, "OriginLowerLeft"), !upperLeft) << text;
        EXPECT_EQ(CountLines(text, "OpExecutionMode"), 1) << text;
    }
}

// The test declares no input of its own. Using the helper alone must bring in the lane built-in,
// and the definition must then also be found in the harness's Info after generation.
TEST(SpirvGeneratorTests, SwizzleAddDeclaresTheSubgroupLaneInput)
{
    SpirvTestHarness h(ShaderStage::Fragment);
    h.Info.UsedHelperFunctions = Quelmar::Graphics::Shader::StructuredIr::HelperFunctionsMask::SwizzleAdd;
    std::string text = h.GenerateValid();
    EXPECT_TRUE(Contains(text, "BuiltIn SubgroupLocalInvocationId")) << text;
    EXPECT_TRUE(h.Info.IoDefinitions.Contains({SK::Input, IoVariable::SubgroupLaneId, 0, 0}));
}

// A geometry shader without passthrough takes its counts straight from the harness: 2 threads
// become Invocations 2, and 6 vertices stay OutputVertices 6.
TEST(SpirvGeneratorTests, GeometryModesAndBadTopologies)
{
    SpirvTestHarness h(ShaderStage::Geometry);
    h.ThreadsPerInputPrimitive = 2;
    h.MaxOutputVertices = 6;
    std::string text = h.GenerateValid();
    EXPECT_TRUE(HasExecutionMode(text, "Invocations 2")) << text;
    EXPECT_TRUE(HasExecutionMode(text, "OutputTriangleStrip")) << text;
    EXPECT_TRUE(HasExecutionMode(text, "OutputVertices 6")) << text;

    SpirvTestHarness bad(ShaderStage::Geometry);
    // The cast gives a value that the generator knows no mode for. It must throw, with the bare
    // number in the message since there is no name to print.
    bad.OutputTopology = static_cast<Quelmar::Graphics::Shader::OutputTopology>(2);
    try
    {
        bad.Generate();
        FAIL() << "expected an error";
    }
    catch (const Quelmar::Common::InvalidOperationException& e)
    {
        EXPECT_STREQ(e.what(), "Invalid output topology \"2\".");
    }
}

// SPIR-V requires each block to end in a terminator and a function with a result to return a
// value, so the generator has to supply a return where the body just stops.
TEST(SpirvGeneratorTests, ValueFunctionFallingOffItsEndReturnsANullValue)
{
    SpirvTestHarness h(ShaderStage::Compute);
    h.MainFunction();
    auto* helper = h.AddFunction("helper", AggregateType::S32);
    // Passing the helper makes y a local of that function; without it the local would not belong
    // to the body that assigns it.
    auto* y = h.Local(AggregateType::S32, helper);
    h.Add(helper->MainBlock, h.Assign(y, h.Op(I::Add, {h.Const(4), h.Const(5)})));
    std::string text = h.GenerateValid();
    // The search for OpReturn in the next check also finds the OpReturnValue lines, hence the
    // subtraction there: 2 lines less 1 leaves the plain return of main.
    EXPECT_EQ(CountLines(text, "OpReturnValue"), 1) << text;
    // Only main returns without a value.
    EXPECT_EQ(CountLines(text, "OpReturn") - CountLines(text, "OpReturnValue"), 1) << text;
    EXPECT_TRUE(Contains(text, "OpConstantNull %int")) << text;
}

// Bodies that end in a terminator get no second one, and code after a
// terminator still lands in a block.
TEST(SpirvGeneratorTests, TerminatorsEndTheirBlocksOnce)
{
    // Three loops end their bodies in different ways, by break, continue and return, and main then
    // goes on after a return of its own.
    SpirvTestHarness h(ShaderStage::Fragment);
    auto* x = h.Local(AggregateType::S32);
    auto* main = h.Main();
    h.Add(main, h.Assign(x, h.Const(0)));
    auto* loop = h.Block(main, BT::DoWhile, h.Op(I::CompareLess, {x, h.Const(10)}));
    h.Add(loop, h.Assign(x, h.Op(I::Add, {x, h.Const(1)})));
    auto* discardIf = h.Block(loop, BT::If, h.Op(I::CompareEqual, {x, h.Const(4)}));
    h.Add(discardIf, h.Op(I::Discard, {}));
    // The break is the last statement, so the block is already closed where the body ends; a
    // branch to the continue target added after it would be a second terminator.
    h.Add(loop, h.Op(I::LoopBreak, {}));
    auto* second = h.Block(main, BT::DoWhile, h.Op(I::CompareLess, {x, h.Const(10)}));
    h.Add(second, h.Op(I::LoopContinue, {}));
    // The constant 1 makes a condition that holds at all times, so the return is the only way out
    // of this loop.
    auto* third = h.Block(main, BT::DoWhile, h.Const(1));
    h.Add(third, h.Op(I::Return, {}));
    // Never reached, but still generated.
    h.Add(main, h.Op(I::Return, {}));
    // This assignment follows a return, and an instruction outside a block would make the module
    // invalid, so a new block has to be opened for it.
    h.Add(main, h.Assign(x, h.Const(5)));
    std::string text = h.GenerateValid();
    EXPECT_EQ(CountLines(text, "OpKill"), 1) << text;
    // The loops keep their merge instructions although none of the bodies reaches its end by
    // falling through.
    EXPECT_EQ(CountLines(text, "OpLoopMerge"), 3) << text;
}

// Code after a terminator in a loop body (directly, or in a block inside
// it) is reached from no block of the loop: it must not branch back to the
// loop's continue target, neither where the body ends nor by a continue.
// Where the loop lies inside such code, its own continues stay branches.
TEST(SpirvGeneratorTests, CodeAfterATerminatorInALoopMakesNoBackEdge)
{
    using Body = std::function<void(SpirvTestHarness&, SpirvTestHarness::AstBlock*, SpirvTestHarness::AstOperand*)>;
    // Build adds the statements under test to a loop body that already holds x = x + 1.
    // Unreachable is the number of OpUnreachable instructions expected, which end the dead code in
    // place of a branch.
    struct Case
    {
        const char* Name;
        Body Build;
        int Unreachable;
    };
    // Makes a new comparison at each call, so the conditions of nested blocks do not share a node.
    auto less = [](SpirvTestHarness& h, SpirvTestHarness::AstOperand* x)
    { return h.Op(I::CompareLess, {x, h.Const(3)}); };
    const Case cases[] = {
        {"assignment after return",
         [](SpirvTestHarness& h, SpirvTestHarness::AstBlock* loop, SpirvTestHarness::AstOperand* x)
         {
             h.Add(loop, h.Op(I::Return, {}));
             h.Add(loop, h.Assign(x, h.Const(1)));
         },
         1},
        {"assignment after break",
         [](SpirvTestHarness& h, SpirvTestHarness::AstBlock* loop, SpirvTestHarness::AstOperand* x)
         {
             h.Add(loop, h.Op(I::LoopBreak, {}));
             h.Add(loop, h.Assign(x, h.Const(1)));
         },
         1},
        {"if after discard",
         [less](SpirvTestHarness& h, SpirvTestHarness::AstBlock* loop, SpirvTestHarness::AstOperand* x)
         {
             h.Add(loop, h.Op(I::Discard, {}));
             // The whole if is dead, yet its blocks still need a valid selection. One
             // OpUnreachable is expected for all of it, not one per block.
             h.Add(h.Block(loop, BT::If, less(h, x)), h.Assign(x, h.Const(1)));
         },
         1},
        {"continue after return",
         [](SpirvTestHarness& h, SpirvTestHarness::AstBlock* loop, SpirvTestHarness::AstOperand*)
         {
             h.Add(loop, h.Op(I::Return, {}));
             // Here the dead statement is itself a jump: instead of a branch to the continue
             // target it must give the one OpUnreachable.
             h.Add(loop, h.Op(I::LoopContinue, {}));
         },
         1},
        {"continue after return in an if",
         [less](SpirvTestHarness& h, SpirvTestHarness::AstBlock* loop, SpirvTestHarness::AstOperand* x)
         {
             auto* branch = h.Block(loop, BT::If, less(h, x));
             h.Add(branch, h.Op(I::Return, {}));
             h.Add(branch, h.Op(I::LoopContinue, {}));
             // This assignment is live, reached when x < 3 fails, so the end of the loop body
             // still branches to the continue target. Only the continue behind the return counts
             // as unreachable.
             h.Add(loop, h.Assign(x, h.Const(1)));
         },
         1},
        {"loop after return",
         [less](SpirvTestHarness& h, SpirvTestHarness::AstBlock* loop, SpirvTestHarness::AstOperand* x)
         {
             h.Add(loop, h.Op(I::Return, {}));
             auto* inner = h.Block(loop, BT::DoWhile, less(h, x));
             // The continue belongs to the inner loop, whose own structure must stay whole even in
             // dead code. The single OpUnreachable is for the end of the outer body.
             h.Add(h.Block(inner, BT::If, less(h, x)), h.Op(I::LoopContinue, {}));
             h.Add(inner, h.Assign(x, h.Const(1)));
         },
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SpirvTestHarness h(ShaderStage::Fragment);
        auto* x = h.Local(AggregateType::S32);
        auto* loop = h.Block(h.Main(), BT::DoWhile, h.Op(I::CompareLess, {x, h.Const(3)}));
        // A live statement comes first, so the loop has a body before the terminator that the case
        // adds.
        h.Add(loop, h.Assign(x, h.Op(I::Add, {x, h.Const(1)})));
        c.Build(h, loop, x);
        std::string text = h.GenerateValid();
        EXPECT_EQ(CountLines(text, "OpUnreachable"), c.Unreachable) << text;
    }
}

// A break or continue with no loop around it has no target to branch to, so generation must throw
// instead of making a module.
TEST(SpirvGeneratorTests, LoopExitsOutsideALoopFailTheGeneration)
{
    for (I exit : {I::LoopBreak, I::LoopContinue})
    {
        SpirvTestHarness h(ShaderStage::Compute);
        // The exit is put in an if block, to show that being inside some block is not enough; the
        // block must be within a loop.
        auto* ifBlock = h.Block(h.Main(), BT::If, h.Const(1));
        h.Add(ifBlock, h.Op(exit, {}));
        EXPECT_THROW(h.Generate(), Quelmar::Common::InvalidOperationException);
        EXPECT_EQ(Spv::Builder::LiteralInteger::CurrentIntegerPool(), nullptr);
    }
}

// The return inside the if covers only one path. The path past the if reaches the end of the
// function and needs a return too, so two are expected, although the program has one.
TEST(SpirvGeneratorTests, ValueFunctionEndingInAnIfStillReturns)
{
    SpirvTestHarness h(ShaderStage::Compute);
    h.MainFunction();
    auto* helper = h.AddFunction("helper", AggregateType::S32);
    auto* ifBlock = h.Block(helper->MainBlock, BT::If, h.Const(1));
    h.Add(ifBlock, h.Op(I::Return, {h.Const(3)}));
    std::string text = h.GenerateValid();
    EXPECT_EQ(CountLines(text, "OpReturnValue"), 2) << text;
}

// Expressions deeper than the stack could hold by recursion (goto
// elimination chains a condition as long as the gotos into one block)
// still generate, each operation once, into a valid module: a condition of
// 100,000 operations, and a deep chain whose operations read their source
// as values of another type (a comparison read as an integer); and one as
// deep as recursion goes.
TEST(SpirvGeneratorTests, DeepExpressionsGenerateEachOperationOnce)
{
    // Level wraps the expression below in one more level and returns the new top. Opcode names the
    // instruction whose lines are counted to see that no level was lost or repeated.
    struct DeepCase
    {
        const char* Name;
        int Levels;
        std::function<SpirvTestHarness::IAstNode*(SpirvTestHarness& h, SpirvTestHarness::IAstNode* below,
                                                  SpirvTestHarness::AstOperand* x)>
            Level;
        const char* Opcode;
    };
    // A level is two operations, the or and a comparison of its own, but the chain grows only
    // through the first operand.
    auto orLevel = [](SpirvTestHarness& h, SpirvTestHarness::IAstNode* below, SpirvTestHarness::AstOperand* x)
    { return h.Op(I::LogicalOr, {below, h.Op(I::CompareEqual, {x, h.Const(4)})}); };
    const DeepCase cases[] = {
        {"or chain", 100000, orLevel, "OpLogicalOr"},
        // One operation at the bottom: the whole is as high as recursion goes.
        {"or chain by recursion", Quelmar::Graphics::Shader::CodeGen::MaxRecursiveExpressionHeight - 1, orLevel,
         "OpLogicalOr"},
        {"comparisons added", 2000, [](auto& h, auto below, auto x)
         { return h.Op(I::CompareLess, {h.Op(I::Add, {below, x}), h.Const(9)}); },
         "OpSLessThan"},
    };
    for (const DeepCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SpirvTestHarness h(ShaderStage::Compute);
        auto* x = h.Local(AggregateType::S32);
        h.Add(h.Main(), h.Assign(x, h.Const(1)));
        SpirvTestHarness::IAstNode* condition = h.Op(I::CompareLess, {x, h.Const(3)});
        // Builds the chain from the bottom up in a loop, so making the expression needs no deep
        // stack itself.
        for (int i = 0; i < c.Levels; i++)
        {
            condition = c.Level(h, condition, x);
        }
        h.Add(h.Block(h.Main(), BT::If, condition), h.Assign(x, h.Const(2)));
        const std::string text = h.GenerateValid();
        // The condition at the bottom is a less-than as well, so the case that counts OpSLessThan
        // expects one more than its levels: 2000 + 1 = 2001. For the or chains the bottom has
        // another opcode and adds nothing.
        EXPECT_EQ(CountLines(text, c.Opcode), c.Levels + (std::string(c.Opcode) == "OpSLessThan" ? 1 : 0));
    }
}

// Read twice by each operation above it, the part below is generated once
// where recursion would generate it once per path down, doubling with every
// level, however shallow the expression.
TEST(SpirvGeneratorTests, ExpressionsReadingTheirPartsTwiceGenerateThemOnce)
{
    for (int levels : {100, 1000})
    {
        SCOPED_TRACE(levels);
        SpirvTestHarness h(ShaderStage::Compute);
        auto* x = h.Local(AggregateType::S32);
        h.Add(h.Main(), h.Assign(x, h.Const(1)));
        SpirvTestHarness::IAstNode* value = x;
        for (int i = 0; i < levels; i++)
        {
            // The same node is passed twice, so the expression has as many nodes as levels, but
            // the paths through it double. With 3 levels, going down each path would give 1 + 2 +
            // 4 = 7 additions where 3 are expected.
            value = h.Op(I::Add, {value, value});
        }
        h.Add(h.Main(), h.Assign(x, value));
        const std::string text = h.GenerateValid();
        EXPECT_EQ(CountLines(text, "OpIAdd"), levels);
    }
}

// Lets one generation fail and then runs another, so that state left behind by the first would
// show up in the second.
TEST(SpirvGeneratorTests, FailedGenerationLeavesNoPoolBehind)
{
    SpirvTestHarness bad(ShaderStage::Geometry);
    bad.OutputTopology = static_cast<Quelmar::Graphics::Shader::OutputTopology>(2);
    EXPECT_THROW(bad.Generate(), Quelmar::Common::InvalidOperationException);
    EXPECT_EQ(Spv::Builder::LiteralInteger::CurrentIntegerPool(), nullptr);

    // The pools handed back are rewound and serve the next generation.
    SpirvTestHarness good(ShaderStage::Compute);
    AddControlFlow(good);
    good.GenerateValid();
    EXPECT_EQ(Spv::Builder::LiteralInteger::CurrentIntegerPool(), nullptr);
}

// Generations on several threads share only the builder pools.
TEST(SpirvGeneratorTests, ThreadsGenerateIndependently)
{
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed and no element moves while a thread runs.
    std::vector<std::string> errors(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < errors.size(); t++)
    {
        // The index is captured by value because the loop variable changes while the thread runs;
        // errors is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back(
            [&errors, t]
            {
                for (int round = 0; round < 5; round++)
                {
                    // Even threads generate compute modules and odd ones fragment modules, with a
                    // new harness in each round, so different stages are generated side by side.
                    SpirvTestHarness h(t % 2 == 0 ? ShaderStage::Compute : ShaderStage::Fragment);
                    AddControlFlow(h);
                    std::string error = ValidateSpirv(h.Generate());
                    if (!error.empty())
                    {
                        errors[t] = error;
                    }
                }
            });
    }
    for (std::thread& thread : threads)
    {
        // All threads are joined before the errors are read, so the checks run on the test's own
        // thread with the writes finished.
        thread.join();
    }
    for (const std::string& error : errors)
    {
        EXPECT_EQ(error, "");
    }
}

// The generator has no code for Copy, and the operation lies inside an assignment. The exception
// must come out of Generate with the name of the instruction as its message.
TEST(SpirvGeneratorTests, UnknownOperandInAssignmentFailsTheWholeGeneration)
{
    SpirvTestHarness h(ShaderStage::Compute);
    auto* x = h.Local(AggregateType::S32);
    h.Add(h.Main(), h.Assign(x, h.Op(I::Copy, {h.Const(1)})));
    try
    {
        h.Generate();
        FAIL() << "expected an error";
    }
    catch (const Quelmar::Common::NotImplementedException& e)
    {
        EXPECT_STREQ(e.what(), "Copy");
    }
}

// A header may give a tessellation control program no output vertices, or
// a geometry program no invocations or output vertices: no module can say
// 0, so 1 is used, with a note.
TEST(SpirvGeneratorTests, ZeroCountsFromTheHeaderBecomeOne)
{
    SpirvTestHarness control(ShaderStage::TessellationControl);
    control.ThreadsPerInputPrimitive = 0;
    // A user output is an array over the output vertices, so the replaced count must reach the
    // array length as well as the execution mode.
    control.Io(SK::Output, IoVariable::UserDefined, 0);
    std::string text = control.GenerateValid();
    EXPECT_TRUE(HasExecutionMode(text, "OutputVertices 1")) << text;
    EXPECT_TRUE(Contains(text, "%_arr_v4float_uint_1 ")) << text;
    // Comparing the whole list shows that the note is given once, although the count is used in
    // two places.
    EXPECT_EQ(control.Accessor.Notes,
              std::vector<std::string>{"The program header gives no output patch vertices; 1 is used."});

    SpirvTestHarness geometry(ShaderStage::Geometry);
    geometry.ThreadsPerInputPrimitive = 0;
    geometry.MaxOutputVertices = 0;
    text = geometry.GenerateValid();
    EXPECT_TRUE(HasExecutionMode(text, "Invocations 1")) << text;
    EXPECT_TRUE(HasExecutionMode(text, "OutputVertices 1")) << text;
    // The order matters here: the note on invocations comes before the one on output vertices.
    EXPECT_EQ(geometry.Accessor.Notes,
              (std::vector<std::string>{"The program header gives no invocations; 1 is used.",
                                        "The program header gives no output vertices; 1 is used."}));
}

// A guest program can read a system register of another stage or write an
// output its stage does not have. Such variables are left out with a note:
// loads read zero, stores go nowhere, and the module stays valid.
TEST(SpirvGeneratorTests, VariablesOfOtherStagesAreLeftOutWithANote)
{
    using Quelmar::Graphics::Shader::CodeGen::Spirv::IoMap;
    std::vector<IoVariable> variables;
    // Starts after the value 0 and takes ViewportMask as the last one; a variable placed behind it
    // in the enumeration would not be covered.
    for (int value = 1; value <= static_cast<int>(IoVariable::ViewportMask); value++)
    {
        auto variable = static_cast<IoVariable>(value);
        // Keeps the variables that have a built-in type, and adds by name the user-defined ones
        // and the fragment colour, which are let in whatever that lookup gives.
        if (IoMap::GetSpirvBuiltIn(variable).Type != AggregateType::Invalid ||
            variable == IoVariable::UserDefined || variable == IoVariable::FragmentOutputColor)
        {
            variables.push_back(variable);
        }
    }
    for (ShaderStage stage : {ShaderStage::Compute, ShaderStage::Vertex, ShaderStage::TessellationControl,
                              ShaderStage::TessellationEvaluation, ShaderStage::Geometry, ShaderStage::Fragment})
    {
        SCOPED_TRACE(Quelmar::Common::EnumToString(stage));
        SpirvTestHarness h(stage);
        std::vector<std::string> expectedNotes;
        int loads = 0;
        // Inputs go first and then outputs, both in enumeration order, because the notes are
        // compared as a list and must come in this same order.
        for (bool isOutput : {false, true})
        {
            for (IoVariable variable : variables)
            {
                // Only combinations the stage does not have are tested, so the module holds no
                // load or store of a variable that is really there.
                if (IoMap::IsAvailable(variable, stage, isOutput))
                {
                    continue;
                }
                const std::string name = Quelmar::Common::EnumToString(variable);
                expectedNotes.push_back((isOutput ? "Invalid output \"" : "Invalid input \"") + name + "\".");
                auto* id = h.Const(static_cast<int>(variable));
                if (isOutput)
                {
                    h.Io(SK::Output, variable);
                    // The stored value 7 serves as a marker: if the store is dropped, the constant
                    // must not turn up in the module either.
                    h.Add(h.Main(), h.Op(I::Store, {id, h.Const(0), h.Const(0), h.Const(7)}, SK::Output));
                }
                else
                {
                    h.Io(SK::Input, variable);
                    // Each load is assigned to a new local, so it leaves exactly one OpStore
                    // behind, which is what the count at the end relies on.
                    h.Add(h.Main(), h.Assign(h.Local(AggregateType::S32),
                                             h.Op(I::Load, {id, h.Const(0), h.Const(0)}, SK::Input)));
                    loads++;
                }
            }
        }
        std::string text = h.GenerateValid();
        EXPECT_EQ(h.Accessor.Notes, expectedNotes);
        // Every load became a zero; no store reached an output.
        EXPECT_EQ(CountLines(text, "OpLoad"), 0) << text;
        // The stores left are those into the locals, one per load. A store that did reach an
        // output would push the count above that.
        EXPECT_EQ(CountLines(text, "OpStore"), loads) << text;
        EXPECT_FALSE(Contains(text, "%int_7")) << text;
    }
}

} // namespace
