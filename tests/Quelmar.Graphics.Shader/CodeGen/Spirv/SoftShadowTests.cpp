/*
 * Generates small SPIR-V modules and checks two shadow features: the soft filter that replaces
 * some depth compares, and the scaling of one constant-buffer value. For the filter, ShadowModule
 * declares the support buffer and a texture, adds one depth compare, then generates and validates
 * the bytes. GeneratedModule parses them, and the tests walk backwards from an instruction's
 * operand ids to the instructions that define them. The spread tests build their own programs,
 * which load a constant and declare a texture without sampling it. Both features also have cases
 * where the plain code must remain.
 */
#include "GeneratedModule.h"
#include "ResourceFixtures.h"
#include "SpirvTestHarness.h"

#include "support/SpirvTools.h"

#include "Quelmar.Common/Exception.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using AggregateType = SpirvTestHarness::AggregateType;
using I = SpirvTestHarness::IrInstruction;
using H = SpirvTestHarness;
using SK = SpirvTestHarness::StorageKind;
using ST = ResourceFixtures::SamplerType;
using TF = ResourceFixtures::TextureFlags;
using Op = GeneratedModule::Op;
using Instr = GeneratedModule::Instruction;
using Quelmar::Graphics::Shader::ShaderStage;

constexpr ST ShadowArray = ST::Texture2D | ST::Array | ST::Shadow;

// depth compare of the shadow texture at binding 1 into a float local:
// (u, v, layer, reference) and then the extra sources of the flags.
void AddShadowSample(H& h, ST type, TF flags, std::vector<H::IAstNode*> extra)
{
    // The order of the sources is fixed by the type and flags. ShadowArray with Level gives five:
    // 0.25, 0.75, layer 3, reference 0.4 and level 1.0.
    std::vector<H::IAstNode*> sources = {h.ConstF(0.25f), h.ConstF(0.75f)};
    if ((type & ST::Mask) == ST::TextureCube)
    {
        // A cube is addressed by a direction, so it needs a third coordinate ahead of the layer.
        sources.push_back(h.ConstF(0.5f));
    }
    if ((type & ST::Array) != ST::None)
    {
        sources.push_back(h.Const(3));
    }
    sources.push_back(h.ConstF(0.4f));
    sources.insert(sources.end(), extra.begin(), extra.end());
    // The number of sources is known only at run time, and ResourceFixtures::Texture takes an
    // initializer_list, so the node is built here. Binding 1 must stay equal to the one the
    // callers pass to AddTexture.
    auto* operation = h.Info.NodeArena().New<ResourceFixtures::AstTextureOperation>(
        I::TextureSample, type, ResourceFixtures::TextureFormat::Unknown, flags, 0, 1, 0, -1,
        std::span<H::IAstNode* const>(sources.data(), sources.size()),
        static_cast<std::int32_t>(sources.size()));
    operation->Index = 1;
    // One component: a float for depth compares and gathers alike.
    h.Add(h.Main(), h.Assign(h.Local(AggregateType::FP32), operation));
}

// The extra sources are passed as a function because nodes belong to a harness, and this function
// creates its own.
std::vector<std::uint8_t> ShadowModule(ShaderStage stage, ST type, TF flags,
                                       std::vector<H::IAstNode*> (*extra)(H&))
{
    H h(stage);
    ResourceFixtures::AddSupportBuffer(h);
    ResourceFixtures::AddTexture(h, 1, type);
    AddShadowSample(h, type, flags, extra(h));
    std::vector<std::uint8_t> bytes = h.Generate();
    // ASSERT macros need a function returning void, so an invalid module is reported with its
    // disassembly and the bytes are still returned.
    EXPECT_EQ(ValidateSpirv(bytes), "") << DisassembleSpirv(bytes, false);
    return bytes;
}

std::vector<H::IAstNode*> Level(H& h)
{
    return {h.ConstF(1.0f)};
}

std::vector<H::IAstNode*> Nothing(H&)
{
    return {};
}

// Valid only for an OpExtInst, whose operand 0 is the instruction set; callers check the opcode
// first.
std::uint32_t ExtInstNumber(const Instr& instruction)
{
    return instruction.Operands[1];
}

