// Inputs and outputs of the graphics stages are reached by the names their
// declarations give them: per-vertex arrays, the control program's own
// vertex, per-patch attributes, transform-feedback components; interlock
// statements follow the host's support.
#include "GlslTestHarness.h"

#include "support/SpirvTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace
{

using KorvaneTest::GlslLines;
using KorvaneTest::SpirvTestHarness;
using AggregateType = SpirvTestHarness::AggregateType;
using I = SpirvTestHarness::IrInstruction;
using IAstNode = SpirvTestHarness::IAstNode;
using IoVariable = SpirvTestHarness::IoVariable;
using ShaderStage = SpirvTestHarness::ShaderStage;
using StorageKind = SpirvTestHarness::StorageKind;


// Loads and stores take the variable as their first operand, in the form of an integer constant
// holding the enum's value. The operands after it (location, vertex, component, stored value)
// depend on the variable and the stage.
IAstNode* Var(SpirvTestHarness& h, IoVariable variable)
{
    return h.Const(static_cast<int>(variable));
}

// One row of the table below: a single statement built for one stage, and the line of GLSL it must
// turn into. The name is used for the failure trace alone.
struct IoCase
{
    const char* Name;
    ShaderStage Stage;
    // Adds the statement under test; f is a float local (temp_1), i an
    // integer local (temp_2), temp_0 the float result.
    std::function<void(SpirvTestHarness& h, SpirvTestHarness::AstOperand* result, IAstNode* f, IAstNode* i)> Build;
    // Written without indentation, since the loop puts main's four spaces in front. A lone ";" is
    // what remains of a store that has been dropped.
    const char* Line;
};

// Each case gets a fresh harness with the same three locals, adds its one statement, and must then
// produce text that both compiles and holds the expected line. Because the locals are assigned
// before the case is built, the statement reads defined values.
TEST(GlslIoNameTest, StagesReachTheirVariablesByTheirDeclaredNames)
{
    const IoCase cases[] = {
        {"geometry reads a vertex's position", ShaderStage::Geometry,
         [](auto& h, auto r, auto, auto i)
         { h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::Position), i, h.Const(1)}, StorageKind::Input))); },
         "temp_0 = gl_in[temp_2].gl_Position.y;"},
        {"geometry reads its input primitive id", ShaderStage::Geometry,
         [](auto& h, auto r, auto, auto)
         { h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::PrimitiveId)}, StorageKind::Input))); },
         "temp_0 = intBitsToFloat(gl_PrimitiveIDIn);"},
        {"geometry writes the primitive id", ShaderStage::Geometry,
         [](auto& h, auto, auto, auto i)
         { h.Add(h.Main(), h.Op(I::Store, {Var(h, IoVariable::PrimitiveId), i}, StorageKind::Output)); },
         "gl_PrimitiveID = temp_2;"},
        {"geometry writes the layer", ShaderStage::Geometry,
         [](auto& h, auto, auto, auto i)
         { h.Add(h.Main(), h.Op(I::Store, {Var(h, IoVariable::Layer), i}, StorageKind::Output)); },
         "gl_Layer = temp_2;"},
        {"geometry reads a vertex's user attribute", ShaderStage::Geometry,
         [](auto& h, auto r, auto, auto i)
         {
             // Declares input location 3 so that the load has a variable to name. The operands
             // that follow are location, vertex and component: 3, temp_2 and 2 become in_attr3,
             // [temp_2] and .z.
             h.Io(StorageKind::Input, IoVariable::UserDefined, 3);
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::UserDefined), h.Const(3), i, h.Const(2)},
                                              StorageKind::Input)));
         },
         "temp_0 = in_attr3[temp_2].z;"},
        {"control program writes its own vertex's position", ShaderStage::TessellationControl,
         [](auto& h, auto, auto f, auto i)
         {
             // The vertex operand is temp_2, yet the expected line indexes with gl_InvocationID:
             // GLSL lets a control program write per-vertex outputs only at its own invocation.
             // The stored value is the last operand, after component 3, which gives .w.
             h.Add(h.Main(),
                   h.Op(I::Store, {Var(h, IoVariable::Position), i, h.Const(3), f}, StorageKind::Output));
         },
         "gl_out[gl_InvocationID].gl_Position.w = temp_1;"},
        {"control program reads another vertex's output", ShaderStage::TessellationControl,
         [](auto& h, auto r, auto, auto i)
         {
             // The same variable and storage kind as the store above, but as a load it keeps the
             // vertex it was given, so temp_2 stays as the index.
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::Position), i, h.Const(0)},
                                              StorageKind::Output)));
         },
         "temp_0 = gl_out[temp_2].gl_Position.x;"},
        {"control program writes a user output", ShaderStage::TessellationControl,
         [](auto& h, auto, auto f, auto i)
         {
             // User outputs follow the rule for the position: location 2 picks the name, the
             // vertex operand gives way to gl_InvocationID, and component 0 becomes .x.
             h.Io(StorageKind::Output, IoVariable::UserDefined, 2);
             h.Add(h.Main(), h.Op(I::Store, {Var(h, IoVariable::UserDefined), h.Const(2), i, h.Const(0), f},
                                  StorageKind::Output));
         },
         "out_attr2[gl_InvocationID].x = temp_1;"},
        // Only writes are bound to the program's own vertex.
        {"control program reads another vertex's user output", ShaderStage::TessellationControl,
         [](auto& h, auto r, auto, auto i)
         {
             h.Io(StorageKind::Output, IoVariable::UserDefined, 2);
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::UserDefined), h.Const(2), i, h.Const(1)},
                                              StorageKind::Output)));
         },
         "temp_0 = out_attr2[temp_2].y;"},
        // The levels are per patch: the index is the level's.
        {"control program writes an outer level", ShaderStage::TessellationControl,
         [](auto& h, auto, auto f, auto)
         {
             // There is no vertex operand here. The constant 2 directly after the variable is the
             // array element, and it must not be replaced by the invocation id.
             h.Add(h.Main(),
                   h.Op(I::Store, {Var(h, IoVariable::TessellationLevelOuter), h.Const(2), f}, StorageKind::Output));
         },
         "gl_TessLevelOuter[2] = temp_1;"},
        {"control program writes a per-patch attribute", ShaderStage::TessellationControl,
         [](auto& h, auto, auto f, auto)
         {
             // Per-patch storage has its own kind and its own name prefix. With no vertex operand,
             // the constants are location 1 and component 3, hence patch_attr_1.w.
             h.Io(StorageKind::OutputPerPatch, IoVariable::UserDefined, 1);
             h.Add(h.Main(), h.Op(I::Store, {Var(h, IoVariable::UserDefined), h.Const(1), h.Const(3), f},
                                  StorageKind::OutputPerPatch));
         },
         "patch_attr_1.w = temp_1;"},
        {"control program reads its invocation id", ShaderStage::TessellationControl,
         [](auto& h, auto r, auto, auto)
         { h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::InvocationId)}, StorageKind::Input))); },
         "temp_0 = intBitsToFloat(gl_InvocationID);"},
        {"evaluation program reads a vertex's user attribute", ShaderStage::TessellationEvaluation,
         [](auto& h, auto r, auto, auto i)
         {
             // An evaluation program sees its inputs as arrays over the patch's vertices, so the
             // operands are the same as in geometry: location 1, vertex temp_2, component 3.
             h.Io(StorageKind::Input, IoVariable::UserDefined, 1);
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::UserDefined), h.Const(1), i, h.Const(3)},
                                              StorageKind::Input)));
         },
         "temp_0 = in_attr1[temp_2].w;"},
        {"evaluation program reads a per-patch attribute", ShaderStage::TessellationEvaluation,
         [](auto& h, auto r, auto, auto)
         {
             // The input side of the per-patch form: location 0 and component 1 give
             // patch_attr_0.y, again without a vertex index.
             h.Io(StorageKind::InputPerPatch, IoVariable::UserDefined, 0);
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::UserDefined), h.Const(0), h.Const(1)},
                                              StorageKind::InputPerPatch)));
         },
         "temp_0 = patch_attr_0.y;"},
        {"evaluation program reads its coordinate", ShaderStage::TessellationEvaluation,
         [](auto& h, auto r, auto, auto)
         {
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::TessellationCoord), h.Const(2)},
                                              StorageKind::Input)));
         },
         "temp_0 = gl_TessCoord.z;"},
        {"evaluation program writes the position", ShaderStage::TessellationEvaluation,
         [](auto& h, auto, auto f, auto)
         { h.Add(h.Main(), h.Op(I::Store, {Var(h, IoVariable::Position), h.Const(0), f}, StorageKind::Output)); },
         "gl_Position.x = temp_1;"},
        {"ARB subgroup mask, word 1", ShaderStage::Compute,
         [](auto& h, auto r, auto, auto)
         {
             // With ballot support the mask comes from the ARB extension as one 64-bit value. It
             // is unpacked into two 32-bit words, and word 1 is the .y half; uintBitsToFloat is
             // there because the result local is a float.
             h.HostCapabilities.SupportsShaderBallot = true;
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::SubgroupLtMask), h.Const(1)},
                                              StorageKind::Input)));
         },
         "temp_0 = uintBitsToFloat(unpackUint2x32(gl_SubGroupLtMaskARB).y);"},
        // Two words only: the upper ones are zero, as for ARB ballots.
        {"ARB subgroup mask, word 2", ShaderStage::Compute,
         [](auto& h, auto r, auto, auto)
         {
             // Word 2 lies past the two that a 64-bit mask holds. Unpacking gives a two-component
             // vector, so a .z on it would not compile; the load has to become a constant zero
             // instead.
             h.HostCapabilities.SupportsShaderBallot = true;
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::SubgroupGeMask), h.Const(2)},
                                              StorageKind::Input)));
         },
         "temp_0 = uintBitsToFloat(0u);"},
        {"subgroup mask, word 2", ShaderStage::Compute,
         [](auto& h, auto r, auto, auto)
         {
             // Without the ARB form the built-in mask is a four-word vector, so word 2 exists and
             // is read as .z. The flag is set explicitly to keep the case independent of the
             // harness's default.
             h.HostCapabilities.SupportsShaderBallot = false;
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::SubgroupEqMask), h.Const(2)},
                                              StorageKind::Input)));
         },
         "temp_0 = uintBitsToFloat(gl_SubgroupEqMask.z);"},
        {"ARB lane id", ShaderStage::Compute,
         [](auto& h, auto r, auto, auto)
         {
             // The lane id is a scalar, so the load carries no component operand and the expected
             // text has no swizzle.
             h.HostCapabilities.SupportsShaderBallot = true;
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::SubgroupLaneId)}, StorageKind::Input)));
         },
         "temp_0 = uintBitsToFloat(gl_SubGroupInvocationARB);"},
        {"vertex program reads its vertex index", ShaderStage::Vertex,
         [](auto& h, auto r, auto, auto)
         { h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::VertexIndex)}, StorageKind::Input))); },
         "temp_0 = intBitsToFloat(gl_VertexIndex);"},
        // Variables the stage does not have: the module reads zero and
        // writes nothing, and so does the text.
        {"evaluation program reads the fragment coordinate", ShaderStage::TessellationEvaluation,
         [](auto& h, auto r, auto, auto)
         {
             // A float variable that is missing from the stage reads as the literal 0.0. Compare
             // the thread id below, an unsigned integer, whose zero is still converted with
             // uintBitsToFloat.
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::FragmentCoord), h.Const(3)},
                                              StorageKind::Input)));
         },
         "temp_0 = 0.0;"},
        {"vertex program reads the thread id", ShaderStage::Vertex,
         [](auto& h, auto r, auto, auto)
         {
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::ThreadId), h.Const(0)},
                                              StorageKind::Input)));
         },
         "temp_0 = uintBitsToFloat(0u);"},
        {"compute program writes the layer", ShaderStage::Compute,
         [](auto& h, auto, auto, auto i)
         { h.Add(h.Main(), h.Op(I::Store, {Var(h, IoVariable::Layer), i}, StorageKind::Output)); },
         ";"},
        // A program that indexes its user attributes declares them as one
        // array of 16 locations: a constant location past it has no
        // element, so, as in the module, a load reads zero and a store is
        // dropped. Locations inside it, and run-time ones, are indexed.
        {"fragment program reads an indexed user attribute", ShaderStage::Fragment,
         [](auto& h, auto r, auto, auto)
         {
             // Location 15 is the last element of the 16, so this is the upper edge of what may
             // still be indexed with a constant. The location moves from the variable's name into
             // the index: in_attr[15], not in_attr15.
             h.InputAttributesIndexed = true;
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::UserDefined), h.Const(15), h.Const(1)},
                                              StorageKind::Input)));
         },
         "temp_0 = in_attr[15].y;"},
        {"fragment program reads a user attribute at a run-time location", ShaderStage::Fragment,
         [](auto& h, auto r, auto, auto i)
         {
             // The location is a local here. Its value is unknown when the text is generated, so
             // it is emitted as an index without being compared with the array's size.
             h.InputAttributesIndexed = true;
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::UserDefined), i, h.Const(0)},
                                              StorageKind::Input)));
         },
         "temp_0 = in_attr[temp_2].x;"},
        {"fragment program reads a constant location past the user array", ShaderStage::Fragment,
         [](auto& h, auto r, auto, auto)
         {
             // 20 is past the last element, 15. Emitting in_attr[20] would be a constant index out
             // of bounds, which GLSL rejects at compile time.
             h.InputAttributesIndexed = true;
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::UserDefined), h.Const(20), h.Const(0)},
                                              StorageKind::Input)));
         },
         "temp_0 = 0.0;"},
        {"geometry program reads a vertex's location past the user array", ShaderStage::Geometry,
         [](auto& h, auto r, auto, auto i)
         {
             // Operand order differs from the separately declared attributes: with indexed inputs
             // the vertex comes first and the location second. The constant 31 is therefore the
             // location, and the check against 16 has to look at the second index rather than at
             // temp_2.
             h.InputAttributesIndexed = true;
             h.Add(h.Main(), h.Assign(r, h.Op(I::Load, {Var(h, IoVariable::UserDefined), i, h.Const(31), h.Const(3)},
                                              StorageKind::Input)));
         },
         "temp_0 = 0.0;"},
        {"vertex program writes a location past the user array", ShaderStage::Vertex,
         [](auto& h, auto, auto f, auto)
         {
             // Parameters is called for its effect, as its result is dropped, before the flag is
             // set through Definitions. Generation calls Parameters again later, and the flag has
             // to survive that. Location 16 is the first one past the array, so the store leaves
             // just an empty statement.
             h.Parameters();
             h.Definitions->OutputAttributesIndexed = true;
             h.Add(h.Main(), h.Op(I::Store, {Var(h, IoVariable::UserDefined), h.Const(16), h.Const(1), f},
                                  StorageKind::Output));
         },
         ";"},
        {"vertex program writes an indexed user output", ShaderStage::Vertex,
         [](auto& h, auto, auto f, auto)
         {
             // The counterpart of the dropped store: location 3 is inside the array, so the store
             // is kept and the location becomes the index, out_attr[3], with component 1 as .y.
             h.Parameters();
             h.Definitions->OutputAttributesIndexed = true;
             h.Add(h.Main(), h.Op(I::Store, {Var(h, IoVariable::UserDefined), h.Const(3), h.Const(1), f},
                                  StorageKind::Output));
         },
         "out_attr[3].y = temp_1;"},
    };
    for (const IoCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SpirvTestHarness h(c.Stage);
        h.ThreadsPerInputPrimitive = 3;
        // The order of these three calls fixes the names in every expected line: the first local
        // is temp_0, the second temp_1 and the third temp_2. Adding a local before them would
        // shift all the names.
        auto* result = h.Local(AggregateType::FP32);
        auto* f = h.Local(AggregateType::FP32);
        auto* i = h.Local(AggregateType::S32);
        h.Add(h.Main(), h.Assign(f, h.ConstF(1.0f)));
        h.Add(h.Main(), h.Assign(i, h.Const(0)));
        c.Build(h, result, f, i);
        const std::string text = KorvaneTest::GenerateValidGlsl(h);
        // The comparison covers the whole line, indentation included, so the statement must stand
        // directly in main's body and carry nothing else on its line.
        EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "    " + std::string(c.Line))) << text;
    }
}

