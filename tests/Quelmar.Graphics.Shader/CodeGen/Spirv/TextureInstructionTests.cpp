/*
 * Checks the SPIR-V produced for texture sampling, fetches, gathers, queries and storage image
 * operations. Most tests are table rows: a row's Build function declares resources in a new
 * harness and appends statements, then the module is generated, validated and searched for
 * disassembly fragments. A Sample describes one texture operation, which MakeOperation turns into
 * a node and KeepSample or ImageOperation places in the entry function. Resources have to be
 * declared at the binding the operation names, which is 1 unless a caller passes another. Error
 * rows compare the generator's message instead, and the last two tests read constant values out of
 * the binary module.
 */
#include "GeneratedModule.h"
#include "ResourceFixtures.h"
#include "SpirvTestHarness.h"

#include "support/SpirvTools.h"

#include "Quelmar.Common/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using AggregateType = SpirvTestHarness::AggregateType;
using I = SpirvTestHarness::IrInstruction;
using H = SpirvTestHarness;
using ST = ResourceFixtures::SamplerType;
using TF = ResourceFixtures::TextureFlags;
using Format = ResourceFixtures::TextureFormat;
using Usage = ResourceFixtures::TextureUsageFlags;
using Op = GeneratedModule::Op;
using Quelmar::Graphics::Shader::ShaderStage;

// Hides the function of the same name that the using directive brings in from KorvaneTest, so
// calls in this namespace are not ambiguous.
bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

struct TextureCase
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique within its table.
    const char* Name;
    // Needed apart from Build because the harness takes its stage on construction, before Build
    // runs.
    ShaderStage Stage;
    // Declares the resources and appends the statements.
    std::function<void(H&)> Build;
    // Disassembly fragments: "text" must appear, "!text" must not, "N*text"
    // must be on exactly N lines.
    std::vector<std::string> Expected;
};

// GoogleTest finds this overload by argument lookup and prints the row's name in place of the raw
// bytes of the object.
void PrintTo(const TextureCase& c, std::ostream* os)
{
    *os << c.Name;
}

void CheckExpected(const std::string& text, const std::vector<std::string>& expected)
{
    for (const std::string& needle : expected)
    {
        // Everything after the mark is searched for, spaces included. "! Lod" thus rejects a
        // separate Lod operand but accepts the "Lod" inside "ImplicitLod", which has no space
        // before it.
        if (needle[0] == '!')
        {
            EXPECT_FALSE(Contains(text, needle.substr(1))) << needle << "\n" << text;
        }
        else if (needle.size() > 2 && needle[1] == '*')
        {
            // The count is a single digit, so 9 is the highest a row can ask for:
            // "3*OpSampledImage" gives '3' - '0' = 3. Lines are counted, not occurrences, and a
            // result's own definition line counts too.
            EXPECT_EQ(CountLines(text, needle.substr(2)), needle[0] - '0') << needle << "\n" << text;
        }
        else
        {
            EXPECT_TRUE(Contains(text, needle)) << needle << "\n" << text;
        }
    }
}

// A sample of the texture at binding 1 into a local of the result's type.
struct Sample
{
    ST Type;
    TF Flags;
    // A function and not a list of nodes, because nodes live in a harness's arena and no harness
    // exists yet when the tables are built. The order of the sources matters: an index into a
    // texture array, an index into a sampler array, the coordinates, the array layer, the depth
    // reference, and then the level, bias or gradients. Sources that an operation does not use are
    // left out.
    std::function<std::vector<H::IAstNode*>(H&)> Sources;
    // For samples, fetches and image loads this is a mask of components: 0xF keeps all four,
    // 0b0101 keeps the first and third. For Lod and size queries it is the number of one component
    // instead, where 3 in a size query asks for the level count.
    std::int32_t Index = 0xF;
    Format ImageFormat = Format::Unknown;
    I Inst = I::TextureSample;
    // Stays at -1 when the texture is sampled without a separate sampler; otherwise it is the
    // binding at which the row declares the sampler.
    std::int32_t SamplerBinding = -1;
};

// Makes float constants in the given order. A constant operand carries only bits, so the choice
// between this and S decides how the value has to be read: coordinates, references and float
// levels go through here, while layers, texel positions and offsets go through S.
std::vector<H::IAstNode*> F(H& h, std::initializer_list<float> values)
{
    std::vector<H::IAstNode*> nodes;
    for (float value : values)
    {
        nodes.push_back(h.ConstF(value));
    }
    return nodes;
}

// An empty list is valid and gives no sources, as for size queries on textures without levels.
std::vector<H::IAstNode*> S(H& h, std::initializer_list<int> values)
{
    std::vector<H::IAstNode*> nodes;
    for (int value : values)
    {
        nodes.push_back(h.Const(value));
    }
    return nodes;
}