// GLSL.std.450 numbers.
constexpr std::uint32_t SClamp = 45;
constexpr std::uint32_t NClamp = 81;

TEST(SoftShadowSampling, ExplicitLevelDepthCompareOfA2DArrayGoesThroughTheFilter)
{
    GeneratedModule module(ShadowModule(ShaderStage::Fragment, ShadowArray, TF::LodLevel, Level));
    // Blocker search: 8 fetches; filter: 8 compares, plus the plain compare.
    EXPECT_EQ(module.All(Op::OpImageFetch).size(), 8u);
    EXPECT_EQ(module.All(Op::OpImageSampleDrefExplicitLod).size(), 9u);
    // Exactly one phi is required because the lookup by First below takes it as the point where
    // the soft and plain results meet.
    ASSERT_EQ(module.All(Op::OpPhi).size(), 1u);

    // The branch tests pcss.x > 0: component 0 of support-buffer member 9.
    const Instr& branch = module.First(Op::OpBranchConditional);
    // The operands of OpBranchConditional are the condition, the true label and the false label.
    const Instr& condition = module.Def(branch.Operands[0]);
    // An ordered comparison is false when an operand is NaN, so a NaN in pcss.x also takes the
    // plain edge.
    ASSERT_EQ(condition.Opcode, Op::OpFOrdGreaterThan);
    const Instr& x = module.Def(condition.Operands[0]);
    ASSERT_EQ(x.Opcode, Op::OpCompositeExtract);
    EXPECT_EQ(x.Operands[1], 0u);
    // The inner Def is the load of the whole vector and its operand 0 is the pointer. In the
    // access chain, operand 0 is the base and operand 1 the member index.
    const Instr& pcss = module.Def(module.Def(x.Operands[0]).Operands[0]);
    ASSERT_EQ(pcss.Opcode, Op::OpAccessChain);
    EXPECT_EQ(module.ConstantValue(pcss.Operands[1]), 9u);
    // Constants are compared by their bits, and 0.0f has all bits zero.
    EXPECT_EQ(module.ConstantValue(condition.Operands[1]), 0u);

    // pcss.x = 0 takes the false edge, whose value is the plain explicit-level
    // compare at the original coordinates.
    const Instr& phi = module.First(Op::OpPhi);
    std::uint32_t plainLabel = branch.Operands[2];
    // OpPhi operands: (value, parent) pairs.
    ASSERT_EQ(phi.Operands.size(), 4u);
    // The false label can be a parent only if that block itself jumps to the merge block, with no
    // other block between them.
    ASSERT_TRUE(phi.Operands[1] == plainLabel || phi.Operands[3] == plainLabel);
    // SPIR-V leaves the order of the pairs open, so both are accepted. If operand 1 is the plain
    // label, the plain value is operand 0 and the soft value operand 2.
    bool plainFirst = phi.Operands[1] == plainLabel;
    const Instr& plain = module.Def(phi.Operands[plainFirst ? 0 : 2]);
    ASSERT_EQ(plain.Opcode, Op::OpImageSampleDrefExplicitLod);
    EXPECT_EQ(module.Def(plain.Operands[1]).Opcode, Op::OpSelect); // the NaN-checked coordinates

    // The soft result is the mean of the taps.
    const Instr& soft = module.Def(phi.Operands[plainFirst ? 2 : 0]);
    ASSERT_EQ(soft.Opcode, Op::OpFMul);
    // Eight taps are averaged by multiplying their sum by 1/8 = 0.125.
    EXPECT_EQ(module.ConstantValue(soft.Operands[1]), std::bit_cast<std::uint32_t>(0.125f));
}

