#include "FloatTestSupport.h"

#include "support/EmitterHarness.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using namespace KorvaneTest::FloatTest;
using Quelmar::Graphics::Shader::Decoders::InstEmitter;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

constexpr std::uint32_t RZ = 255;

enum class Op
{
    Add,
    Multiply,
    FusedMultiplyAdd,
};

// One encoding form of the scalar arithmetic, with the bit of each
// modifier (None where the form has none). NegProduct negates the product
// of the multiplies (the records' NegA of FMUL, FFMA, DMUL and DFMA).
struct ScalarForm
{
    const char* Name;
    InstEmitter Emitter;
    Op Operation;
    Source B;
    Source C;
    int AbsA, NegA, AbsB, NegB, NegProduct, NegC, Sat, WriteCC, Scale;
};

const ScalarForm SingleForms[] = {
    // name, emitter, op, B, C, AbsA, NegA, AbsB, NegB, NegProduct, NegC, Sat, WriteCC, Scale
    {"FaddR", &InstEmit::FaddR, Op::Add, Source::Reg, Source::None, 46, 48, 49, 45, None, None, 50, 47, None},
    {"FaddI", &InstEmit::FaddI, Op::Add, Source::Imm20, Source::None, 46, 48, 49, 45, None, None, 50, 47,
     None},
    {"FaddC", &InstEmit::FaddC, Op::Add, Source::Cbuf, Source::None, 46, 48, 49, 45, None, None, 50, 47,
     None},
    {"Fadd32i", &InstEmit::Fadd32i, Op::Add, Source::Imm32, Source::None, 54, 56, 57, 53, None, None, None,
     52, None},
    {"FmulR", &InstEmit::FmulR, Op::Multiply, Source::Reg, Source::None, None, None, None, None, 48, None, 50,
     47, 41},
    {"FmulI", &InstEmit::FmulI, Op::Multiply, Source::Imm20, Source::None, None, None, None, None, 48, None,
     50, 47, 41},
    {"FmulC", &InstEmit::FmulC, Op::Multiply, Source::Cbuf, Source::None, None, None, None, None, 48, None,
     50, 47, 41},
    {"Fmul32i", &InstEmit::Fmul32i, Op::Multiply, Source::Imm32, Source::None, None, None, None, None, None,
     None, 55, 52, None},
    {"FfmaR", &InstEmit::FfmaR, Op::FusedMultiplyAdd, Source::Reg, Source::Reg, None, None, None, None, 48,
     49, 50, 47, None},
    {"FfmaI", &InstEmit::FfmaI, Op::FusedMultiplyAdd, Source::Imm20, Source::Reg, None, None, None, None, 48,
     49, 50, 47, None},
    {"FfmaC", &InstEmit::FfmaC, Op::FusedMultiplyAdd, Source::Cbuf, Source::Reg, None, None, None, None, 48,
     49, 50, 47, None},
    {"FfmaRc", &InstEmit::FfmaRc, Op::FusedMultiplyAdd, Source::RegRc, Source::Cbuf, None, None, None, None,
     48, 49, 50, 47, None},
    {"Ffma32i", &InstEmit::Ffma32i, Op::FusedMultiplyAdd, Source::Imm32, Source::Rd, None, None, None, None,
     56, 57, 55, 52, None},
};

const ScalarForm DoubleForms[] = {
    {"DaddR", &InstEmit::DaddR, Op::Add, Source::Reg, Source::None, 46, 48, 49, 45, None, None, None, 47,
     None},
    {"DaddI", &InstEmit::DaddI, Op::Add, Source::Imm20, Source::None, 46, 48, 49, 45, None, None, None, 47,
     None},
    {"DaddC", &InstEmit::DaddC, Op::Add, Source::Cbuf, Source::None, 46, 48, 49, 45, None, None, None, 47,
     None},
    {"DmulR", &InstEmit::DmulR, Op::Multiply, Source::Reg, Source::None, None, None, None, None, 48, None,
     None, 47, None},
    {"DmulI", &InstEmit::DmulI, Op::Multiply, Source::Imm20, Source::None, None, None, None, None, 48, None,
     None, 47, None},
    {"DmulC", &InstEmit::DmulC, Op::Multiply, Source::Cbuf, Source::None, None, None, None, None, 48, None,
     None, 47, None},
    {"DfmaR", &InstEmit::DfmaR, Op::FusedMultiplyAdd, Source::Reg, Source::Reg, None, None, None, None, 48,
     49, None, 47, None},
    {"DfmaI", &InstEmit::DfmaI, Op::FusedMultiplyAdd, Source::Imm20, Source::Reg, None, None, None, None, 48,
     49, None, 47, None},
    {"DfmaC", &InstEmit::DfmaC, Op::FusedMultiplyAdd, Source::Cbuf, Source::Reg, None, None, None, None, 48,
     49, None, 47, None},
    {"DfmaRc", &InstEmit::DfmaRc, Op::FusedMultiplyAdd, Source::RegRc, Source::Cbuf, None, None, None, None,
     48, 49, None, 47, None},
};

