/*
 * Runs the code emitted at the return of a fragment program and compares its outputs with a model
 * of what the guest's registers should produce. SetUp turns a parameter case into a program header
 * and render target types, and Emit decodes and emits the program afresh under the current
 * graphics state. The tests then preset registers in an interpreter, run the flat operation list
 * and look at the stored outputs or at whether the fragment was discarded. A last test translates
 * the same programs to SPIR-V and GLSL and validates the text or binary. State changes must come
 * before Emit, because they are built into the code.
 */
#include "support/FakeGpuAccessor.h"
#include "support/IrInterpreter.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/TranslationFlags.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using KorvaneTest::IrInterpreter;

namespace
{

// Registers hold raw 32-bit words, so floats are passed and compared as bit patterns. That keeps
// -0.0 apart from 0.0 and lets NaN values be compared at all.
std::uint32_t Bits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// A fragment program that only exits, run with guest registers preset: what
// the return epilogue writes must be what the guest's output registers hold,
// as the render targets' types see them.
struct FragmentCase
{
    const char* Name;
    // Four bits per target, bit 4 * t + component. 0xA05 enables x and z of target 0 and y and w
    // of target 2.
    std::uint32_t TargetMask;
    bool OutputsSampleMask = false;
    bool OutputsDepth = false;
    // Targets with an integer type.
    std::uint32_t IntegerTargets = 0;
};

// gtest finds this overload by argument-dependent lookup and prints the case's name in messages
// instead of the bytes of the struct.
void PrintTo(const FragmentCase& c, std::ostream* os)
{
    *os << c.Name;
}

// The value a float render target receives from a register.
std::uint32_t FloatTargetModel(std::uint32_t bits)
{
    float value = std::bit_cast<float>(bits);
    // NaN has to be handled first. fmax returns its other operand for a NaN, which would turn it
    // into -1.0e30f instead of 0.
    if (std::isnan(value))
    {
        return 0;
    }
    // Infinities end up at the bounds, so +infinity and 1.0e31f both give 1.0e30f. Values inside
    // the range, denormals and -0.0 included, keep their bits.
    return Bits(std::fmin(std::fmax(value, -1.0e30f), 1.0e30f));
}

// Holds one emission of the parameter's program at a time. Emit returns a reference into codes_,
// so a list obtained from it must not be used after the next Emit or Release.
class FragmentEpilogueTest : public ::testing::TestWithParam<FragmentCase>
{
protected:
    KorvaneTest::FakeGpuAccessor accessor_;
    std::unique_ptr<TranslatorContext> context_;
    std::unique_ptr<Quelmar::Common::ArenaScope> scope_;
    std::unique_ptr<ResourceManager> resources_;
    std::vector<Translator::FunctionCode> codes_;

    ~FragmentEpilogueTest() override { Release(); }

    // Drops the previous emission, its scope ending before its arena.
    void Release()
    {
        // Released in the reverse order of creation. context_ goes last because scope_ was opened
        // over the arena it owns.
        codes_.clear();
        resources_.reset();
        scope_.reset();
        context_.reset();
    }

    void SetUp() override
    {
        const FragmentCase& c = GetParam();
        std::uint32_t header[20] = {};
        // The header carries the stage from bit 10 of word 0, the colour mask in word 18, and the
        // sample mask and depth flags in bits 0 and 1 of word 19. The instruction list passed
        // below is empty.
        header[0] = static_cast<std::uint32_t>(ShaderStage::Fragment) << 10;
        header[18] = c.TargetMask;
        header[19] = (c.OutputsSampleMask ? 1u : 0u) | (c.OutputsDepth ? 2u : 0u);
        accessor_.SetCodeWords(KorvaneTest::GraphicsProgramWords(header, {}));
        for (std::int32_t t = 0; t < 8; t++)
        {
            // Integer targets alternate by index so that both signs are covered: odd ones are
            // Uint, even ones Sint. The mask 0xA6 selects targets 1, 2, 5 and 7, of which only
            // target 2 is Sint.
            accessor_.GraphicsState.FragmentOutputTypes[t] =
                (c.IntegerTargets >> t) & 1 ? (t & 1 ? AttributeType::Uint : AttributeType::Sint) : AttributeType::Float;
        }
    }

    // Decodes and emits the program; its main function's flat code.
    const std::vector<Operation*>& Emit()
    {
        Release();
        // Decoding starts over on each call, so the new context picks up whatever the test has
        // just put into accessor_.GraphicsState.
        context_ = Translator::DecodeShader(0, accessor_,
                                            TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::None});
        scope_ = std::make_unique<Quelmar::Common::ArenaScope>(context_->Arena());
        resources_ = context_->CreateResourceManager(false);
        codes_ = Translator::EmitShader(*context_, *resources_, context_->Program, false, true);
        return codes_.at(0).Code;
    }
};

