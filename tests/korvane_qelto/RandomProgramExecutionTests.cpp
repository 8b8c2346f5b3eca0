// Random straight-line guest compute programs over the ALU instructions run
// three ways: the emitted IR in the IR interpreter (the model of what the
// guest computes), the translated SPIR-V module on the CPU Vulkan driver,
// and the translated GLSL text compiled for Vulkan on the same driver. The
// module and the text must agree bit for bit; both must agree with the
// interpreter except where the host may legitimately compute otherwise (see
// Allowance below).
//
// A program is a row of segments. Each segment loads R0-R15, the
// predicates and the condition flags from constant buffer 3, runs random
// instruction words (some under a random guard predicate), then stores
// R0-R15, the predicates and the flags to a storage buffer. One pipeline run
// thus checks many small programs. Segments of long dependent chains (see
// DeepExpressionsAgree) check expressions too deep to write by recursion.

#include "DriverTestSuite.h"
#include "RandomProgramSupport.h"

#include "support/EmitterHarness.h"
#include "support/GuestWordEncoder.h"

#include "Quelmar.Graphics.Shader/CodeGen/DeepExpressions.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlockVisitor.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgram.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace
{

using namespace KorvaneTest;
using namespace KorvaneTest::RandomPrograms;
using namespace Quelmar::Graphics::Shader::Translation;

// Per segment: R0-R15, the predicates (bits 0-6) and the flags (bits 0-3).
constexpr std::uint32_t SegmentWords = 18;
constexpr std::uint32_t PredicateRegister = 16;
constexpr std::uint32_t FlagRegister = 17;
constexpr std::uint32_t AddressRegister = 20;

// Values where instructions tend to go wrong: signed zeros, infinities,
// NaNs, denormals, integer limits, powers of two, small counts.
std::uint32_t AnyInterestingValue(std::mt19937_64& rng)
{
    static const std::uint32_t values[] = {
        0u,          0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7FFFFFFFu, 0xFFC00001u,
        0x00000001u, 0x807FFFFFu, 0x00800000u, 0xFFFFFFFFu, 0x7F7FFFFFu, 0x4B800000u, 0x4F000000u,
        0xCF000000u, 0x5F000000u, 0xDF000000u, 0x4F800000u, 1u,          2u,          31u,
        32u,         33u,         0xFFFFu,     0x10000u,    0x8000u,     0xFFFF8000u, 0x7FFFu,
        FloatBits(1.0f), FloatBits(-1.0f), FloatBits(0.5f), FloatBits(-2.5f), FloatBits(1.5f),
        FloatBits(3.0e9f), FloatBits(-3.0e9f), FloatBits(65504.0f), FloatBits(1.0e-40f),
    };
    switch (rng() % 5)
    {
    case 0:
    case 1:
        return values[rng() % std::size(values)];
    case 2: // a float of moderate size
        return FloatBits(std::ldexp(static_cast<float>(static_cast<std::int32_t>(rng() % 2001) - 1000) / 1000.0f,
                                    static_cast<int>(rng() % 40) - 20));
    case 3: // a small integer
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(rng() % 129) - 64);
    default:
        return static_cast<std::uint32_t>(rng());
    }
}

// With `finite`, no value is a NaN or an infinity as a float.
std::uint32_t InterestingValue(std::mt19937_64& rng, bool finite)
{
    std::uint32_t value = AnyInterestingValue(rng);
    while (finite && !IsFinite(value))
    {
        value = AnyInterestingValue(rng);
    }
    return value;
}

struct Segment
{
    std::vector<std::uint64_t> Words;
    std::vector<const char*> Names;
    // An FFMA, HFMA2, DFMA or MUFU: see Allowance.
    bool Approximate = false;
    // Where its R0-R15, predicates and flags start in constant buffer 3.
    std::uint32_t InputBase = 0;
};

// An FFMA, HFMA2, DFMA or MUFU form: see Allowance.
bool IsApproximate(std::string_view name)
{
    return name.starts_with("Ffma") || name.starts_with("Hfma2") || name.starts_with("Dfma") || name == "Mufu";
}

struct Program
{
    std::vector<Segment> Segments;
    std::vector<std::uint64_t> Code; // without EXIT
    std::vector<std::uint32_t> Inputs; // constant buffer 3
};

