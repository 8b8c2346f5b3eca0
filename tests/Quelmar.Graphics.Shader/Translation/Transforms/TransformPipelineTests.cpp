#include "support/EmitterHarness.h"
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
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
using Instructions::InstEmit;
using KorvaneTest::Encode;

// A compute program that stores bytes and half-words to shared memory,
// takes signed atomic extremes there and shuffles across the warp in the
// four modes, with the clamp in a register and as the full-warp constant.
std::vector<std::uint64_t> Program()
{
    std::vector<std::uint64_t> code;
    auto sharedStore = [](std::uint32_t value, std::int32_t offset, std::uint32_t size) {
        return Encode(&InstEmit::Sts).Rd(value).Ra(1).SignedBits(20, 24, offset).Bits(48, 3, size);
    };
    code.push_back(sharedStore(2, 1, 0));  // U8
    code.push_back(sharedStore(2, 6, 3));  // S16
    for (std::uint32_t op : {1u, 2u}) // Min, Max
    {
        code.push_back(Encode(&InstEmit::Atoms).Rd(3).Ra(1).Rb(2).Bits(28, 2, 1).Bits(52, 4, op));
        code.push_back(sharedStore(3, 16 + 4 * static_cast<std::int32_t>(op), 4));
    }
    std::int32_t slot = 32;
    for (std::uint32_t mode = 0; mode < 4; mode++)
    {
        code.push_back(Encode(&InstEmit::Shfl).Rd(4).Ra(0).Rb(1).Rc(5).Bits(30, 2, mode).Bits(48, 3, 1));
        code.push_back(sharedStore(4, slot, 4));
        code.push_back(
            Encode(&InstEmit::Shfl).Rd(6).Ra(0).Bit(28).Bits(20, 5, 3).Bit(29).Bits(34, 13, 0x1F).Bits(30, 2, mode));
        code.push_back(sharedStore(6, slot + 4, 4));
        slot += 8;
    }
    code.push_back(KorvaneTest::EmitterHarness::ExitWord());
    return KorvaneTest::EmitterHarness::Layout(code);
}

// Translated modules call the helpers and pass both validators, on hosts
// whose subgroup is the warp and on wider ones.
TEST(TransformPipelineTest, HelperCallsTranslateForBothTargets)
{
    for (std::int32_t width : {32, 64})
    {
        for (TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
        {
            SCOPED_TRACE(Quelmar::Common::EnumToString(language) + " on " + std::to_string(width) + " lanes");
            KorvaneTest::FakeGpuAccessor accessor;
            accessor.SubgroupSize = width;
            accessor.SharedMemorySize = 256;
            accessor.SetCodeWords(Program());
            auto context = Translator::DecodeShader(
                0, accessor,
                TranslationOptions{language, language == TargetLanguage::Spirv ? 1 : 0, TranslationFlags::Compute});
            ShaderProgram program = context->Translate(false);
            if (language == TargetLanguage::Spirv)
            {
                ASSERT_TRUE(program.BinaryCode.has_value());
                EXPECT_EQ(KorvaneTest::ValidateSpirv(*program.BinaryCode), "")
                    << KorvaneTest::DisassembleSpirv(*program.BinaryCode, false);
                const std::string text = KorvaneTest::DisassembleSpirv(*program.BinaryCode);
                EXPECT_NE(text.find("OpFunctionCall"), std::string::npos);
            }
            else
            {
                ASSERT_TRUE(program.Code.has_value());
                EXPECT_EQ(KorvaneTest::ValidateGlsl(*program.Code, "comp"), "") << *program.Code;
                // GLSL has no signed atomics on the shared words: helpers.
                EXPECT_NE(program.Code->find("SharedAtomicMax_"), std::string::npos);
                EXPECT_NE(program.Code->find("SharedStore8_"), std::string::npos);
            }
        }
    }
}

} // namespace