// Takes the first list by value and appends the second, so calls can be nested where floats and
// integers alternate. Coordinates, an integer layer and a float reference become Join(F(...),
// Join(S(...), F(...))).
std::vector<H::IAstNode*> Join(std::vector<H::IAstNode*> a, const std::vector<H::IAstNode*>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

H::AstOperation* MakeOperation(H& h, const Sample& sample, std::int32_t binding = 1)
{
    // The source nodes are made here, in the arena of the same harness that receives the
    // operation. The vector has to stay alive until the constructor call below returns, since the
    // span points into it.
    std::vector<H::IAstNode*> sources = sample.Sources(h);
    auto* operation = h.Info.NodeArena().New<ResourceFixtures::AstTextureOperation>(
        sample.Inst, sample.Type, sample.ImageFormat, sample.Flags, 0, binding, 0, sample.SamplerBinding,
        std::span<H::IAstNode* const>(sources.data(), sources.size()),
        static_cast<std::int32_t>(sources.size()));
    // The constructor call does not receive the mask or component number, so it is set separately
    // before the node is placed in a block.
    operation->Index = sample.Index;
    return operation;
}

// Binds the sample's result to a local of the type the generator gives it.
void KeepSample(H& h, const Sample& sample, AggregateType type)
{
    // The type has to follow from the mask and the operation: a full mask on a colour sample gives
    // a vector of four floats, 0b0101 gives two, and a depth compare gives a single float.
    h.Add(h.Main(), h.Assign(h.Local(type), MakeOperation(h, sample)));
}

TextureCase SampleCase(const char* name, ShaderStage stage, Sample sample, AggregateType type,
                       std::vector<std::string> expected, std::int32_t arrayLength = 1)
{
    // Captured by value because the row is built long before its test runs, when the parameters of
    // this function are gone.
    return {name, stage,
            [sample, type, arrayLength](H& h)
            {
                // Every row built here gets the support buffer. Rows that need a separate sampler,
                // an index or a host capability are written out in full in the table and declare
                // their own resources.
                ResourceFixtures::AddSupportBuffer(h);
                // Binding 1 is the default binding of MakeOperation; the two have to agree for the
                // operation to find its texture.
                ResourceFixtures::AddTexture(h, 1, sample.Type, arrayLength);
                KeepSample(h, sample, type);
            },
            std::move(expected)};
}

constexpr auto V4 = AggregateType::FP32 | AggregateType::Vector4;
constexpr auto Frag = ShaderStage::Fragment;
constexpr auto Vert = ShaderStage::Vertex;

std::vector<TextureCase> SamplingCases()
{
    // Captured by copy where other rows build on it, since the stored functions outlive this one.
    auto uv = [](H& h) { return F(h, {0.25f, 0.75f}); };
    // Constants get readable names in the disassembly, such as %float_0_5 for 0.5, so the rows use
    // distinct values where the check must tell which source reached which operand.
    return {
        SampleCase("Implicit", Frag, {ST::Texture2D, TF::None, uv}, V4,
                   {"OpImageSampleImplicitLod %v4float", "OpIsNan %v2bool", "! Lod %"}),
        SampleCase("ImplicitOutsideFragmentIsLevelZero", Vert, {ST::Texture2D, TF::None, uv}, V4,
                   {"OpImageSampleExplicitLod %v4float", "Lod %float_0"}),
        SampleCase("Bias", Frag,
                   {ST::Texture2D, TF::LodBias,
                    [](H& h) {
                        // The third value is the bias. SPIR-V allows the Bias operand only with
                        // implicit-level sampling, so the instruction has to stay an implicit one.
                        return F(h, {0.25f, 0.75f, 0.5f});
                    }},
                   V4, {"OpImageSampleImplicitLod", "Bias %float_0_5"}),
        SampleCase("BiasOutsideFragmentBecomesTheLevel", Vert,
                   {ST::Texture2D, TF::LodBias,
                    [](H& h) {
                        // The same sources as the row above, but a vertex shader has no implicit
                        // derivatives. The base level is then 0, and a bias of 0.5 gives the
                        // explicit level 0 + 0.5 = 0.5.
                        return F(h, {0.25f, 0.75f, 0.5f});
                    }},
                   V4, {"OpImageSampleExplicitLod", "Lod %float_0_5", "!Bias"}),
        SampleCase("ExplicitLevel", Frag,
                   {ST::Texture2D, TF::LodLevel,
                    [](H& h) {
                        // Two coordinates, then the level 2.0, which must replace the implicit
                        // level even in a fragment shader.
                        return F(h, {0.25f, 0.75f, 2.0f});
                    }},
                   V4, {"OpImageSampleExplicitLod", "Lod %float_2"}),
        SampleCase("Gradients", Frag,
                   {ST::Texture2D, TF::Derivatives,
                    [](H& h) {
                        // Two coordinates, then two derivative vectors of two components, (1, 0)
                        // and (0, 1). SPIR-V counts Grad as an explicit level, hence the
                        // ExplicitLod form.
                        return F(h, {0.25f, 0.75f, 1.0f, 0.0f, 0.0f, 1.0f});
                    }},
                   V4, {"OpImageSampleExplicitLod", "Grad"}),
        SampleCase("Offset", Frag,
                   {ST::Texture2D, TF::Offset,
                    [uv](H& h) {
                        // Offsets are signed integers placed after the coordinates. The
                        // disassembler writes -2 as %int_n2, and ConstOffset requires the pair to
                        // be a constant composite.
                        return Join(uv(h), S(h, {1, -2}));
                    }},
                   V4,
                   {"OpImageSampleImplicitLod", "ConstOffset", "OpConstantComposite %v2int %int_1 %int_n2"}),
        // The host has no offsets on cube textures: they are left out (the
        // module would be invalid), with a note.
        SampleCase("OffsetOnACubeIsLeftOut", Frag,
                   {ST::TextureCube, TF::Offset,
                    [](H& h) {
                        // Three coordinates and three offsets: the offsets are still passed in
                        // full, so the row shows that they are dropped and not that they were
                        // absent.
                        return Join(F(h, {0.25f, 0.75f, 0.5f}), S(h, {1, -2, 3}));
                    }},
                   V4, {"OpImageSampleImplicitLod", "!ConstOffset"}),
        SampleCase("GatherComponent", Frag,
                   {ST::Texture2D, TF::Gather, [uv](H& h) { return Join(uv(h), S(h, {2})); }}, V4,
                   {"OpImageGather %v4float", "%int_2"}),
        SampleCase("GatherOffsets", Frag,
                   {ST::Texture2D, TF::Gather | TF::Offsets,
                    [uv](H& h) {
                        // Four offset pairs, (0, 0), (1, 0), (0, 1) and (1, 1), followed by the
                        // gather component 3. The pairs become one constant array of four
                        // two-component vectors.
                        return Join(uv(h), S(h, {0, 0, 1, 0, 0, 1, 1, 1, 3}));
                    }},
                   V4, {"OpImageGather", "ConstOffsets", "OpConstantComposite %_arr_v2int_uint_4"}),
        SampleCase("DepthCompareImplicit", Frag,
                   {ST::Texture2D | ST::Shadow, TF::None,
                    [](H& h) {
                        // The reference 0.3 follows the coordinates. The absence of Floor shows
                        // that the reference of a plain 2D compare is not quantised, unlike that
                        // of the array row below.
                        return F(h, {0.25f, 0.75f, 0.3f});
                    }},
                   AggregateType::FP32, {"OpImageSampleDrefImplicitLod %float", "!Floor"}),
        SampleCase("DepthCompareExplicit", Frag,
                   {ST::Texture2D | ST::Shadow, TF::LodLevel,
                    [](H& h) {
                        // With a depth compare the reference comes before the level, so 0.3 is
                        // compared and 1.0 selects the level.
                        return F(h, {0.25f, 0.75f, 0.3f, 1.0f});
                    }},
                   AggregateType::FP32, {"OpImageSampleDrefExplicitLod %float", "Lod %float_1", "!Floor"}),
        SampleCase("DepthCompareArrayQuantisesTheReference", Frag,
                   {ST::Texture2D | ST::Array | ST::Shadow, TF::None,
                    [](H& h) {
                        // Coordinates, layer 2 and reference 0.3. The layer is an integer source
                        // but shares the float coordinate vector, so it has to be converted. The
                        // reference is clamped, scaled by 65535 and floored.
                        return Join(F(h, {0.25f, 0.75f}), Join(S(h, {2}), F(h, {0.3f})));
                    }},
                   AggregateType::FP32,
                   {"OpImageSampleDrefImplicitLod %float", "FClamp", "%float_65535", "Floor",
                    "OpConvertSToF %float %int_2"}),
        // Gradients give the level: the compare is an explicit-level one.
        SampleCase("DepthCompareWithGradients", Frag,
                   {ST::Texture2D | ST::Shadow, TF::Derivatives,
                    [](H& h) {
                        // The reference 0.3 comes before the two derivative vectors, so the four
                        // gradient values start at the fourth source.
                        return F(h, {0.25f, 0.75f, 0.3f, 1.0f, 0.0f, 0.0f, 1.0f});
                    }},
                   AggregateType::FP32, {"OpImageSampleDrefExplicitLod %float", "Grad", "!ImplicitLod"}),
        SampleCase("DepthCompareOfAnArrayWithGradients", Vert,
                   {ST::Texture2D | ST::Array | ST::Shadow, TF::Derivatives,
                    [](H& h) {
                        // A layer has no derivative, so the gradients stay at two components each
                        // although the coordinate has three. The absence of OpPhi shows that this
                        // form does not branch and merge as the compare at a level does.
                        return Join(F(h, {0.25f, 0.75f}), Join(S(h, {2}), F(h, {0.3f, 1.0f, 0.0f, 0.0f, 1.0f})));
                    }},
                   AggregateType::FP32, {"OpImageSampleDrefExplicitLod %float", "Grad", "!OpPhi"}),
        SampleCase("DepthGather", Frag,
                   {ST::Texture2D | ST::Shadow, TF::Gather,
                    [](H& h) {
                        // A depth gather returns the compare results of four texels, so its result
                        // is a vector of four where a depth sample gives one float.
                        return F(h, {0.25f, 0.75f, 0.3f});
                    }},
                   V4, {"OpImageDrefGather %v4float"}),
        SampleCase("FetchWithLevel", Frag,
                   {ST::Texture2D, TF::IntCoords | TF::LodLevel,
                    [](H& h) {
                        // Texel position (3, 4) and level 1, all integers. Integers cannot be NaN,
                        // so the check that guards float coordinates must not appear.
                        return S(h, {3, 4, 1});
                    }},
                   V4, {"OpImageFetch %v4float", "Lod %int_1", "!OpIsNan"}),
        SampleCase("FetchMultisampleTakesTheSample", Frag,
                   {ST::Texture2D | ST::Multisample, TF::IntCoords,
                    [](H& h) {
                        // A multisample texture has no levels to choose from, so the third source
                        // is the sample number 2 and goes to the Sample operand.
                        return S(h, {3, 4, 2});
                    }},
                   V4, {"OpImageFetch %v4float", "Sample %int_2", "! Lod"}),
        SampleCase("FetchBuffer", ShaderStage::Compute,
                   {ST::TextureBuffer, TF::IntCoords, [](H& h) { return S(h, {9}); }}, V4,
                   {"OpImageFetch %v4float", "%int_9"}),
        SampleCase("ArrayLayerIsAnInteger", Frag,
                   {ST::Texture2D | ST::Array, TF::None,
                    [](H& h) {
                        // Layer 5 is converted to float and becomes the third coordinate
                        // component, which is why the NaN check works on three booleans and not
                        // two.
                        return Join(F(h, {0.25f, 0.75f}), S(h, {5}));
                    }},
                   V4, {"OpConvertSToF %float %int_5", "OpIsNan %v3bool"}),
        SampleCase("Cube", Frag,
                   {ST::TextureCube, TF::None,
                    [](H& h) {
                        return F(h, {0.1f, 0.2f, 0.3f});
                    }},
                   V4, {"OpImageSampleImplicitLod %v4float"}),
        SampleCase("ThreeDimensional", Frag,
                   {ST::Texture3D, TF::LodLevel,
                    [](H& h) {
                        // Three coordinates and then level 0.0; the level follows the last
                        // coordinate, so its position depends on the texture's dimensions.
                        return F(h, {0.1f, 0.2f, 0.3f, 0.0f});
                    }},
                   V4, {"OpImageSampleExplicitLod %v4float"}),
        SampleCase("OneDimensional", Frag, {ST::Texture1D, TF::None, [](H& h) { return F(h, {0.5f}); }}, V4,
                   {"OpImageSampleImplicitLod %v4float", "OpIsNan %bool"}),
        SampleCase("TwoComponents", Frag, {ST::Texture2D, TF::None, uv, 0b0101},
                   AggregateType::FP32 | AggregateType::Vector2, {"OpVectorShuffle %v2float", " 0 2"}),
        SampleCase("OneComponent", Frag, {ST::Texture2D, TF::None, uv, 0b0100}, AggregateType::FP32,
                   {"OpCompositeExtract %float"}),
        SampleCase("LodQuery", Frag, {ST::Texture2D, TF::None, uv, 1, Format::Unknown, I::Lod},
                   AggregateType::FP32, {"OpImageQueryLod %v2float", "OpCompositeExtract %float"}),
        SampleCase("SizeQuery", Frag,
                   {ST::Texture2D, TF::None, [](H& h) { return S(h, {0}); }, 1, Format::Unknown,
                    I::TextureQuerySize},
                   AggregateType::S32, {"OpImageQuerySizeLod %v2int", "OpCompositeExtract %int"}),
        SampleCase("SizeQueryOfCubeArrayHasThreeComponents", Frag,
                   {ST::TextureCube | ST::Array, TF::None, [](H& h) { return S(h, {0}); }, 2, Format::Unknown,
                    I::TextureQuerySize},
                   AggregateType::S32, {"OpImageQuerySizeLod %v3int"}),
        SampleCase(
            "SizeQueryIndexThreeIsTheLevelCount", Frag,
            {ST::Texture2D, TF::None, [](H& h) { return S(h, {}); }, 3, Format::Unknown, I::TextureQuerySize},
            AggregateType::S32, {"OpImageQueryLevels %int", "!OpImageQuerySizeLod"}),
        SampleCase("SizeQueryBeyondTheComponentsIsOne", Frag,
                   {ST::Texture2D, TF::None, [](H& h) { return S(h, {0}); }, 2, Format::Unknown,
                    I::TextureQuerySize},
                   AggregateType::S32, {"OpImageQuerySizeLod %v2int", "!OpCompositeExtract %int"}),
        SampleCase("SizeQueryOfMultisampleHasNoLevel", Frag,
                   {ST::Texture2D | ST::Multisample, TF::None, [](H& h) { return S(h, {}); }, 0,
                    Format::Unknown, I::TextureQuerySize},
                   AggregateType::S32, {"OpImageQuerySize %v2int"}),
        SampleCase("SizeQueryOfBuffer", ShaderStage::Compute,
                   {ST::TextureBuffer, TF::None, [](H& h) { return S(h, {}); }, 0, Format::Unknown,
                    I::TextureQuerySize},
                   AggregateType::S32, {"OpImageQuerySize %int"}),
        // A buffer or multisample texture has one level and no level query.
        SampleCase("SizeQueryLevelCountOfABufferIsOne", ShaderStage::Compute,
                   {ST::TextureBuffer, TF::None, [](H& h) { return S(h, {}); }, 3, Format::Unknown,
                    I::TextureQuerySize},
                   AggregateType::S32, {"!OpImageQueryLevels"}),
        SampleCase("SizeQueryLevelCountOfMultisampleIsOne", Frag,
                   {ST::Texture2D | ST::Multisample | ST::Array, TF::None, [](H& h) { return S(h, {}); }, 3,
                    Format::Unknown, I::TextureQuerySize},
                   AggregateType::S32, {"!OpImageQueryLevels"}),
        SampleCase("SampleCount", Frag,
                   {ST::Texture2D | ST::Multisample, TF::None, [](H& h) { return S(h, {}); }, 0,
                    Format::Unknown, I::TextureQuerySamples},
                   AggregateType::S32, {"OpImageQuerySamples %int"}),
        {"SeparateSampler",
         Frag,
         [uv](H& h)
         {
             // The texture at binding 1 and the sampler at binding 2 are declared apart, so the
             // module has to join them with OpSampledImage before it can sample. The 2 at the end
             // of the Sample names the sampler's binding.
             ResourceFixtures::AddTexture(h, 1, ST::Texture2D, 1, true);
             ResourceFixtures::AddTexture(h, 2, ST::None);
             KeepSample(h, {ST::Texture2D, TF::None, uv, 0xF, Format::Unknown, I::TextureSample, 2}, V4);
         },
         {"OpSampledImage", "OpTypeSampler"}},
        // A depth compare of a 2D array at a level branches to the soft
        // shadow filter or the plain compare; a combined image and sampler
        // serves only its own block, so each branch makes its own (and, from
        // arrays, non-uniform as the first).
        {"SeparateSamplerDepthCompareOfAnArrayAtALevel",
         Frag,
         [](H& h)
         {
             // This row does not go through SampleCase and so declares the support buffer itself.
             // Of the three combined images one comes from before the branch and one from each
             // side; the nine compares are the total over both sides, and OpPhi merges their
             // results.
             ResourceFixtures::AddSupportBuffer(h);
             ResourceFixtures::AddTexture(h, 1, ST::Texture2D | ST::Array | ST::Shadow, 1, true);
             ResourceFixtures::AddTexture(h, 2, ST::None);
             KeepSample(h,
                        {ST::Texture2D | ST::Array | ST::Shadow, TF::LodLevel,
                         [](H& h) { return Join(F(h, {0.25f, 0.75f}), Join(S(h, {2}), F(h, {0.3f, 0.0f}))); },
                         1, Format::Unknown, I::TextureSample, 2},
                        AggregateType::FP32);
         },
         {"3*OpSampledImage", "9*OpImageSampleDrefExplicitLod", "OpPhi"}},
        {"IndexedSeparateSamplerDepthCompareOfAnArrayAtALevel",
         Frag,
         [](H& h)
         {
             // Off unless a test sets it, as the last row of this table shows. It must be set
             // before generation, when the capabilities are passed on.
             h.HostCapabilities.SupportsNonUniformIndexing = true;
             ResourceFixtures::AddSupportBuffer(h);
             ResourceFixtures::AddTexture(h, 1, ST::Texture2D | ST::Array | ST::Shadow, 4, true);
             ResourceFixtures::AddTexture(h, 2, ST::None, 4);
             // The sources start with texture index 1 and sampler index 3, one for each of the two
             // arrays. Coordinates, layer 2, reference 0.3 and level 0.0 follow as in the row
             // above.
             KeepSample(h,
                        {ST::Texture2D | ST::Array | ST::Shadow, TF::LodLevel,
                         [](H& h)
                         { return Join(S(h, {1, 3}), Join(F(h, {0.25f, 0.75f}), Join(S(h, {2}), F(h, {0.3f, 0.0f})))); },
                         1, Format::Unknown, I::TextureSample, 2},
                        AggregateType::FP32);
         },
         // Two access chains, two loads and three combined images.
         {"3*OpSampledImage", "7* NonUniform"}},
        {"IndexedTextureIsNonUniform",
         Frag,
         [](H& h)
         {
             h.HostCapabilities.SupportsNonUniformIndexing = true;
             ResourceFixtures::AddTexture(h, 1, ST::Texture2D, 4);
             Sample sample{ST::Texture2D, TF::None, [](H& h) {
                               return Join(S(h, {2}), F(h, {0.25f, 0.75f}));
                           }};
             // Sampled twice on purpose: the capability must still be declared once, while the
             // decorations are made for each sample. An access chain and a load per sample give 2
             // * 2 = 4. The space in "4* NonUniform" keeps the ShaderNonUniform capability line
             // out of that count.
             KeepSample(h, sample, V4);
             KeepSample(h, sample, V4);
         },
         {"OpExtension \"SPV_EXT_descriptor_indexing\"", "1*OpCapability ShaderNonUniform",
          "OpCapability SampledImageArrayNonUniformIndexing", "4* NonUniform"}},
        {"IndexedTextureWithoutNonUniformSupport",
         Frag,
         [](H& h)
         {
             // The same array of four with the capability left off. The element is still reached
             // through an access chain, but neither the decoration nor the extension may appear.
             ResourceFixtures::AddTexture(h, 1, ST::Texture2D, 4);
             KeepSample(h,
                        {ST::Texture2D, TF::None,
                         [](H& h) {
                             // Index 2 selects the array element and comes before the coordinates.
                             return Join(S(h, {2}), F(h, {0.25f, 0.75f}));
                         }},
                        V4);
         },
         {"OpAccessChain %_ptr_UniformConstant", "! NonUniform", "!SPV_EXT_descriptor_indexing"}},
    };
}

// Holds no state; it exists to tie the suite's name to its parameter type.
class TextureSamplingCases : public testing::TestWithParam<TextureCase>
{
};

TEST_P(TextureSamplingCases, ProduceValidModulesWithTheInstructions)
{
    const TextureCase& c = GetParam();
    // A new harness for each row, because Build changes it and its definitions are created only
    // once.
    H h(c.Stage);
    c.Build(h);
    // GenerateValid reports an invalid module by itself, and the fragments are checked even then,
    // so one run can show both kinds of failure.
    CheckExpected(h.GenerateValid(), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Textures, TextureSamplingCases, testing::ValuesIn(SamplingCases()),
                         [](const testing::TestParamInfo<TextureCase>& info)
                         { return std::string(info.param.Name); });

// Storage images: loads, stores and atomics in the component type of the
// format.
TextureCase ImageCase(const char* name, Format format, Usage usage, std::function<void(H&)> body,
                      std::vector<std::string> expected)
{
    // These rows all run as compute shaders with a 2D image at binding 1, declared before the body
    // adds operations on it. No support buffer is declared.
    return {name, ShaderStage::Compute,
            [format, usage, body](H& h)
            {
                ResourceFixtures::AddImage(h, 1, ST::Texture2D, format, usage);
                body(h);
            },
            std::move(expected)};
}

// Adds one image operation whose sources are all integer constants: the texel position first, then
// any values. Stores of float values cannot be expressed this way and build their Sample directly.
void ImageOperation(H& h, I inst, Format format, TF flags, std::vector<int> sources, std::int32_t index,
                    AggregateType resultType)
{
    Sample sample{ST::Texture2D, flags,
                  [sources](H& h)
                  {
                      std::vector<H::IAstNode*> nodes;
                      for (int value : sources)
                      {
                          nodes.push_back(h.Const(value));
                      }
                      return nodes;
                  }};
    sample.Index = index;
    sample.ImageFormat = format;
    sample.Inst = inst;
    H::AstOperation* operation = MakeOperation(h, sample);
    // Invalid stands for an operation without a result, such as a store, which is itself the
    // statement. Loads and atomics return a value and are assigned to a local of the given type.
    if (resultType == AggregateType::Invalid)
    {
        h.Add(h.Main(), operation);
    }
    else
    {
        h.Add(h.Main(), h.Assign(h.Local(resultType), operation));
    }
}

// The sources are texel (1, 2) and then the operand 5. Compare-and-swap takes the comparator 5 and
// then the new value 6, but OpAtomicCompareExchange lists the value first, hence "%uint_6
// %uint_5". Increment has no value operand, so "1*%uint_5" accepts the constant's own definition
// line and no use of it.
TextureCase AtomicCase(const char* name, Format format, TF operation, std::vector<int> sources,
                       std::vector<std::string> expected)
{
    // The result's signedness follows the format. The minimum and maximum rows use both formats to
    // tell the signed instructions from the unsigned ones.
    AggregateType type = format == Format::R32Sint ? AggregateType::S32 : AggregateType::U32;
    return ImageCase(
        name, format, Usage::ImageStore,
        [format, operation, sources, type](H& h)
        { ImageOperation(h, I::ImageAtomic, format, operation, sources, 1, type); },
        std::move(expected));
}

std::vector<TextureCase> StorageImageCases()
{
    return {
        ImageCase(
            "LoadUnsigned", Format::R32Uint, Usage::None,
            [](H& h) {
                // Mask 1 keeps the first component only, so one uint is extracted from the
                // four-component read. The format is known here, so the capability for reads
                // without a format must be absent.
                ImageOperation(h, I::ImageLoad, Format::R32Uint, TF::None, {3, 4}, 1, AggregateType::U32);
            },
            {"OpImageRead %v4uint", "None", "OpCompositeExtract %uint", "!StorageImageReadWithoutFormat"}),
        ImageCase(
            "LoadUnknownFormatDeclaresReadWithoutFormatOnce", Format::Unknown, Usage::None,
            [](H& h)
            {
                // Mask 0b11 keeps two components, so the local is a two-component vector. The load
                // after it keeps one; together they give two reads but a single capability
                // declaration.
                ImageOperation(h, I::ImageLoad, Format::Unknown, TF::None, {3, 4}, 0b11,
                               AggregateType::FP32 | AggregateType::Vector2);
                ImageOperation(h, I::ImageLoad, Format::Unknown, TF::None, {5, 6}, 1, AggregateType::FP32);
            },
            {"1*OpCapability StorageImageReadWithoutFormat", "2*OpImageRead %v4float"}),
        ImageCase("StoreFillsMissingComponentsWithZero", Format::R32G32B32A32Float, Usage::ImageStore,
                  [](H& h)
                  {
                      // Two float locals stand for the stored components. The format has four, so
                      // the generator has to add two float zeros, and because the given values are
                      // not constants the zeros in the check can only be the added ones.
                      auto* a = h.Local(AggregateType::FP32);
                      auto* b = h.Local(AggregateType::FP32);
                      Sample sample{ST::Texture2D, TF::None, [a, b](H& h) {
                                        // Texel position (1, 2) followed by just two values. The
                                        // locals are captured as pointers to nodes of the harness
                                        // that the row is built with.
                                        return std::vector<H::IAstNode*>{h.Const(1), h.Const(2), a, b};
                                    }};
                      sample.ImageFormat = Format::R32G32B32A32Float;
                      sample.Inst = I::ImageStore;
                      h.Add(h.Main(), MakeOperation(h, sample));
                  },
                  {"OpImageWrite", "%float_0 %float_0"}),
        ImageCase("StoreUnsigned", Format::R32Uint, Usage::ImageStore,
                  [](H& h) {
                      // Texel (1, 2) and the value 9. The image has one component, but the write
                      // still receives four: 9, 0, 0, 0.
                      ImageOperation(h, I::ImageStore, Format::R32Uint, TF::None, {1, 2, 9}, 0,
                                     AggregateType::Invalid);
                  },
                  {"OpCompositeConstruct %v4uint %uint_9 %uint_0 %uint_0 %uint_0", "OpImageWrite"}),
        AtomicCase("AtomicAdd", Format::R32Uint, TF::Add, {1, 2, 5},
                   {"OpImageTexelPointer", "OpAtomicIAdd %uint"}),
        AtomicCase("AtomicMinUnsigned", Format::R32Uint, TF::Minimum, {1, 2, 5}, {"OpAtomicUMin %uint"}),
        AtomicCase("AtomicMinSigned", Format::R32Sint, TF::Minimum, {1, 2, 5}, {"OpAtomicSMin %int"}),
        AtomicCase("AtomicMaxUnsigned", Format::R32Uint, TF::Maximum, {1, 2, 5}, {"OpAtomicUMax %uint"}),
        AtomicCase("AtomicMaxSigned", Format::R32Sint, TF::Maximum, {1, 2, 5}, {"OpAtomicSMax %int"}),
        AtomicCase("AtomicIncrementReadsButIgnoresTheValue", Format::R32Uint, TF::Increment, {1, 2, 5},
                   {"OpAtomicIIncrement %uint", "1*%uint_5"}),
        AtomicCase("AtomicDecrement", Format::R32Uint, TF::Decrement, {1, 2, 5},
                   {"OpAtomicIDecrement %uint"}),
        AtomicCase("AtomicAnd", Format::R32Uint, TF::BitwiseAnd, {1, 2, 5}, {"OpAtomicAnd %uint"}),
        AtomicCase("AtomicOr", Format::R32Uint, TF::BitwiseOr, {1, 2, 5}, {"OpAtomicOr %uint"}),
        AtomicCase("AtomicXor", Format::R32Uint, TF::BitwiseXor, {1, 2, 5}, {"OpAtomicXor %uint"}),
        AtomicCase("AtomicSwap", Format::R32Sint, TF::Swap, {1, 2, 5}, {"OpAtomicExchange %int"}),
        // (x, y, comparator, value)
        AtomicCase("AtomicCompareAndSwap", Format::R32Uint, TF::CAS, {1, 2, 5, 6},
                   {"OpAtomicCompareExchange %uint", "%uint_6 %uint_5"}),
    };
}

class StorageImageOperations : public testing::TestWithParam<TextureCase>
{
};

TEST_P(StorageImageOperations, ProduceValidModulesWithTheInstructions)
{
    const TextureCase& c = GetParam();
    H h(c.Stage);
    c.Build(h);
    CheckExpected(h.GenerateValid(), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Images, StorageImageOperations, testing::ValuesIn(StorageImageCases()),
                         [](const testing::TestParamInfo<TextureCase>& info)
                         { return std::string(info.param.Name); });

// Operations without a valid form fail the whole generation.
struct TextureErrorCase
{
    // Also serves as the test's name, under the same limits as in TextureCase.
    const char* Name;
    std::function<void(H&)> Build;
    // Compared as a whole with the error's message, so a change to the generator's wording has to
    // be repeated here.
    std::string Message;
};

void PrintTo(const TextureErrorCase& c, std::ostream* os)
{
    *os << c.Name;
}

class TextureInstructionErrors : public testing::TestWithParam<TextureErrorCase>
{
};

TEST_P(TextureInstructionErrors, FailTheGeneration)
{
    const TextureErrorCase& c = GetParam();
    // Every error row runs as a fragment shader.
    H h(ShaderStage::Fragment);
    c.Build(h);
    // Build has already run outside the harness's catch block, so only an error raised by the
    // generation itself can satisfy the row. A generation that succeeds returns a fixed text equal
    // to none of the expected messages.
    EXPECT_EQ(h.GenerationError(), c.Message);
}

std::vector<TextureErrorCase> TextureErrorCases()
{
    // Declares the plain 2D texture that the rows below share. Without it a row could fail for a
    // missing resource instead of the error it is about.
    auto texture = [](H& h) { ResourceFixtures::AddTexture(h, 1, ST::Texture2D); };
    return {
        {"UnknownImageAtomicOperation",
         [](H& h)
         {
             ResourceFixtures::AddImage(h, 1, ST::Texture2D, Format::R32Uint, Usage::ImageStore);
             // The cast makes an operation value that the generator does not accept. 0xA0000
             // shifted right by 16 bits is 0xA, the number the message reports.
             ImageOperation(h, I::ImageAtomic, Format::R32Uint, static_cast<TF>(0xA0000), {1, 2, 5}, 1,
                            AggregateType::U32);
         },
         "Invalid image atomic operation 0xA."},
        {"OffsetFromARunTimeValue",
         [texture](H& h)
         {
             texture(h);
             // A local is not a constant, whatever it holds. Only the first offset component uses
             // it and the second is the constant 1, so one such component is enough to fail the
             // generation.
             auto* offset = h.Local(AggregateType::S32);
             KeepSample(h,
                        {ST::Texture2D, TF::Offset,
                         [offset](H& h) {
                             // The braces build the second list straight from nodes, since S
                             // accepts only integers.
                             return Join(F(h, {0.5f, 0.5f}), {offset, h.Const(1)});
                         }},
                        V4);
         },
         "The texel offset of a texture operation must be a constant."},
        {"GatherComponentFromARunTimeValue",
         [texture](H& h)
         {
             texture(h);
             // The gather component has to be known at generation time in the same way, so a local
             // in its place, after the two coordinates, fails.
             auto* component = h.Local(AggregateType::S32);
             KeepSample(h,
                        {ST::Texture2D, TF::Gather,
                         [component](H& h) {
                             return Join(F(h, {0.5f, 0.5f}), {component});
                         }},
                        V4);
         },
         "The gather component of a texture operation must be a constant."},
        {"EmptyComponentMask",
         [texture](H& h)
         {
             texture(h);
             // The 0 at the end is the component mask. It selects nothing, so no result type could
             // be formed.
             KeepSample(h,
                        {ST::Texture2D, TF::None,
                         [](H& h) {
                             return F(h, {0.5f, 0.5f});
                         },
                         0},
                        AggregateType::FP32);
         },
         "Invalid component mask 0x0."},
        {"LodQueryComponentTwo",
         [texture](H& h)
         {
             texture(h);
             // The Lod query returns two components, numbered 0 and 1, so 2 is the first number
             // out of range.
             KeepSample(h,
                        {ST::Texture2D, TF::None,
                         [](H& h) {
                             return F(h, {0.5f, 0.5f});
                         },
                         2, Format::Unknown, I::Lod},
                        AggregateType::FP32);
         },
         "Lod component index 2 is out of range."},
        {"SizeQueryNegativeComponent",
         [texture](H& h)
         {
             texture(h);
             // Component -1 is an error, whereas a number past the texture's dimensions is
             // accepted and gives 1, as the size query rows and the value test below show.
             KeepSample(h,
                        {ST::Texture2D, TF::None, [](H& h) { return S(h, {0}); }, -1, Format::Unknown,
                         I::TextureQuerySize},
                        AggregateType::S32);
         },
         "Size query component index -1 is out of range."},
    };
}

INSTANTIATE_TEST_SUITE_P(Malformed, TextureInstructionErrors, testing::ValuesIn(TextureErrorCases()),
                         [](const testing::TestParamInfo<TextureErrorCase>& info)
                         { return std::string(info.param.Name); });

// The sampling table only shows that no component is extracted in this case; this test reads the
// number that is stored.
TEST(TextureInstructionValues, SizeBeyondTheComponentsIsOne)
{
    H h(ShaderStage::Fragment);
    ResourceFixtures::AddTexture(h, 1, ST::Texture2D);
    // A 2D size has components 0 and 1, so component 2 lies just past them.
    KeepSample(
        h, {ST::Texture2D, TF::None, [](H& h) { return S(h, {0}); }, 2, Format::Unknown, I::TextureQuerySize},
        AggregateType::S32);
    std::vector<std::uint8_t> bytes = h.Generate();
    // Stops the test on an invalid module, so that the lookups below work on one that can be
    // trusted to have its usual layout.
    ASSERT_EQ(ValidateSpirv(bytes), "");
    GeneratedModule module(bytes);
    // OpStore takes the pointer as operand 0 and the stored value as operand 1. The program has a
    // single assignment, so its store is the first one.
    EXPECT_EQ(module.ConstantValue(module.First(Op::OpStore).Operands[1]), 1u);
}

TEST(TextureInstructionValues, DepthReferenceIsQuantisedToSixteenBits)
{
    // The multiplier is the single-precision value nearest 1/65535.
    H h(ShaderStage::Fragment);
    ResourceFixtures::AddTexture(h, 1, ST::Texture2D | ST::Array | ST::Shadow);
    // An array texture is needed because the reference of a plain 2D compare is not quantised. The
    // layer 0 sits between the coordinates and the reference 0.3.
    KeepSample(h,
               {ST::Texture2D | ST::Array | ST::Shadow, TF::None,
                [](H& h) {
                    return Join(F(h, {0.25f, 0.75f}), Join(S(h, {0}), F(h, {0.3f})));
                }},
               AggregateType::FP32);
    std::vector<std::uint8_t> bytes = h.Generate();
    ASSERT_EQ(ValidateSpirv(bytes), "");
    GeneratedModule module(bytes);
    const GeneratedModule::Instruction& sample = module.First(Op::OpImageSampleDrefImplicitLod);
    // Operands are counted after the result type and result: the sampled image is 0, the
    // coordinate 1 and the reference 2. Following the reference to its definition gives the last
    // step of the quantisation, the multiplication back to the range 0 to 1.
    const GeneratedModule::Instruction& scale = module.Def(sample.Operands[2]);
    // Has to hold before the next check, as operand 1 is the second factor only when the
    // instruction is a multiplication.
    ASSERT_EQ(scale.Opcode, Op::OpFMul);
    // Compared as bits, so no rounding can hide a difference. 0x37800000 is 2^-16, and 1/65535 is
    // larger by a factor of about 1 + 2^-16, which adds 2^(23-16) = 0x80 to the mantissa.
    EXPECT_EQ(module.ConstantValue(scale.Operands[1]), 0x37800080u);
}

} // namespace