// The factor of a multiply scale (0 no scale, 7 has no name).
float ScaleFactor(std::uint32_t scale)
{
    const float factors[] = {1.0f, 0.5f, 0.25f, 0.125f, 8.0f, 4.0f, 2.0f, 1.0f};
    return factors[scale & 7];
}

// The guest's result: modifiers (absolute value before negation), the
// operation, the multiply scale applied to A as a multiplication of its
// own, saturation.
template <typename T> T Reference(const ScalarForm& form, std::uint64_t word, T a, T b, T c)
{
    a = AbsNeg(a, FieldSet(word, form.AbsA), FieldSet(word, form.NegA));
    b = AbsNeg(b, FieldSet(word, form.AbsB), FieldSet(word, form.NegB) != FieldSet(word, form.NegProduct));
    c = AbsNeg(c, false, FieldSet(word, form.NegC));
    T result{};
    switch (form.Operation)
    {
    case Op::Add:
        result = a + b;
        break;
    case Op::Multiply:
    {
        const std::uint32_t scale = FieldValue(word, form.Scale, 3);
        if (scale != 0)
        {
            a = a * static_cast<T>(ScaleFactor(scale));
        }
        result = a * b;
        break;
    }
    case Op::FusedMultiplyAdd:
        result = std::fma(a, b, c);
        break;
    }
    return FieldSet(word, form.Sat) ? Saturate(result) : result;
}

// Random modifiers of a form; the multiply scale avoids 7 (it has a note of
// its own, below).
GuestWordEncoder RandomModifiers(const ScalarForm& form, ValuePicker& values)
{
    GuestWordEncoder word = BaseWord(form.Emitter);
    for (int bit :
         {form.AbsA, form.NegA, form.AbsB, form.NegB, form.NegProduct, form.NegC, form.Sat, form.WriteCC})
    {
        RandomBit(word, values, bit);
    }
    if (form.Scale != None)
    {
        word.Bits(form.Scale, 3, values.Below(7));
    }
    return word;
}

// Runs a form over random modifiers and operands against the reference, in
// single (T = float) or double precision.
template <typename T> void CheckScalarForm(const ScalarForm& form, std::uint32_t seed)
{
    constexpr bool isDouble = sizeof(T) == 8;
    ValuePicker values(seed);
    for (int setting = 0; setting < 40; setting++)
    {
        const GuestWordEncoder modifiers = RandomModifiers(form, values);
        HarnessCache harnesses;
        EmitterHarness* h = nullptr;
        for (int run = 0; run < 16; run++)
        {
            GuestWordEncoder word = modifiers;
            std::uint64_t a = isDouble ? values.Double() : values.Float();
            std::uint64_t b = isDouble ? values.Double() : values.Float();
            std::uint64_t c = isDouble ? values.Double() : values.Float();
            if constexpr (isDouble)
            {
                b = PlaceDouble(word, Slot::B, form.B, b);
                c = PlaceDouble(word, Slot::C, form.C, c);
            }
            else
            {
                b = PlaceWord(word, Slot::B, form.B, static_cast<std::uint32_t>(b));
                c = PlaceWord(word, Slot::C, form.C, static_cast<std::uint32_t>(c));
            }
            const std::uint64_t emitted = word.Word();
            h = &harnesses.For(emitted);
            if constexpr (isDouble)
            {
                LoadDouble(*h, Slot::A, Source::Reg, a);
                LoadDouble(*h, Slot::B, form.B, b);
                LoadDouble(*h, Slot::C, form.C, c);
            }
            else
            {
                LoadWord(*h, Slot::A, Source::Reg, static_cast<std::uint32_t>(a));
                LoadWord(*h, Slot::B, form.B, static_cast<std::uint32_t>(b));
                LoadWord(*h, Slot::C, form.C, static_cast<std::uint32_t>(c));
            }
            h->Interpreter.SetFlag(FlagZ, true);
            h->Interpreter.SetFlag(FlagN, true);
            h->Run();

            T expected{};
            T actual{};
            if constexpr (isDouble)
            {
                expected = Reference<T>(form, emitted, F64(a), F64(b), F64(c));
                actual = F64(Gpr64(*h, RegD));
            }
            else
            {
                expected =
                    Reference<T>(form, emitted, F32(static_cast<std::uint32_t>(a)),
                                 F32(static_cast<std::uint32_t>(b)), F32(static_cast<std::uint32_t>(c)));
                actual = F32(h->Interpreter.Gpr(RegD));
            }
            std::ostringstream where;
            where << form.Name << " word " << std::hex << emitted << " a " << a << " b " << b << " c " << c;
            ASSERT_TRUE(SameFloat(expected, actual))
                << where.str() << ": expected " << expected << ", got " << actual;
            const bool writeCC = FieldSet(emitted, form.WriteCC);
            EXPECT_EQ(h->Interpreter.Flag(FlagZ), writeCC ? expected == 0 : true) << where.str();
            EXPECT_EQ(h->Interpreter.Flag(FlagN), writeCC ? expected < 0 : true) << where.str();
        }
        EXPECT_EQ(h->Interpreter.UndefinedReads(), 0) << form.Name;
        EXPECT_TRUE(h->Accessor.Notes.empty()) << form.Name;
    }
}

