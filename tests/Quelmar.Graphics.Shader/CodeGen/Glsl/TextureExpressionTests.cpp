// Texture samples, fetches, gathers, queries and image operations print
// the GLSL call their flags ask for, and every text compiles.
#include "GlslTestHarness.h"

#include "../Spirv/ResourceFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <vector>

namespace
{

using KorvaneTest::ResourceFixtures;
using KorvaneTest::SpirvTestHarness;
using AggregateType = SpirvTestHarness::AggregateType;
using I = SpirvTestHarness::IrInstruction;
using IAstNode = SpirvTestHarness::IAstNode;
using ShaderStage = SpirvTestHarness::ShaderStage;
using SamplerType = ResourceFixtures::SamplerType;
using TextureFlags = ResourceFixtures::TextureFlags;
using TextureFormat = ResourceFixtures::TextureFormat;

// The operands of a case: floats f[0..4] are temp_1 to temp_5, the integer
// i is temp_6, all assigned before the statement under test; temp_0 takes
// the result.
struct Operands
{
    // Held by reference, so that the constants made through C belong to the harness that later
    // generates the text.
    SpirvTestHarness& H;
    // SampleProgram fills five entries, but the table of bad forms gets two, so a row there must
    // not read past F[1].
    std::vector<IAstNode*> F;
    IAstNode* I;
    // Makes a constant node, not a local: it prints as a literal, and it is what the texel offset
    // and gather component rows pass where a constant is required.
    IAstNode* C(int value) const { return H.Const(value); }
};

// The table writes a float coordinate c as N(c); the text reads
// "Helper_NanToZero(c)": a NaN coordinate samples at 0.
std::string ExpandNan(std::string text)
{
    // Turns "vec2(N(temp_1), N(temp_2))" into the same text with both names written out. The step
    // of 17 is the 16 letters of the helper's name and the parenthesis after it, so the search
    // goes on inside the argument. Whatever ends in a capital N before a parenthesis is rewritten,
    // so a row's text must not use such a name for anything else.
    for (std::size_t at = text.find("N("); at != std::string::npos; at = text.find("N(", at))
    {
        text.replace(at, 1, "Helper_NanToZero");
        at += 17;
    }
    return text;
}

// One row of the sample tables. Type, Flags and Sources have to agree, because the sources carry
// no tags: the generator can tell a level from a compare value or an offset only by its position,
// and the type and flags say which positions exist.
struct TextureCase
{
    const char* Name;
    ShaderStage Stage;
    SamplerType Type;
    TextureFlags Flags;
    // A function and not a ready list, since the nodes belong to a harness that is made anew for
    // the row. The rows give the coordinates first, then the array layer, the compare value, the
    // sample index, gradients or level, the offsets, and last the bias or the gather component. So
    // a bias comes after an offset, but a level before it.
    std::function<std::vector<IAstNode*>(const Operands&)> Sources;
    // A mask of components, not a number: 1 is x, 2 is y, 4 is z, 8 is w, and 0x9 is x and w. A
    // shadow sample gives a single value, so its text has no swizzle whatever the mask; a shadow
    // gather gives four and keeps it.
    std::int32_t Index;
    // The text assigned to temp_0.
    const char* Text;
    // Passed on as the host capability SupportsTextureShadowLod. When false, the array shadow rows
    // lose their level or bias, while the plain 2D shadow rows still print textureLod. When true,
    // the text is not compiled, so set it only for a row that needs it.
    bool ShadowLod = false;
};

// The reference compiler has no shadow-level extension: texts that need it
// are checked by their words alone.
bool Compilable(const TextureCase& c)
{
    return !c.ShadowLod;
}

// A texture or image operation on binding 1 with the sources of a table.
ResourceFixtures::AstTextureOperation* TextureOp(SpirvTestHarness& h, I inst, SamplerType type, TextureFlags flags,
                                                 const std::vector<IAstNode*>& sources, std::int32_t index,
                                                 TextureFormat format = TextureFormat::Unknown)
{
    // The node comes from the arena of the harness, so the tests do not free it. The source count
    // is passed beside the span and must match its size.
    auto* operation = h.Info.NodeArena().New<ResourceFixtures::AstTextureOperation>(
        inst, type, format, flags, 0, 1, 0, -1, std::span<IAstNode* const>(sources.data(), sources.size()),
        static_cast<std::int32_t>(sources.size()));
    // The reading of Index depends on the instruction: for samples and image loads it is a mask of
    // components, for size and level-of-detail queries it is a component number. So 2 means y in
    // the first case and the third component in the second.
    operation->Index = index;
    return operation;
}

// The harness's program: one texture of the case's type at binding 1, the
// operands, and temp_0 = <the sample>.
std::string SampleProgram(SpirvTestHarness& h, const TextureCase& c, AggregateType result)
{
    // Has to be set before the text is generated at the end of this function, as it decides
    // whether a shadow level is printed or passed over.
    h.HostCapabilities.SupportsTextureShadowLod = c.ShadowLod;
    ResourceFixtures::AddTexture(h, 1, c.Type);
    // Locals are numbered in the order they are made. The destination has to come first to be
    // temp_0, then the five floats and the integer; another local made in between would shift the
    // names in the whole table.
    auto* destination = h.Local(result);
    Operands operands{h, {}, nullptr};
    for (int i = 0; i < 5; i++)
    {
        operands.F.push_back(h.Local(AggregateType::FP32));
    }
    operands.I = h.Local(AggregateType::S32);
    for (IAstNode* operand : operands.F)
    {
        // F holds plain nodes so that it can go into source lists, while Assign takes an operand.
        // The cast back holds because the entries all come from h.Local.
        h.Add(h.Main(), h.Assign(static_cast<SpirvTestHarness::AstOperand*>(operand), h.ConstF(0.5f)));
    }
    h.Add(h.Main(), h.Assign(static_cast<SpirvTestHarness::AstOperand*>(operands.I), h.Const(1)));
    // The row's function runs here, once the operands exist. Constants it makes through C take no
    // local, so they do not disturb the numbering.
    const std::vector<IAstNode*> sources = c.Sources(operands);
    auto* sample = TextureOp(h, I::TextureSample, c.Type, c.Flags, sources, c.Index);
    h.Add(h.Main(), h.Assign(destination, sample));
    return Compilable(c) ? KorvaneTest::GenerateValidGlsl(h) : KorvaneTest::GenerateGlsl(h);
}

// Follows a row from its source list to the printed call. The flags choose the function's name
// (LodLevel and Offset together give textureLodOffset), the type chooses the size of the
// coordinate vector, and Index chooses the swizzle. Float coordinates pass through the NaN helper;
// layers, compare values, levels, biases and gradients do not.
TEST(GlslTextureTest, SampleFetchAndGatherForms)
{
    using F = TextureFlags;
    const ShaderStage frag = ShaderStage::Fragment;
    // In the array shadow rows the compare value is clamped to 0 to 1 and rounded to a whole step
    // of 65535 before it is scaled back: 0.5 gives floor(32767.5 + 0.5), which is 32768. The
    // shadow rows without an array pass it as it is. For a cube array the coordinates and the
    // layer already fill the vec4, so the compare value becomes an argument of its own.
    const TextureCase cases[] = {
        {"2D sample", frag, SamplerType::Texture2D, F::None, [](auto& o) { return std::vector{o.F[0], o.F[1]}; }, 1,
         "texture(tex1, vec2(N(temp_1), N(temp_2))).x"},
        {"2D array sample, the layer converted", frag, SamplerType::Texture2D | SamplerType::Array, F::None,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.I}; }, 2,
         "texture(tex1, vec3(N(temp_1), N(temp_2), float(temp_6))).y"},
        {"1D shadow: P is (s, 0, compare)", frag, SamplerType::Texture1D | SamplerType::Shadow, F::None,
         [](auto& o) { return std::vector{o.F[0], o.F[1]}; }, 1, "texture(tex1, vec3(N(temp_1), 0.0, temp_2))"},
        {"2D shadow with a level", frag, SamplerType::Texture2D | SamplerType::Shadow, F::LodLevel,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.F[2], o.F[3]}; }, 1,
         "textureLod(tex1, vec3(N(temp_1), N(temp_2), temp_3), temp_4)"},
        {"cube array shadow: the compare value apart", frag,
         SamplerType::TextureCube | SamplerType::Array | SamplerType::Shadow, F::None,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.F[2], o.I, o.F[3]}; }, 1,
         "texture(tex1, vec4(N(temp_1), N(temp_2), N(temp_3), float(temp_6)), "
         "(floor(clamp(temp_4, 0.0, 1.0) * 65535.0 + 0.5) * uintBitsToFloat(0x37800080u)))"},
        {"2D array shadow level dropped without shadow levels", frag,
         SamplerType::Texture2D | SamplerType::Array | SamplerType::Shadow, F::LodLevel,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.I, o.F[2]}; }, 1,
         "texture(tex1, vec4(N(temp_1), N(temp_2), float(temp_6), "
         "(floor(clamp(temp_3, 0.0, 1.0) * 65535.0 + 0.5) * uintBitsToFloat(0x37800080u))))"},
        // A level or bias the host cannot take is passed over, not printed:
        // the sources after it are still the ones they were.
        {"2D array shadow level dropped, its offset still read", frag,
         SamplerType::Texture2D | SamplerType::Array | SamplerType::Shadow, F::LodLevel | F::Offset,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.I, o.F[2], o.F[3], o.C(1), o.C(-1)}; }, 1,
         "textureOffset(tex1, vec4(N(temp_1), N(temp_2), float(temp_6), "
         "(floor(clamp(temp_3, 0.0, 1.0) * 65535.0 + 0.5) * uintBitsToFloat(0x37800080u))), ivec2(1, -1))"},
        {"cube array shadow bias dropped without shadow levels", frag,
         SamplerType::TextureCube | SamplerType::Array | SamplerType::Shadow, F::LodBias,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.F[2], o.I, o.F[3], o.F[4]}; }, 1,
         "texture(tex1, vec4(N(temp_1), N(temp_2), N(temp_3), float(temp_6)), "
         "(floor(clamp(temp_4, 0.0, 1.0) * 65535.0 + 0.5) * uintBitsToFloat(0x37800080u)))"},
        {"cube shadow level kept with shadow levels", frag, SamplerType::TextureCube | SamplerType::Shadow,
         F::LodLevel, [](auto& o) { return std::vector{o.F[0], o.F[1], o.F[2], o.F[3], o.F[4]}; }, 1,
         "textureLod(tex1, vec4(N(temp_1), N(temp_2), N(temp_3), temp_4), temp_5)", true},
        {"fetch with a level", frag, SamplerType::Texture2D, F::IntCoords | F::LodLevel,
         [](auto& o) { return std::vector{o.I, o.C(3), o.C(0)}; }, 4, "texelFetch(tex1, ivec2(temp_6, 3), 0).z"},
        {"fetch with an offset", frag, SamplerType::Texture2D, F::IntCoords | F::LodLevel | F::Offset,
         [](auto& o) { return std::vector{o.I, o.I, o.C(1), o.C(1), o.C(-2)}; }, 1,
         "texelFetchOffset(tex1, ivec2(temp_6, temp_6), 1, ivec2(1, -2)).x"},
        {"multisample fetch takes the sample index", frag, SamplerType::Texture2D | SamplerType::Multisample,
         F::IntCoords, [](auto& o) { return std::vector{o.I, o.I, o.C(3)}; }, 8,
         "texelFetch(tex1, ivec2(temp_6, temp_6), 3).w"},
        // GLSL has no offset form of a multisample fetch: the offset moves
        // the texel, so it is added to the coordinates (not to the layer).
        {"multisample fetch with an offset", frag, SamplerType::Texture2D | SamplerType::Multisample,
         F::IntCoords | F::Offset, [](auto& o) { return std::vector{o.I, o.I, o.C(3), o.C(1), o.C(-2)}; }, 1,
         "texelFetch(tex1, ivec2(temp_6, temp_6) + ivec2(1, -2), 3).x"},
        {"multisample array fetch with an offset", frag,
         SamplerType::Texture2D | SamplerType::Multisample | SamplerType::Array, F::IntCoords | F::Offset,
         [](auto& o) { return std::vector{o.I, o.C(4), o.I, o.C(0), o.C(-1), o.C(2)}; }, 2,
         "texelFetch(tex1, ivec3(temp_6, 4, temp_6) + ivec3(ivec2(-1, 2), 0), 0).y"},
        {"fetch without a level reads the base level", frag, SamplerType::Texture2D, F::IntCoords,
         [](auto& o) { return std::vector{o.I, o.C(3)}; }, 1, "texelFetch(tex1, ivec2(temp_6, 3), 0).x"},
        {"fetch without a level, with an offset", frag, SamplerType::Texture2D | SamplerType::Array,
         F::IntCoords | F::Offset, [](auto& o) { return std::vector{o.I, o.C(3), o.I, o.C(1), o.C(-2)}; }, 1,
         "texelFetchOffset(tex1, ivec3(temp_6, 3, temp_6), 0, ivec2(1, -2)).x"},
        {"buffer fetch has no level", frag, SamplerType::TextureBuffer, F::IntCoords,
         [](auto& o) { return std::vector{o.I}; }, 1, "texelFetch(tex1, temp_6).x"},
        {"1D fetch", frag, SamplerType::Texture1D, F::IntCoords | F::LodLevel,
         [](auto& o) { return std::vector{o.I, o.C(0)}; }, 1, "texelFetch(tex1, temp_6, 0).x"},
        {"gradients", frag, SamplerType::Texture2D, F::Derivatives,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.F[2], o.F[3], o.F[4], o.F[0]}; }, 1,
         "textureGrad(tex1, vec2(N(temp_1), N(temp_2)), vec2(temp_3, temp_4), vec2(temp_5, temp_1)).x"},
        {"bias", frag, SamplerType::Texture2D, F::LodBias,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.F[2]}; }, 1, "texture(tex1, vec2(N(temp_1), N(temp_2)), temp_3).x"},
        {"bias after the offset", frag, SamplerType::Texture2D, F::LodBias | F::Offset,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.C(1), o.C(0), o.F[2]}; }, 1,
         "textureOffset(tex1, vec2(N(temp_1), N(temp_2)), ivec2(1, 0), temp_3).x"},
        {"level and offset", frag, SamplerType::Texture2D, F::LodLevel | F::Offset,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.F[2], o.C(1), o.C(2)}; }, 1,
         "textureLodOffset(tex1, vec2(N(temp_1), N(temp_2)), temp_3, ivec2(1, 2)).x"},
        {"3D sample", frag, SamplerType::Texture3D, F::None,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.F[2]}; }, 1,
         "texture(tex1, vec3(N(temp_1), N(temp_2), N(temp_3))).x"},
        {"cube offsets are left out", frag, SamplerType::TextureCube, F::LodLevel | F::Offset,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.F[2], o.F[3], o.C(1), o.C(1), o.C(1)}; }, 1,
         "textureLod(tex1, vec3(N(temp_1), N(temp_2), N(temp_3)), temp_4).x"},
        {"gather of component 2", frag, SamplerType::Texture2D, F::Gather,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.C(2)}; }, 1, "textureGather(tex1, vec2(N(temp_1), N(temp_2)), 2).x"},
        {"shadow gather: compare value, no component", frag, SamplerType::Texture2D | SamplerType::Shadow, F::Gather,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.F[2]}; }, 2,
         "textureGather(tex1, vec2(N(temp_1), N(temp_2)), temp_3).y"},
        {"gather with one offset that is not constant", frag, SamplerType::Texture2D, F::Gather | F::Offset,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.I, o.C(0), o.C(1)}; }, 1,
         "textureGatherOffset(tex1, vec2(N(temp_1), N(temp_2)), ivec2(temp_6, 0), 1).x"},
        {"gather with four constant offsets", frag, SamplerType::Texture2D, F::Gather | F::Offsets,
         [](auto& o)
         {
             // After the two coordinates come eight integers, read in pairs as (0, 1), (1, 0),
             // (-1, 0) and (0, -1), and then component 3. All eight are constants, so one call
             // with an array of offsets is enough.
             return std::vector{o.F[0], o.F[1], o.C(0), o.C(1), o.C(1), o.C(0), o.C(-1), o.C(0), o.C(0), o.C(-1), o.C(3)};
         },
         1,
         "textureGatherOffsets(tex1, vec2(N(temp_1), N(temp_2)), ivec2[4](ivec2(0, 1), ivec2(1, 0), ivec2(-1, 0), ivec2(0, "
         "-1)), 3).x"},
        // GLSL wants the four offsets constant: otherwise each component is
        // the (i0, j0) texel, the last one, of a gather at its own offset.
        {"gather with four offsets, one not constant", frag, SamplerType::Texture2D, F::Gather | F::Offsets,
         [](auto& o)
         {
             // One local among the eight integers, here the x of the first offset, is enough to
             // split the whole gather, the three constant offsets included. Index 2 then picks y
             // of the assembled vector, which is the result of the second gather, at (1, 0).
             return std::vector{o.F[0], o.F[1], o.I, o.C(1), o.C(1), o.C(0), o.C(-1), o.C(0), o.C(0), o.C(-1), o.C(0)};
         },
         2,
         "vec4(textureGatherOffset(tex1, vec2(N(temp_1), N(temp_2)), ivec2(temp_6, 1), 0).w, "
         "textureGatherOffset(tex1, vec2(N(temp_1), N(temp_2)), ivec2(1, 0), 0).w, "
         "textureGatherOffset(tex1, vec2(N(temp_1), N(temp_2)), ivec2(-1, 0), 0).w, "
         "textureGatherOffset(tex1, vec2(N(temp_1), N(temp_2)), ivec2(0, -1), 0).w).y"},
        {"shadow gather with four offsets, one not constant", frag, SamplerType::Texture2D | SamplerType::Shadow,
         F::Gather | F::Offsets,
         [](auto& o)
         {
             // With a shadow type the compare value stands between the coordinates and the
             // offsets, and no component follows them. The local is the very last integer here, so
             // a check for constants that stopped early would miss it.
             return std::vector{o.F[0], o.F[1], o.F[2], o.C(0), o.C(0), o.C(1), o.C(0), o.C(0), o.C(1), o.C(1), o.I};
         },
         8,
         "vec4(textureGatherOffset(tex1, vec2(N(temp_1), N(temp_2)), temp_3, ivec2(0, 0)).w, "
         "textureGatherOffset(tex1, vec2(N(temp_1), N(temp_2)), temp_3, ivec2(1, 0)).w, "
         "textureGatherOffset(tex1, vec2(N(temp_1), N(temp_2)), temp_3, ivec2(0, 1)).w, "
         "textureGatherOffset(tex1, vec2(N(temp_1), N(temp_2)), temp_3, ivec2(1, temp_6)).w).w"},
        // Outside fragment programs there is no implicit level: the base
        // level, or the bias as the level.
        {"compute sample", ShaderStage::Compute, SamplerType::Texture2D, F::None,
         [](auto& o) { return std::vector{o.F[0], o.F[1]}; }, 1, "texture(tex1, vec2(N(temp_1), N(temp_2))).x"},
        {"compute sample with a bias", ShaderStage::Compute, SamplerType::Texture2D, F::LodBias | F::Offset,
         [](auto& o) { return std::vector{o.F[0], o.F[1], o.C(1), o.C(1), o.F[2]}; }, 1,
         "textureLodOffset(tex1, vec2(N(temp_1), N(temp_2)), temp_3, ivec2(1, 1)).x"},
        {"vertex shadow sample with a bias", ShaderStage::Vertex, SamplerType::Texture2D | SamplerType::Shadow,
         F::LodBias, [](auto& o) { return std::vector{o.F[0], o.F[1], o.F[2], o.F[3]}; }, 1,
         "textureLod(tex1, vec3(N(temp_1), N(temp_2), temp_3), temp_4)"},
    };
    for (const TextureCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A new harness for each row starts the numbering of locals again at temp_0 and keeps the
        // texture of one row out of the next.
        SpirvTestHarness h(c.Stage);
        const std::string text = SampleProgram(h, c, AggregateType::FP32);
        // The line break and indent before, and the semicolon and line break after, make this a
        // match of the whole statement. A swizzle added to a shadow sample, or a conversion put
        // around the call, would fail even though the call itself is right.
        EXPECT_NE(text.find("\r\n    temp_0 = " + ExpandNan(c.Text) + ";\r\n"), std::string::npos) << text;
        // Looked for in the integer fetch rows too, though their statements do not call it. The
        // helper's body has bare newlines while the lines around it end in a carriage return and
        // newline, and the match depends on both.
        EXPECT_NE(text.find("float Helper_NanToZero(float x)\n{\n    return isnan(x) ? 0.0 : x;\n}\r\n\r\n"),
                  std::string::npos);
    }
}