// Register values at the edges of what a float target takes.
const std::uint32_t EdgeValues[] = {
    Bits(0.5f),
    Bits(-0.0f),
    Bits(std::numeric_limits<float>::quiet_NaN()),
    0xFFC00001u, // negative NaN with payload
    Bits(std::numeric_limits<float>::infinity()),
    Bits(-std::numeric_limits<float>::infinity()),
    Bits(1.0e31f),
    Bits(-1.0e31f),
    Bits(1.0e30f),
    Bits(std::numeric_limits<float>::denorm_min()),
    0x80000000u + 7u,
    0x7F7FFFFFu,
};

TEST_P(FragmentEpilogueTest, OutputsFollowTheRegistersOfEnabledTargets)
{
    const FragmentCase& c = GetParam();
    // The registers below put NaN, infinities and other edge values into alpha as well. Only a
    // test that passes everything lets each run get as far as the outputs.
    accessor_.GraphicsState.AlphaTestCompare = AlphaTestOp::Always;
    const std::vector<Operation*>& code = Emit();
    std::int32_t depthRegister = context_->GetDepthRegister();

    // One run for each edge value, so that over the whole loop a register holds each of them once.
    for (std::size_t shift = 0; shift < std::size(EdgeValues); shift++)
    {
        IrInterpreter interpreter;
        // The registers hold the edge values, rotated on each run, so a
        // component read from the wrong register shows.
        for (std::int32_t r = 0; r < 40; r++)
        {
            interpreter.SetGpr(r, EdgeValues[(shift + static_cast<std::size_t>(r)) % std::size(EdgeValues)]);
        }
        interpreter.RunOperations(code);
        ASSERT_FALSE(interpreter.Discarded());

        // First register of the next enabled target. It moves only past targets with at least one
        // component written.
        std::int32_t base = 0;
        for (std::uint32_t t = 0; t < 8; t++)
        {
            for (std::uint32_t component = 0; component < 4; component++)
            {
                IrInterpreter::IoKey key{StorageKind::Output, IoVariable::FragmentOutputColor, {t, component}};
                bool enabled = (c.TargetMask >> (4 * t + component)) & 1;
                auto it = interpreter.IoValues().find(key);
                if (!enabled)
                {
                    // A disabled component must have no store at all, not even one of zero.
                    EXPECT_TRUE(it == interpreter.IoValues().end()) << "target " << t << "." << component;
                    continue;
                }
                ASSERT_TRUE(it != interpreter.IoValues().end()) << "target " << t << "." << component;
                // The component is added to the base whether or not the ones before it are
                // enabled. With mask 0xA05 target 0 reads R0 and R2, target 1 takes nothing, and
                // target 2 reads R5 and R7.
                std::uint32_t reg = interpreter.Gpr(base + static_cast<std::int32_t>(component));
                // Integer targets take the register's word unchanged, even where it would be a NaN
                // as a float.
                std::uint32_t expected = (c.IntegerTargets >> t) & 1 ? reg : FloatTargetModel(reg);
                EXPECT_EQ(static_cast<std::uint32_t>(it->second), expected)
                    << "target " << t << "." << component << " from R" << base + static_cast<std::int32_t>(component);
            }
            if ((c.TargetMask >> (4 * t)) & 0xF)
            {
                base += 4;
            }
        }
        IrInterpreter::IoKey depth{StorageKind::Output, IoVariable::FragmentOutputDepth, {}};
        auto it = interpreter.IoValues().find(depth);
        if (c.OutputsDepth)
        {
            // Stops here if the depth was not stored, since the iterator is dereferenced below.
            ASSERT_TRUE(it != interpreter.IoValues().end());
            // The depth follows the colour registers and the sample mask.
            EXPECT_EQ(depthRegister, base + (c.OutputsSampleMask ? 1 : 0) + 1);
            // The depth is compared as a raw word, without the clamp or the NaN replacement of the
            // float colour targets.
            EXPECT_EQ(static_cast<std::uint32_t>(it->second), interpreter.Gpr(depthRegister));
        }
        else
        {
            EXPECT_TRUE(it == interpreter.IoValues().end());
        }
    }
}

