/*
 * Draws random guest instruction words from a table of forms and runs programs of such words on a
 * Vulkan driver. EmittableWord takes candidates from RandomWord, can drop those FiniteOperands
 * refuses, and returns the first that an EmitterHarness emits without throwing. RunOnHost takes a
 * whole program, makes a SPIR-V module of it from either translator output, and returns a failure
 * text or the words the program stored. Both halves rest on one buffer layout: constant buffer 0
 * carries the output address, constant buffer 3 the operands.
 */
#pragma once

// Pieces shared by the random guest program tests: the instruction forms
// they draw words of, random words of a form that the translator takes, and
// one run of a translated compute program on the CPU Vulkan driver.

#include "CorpusExecutionSupport.h"
#include "VulkanPipelineHarness.h"

#include "support/EmitterHarness.h"
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"
#include "tests/Quelmar.Graphics.Shader/Instructions/RandomFormWord.h"

#include "Quelmar.Graphics.Shader/Decoders/InstEmitter.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace KorvaneTest::RandomPrograms
{

using Quelmar::Graphics::Shader::Decoders::InstEmitter;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

// Register fields a form reads besides Ra (kept to R0-R15 or RZ), whether
// its operand b is a constant-buffer word (kept to the inputs of constant
// buffer 3), whether it writes predicates at bits 0-5, and whether its
// registers are pairs holding a double (kept to even registers, and its
// constant-buffer operand to an even word), and whether bits 8-12 hold a
// condition-code test rather than Ra (drawn from all 32 tests).
enum Field : unsigned
{
    // A register number at bits 20-27, drawn apart from Ra.
    Rb = 1,
    // A register number at bits 39-46, which can go with Rb or with Cb, as in ImadR and ImadC.
    Rc = 2,
    // No row of the table sets this together with Rb, since both describe operand b.
    Cb = 4,
    // RandomWord then draws 0-63 for the destination instead of a register, so the 1-in-20 choice
    // of RZ does not apply to it.
    Pd = 8,
    // Clears the low bit of a drawn number: R13 becomes R12, and the double takes R12 and R13.
    Pair = 16,
    Cc = 32,
};

// The flags decide which fields RandomWord sets after the free bits are drawn. A register field
// whose flag is left out keeps its random bits and can name a register outside R0-R15.
struct Form
{
    // More than a label: RandomWord looks for the prefix "Lop" in it to keep destinations in
    // range, and EmittableWord puts it in its exception text.
    const char* Name;
    // Passed to RandomFormWord to say which form to draw, and compared by address in
    // FiniteOperands to pick out F2fI.
    InstEmitter Emitter;
    unsigned Fields = 0;
};

// Forms with an immediate operand b set neither Rb nor Cb, so the bits of the immediate stay
// random.
inline const Form Forms[] = {
    {"IaddR", &InstEmit::IaddR, Rb},
    {"IaddI", &InstEmit::IaddI},
    {"IaddC", &InstEmit::IaddC, Cb},
    {"Iadd32i", &InstEmit::Iadd32i},
    {"Iadd3R", &InstEmit::Iadd3R, Rb | Rc},
    {"Iadd3I", &InstEmit::Iadd3I, Rc},
    {"Iadd3C", &InstEmit::Iadd3C, Rc | Cb},
    {"ImadR", &InstEmit::ImadR, Rb | Rc},
    {"ImadI", &InstEmit::ImadI, Rc},
    {"ImadC", &InstEmit::ImadC, Rc | Cb},
    {"ImadRc", &InstEmit::ImadRc, Rc | Cb},
    {"ImulR", &InstEmit::ImulR, Rb},
    {"ImulI", &InstEmit::ImulI},
    {"ImulC", &InstEmit::ImulC, Cb},
    {"Imul32i", &InstEmit::Imul32i},
    {"IscaddR", &InstEmit::IscaddR, Rb},
    {"IscaddI", &InstEmit::IscaddI},
    {"IscaddC", &InstEmit::IscaddC, Cb},
    {"LeaR", &InstEmit::LeaR, Rb},
    {"LeaI", &InstEmit::LeaI},
    {"LeaC", &InstEmit::LeaC, Cb},
    {"LeaHiR", &InstEmit::LeaHiR, Rb | Rc},
    {"LeaHiC", &InstEmit::LeaHiC, Rc | Cb},
    {"XmadR", &InstEmit::XmadR, Rb | Rc},
    {"XmadI", &InstEmit::XmadI, Rc},
    {"XmadC", &InstEmit::XmadC, Rc | Cb},
    {"XmadRc", &InstEmit::XmadRc, Rc | Cb},
    {"IcmpR", &InstEmit::IcmpR, Rb | Rc},
    {"IcmpI", &InstEmit::IcmpI, Rc},
    {"IcmpC", &InstEmit::IcmpC, Rc | Cb},
    {"IsetR", &InstEmit::IsetR, Rb},
    {"IsetI", &InstEmit::IsetI},
    {"IsetC", &InstEmit::IsetC, Cb},
    {"IsetpR", &InstEmit::IsetpR, Rb | Pd},
    {"IsetpI", &InstEmit::IsetpI, Pd},
    {"IsetpC", &InstEmit::IsetpC, Cb | Pd},
    {"ImnmxR", &InstEmit::ImnmxR, Rb},
    {"ImnmxI", &InstEmit::ImnmxI},
    {"ImnmxC", &InstEmit::ImnmxC, Cb},
    {"LopR", &InstEmit::LopR, Rb | Pd},
    {"LopI", &InstEmit::LopI, Pd},
    {"LopC", &InstEmit::LopC, Cb | Pd},
    {"Lop32i", &InstEmit::Lop32i},
    {"Lop3R", &InstEmit::Lop3R, Rb | Rc | Pd},
    {"Lop3I", &InstEmit::Lop3I, Rc},
    {"Lop3C", &InstEmit::Lop3C, Rc | Cb},
    {"BfeR", &InstEmit::BfeR, Rb},
    {"BfeI", &InstEmit::BfeI},
    {"BfeC", &InstEmit::BfeC, Cb},
    {"BfiR", &InstEmit::BfiR, Rb | Rc},
    {"BfiI", &InstEmit::BfiI, Rc},
    {"BfiC", &InstEmit::BfiC, Rc | Cb},
    {"BfiRc", &InstEmit::BfiRc, Rc | Cb},
    {"FloR", &InstEmit::FloR, Rb},
    {"FloI", &InstEmit::FloI},
    {"FloC", &InstEmit::FloC, Cb},
    {"PopcR", &InstEmit::PopcR, Rb},
    {"PopcI", &InstEmit::PopcI},
    {"PopcC", &InstEmit::PopcC, Cb},
    {"ShfLR", &InstEmit::ShfLR, Rb | Rc},
    {"ShfRR", &InstEmit::ShfRR, Rb | Rc},
    {"ShfLI", &InstEmit::ShfLI, Rc},
    {"ShfRI", &InstEmit::ShfRI, Rc},
    {"ShlR", &InstEmit::ShlR, Rb},
    {"ShlI", &InstEmit::ShlI},
    {"ShlC", &InstEmit::ShlC, Cb},
    {"ShrR", &InstEmit::ShrR, Rb},
    {"ShrI", &InstEmit::ShrI},
    {"ShrC", &InstEmit::ShrC, Cb},
    {"SelR", &InstEmit::SelR, Rb},
    {"SelI", &InstEmit::SelI},
    {"SelC", &InstEmit::SelC, Cb},
    {"PrmtR", &InstEmit::PrmtR, Rb | Rc},
    {"PrmtI", &InstEmit::PrmtI, Rc},
    {"PrmtC", &InstEmit::PrmtC, Rc | Cb},
    {"PrmtRc", &InstEmit::PrmtRc, Rc | Cb},
    {"Psetp", &InstEmit::Psetp, Pd},
    {"Pset", &InstEmit::Pset},
    {"FaddR", &InstEmit::FaddR, Rb},
    {"FaddI", &InstEmit::FaddI},
    {"FaddC", &InstEmit::FaddC, Cb},
    {"Fadd32i", &InstEmit::Fadd32i},
    {"FmulR", &InstEmit::FmulR, Rb},
    {"FmulI", &InstEmit::FmulI},
    {"FmulC", &InstEmit::FmulC, Cb},
    {"Fmul32i", &InstEmit::Fmul32i},
    {"FfmaR", &InstEmit::FfmaR, Rb | Rc},
    {"FfmaI", &InstEmit::FfmaI, Rc},
    {"FfmaC", &InstEmit::FfmaC, Rc | Cb},
    {"FfmaRc", &InstEmit::FfmaRc, Rc | Cb},
    {"Ffma32i", &InstEmit::Ffma32i},
    {"FmnmxR", &InstEmit::FmnmxR, Rb},
    {"FmnmxI", &InstEmit::FmnmxI},
    {"FmnmxC", &InstEmit::FmnmxC, Cb},
    {"FsetR", &InstEmit::FsetR, Rb},
    {"FsetI", &InstEmit::FsetI},
    {"FsetC", &InstEmit::FsetC, Cb},
    {"FsetpR", &InstEmit::FsetpR, Rb | Pd},
    {"FsetpI", &InstEmit::FsetpI, Pd},
    {"FsetpC", &InstEmit::FsetpC, Cb | Pd},
    {"FcmpR", &InstEmit::FcmpR, Rb | Rc},
    {"FcmpI", &InstEmit::FcmpI, Rc},
    {"FcmpC", &InstEmit::FcmpC, Rc | Cb},
    {"F2fR", &InstEmit::F2fR, Rb},
    {"F2fI", &InstEmit::F2fI},
    {"F2fC", &InstEmit::F2fC, Cb},
    {"F2iR", &InstEmit::F2iR, Rb},
    {"F2iI", &InstEmit::F2iI},
    {"F2iC", &InstEmit::F2iC, Cb},
    {"I2fR", &InstEmit::I2fR, Rb},
    {"I2fI", &InstEmit::I2fI},
    {"I2fC", &InstEmit::I2fC, Cb},
    {"I2iR", &InstEmit::I2iR, Rb},
    {"I2iI", &InstEmit::I2iI},
    {"I2iC", &InstEmit::I2iC, Cb},
    {"RroR", &InstEmit::RroR, Rb},
    {"Mufu", &InstEmit::Mufu},
    {"Iscadd32i", &InstEmit::Iscadd32i},
    {"Imad32i", &InstEmit::Imad32i},
    {"IcmpRc", &InstEmit::IcmpRc, Rc | Cb},
    {"FcmpRc", &InstEmit::FcmpRc, Rc | Cb},
    {"RroI", &InstEmit::RroI},
    {"RroC", &InstEmit::RroC, Cb},
    {"MovR", &InstEmit::MovR, Rb},
    {"MovI", &InstEmit::MovI},
    {"MovC", &InstEmit::MovC, Cb},
    {"Mov32i", &InstEmit::Mov32i},
    {"Cset", &InstEmit::Cset, Cc},
    {"Csetp", &InstEmit::Csetp, Pd | Cc},
    {"R2pR", &InstEmit::R2pR, Rb},
    {"R2pI", &InstEmit::R2pI},
    {"R2pC", &InstEmit::R2pC, Cb},
    {"P2rR", &InstEmit::P2rR, Rb},
    {"P2rI", &InstEmit::P2rI},
    {"P2rC", &InstEmit::P2rC, Cb},
    {"Vmad", &InstEmit::Vmad, Rb | Rc},
    {"Vmnmx", &InstEmit::Vmnmx, Rb | Rc},
    {"Vsetp", &InstEmit::Vsetp, Rb | Pd},
    {"Hadd2R", &InstEmit::Hadd2R, Rb},
    {"Hadd2I", &InstEmit::Hadd2I},
    {"Hadd2C", &InstEmit::Hadd2C, Cb},
    {"Hadd232i", &InstEmit::Hadd232i},
    {"Hmul2R", &InstEmit::Hmul2R, Rb},
    {"Hmul2I", &InstEmit::Hmul2I},
    {"Hmul2C", &InstEmit::Hmul2C, Cb},
    {"Hmul232i", &InstEmit::Hmul232i},
    {"Hfma2R", &InstEmit::Hfma2R, Rb | Rc},
    {"Hfma2I", &InstEmit::Hfma2I, Rc},
    {"Hfma2C", &InstEmit::Hfma2C, Rc | Cb},
    {"Hfma2Rc", &InstEmit::Hfma2Rc, Rc | Cb},
    {"Hfma232i", &InstEmit::Hfma232i},
    {"Hset2R", &InstEmit::Hset2R, Rb},
    {"Hset2I", &InstEmit::Hset2I},
    {"Hset2C", &InstEmit::Hset2C, Cb},
    {"Hsetp2R", &InstEmit::Hsetp2R, Rb | Pd},
    {"Hsetp2I", &InstEmit::Hsetp2I, Pd},
    {"Hsetp2C", &InstEmit::Hsetp2C, Cb | Pd},
    {"DaddR", &InstEmit::DaddR, Rb | Pair},
    {"DaddI", &InstEmit::DaddI, Pair},
    {"DaddC", &InstEmit::DaddC, Cb | Pair},
    {"DmulR", &InstEmit::DmulR, Rb | Pair},
    {"DmulI", &InstEmit::DmulI, Pair},
    {"DmulC", &InstEmit::DmulC, Cb | Pair},
    {"DfmaR", &InstEmit::DfmaR, Rb | Rc | Pair},
    {"DfmaI", &InstEmit::DfmaI, Rc | Pair},
    {"DfmaC", &InstEmit::DfmaC, Rc | Cb | Pair},
    {"DfmaRc", &InstEmit::DfmaRc, Rc | Cb | Pair},
    {"DmnmxR", &InstEmit::DmnmxR, Rb | Pair},
    {"DmnmxI", &InstEmit::DmnmxI, Pair},
    {"DmnmxC", &InstEmit::DmnmxC, Cb | Pair},
    {"DsetR", &InstEmit::DsetR, Rb | Pair},
    {"DsetI", &InstEmit::DsetI, Pair},
    {"DsetC", &InstEmit::DsetC, Cb | Pair},
    {"DsetpR", &InstEmit::DsetpR, Rb | Pd | Pair},
    {"DsetpI", &InstEmit::DsetpI, Pd | Pair},
    {"DsetpC", &InstEmit::DsetpC, Cb | Pd | Pair},
};

// Must not be 0: RunOnHost gives slot 0 the address buffer and every other slot the inputs.
constexpr std::uint32_t InputSlot = 3;
// Words of constant buffer 3 that constant-buffer operands read.
constexpr std::uint32_t OperandWords = 64;
// All ones in an 8-bit register field. The number is odd, so it has to bypass the masking for
// pairs, which would turn it into 254.
constexpr std::uint32_t RZ = 255;
// The storage buffer's guest address, at word 0x40 of constant buffer 0.
constexpr std::uint32_t AddressWord = 0x40;
// Fits in 32 bits, so the high word that ConstantBuffer0 stores for it is zero.
constexpr std::uint64_t OutputAddress = 0x10000000;

// Keeps the bit pattern instead of converting the value: 1.0f gives 0x3F800000, not 1.
inline std::uint32_t FloatBits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// An exponent field of all ones marks an infinity or a NaN, whatever the sign and mantissa. The
// largest finite float, 0x7F7FFFFF, masks to 0x7F000000 and passes; 0x7F800000 does not.
inline bool IsFinite(std::uint32_t bits)
{
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// A random word of the form: every free bit at random, then the register
// fields kept to R0-R15 (or RZ), the destination register to R0 up to
// `destinations` - 1 (or RZ), constant-buffer operands to words of constant
// buffer 3, and sometimes a random guard predicate.
inline std::uint64_t RandomWord(const Form& form, std::mt19937_64& rng, std::uint32_t destinations = 16)
{
    const bool pair = (form.Fields & Pair) != 0;
    auto reg = [&](std::uint32_t count) -> std::uint32_t
    {
        // One draw in 20 gives RZ, returned here before the masking for pairs below can change it.
        if (rng() % 20 == 0)
        {
            return RZ;
        }
        // The count must not be zero, as it is the divisor here.
        const auto r = static_cast<std::uint32_t>(rng() % count);
        // With a count of 16, a draw of 15 becomes 14 and the pair is R14 and R15. An even count
        // keeps both halves below it; an odd one would let the second half reach the count itself.
        return pair ? r & ~1u : r;
    };
    // All three values are drawn even when the word gets no guard, so the draws after them start
    // at the same place in the random sequence either way.
    const bool guarded = rng() % 4 == 0;
    const std::uint32_t guard = static_cast<std::uint32_t>(rng() % 8);
    const bool negated = rng() % 2 == 0;
    return RandomFormWord(form.Emitter, rng,
                          [&](GuestWordEncoder& word)
                          {
                              // The predicate draw of 0-63 fills bits 0-5, and the 8-bit write
                              // below sets bits 6-7 to zero with it.
                              std::uint64_t destination = (form.Fields & Pd) != 0 ? rng() % 64 : reg(destinations);
                              // LOP writes Rd at bits 0-7 and its predicate at bits 48-50: the
                              // bits drawn for a predicate name R0-R63 there (left so for the
                              // full 16 destinations, which the straight-line programs use).
                              if ((form.Fields & Pd) != 0 && destinations < 16 &&
                                  std::string_view(form.Name).starts_with("Lop"))
                              {
                                  // Brings the register into the caller's range: with 8
                                  // destinations, a draw of 43 names R3. This path cannot give RZ.
                                  destination %= destinations;
                              }
                              word.Bits(0, 8, destination);
                              word.Bits(8, 8, reg(16));
                              // The test lies over the low five bits of the Ra field, so it has to
                              // be written after Ra.
                              if ((form.Fields & Cc) != 0)
                              {
                                  word.Bits(8, 5, rng() % 32);
                              }
                              if ((form.Fields & Rb) != 0)
                              {
                                  word.Bits(20, 8, reg(16));
                              }
                              if ((form.Fields & Rc) != 0)
                              {
                                  word.Bits(39, 8, reg(16));
                              }
                              if ((form.Fields & Cb) != 0)
                              {
                                  const auto offset = static_cast<std::uint32_t>(rng() % OperandWords);
                                  // For a pair, word 63 becomes 62, so the double takes words 62
                                  // and 63 and stays within OperandWords.
                                  word.Cbuf(InputSlot, pair ? offset & ~1u : offset);
                              }
                              if (guarded)
                              {
                                  word.Guard(guard, negated);
                              }
                          });
}

// Whether the word's immediate, read as a float (the 20-bit form: the high
// bits of a float; or 32 bits), is neither a NaN nor an infinity; and, for
// F2F, that it does not convert a float immediate to a double (see
// RandomProgramExecutionTest.ModuleGlslTextAndInterpreterAgree).
inline bool FiniteOperands(const Form& form, std::uint64_t word)
{
    // Joins bits 20-38 with bit 56 as the top bit, which becomes the float's sign after the shift
    // by 12. For 1.0f the 20 bits are 0x3F800, giving 0x3F800000; with bit 56 set they are
    // 0xBF800, giving -1.0f.
    const auto imm20 = static_cast<std::uint32_t>(((word >> 20) & 0x7FFFF) | ((word >> 56) & 1) << 19);
    // The cast drops everything above word bit 51, leaving bits 20-51.
    const auto imm32 = static_cast<std::uint32_t>(word >> 20);
    // Both readings are tested for every form, even one with no immediate. A register or
    // constant-buffer word whose bits happen to look like an infinity or a NaN is refused too,
    // which only costs another draw.
    if (!IsFinite(imm20 << 12) || !IsFinite(imm32))
    {
        return false;
    }
    // Bits 8-9 select the result size, and 3 is a double: a field ending in binary 11, such as 7,
    // is refused, while 6 gives 2 and passes.
    return form.Emitter != &InstEmit::F2fI || ((word >> 8) & 3) != 3;
}

// A random word of the form that the translator takes: encodings it
// refuses (a reserved type field, say) are drawn again.
inline std::uint64_t EmittableWord(const Form& form, std::mt19937_64& rng, bool finite,
                                   std::uint32_t destinations = 16)
{
    // A word dropped by the finite check uses up an attempt just like one the translator refuses,
    // so both share the limit of 100.
    for (int attempt = 0; attempt < 100; attempt++)
    {
        const std::uint64_t word = RandomWord(form, rng, destinations);
        if (finite && !FiniteOperands(form, word))
        {
            continue;
        }
        try
        {
            // A new harness for each attempt keeps a refused word from leaving state behind for
            // the next. Only whether Emit throws matters; its result is not used.
            EmitterHarness harness;
            harness.Emit({word});
            return word;
        }
        catch (const std::exception&)
        {
        }
    }
    // Reaching this point means that 100 draws in a row failed, which points to a wrong row in the
    // table or to a form the translator does not take.
    throw std::logic_error(std::string("no word of ") + form.Name + " translates");
}

// The size is a minimum: two words with size 16 give 8 bytes of data and 8 zero bytes, while five
// words give 20 bytes, so no word is cut off.
inline std::vector<std::uint8_t> Bytes(const std::vector<std::uint32_t>& words, std::size_t size)
{
    std::vector<std::uint8_t> bytes(std::max(size, 4 * words.size()), 0);
    std::memcpy(bytes.data(), words.data(), 4 * words.size());
    return bytes;
}

// The address is split into its low word at 0x40 and its high word at 0x41, which is byte offset
// 0x100; all other bytes are zero.
inline std::vector<std::uint8_t> ConstantBuffer0()
{
    std::vector<std::uint32_t> words(AddressWord + 2, 0);
    words[AddressWord] = static_cast<std::uint32_t>(OutputAddress);
    words[AddressWord + 1] = static_cast<std::uint32_t>(OutputAddress >> 32);
    return Bytes(words, 0x10000);
}

// Callers must look at Failure first: when it is set, Words is empty.
struct HostRun
{
    // Empty when the run succeeded.
    std::string Failure;
    std::vector<std::uint32_t> Words;
};

// The program (without its EXIT) translated for the target and run once on
// the driver, with `invocations` invocations in one workgroup along x and
// constant buffer 3 holding `inputs`; returns the first `outputs` words of
// its storage buffer.
inline HostRun RunOnHost(VulkanPipelineHarness& driver, const std::vector<std::uint64_t>& program,
                         const std::vector<std::uint32_t>& inputs,
                         Quelmar::Graphics::Shader::Translation::TargetLanguage target, std::size_t outputs,
                         std::int32_t invocations = 1)
{
    using namespace Quelmar::Graphics::Shader;
    using namespace Quelmar::Graphics::Shader::Translation;
    using Resource = VulkanPipelineHarness::Resource;
    // A copy, so that EXIT can be appended while the caller's program stays as it was and can be
    // run again for another target.
    std::vector<std::uint64_t> code = program;
    code.push_back(EmitterHarness::ExitWord());
    FakeGpuAccessor accessor;
    // Together with the single workgroup dispatched below, this makes the total number of
    // invocations equal to the parameter.
    accessor.LocalSize = {invocations, 1, 1};
    accessor.SetCodeWords(EmitterHarness::Layout(code));
    auto context = Translator::DecodeShader(0, accessor, TranslationOptions{target, 1, TranslationFlags::Compute});
    ShaderProgram translated = context->Translate(false);
    std::vector<std::uint8_t> module;
    // The two branches differ only in how they fill the module: SPIR-V comes straight from the
    // translator, GLSL goes through a compiler first. Everything after them is common.
    if (target == TargetLanguage::Spirv)
    {
        if (!translated.BinaryCode)
        {
            return {"no module", {}};
        }
        module = *translated.BinaryCode;
        // Printed before validation, so the text of an invalid module can still be read.
        if (std::getenv("RANDOM_PROGRAM_DUMP") != nullptr)
        {
            std::fprintf(stderr, "%s\n", DisassembleSpirv(module, false).c_str());
        }
        if (std::string invalid = ValidateSpirv(module); !invalid.empty())
        {
            return {"the module is invalid: " + invalid, {}};
        }
    }
    else
    {
        if (!translated.Code)
        {
            return {"no GLSL text", {}};
        }
        if (std::getenv("RANDOM_PROGRAM_DUMP") != nullptr)
        {
            std::fprintf(stderr, "%s\n", translated.Code->c_str());
        }
        // Fills the module on success; a non-empty return value is the compiler's message.
        if (std::string error = CompileGlsl(*translated.Code, "comp", module); !error.empty())
        {
            return {"the GLSL text does not compile: " + error, {}};
        }
    }
    // The order of this list matters, because the results are read back by index and not by
    // binding number.
    std::vector<Resource> resources;
    Resource support;
    support.Number = 0;
    support.Type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    support.Bytes = Execution::SupportBufferBytes(32);
    resources.push_back(support);
    for (const BufferDescriptor& buffer : translated.Info.CBuffers)
    {
        Resource resource;
        resource.Number = static_cast<std::uint32_t>(buffer.Binding);
        resource.Type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        // The inputs are padded with zeros to 0x10000 bytes, so operands past the end of a short
        // input list read zero.
        resource.Bytes = buffer.Slot == 0 ? ConstantBuffer0() : Bytes(inputs, 0x10000);
        resources.push_back(resource);
    }
    // Taken after the constant buffers and before the storage buffer: with two constant buffers
    // the support buffer is at 0, they are at 1 and 2, and the output is at 3.
    std::size_t output = resources.size();
    for (const BufferDescriptor& buffer : translated.Info.SBuffers)
    {
        Resource resource;
        resource.Number = static_cast<std::uint32_t>(buffer.Binding);
        resource.Type = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        // Starts as zeros, so a word the program does not write comes back as 0.
        resource.Bytes.assign(4 * outputs, 0);
        resources.push_back(resource);
    }
    // Exactly one storage buffer is required. With none, the output index would lie past the end
    // of the list; with several, it would be unclear which one holds the results.
    if (translated.Info.SBuffers.size() != 1)
    {
        return {"the program has " + std::to_string(translated.Info.SBuffers.size()) + " storage buffers", {}};
    }
    const VulkanPipelineHarness::Results results = driver.RunCompute(module, resources, {1, 1, 1});
    if (!results.Failure.empty())
    {
        return {"the run fails: " + results.Failure, {}};
    }
    HostRun run;
    run.Words.resize(outputs);
    std::memcpy(run.Words.data(), results.Resources[output].data(), 4 * outputs);
    return run;
}

// Pads to eight lower-case digits, so 0x1F becomes "0x0000001f". The width applies only to the
// next item written, which is why the prefix goes out before it.
inline std::string Hex(std::uint32_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << std::setw(8) << std::setfill('0') << value;
    return text.str();
}

} // namespace KorvaneTest::RandomPrograms