// Lays the program's segments out as code: each loads its inputs, runs its
// words and stores its outputs at the place of its position.
void Assemble(Program& program)
{
    program.Code.clear();
    for (std::size_t segment = 0; segment < program.Segments.size(); segment++)
    {
        const std::uint32_t base = program.Segments[segment].InputBase;
        for (std::uint32_t r = 0; r < SegmentWords; r++)
        {
            program.Code.push_back(Encode(&InstEmit::MovC).Rd(r).Cbuf(InputSlot, base + r));
        }
        program.Code.push_back(Encode(&InstEmit::R2pI).Ra(PredicateRegister).Imm20(0x7F));
        program.Code.push_back(Encode(&InstEmit::R2pI).Ra(FlagRegister).Imm20(0xF).Bit(40));
        const std::vector<std::uint64_t>& words = program.Segments[segment].Words;
        program.Code.insert(program.Code.end(), words.begin(), words.end());
        program.Code.push_back(Encode(&InstEmit::P2rI).Rd(PredicateRegister).Ra(RZ).Imm20(0x7F));
        program.Code.push_back(Encode(&InstEmit::P2rI).Rd(FlagRegister).Ra(RZ).Imm20(0xF).Bit(40));
        program.Code.push_back(Encode(&InstEmit::MovC).Rd(AddressRegister).Cbuf(0, AddressWord));
        program.Code.push_back(Encode(&InstEmit::MovC).Rd(AddressRegister + 1).Cbuf(0, AddressWord + 1));
        for (std::uint32_t r = 0; r < SegmentWords; r++)
        {
            const std::int32_t offset = static_cast<std::int32_t>(4 * (SegmentWords * segment + r));
            program.Code.push_back(Encode(&InstEmit::Stg)
                                       .Rd(r)
                                       .Ra(AddressRegister)
                                       .SignedBits(20, 24, offset)
                                       .Bit(45)
                                       .Bits(48, 3, 4 /* B32 */));
        }
    }
}

// A program of `segments` segments, each of words that `draw` adds to it,
// with random inputs (finite ones with `finite`).
template <typename Draw>
Program RandomProgram(std::uint64_t seed, std::size_t segments, bool finite, Draw draw)
{
    std::mt19937_64 rng(seed);
    Program program;
    program.Inputs.resize(OperandWords + SegmentWords * segments);
    for (std::uint32_t& value : program.Inputs)
    {
        value = InterestingValue(rng, finite);
    }
    for (std::size_t segment = 0; segment < segments; segment++)
    {
        const std::uint32_t base = OperandWords + static_cast<std::uint32_t>(SegmentWords * segment);
        program.Inputs[base + PredicateRegister] = static_cast<std::uint32_t>(rng() & 0x7F);
        program.Inputs[base + FlagRegister] = static_cast<std::uint32_t>(rng() & 0xF);
        Segment words;
        words.InputBase = base;
        draw(rng, words);
        program.Segments.push_back(std::move(words));
    }
    Assemble(program);
    return program;
}

void AddWord(Segment& segment, const Form& form, std::uint64_t word)
{
    segment.Words.push_back(word);
    segment.Names.push_back(form.Name);
    segment.Approximate = segment.Approximate || IsApproximate(form.Name);
}

Program RandomProgram(std::uint64_t seed, std::size_t segments, std::size_t length,
                      const std::vector<const Form*>& forms, bool finite)
{
    return RandomProgram(seed, segments, finite,
                         [&](std::mt19937_64& rng, Segment& words)
                         {
                             for (std::size_t i = 0; i < length; i++)
                             {
                                 const Form& form = *forms[rng() % forms.size()];
                                 AddWord(words, form, EmittableWord(form, rng, finite));
                             }
                         });
}

// The output words as the IR interpreter computes them from the emitted IR.
std::vector<std::uint32_t> Interpret(const Program& program, std::size_t outputs)
{
    EmitterHarness harness;
    harness.Emit(program.Code);
    harness.Interpreter.SetConstantBuffer(0, ConstantBuffer0());
    harness.Interpreter.SetConstantBuffer(InputSlot, Bytes(program.Inputs, 0));
    harness.Run();
    std::vector<std::uint32_t> words(outputs);
    for (std::size_t i = 0; i < outputs; i++)
    {
        words[i] = harness.Interpreter.GlobalWord(OutputAddress + 4 * i);
    }
    return words;
}