TEST(FloatArithmeticTest, SinglePrecisionFormsAgreeWithHostArithmetic)
{
    std::uint32_t seed = 11;
    for (const ScalarForm& form : SingleForms)
    {
        SCOPED_TRACE(form.Name);
        CheckScalarForm<float>(form, seed++);
    }
}

TEST(FloatArithmeticTest, DoublePrecisionFormsAgreeWithHostArithmetic)
{
    std::uint32_t seed = 101;
    for (const ScalarForm& form : DoubleForms)
    {
        SCOPED_TRACE(form.Name);
        CheckScalarForm<double>(form, seed++);
    }
}

// Bits that another form uses for saturation or scaling do nothing where
// the form has no such field: 2.0 + 0.5 (or 3.0 * 1.0, 3.0 * 1.0 + 0.0)
// stays as it is.
TEST(FloatArithmeticTest, BitsWithoutAFieldAreNotRead)
{
    struct Case
    {
        const char* Name;
        GuestWordEncoder Word;
        double Expected;
    };
    const Case cases[] = {
        {"Fadd32i bit 55", BaseWord(&InstEmit::Fadd32i).Imm32(Bits(0.5f)).Bit(55), 2.5},
        {"DaddR bit 50", BaseWord(&InstEmit::DaddR).Rb(RegB).Bit(50), 2.5},
        {"DmulR bits 41-43", BaseWord(&InstEmit::DmulR).Rb(RegB).Bits(41, 3, 6), 3.0},
        {"DmulR bit 50", BaseWord(&InstEmit::DmulR).Rb(RegB).Bit(50), 3.0},
        {"DfmaR bit 50", BaseWord(&InstEmit::DfmaR).Rb(RegB).Rc(RegC).Bit(50), 3.0},
    };
    for (const Case& c : cases)
    {
        const bool isDouble = c.Name[0] == 'D';
        const bool isAdd = std::string(c.Name).find("add") != std::string::npos;
        EmitterHarness h;
        h.Emit({c.Word});
        if (isDouble)
        {
            LoadDouble(h, Slot::A, Source::Reg, Bits(isAdd ? 2.0 : 3.0));
            LoadDouble(h, Slot::B, Source::Reg, Bits(isAdd ? 0.5 : 1.0));
            LoadDouble(h, Slot::C, Source::Reg, Bits(0.0));
        }
        else
        {
            h.Interpreter.SetGpr(RegA, Bits(2.0f));
        }
        h.Run();
        const double actual = isDouble ? F64(Gpr64(h, RegD)) : F32(h.Interpreter.Gpr(RegD));
        EXPECT_EQ(actual, c.Expected) << c.Name;
    }
}