// A fetch takes integer texel coordinates and no sampler, so no wrap mode brings a stray
// coordinate back into the image; the clamps have to do it.
TEST(SoftShadowSampling, BlockerFetchesClampEveryCoordinateToTheImage)
{
    GeneratedModule module(ShadowModule(ShaderStage::Fragment, ShadowArray, TF::LodLevel, Level));
    // All bounds are compared with this query's id, so they must derive from the first size query
    // in the module.
    const Instr& size = module.First(Op::OpImageQuerySizeLod);

    // max = a component (or the x/y pair) of the size minus one.
    auto isSizeMinusOne = [&](std::uint32_t id, bool pair)
    {
        const Instr& sub = module.Def(id);
        if (sub.Opcode != Op::OpISub)
        {
            return false;
        }
        // The size of an array image is (width, height, layers). The x/y bound comes from a
        // shuffle of it, and the layer bound from component 2.
        const Instr& of = module.Def(sub.Operands[0]);
        if (pair)
        {
            return of.Opcode == Op::OpVectorShuffle && of.Operands[0] == size.Id;
        }
        return of.Opcode == Op::OpCompositeExtract && of.Operands[0] == size.Id && of.Operands[1] == 2 &&
               module.ConstantValue(sub.Operands[1]) == 1u;
    };
    auto clampedTo = [&](std::uint32_t id, bool pair)
    {
        // The opcode is tested before any operand is read, so an id defined by another kind of
        // instruction gives false.
        const Instr& clamp = module.Def(id);
        // OpExtInst: set, instruction, x, min, max.
        return clamp.Opcode == Op::OpExtInst && ExtInstNumber(clamp) == SClamp &&
               isSizeMinusOne(clamp.Operands[4], pair);
    };

    std::vector<const Instr*> fetches = module.All(Op::OpImageFetch);
    ASSERT_EQ(fetches.size(), 8u);
    for (const Instr* fetch : fetches)
    {
        const Instr& coordinates = module.Def(fetch->Operands[1]);
        ASSERT_EQ(coordinates.Opcode, Op::OpCompositeConstruct);
        ASSERT_EQ(coordinates.Operands.size(), 3u);
        for (int axis = 0; axis < 2; axis++)
        {
            // x and y are extracted from one clamped pair, whereas the layer is clamped as a
            // scalar of its own.
            const Instr& component = module.Def(coordinates.Operands[axis]);
            ASSERT_EQ(component.Opcode, Op::OpCompositeExtract);
            EXPECT_TRUE(clampedTo(component.Operands[0], true)) << "axis " << axis;
        }
        EXPECT_TRUE(clampedTo(coordinates.Operands[2], false)) << "layer";
        // Level 0 of the image.
        EXPECT_EQ(fetch->Operands[2], 2u);
        // Operand 2 is the image-operands mask, where 2 is the Lod bit, so operand 3 holds the
        // level.
        EXPECT_EQ(module.ConstantValue(fetch->Operands[3]), 0u);
    }
}

// A guest coordinate far outside the texture (1e10, an infinity) or a layer
// register near 2^31 makes a float that no 32-bit integer holds; converting
// it has no defined result. Every float the filter turns into a texel index
// is bounded to the image first, by a clamp that also takes NaN to 0.
TEST(SoftShadowSampling, BlockerTexelsAreBoundedBeforeTheyBecomeIntegers)
{
    GeneratedModule module(ShadowModule(ShaderStage::Fragment, ShadowArray, TF::LodLevel, Level));
    std::vector<const Instr*> conversions = module.All(Op::OpConvertFToS);
    // One per blocker tap, and the layer.
    ASSERT_EQ(conversions.size(), 9u);
    for (const Instr* conversion : conversions)
    {
        const Instr& bounded = module.Def(conversion->Operands[0]);
        ASSERT_EQ(bounded.Opcode, Op::OpExtInst);
        EXPECT_EQ(ExtInstNumber(bounded), NClamp);
        // OpExtInst: set, instruction, x, min, max; the maximum is the last
        // texel (size - 1) as a float.
        const Instr& maximum = module.Def(bounded.Operands[4]);
        ASSERT_EQ(maximum.Opcode, Op::OpConvertSToF);
        EXPECT_EQ(module.Def(maximum.Operands[0]).Opcode, Op::OpISub);
    }
}

// Implicit levels need derivatives, which a vertex shader lacks. The same flags in a fragment
// shader stay plain, as the case ImplicitLevelInFragment checks.
TEST(SoftShadowSampling, ImplicitLevelOutsideFragmentShadersAlsoFilters)
{
    GeneratedModule module(ShadowModule(ShaderStage::Vertex, ShadowArray, TF::None, Nothing));
    EXPECT_EQ(module.All(Op::OpPhi).size(), 1u);
    EXPECT_EQ(module.All(Op::OpImageFetch).size(), 8u);
}