// A mask may select several components as long as the destination is as wide. The second part
// gives forms that have no valid GLSL text and expects a set error message for each instead of a
// printed call.
TEST(GlslTextureTest, SeveralComponentsAndBadForms)
{
    {
        SpirvTestHarness h(ShaderStage::Fragment);
        // 0x9 has bits 0 and 3 set, so the swizzle skips y and z: components are taken by bit and
        // not as a run from x.
        const TextureCase pair{"x and w", ShaderStage::Fragment, SamplerType::Texture2D, TextureFlags::None,
                               [](auto& o) { return std::vector{o.F[0], o.F[1]}; }, 0x9, ""};
        // The result is a vector of two because the mask has two bits; the swizzle then fits the
        // destination when the text is compiled.
        const std::string text = SampleProgram(h, pair, AggregateType::FP32 | AggregateType::Vector2);
        EXPECT_NE(text.find("temp_0 = " + ExpandNan("texture(tex1, vec2(N(temp_1), N(temp_2))).xw;")), std::string::npos)
            << text;
    }
    // Reuses the row type of the sample table, but only the error is compared; the Text of the
    // inner case is not read.
    struct Bad
    {
        TextureCase Case;
        const char* Error;
    };
    // The masks sit just outside the valid range of 1 to 15: 0 selects nothing, and 0x10 is the
    // bit after w, printed as 16 in the message. In the offset row one local beside a constant is
    // enough to fail. The last row gives one coordinate to a 2D texture, which needs two, so
    // reading the second runs past the sources.
    const Bad cases[] = {
        // No component selected: there is no swizzle to print.
        {{"mask 0", ShaderStage::Fragment, SamplerType::Texture2D, TextureFlags::None,
          [](auto& o) { return std::vector{o.F[0], o.F[1]}; }, 0, ""},
         "Invalid component mask 0."},
        {{"mask above four components", ShaderStage::Fragment, SamplerType::Texture2D, TextureFlags::None,
          [](auto& o) { return std::vector{o.F[0], o.F[1]}; }, 0x10, ""},
         "Invalid component mask 16."},
        {{"offset not constant", ShaderStage::Fragment, SamplerType::Texture2D, TextureFlags::Offset,
          [](auto& o) { return std::vector{o.F[0], o.F[1], o.I, o.C(0)}; }, 1, ""},
         "The texel offset of a texture operation must be a constant."},
        {{"gather component not constant", ShaderStage::Fragment, SamplerType::Texture2D, TextureFlags::Gather,
          [](auto& o) { return std::vector{o.F[0], o.F[1], o.I}; }, 1, ""},
         "The gather component of a texture operation must be a constant."},
        {{"too few sources", ShaderStage::Fragment, SamplerType::Texture2D, TextureFlags::None,
          [](auto& o) { return std::vector{o.F[0]}; }, 1, ""},
         "Index was outside the bounds of the array."},
    };
    for (const Bad& bad : cases)
    {
        SCOPED_TRACE(bad.Case.Name);
        SpirvTestHarness h(bad.Case.Stage);
        // The program is built by hand here because SampleProgram generates the text itself, which
        // these rows cannot do.
        ResourceFixtures::AddTexture(h, 1, bad.Case.Type);
        auto* destination = h.Local(AggregateType::FP32);
        // Two floats and one integer cover what the rows read. They are not assigned a value
        // first, unlike in SampleProgram, since no text is compiled here.
        Operands operands{h, {h.Local(AggregateType::FP32), h.Local(AggregateType::FP32)}, h.Local(AggregateType::S32)};
        auto* sample = TextureOp(h, I::TextureSample, bad.Case.Type, bad.Case.Flags, bad.Case.Sources(operands),
                                 bad.Case.Index);
        h.Add(h.Main(), h.Assign(destination, sample));
        // The message is compared whole, so rewording an error in the generator means changing it
        // here as well.
        EXPECT_EQ(KorvaneTest::GlslGenerationError(h), bad.Error);
    }
}

