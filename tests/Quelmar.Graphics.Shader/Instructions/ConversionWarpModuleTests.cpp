// The conversion, warp and barrier instructions through the whole pipeline:
// every form gives a module the validator accepts and GLSL text that compiles,
// and the corpus programs leave none of them untranslated.
#include "support/CorpusPrograms.h"
#include "support/EmitterHarness.h"
#include "support/FakeGpuAccessor.h"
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

using namespace KorvaneTest;
using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using Quelmar::Graphics::Shader::Decoders::InstEmitter;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

// A conversion (F2F, F2I, I2F, I2I) from R0 (R0 and R1 for a double) into
// R2 (and R3), with its format fields: `dst` and `src` are the 3-bit format
// values, whose bit 2 goes to bit 12 and 13.
GuestWordEncoder Conversion(InstEmitter form, std::uint32_t dst, std::uint32_t src)
{
    return Encode(form)
        .Rd(2)
        .Rb(0)
        .Bits(8, 2, dst & 3)
        .Bit(12, (dst & 4) != 0)
        .Bits(10, 2, src & 3)
        .Bit(13, (src & 4) != 0);
}

// Every form of the conversion and warp instructions, each reading the
// running value R1:R0 (and P1) and added into it, so that all of them reach
// the colour outputs; so do the predicates they write into P1.
std::vector<std::uint64_t> ConversionAndWarpForms()
{
    std::vector<std::uint64_t> forms;
    const std::uint32_t floatFormats[] = {1, 2, 3};
    for (std::uint32_t src : floatFormats)
    {
        for (std::uint32_t dst : floatFormats)
        {
            // Round down, saturate, take the high half of a half source.
            forms.push_back(Conversion(&InstEmit::F2fR, dst, src).Bits(39, 2, 1).Bit(42).Bit(50).Bit(41));
        }
        // Every value of the 3-bit integer formats, 0 and 4 included.
        for (std::uint32_t dst = 0; dst < 8; dst++)
        {
            forms.push_back(Conversion(&InstEmit::F2iR, dst, src).Bits(39, 2, 2).Bit(45).Bit(49));
            forms.push_back(Conversion(&InstEmit::I2fR, src, dst).Bits(41, 2, 1).Bit(45).Bit(49));
        }
        forms.push_back(Conversion(&InstEmit::F2fI, src, src).Imm20(0x3FC00));
        forms.push_back(Conversion(&InstEmit::F2fC, 2, src).Cbuf(0, 16383));
        forms.push_back(Conversion(&InstEmit::F2iI, 6, src).Imm20(0xBFC00));
        forms.push_back(Conversion(&InstEmit::F2iC, 1, src).Cbuf(0, 2));
        forms.push_back(Conversion(&InstEmit::I2fI, src, 4).Imm20(0xFFFFF));
        forms.push_back(Conversion(&InstEmit::I2fC, src, 1).Cbuf(0, 3));
    }
    for (std::uint32_t src : {0u, 1u, 2u, 3u, 4u, 5u, 6u})
    {
        for (std::uint32_t dst : {0u, 2u, 4u, 6u})
        {
            forms.push_back(
                Conversion(&InstEmit::I2iR, dst, src).Bits(41, 2, 3).Bit(45).Bit(47).Bit(49).Bit(50));
            forms.push_back(Conversion(&InstEmit::I2iR, dst, src).Bits(41, 2, 1).Bit(50));
        }
    }
    forms.push_back(Conversion(&InstEmit::I2iI, 1, 5).Imm20(0x80001).Bit(50));
    forms.push_back(Conversion(&InstEmit::I2iC, 4, 0).Cbuf(0, 4).Bit(47));

    forms.push_back(Encode(&InstEmit::Fswzadd).Rd(2).Ra(0).Rb(1).Bits(28, 8, 0xE4).Bit(47));
    for (std::uint32_t mode = 0; mode < 4; mode++)
    {
        forms.push_back(Encode(&InstEmit::Shfl).Rd(2).Ra(0).Rb(1).Rc(0).Bits(30, 2, mode).Bits(48, 3, 1));
        forms.push_back(Encode(&InstEmit::Shfl)
                            .Rd(3)
                            .Ra(1)
                            .Bit(28)
                            .Bits(20, 5, 3)
                            .Bit(29)
                            .Bits(34, 13, 0x1F)
                            .Bits(30, 2, mode));
        forms.push_back(
            Encode(&InstEmit::Vote).Rd(2).Bits(39, 3, 1).Bit(42).Bits(45, 3, 1).Bits(48, 2, mode));
    }
    forms.push_back(Encode(&InstEmit::Votevtg));

    std::vector<std::uint64_t> code;
    for (std::uint64_t form : forms)
    {
        code.push_back(form);
        code.push_back(Encode(&InstEmit::IaddR).Rd(0).Ra(0).Rb(2));
        code.push_back(Encode(&InstEmit::IaddR).Rd(1).Ra(1).Rb(3));
        // The predicate results count too: R0 + (P1 ? R0 : R1).
        code.push_back(Encode(&InstEmit::SelR).Rd(2).Ra(0).Rb(1).SrcPred(1));
        code.push_back(Encode(&InstEmit::IaddR).Rd(0).Ra(0).Rb(2));
    }
    return code;
}