// The segment's words and inputs, for a report.
std::string Describe(const Program& program, std::size_t segment)
{
    std::ostringstream text;
    const std::size_t base = program.Segments[segment].InputBase;
    text << "inputs:";
    for (std::uint32_t r = 0; r < SegmentWords; r++)
    {
        text << " " << Hex(program.Inputs[base + r]);
    }
    text << "\nconstant-buffer operands:";
    for (std::uint32_t r = 0; r < OperandWords; r++)
    {
        text << (r % 8 == 0 ? "\n " : "") << " " << Hex(program.Inputs.at(r));
    }
    text << "\nwords:";
    for (std::size_t i = 0; i < program.Segments[segment].Words.size(); i++)
    {
        text << "\n  " << program.Segments[segment].Names[i] << " 0x" << std::hex << std::setw(16)
             << std::setfill('0') << program.Segments[segment].Words[i] << std::dec;
    }
    return text.str();
}

bool IsNan(std::uint32_t bits)
{
    return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0;
}

bool IsHalfNan(std::uint32_t bits)
{
    return (bits & 0x7C00u) == 0x7C00u && (bits & 0x03FFu) != 0;
}

// What the host may legitimately compute otherwise than the guest. The
// Vulkan environment without float controls lets the driver ignore the sign
// of a zero and assume no NaN operands, and computes Fma as a product and a
// sum rounded apart (the CPU driver does); MUFU results are approximations.
// So:
// - a NaN's payload is the host's own (Same, everywhere), and so are both
//   words of a double NaN that a double-precision word wrote (SameOutput);
// - against the interpreter, +0 and -0 are alike, as floats and as halves
//   (SameValue);
// - against the interpreter, a segment with an FFMA, HFMA2, DFMA or MUFU
//   is not compared (the module and the text still are, bit for bit);
// - the programs draw no NaN or infinity as an input or immediate (the
//   driver may assume none; overflow can still make one).
// Equal words, or two NaNs (of 32 bits, or of 16 bits in the same half
// with the other halves equal): the host's NaN payloads are its own.
bool Same(std::uint32_t a, std::uint32_t b)
{
    if (a == b || (IsNan(a) && IsNan(b)))
    {
        return true;
    }
    const bool lowSame = (a & 0xFFFFu) == (b & 0xFFFFu) || (IsHalfNan(a & 0xFFFFu) && IsHalfNan(b & 0xFFFFu));
    const bool highSame = (a >> 16) == (b >> 16) || (IsHalfNan(a >> 16) && IsHalfNan(b >> 16));
    return lowSame && highSame;
}

// Same, or zeros of either sign: as a float, or in each half where the
// word holds two halves (the other half the same value).
bool SameValue(std::uint32_t model, std::uint32_t host)
{
    if (Same(model, host) || ((model | host) & 0x7FFFFFFFu) == 0)
    {
        return true;
    }
    auto sameHalf = [](std::uint32_t a, std::uint32_t b)
    { return a == b || (IsHalfNan(a) && IsHalfNan(b)) || ((a | b) & 0x7FFFu) == 0; };
    return sameHalf(model & 0xFFFFu, host & 0xFFFFu) && sameHalf(model >> 16, host >> 16);
}

bool IsDoubleNan(std::uint32_t low, std::uint32_t high)
{
    return (high & 0x7FF00000u) == 0x7FF00000u && ((high & 0x000FFFFFu) != 0 || low != 0);
}

// A DADD, DMUL, DFMA or DMNMX form: it writes a double to Rd and Rd + 1.
bool WritesDouble(std::string_view name)
{
    return name.starts_with("Dadd") || name.starts_with("Dmul") || name.starts_with("Dfma") ||
           name.starts_with("Dmnmx");
}

// The registers of R0-R15 that hold the low word of a double: the even ones
// that a double-precision word names as Rd (bits 0-7) and no later word of
// the segment names there. (An odd Rd gets the high word over the low one.)
std::vector<bool> DoubleLowWords(const Segment& segment)
{
    std::vector<bool> low(SegmentWords, false);
    for (std::size_t i = 0; i < segment.Words.size(); i++)
    {
        const auto rd = static_cast<std::uint32_t>(segment.Words[i] & 0xFF);
        if (rd < PredicateRegister)
        {
            low[rd] = rd % 2 == 0 && i < segment.Names.size() && WritesDouble(segment.Names[i]);
        }
    }
    return low;
}