// Output slots at attribute words: position at 28, user attribute (L, C)
// at 32 + 4 L + C.
std::vector<SpirvTestHarness::TransformFeedbackOutput> FeedbackTable()
{
    // Entries that are not filled in below stay value-initialised. As the expected layouts show,
    // the three numbers in a filled entry are buffer, offset and stride.
    std::vector<SpirvTestHarness::TransformFeedbackOutput> table(160);
    table[28] = {true, 0, 0, 32};
    // Location 1: x and y in buffer 0 one after the other; z alone in
    // buffer 1.
    table[36] = {true, 0, 16, 32};
    // Word 37 is 32 + 4 * 1 + 1, the y of location 1. Its offset of 20 is the 16 of x plus one
    // four-byte float in the same buffer, which lets x and y share one vec2.
    table[37] = {true, 0, 20, 32};
    // Word 38 is z. It goes to another buffer with another stride, so it cannot continue the vec2
    // and needs a variable of its own, declared with component = 2.
    table[38] = {true, 1, 4, 16};
    return table;
}

// Runs one feedback table through the three stages that precede rasterisation here, looking for
// the split declarations of location 1, the re-declared gl_PerVertex with the position's slot, and
// the stores that reach the split parts.
TEST(GlslTransformFeedbackTest, OutputsAreSplitWhereTheirSlotsAre)
{
    struct Case
    {
        ShaderStage Stage;
        // Each entry is looked up on its own as a full line, so the order of the entries is not
        // checked. Strings for main's statements include their indentation.
        std::vector<std::string> Lines;
    };
    const Case cases[] = {
        {ShaderStage::Vertex,
         {"layout (location = 1, xfb_buffer = 0, xfb_offset = 16, xfb_stride = 32) out vec2 out_attr1;",
          "layout (location = 1, component = 2, xfb_buffer = 1, xfb_offset = 4, xfb_stride = 16) out float "
          "out_attr1_z;",
          "layout (xfb_buffer = 0, xfb_offset = 0, xfb_stride = 32) out gl_PerVertex", "{", "    vec4 gl_Position;",
          "};", "    out_attr1.y = temp_0;", "    out_attr1_z = temp_0;"}},
        // A control program's outputs are arrays over its vertices, and so
        // is its re-declared gl_PerVertex.
        {ShaderStage::TessellationControl,
         {"layout (location = 1, xfb_buffer = 0, xfb_offset = 16, xfb_stride = 32) out vec2 out_attr1[];",
          "layout (location = 1, component = 2, xfb_buffer = 1, xfb_offset = 4, xfb_stride = 16) out float "
          "out_attr1_z[];",
          "layout (xfb_buffer = 0, xfb_offset = 0, xfb_stride = 32) out gl_PerVertex", "{", "    vec4 gl_Position;",
          "} gl_out[];"}},
        {ShaderStage::TessellationEvaluation,
         {"layout (location = 1, xfb_buffer = 0, xfb_offset = 16, xfb_stride = 32) out vec2 out_attr1;",
          "layout (xfb_buffer = 0, xfb_offset = 0, xfb_stride = 32) out gl_PerVertex", "};",
          "    out_attr1_z = temp_0;"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(KorvaneTest::GlslStageName(c.Stage));
        SpirvTestHarness h(c.Stage);
        h.TransformFeedback = FeedbackTable();
        auto* f = h.Local(AggregateType::FP32);
        h.Add(h.Main(), h.Assign(f, h.ConstF(2.0f)));
        // The fourth argument is the component at which a declared part starts: 0 for the vec2
        // holding x and y, and 2 for the separate z.
        h.Io(StorageKind::Output, IoVariable::UserDefined, 1, 0);
        h.Io(StorageKind::Output, IoVariable::UserDefined, 1, 2);
        // The stores below carry no vertex operand, which per-vertex outputs of a control program
        // need. For that stage only the declarations are checked, including a gl_PerVertex that
        // must appear although nothing writes the position.
        if (c.Stage != ShaderStage::TessellationControl)
        {
            // Component 1 falls inside the vec2, so the store goes to out_attr1.y.
            h.Add(h.Main(), h.Op(I::Store, {Var(h, IoVariable::UserDefined), h.Const(1), h.Const(1), f},
                                 StorageKind::Output));
            // Component 2 is the start of the separate part, so the same location now leads to
            // out_attr1_z, a plain float without a swizzle.
            h.Add(h.Main(), h.Op(I::Store, {Var(h, IoVariable::UserDefined), h.Const(1), h.Const(2), f},
                                 StorageKind::Output));
            h.Add(h.Main(), h.Op(I::Store, {Var(h, IoVariable::Position), h.Const(0), f}, StorageKind::Output));
        }
        const std::string text = KorvaneTest::GenerateValidGlsl(h);
        for (const std::string& line : c.Lines)
        {
            EXPECT_TRUE(KorvaneTest::HasGlslLine(text, line)) << line << "\n" << text;
        }
    }
}

// The stored value is never taken for a component: a constant 2 stored to
// location 1 goes to location 1, not to its split z component.
TEST(GlslTransformFeedbackTest, AStoredValueNamesNoComponent)
{
    // The store has just two operands after the variable's own, location 1 and value 2, and 2 is
    // also the number of the split z component. Looking up a component without excluding the
    // stored value would pick out_attr1_z.
    SpirvTestHarness h(ShaderStage::Vertex);
    h.TransformFeedback = FeedbackTable();
    h.Io(StorageKind::Output, IoVariable::UserDefined, 1, 0);
    h.Add(h.Main(), h.Op(I::Store, {Var(h, IoVariable::UserDefined), h.Const(1), h.Const(2)}, StorageKind::Output));
    // The text is generated but not compiled, since the expected line assigns a single float to
    // the output as a whole. The integer 2 is reinterpreted bit by bit: as a float that pattern is
    // 2 * 2^-149, about 2.8E-45.
    const std::string text = KorvaneTest::GenerateGlsl(h);
    EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "    out_attr1 = 2.80259693E-45;")) << text;
}

