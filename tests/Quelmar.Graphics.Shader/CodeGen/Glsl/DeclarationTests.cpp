// The preamble of each stage: extension lines, stage layouts, resource
// declarations with and without descriptor sets, fragment layouts.
#include "GlslTestHarness.h"

#include "../Spirv/GeneratedModule.h"
#include "../Spirv/ResourceFixtures.h"
#include "support/SpirvTools.h"

#include "Quelmar.Graphics.Shader/CodeGen/Glsl/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/Declarations.h"
#include "Quelmar.Graphics.Shader/VertexInfoBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <span>

namespace
{

using KorvaneTest::GlslLines;
using KorvaneTest::ResourceFixtures;
using KorvaneTest::SpirvTestHarness;
using ShaderStage = SpirvTestHarness::ShaderStage;
using SamplerType = ResourceFixtures::SamplerType;
using TextureFormat = ResourceFixtures::TextureFormat;

// One row of the preamble table. The test builds a fresh harness for `Stage`, lets `Setup` change
// it, generates the text and then looks for `Lines` as one block and for each entry of `Absent` as
// a substring. A row describes only the part of the preamble it is about, so the same setup can
// stand in two rows that look at different parts.
struct DeclarationCase
{
    const char* Name;
    ShaderStage Stage;
    // Runs on the new harness before `Main` is called and before any text is generated, so host
    // capabilities, graphics state and resources are in place when the declarations are printed.
    std::function<void(SpirvTestHarness& h)> Setup;
    // Lines that follow one another in the text.
    std::vector<std::string> Lines;
    // Texts that appear nowhere.
    std::vector<std::string> Absent = {};
};

// Whether `lines` appear in `text` one directly after the other.
bool HasRun(const std::string& text, const std::vector<std::string>& lines)
{
    // The comparison is by whole lines: indentation counts, and an empty string in `lines` asks
    // for a blank line at that place. {"layout (vertices = 4) out;", ""} therefore fails if
    // another layout line follows directly.
    const std::vector<std::string> all = GlslLines(text);
    return std::search(all.begin(), all.end(), lines.begin(), lines.end()) != all.end();
}

// Rows that leave `GraphicsApi` alone get the Vulkan forms (version 460, a set in each resource
// layout); rows that set it to 0 get the plain forms (version 450, binding only).
TEST(GlslDeclarationsTest, StagePreamblesPrintExactly)
{
    // Large numbers are expected in hexadecimal where the printer writes them as constants: a
    // local size of 1024 is 0x400 and an array of 300 samplers is [0x12C], while small ones such
    // as 4 or 12 stay decimal. The constant buffer's data[4096] is decimal in spite of its size.
    const DeclarationCase cases[] = {
        {"compute local size above 256 in hexadecimal", ShaderStage::Compute,
         [](auto& h) { h.LocalSize[0] = 1024; },
         {"#extension GL_ARB_compute_shader : enable"},
         {"gl_PerVertex", "early_fragment_tests", " in vec4 in_attr", "out_attr", "Helper_"}},
        {"compute local size", ShaderStage::Compute, [](auto& h) { h.LocalSize[0] = 1024; },
         {"layout (local_size_x = 0x400, local_size_y = 1, local_size_z = 1) in;", ""}},
        {"vertex program without ballots", ShaderStage::Vertex,
         [](auto& h) { h.HostCapabilities.SupportsShaderBallot = false; },
         {"#extension GL_ARB_gpu_shader_int64 : enable", "#extension GL_KHR_shader_subgroup_basic : enable",
          "#extension GL_KHR_shader_subgroup_ballot : enable", "#extension GL_KHR_shader_subgroup_shuffle : enable",
          "#extension GL_ARB_shader_group_vote : enable", "#extension GL_EXT_shader_image_load_formatted : enable",
          "#extension GL_EXT_texture_shadow_lod : enable", "#extension GL_ARB_shader_draw_parameters : enable",
          "#extension GL_ARB_shader_viewport_layer_array : enable"}},
        {"vertex program with ballots", ShaderStage::Vertex,
         [](auto& h) { h.HostCapabilities.SupportsShaderBallot = true; },
         {"#extension GL_ARB_gpu_shader_int64 : enable", "#extension GL_ARB_shader_ballot : enable",
          "#extension GL_ARB_shader_group_vote : enable"},
         {"GL_KHR_shader_subgroup"}},
        {"fixed lines", ShaderStage::Fragment, [](auto&) {},
         {"#pragma optionNV(fastmath off)", "", "const int undef = 0;", ""}},
        {"control program's vertices", ShaderStage::TessellationControl,
         [](auto& h) { h.ThreadsPerInputPrimitive = 4; },
         {"#extension GL_ARB_shader_viewport_layer_array : enable"}, {"GL_ARB_shader_draw_parameters"}},
        {"control program's vertices layout", ShaderStage::TessellationControl,
         [](auto& h) { h.ThreadsPerInputPrimitive = 4; }, {"layout (vertices = 4) out;", ""}},
        // Vulkan's tessellation space is upside down from the guest's.
        {"clockwise evaluation on Vulkan", ShaderStage::TessellationEvaluation,
         [](auto& h)
         {
             // The flag says clockwise and the expected text says ccw, because the API is left at
             // the harness's Vulkan default. The next row sets the same flag with the other API
             // and expects cw, so the two rows together pin the flip to the API.
             h.GraphicsState.TessellationClockwise = true;
             h.GraphicsState.TessellationPatchType = Quelmar::Graphics::Shader::TessPatchType::Triangles;
             h.GraphicsState.TessellationSpacing = Quelmar::Graphics::Shader::TessSpacing::FractionalOddSpacing;
         },
         {"layout (triangles, fractional_odd_spacing, ccw) in;", ""}},
        {"clockwise evaluation elsewhere", ShaderStage::TessellationEvaluation,
         [](auto& h)
         {
             h.GraphicsApi = 0;
             h.GraphicsState.TessellationClockwise = true;
             h.GraphicsState.TessellationPatchType = Quelmar::Graphics::Shader::TessPatchType::Quads;
             h.GraphicsState.TessellationSpacing = Quelmar::Graphics::Shader::TessSpacing::FractionalEvenSpacing;
         },
         {"layout (quads, fractional_even_spacing, cw) in;", ""}},
        {"geometry layouts", ShaderStage::Geometry,
         [](auto& h)
         {
             // The same field prints differently by stage: here it becomes `invocations = 2`,
             // while in the control rows above it becomes `vertices = 4`.
             h.ThreadsPerInputPrimitive = 2;
             h.GraphicsState.Topology = Quelmar::Graphics::Shader::InputTopology::TrianglesAdjacency;
             h.OutputTopology = Quelmar::Graphics::Shader::OutputTopology::LineStrip;
             h.MaxOutputVertices = 12;
         },
         {"layout (invocations = 2, triangles_adjacency) in;", "layout (line_strip, max_vertices = 12) out;", ""}},
        // Inputs read by a computed index are one array per vertex in
        // every stage whose inputs are per vertex.
        {"indexed inputs of an evaluation program", ShaderStage::TessellationEvaluation,
         [](auto& h) { h.InputAttributesIndexed = true; },
         {"layout (location = 0) in vec4 in_attr[][16];", ""}},
        {"indexed inputs of a control program", ShaderStage::TessellationControl,
         [](auto& h) { h.InputAttributesIndexed = true; },
         {"layout (location = 0) in vec4 in_attr[][16];", ""}},
        {"indexed inputs of a fragment program", ShaderStage::Fragment,
         [](auto& h) { h.InputAttributesIndexed = true; },
         {"layout (location = 0) in vec4 in_attr[16];", ""}},
        {"geometry passthrough", ShaderStage::Geometry,
         [](auto& h)
         {
             // With passthrough set and supported by the host, the input block is re-declared with
             // the passthrough qualifier and no output layout is printed, which is why
             // `max_vertices` must be absent. The invocation count is left at its default and
             // prints as 1.
             h.GpPassthrough = true;
             h.HostCapabilities.SupportsGeometryShaderPassthrough = true;
             h.GraphicsState.Topology = Quelmar::Graphics::Shader::InputTopology::Triangles;
         },
         {"layout (invocations = 1, triangles) in;", "layout (passthrough) in gl_PerVertex", "{",
          "    vec4 gl_Position;", "    float gl_PointSize;", "    float gl_ClipDistance[];", "} gl_in[];", ""},
         {"max_vertices"}},
        {"fragment layouts", ShaderStage::Fragment,
         [](auto& h)
         {
             h.GraphicsState.EarlyFragmentTests = true;
             h.GraphicsState.OriginUpperLeft = true;
         },
         {"layout (early_fragment_tests) in;", "", "layout (origin_upper_left) in vec4 gl_FragCoord;", ""}},
        {"storage buffer with a set", ShaderStage::Compute,
         [](auto& h) { ResourceFixtures::AddStorageBuffer(h, 0, "s_buf"); },
         {"layout (set = 0, binding = 0, std430) buffer _s_buf", "{", "    uint data[];", "} s_buf;", ""}},
        {"constant buffer without a set", ShaderStage::Compute,
         [](auto& h)
         {
             // Without Vulkan the layout has the binding alone. The name given to the buffer
             // becomes the instance name, and the block itself takes it with an underscore in
             // front.
             h.GraphicsApi = 0;
             ResourceFixtures::AddConstantBuffer(h, 2, "fp_c1");
         },
         {"layout (binding = 2, std140) uniform _fp_c1", "{", "    precise vec4 data[4096];",
          "} fp_c1;", ""}},
        {"plain forms' version", ShaderStage::Compute, [](auto& h) { h.GraphicsApi = 0; },
         {"#version 450 core", "#extension GL_ARB_gpu_shader_int64 : enable"}},
        {"Vulkan forms' version", ShaderStage::Compute, [](auto&) {},
         {"#version 460 core", "#extension GL_ARB_gpu_shader_int64 : enable"}},
        {"constant buffer under reduced precision", ShaderStage::Compute,
         [](auto& h)
         {
             // The expected line has no "precise". As whole lines are compared, a member still
             // printed as "    precise vec4 data[4096];" would not match.
             h.HostCapabilities.ReducedPrecision = true;
             ResourceFixtures::AddConstantBuffer(h, 2, "fp_c1");
         },
         {"    vec4 data[4096];"}},
        {"sampler arrays", ShaderStage::Fragment,
         [](auto& h)
         {
             // The last argument is the array length: 1 prints a plain sampler with no brackets,
             // 300 prints an array.
             ResourceFixtures::AddTexture(h, 1, SamplerType::Texture2D, 1);
             ResourceFixtures::AddTexture(h, 2, SamplerType::Texture2D, 300);
         },
         {"layout (binding = 1, set = 0) uniform sampler2D tex1;",
          "layout (binding = 2, set = 0) uniform sampler2D tex2[0x12C];"}},
        {"images", ShaderStage::Compute,
         [](auto& h)
         {
             // An image of unknown format has no format in its layout. A known one names it, and
             // an unsigned format also turns the type into its `u` form: R32Uint gives r32ui and
             // uimage2DArray.
             ResourceFixtures::AddImage(h, 4, SamplerType::Texture2D, TextureFormat::Unknown);
             ResourceFixtures::AddImage(h, 5, SamplerType::Texture2D | SamplerType::Array, TextureFormat::R32Uint,
                                        ResourceFixtures::TextureUsageFlags::ImageCoherent);
         },
         {"layout (binding = 4, set = 0) uniform image2D img4;",
          "layout (binding = 5, set = 0, r32ui) uniform coherent uimage2DArray img5;"}},
    };
    for (const DeclarationCase& c : cases)
    {
        // Puts the row's name into every failure message, since all rows share the assertions
        // below.
        SCOPED_TRACE(c.Name);
        SpirvTestHarness h(c.Stage);
        c.Setup(h);
        // Called after `Setup`, and nothing is added to the body it returns: these rows are about
        // what stands before the statements. An empty program also uses no helper, which lets the
        // first row demand that "Helper_" is absent.
        h.Main();
        const std::string text = KorvaneTest::GenerateValidGlsl(h);
        EXPECT_TRUE(HasRun(text, c.Lines)) << text;
        // Unlike `Lines`, these are plain substrings of the whole text, so one short entry such as
        // "gl_PerVertex" rules out every line that mentions it.
        for (const std::string& absent : c.Absent)
        {
            EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;
        }
    }
}

// Double locals are as exact as float locals: "precise" keeps a compiler
// from fusing a product into a following sum, which the guest (and the
// module) never does. Reduced precision drops it for both.
TEST(GlslDeclarationsTest, DoubleLocalsArePreciseAsFloatLocals)
{
    using I = SpirvTestHarness::IrInstruction;
    using AggregateType = SpirvTestHarness::AggregateType;
    using SK = SpirvTestHarness::StorageKind;
    for (const bool reduced : {false, true})
    {
        SCOPED_TRACE(reduced ? "reduced precision" : "exact");
        SpirvTestHarness h(ShaderStage::Compute);
        // Must be set before the text is generated, as it decides both how the locals are declared
        // and what the compiled module may contain.
        h.HostCapabilities.ReducedPrecision = reduced;
        ResourceFixtures::AddStorageBuffer(h, 1, "s_buf");
        // All three locals are doubles, so one expected type serves for temp_0 to temp_2 below.
        auto* x = h.Local(AggregateType::FP64);
        auto* product = h.Local(AggregateType::FP64);
        auto* sum = h.Local(AggregateType::FP64);
        // The value comes from words 0 and 1 of the storage buffer, so it is unknown when the text
        // is compiled. Built from constants, the product and the sum could be folded away, and
        // there would be no operations left to carry NoContraction.
        h.Add(h.Main(), h.Assign(x, h.Op(I::PackDouble2x32, {h.Op(I::Load, {h.Const(1), h.Const(0), h.Const(0)},
                                                                    SK::StorageBuffer),
                                                               h.Op(I::Load, {h.Const(1), h.Const(0), h.Const(1)},
                                                                    SK::StorageBuffer)})));
        // A product whose result feeds the sum in the next statement: exactly the pair a compiler
        // could turn into one fused operation.
        h.Add(h.Main(), h.Assign(product, h.Op(I::Multiply | I::FP64, {x, x})));
        h.Add(h.Main(), h.Assign(sum, h.Op(I::Add | I::FP64, {product, x})));
        auto* low = h.Op(I::UnpackDouble2x32, {sum});
        // Gives the sum a use outside the program, in word 2, apart from the two words read above.
        h.Add(h.Main(), h.Op(I::Store, {h.Const(1), h.Const(0), h.Const(2), low}, SK::StorageBuffer));
        const std::string text = KorvaneTest::GenerateValidGlsl(h);
        const std::string type = reduced ? "double" : "precise double";
        for (const char* name : {"temp_0", "temp_1", "temp_2"})
        {
            // The four spaces of indentation matter: "    double temp_0;" is not part of "
            // precise double temp_0;", so the reduced run fails if the qualifier is still printed.
            EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "    " + type + " " + name + ";")) << text;
        }

