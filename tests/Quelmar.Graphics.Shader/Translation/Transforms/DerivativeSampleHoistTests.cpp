#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/StageProgram.h"

#include "../../Instructions/AttributeWords.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/BasicBlock.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Function.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using Instructions::InstEmit;
using KorvaneTest::Encode;
using KorvaneTest::GuestWordEncoder;
using namespace KorvaneTest::AttributeWords;

constexpr std::uint32_t TextureHandle = 0x10;

struct HoistCase
{
    std::string Name;
    ShaderStage Stage;
    // The texture instruction: coordinates from R0, further sources from
    // R4, results to R8. It runs where P0 holds.
    GuestWordEncoder Texture;
    bool RunsInEveryPixel;
};

void PrintTo(const HoistCase& c, std::ostream* out)
{
    *out << c.Name;
}

GuestWordEncoder Tex(std::uint32_t lodMode)
{
    return Encode(&InstEmit::Tex)
        .Rd(8)
        .Ra(0)
        .Rb(4)
        .Bits(28, 3, 2)
        .Bits(31, 4, 0xF)
        .Bits(36, 13, TextureHandle)
        .Bits(55, 3, lodMode);
}

std::vector<HoistCase> Cases()
{
    const GuestWordEncoder tmml =
        Encode(&InstEmit::Tmml).Rd(8).Ra(0).Bits(28, 3, 2).Bits(31, 4, 0x3).Bits(36, 13, TextureHandle);
    // The handle in R4 comes from an attribute: nothing names its binding.
    const GuestWordEncoder bindless = Encode(&InstEmit::TexB).Rd(8).Ra(0).Rb(4).Bits(28, 3, 2).Bits(31, 4, 0xF);
    return {
        {"ImplicitLevel", ShaderStage::Fragment, Tex(0), true},
        {"Bias", ShaderStage::Fragment, Tex(2), true},
        {"LevelQuery", ShaderStage::Fragment, tmml, true},
        {"Compact", ShaderStage::Fragment,
         Encode(&InstEmit::Texs).Rd(8).Ra(0).Rb(1).Rd2(10).Bits(36, 13, TextureHandle).Bits(50, 3, 4).Bits(53, 4, 1),
         true},
        {"LevelZero", ShaderStage::Fragment, Tex(1), false},
        {"ExplicitLevel", ShaderStage::Fragment, Tex(3), false},
        {"Bindless", ShaderStage::Fragment, bindless, false},
        {"VertexStage", ShaderStage::Vertex, Tex(0), false},
    };
}

// Whether the block runs only where the branch that ends its one
// predecessor does not skip it.
bool IsConditional(const BasicBlock& block)
{
    if (block.Predecessors.size() != 1)
    {
        return false;
    }
    const auto* branch = NodeCast<Operation>(block.Predecessors[0]->GetLastOp());
    return branch && (branch->Inst == Instruction::BranchIfFalse || branch->Inst == Instruction::BranchIfTrue);
}

class DerivativeSampleHoistTest : public ::testing::TestWithParam<HoistCase>
{
};

// A predicated sample whose level comes from the quad runs in every pixel,
// so every pixel of a quad that diverges on the predicate gives it its
// coordinates, as on the guest; one with an explicit level, or whose
// texture a pixel that skips it could name out of range, stays behind its
// predicate.
TEST_P(DerivativeSampleHoistTest, QuadLevelSamplesLeaveTheirPredicate)
{
    const HoistCase& c = GetParam();
    const bool fragment = c.Stage == ShaderStage::Fragment;
    auto input = [&](std::uint32_t rd, std::uint32_t offset)
    { return fragment ? Ipa(rd, offset) : Ald(rd, offset); };
    std::vector<std::uint64_t> code = {
        input(0, 0x80),
        input(1, 0x84),
        input(4, 0x88),
        // P0 = R0 > R1.
        Encode(&InstEmit::FsetpR).DestPred(0).DestPredInv(7).Ra(0).Rb(1).SrcPred(7).Bits(48, 4, 4),
        GuestWordEncoder(c.Texture).Guard(0),
    };
    if (fragment)
    {
        // Colour target 0 is R0-R3.
        for (std::uint32_t r = 0; r < 4; ++r)
        {
            code.push_back(Encode(&InstEmit::MovR).Rd(r).Rb(8 + r));
        }
    }
    else
    {
        code.push_back(Ast(8, 0x70, 4));
    }
    KorvaneTest::FakeGpuAccessor accessor;
    accessor.SetCodeWords(KorvaneTest::StageProgramWords(c.Stage, code));
    accessor.SamplerTypes[TextureHandle] = SamplerType::Texture2D;
    auto context = Translator::DecodeShader(0, accessor,
                                            TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::None});
    TranslatedIr ir = context->TranslateToIr(false);
    Quelmar::Common::ArenaScope scope(context->Arena());

    // TMML queries once per result.
    std::int32_t samples = 0;
    for (const BasicBlock* block : ir.Functions.at(0)->Blocks)
    {
        for (INode* node : block->Operations)
        {
            if (NodeCast<TextureOperation>(node))
            {
                samples++;
                EXPECT_EQ(!IsConditional(*block), c.RunsInEveryPixel);
            }
        }
    }
    EXPECT_GT(samples, 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, DerivativeSampleHoistTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HoistCase>& info) { return info.param.Name; });

} // namespace