// A size query takes a component number: 0 to 2 select r, g and b of textureSize, and 3 asks for
// the number of levels through a different function. A number the texture has no dimension for
// prints the constant 1, so the program still gets a value.
TEST(GlslTextureTest, QueriesPrintTheirCalls)
{
    struct Case
    {
        const char* Name;
        I Inst;
        SamplerType Type;
        // A number and not a mask, unlike in the sample table: 1 is g, and 2 is b.
        std::int32_t Index;
        // Whether the query gets a level as its source. textureSize of a buffer or multisample
        // texture takes no level argument in GLSL, so those rows leave it out.
        bool Level;
        const char* Text;
    };
    // The third component shows the difference between types: an array has its layer count there,
    // while a plain 2D texture and a cube have two dimensions and print 1.
    const Case cases[] = {
        {"width with a level", I::TextureQuerySize, SamplerType::Texture2D, 0, true, "textureSize(tex1, 0).r"},
        {"layers of an array", I::TextureQuerySize, SamplerType::Texture2D | SamplerType::Array, 2, true,
         "textureSize(tex1, 0).b"},
        {"beyond the dimensions", I::TextureQuerySize, SamplerType::Texture2D, 2, true, "1"},
        {"cube depth", I::TextureQuerySize, SamplerType::TextureCube, 2, true, "1"},
        {"levels", I::TextureQuerySize, SamplerType::Texture2D, 3, true, "textureQueryLevels(tex1)"},
        {"multisample size has no level", I::TextureQuerySize, SamplerType::Texture2D | SamplerType::Multisample, 1,
         false, "textureSize(tex1).g"},
        {"buffer size has no level", I::TextureQuerySize, SamplerType::TextureBuffer, 0, false,
         "textureSize(tex1).r"},
        // A buffer or multisample texture has one level and no level query.
        {"levels of a buffer", I::TextureQuerySize, SamplerType::TextureBuffer, 3, false, "1"},
        {"levels of a multisample texture", I::TextureQuerySize, SamplerType::Texture2D | SamplerType::Multisample,
         3, false, "1"},
        {"samples", I::TextureQuerySamples, SamplerType::Texture2D | SamplerType::Multisample, 0, false,
         "textureSamples(tex1)"},
        {"level of detail", I::Lod, SamplerType::Texture2D, 1, false, "textureQueryLod(tex1, vec2(0.5, 0.25)).g"},
    };
    {
        // The level-of-detail query has two values only.
        SpirvTestHarness h(ShaderStage::Fragment);
        ResourceFixtures::AddTexture(h, 1, SamplerType::Texture2D);
        auto* destination = h.Local(AggregateType::FP32);
        h.Add(h.Main(), h.Assign(destination, TextureOp(h, I::Lod, SamplerType::Texture2D, TextureFlags::None,
                                                        {h.ConstF(0.5f), h.ConstF(0.5f)}, 2)));
        // Index 1 is accepted in the table above, so 2 is the first number refused. Unlike a size
        // query, this one does not fall back to 1.
        EXPECT_EQ(KorvaneTest::GlslGenerationError(h), "Lod component index 2 is out of range.");
    }
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SpirvTestHarness h(ShaderStage::Fragment);
        ResourceFixtures::AddTexture(h, 1, c.Type);
        // A level-of-detail query gives floats, the other queries integers. GLSL does not convert
        // a float to an int on assignment, so the destination follows the instruction.
        const bool isFloat = c.Inst == I::Lod;
        auto* destination = h.Local(isFloat ? AggregateType::FP32 : AggregateType::S32);
        std::vector<IAstNode*> sources;
        if (c.Inst == I::Lod)
        {
            // The two values differ, so swapped coordinates would show. They appear in the
            // expected text as plain literals, without the NaN helper.
            sources = {h.ConstF(0.5f), h.ConstF(0.25f)};
        }
        else if (c.Level)
        {
            // Level 0 is the second argument in "textureSize(tex1, 0)". The row for the number of
            // levels gets it too, but textureQueryLevels takes no level and the text leaves it
            // out.
            sources = {h.Const(0)};
        }
        auto* query = TextureOp(h, c.Inst, c.Type, TextureFlags::None, sources, c.Index);
        h.Add(h.Main(), h.Assign(destination, query));
        const std::string text = KorvaneTest::GenerateValidGlsl(h);
        // The semicolon belongs to the match: without it the expected "1" would also be found at
        // the start of a longer number or expression.
        EXPECT_NE(text.find("temp_0 = " + std::string(c.Text) + ";"), std::string::npos) << text;
    }
}

