/*
 * Sends each listed floating-point form through the whole translator and expects the SPIR-V
 * validator to report nothing. A table row supplies the emitter, a random word is drawn for it,
 * that word is wrapped in a small fragment program, and the program is decoded, translated and
 * validated. The only state carried from one form to the next is the random generator, so the
 * order of the table decides which words a form gets.
 */
#include "RandomFormWord.h"

#include "support/EmitterHarness.h"
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using Decoders::InstEmitter;
using Decoders::InstTable;
using Instructions::InstEmit;

// The floating-point forms; those that write predicates are marked.
struct Form
{
    const char* Name;
    InstEmitter Emitter;
    // Read in two places that must agree: the destination field of the random word, and the SEL
    // instructions added after it. Rows that leave it out count as writing registers.
    bool WritesPredicates = false;
};

const Form Forms[] = {
    {"DaddR", &InstEmit::DaddR},           {"DaddI", &InstEmit::DaddI},
    {"DaddC", &InstEmit::DaddC},           {"DfmaR", &InstEmit::DfmaR},
    {"DfmaI", &InstEmit::DfmaI},           {"DfmaC", &InstEmit::DfmaC},
    {"DfmaRc", &InstEmit::DfmaRc},         {"DmulR", &InstEmit::DmulR},
    {"DmulI", &InstEmit::DmulI},           {"DmulC", &InstEmit::DmulC},
    {"FaddR", &InstEmit::FaddR},           {"FaddI", &InstEmit::FaddI},
    {"FaddC", &InstEmit::FaddC},           {"Fadd32i", &InstEmit::Fadd32i},
    {"FfmaR", &InstEmit::FfmaR},           {"FfmaI", &InstEmit::FfmaI},
    {"FfmaC", &InstEmit::FfmaC},           {"FfmaRc", &InstEmit::FfmaRc},
    {"Ffma32i", &InstEmit::Ffma32i},       {"FmulR", &InstEmit::FmulR},
    {"FmulI", &InstEmit::FmulI},           {"FmulC", &InstEmit::FmulC},
    {"Fmul32i", &InstEmit::Fmul32i},       {"Hadd2R", &InstEmit::Hadd2R},
    {"Hadd2I", &InstEmit::Hadd2I},         {"Hadd2C", &InstEmit::Hadd2C},
    {"Hadd232i", &InstEmit::Hadd232i},     {"Hfma2R", &InstEmit::Hfma2R},
    {"Hfma2I", &InstEmit::Hfma2I},         {"Hfma2C", &InstEmit::Hfma2C},
    {"Hfma2Rc", &InstEmit::Hfma2Rc},       {"Hfma232i", &InstEmit::Hfma232i},
    {"Hmul2R", &InstEmit::Hmul2R},         {"Hmul2I", &InstEmit::Hmul2I},
    {"Hmul2C", &InstEmit::Hmul2C},         {"Hmul232i", &InstEmit::Hmul232i},
    {"DsetR", &InstEmit::DsetR},           {"DsetI", &InstEmit::DsetI},
    {"DsetC", &InstEmit::DsetC},           {"FsetR", &InstEmit::FsetR},
    {"FsetI", &InstEmit::FsetI},           {"FsetC", &InstEmit::FsetC},
    {"FcmpR", &InstEmit::FcmpR},           {"FcmpI", &InstEmit::FcmpI},
    {"FcmpC", &InstEmit::FcmpC},           {"FcmpRc", &InstEmit::FcmpRc},
    {"Hset2R", &InstEmit::Hset2R},         {"Hset2I", &InstEmit::Hset2I},
    {"Hset2C", &InstEmit::Hset2C},         {"DmnmxR", &InstEmit::DmnmxR},
    {"DmnmxI", &InstEmit::DmnmxI},         {"DmnmxC", &InstEmit::DmnmxC},
    {"FmnmxR", &InstEmit::FmnmxR},         {"FmnmxI", &InstEmit::FmnmxI},
    {"FmnmxC", &InstEmit::FmnmxC},         {"DsetpR", &InstEmit::DsetpR, true},
    {"DsetpI", &InstEmit::DsetpI, true},   {"DsetpC", &InstEmit::DsetpC, true},
    {"FsetpR", &InstEmit::FsetpR, true},   {"FsetpI", &InstEmit::FsetpI, true},
    {"FsetpC", &InstEmit::FsetpC, true},   {"Hsetp2R", &InstEmit::Hsetp2R, true},
    {"Hsetp2I", &InstEmit::Hsetp2I, true}, {"Hsetp2C", &InstEmit::Hsetp2C, true},
};

