#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using KorvaneTest::Encode;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

namespace
{

// A handle read from constant buffer 2 at the thread's lane number plus
// 0x20, which the GLSL run turns into an array of four textures indexed at
// run time, and the SPIR-V run into one of 32: a size query, a sample and
// a texel fetch through it give a text and a module the validators take.
TEST(BindlessToArrayModuleTest, HandlesFromATableAtARunTimeOffsetTranslateForBothTargets)
{
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
    };
    const Case cases[] = {
        {"TXQ.B", Encode(&InstEmit::TxqB).Rd(4).Ra(0).Bits(22, 6, 1).Bits(31, 4, 1)},
        {"TEX.B 2D", Encode(&InstEmit::TexB).Rd(4).Ra(2).Rb(0).Bits(28, 3, 2).Bits(31, 4, 0xF)},
        {"TLD.B 2D", Encode(&InstEmit::TldB).Rd(4).Ra(2).Rb(0).Bits(28, 3, 2).Bits(31, 4, 0xF)},
    };
    for (const Case& c : cases)
    {
        const std::vector<std::uint64_t> code = {
            Encode(&InstEmit::S2r).Rd(1).Bits(20, 8, 0),
            // LDC.32 R0, c[2][R1 + 0x20]
            Encode(&InstEmit::Ldc).Rd(0).Ra(1).Bits(20, 16, 0x20).Bits(36, 5, 2).Bits(48, 3, 4),
            c.Word,
            Encode(&InstEmit::Sts).Rd(4).Ra(255).Bits(48, 3, 6),
        };
        for (TargetLanguage target : {TargetLanguage::Spirv, TargetLanguage::Glsl})
        {
            const bool spirv = target == TargetLanguage::Spirv;
            SCOPED_TRACE(std::string(c.Name) + (spirv ? ", SPIR-V" : ", GLSL"));
            KorvaneTest::FakeGpuAccessor accessor;
            accessor.SharedMemorySize = 64;
            accessor.SetCodeWords(KorvaneTest::StageProgramWords(ShaderStage::Compute, code));
            try
            {
                auto context = Translator::DecodeShader(
                    0, accessor, TranslationOptions{target, spirv ? 1 : 0, TranslationFlags::Compute});
                ShaderProgram program = context->Translate(false);
                EXPECT_EQ(KorvaneTest::ValidateProgram(program, "comp"), "");
            }
            catch (const Quelmar::Common::Exception& e)
            {
                ADD_FAILURE() << e.KindName() << ": " << e.Message();
            }
            // The handle was traced: no access was replaced by zeros.
            EXPECT_TRUE(accessor.Notes.empty()) << accessor.Notes.front();
        }
    }
}

} // namespace