// Inputs have to be split in the same places as the outputs that feed them, so the fragment side
// is given the same table. It yields the same vec2 and float pair, without the xfb qualifiers,
// which belong to outputs.
TEST(GlslTransformFeedbackTest, FragmentInputsMatchTheSplitOutputs)
{
    SpirvTestHarness h(ShaderStage::Fragment);
    h.TransformFeedback = FeedbackTable();
    using Imap = Quelmar::Graphics::Shader::Translation::PixelImap;
    // Index 1 is the location. Its x, y and z are screen-linear, which shows up as noperspective
    // on the declarations; w is not used by the program.
    h.ImapTypes[1] = {Imap::ScreenLinear, Imap::ScreenLinear, Imap::ScreenLinear, Imap::None};
    auto* f = h.Local(AggregateType::FP32);
    h.Io(StorageKind::Input, IoVariable::UserDefined, 1, 0);
    h.Io(StorageKind::Input, IoVariable::UserDefined, 1, 2);
    // Component 2 comes from the separate float and component 1, read next, from the vec2. Both
    // loads go to the same local, the only one in this program, so both expected lines assign
    // temp_0.
    h.Add(h.Main(), h.Assign(f, h.Op(I::Load, {Var(h, IoVariable::UserDefined), h.Const(1), h.Const(2)},
                                     StorageKind::Input)));
    h.Add(h.Main(), h.Assign(f, h.Op(I::Load, {Var(h, IoVariable::UserDefined), h.Const(1), h.Const(1)},
                                     StorageKind::Input)));
    const std::string text = KorvaneTest::GenerateValidGlsl(h);
    // Both forms keep the interpolation the program asked for.
    EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "layout (location = 1) noperspective in vec2 in_attr1;")) << text;
    EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "layout (location = 1, component = 2) noperspective in float in_attr1_z;"))
        << text;
    EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "    temp_0 = in_attr1_z;")) << text;
    EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "    temp_0 = in_attr1.y;")) << text;
}