TEST_P(FragmentEpilogueTest, AlphaTestKeepsTheFragmentsTheComparisonPasses)
{
    const FragmentCase& c = GetParam();
    struct Op
    {
        AlphaTestOp Op;
        // The host's own comparison is the model. Alpha is the left operand and the reference the
        // right one, which matters for the four ordered operators.
        bool (*Passes)(float alpha, float reference);
    };
    const Op ops[] = {
        {AlphaTestOp::Never, [](float, float) { return false; }},
        {AlphaTestOp::Less, [](float a, float r) { return a < r; }},
        {AlphaTestOp::Equal, [](float a, float r) { return a == r; }},
        {AlphaTestOp::LessOrEqual, [](float a, float r) { return a <= r; }},
        {AlphaTestOp::Greater, [](float a, float r) { return a > r; }},
        {AlphaTestOp::NotEqual, [](float a, float r) { return a != r; }},
        {AlphaTestOp::GreaterOrEqual, [](float a, float r) { return a >= r; }},
        {AlphaTestOp::Always, [](float, float) { return true; }},
    };
    // Values below, equal to and above both references. -0.0 must compare equal to 0.0 although
    // its bits differ, and 2.0 shows how an alpha above 1 is treated.
    const float alphas[] = {0.0f, 0.25f, 0.5f, 1.0f, -0.0f, 2.0f};
    for (const Op& op : ops)
    {
        for (float reference : {0.0f, 0.5f})
        {
            accessor_.GraphicsState.AlphaTestCompare = op.Op;
            accessor_.GraphicsState.AlphaTestReference = reference;
            // The operator and the reference are part of the emitted code, so each pair needs a
            // new emission. The alphas are run-time values and share one.
            const std::vector<Operation*>& code = Emit();
            for (float alpha : alphas)
            {
                IrInterpreter interpreter;
                for (std::int32_t r = 0; r < 40; r++)
                {
                    // The other registers hold a value that is not among the alphas, so a test
                    // reading the wrong register shows. With Less and 0.5, an alpha of 0.25 passes
                    // while 0.75 would not.
                    interpreter.SetGpr(r, Bits(0.75f));
                }
                // Target 0 comes first in the registers, so its alpha is R3 whenever it is
                // written.
                interpreter.SetGpr(3, Bits(alpha));
                interpreter.RunOperations(code);
                // Without target 0's alpha there is nothing to test, except
                // that Never discards everything.
                bool tested = (c.TargetMask & 0x8) != 0 || op.Op == AlphaTestOp::Never;
                bool kept = tested ? op.Passes(alpha, reference) : true;
                EXPECT_EQ(interpreter.Discarded(), !kept)
                    << "op " << static_cast<int>(op.Op) << " alpha " << alpha << " reference " << reference;
            }
        }
    }
}

TEST_P(FragmentEpilogueTest, TranslatesToValidCode)
{
    // Covers a program that ends in a discard, one with a comparison and a branch, and one that
    // keeps every fragment as far as the alpha test goes.
    for (AlphaTestOp op : {AlphaTestOp::Never, AlphaTestOp::Less, AlphaTestOp::Always})
    {
        for (TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
        {
            accessor_.GraphicsState.AlphaTestCompare = op;
            // Dithered alpha to coverage is switched on for all three operators, unlike in the
            // interpreter tests above, which leave both flags as they are.
            accessor_.GraphicsState.AlphaToCoverageEnable = true;
            accessor_.GraphicsState.AlphaToCoverageDitherEnable = true;
            auto context = Translator::DecodeShader(
                0, accessor_,
                TranslationOptions{language, language == TargetLanguage::Spirv ? 1 : 0, TranslationFlags::None});
            ShaderProgram program = context->Translate(false);
            EXPECT_EQ(KorvaneTest::ValidateProgram(program, "frag"), "");
        }
    }
}

// Each case runs through all three tests above. LastTargetOnlyInteger enables x and w of target 7,
// which read R0 and R3 because no earlier target takes registers. DepthAndSampleMaskWithoutColour
// has no colour registers, so its depth is in R2. The last argument turns Name into part of the
// test's name, where gtest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Headers, FragmentEpilogueTest,
    ::testing::Values(FragmentCase{"TargetZeroOnly", 0xF}, FragmentCase{"AlphaOnly", 0x8},
                      FragmentCase{"ColourWithoutAlpha", 0x7},
                      // Target 1 skipped, target 2 partly written: its
                      // components keep their places in a group of four.
                      FragmentCase{"GapsAndPartialTargets", 0xA05, false, true},
                      FragmentCase{"AllTargetsMixedTypes", 0xFFFFFFFF, true, true, 0xA6},
                      FragmentCase{"LastTargetOnlyInteger", 0x90000000, false, false, 0x80},
                      FragmentCase{"DepthAndSampleMaskWithoutColour", 0x0, true, true}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
