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

    // The limit is the same for both languages; spirv-val takes half a
    // minute over a module nested this deep, the GLSL compiler well under a
    // second over the text.
    EXPECT_EQ(KorvaneTest::ValidateProgram(TranslateCompute(program, TargetLanguage::Glsl), "comp"), "");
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

// A compute program whose `count` conditional branches at its start each
// jump to a statement of their own inside one later if body. Each goto
// eliminated enters that if, and the ifs the ones after it made.
std::vector<std::uint8_t> JumpsIntoOneIfProgram(int count)
{
    return ComputeProgram(
        [count](std::vector<std::uint64_t>& code)
        {
            namespace W = KorvaneTest::GuestProgramWords;
            const std::size_t top = code.size();
            const std::size_t ifBranch = top + static_cast<std::size_t>(count);
            const std::size_t body = ifBranch + 1;
            const std::size_t end = body + static_cast<std::size_t>(count);
            for (int i = 0; i < count; i++)
            {
                code.push_back(W::Bra(code.size(), body + static_cast<std::size_t>(i)).Guard(0, i % 2 != 0));
            }
            code.push_back(W::Bra(ifBranch, end).Guard(0));
            for (int i = 0; i < count; i++)
            {
                code.push_back(Encode(&InstEmit::FfmaR).Rd(0).Ra(0).Rb(1).Rc(1));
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

// The message a translation fails with, or "translated".
std::string TranslationError(const std::vector<std::uint8_t>& program, TargetLanguage language)
{
    try
    {
        TranslateCompute(program, language);
    }
    catch (const Quelmar::Common::InvalidOperationException& e)
    {
        return e.what();
    }
    return "translated";
}

// The reason a program nested past what the language can hold fails with.
std::string TooDeep(TargetLanguage language)
{
    return language == TargetLanguage::Spirv
               ? "The program's branches nest deeper than the 1023 levels a SPIR-V module can hold."
               : "The program's branches nest deeper than the 1023 levels a GLSL text can hold.";
}

// Goto elimination nests these programs one level deeper with each goto.
// Past the depth code can be generated for, the translation now fails as
// soon as elimination gets there; it used to build the whole tree first,
// in time and memory growing with the square of the gotos (half a minute
// and 2 GB for 4000 of them), and only then fail in code generation.
TEST(LargeProgramTest, GotosNestingPastTheLimitFailWithTheLimitsReason)
{
    const struct
    {
        const char* Name;
        std::vector<std::uint8_t> Program;
        TargetLanguage Language;
    } cases[] = {
        {"crossing branches", CrossingBranchesProgram(1100), TargetLanguage::Spirv},
        {"jumps into one if", JumpsIntoOneIfProgram(1100), TargetLanguage::Glsl},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.Name);
        EXPECT_EQ(TranslationError(test.Program, test.Language), TooDeep(test.Language));
    }
}

// Elimination stops one level past what code can be generated for: the
// empty blocks removed after it take that level away again. Here branches
// nest 1024 deep, the innermost skipping only a value nothing reads; its
// block ends up empty and is removed, and the program, whose two crossing
// branches leave a goto to eliminate, translates to valid code.
TEST(LargeProgramTest, ALevelPastTheLimitThatEndsEmptyTranslates)
{
    const std::vector<std::uint8_t> program = ComputeProgram(
        [](std::vector<std::uint64_t>& code)
        {
            namespace W = KorvaneTest::GuestProgramWords;
            const std::size_t crossing = code.size();
            code.push_back(W::Bra(crossing, crossing + 3).Guard(0));
            code.push_back(W::Bra(crossing + 1, crossing + 4).Guard(0, true));
            code.push_back(Encode(&InstEmit::FfmaR).Rd(0).Ra(0).Rb(1).Rc(1));
            code.push_back(Encode(&InstEmit::FfmaR).Rd(0).Ra(0).Rb(0).Rc(1));
            constexpr std::size_t Depth = 1024;
            const std::size_t end = code.size() + 2 * Depth;
            for (std::size_t i = 0; i < Depth; i++)
            {
                code.push_back(W::Bra(code.size(), end).Guard(0));
                code.push_back(Encode(&InstEmit::FfmaR).Rd(i + 1 < Depth ? 0 : 5).Ra(0).Rb(1).Rc(1));
            }
        });
    // The limit is the same for both languages; spirv-val takes half a
    // minute over a module nested this deep, the GLSL compiler well under a
    // second over the text.
    EXPECT_EQ(KorvaneTest::ValidateProgram(TranslateCompute(program, TargetLanguage::Glsl), "comp"), "");
}

// Loops left from every level give goto elimination's tree as many
// statements as the square of the loops, nested up to as deep as the loops:
// each line indented to its depth, the GLSL text grows with the cube of the
// program (1.4 GB for 800 loops). Past 64 MiB the translation fails.
TEST(LargeProgramTest, GlslTextPastItsLimitFailsTheTranslation)
{
    EXPECT_EQ(TranslationError(LoopsLeftFromEveryLevelProgram(290), TargetLanguage::Glsl),
              "The program's GLSL text is larger than 64 MiB.");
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

        EXPECT_EQ(TranslationError(NestedBranchesProgram(1024), language), TooDeep(language));
    }
}

} // namespace