// HMUL2 with a register B negates the product only through bit 31; bit 43,
// the negation of A in HADD2, does nothing.
TEST(FloatArithmeticTest, Hmul2rHasNoNegationOfA)
{
    for (bool bit31 : {false, true})
    {
        EmitterHarness h;
        h.Emit({BaseWord(&InstEmit::Hmul2R).Rb(RegB).Bit(43).Bit(31, bit31)});
        h.Interpreter.SetGpr(RegA, 0x42004000); // (2.0, 3.0)
        h.Interpreter.SetGpr(RegB, 0x3C004200); // (3.0, 1.0)
        h.Run();
        // (6.0, 3.0), or (-6.0, -3.0) with bit 31.
        EXPECT_EQ(h.Interpreter.Gpr(RegD), bit31 ? 0xC200C600u : 0x42004600u);
    }
}

// Multiply scale 7 has no name: the product is multiplied by 1.0 and the
// translation notes it.
TEST(FloatArithmeticTest, MultiplyScaleSevenMultipliesByOneAndIsNoted)
{
    EmitterHarness h;
    h.Emit({BaseWord(&InstEmit::FmulR).Rb(RegB).Bits(41, 3, 7)});
    h.Interpreter.SetGpr(RegA, Bits(3.0f));
    h.Interpreter.SetGpr(RegB, Bits(5.0f));
    h.Run();
    EXPECT_EQ(F32(h.Interpreter.Gpr(RegD)), 15.0f);
    EXPECT_EQ(h.Accessor.Notes, std::vector<std::string>{"Invalid FP multiply scale \"7\"."});
}

// A double in an odd register reads that register for both halves (r | 1
// is r); an even one reads r and r + 1.
TEST(FloatArithmeticTest, DoubleOperandsReadTheRegisterPairByBitZero)
{
    const std::uint64_t two = Bits(2.0);
    const auto high = static_cast<std::uint32_t>(two >> 32);
    for (std::uint32_t ra : {4u, 5u})
    {
        EmitterHarness h;
        h.Emit({Encode(&InstEmit::DaddR).Rd(0).Ra(ra).Rb(RZ)});
        h.Interpreter.SetGpr(4, 0);
        h.Interpreter.SetGpr(5, high);
        h.Run();
        const std::uint64_t expected = ra == 4 ? two : (static_cast<std::uint64_t>(high) << 32 | high);
        EXPECT_EQ(Gpr64(h, 0), Bits(F64(expected) + 0.0)) << ra;
    }
}

// Half-precision pairs. Each form with its fields (None where it has none:
// the 32i forms write F16, the constant-buffer word is one FP32 value).
// NegB is the negation applied to the lanes of B, whatever the record
// calls it (the product negation of HMUL2 and HFMA2).
struct HalfForm
{
    const char* Name;
    InstEmitter Emitter;
    Op Operation;
    Source B;
    Source C;
    int SwizzleA, SwizzleB, SwizzleC, OFmt;
    int AbsA, NegA, AbsB, NegB, NegC, Sat;
};

const HalfForm HalfForms[] = {
    // name, emitter, op, B, C, SwizzleA, SwizzleB, SwizzleC, OFmt, AbsA, NegA, AbsB, NegB, NegC, Sat
    {"Hadd2R", &InstEmit::Hadd2R, Op::Add, Source::Reg, Source::None, 47, 28, None, 49, 44, 43, 30, 31, None,
     32},
    {"Hadd2I", &InstEmit::Hadd2I, Op::Add, Source::Imm20, Source::None, 47, None, None, 49, 44, 43, None,
     None, None, 52},
    {"Hadd2C", &InstEmit::Hadd2C, Op::Add, Source::Cbuf, Source::None, 47, None, None, 49, 44, 43, 54, 56,
     None, 52},
    {"Hadd232i", &InstEmit::Hadd232i, Op::Add, Source::Imm32, Source::None, 53, None, None, None, None, 56,
     None, None, None, 52},
    {"Hmul2R", &InstEmit::Hmul2R, Op::Multiply, Source::Reg, Source::None, 47, 28, None, 49, 44, None, 30, 31,
     None, 32},
    {"Hmul2I", &InstEmit::Hmul2I, Op::Multiply, Source::Imm20, Source::None, 47, None, None, 49, 44, 43, None,
     None, None, 52},
    {"Hmul2C", &InstEmit::Hmul2C, Op::Multiply, Source::Cbuf, Source::None, 47, None, None, 49, 44, None, 54,
     43, None, 52},
    {"Hmul232i", &InstEmit::Hmul232i, Op::Multiply, Source::Imm32, Source::None, 53, None, None, None, None,
     None, None, None, None, 52},
    {"Hfma2R", &InstEmit::Hfma2R, Op::FusedMultiplyAdd, Source::Reg, Source::Reg, 47, 28, 35, 49, None, None,
     None, 31, 30, 32},
    {"Hfma2I", &InstEmit::Hfma2I, Op::FusedMultiplyAdd, Source::Imm20, Source::Reg, 47, None, 53, 49, None,
     None, None, None, 51, 52},
    {"Hfma2C", &InstEmit::Hfma2C, Op::FusedMultiplyAdd, Source::Cbuf, Source::Reg, 47, None, 53, 49, None,
     None, None, 56, 51, 52},
    // The swizzle at 53 belongs to the register operand, here B.
    {"Hfma2Rc", &InstEmit::Hfma2Rc, Op::FusedMultiplyAdd, Source::RegRc, Source::Cbuf, 47, 53, None, 49, None,
     None, None, 56, 51, 52},
    // The A swizzle and NegC lie inside the immediate.
    {"Hfma232i", &InstEmit::Hfma232i, Op::FusedMultiplyAdd, Source::Imm32, Source::Rd, 47, None, None, None,
     None, None, None, None, 51, None},
};

