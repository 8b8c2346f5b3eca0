#include "../Instructions/GuestProgramWords.h"
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/IComp.h"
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

std::vector<std::uint8_t> Bytes(const std::vector<std::uint64_t>& words)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t word : words)
    {
        for (int b = 0; b < 8; b++)
        {
            bytes.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
        }
    }
    return bytes;
}

ShaderProgram TranslateCompute(const std::vector<std::uint8_t>& program, TargetLanguage language)
{
    KorvaneTest::FakeGpuAccessor accessor(program);
    auto context = Translator::DecodeShader(
        0, accessor,
        TranslationOptions{language, language == TargetLanguage::Spirv ? 1 : 0, TranslationFlags::Compute});
    return context->Translate(false);
}

// A compute program that accumulates into one register 40000 times (each
// FFMA reads the result of the one before) and stores the sum, translated
// without debug mode, where the structured program folds single-use values
// into their readers. Folded whole, the chain was one expression 40000
// deep, and generating code from it overflowed the stack.
TEST(LargeProgramTest, ALongDependentChainTranslatesToValidCode)
{
    std::vector<std::uint64_t> code;
    code.push_back(Encode(&InstEmit::S2r).Rd(0).Bits(20, 8, 0x21)); // thread id x
    code.push_back(Encode(&InstEmit::S2r).Rd(1).Bits(20, 8, 0x22)); // thread id y
    for (int i = 0; i < 40000; i++)
    {
        code.push_back(Encode(&InstEmit::FfmaR).Rd(0).Ra(0).Rb(1).Rc(1));
    }
    // 32-bit shared store of R0 at address 0.
    code.push_back(Encode(&InstEmit::Sts).Rd(0).Ra(255).Bits(20, 24, 0).Bits(48, 3, 4));
    const std::vector<std::uint8_t> program =
        Bytes(KorvaneTest::StageProgramWords(ShaderStage::Compute, code));

    for (TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
    {
        SCOPED_TRACE(language == TargetLanguage::Spirv ? "SPIR-V" : "GLSL");
        EXPECT_EQ(KorvaneTest::ValidateProgram(TranslateCompute(program, language), "comp"), "");
    }
}

// A compute program whose `depth` conditional branches all jump to its end,
// each past one FFMA: structuring nests one selection in the next, `depth`
// deep.
std::vector<std::uint8_t> NestedBranchesProgram(int depth)
{
    namespace W = KorvaneTest::GuestProgramWords;
    std::vector<std::uint64_t> code;
    code.push_back(Encode(&InstEmit::S2r).Rd(0).Bits(20, 8, 0x21)); // thread id x
    code.push_back(Encode(&InstEmit::S2r).Rd(1).Bits(20, 8, 0x22)); // thread id y
    code.push_back(W::Isetp(0, 0, Decoders::IComp::Lt, 1));
    const std::size_t end = code.size() + 2 * static_cast<std::size_t>(depth);
    for (int i = 0; i < depth; i++)
    {
        code.push_back(W::Bra(code.size(), end).Guard(0));
        code.push_back(Encode(&InstEmit::FfmaR).Rd(0).Ra(0).Rb(1).Rc(1));
    }
    code.push_back(Encode(&InstEmit::Sts).Rd(0).Ra(255).Bits(20, 24, 0).Bits(48, 3, 4));
    return Bytes(KorvaneTest::StageProgramWords(ShaderStage::Compute, code));
}


// A module may nest its control flow 1023 constructs deep, and glslang's
// parser gives up a little deeper (near 1240 nested ifs). One level more
// used to give a module the validator rejects and a text the compiler
// rejects; far deeper (100000 levels), the walks over the program ran out of
// stack and the translator crashed. The translation now fails with the
// reason in both languages.
TEST(LargeProgramTest, BranchesNestedPastTheLimitFailTheTranslation)
{
    for (TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
    {
        SCOPED_TRACE(language == TargetLanguage::Spirv ? "SPIR-V" : "GLSL");
        const ShaderProgram deepest = TranslateCompute(NestedBranchesProgram(1023), language);
        EXPECT_EQ(KorvaneTest::ValidateProgram(deepest, "comp"), "");

        try
        {
            TranslateCompute(NestedBranchesProgram(1024), language);
            ADD_FAILURE() << "a program nested 1024 deep was translated";
        }
        catch (const Quelmar::Common::InvalidOperationException& e)
        {
            EXPECT_NE(std::string(e.what()).find("1023"), std::string::npos) << e.what();
        }
    }
}

} // namespace
