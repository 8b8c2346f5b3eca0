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

// A compute program: R0 and R1 the thread's x and y, P0 = x < y, then the
// words `body` appends, then R0 stored to shared memory.
template <typename Body> std::vector<std::uint8_t> ComputeProgram(Body body)
{
    namespace W = KorvaneTest::GuestProgramWords;
    std::vector<std::uint64_t> code;
    code.push_back(Encode(&InstEmit::S2r).Rd(0).Bits(20, 8, 0x21)); // thread id x
    code.push_back(Encode(&InstEmit::S2r).Rd(1).Bits(20, 8, 0x22)); // thread id y
    code.push_back(W::Isetp(0, 0, Decoders::IComp::Lt, 1));
    body(code);
    code.push_back(Encode(&InstEmit::Sts).Rd(0).Ra(255).Bits(20, 24, 0).Bits(48, 3, 4));
    return Bytes(KorvaneTest::StageProgramWords(ShaderStage::Compute, code));
}

// A compute program whose `depth` conditional branches all jump to its end,
// each past one FFMA: structuring nests one selection in the next, `depth`
// deep.
std::vector<std::uint8_t> NestedBranchesProgram(int depth)
{
    return ComputeProgram(
        [depth](std::vector<std::uint64_t>& code)
        {
            namespace W = KorvaneTest::GuestProgramWords;
            const std::size_t end = code.size() + 2 * static_cast<std::size_t>(depth);
            for (int i = 0; i < depth; i++)
            {
                code.push_back(W::Bra(code.size(), end).Guard(0));
                code.push_back(Encode(&InstEmit::FfmaR).Rd(0).Ra(0).Rb(1).Rc(1));
            }
        });
}

// A compute program of `count` conditional branches that cross: branch i
// jumps past branch i - 1's target. Structuring keeps the first as an if and
// leaves the others as gotos whose labels lie behind each other's; each
// goto eliminated enters the ifs the ones after it made.
std::vector<std::uint8_t> CrossingBranchesProgram(int count)
{
    return ComputeProgram(
        [count](std::vector<std::uint64_t>& code)
        {
            namespace W = KorvaneTest::GuestProgramWords;
            const std::size_t targets = code.size() + 2 * static_cast<std::size_t>(count);
            for (int i = 0; i < count; i++)
            {
                code.push_back(W::Bra(code.size(), targets + static_cast<std::size_t>(i)).Guard(0, i % 2 != 0));
                code.push_back(Encode(&InstEmit::FfmaR).Rd(0).Ra(0).Rb(1).Rc(1));
            }
            for (int i = 0; i < count; i++)
            {
                code.push_back(Encode(&InstEmit::FfmaR).Rd(0).Ra(0).Rb(0).Rc(1));
            }
        });
}

// A compute program of loops nested `depth` deep, each of which any level
// may leave for the end of all of them: the flag of that goto is assigned
// at every level and read at every level on its way out.
std::vector<std::uint8_t> LoopsLeftFromEveryLevelProgram(int depth)
{
    return ComputeProgram(
        [depth](std::vector<std::uint64_t>& code)
        {
            namespace W = KorvaneTest::GuestProgramWords;
            std::vector<std::size_t> heads;
            std::vector<std::size_t> exits;
            for (int i = 0; i < depth; i++)
            {
                heads.push_back(code.size());
                code.push_back(Encode(&InstEmit::FfmaR).Rd(0).Ra(0).Rb(1).Rc(1));
                exits.push_back(code.size());
                code.push_back(0); // the exit, once the end is known
            }
            for (auto head = heads.rbegin(); head != heads.rend(); ++head)
            {
                code.push_back(W::Bra(code.size(), *head).Guard(0));
                code.push_back(Encode(&InstEmit::FfmaR).Rd(1).Ra(0).Rb(1).Rc(1));
            }
            const std::size_t end = code.size();
            for (std::size_t exit : exits)
            {
                code[exit] = W::Bra(exit, end).Guard(0, true);
            }
        });
}

// Goto elimination makes these programs' structured form grow with the
// square of their branches (conditions joining every flag, exits passed on
// through every loop); each step must still work on what the one before it
// made, and the code stay valid.
TEST(LargeProgramTest, ManyCrossingGotosTranslateToValidCode)
{
    const struct
    {
        const char* Name;
        std::vector<std::uint8_t> Program;
    } cases[] = {
        {"crossing branches", CrossingBranchesProgram(64)},
        {"loops left from every level", LoopsLeftFromEveryLevelProgram(24)},
    };
    for (const auto& test : cases)
    {
        for (TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
        {
            SCOPED_TRACE(std::string(test.Name) + (language == TargetLanguage::Spirv ? " SPIR-V" : " GLSL"));
            EXPECT_EQ(KorvaneTest::ValidateProgram(TranslateCompute(test.Program, language), "comp"), "");
        }
    }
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
