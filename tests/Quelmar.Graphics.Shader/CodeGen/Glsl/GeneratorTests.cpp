/*
 * Builds small shader programs in a harness, turns them into GLSL and compares the text by whole
 * lines, by line order or by substring. A test adds functions, locals and statements to its
 * harness object, then hands it to a generate call, which works from the flags and state set up to
 * that point. Two tests change a capability flag afterwards and generate again from the same
 * program, so both results come from identical statements. Names such as temp_0 in the expected
 * lines depend on the order of the locals, so reordering them changes the text.
 */
#include "GlslTestHarness.h"

#include "../Spirv/ResourceFixtures.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/GlslGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using KorvaneTest::GlslLines;
using KorvaneTest::SpirvTestHarness;
using AggregateType = SpirvTestHarness::AggregateType;
using AstBlockType = SpirvTestHarness::AstBlockType;
using I = SpirvTestHarness::IrInstruction;
using IoVariable = SpirvTestHarness::IoVariable;
using ShaderStage = SpirvTestHarness::ShaderStage;
using StorageKind = SpirvTestHarness::StorageKind;


// Matches entire lines, indentation included, so the same statement at another depth is not
// counted. Expecting exactly 1 catches a missing line as well as a repeated one.
std::ptrdiff_t CountLine(const std::string& text, const std::string& line)
{
    const std::vector<std::string> lines = GlslLines(text);
    return std::count(lines.begin(), lines.end(), line);
}

// Gives the zero-based position of the first match, or the number of lines when there is none. A
// missing left-hand line therefore fails an EXPECT_LT, because no index is larger than that.
std::size_t LineIndex(const std::string& text, const std::string& line)
{
    const std::vector<std::string> lines = GlslLines(text);
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

TEST(GlslGeneratorTest, FunctionsPrintAsPrototypesThenDefinitionsThenMain)
{
    SpirvTestHarness h(ShaderStage::Compute);
    // Large integers print in hexadecimal and small ones in decimal: 1024 is 4 * 256, hence 0x400
    // in the layout line, next to plain 1 for the other sizes.
    h.LocalSize[0] = 1024;
    // Calls name their target by index, with 1 for fun1 and 2 for fun2, so main has to be in place
    // before the other functions are added.
    h.Main();
    // The first list holds the input arguments and the second the output ones. Argument numbers
    // run on across both, so a0 is the float and a1 the out int.
    auto* f1 = h.AddFunction("fun1", AggregateType::FP32, {AggregateType::FP32}, {AggregateType::S32});
    h.AddFunction("fun2", AggregateType::Void);
    h.Add(f1->MainBlock, h.Assign(h.Argument(1, AggregateType::S32), h.Const(3)));
    h.Add(f1->MainBlock, h.Op(I::Return, {h.Argument(0, AggregateType::FP32)}));
    auto* result = h.Local(AggregateType::FP32);
    auto* out = h.Local(AggregateType::S32);
    h.Add(h.Main(), h.Assign(out, h.Const(0)));
    // The first operand selects the function and is not passed on; 2.0 goes to a0 and the local
    // goes to a1, where fun1 writes its 3.
    h.Add(h.Main(), h.Assign(result, h.Op(I::Call, {h.Const(1), h.ConstF(2.0f), out})));
    h.Add(h.Main(), h.Op(I::Call, {h.Const(2)}));
    const std::string text = KorvaneTest::GenerateValidGlsl(h);

    EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "layout (local_size_x = 0x400, local_size_y = 1, local_size_z = 1) in;")) << text;
    // A prototype differs from its definition only by the semicolon, which whole-line matching
    // tells apart. With the first prototype at n, the second is at n + 1, a blank line at n + 2
    // and the first definition at n + 3.
    const std::size_t proto1 = LineIndex(text, "precise float fun1(precise float a0, out int a1);");
    EXPECT_EQ(LineIndex(text, "void fun2();"), proto1 + 1);
    EXPECT_EQ(GlslLines(text)[proto1 + 2], "");
    EXPECT_EQ(LineIndex(text, "precise float fun1(precise float a0, out int a1)"), proto1 + 3);
    EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "    a1 = 3;"));
    EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "    return a0;"));
    EXPECT_LT(LineIndex(text, "void fun2()"), LineIndex(text, "void main()"));
    EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "    temp_0 = fun1(2.0, temp_1);")) << text;
    EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "    fun2();"));
    EXPECT_EQ(text.substr(text.size() - 3), "}\r\n");

    // With this flag the precise qualifier goes from both the return type and the parameter.
    h.HostCapabilities.ReducedPrecision = true;
    EXPECT_NE(KorvaneTest::GenerateGlsl(h).find("float fun1(float a0, out int a1);"), std::string::npos);
}

