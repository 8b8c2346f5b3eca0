// A constant-buffer read at a constant address past the buffer's 64 KiB
// reads 0, as on the guest, through the whole pipeline: neither target is
// left an access past the buffer it declares (undefined in a module, an
// error in a GLSL text).
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/EmitterHarness.h"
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

// R2 = address; R3 = c[3][R2 + offset] (32 bits); shared[0] = R3.
std::vector<std::uint64_t> Program(std::uint32_t address, std::int32_t offset)
{
    std::vector<std::uint64_t> code;
    code.push_back(Encode(&InstEmit::Mov32i).Rd(2).Imm32(address));
    code.push_back(Encode(&InstEmit::Ldc).Rd(3).Ra(2).SignedBits(20, 16, offset).Bits(36, 5, 3).Bits(48, 3, 4));
    code.push_back(Encode(&InstEmit::Sts).Rd(3).Ra(255).Bits(48, 3, 4));
    code.push_back(KorvaneTest::EmitterHarness::ExitWord());
    return KorvaneTest::EmitterHarness::Layout(code);
}

TEST(ConstantBufferBoundsTest, ReadsPastTheBufferTranslateForBothTargets)
{
    struct Case
    {
        const char* Name;
        std::uint32_t Address;
        std::int32_t Offset;
    } cases[] = {
        {"the first byte past the buffer", 0x10000, 0},
        {"far past it", 0x7F02F00, 0},
        {"an offset below zero wrapping round", 0, -4},
    };
    for (const Case& c : cases)
    {
        for (TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
        {
            SCOPED_TRACE(std::string(c.Name) + " in " + Quelmar::Common::EnumToString(language));
            KorvaneTest::FakeGpuAccessor accessor;
            accessor.SharedMemorySize = 256;
            accessor.SetCodeWords(Program(c.Address, c.Offset));
            auto context = Translator::DecodeShader(
                0, accessor,
                TranslationOptions{language, language == TargetLanguage::Spirv ? 1 : 0, TranslationFlags::Compute});
            ShaderProgram program = context->Translate(false);
            if (language == TargetLanguage::Spirv)
            {
                ASSERT_TRUE(program.BinaryCode.has_value());
                EXPECT_EQ(KorvaneTest::ValidateSpirv(*program.BinaryCode), "");
                // The read is gone: the module stores the constant 0.
                const std::string text = KorvaneTest::DisassembleSpirv(*program.BinaryCode);
                EXPECT_EQ(text.find("OpLoad"), std::string::npos) << text;
            }
            else
            {
                ASSERT_TRUE(program.Code.has_value());
                EXPECT_EQ(KorvaneTest::ValidateGlsl(*program.Code, "comp"), "") << *program.Code;
                EXPECT_EQ(program.Code->find(".data["), std::string::npos) << *program.Code;
            }
        }
    }
}

} // namespace