// Extra has to supply the sources that Flags call for: one for a level or a bias, three for a
// level with a 2D offset, none for a gather.
struct PlainCase
{
    // Also used as the test name suffix, so it must be unique in the suite and contain only
    // letters and digits.
    const char* Name;
    ShaderStage Stage;
    ST Type;
    TF Flags;
    std::vector<H::IAstNode*> (*Extra)(H&);
};

void PrintTo(const PlainCase& c, std::ostream* os)
{
    *os << c.Name;
}

class SoftShadowNotTaken : public testing::TestWithParam<PlainCase>
{
};

// The phi and the fetches occur only with the filter in these programs, so the absence of both
// shows that the compare was left alone.
TEST_P(SoftShadowNotTaken, OtherDepthComparesStayPlain)
{
    const PlainCase& c = GetParam();
    GeneratedModule module(ShadowModule(c.Stage, c.Type, c.Flags, c.Extra));
    EXPECT_TRUE(module.All(Op::OpPhi).empty());
    EXPECT_TRUE(module.All(Op::OpImageFetch).empty());
}

// Each case departs from the filtered call, a fragment compare on ShadowArray with LodLevel, in
// its type or its flags, so a failure points at one condition.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoftShadowNotTaken,
    testing::Values(
        PlainCase{"ImplicitLevelInFragment", ShaderStage::Fragment, ShadowArray, TF::None, Nothing},
        PlainCase{"Bias", ShaderStage::Fragment, ShadowArray, TF::LodBias, Level},
        PlainCase{"LevelAndOffset", ShaderStage::Fragment, ShadowArray, TF::LodLevel | TF::Offset,
                  [](H& h) {
                      // The level comes first, then the two offset components. The vector type is
                      // spelled out because a lambda cannot deduce its return type from a braced
                      // list.
                      return std::vector<H::IAstNode*>{h.ConstF(1.0f), h.Const(1), h.Const(1)};
                  }},
        PlainCase{"NotAnArray", ShaderStage::Fragment, ST::Texture2D | ST::Shadow, TF::LodLevel, Level},
        PlainCase{"CubeArray", ShaderStage::Fragment, ST::TextureCube | ST::Array | ST::Shadow, TF::LodLevel,
                  Level},
        PlainCase{"Gather", ShaderStage::Fragment, ShadowArray, TF::Gather, Nothing}),
    [](const testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.Name); });

// Builds the same program as ShadowModule but without the support buffer. Generation must throw,
// not fall back silently to the plain compare.
TEST(SoftShadowSampling, MissingSupportBufferFailsTheGeneration)
{
    H h(ShaderStage::Fragment);
    ResourceFixtures::AddTexture(h, 1, ShadowArray);
    AddShadowSample(h, ShadowArray, TF::LodLevel, Level(h));
    EXPECT_THROW(h.Generate(), Quelmar::Common::KeyNotFoundException);
}

// Shadow spread: one recognised constant-buffer value is scaled by
// shadow_spread.x.
struct SpreadCase
{
    const char* Name;
    ShaderStage Stage;
    // The buffer is recognised by its name: "fp_c4" at the same binding 1 is not scaled.
    const char* BufferName;
    // Counts vectors of 16 bytes, so element 56 starts at byte 896, and its component 1 is at byte
    // 900.
    std::int32_t Element;
    std::int32_t Component;
    // The texture is only declared, never sampled; its declaration alone decides whether the value
    // is scaled.
    ST TextureType;
    bool Scaled;
};