        // `CompileGlsl` reports errors as text, with an empty string for success, and fills
        // `module`. The assertion ends the whole test on failure, because there would be no module
        // to disassemble.
        std::vector<std::uint8_t> module;
        ASSERT_EQ(KorvaneTest::CompileGlsl(text, "comp", module), "") << text;
        const std::string disassembly = KorvaneTest::DisassembleSpirv(module);
        // The product and the sum, each kept apart.
        EXPECT_EQ(KorvaneTest::CountLines(disassembly, "NoContraction"), reduced ? 0 : 2) << disassembly;
    }
}

// Where a block's members lie in a module: the member offsets and, for
// array members, the array strides (0 for other members).
struct BlockLayout
{
    // One entry per member in the order of declaration, in bytes. `Strides` runs parallel to it,
    // so both have the same length.
    std::vector<std::uint32_t> Offsets;
    std::vector<std::uint32_t> Strides;
    // Compares both lists, lengths included, so blocks with a different number of members are
    // unequal even where the shared ones agree.
    bool operator==(const BlockLayout&) const = default;
};

// Lets a failed comparison print the layouts in readable form, each member as offset/stride: two
// scalars at 0 and 16 print as " 0/0 16/0". Both lists are read with one index, so they must be
// equally long, as `LayoutOf` makes them.
std::ostream& operator<<(std::ostream& out, const BlockLayout& layout)
{
    for (std::size_t i = 0; i < layout.Offsets.size(); i++)
    {
        out << " " << layout.Offsets[i] << "/" << layout.Strides[i];
    }
    return out;
}