// A random word of the form (see RandomFormWord) with Ra = R4, Rb = R6
// where the form has them, and the destination R0, or predicates P1 and P0.
std::uint64_t RandomWord(const Form& form, std::mt19937_64& rng)
{
    // 0x08 puts 0 in the three bits from bit 0 and 1 in the three bits from bit 3, which gives the
    // P0 and P1 that FragmentProgram later selects on.
    return RandomFormWord(form.Emitter, rng,
                          [&](GuestWordEncoder& word) { word.Bits(0, 8, form.WritesPredicates ? 0x08 : 0).Ra(4); });
}

// A fragment program writing colour target 0 from R0-R3: the guest
// registers come from constant buffer 3, the instruction under test
// follows, and predicate results are turned into registers by SEL.
std::vector<std::uint64_t> FragmentProgram(const Form& form, std::uint64_t word)
{
    // Words left at zero keep their features off; only the stage and the output mask are filled
    // in.
    std::uint32_t header[20] = {};
    header[0] = static_cast<std::uint32_t>(ShaderStage::Fragment) << 10;
    header[18] = 0xF;
    std::vector<std::uint64_t> words;
    for (int i = 0; i < 20; i += 2)
    {
        // Two 32-bit header words go into one 64-bit word, the even one in the low half, so 20
        // become 10. The cast comes before the shift because shifting a 32-bit value by 32 is
        // undefined.
        words.push_back(header[i] | static_cast<std::uint64_t>(header[i + 1]) << 32);
    }
    std::vector<std::uint64_t> code;
    // R0 to R11 cover A, B and C even as double pairs, the highest being R8:R9. They also give
    // R0-R3 defined contents, so outputs that the tested instruction does not write still have a
    // value.
    for (std::uint32_t r = 0; r < 12; r++)
    {
        code.push_back(Encode(&InstEmit::MovC).Rd(r).Cbuf(3, r));
    }
    code.push_back(word);
    // A predicate is not a fragment output by itself. Each SEL picks R4 or R6 by one predicate, so
    // P0 shows in R0 and P1 in R1.
    if (form.WritesPredicates)
    {
        code.push_back(Encode(&InstEmit::SelR).Rd(0).Ra(4).Rb(6).SrcPred(0));
        code.push_back(Encode(&InstEmit::SelR).Rd(1).Ra(4).Rb(6).SrcPred(1));
    }
    code.push_back(EmitterHarness::ExitWord());
    // Only the instructions are laid out; the header is already in place ahead of them and takes
    // no part in the layout.
    for (std::uint64_t laid : EmitterHarness::Layout(code))
    {
        words.push_back(laid);
    }
    return words;
}

// Gives an empty string on success and otherwise a text for the failure message. A missing binary
// gets its own text, so it cannot pass for a valid module.
std::string TranslateAndValidate(const Form& form, std::uint64_t word)
{
    FakeGpuAccessor accessor;
    accessor.SetCodeWords(FragmentProgram(form, word));
    auto context = Translator::DecodeShader(
        0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::None});
    ShaderProgram program = context->Translate(false);
    if (!program.BinaryCode.has_value())
    {
        return "no module";
    }
    return ValidateSpirv(*program.BinaryCode);
}

// Every form, with its fields at random, ends in a valid module in which
// its result reaches the fragment output.
TEST(FloatSpirvTest, EveryFormTranslatesToAValidModule)
{
    // The fixed seed makes a failure repeat on the next run. Adding a row in the middle of the
    // table changes the words drawn for the rows after it.
    std::mt19937_64 rng(2110);
    for (const Form& form : Forms)
    {
        for (int i = 0; i < 3; i++)
        {
            const std::uint64_t word = RandomWord(form, rng);
            // An expectation rather than an assertion, so one bad form does not hide the others.
            // The printed word is enough to rebuild the failing program.
            EXPECT_EQ(TranslateAndValidate(form, word), "") << form.Name << " " << std::hex << word;
        }
    }
}

// The double in a constant buffer's last word and the one past it.
TEST(FloatSpirvTest, DoubleAtTheEndOfAConstantBufferTranslatesToAValidModule)
{
    const Form form{"DaddC", &InstEmit::DaddC};
    // Word 16383 starts at byte 65532, the last four bytes of 64 KiB, so the high half of the
    // double would be word 16384, at byte 65536.
    const std::uint64_t word = Encode(&InstEmit::DaddC).Rd(0).Ra(4).Cbuf(3, 16383);
    EXPECT_EQ(TranslateAndValidate(form, word), "");
}

} // namespace