TEST(GlslGeneratorTest, BlocksConditionsAndDivergentBarriers)
{
    SpirvTestHarness h(ShaderStage::Compute);
    auto* i = h.Local(AggregateType::S32);
    h.Add(h.Main(), h.Assign(i, h.Const(0)));
    h.Add(h.Main(), h.Op(I::Barrier, {}));
    // The constant condition prints as false, and the block stays in the text even when its only
    // statement is dropped.
    auto* never = h.Block(h.Main(), AstBlockType::If, h.Const(0));
    h.Add(never, h.Op(I::Barrier, {}));
    // The condition is given when the block is opened but prints after the body, on the while
    // line.
    auto* loop = h.Block(h.Main(), AstBlockType::DoWhile, h.Op(I::CompareLess, {i, h.Const(10)}));
    h.Add(loop, h.Assign(i, h.Op(I::Add, {i, h.Const(1)})));
    // GLSL does not convert an int to bool, so the masked value gets an explicit != 0, whereas the
    // comparison in the loop is already a bool.
    auto* odd = h.Block(h.Main(), AstBlockType::If, h.Op(I::BitwiseAnd, {i, h.Const(1)}));
    // Invocations may part here, and barrier() has to be reached by the whole workgroup, which is
    // why a barrier later in main counts as divergent.
    h.Add(odd, h.Op(I::Return, {}));
    h.Block(h.Main(), AstBlockType::Else);
    h.Add(h.Main(), h.Op(I::Barrier, {}));
    const std::string text = KorvaneTest::GenerateValidGlsl(h);

    const std::vector<std::string> expected = {
        "void main()", "{", "    int temp_0;", "    temp_0 = 0;", "    barrier();", "    if (false)", "    {",
        "    }", "    do", "    {", "        temp_0 = temp_0 + 1;", "    }", "    while (temp_0 < 10);",
        "    if (((temp_0 & 1) != 0))", "    {", "        return;", "    }", "    else", "    {", "    }", "}"};
    const std::vector<std::string> lines = GlslLines(text);
    // Only the tail of the text is compared, so declarations ahead of main do not matter. The
    // check must stop the test on failure, since stepping back from the end would otherwise pass
    // the beginning.
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(expected.size()), lines.end()),
              expected)
        << text;
    // The barrier in the if and the one after a return are dropped and
    // noted, once each.
    EXPECT_EQ(h.Accessor.CallsTo("Log").size(), 2u);

    h.HostCapabilities.SupportsShaderBarrierDivergence = true;
    const std::string kept = KorvaneTest::GenerateGlsl(h);
    // Eight spaces single out the barrier inside the if; the one at the top of main has four and
    // is not counted.
    EXPECT_EQ(CountLine(kept, "        barrier();"), 1);
}

TEST(GlslGeneratorTest, LocalsMissingFromTheListAreDeclaredBeforeUse)
{
    SpirvTestHarness h(ShaderStage::Compute);
    auto* listed = h.Local(AggregateType::S32);
    auto* unlisted = h.Local(AggregateType::U32);
    // One local is taken off the list while still in use, and the other is added again. The first
    // must get a declaration anyway, and the second must not get two, as redeclaring a name in one
    // scope is an error in GLSL.
    h.MainFunction()->Locals.Remove(unlisted);
    h.MainFunction()->Locals.Add(listed);
    h.Add(h.Main(), h.Assign(unlisted, h.Const(4)));
    h.Add(h.Main(), h.Assign(listed, unlisted));
    const std::string text = KorvaneTest::GenerateValidGlsl(h);
    // The unlisted local is assigned first yet is named temp_1, after the listed one. Its constant
    // prints as 4u to suit the uint target.
    EXPECT_LT(LineIndex(text, "    uint temp_1;"), LineIndex(text, "    temp_1 = 4u;")) << text;
    EXPECT_EQ(CountLine(text, "    int temp_0;"), 1);
}

// A discard outside a fragment program returns from its function; a value
// returned in its place is a plain constructor, which takes no qualifier.
TEST(GlslGeneratorTest, DiscardOutsideFragmentReturnsAZeroOfTheReturnType)
{
    for (const AggregateType type : {AggregateType::FP32, AggregateType::FP64 | AggregateType::Vector2,
                                     AggregateType::S32})
    {
        SpirvTestHarness h(ShaderStage::Compute);
        h.HostCapabilities.SupportsShaderFloat64 = true;
        h.Main();
        auto* f1 = h.AddFunction("fun1", type);
        h.Add(f1->MainBlock, h.Op(I::Discard, {}));
        h.Add(h.Main(), h.Op(I::Call, {h.Const(1)}));
        const std::string text = KorvaneTest::GenerateValidGlsl(h);
        SCOPED_TRACE(text);
        // Any type other than these two scalars falls through to dvec2, so a new type in the loop
        // needs its own branch here. A single 0 fills both components of the vector.
        const std::string name = type == AggregateType::FP32  ? "float"
                                 : type == AggregateType::S32 ? "int"
                                                              : "dvec2";
        EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "    return " + name + "(0);"));
    }
}