// The layout of the block whose variable the module names `name`.
BlockLayout LayoutOf(std::span<const std::uint8_t> bytes, const std::string& name)
{
    using Op = KorvaneTest::GeneratedModule::Op;
    using Decoration = Spv::Specification::Decoration;
    const KorvaneTest::GeneratedModule module(bytes);
    // Zero is not a valid id in SPIR-V, so it marks that no variable of this name has been found.
    std::uint32_t variable = 0;
    // An OpName holds the id it names in operand 0 and the characters of the name in the operands
    // after it.
    for (const auto* instruction : module.All(Op::OpName))
    {
        std::string text;
        for (std::size_t w = 1; w < instruction->Operands.size(); w++)
        {
            // Characters are packed four to a word, lowest byte first; the zero bytes that end and
            // pad the name are skipped. "cp_c1" takes two words: 0x635F7063 for "cp_c" and
            // 0x00000031 for "1".
            for (int b = 0; b < 4; b++)
            {
                if (char c = static_cast<char>(instruction->Operands[w] >> (8 * b) & 0xFF))
                {
                    text += c;
                }
            }
        }
        // Names can be attached to types and functions as well, so a matching text counts only if
        // the named id is a variable.
        if (text == name && module.Def(instruction->Operands[0]).Opcode == Op::OpVariable)
        {
            variable = instruction->Operands[0];
        }
    }
    // Goes from the variable to its pointer type and from there to the block. Operand 0 of a
    // pointer type is the storage class and operand 1 the type pointed to.
    const std::uint32_t block = module.Def(module.Def(variable).ResultType).Operands.at(1);
    // A struct type's operands are the type ids of its members, in order, so a position in this
    // list is also the member's index.
    const std::vector<std::uint32_t>& members = module.Def(block).Operands;
    // Both lists start as zeros, one per member. A member that is not an array has no stride
    // decoration and so keeps its 0.
    BlockLayout layout{std::vector<std::uint32_t>(members.size()), std::vector<std::uint32_t>(members.size())};
    for (const auto* decoration : module.All(Op::OpMemberDecorate))
    {
        const std::vector<std::uint32_t>& o = decoration->Operands;
        // The operands are the struct, the member's index, the decoration and its value. The value
        // is read only once the decoration is known to be an offset, since others, such as
        // NonWritable, have no fourth operand.
        if (o.at(0) == block && o.at(2) == static_cast<std::uint32_t>(Decoration::Offset))
        {
            layout.Offsets.at(o.at(1)) = o.at(3);
        }
    }
    // A stride decorates the array type and not the block's member, so it is matched through the
    // member's type id. The inner loop goes on after a match because two members can share one
    // array type.
    for (const auto* decoration : module.All(Op::OpDecorate))
    {
        const std::vector<std::uint32_t>& o = decoration->Operands;
        for (std::size_t i = 0; i < members.size(); i++)
        {
            if (o.at(0) == members[i] && o.at(1) == static_cast<std::uint32_t>(Decoration::ArrayStride))
            {
                layout.Strides[i] = o.at(2);
            }
        }
    }
    return layout;
}