// The operand word a half form sees in slot B or C: registers and the
// constant buffer as loaded, immediates read back from the final word
// (two 10-bit halves, or the 32-bit immediate).
std::uint32_t HalfOperandWord(Source source, std::uint64_t word, std::uint32_t loaded)
{
    switch (source)
    {
    case Source::Imm20:
    {
        const auto h0 = static_cast<std::uint32_t>(word >> 20) & 0x3FF;
        const auto h1 = (static_cast<std::uint32_t>(word >> 30) & 0x1FF) |
                        (static_cast<std::uint32_t>(word >> 56) & 1) << 9;
        return (h0 << 6) | (h1 << 22);
    }
    case Source::Imm32:
        return static_cast<std::uint32_t>(word >> 20);
    default:
        return loaded;
    }
}

// The guest's result word: lanes, operation, saturation, output format.
std::uint32_t HalfReference(const HalfForm& form, std::uint64_t word, std::uint32_t a, std::uint32_t b,
                            std::uint32_t c, std::uint32_t oldRd)
{
    // The constant-buffer word is one FP32 value for both lanes; the other
    // operands without a swizzle field are plain pairs.
    auto swizzle = [&](int field, Source source)
    { return source == Source::Cbuf ? 1u : FieldValue(word, field, 2); };
    const auto la =
        Lanes(a, FieldValue(word, form.SwizzleA, 2), FieldSet(word, form.AbsA), FieldSet(word, form.NegA));
    const auto lb =
        form.B == Source::Imm20 || form.B == Source::Imm32
            ? Lanes(b, 0, false, false)
            : Lanes(b, swizzle(form.SwizzleB, form.B), FieldSet(word, form.AbsB), FieldSet(word, form.NegB));
    const auto lc = Lanes(c, swizzle(form.SwizzleC, form.C), false, FieldSet(word, form.NegC));
    std::array<float, 2> r{};
    for (std::size_t i = 0; i < 2; i++)
    {
        switch (form.Operation)
        {
        case Op::Add:
            r[i] = la[i] + lb[i];
            break;
        case Op::Multiply:
            r[i] = la[i] * lb[i];
            break;
        case Op::FusedMultiplyAdd:
            r[i] = std::fma(la[i], lb[i], lc[i]);
            break;
        }
        r[i] = FieldSet(word, form.Sat) ? Saturate(r[i]) : r[i];
    }
    const std::uint32_t low = HalfBits(r[0]);
    const std::uint32_t high = static_cast<std::uint32_t>(HalfBits(r[1])) << 16;
    switch (FieldValue(word, form.OFmt, 2))
    {
    case 0:
        return low | high;
    case 1:
        return Bits(r[0]);
    case 2:
        return low | (oldRd & 0xFFFF0000u);
    default:
        return (oldRd & 0xFFFFu) | high;
    }
}

