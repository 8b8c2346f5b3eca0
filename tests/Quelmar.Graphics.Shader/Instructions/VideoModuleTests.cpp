/*
 * Translates a small fragment program of saturated VMADs to SPIR-V and to GLSL and has each result
 * validated. The program loads its operands from a constant buffer, runs six VMAD forms and leaves
 * one result per colour register; only validity is checked, not the computed values.
 */
#include "support/EmitterHarness.h"
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using Instructions::InstEmit;

// VMAD with saturation in the forms whose clamp depends on more than the
// 64-bit intermediate: signed byte and half selections, and negations of a
// product of two unsigned words. R8-R10 come from constant buffer 3; the
// results land in R0-R5, the fragment's colour targets.
std::vector<std::uint64_t> SaturatedVmadProgram()
{
    std::vector<std::uint64_t> code;
    for (std::uint32_t r = 0; r < 3; r++)
    {
        code.push_back(Encode(&InstEmit::MovC).Rd(8 + r).Cbuf(3, r));
    }
    struct Form
    {
        std::uint32_t ASelect, BSelect, AvgMode, Scale;
    };
    // A selection is four bits split over two fields: the low three, and a sign bit of its own. So
    // 12 is encoded as 4 with bit 48 set, and 14 as 6 with bit 49 set. Six forms fill R0-R5, short
    // of the inputs at R8.
    const Form forms[] = {{8, 0, 0, 0}, {12, 6, 0, 1}, {6, 6, 0, 0}, {6, 6, 2, 2}, {6, 6, 1, 0}, {6, 14, 2, 1}};
    std::uint32_t rd = 0;
    for (const Form& f : forms)
    {
        code.push_back(Encode(&InstEmit::Vmad)
                           .Rd(rd)
                           .Ra(8)
                           .Rb(9)
                           .Rc(10)
                           .Bits(36, 3, f.ASelect & 7)
                           .Bit(48, (f.ASelect & 8) != 0)
                           .Bits(28, 3, f.BSelect & 7)
                           .Bit(49, (f.BSelect & 8) != 0)
                           .Bit(50)
                           .Bits(51, 2, f.Scale)
                           .Bits(53, 2, f.AvgMode)
                           .Bit(55));
        rd++;
    }
    return StageProgramWords(ShaderStage::Fragment, code);
}

TEST(VideoModuleTest, SaturatedVmadFormsGiveAValidModuleAndText)
{
    for (TargetLanguage target : {TargetLanguage::Spirv, TargetLanguage::Glsl})
    {
        FakeGpuAccessor accessor;
        // The code must be in the accessor before decoding, which fetches it from there starting
        // at address 0.
        accessor.SetCodeWords(SaturatedVmadProgram());
        auto context = Translator::DecodeShader(0, accessor, TranslationOptions{target, 1, TranslationFlags::None});
        ShaderProgram program = context->Translate(false);
        // An empty string means the validator had no complaint; otherwise its message appears in
        // the failure.
        EXPECT_EQ(KorvaneTest::ValidateProgram(program, "frag"), "");
    }
}

} // namespace