// The format of the image decides the type of what is written: uvec4 and uint values for R32Uint,
// ivec4 for R32Sint, vec4 for the float and normalized formats. The integer local is signed, so it
// is wrapped in uint(...) where an unsigned value is wanted, while a constant simply gets the u
// suffix.
TEST(GlslImageTest, LoadsStoresAndAtomicsPrintTheirCalls)
{
    using F = TextureFlags;
    struct Case
    {
        const char* Name;
        I Inst;
        SamplerType Type;
        TextureFormat Format;
        // Selects the operation of an atomic; loads and stores leave it at None.
        F Flags;
        // Coordinates come first, with the layer as the last of them, then the values. A compare
        // and swap gives the value to compare with before the new one, the order
        // imageAtomicCompSwap takes them in.
        std::function<std::vector<IAstNode*>(SpirvTestHarness&, IAstNode* i, IAstNode* f)> Sources;
        // The statement, with temp_0 the result where there is one.
        const char* Text;
        // A component mask that shows only in loads, where 2 prints ".y". Stores and atomics print
        // no swizzle.
        std::int32_t Index = 1;
        // The type of temp_0. The unsigned load is assigned with no conversion, which GLSL allows
        // only to an unsigned variable. The unsigned atomics are wrapped in int(...) and still
        // compile, because GLSL converts int to uint on assignment but not uint to int.
        AggregateType Result = AggregateType::S32;
    };
    const AggregateType u32 = AggregateType::U32;
    const AggregateType f32 = AggregateType::FP32;
    // A store writes four components whatever the number of values, so missing ones are filled
    // with zeros of the image's type: two floats become vec4(temp_2, temp_2, 0.0, 0.0). Increment
    // and decrement have no value among their sources; both print imageAtomicAdd, with 1u on the
    // unsigned image and -1 on the signed one.
    const Case cases[] = {
        {"2D load", I::ImageLoad, SamplerType::Texture2D, TextureFormat::R32Float, F::None,
         [](auto&, auto i, auto) { return std::vector{i, i}; }, "temp_0 = imageLoad(img1, ivec2(temp_1, temp_1)).x", 1, f32},
        {"array load", I::ImageLoad, SamplerType::Texture2D | SamplerType::Array, TextureFormat::R32Uint, F::None,
         [](auto& h, auto i, auto) { return std::vector<IAstNode*>{i, h.Const(2), i}; },
         "temp_0 = imageLoad(img1, ivec3(temp_1, 2, temp_1)).y", 2, u32},
        {"buffer load", I::ImageLoad, SamplerType::TextureBuffer, TextureFormat::R32Sint, F::None,
         [](auto&, auto i, auto) { return std::vector{i}; }, "temp_0 = imageLoad(img1, temp_1).x"},
        {"store of two floats", I::ImageStore, SamplerType::Texture2D, TextureFormat::R8G8B8A8Unorm, F::None,
         [](auto&, auto i, auto f) { return std::vector{i, i, f, f}; },
         "imageStore(img1, ivec2(temp_1, temp_1), vec4(temp_2, temp_2, 0.0, 0.0))"},
        {"store of an unsigned value", I::ImageStore, SamplerType::Texture2D, TextureFormat::R32Uint, F::None,
         [](auto&, auto i, auto) { return std::vector{i, i, i}; },
         "imageStore(img1, ivec2(temp_1, temp_1), uvec4(uint(temp_1), 0u, 0u, 0u))"},
        {"store of a signed value", I::ImageStore, SamplerType::Texture1D, TextureFormat::R32Sint, F::None,
         [](auto& h, auto i, auto) { return std::vector<IAstNode*>{i, h.Const(-3)}; },
         "imageStore(img1, temp_1, ivec4(-3, 0, 0, 0))"},
        {"increment of an unsigned image", I::ImageAtomic, SamplerType::Texture2D, TextureFormat::R32Uint,
         F::Increment, [](auto&, auto i, auto) { return std::vector{i, i}; },
         "temp_0 = int(imageAtomicAdd(img1, ivec2(temp_1, temp_1), 1u))", 1, u32},
        {"decrement of a signed image", I::ImageAtomic, SamplerType::Texture2D, TextureFormat::R32Sint, F::Decrement,
         [](auto&, auto i, auto) { return std::vector{i, i}; },
         "temp_0 = imageAtomicAdd(img1, ivec2(temp_1, temp_1), -1)"},
        {"minimum", I::ImageAtomic, SamplerType::Texture2D, TextureFormat::R32Sint, F::Minimum,
         [](auto&, auto i, auto) { return std::vector{i, i, i}; },
         "temp_0 = imageAtomicMin(img1, ivec2(temp_1, temp_1), temp_1)"},
        {"exchange", I::ImageAtomic, SamplerType::Texture2D, TextureFormat::R32Uint, F::Swap,
         [](auto& h, auto i, auto) { return std::vector<IAstNode*>{i, i, h.Const(7)}; },
         "temp_0 = int(imageAtomicExchange(img1, ivec2(temp_1, temp_1), 7u))", 1, u32},
        {"compare and swap", I::ImageAtomic, SamplerType::Texture2D, TextureFormat::R32Uint, F::CAS,
         [](auto& h, auto i, auto) { return std::vector<IAstNode*>{i, i, h.Const(1), i}; },
         "temp_0 = int(imageAtomicCompSwap(img1, ivec2(temp_1, temp_1), 1u, uint(temp_1)))", 1, u32},
        {"xor", I::ImageAtomic, SamplerType::Texture2D, TextureFormat::R32Uint, F::BitwiseXor,
         [](auto&, auto i, auto) { return std::vector{i, i, i}; },
         "temp_0 = int(imageAtomicXor(img1, ivec2(temp_1, temp_1), uint(temp_1)))", 1, u32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        SpirvTestHarness h(ShaderStage::Compute);
        // The same format goes to the declaration here and to the operation below. The two have to
        // agree, or the values in the call would not fit the declared image type.
        ResourceFixtures::AddImage(h, 1, c.Type, c.Format);
        // Made for stores as well, which do not use it, so that the integer is temp_1 and the
        // float temp_2 in the whole table.
        auto* destination = h.Local(c.Result);
        auto* i = h.Local(AggregateType::S32);
        auto* f = h.Local(AggregateType::FP32);
        h.Add(h.Main(), h.Assign(i, h.Const(1)));
        h.Add(h.Main(), h.Assign(f, h.ConstF(0.5f)));
        auto* operation = TextureOp(h, c.Inst, c.Type, c.Flags, c.Sources(h, i, f), c.Index, c.Format);
        // imageStore returns nothing in GLSL, so it stands as a statement of its own. Loads and
        // atomics return a value and are assigned to temp_0.
        if (c.Inst == I::ImageStore)
        {
            h.Add(h.Main(), operation);
        }
        else
        {
            h.Add(h.Main(), h.Assign(destination, operation));
        }
        const std::string text = KorvaneTest::GenerateValidGlsl(h);
        // Matches the full line, so a store that was assigned to something, or an atomic whose
        // result was dropped, would fail here.
        EXPECT_NE(text.find("\r\n    " + std::string(c.Text) + ";\r\n"), std::string::npos) << text;
    }
}

} // namespace
