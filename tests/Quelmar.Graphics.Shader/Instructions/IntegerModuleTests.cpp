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
#include <stdexcept>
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

// The integer, logic, bit-field, move and video forms. Forms whose result
// is a predicate are marked; CSET and CSETP also draw their condition-code
// test (bits 8-12, where the others read Ra).
struct Form
{
    const char* Name;
    InstEmitter Emitter;
    bool WritesPredicates = false;
    bool ConditionInRa = false;
};

const Form Forms[] = {
    {"IaddR", &InstEmit::IaddR},
    {"IaddI", &InstEmit::IaddI},
    {"IaddC", &InstEmit::IaddC},
    {"Iadd32i", &InstEmit::Iadd32i},
    {"Iadd3R", &InstEmit::Iadd3R},
    {"Iadd3I", &InstEmit::Iadd3I},
    {"Iadd3C", &InstEmit::Iadd3C},
    {"ImadR", &InstEmit::ImadR},
    {"ImadI", &InstEmit::ImadI},
    {"ImadC", &InstEmit::ImadC},
    {"ImadRc", &InstEmit::ImadRc},
    {"Imad32i", &InstEmit::Imad32i},
    {"ImulR", &InstEmit::ImulR},
    {"ImulI", &InstEmit::ImulI},
    {"ImulC", &InstEmit::ImulC},
    {"Imul32i", &InstEmit::Imul32i},
    {"IscaddR", &InstEmit::IscaddR},
    {"IscaddI", &InstEmit::IscaddI},
    {"IscaddC", &InstEmit::IscaddC},
    {"Iscadd32i", &InstEmit::Iscadd32i},
    {"LeaR", &InstEmit::LeaR},
    {"LeaI", &InstEmit::LeaI},
    {"LeaC", &InstEmit::LeaC},
    {"LeaHiR", &InstEmit::LeaHiR},
    {"LeaHiC", &InstEmit::LeaHiC},
    {"XmadR", &InstEmit::XmadR},
    {"XmadI", &InstEmit::XmadI},
    {"XmadC", &InstEmit::XmadC},
    {"XmadRc", &InstEmit::XmadRc},
    {"IcmpR", &InstEmit::IcmpR},
    {"IcmpI", &InstEmit::IcmpI},
    {"IcmpC", &InstEmit::IcmpC},
    {"IcmpRc", &InstEmit::IcmpRc},
    {"IsetR", &InstEmit::IsetR},
    {"IsetI", &InstEmit::IsetI},
    {"IsetC", &InstEmit::IsetC},
    {"IsetpR", &InstEmit::IsetpR, true},
    {"IsetpI", &InstEmit::IsetpI, true},
    {"IsetpC", &InstEmit::IsetpC, true},
    {"ImnmxR", &InstEmit::ImnmxR},
    {"ImnmxI", &InstEmit::ImnmxI},
    {"ImnmxC", &InstEmit::ImnmxC},
    {"LopR", &InstEmit::LopR},
    {"LopI", &InstEmit::LopI},
    {"LopC", &InstEmit::LopC},
    {"Lop32i", &InstEmit::Lop32i},
    {"Lop3R", &InstEmit::Lop3R},
    {"Lop3I", &InstEmit::Lop3I},
    {"Lop3C", &InstEmit::Lop3C},
    {"BfeR", &InstEmit::BfeR},
    {"BfeI", &InstEmit::BfeI},
    {"BfeC", &InstEmit::BfeC},
    {"BfiR", &InstEmit::BfiR},
    {"BfiI", &InstEmit::BfiI},
    {"BfiC", &InstEmit::BfiC},
    {"BfiRc", &InstEmit::BfiRc},
    {"FloR", &InstEmit::FloR},
    {"FloI", &InstEmit::FloI},
    {"FloC", &InstEmit::FloC},
    {"PopcR", &InstEmit::PopcR},
    {"PopcI", &InstEmit::PopcI},
    {"PopcC", &InstEmit::PopcC},
    {"ShfLR", &InstEmit::ShfLR},
    {"ShfRR", &InstEmit::ShfRR},
    {"ShfLI", &InstEmit::ShfLI},
    {"ShfRI", &InstEmit::ShfRI},
    {"ShlR", &InstEmit::ShlR},
    {"ShlI", &InstEmit::ShlI},
    {"ShlC", &InstEmit::ShlC},
    {"ShrR", &InstEmit::ShrR},
    {"ShrI", &InstEmit::ShrI},
    {"ShrC", &InstEmit::ShrC},
    {"Cset", &InstEmit::Cset, false, true},
    {"Csetp", &InstEmit::Csetp, true, true},
    {"MovR", &InstEmit::MovR},
    {"MovI", &InstEmit::MovI},
    {"MovC", &InstEmit::MovC},
    {"Mov32i", &InstEmit::Mov32i},
    {"SelR", &InstEmit::SelR},
    {"SelI", &InstEmit::SelI},
    {"SelC", &InstEmit::SelC},
    {"R2pR", &InstEmit::R2pR, true},
    {"R2pI", &InstEmit::R2pI, true},
    {"R2pC", &InstEmit::R2pC, true},
    {"P2rR", &InstEmit::P2rR},
    {"P2rI", &InstEmit::P2rI},
    {"P2rC", &InstEmit::P2rC},
    {"Pset", &InstEmit::Pset},
    {"Psetp", &InstEmit::Psetp, true},
    {"S2r", &InstEmit::S2r},
    {"RroR", &InstEmit::RroR},
    {"RroI", &InstEmit::RroI},
    {"RroC", &InstEmit::RroC},
    {"Mufu", &InstEmit::Mufu},
    {"PrmtR", &InstEmit::PrmtR},
    {"PrmtI", &InstEmit::PrmtI},
    {"PrmtC", &InstEmit::PrmtC},
    {"PrmtRc", &InstEmit::PrmtRc},
    {"Vmad", &InstEmit::Vmad},
    {"Vmnmx", &InstEmit::Vmnmx},
    {"Vsetp", &InstEmit::Vsetp, true},
};