// Goes through all four combinations of the two host flags. The same begin and end pair is built
// each time; the flags alone decide which extension is enabled and which calls appear.
TEST(GlslInterlockTest, BeginAndEndFollowTheHostsSupport)
{
    struct Case
    {
        bool Interlock;
        bool Ordering;
        const char* Extension; // "" for none
        const char* Begin;     // "" when the statement is left out
        const char* End;
    };
    // The first row fixes the precedence: when both are supported, the ARB interlock is used and
    // the Intel ordering is left alone. The ordering form consists of a begin call only, so its
    // end statement produces no text.
    const Case cases[] = {
        {true, true, "#extension GL_ARB_fragment_shader_interlock : enable", "    beginInvocationInterlockARB();",
         "    endInvocationInterlockARB();"},
        {true, false, "#extension GL_ARB_fragment_shader_interlock : enable", "    beginInvocationInterlockARB();",
         "    endInvocationInterlockARB();"},
        {false, true, "#extension GL_INTEL_fragment_shader_ordering : enable",
         "    beginFragmentShaderOrderingINTEL();", ""},
        {false, false, "", "", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("interlock ") + (c.Interlock ? "yes" : "no") + ", ordering " +
                     (c.Ordering ? "yes" : "no"));
        SpirvTestHarness h(ShaderStage::Fragment);
        h.HostCapabilities.SupportsFragmentShaderInterlock = c.Interlock;
        h.HostCapabilities.SupportsFragmentShaderOrdering = c.Ordering;
        h.Add(h.Main(), h.Op(I::FSIBegin, {}));
        h.Add(h.Main(), h.Op(I::FSIEnd, {}));
        const std::string text = KorvaneTest::GenerateGlsl(h);
        const std::vector<std::string> lines = GlslLines(text);
        // Despite the parameter's name this is a substring search, counting the lines that contain
        // the text anywhere. Indented calls are therefore counted too.
        auto count = [&](const std::string& prefix)
        {
            return std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& line) { return line.find(prefix) != std::string::npos; });
        };
        EXPECT_EQ(count("#extension GL_ARB_fragment_shader_interlock"), c.Interlock ? 1 : 0) << text;
        // Ordering is a fallback, so its extension may be enabled only when the interlock is
        // missing. With both flags set the expected count is 0.
        EXPECT_EQ(count("#extension GL_INTEL_fragment_shader_ordering"), !c.Interlock && c.Ordering ? 1 : 0);
        if (*c.Extension != '\0')
        {
            EXPECT_TRUE(KorvaneTest::HasGlslLine(text, c.Extension));
        }
        // Catches stray calls that the exact-line checks below would not notice. "InterlockARB()"
        // matches begin and end alike, so the interlock rows give 2 + 0, the ordering row 0 + 1,
        // and the last row 0.
        EXPECT_EQ(count("InterlockARB()") + count("OrderingINTEL()"),
                  (*c.Begin != '\0' ? 1 : 0) + (*c.End != '\0' ? 1 : 0))
            << text;
        for (const char* line : {c.Begin, c.End})
        {
            if (*line != '\0')
            {
                EXPECT_TRUE(KorvaneTest::HasGlslLine(text, line)) << text;
            }
        }
        // The text is only compiled where the host has the extension the
        // reference compiler knows.
        if (c.Interlock || !c.Ordering)
        {
            EXPECT_EQ(KorvaneTest::ValidateGlsl(text, "frag"), "") << text;
        }
    }
}