void PrintTo(const SpreadCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ShadowSpread : public testing::TestWithParam<SpreadCase>
{
};

TEST_P(ShadowSpread, ScalesOnlyTheRecognisedValue)
{
    const SpreadCase& c = GetParam();
    H h(c.Stage);
    ResourceFixtures::AddSupportBuffer(h);
    ResourceFixtures::AddConstantBuffer(h, 1, c.BufferName);
    ResourceFixtures::AddTexture(h, 2, c.TextureType);
    // The load's sources are the binding, field 0 ("data"), the element and the component.
    h.Add(h.Main(), h.Assign(h.Local(AggregateType::FP32),
                             h.Op(I::Load, {h.Const(1), h.Const(0), h.Const(c.Element), h.Const(c.Component)},
                                  SK::ConstantBuffer)));
    std::vector<std::uint8_t> bytes = h.Generate();
    ASSERT_EQ(ValidateSpirv(bytes), "");
    GeneratedModule module(bytes);
    // The program itself multiplies nothing, so an OpFMul can only come from the spread.
    std::vector<const Instr*> multiplies = module.All(Op::OpFMul);
    if (!c.Scaled)
    {
        EXPECT_TRUE(multiplies.empty());
        return;
    }
    ASSERT_EQ(multiplies.size(), 1u);
    // value * component 0 of support-buffer member 10, stored as the result.
    const Instr& multiply = *multiplies[0];
    EXPECT_EQ(module.Def(multiply.Operands[0]).Opcode, Op::OpLoad);
    const Instr& factor = module.Def(multiply.Operands[1]);
    ASSERT_EQ(factor.Opcode, Op::OpCompositeExtract);
    EXPECT_EQ(factor.Operands[1], 0u);
    const Instr& member = module.Def(module.Def(factor.Operands[0]).Operands[0]);
    ASSERT_EQ(member.Opcode, Op::OpAccessChain);
    EXPECT_EQ(module.ConstantValue(member.Operands[1]), 10u);
    // Operand 1 of a store is the stored value, so this proves that the scaled number, not the raw
    // load, reaches the local.
    EXPECT_EQ(module.First(Op::OpStore).Operands[1], multiply.Id);
}

// Only components 0 and 1 of element 56 in "fp_c1" are scaled, and only in a fragment shader that
// declares a 2D array shadow texture, multisampled or not.
INSTANTIATE_TEST_SUITE_P(
    Conditions, ShadowSpread,
    testing::Values(SpreadCase{"ComponentX", ShaderStage::Fragment, "fp_c1", 56, 0, ShadowArray, true},
                    SpreadCase{"ComponentY", ShaderStage::Fragment, "fp_c1", 56, 1, ShadowArray, true},
                    SpreadCase{"ComponentZ", ShaderStage::Fragment, "fp_c1", 56, 2, ShadowArray, false},
                    SpreadCase{"OtherElement", ShaderStage::Fragment, "fp_c1", 55, 0, ShadowArray, false},
                    SpreadCase{"GuestBufferFour", ShaderStage::Fragment, "fp_c4", 56, 0, ShadowArray, false},
                    SpreadCase{"VertexShader", ShaderStage::Vertex, "vp_c1", 56, 0, ShadowArray, false},
                    SpreadCase{"NoArrayShadowTexture", ShaderStage::Fragment, "fp_c1", 56, 0,
                               ST::Texture2D | ST::Shadow, false},
                    SpreadCase{"MultisampleArrayShadowCounts", ShaderStage::Fragment, "fp_c1", 56, 0,
                               ShadowArray | ST::Multisample, true}),
    [](const testing::TestParamInfo<SpreadCase>& info) { return std::string(info.param.Name); });

TEST(ShadowSpreadConditions, NonConstantAddressIsNotRecognised)
{
    H h(ShaderStage::Fragment);
    ResourceFixtures::AddSupportBuffer(h);
    ResourceFixtures::AddConstantBuffer(h, 1, "fp_c1");
    ResourceFixtures::AddTexture(h, 2, ShadowArray);
    // The local holds 56, so at run time the load reads the very value that is scaled elsewhere.
    // The element is not a constant node in the load, however, so no multiply may appear.
    auto* element = h.Local(AggregateType::S32);
    h.Add(h.Main(), h.Assign(element, h.Const(56)));
    h.Add(h.Main(),
          h.Assign(h.Local(AggregateType::FP32),
                   h.Op(I::Load, {h.Const(1), h.Const(0), element, h.Const(0)}, SK::ConstantBuffer)));
    EXPECT_EQ(CountLines(h.GenerateValid(), "OpFMul"), 0);
}

} // namespace