TEST(FloatArithmeticTest, HalfPairFormsAgreeWithHostArithmetic)
{
    std::uint32_t seed = 501;
    for (const HalfForm& form : HalfForms)
    {
        SCOPED_TRACE(form.Name);
        ValuePicker values(seed++);
        for (int setting = 0; setting < 48; setting++)
        {
            HarnessCache harnesses;
            EmitterHarness* h = nullptr;
            for (int run = 0; run < 12; run++)
            {
                GuestWordEncoder word = BaseWord(form.Emitter);
                // Immediates first: the modifier bits of HFMA2 32I then
                // overwrite the parts of the immediate they share.
                const std::uint32_t a = values.HalfPair();
                const std::uint32_t b = values.Chance(20) ? values.Float() : values.HalfPair();
                const std::uint32_t c = values.Chance(20) ? values.Float() : values.HalfPair();
                const std::uint32_t oldRd = values.HalfPair();
                if (form.B == Source::Imm20)
                {
                    word.Bits(20, 10, values.Below(1024))
                        .Bits(30, 9, values.Below(512))
                        .Bit(56, values.Chance(50));
                }
                else
                {
                    PlaceWord(word, Slot::B, form.B, b);
                }
                PlaceWord(word, Slot::C, form.C, c);
                ValuePicker fields(seed * 1000 + static_cast<std::uint32_t>(setting));
                for (int bit : {form.AbsA, form.NegA, form.AbsB, form.NegB, form.NegC, form.Sat})
                {
                    RandomBit(word, fields, bit);
                }
                for (int field : {form.SwizzleA, form.SwizzleB, form.SwizzleC, form.OFmt})
                {
                    RandomBits(word, fields, field, 2);
                }
                const std::uint64_t emitted = word.Word();
                h = &harnesses.For(emitted);
                h->Interpreter.SetGpr(RegD, oldRd);
                LoadWord(*h, Slot::A, Source::Reg, a);
                LoadWord(*h, Slot::B, form.B, b);
                LoadWord(*h, Slot::C, form.C, form.C == Source::Rd ? oldRd : c);
                h->Run();

                const std::uint32_t bSeen = HalfOperandWord(form.B, emitted, b);
                const std::uint32_t cSeen = form.C == Source::Rd ? oldRd : c;
                const std::uint32_t expected = HalfReference(form, emitted, a, bSeen, cSeen, oldRd);
                const std::uint32_t actual = h->Interpreter.Gpr(RegD);
                const bool same = FieldValue(emitted, form.OFmt, 2) == 1
                                      ? SameFloat(F32(expected), F32(actual))
                                      : SameHalves(expected, actual);
                ASSERT_TRUE(same) << std::hex << "word " << emitted << " a " << a << " b " << bSeen << " c "
                                  << cSeen << " rd " << oldRd << ": expected " << expected << ", got "
                                  << actual;
            }
            EXPECT_EQ(h->Interpreter.UndefinedReads(), 0);
        }
    }
}

// HFMA2 32I reads its A swizzle and NegC from inside its immediate: the
// top bit of the immediate is both the sign of B's high lane and NegC.
TEST(FloatArithmeticTest, Hfma232iTakesSwizzleAndNegationFromItsImmediate)
{
    // B = (1.0, -2.0): the high half 0xC000 sets bit 31 of the immediate,
    // which is word bit 51, NegC. Word bits 47-48 (immediate bits 27-28)
    // are 0b00 here, so A is read as F16.
    EmitterHarness h;
    h.Emit({BaseWord(&InstEmit::Hfma232i).Imm32(0xC0003C00)});
    h.Interpreter.SetGpr(RegA, 0x40004200); // (3.0, 2.0)
    h.Interpreter.SetGpr(RegD, 0x3C003C00); // (1.0, 1.0)
    h.Run();
    // Lane 0: 3 * 1 - 1 = 2; lane 1: 2 * -2 - 1 = -5.
    EXPECT_EQ(h.Interpreter.Gpr(RegD), 0xC5004000u);
}

// A double whose low word is a constant buffer's last word has no high
// word inside the buffer: it reads as 0, and no operand addresses the word
// past the buffer.
TEST(FloatArithmeticTest, DoubleAtTheEndOfAConstantBufferStaysInside)
{
    EmitterHarness h;
    const auto& operations = h.Emit({BaseWord(&InstEmit::DaddC).Cbuf(CbufSlot, 16383)});
    for (const auto* operation : operations)
    {
        for (int i = 0; i < operation->SourcesCount(); i++)
        {
            const auto* source = operation->GetSource(i);
            if (source->Type == Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType::ConstantBuffer)
            {
                EXPECT_LE(source->GetCbufOffset(), 16383) << h.Dump();
            }
        }
    }
    std::vector<std::uint32_t> words(16384, 0);
    words[16383] = 0x12345678;
    h.Interpreter.SetConstantBufferWords(CbufSlot, words);
    h.Run();
    EXPECT_EQ(Gpr64(h, RegD), Bits(F64(0x12345678) + F64(Gpr64(h, RegA))));
}

} // namespace