TEST(GlslGeneratorTest, NoFunctionsIsAnError)
{
    SpirvTestHarness h(ShaderStage::Compute);
    const auto parameters = h.Parameters();
    // Emptying the list leaves no function to generate from, and the call must end in an exception
    // instead of returning text.
    h.Info.Functions.clear();
    EXPECT_THROW(Quelmar::Graphics::Shader::CodeGen::Glsl::GlslGenerator::Generate(h.Info, parameters),
                 Quelmar::Common::IndexOutOfRangeException);
}

TEST(GlslDeclarationsTest, DualSourceBlendingCoversExactlyItsPair)
{
    struct Case
    {
        std::vector<int> Locations;
        std::vector<std::string> Lines;
    };
    // The blended pair shares location 0 and is told apart by index 0 and 1. The second case never
    // writes location 1, yet the pair's second output is still expected.
    const Case cases[] = {
        {{0, 1, 2},
         {"layout (location = 0, index = 0) out vec4 out_attr0;", "layout (location = 0, index = 1) out vec4 out_attr1;",
          "layout (location = 2) out vec4 out_attr2;"}},
        // Location 2 is not the pair's second half: it keeps its own line.
        {{0, 2},
         {"layout (location = 0, index = 0) out vec4 out_attr0;", "layout (location = 0, index = 1) out vec4 out_attr1;",
          "layout (location = 2) out vec4 out_attr2;"}},
    };
    for (const Case& c : cases)
    {
        SpirvTestHarness h(ShaderStage::Fragment);
        h.GraphicsState.DualSourceBlendEnable = true;
        for (int location : c.Locations)
        {
            h.Io(StorageKind::Output, IoVariable::FragmentOutputColor, location);
            h.Add(h.Main(), h.Op(I::Store, {h.Const(static_cast<int>(IoVariable::FragmentOutputColor)), h.Const(location),
                                            h.Const(0), h.ConstF(1.0f)},
                                 StorageKind::Output));
        }
        const std::string text = KorvaneTest::GenerateValidGlsl(h);
        for (const std::string& line : c.Lines)
        {
            EXPECT_EQ(CountLine(text, line), 1) << line << "\n" << text;
        }
    }
}

TEST(GlslDeclarationsTest, ResourcesAndHelpers)
{
    SpirvTestHarness h(ShaderStage::Compute);
    // The expected layouts carry set qualifiers, which belong to Vulkan GLSL, so they are tied to
    // this setting.
    h.GraphicsApi = 1;
    KorvaneTest::ResourceFixtures::AddStorageBuffer(h, 0, "s_buf");
    // The 300 becomes the array length and prints in hexadecimal: 256 + 2 * 16 + 12 gives 0x12C.
    KorvaneTest::ResourceFixtures::AddTexture(h, 3, Quelmar::Graphics::Shader::SamplerType::Texture2D, 300);
    KorvaneTest::ResourceFixtures::AddImage(h, 4, Quelmar::Graphics::Shader::SamplerType::Texture2D,
                                            Quelmar::Graphics::Shader::TextureFormat::Unknown);
    // The mask requests the helper's definition, while the instruction below produces the call to
    // it. The constants 3 and 5 print as 3u and 5u because the helper takes uint arguments.
    h.Info.UsedHelperFunctions = Quelmar::Graphics::Shader::StructuredIr::HelperFunctionsMask::MultiplyHighU32;
    auto* x = h.Local(AggregateType::U32);
    h.Add(h.Main(), h.Assign(x, h.Op(I::MultiplyHighU32, {h.Const(3), h.Const(5)})));
    const std::string text = KorvaneTest::GenerateGlsl(h);
    EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "#version 460 core"));
    EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "layout (set = 0, binding = 0, std430) buffer _s_buf")) << text;
    // The texture and image names are left out of the match, so these are substring searches
    // rather than whole-line ones.
    EXPECT_TRUE(text.find(", set = 0) uniform sampler2D ") != std::string::npos) << text;
    EXPECT_TRUE(text.find("[0x12C];") != std::string::npos) << text;
    EXPECT_TRUE(text.find("layout (binding = 4, set = 0) uniform image2D ") != std::string::npos) << text;
    // The helper keeps its own LF line breaks inside the CR LF text.
    EXPECT_NE(text.find("uint Helper_MultiplyHighU32(uint x, uint y)\n{\n    uint msb;\n"), std::string::npos);
    EXPECT_TRUE(KorvaneTest::HasGlslLine(text, "    temp_0 = Helper_MultiplyHighU32(3u, 5u);"));
}

} // namespace