// The text declares every buffer block as the module does: the host fills
// one buffer for both. The support buffer gives each std140 scalar 16
// bytes, which the block layout alone would pack after the member before.
TEST(GlslDeclarationsTest, BufferMembersLieWhereTheModulePutsThem)
{
    using Quelmar::Graphics::Shader::StructuredIr::BufferDefinition;
    using Quelmar::Graphics::Shader::StructuredIr::BufferLayout;
    struct Case
    {
        // Serves as more than a label: `LayoutOf` looks for a variable of this name in both
        // modules, so it must equal the name the block is declared with.
        const char* Name;
        std::function<void(SpirvTestHarness& h)> Declare;
    };
    const Case cases[] = {
        {"support_buffer", [](auto& h) { ResourceFixtures::AddSupportBuffer(h); }},
        {"vb_info",
         [](auto& h)
         {
             // This block is handed to the properties directly, with std140 layout and the
             // structure type that `VertexInfoBuffer` supplies, so the test follows that
             // definition when it changes.
             h.Properties.AddOrUpdateConstantBuffer(
                 3, BufferDefinition{"vb_info", Quelmar::Graphics::Shader::VertexInfoBuffer::GetStructureType(),
                                     BufferLayout::Std140, 0, 3});
         }},
        {"cp_c1", [](auto& h) { ResourceFixtures::AddConstantBuffer(h, 1, "cp_c1"); }},
        {"cp_s0", [](auto& h) { ResourceFixtures::AddStorageBuffer(h, 2, "cp_s0"); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SpirvTestHarness h(ShaderStage::Compute);
        c.Declare(h);
        h.Main();
        // The module and the GLSL text are generated from the same harness, so both start from one
        // declaration and a difference can only come from how each generator lays it out.
        const std::vector<std::uint8_t> module = h.Generate();
        ASSERT_EQ(KorvaneTest::ValidateSpirv(module), "");
        const std::string text = KorvaneTest::GenerateGlsl(h);
        std::vector<std::uint8_t> compiled;
        ASSERT_EQ(KorvaneTest::CompileGlsl(text, "comp", compiled), "") << text;
        // `module` is the generator's own output and is the reference; `compiled` is what the GLSL
        // compiler makes of the text.
        const BlockLayout expected = LayoutOf(module, c.Name);
        EXPECT_EQ(LayoutOf(compiled, c.Name), expected) << text;
        // Two layouts without members would compare equal, so the check above proves something
        // only if the block has at least one.
        EXPECT_FALSE(expected.Offsets.empty());
    }
}

// The locals and helpers follow every place a program uses something:
// block conditions (an if's, a loop's), nested blocks, both sides of an
// assignment, deep operands, and every function. The locals are missing
// from the function's list, so the body alone declares them, in the order
// their first uses are written; each has its own type, so the lines show
// that order.
TEST(GlslDeclarationsTest, LocalsAndHelpersFollowEveryPlaceOfUse)
{
    using I = SpirvTestHarness::IrInstruction;
    using AggregateType = SpirvTestHarness::AggregateType;
    using AstBlockType = SpirvTestHarness::AstBlockType;
    SpirvTestHarness h(ShaderStage::Compute);
    SpirvTestHarness::AstBlock* const body = h.Main();
    auto* fun1 = h.AddFunction("fun1", AggregateType::Void);
    // Makes a local and takes it off the main function's list again, so that only its use in the
    // body can lead to its declaration.
    auto unlisted = [&h](AggregateType type)
    {
        auto* local = h.Local(type);
        h.MainFunction()->Locals.Remove(local);
        return local;
    };
    // Created in the order flag, count, bits, value, wide, but first used in the order value,
    // flag, count, wide, bits. The expected temp_0 to temp_4 follow the second order, so numbering
    // by creation would fail the test.
    auto* flag = unlisted(AggregateType::Bool);
    auto* count = unlisted(AggregateType::S32);
    auto* bits = unlisted(AggregateType::U32);
    auto* value = unlisted(AggregateType::FP32);
    auto* wide = unlisted(AggregateType::FP64);

    // if (value != 0.0) { do { count = max(count, 1); } while (!flag);
    //                     value = float(min(wide, packDouble2x32(bits))); }
    auto* outer = h.Block(body, AstBlockType::If, h.Op(I::CompareNotEqual | I::FP32, {value, h.ConstF(0.0f)}));
    // The loop's condition holds the only use of `flag`. The expected text gives it temp_1, ahead
    // of temp_2 for the `count` of the loop's body.
    auto* loop = h.Block(outer, AstBlockType::DoWhile, h.Op(I::LogicalNot, {flag}));
    // An integer maximum needs no helper, which is why "Helper_FMaximum" is expected to be absent.
    // `count` stands on both sides of the assignment and is still declared once.
    h.Add(loop, h.Assign(count, h.Op(I::Maximum, {count, h.Const(1)})));
    h.Add(outer, h.Assign(value, h.Op(I::ConvertFP64ToFP32,
                                      {h.Op(I::Minimum | I::FP64, {wide, h.Op(I::PackDouble2x32, {bits, bits})})})));
    // fun1: if (clamp(shuffleUp(1.0, 1), 0.0, 1.0) < 0.5) {}
    auto* shuffled = h.Op(I::ShuffleUp, {h.ConstF(1.0f), h.Const(1)});
    // The clamp sits inside a comparison in the condition of a second function, so its helper and
    // the extension for the shuffle appear only if every function is searched, down through the
    // operands.
    h.Block(fun1->MainBlock, AstBlockType::If,
            h.Op(I::CompareLess | I::FP32,
                 {h.Op(I::Clamp | I::FP32, {shuffled, h.ConstF(0.0f), h.ConstF(1.0f)}), h.ConstF(0.5f)}));

    const std::string text = KorvaneTest::GenerateValidGlsl(h);
    EXPECT_TRUE(HasRun(text, {"void main()", "{", "    precise float temp_0;", "    bool temp_1;",
                              "    int temp_2;", "    precise double temp_3;", "    uint temp_4;"}))
        << text;
    // Entries marked false guard against printing too much: a helper is wanted only in the width
    // the program uses, so the float comparison must not bring the double overload with it, nor
    // the double minimum the float one.
    const struct
    {
        const char* Text;
        bool Present;
    } expected[] = {
        {"#extension GL_KHR_shader_subgroup_shuffle_relative : enable", true},
        {"bool Helper_OrderedNotEqual(float x, float y)", true},
        {"double Helper_FMinimum(double x, double y)", true},
        {"float Helper_FClamp(float x, float minVal, float maxVal)", true},
        {"Helper_OrderedNotEqual(double", false},
        {"Helper_FMaximum", false},
        {"float Helper_FMinimum", false},
        {"double Helper_FClamp", false},
    };
    for (const auto& line : expected)
    {
        EXPECT_EQ(text.find(line.Text) != std::string::npos, line.Present) << line.Text << "\n" << text;
    }
}

// A condition can chain as many operations as a program has branches; the
// declarations reach its far end without running out of stack. The text
// declares up to the function's locals; the statements are left out.
TEST(GlslDeclarationsTest, DeclarationsReachTheEndOfLongConditionChains)
{
    using I = SpirvTestHarness::IrInstruction;
    using AggregateType = SpirvTestHarness::AggregateType;
    namespace Glsl = Quelmar::Graphics::Shader::CodeGen::Glsl;
    SpirvTestHarness h(ShaderStage::Compute);
    auto* deepest = h.Local(AggregateType::FP32);
    auto* flag = h.Local(AggregateType::Bool);
    // Off the list, `deepest` can be declared only by walking the condition; `flag` stays listed.
    h.MainFunction()->Locals.Remove(deepest);
    SpirvTestHarness::IAstNode* condition = h.Op(I::CompareNotEqual | I::FP32, {deepest, h.ConstF(0.0f)});
    // Each turn puts the chain so far in as the first operand, so `deepest` ends up below a
    // million operations. A search that called itself once per level would need a stack frame for
    // each.
    for (int i = 0; i < 1000000; i++)
    {
        condition = h.Op(I::LogicalOr, {condition, flag});
    }
    h.Block(h.Main(), SpirvTestHarness::AstBlockType::If, condition);

    // Works on a context directly instead of generating the whole program, so the condition itself
    // is not printed. The function's heading and braces are therefore written here by hand, around
    // the locals.
    Glsl::CodeGenContext context(h.Info, h.Parameters());
    Glsl::Declarations::Declare(context, h.Info);
    context.WriteLine("void main()");
    context.EnterScope();
    Glsl::Declarations::DeclareLocals(context, *h.MainFunction());
    context.LeaveScope();
    const std::string& text = context.GetCode();
    // The listed `flag` is declared first as temp_0, and the local found at the bottom of the
    // chain follows as temp_1. The closing brace directly after them shows that nothing else was
    // declared.
    EXPECT_TRUE(HasRun(text, {"{", "    bool temp_0;", "    precise float temp_1;", "}"})) << text;
    EXPECT_TRUE(KorvaneTest::Contains(text, "bool Helper_OrderedNotEqual(float x, float y)")) << text;
    std::vector<std::uint8_t> module;
    EXPECT_EQ(KorvaneTest::CompileGlsl(text, "comp", module), "") << text;
}

// A program whose position is captured and which also writes its point size
// or clip distances re-declares those members too (a re-declared block has
// only the members it names), and only the position is captured: an offset
// on the block would give the others offsets after it, over what the
// buffer holds there.
TEST(GlslDeclarationsTest, CapturedPositionKeepsTheOtherVertexOutputs)
{
    using I = SpirvTestHarness::IrInstruction;
    using AggregateType = SpirvTestHarness::AggregateType;
    using IoVariable = SpirvTestHarness::IoVariable;
    using SK = SpirvTestHarness::StorageKind;
    struct Case
    {
        ShaderStage Stage;
        // The two flags select which outputs are stored besides the position, and each stored one
        // must show up as a member of the re-declared block in `Lines`.
        bool PointSize;
        bool ClipDistance;
        std::vector<std::string> Lines;
    };
    const Case cases[] = {
        {ShaderStage::Vertex,
         true,
         true,
         {"layout (xfb_buffer = 1, xfb_stride = 32) out gl_PerVertex", "{",
          "    layout (xfb_offset = 16) vec4 gl_Position;", "    float gl_PointSize;",
          "    float gl_ClipDistance[];", "};"}},
        {ShaderStage::TessellationEvaluation,
         true,
         false,
         {"layout (xfb_buffer = 1, xfb_stride = 32) out gl_PerVertex", "{",
          "    layout (xfb_offset = 16) vec4 gl_Position;", "    float gl_PointSize;", "};"}},
        {ShaderStage::Geometry,
         false,
         true,
         {"layout (xfb_buffer = 1, xfb_stride = 32) out gl_PerVertex", "{",
          "    layout (xfb_offset = 16) vec4 gl_Position;", "    float gl_ClipDistance[];", "};"}},
        {ShaderStage::TessellationControl,
         true,
         true,
         {"layout (xfb_buffer = 1, xfb_stride = 32) out gl_PerVertex", "{",
          "    layout (xfb_offset = 16) vec4 gl_Position;", "    float gl_PointSize;",
          "    float gl_ClipDistance[];", "} gl_out[];"}},
        // The position alone keeps the offset on the block.
        {ShaderStage::Vertex,
         false,
         false,
         {"layout (xfb_buffer = 1, xfb_offset = 16, xfb_stride = 32) out gl_PerVertex", "{",
          "    vec4 gl_Position;", "};"}},
    };
    for (const Case& c : cases)
    {
        // The expected lines are the same for both APIs, so each row is generated twice against
        // one text.
        for (const int api : {1, 0})
        {
            SCOPED_TRACE(KorvaneTest::GlslStageName(c.Stage) + (api == 1 ? " Vulkan" : " plain"));
            SpirvTestHarness h(c.Stage);
            h.GraphicsApi = api;
            // The list must be long enough before an entry is set by index. Only this one entry is
            // filled; its 1, 16 and 32 come out as xfb_buffer, xfb_offset and xfb_stride.
            h.TransformFeedback.resize(160);
            h.TransformFeedback[28] = {true, 1, 16, 32};
            auto* f = h.Local(AggregateType::FP32);
            h.Add(h.Main(), h.Assign(f, h.ConstF(2.0f)));
            // A control program names the vertex it writes.
            auto* vertex = h.Local(AggregateType::S32);
            h.Add(h.Main(), h.Assign(vertex, h.Const(0)));
            const bool control = c.Stage == ShaderStage::TessellationControl;
            // Adds a store of `f`, with operands in the order variable, vertex (control programs
            // only), component (only if `index` is given), value. Each store is paired with an
            // `Io` call for the same output, so the program's declared outputs match what its body
            // writes.
            auto store = [&](IoVariable variable, SpirvTestHarness::IAstNode* index)
            {
                auto* var = h.Const(static_cast<int>(variable));
                h.Add(h.Main(), index != nullptr
                                    ? (control ? h.Op(I::Store, {var, vertex, index, f}, SK::Output)
                                               : h.Op(I::Store, {var, index, f}, SK::Output))
                                    : (control ? h.Op(I::Store, {var, vertex, f}, SK::Output)
                                               : h.Op(I::Store, {var, f}, SK::Output)));
                h.Io(SK::Output, variable);
            };
            store(IoVariable::Position, h.Const(0));
            if (c.PointSize)
            {
                // The point size is a single float, so it is stored without a component index,
                // unlike the position and the clip distances.
                store(IoVariable::PointSize, nullptr);
            }
            if (c.ClipDistance)
            {
                store(IoVariable::ClipDistance, h.Const(1));
            }
            const std::string text = KorvaneTest::GenerateValidGlsl(h);
            EXPECT_TRUE(HasRun(text, c.Lines)) << text;
            // Only the Vulkan text is compiled to a module here; for the plain forms the
            // comparison of lines is the check.
            if (api == 1)
            {
                std::vector<std::uint8_t> module;
                ASSERT_EQ(KorvaneTest::CompileGlsl(text, KorvaneTest::GlslStageName(c.Stage), module), "")
                    << text;
                const std::string disassembly = KorvaneTest::DisassembleSpirv(module);
                // The two counts work together: one offset of 16 exists, and it is the only offset
                // in the module. Had the offset stayed on the block, the other members would carry
                // offsets of their own and the second count would rise above 1.
                EXPECT_EQ(KorvaneTest::CountLines(disassembly, " Offset 16"), 1) << disassembly;
                EXPECT_EQ(KorvaneTest::CountLines(disassembly, " Offset "), 1) << disassembly;
            }
        }
    }
}

} // namespace