// Word i of `a` against word i of `b`: Same, or SameValue with `value`.
// Where word i is the low word of a double (`doubleLow`), with the high word
// at i + 1, two double NaNs agree whatever their low words hold: a double
// NaN's payload, both words of it, is the host's own as a float NaN's is
// (with two NaN operands the host may keep either one's).
bool SameOutput(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, std::size_t i,
                bool doubleLow, bool value)
{
    if (i >= a.size() || i >= b.size())
    {
        return false;
    }
    if (doubleLow && i + 1 < a.size() && i + 1 < b.size() && IsDoubleNan(a[i], a[i + 1]) &&
        IsDoubleNan(b[i], b[i + 1]))
    {
        return true;
    }
    return value ? SameValue(a[i], b[i]) : Same(a[i], b[i]);
}

using DriverSuite = DriverOnlyTestSuite<>;

class RandomProgramExecutionTest : public DriverSuite
{
protected:
    // Runs the program; returns the reports of its segments that differ
    // (or of the program, where a translation or run fails), each headed by
    // `label`.
    static std::vector<std::string> ProgramDifferences(const Program& program, const std::string& label)
    {
        std::vector<std::string> reports;
        const std::size_t segments = program.Segments.size();
        const std::size_t outputs = SegmentWords * segments;
        const std::vector<std::uint32_t> model = Interpret(program, outputs);
        const HostRun spirv = RunOnHost(*harness_, program.Code, program.Inputs, TargetLanguage::Spirv, outputs);
        const HostRun glsl = RunOnHost(*harness_, program.Code, program.Inputs, TargetLanguage::Glsl, outputs);
        if (!spirv.Failure.empty() || !glsl.Failure.empty())
        {
            reports.push_back(label + ": module: " + spirv.Failure + "; GLSL: " + glsl.Failure);
            return reports;
        }
        for (std::size_t segment = 0; segment < segments; segment++)
        {
            std::ostringstream text;
            const std::vector<bool> doubleLow = DoubleLowWords(program.Segments[segment]);
            for (std::uint32_t r = 0; r < SegmentWords; r++)
            {
                const std::size_t i = SegmentWords * segment + r;
                const bool modelDiffers = !program.Segments[segment].Approximate &&
                                          !SameOutput(model, spirv.Words, i, doubleLow[r], true);
                if (modelDiffers || !SameOutput(spirv.Words, glsl.Words, i, doubleLow[r], false))
                {
                    text << "  word " << r << ": interpreter " << Hex(model[i]) << ", module " << Hex(spirv.Words[i])
                         << ", GLSL " << Hex(glsl.Words[i]) << "\n";
                }
            }
            if (!text.str().empty())
            {
                reports.push_back(label + " segment " + std::to_string(segment) + ":\n" + text.str() +
                                  Describe(program, segment));
            }
        }
        return reports;
    }

    // Runs the seeds' programs; returns the reports of the segments that
    // differ.
    static std::vector<std::string> Differences(std::uint64_t firstSeed, std::size_t seeds, std::size_t segments,
                                                std::size_t length, const std::vector<const Form*>& forms,
                                                bool finite)
    {
        std::vector<std::string> reports;
        for (std::uint64_t seed = firstSeed; seed < firstSeed + seeds; seed++)
        {
            const Program program = RandomProgram(seed, segments, length, forms, finite);
            for (std::string& report : ProgramDifferences(program, "seed " + std::to_string(seed)))
            {
                reports.push_back(std::move(report));
            }
        }
        return reports;
    }
};

std::vector<const Form*> AllForms()
{
    std::vector<const Form*> forms;
    for (const Form& form : Forms)
    {
        forms.push_back(&form);
    }
    return forms;
}

// Five programs of eight segments of six random words over every form,
// with finite inputs: the module, its GLSL text and the interpreter agree.
TEST_F(RandomProgramExecutionTest, ModuleGlslTextAndInterpreterAgree)
{
    for (const std::string& report : Differences(1, 5, 8, 6, AllForms(), true))
    {
        ADD_FAILURE() << report;
    }
}