// A random word of the form (see RandomFormWord) with Ra = R4 (or a
// condition-code test there), and the destination R0 or predicates P1 and
// P0.
std::uint64_t RandomWord(const Form& form, std::mt19937_64& rng)
{
    return RandomFormWord(form.Emitter, rng,
                          [&](GuestWordEncoder& word)
                          {
                              word.Bits(0, 8, form.WritesPredicates ? 0x08 : 0);
                              word.Bits(8, 8, form.ConditionInRa ? rng() % 32 : 4);
                          });
}

// A fragment program writing colour target 0 from R0-R3: the guest
// registers and the condition flags come from constant buffer 3, the
// instruction under test follows, then P2R gathers the predicates into R1
// and the flags into R2 so that every result the instruction can write
// reaches the output.
std::vector<std::uint64_t> FragmentProgram(std::uint64_t word)
{
    std::uint32_t header[20] = {};
    header[0] = static_cast<std::uint32_t>(ShaderStage::Fragment) << 10;
    header[18] = 0xF;
    std::vector<std::uint64_t> words;
    for (int i = 0; i < 20; i += 2)
    {
        words.push_back(header[i] | static_cast<std::uint64_t>(header[i + 1]) << 32);
    }
    std::vector<std::uint64_t> code;
    for (std::uint32_t r = 0; r < 12; r++)
    {
        code.push_back(Encode(&InstEmit::MovC).Rd(r).Cbuf(3, r));
    }
    code.push_back(Encode(&InstEmit::R2pC).Ra(4).Cbuf(3, 12));
    code.push_back(Encode(&InstEmit::R2pC).Ra(5).Cbuf(3, 12).Bit(40));
    code.push_back(word);
    code.push_back(Encode(&InstEmit::P2rI).Rd(1).Ra(255).Imm20(0x7F));
    code.push_back(Encode(&InstEmit::P2rI).Rd(2).Ra(255).Imm20(0xF).Bit(40));
    code.push_back(EmitterHarness::ExitWord());
    for (std::uint64_t laid : EmitterHarness::Layout(code))
    {
        words.push_back(laid);
    }
    return words;
}

// The program translated for the target; empty when the validator takes the
// module or the compiler the text.
std::string TranslateAndValidate(std::uint64_t word, std::int32_t subgroupSize,
                                 TargetLanguage target = TargetLanguage::Spirv)
{
    FakeGpuAccessor accessor;
    accessor.SubgroupSize = subgroupSize;
    accessor.SetCodeWords(FragmentProgram(word));
    auto context =
        Translator::DecodeShader(0, accessor, TranslationOptions{target, 1, TranslationFlags::None});
    ShaderProgram program = context->Translate(false);
    if (target == TargetLanguage::Spirv)
    {
        return program.BinaryCode.has_value() ? ValidateSpirv(*program.BinaryCode) : "no module";
    }
    return program.Code.has_value() ? ValidateGlsl(*program.Code, "frag") : "no text";
}

// Every form, with its fields at random, ends in a valid module (and, for
// one word of each form, GLSL text that compiles) in which its results
// (register, predicates, flags) reach the fragment output.
TEST(IntegerModuleTest, EveryFormTranslatesToAValidModule)
{
    std::mt19937_64 rng(2105);
    for (const Form& form : Forms)
    {
        for (int i = 0; i < 4; i++)
        {
            const std::uint64_t word = RandomWord(form, rng);
            EXPECT_EQ(TranslateAndValidate(word, 32), "") << form.Name << " " << std::hex << word;
            if (i == 0)
            {
                EXPECT_EQ(TranslateAndValidate(word, 32, TargetLanguage::Glsl), "")
                    << form.Name << " " << std::hex << word;
            }
        }
    }
}

// The special registers, each on hosts whose subgroups are as wide as the
// guest's warp, twice as wide and four times as wide.
TEST(IntegerModuleTest, EverySpecialRegisterOnEveryHostSubgroupSizeGivesAValidModule)
{
    for (std::uint32_t sreg :
         {0u, 17u, 18u, 19u, 29u, 32u, 33u, 34u, 35u, 37u, 38u, 39u, 56u, 57u, 58u, 59u, 60u, 80u})
    {
        for (std::int32_t subgroupSize : {32, 64, 128})
        {
            const std::uint64_t word = Encode(&InstEmit::S2r).Rd(0).Bits(20, 8, sreg);
            EXPECT_EQ(TranslateAndValidate(word, subgroupSize), "")
                << "SReg " << sreg << " subgroup " << subgroupSize;
        }
    }
}

} // namespace