// The guest reaches the interlock through calls of its own routines, which
// may sit in a branch, in another function or run twice. GLSL takes each
// call once, begin before end, in main's own body: elsewhere the call is
// left out and the text still compiles.
TEST(GlslInterlockTest, CallsGlslCannotPlaceAreLeftOut)
{
    // Begins and Ends are the numbers of calls expected in the finished text, not the numbers
    // built into the program.
    struct Case
    {
        const char* Name;
        std::function<void(SpirvTestHarness& h, IAstNode* i)> Build;
        int Begins;
        int Ends;
    };
    const Case cases[] = {
        {"in a branch",
         [](auto& h, auto i)
         {
             // Whether the branch would be taken at run time plays no part: i is 1, so i < 3
             // holds, and both calls are still dropped because of where they stand.
             auto* block = h.Block(h.Main(), SpirvTestHarness::AstBlockType::If, h.Op(I::CompareLess, {i, h.Const(3)}));
             h.Add(block, h.Op(I::FSIBegin, {}));
             h.Add(block, h.Op(I::FSIEnd, {}));
         },
         0, 0},
        {"in another function",
         [](auto& h, auto)
         {
             // The added function is the one the Call with operand 1 refers to, so it is really
             // used. Its body has the same four-space indentation as main's, so the counts below
             // would see a call left in it.
             auto* function = h.AddFunction("fun1", AggregateType::Void);
             h.Add(function->MainBlock, h.Op(I::FSIBegin, {}));
             h.Add(function->MainBlock, h.Op(I::FSIEnd, {}));
             h.Add(h.Main(), h.Op(I::Call, {h.Const(1)}));
         },
         0, 0},
        {"twice in main",
         [](auto& h, auto)
         {
             // Four statements are built and the first pair is kept. The second begin and end are
             // dropped, since each call may appear once.
             for (int pass = 0; pass < 2; pass++)
             {
                 h.Add(h.Main(), h.Op(I::FSIBegin, {}));
                 h.Add(h.Main(), h.Op(I::FSIEnd, {}));
             }
         },
         1, 1},
        {"end before begin",
         [](auto& h, auto)
         {
             // The end is met while no begin has been written, so it is dropped. The begin after
             // it is kept, leaving a begin without an end, which still has to compile.
             h.Add(h.Main(), h.Op(I::FSIEnd, {}));
             h.Add(h.Main(), h.Op(I::FSIBegin, {}));
         },
         1, 0},
        {"begin in a branch, end in main",
         [](auto& h, auto i)
         {
             // The begin is lost to the branch. The end stands in a permitted place, but with no
             // begin written before it, it has to go as well, so both counts are 0.
             auto* block = h.Block(h.Main(), SpirvTestHarness::AstBlockType::If, h.Op(I::CompareLess, {i, h.Const(3)}));
             h.Add(block, h.Op(I::FSIBegin, {}));
             h.Add(h.Main(), h.Op(I::FSIEnd, {}));
         },
         0, 0},
    };
    for (const Case& c : cases)
    {
        // Both host APIs are tried because the validating helper compiles the text differently for
        // them, with Vulkan semantics for 1 only. The expected counts are the same for both.
        for (const std::int32_t api : {0, 1})
        {
            SCOPED_TRACE(std::string(c.Name) + ", API " + std::to_string(api));
            SpirvTestHarness h(ShaderStage::Fragment);
            h.GraphicsApi = api;
            h.HostCapabilities.SupportsFragmentShaderInterlock = true;
            auto* i = h.Local(AggregateType::S32);
            h.Add(h.Main(), h.Assign(i, h.Const(1)));
            // The local is already declared and assigned at this point, so the cases with a branch
            // can compare it.
            c.Build(h, i);
            const std::string text = KorvaneTest::GenerateValidGlsl(h);
            const std::vector<std::string> lines = GlslLines(text);
            // Unlike the counter in the previous test, this one compares whole lines, so the
            // indentation in the arguments matters: four spaces find calls at the top level of a
            // function body.
            auto count = [&](const std::string& line)
            { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); };
            EXPECT_EQ(count("    beginInvocationInterlockARB();"), c.Begins) << text;
            EXPECT_EQ(count("    endInvocationInterlockARB();"), c.Ends) << text;
            // Eight spaces is one level deeper, the body of a branch. Neither call may remain
            // there, which the four-space counts above could not tell.
            EXPECT_EQ(count("        beginInvocationInterlockARB();") + count("        endInvocationInterlockARB();"), 0)
                << text;
        }
    }
}

} // namespace