// Two double NaNs in the low word of a double result agree whatever their
// low words hold; nothing else is let through: not a word that is no
// double's low word, not an infinity against a NaN, not two finite doubles.
TEST(RandomProgramOutputTest, DoubleNanLowWordsAgreeOnlyInADoubleResult)
{
    struct Case
    {
        std::vector<std::uint32_t> A, B; // low word, high word
        bool DoubleLow;
        bool Agree;
    };
    const Case cases[] = {
        {{0x3623126Fu, 0x7FFFFFE3u}, {0xBCAB858Du, 0x7FFFFFE5u}, true, true},
        {{0x00000019u, 0xFFFFFFFFu}, {0x0000001Au, 0xFFFFFFFFu}, true, true},
        {{0x00000001u, 0x7FF00000u}, {0x00000002u, 0x7FF00000u}, true, true},
        {{0x3623126Fu, 0x7FFFFFE3u}, {0xBCAB858Du, 0x7FFFFFE5u}, false, false},
        {{0x00000000u, 0x7FF00000u}, {0x00000001u, 0x7FF00000u}, true, false},
        {{0x00000001u, 0x7FEFFFFFu}, {0x00000002u, 0x7FEFFFFFu}, true, false},
        {{0x00000001u, 0x7FF80000u}, {0x00000002u, 0x3FF00000u}, true, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(SameOutput(c.A, c.B, 0, c.DoubleLow, true), c.Agree)
            << Hex(c.A[0]) << ":" << Hex(c.A[1]) << " against " << Hex(c.B[0]) << ":" << Hex(c.B[1]);
        EXPECT_EQ(SameOutput(c.A, c.B, 0, c.DoubleLow, false), c.Agree);
    }
}

// Only a word a double-precision form names as Rd last holds a double's low
// word.
TEST(RandomProgramOutputTest, DoubleLowWordsAreTheLastDoubleDestinations)
{
    Segment segment;
    segment.Words = {Encode(&InstEmit::DaddR).Rd(12).Ra(4).Rb(2), Encode(&InstEmit::DmulR).Rd(4).Ra(0).Rb(2),
                     Encode(&InstEmit::IaddR).Rd(4).Ra(0).Rb(2), Encode(&InstEmit::DsetR).Rd(8).Ra(0).Rb(2),
                     Encode(&InstEmit::DaddR).Rd(RZ).Ra(0).Rb(2), Encode(&InstEmit::DaddR).Rd(15).Ra(0).Rb(2)};
    segment.Names = {"DaddR", "DmulR", "IaddR", "DsetR", "DaddR", "DaddR"};
    const std::vector<bool> low = DoubleLowWords(segment);
    for (std::uint32_t r = 0; r < SegmentWords; r++)
    {
        EXPECT_EQ(low.at(r), r == 12) << "R" << r;
    }
}

// A DADD of two NaNs: the host may keep either operand's payload, in both
// words of the double (with these modifiers the CPU driver keeps the second
// operand's, the interpreter the first's).
TEST_F(RandomProgramExecutionTest, DoubleAddOfTwoNansAgrees)
{
    Program program;
    program.Inputs.assign(OperandWords + SegmentWords, 0);
    Segment segment;
    segment.InputBase = OperandWords;
    // -A + |B|, the modifiers of the word where this came up.
    segment.Words = {Encode(&InstEmit::DaddR).Rd(12).Ra(4).Rb(2).Bit(48).Bit(49)};
    segment.Names = {"DaddR"};
    program.Segments = {segment};
    const std::uint32_t registers[] = {0, 0, 0xBCAB858Du, 0x7FFFFFE5u, 0x3623126Fu, 0x7FFFFFE3u};
    std::copy(std::begin(registers), std::end(registers), program.Inputs.begin() + OperandWords);
    Assemble(program);
    for (const std::string& report : ProgramDifferences(program, "DADD of two NaNs"))
    {
        ADD_FAILURE() << report;
    }
}

// Deep expressions. A chain of words each of which reads R0 once and writes
// R0, its other sources leaves (R1-R7, predicates P1-P6, immediates), reads
// every value of R0 but the last once: propagation folds the chain into one
// expression as deep as the chain is long, which past a few hundred
// operations the back ends write innermost first. The words set no
// condition flags and use no modifier that reads a source twice, which
// would end the fold there.

std::uint32_t Leaf(std::mt19937_64& rng)
{
    return 1 + static_cast<std::uint32_t>(rng() % 7);
}

// A leaf other than R`a`.
std::uint32_t OtherLeaf(std::mt19937_64& rng, std::uint32_t a)
{
    return 1 + (a + static_cast<std::uint32_t>(rng() % 6)) % 7;
}

bool Coin(std::mt19937_64& rng)
{
    return (rng() & 1) != 0;
}

const Form& FormNamed(std::string_view name)
{
    for (const Form& form : Forms)
    {
        if (name == form.Name)
        {
            return form;
        }
    }
    throw std::logic_error("no form " + std::string(name));
}

void AddWord(Segment& segment, std::string_view name, std::uint64_t word)
{
    AddWord(segment, FormNamed(name), word);
}

// F32 to U32 or S32, any rounding: it reads R0 twice (to saturate), so it
// only starts and ends a chain.
void AddFloatToInteger(std::mt19937_64& rng, Segment& segment)
{
    AddWord(segment, "F2iR",
            Encode(&InstEmit::F2iR)
                .Rd(0)
                .Bits(8, 2, 2)
                .Bit(12, Coin(rng))
                .Bits(10, 2, 2)
                .Bits(39, 2, rng() % 4)
                .Rb(0));
}

// One link, R0 = op(R0, leaves): integer, bit, float, min/max, integer to
// float.
void AddChainLink(std::mt19937_64& rng, Segment& segment, bool floatArithmetic)
{
    std::uint64_t kind = rng() % 9;
    while (!floatArithmetic && (kind == 4 || kind == 5))
    {
        kind = rng() % 9;
    }
    switch (kind)
    {
    case 0: // + with either source negated
        AddWord(segment, "IaddR", Encode(&InstEmit::IaddR).Rd(0).Ra(0).Rb(Leaf(rng)).Bits(48, 2, rng() % 3));
        break;
    case 1: // AND, OR, XOR of R0 and a leaf, either inverted; no predicate
        AddWord(segment, "LopR",
                Encode(&InstEmit::LopR)
                    .Rd(0)
                    .Ra(0)
                    .Rb(Leaf(rng))
                    .Bits(41, 2, rng() % 3)
                    .Bit(40, Coin(rng))
                    .Bits(48, 3, 7));
        break;
    case 2:
        AddWord(segment, "ShlI", Encode(&InstEmit::ShlI).Rd(0).Ra(0).Imm20(rng() % 32));
        break;
    case 3: // logical or arithmetic
        AddWord(segment, "ShrI", Encode(&InstEmit::ShrI).Rd(0).Ra(0).Imm20(rng() % 32).Bit(48, Coin(rng)));
        break;
    case 4:
        AddWord(segment, "FaddR", Encode(&InstEmit::FaddR).Rd(0).Ra(0).Rb(Leaf(rng)));
        break;
    case 5:
        AddWord(segment, "FmulR", Encode(&InstEmit::FmulR).Rd(0).Ra(0).Rb(Leaf(rng)));
        break;
    case 6: // U32 or S32 to F32
        AddWord(segment, "I2fR",
                Encode(&InstEmit::I2fR).Rd(0).Bits(8, 2, 2).Bits(10, 2, 2).Bit(13, Coin(rng)).Rb(0));
        break;
    case 7: // min or max (PT or !PT: a predicate register would read R0 twice)
        AddWord(segment, "FmnmxR", Encode(&InstEmit::FmnmxR).Rd(0).Ra(0).Rb(Leaf(rng)).SrcPred(7, Coin(rng)));
        break;
    default: // signed or unsigned min or max
        AddWord(segment, "ImnmxR",
                Encode(&InstEmit::ImnmxR).Rd(0).Ra(0).Rb(Leaf(rng)).SrcPred(7, Coin(rng)).Bit(48, Coin(rng)));
        break;
    }
}

// A condition chain: P0 = (R0 cmp leaf) bop Pleaf, then `links` compares of
// two leaves each combined with P0 by AND, OR or XOR, then
// R0 = P0 ? leaf : other leaf. (PT, a register compared with itself or a
// select of one register would let what came before fold away.)
void AddConditionChain(std::mt19937_64& rng, Segment& segment, std::size_t links)
{
    for (std::size_t i = 0; i <= links; i++)
    {
        const std::uint32_t a = i == 0 ? 0 : Leaf(rng);
        const std::uint32_t b = OtherLeaf(rng, a);
        const std::uint32_t combined = i == 0 ? 1 + static_cast<std::uint32_t>(rng() % 6) : 0;
        const bool integer = Coin(rng);
        GuestWordEncoder word = Encode(integer ? &InstEmit::IsetpR : &InstEmit::FsetpR);
        word.DestPred(0).DestPredInv(7).Ra(a).Rb(b).SrcPred(combined, Coin(rng)).Bits(45, 2, rng() % 3);
        if (integer) // signed or unsigned, LT to GE
        {
            word.Bit(48, Coin(rng)).Bits(49, 3, 1 + rng() % 6);
        }
        else // the ordered compares
        {
            word.Bits(48, 4, 1 + rng() % 6);
        }
        AddWord(segment, integer ? "IsetpR" : "FsetpR", word.Word());
    }
    const std::uint32_t a = Leaf(rng);
    AddWord(segment, "SelR", Encode(&InstEmit::SelR).Rd(0).Ra(a).Rb(OtherLeaf(rng, a)).SrcPred(0, Coin(rng)));
}

// Programs whose segments each end with R0 one expression over `length`
// words: links and, one time in eight, a condition chain. The GLSL text
// keeps float arithmetic in precise locals, which ends a fold there; without
// `floatArithmetic` (FADD, FMUL) the expression is as deep in the text as in
// the module.
Program DeepProgram(std::uint64_t seed, std::size_t segments, std::size_t length, bool floatArithmetic)
{
    return RandomProgram(seed, segments, true,
                         [=](std::mt19937_64& rng, Segment& words)
                         {
                             AddFloatToInteger(rng, words);
                             while (words.Words.size() + 1 < length)
                             {
                                 if (rng() % 8 == 0)
                                 {
                                     AddConditionChain(rng, words, rng() % 6);
                                 }
                                 else
                                 {
                                     AddChainLink(rng, words, floatArithmetic);
                                 }
                             }
                             AddFloatToInteger(rng, words);
                         });
}

// How many statements of the program, structured for `target`, hold an
// expression that the back ends write ahead rather than by recursion.
std::size_t DeepStatements(const Program& program, TargetLanguage target)
{
    using namespace Quelmar::Graphics::Shader::StructuredIr;
    std::vector<std::uint64_t> code = program.Code;
    code.push_back(EmitterHarness::ExitWord());
    FakeGpuAccessor accessor;
    accessor.SetCodeWords(EmitterHarness::Layout(code));
    auto context =
        Translator::DecodeShader(0, accessor, TranslationOptions{target, 1, TranslationFlags::Compute});
    TranslatedIr ir = context->TranslateToIr(false);
    Quelmar::Common::ArenaScope scope(context->Arena());
    const ShaderDefinitions definitions = context->GetDefinitions(false);
    const StructuredProgramInfo structured = StructuredProgram::MakeStructuredProgram(
        ir.Functions, context->Program.AttributeUsage, definitions, *ir.ResourceManager, target, false,
        target == TargetLanguage::Glsl);
    std::size_t deep = 0;
    AstBlockVisitor visitor(structured.Functions.at(0)->MainBlock);
    while (IAstNode* node = visitor.Next())
    {
        const auto* assignment = AstCast<AstAssignment>(node);
        const auto* root = AstCast<AstOperation>(assignment ? assignment->Source() : node);
        deep += root != nullptr && !Quelmar::Graphics::Shader::CodeGen::FitsRecursion(*root) ? 1 : 0;
    }
    return deep;
}

// Chains of 40 words, written by recursion, and of 1,000, written ahead:
// the module, the GLSL text and the interpreter agree. Every segment's chain
// is written ahead in the module, and in the text too without float
// arithmetic.
TEST_F(RandomProgramExecutionTest, DeepExpressionsAgree)
{
    constexpr std::size_t Segments = 2;
    for (const std::size_t length : {40, 1000})
    {
        for (const bool floatArithmetic : {false, true})
        {
            const Program program = DeepProgram(1, Segments, length, floatArithmetic);
            const std::string label = "length " + std::to_string(length) +
                                      (floatArithmetic ? " with" : " without") + " float arithmetic";
            const std::size_t deepInModule = DeepStatements(program, TargetLanguage::Spirv);
            const std::size_t deepInText = DeepStatements(program, TargetLanguage::Glsl);
            if (length <
                static_cast<std::size_t>(Quelmar::Graphics::Shader::CodeGen::MaxRecursiveExpressionHeight))
            {
                EXPECT_EQ(deepInModule + deepInText, 0u) << label;
            }
            else
            {
                EXPECT_GE(deepInModule, Segments) << label;
                EXPECT_GE(deepInText, floatArithmetic ? 0 : Segments) << label;
            }
            for (const std::string& report : ProgramDifferences(program, label))
            {
                ADD_FAILURE() << report;
            }
        }
    }
}

// The forms named in RANDOM_PROGRAM_FORMS (comma-separated), or all.
std::vector<const Form*> ChosenForms()
{
    std::vector<const Form*> forms;
    const char* only = std::getenv("RANDOM_PROGRAM_FORMS");
    for (const Form& form : Forms)
    {
        if (only == nullptr ||
            (std::string(",") + only + ",").find(std::string(",") + form.Name + ",") != std::string::npos)
        {
            forms.push_back(&form);
        }
    }
    return forms;
}

std::size_t ChosenLength()
{
    const char* length = std::getenv("RANDOM_PROGRAM_LENGTH");
    return length ? std::strtoull(length, nullptr, 10) : 1;
}

// A longer search, for runs by hand (skipped unless RANDOM_PROGRAM_SEEDS is
// set): RANDOM_PROGRAM_FIRST (first seed), RANDOM_PROGRAM_LENGTH (words per
// segment), RANDOM_PROGRAM_FORMS (comma-separated form names),
// RANDOM_PROGRAM_FINITE (no NaN or infinity drawn), RANDOM_PROGRAM_DUMP
// (prints the module and the GLSL text).
TEST_F(RandomProgramExecutionTest, Explore)
{
    const char* seeds = std::getenv("RANDOM_PROGRAM_SEEDS");
    const char* first = std::getenv("RANDOM_PROGRAM_FIRST");
    if (seeds == nullptr)
    {
        GTEST_SKIP();
    }
    for (const std::string& report : Differences(first ? std::strtoull(first, nullptr, 10) : 1,
                                                 std::strtoull(seeds, nullptr, 10), 8, ChosenLength(),
                                                 ChosenForms(), std::getenv("RANDOM_PROGRAM_FINITE") != nullptr))
    {
        ADD_FAILURE() << report;
    }
}

// For runs by hand (skipped unless RANDOM_PROGRAM_MINIMIZE is set to a
// seed): the seed's segment RANDOM_PROGRAM_SEGMENT (default 0), drawn as
// Explore draws it (the same RANDOM_PROGRAM_LENGTH, _FORMS and _FINITE),
// run alone; then its words are removed one at a time while it still
// differs, and what is left is reported.
TEST_F(RandomProgramExecutionTest, Minimize)
{
    const char* seed = std::getenv("RANDOM_PROGRAM_MINIMIZE");
    if (seed == nullptr)
    {
        GTEST_SKIP();
    }
    const char* segmentText = std::getenv("RANDOM_PROGRAM_SEGMENT");
    const std::size_t segment = segmentText ? std::strtoull(segmentText, nullptr, 10) : 0;
    const Program drawn = RandomProgram(std::strtoull(seed, nullptr, 10), 8, ChosenLength(), ChosenForms(),
                                        std::getenv("RANDOM_PROGRAM_FINITE") != nullptr);
    ASSERT_LT(segment, drawn.Segments.size());
    Program program;
    program.Inputs = drawn.Inputs;
    program.Segments = {drawn.Segments[segment]};
    Assemble(program);
    const auto differs = [](const Program& trial)
    {
        const std::vector<std::string> reports = ProgramDifferences(trial, "");
        return !reports.empty() && reports[0].starts_with(" segment");
    };
    ASSERT_TRUE(differs(program)) << "the segment alone agrees";
    for (std::size_t i = program.Segments[0].Words.size(); i-- > 0;)
    {
        Program trial = program;
        Segment& words = trial.Segments[0];
        words.Words.erase(words.Words.begin() + static_cast<std::ptrdiff_t>(i));
        words.Names.erase(words.Names.begin() + static_cast<std::ptrdiff_t>(i));
        words.Approximate = std::any_of(words.Names.begin(), words.Names.end(), IsApproximate);
        Assemble(trial);
        if (differs(trial))
        {
            program = std::move(trial);
        }
    }
    for (const std::string& report : ProgramDifferences(program, "seed " + std::string(seed)))
    {
        ADD_FAILURE() << report;
    }
}

} // namespace