// A fragment program that writes colour targets 0 and 1 from R0-R7.
std::vector<std::uint64_t> FragmentProgram(std::vector<std::uint64_t> code)
{
    std::vector<std::uint64_t> words(10, 0); // the 80-byte program header
    words[0] = static_cast<std::uint64_t>(ShaderStage::Fragment) << 10;
    words[9] = 0xFF; // header word 18: the colour components written
    code.push_back(EmitterHarness::ExitWord());
    for (std::uint64_t word : EmitterHarness::Layout(code))
    {
        words.push_back(word);
    }
    return words;
}

std::vector<std::uint64_t> ComputeProgram(std::vector<std::uint64_t> code)
{
    code.push_back(EmitterHarness::ExitWord());
    return EmitterHarness::Layout(code);
}

// The module of a program on a host of the given subgroup width, with the
// notes of its translation.
std::vector<std::uint8_t> Translate(const std::vector<std::uint64_t>& words, bool compute, std::int32_t width,
                                    std::vector<std::string>& notes)
{
    FakeGpuAccessor accessor;
    accessor.SubgroupSize = width;
    accessor.SetCodeWords(words);
    auto context = Translator::DecodeShader(
        0, accessor,
        TranslationOptions{TargetLanguage::Spirv, 1,
                           compute ? TranslationFlags::Compute : TranslationFlags::None});
    const ShaderProgram result = context->Translate(false);
    notes = accessor.Notes;
    return result.BinaryCode.value_or(std::vector<std::uint8_t>{});
}

// The GLSL text of a fragment program.
std::string TranslateToGlsl(const std::vector<std::uint64_t>& words)
{
    FakeGpuAccessor accessor;
    accessor.SetCodeWords(words);
    auto context = Translator::DecodeShader(0, accessor,
                                            TranslationOptions{TargetLanguage::Glsl, 1, TranslationFlags::None});
    return context->Translate(false).Code.value_or("");
}

TEST(ConversionWarpModuleTest, EveryFormGivesAValidModuleOnEveryHostSubgroupWidth)
{
    const std::vector<std::uint64_t> fragment = FragmentProgram(ConversionAndWarpForms());
    const std::string glsl = TranslateToGlsl(fragment);
    ASSERT_NE(glsl, "");
    EXPECT_EQ(ValidateGlsl(glsl, "frag"), "");
    const std::vector<std::uint64_t> barriers =
        ComputeProgram({Encode(&InstEmit::Bar), Encode(&InstEmit::Membar).Bits(8, 2, 0),
                        Encode(&InstEmit::Membar).Bits(8, 2, 2), Encode(&InstEmit::Depbar)});
    for (std::int32_t width : {32, 64, 128})
    {
        SCOPED_TRACE("subgroup " + std::to_string(width));
        std::vector<std::string> notes;
        std::vector<std::uint8_t> module = Translate(fragment, false, width, notes);
        EXPECT_EQ(ValidateSpirv(module), "") << DisassembleSpirv(module, false);
        // The operations reached the module rather than being dropped as dead.
        const std::string text = DisassembleSpirv(module);
        for (const char* opcode :
             {"OpFConvert", "OpConvertFToS", "OpConvertFToU", "OpConvertSToF", "OpConvertUToF", "RoundEven",
              "Floor", "NClamp", "UClamp", "SClamp", "OpBitFieldSExtract",
              // Guest shuffles (clamp, segment, in-range flag) call their
              // helpers, which read the source lane with the index shuffle.
              "OpGroupNonUniformShuffle ", "OpFunctionCall", "OpGroupNonUniformBallot"})
        {
            EXPECT_NE(text.find(opcode), std::string::npos) << opcode;
        }
        // Wider hosts vote on the warp's ballot word instead.
        EXPECT_EQ(text.find("OpGroupNonUniformAllEqual") != std::string::npos, width == 32);
        for (const std::string& note : notes)
        {
            EXPECT_TRUE(note == "Unimplemented 64-bits F2I." || note == "Unimplemented 64-bits I2F." ||
                        note == "Invalid I2I encoding." || note == "Invalid vote operation: 3.")
                << note;
        }
        module = Translate(barriers, true, width, notes);
        EXPECT_EQ(ValidateSpirv(module), "") << DisassembleSpirv(module, false);
        EXPECT_NE(DisassembleSpirv(module).find("OpControlBarrier"), std::string::npos);
        EXPECT_EQ(notes, std::vector<std::string>{});
    }
}

TEST(ConversionWarpModuleTest, CorpusProgramsLeaveNoneOfTheseInstructionsUntranslated)
{
    const char* const names[] = {"F2fR", "F2fI",    "F2fC", "F2iR",   "F2iI",  "F2iC",    "I2fR",
                                 "I2fI", "I2fC",    "I2iR", "I2iI",   "I2iC",  "Fswzadd", "Shfl",
                                 "Vote", "Votevtg", "Bar",  "Membar", "Depbar"};
    for (const CorpusProgram& program : MaxwellCorpus())
    {
        SCOPED_TRACE(std::string(program.Name));
        FakeGpuAccessor accessor(program.LoadBinary());
        accessor.ConstantBuffer1 = program.ConstantBuffer1();
        TranslationFlags flags =
            program.Stage == ShaderStage::Compute ? TranslationFlags::Compute : TranslationFlags::None;
        auto context =
            Translator::DecodeShader(0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, flags});
        context->Translate(false);
        for (const std::string& note : accessor.Notes)
        {
            for (const char* name : names)
            {
                EXPECT_NE(note, "Shader instruction " + std::string(name) + " is not implemented.");
            }
        }
    }
}

} // namespace
