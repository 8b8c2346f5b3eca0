/*
 * Translates single guest instructions of the RRO, MUFU, NOP, PRMT, VMAD, VMNMX and VSETP
 * families, runs the result in an interpreter and compares registers or predicates with expected
 * values. For PRMT and the video instructions, a model written in plain C++ computes the expected
 * result. Hand-written cases check model and translation against the same constants, and the
 * random or exhaustive sweeps then rely on the model alone. A run follows one order: emit the
 * words, set the inputs, run, then read the outputs. Helpers build the instruction words, so a
 * field position is stated once per instruction.
 */
#include "support/EmitterHarness.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include "PredicateReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace
{

using KorvaneTest::EmitterHarness;
using KorvaneTest::Encode;
using KorvaneTest::GuestWordEncoder;
using KorvaneTest::IrInterpreter;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

// The largest index an 8-bit register field can hold.
constexpr std::uint32_t RZ = 255;
// VsetpModel reads this predicate as true, whatever value a test passes for the source predicate.
constexpr std::uint32_t PT = 7;

// Call this after Run, as the counters describe what the interpreter met while executing. A result
// can be right by luck when the generated code shifts or extracts out of range, and these checks
// make that fail too.
void ExpectFullyDefined(const EmitterHarness& h)
{
    EXPECT_EQ(h.Interpreter.UndefinedShifts(), 0);
    EXPECT_EQ(h.Interpreter.UndefinedBitfields(), 0);
    EXPECT_EQ(h.Interpreter.UndefinedReads(), 0);
}

// Results are compared as bit patterns, not as floats, so 0.0 and -0.0 count as different and a
// NaN can equal itself.
std::uint32_t F(float value)
{
    return IrInterpreter::Bits(value);
}

// ---------------------------------------------------------------- RRO

enum class Form
{
    R,
    I,
    C,
};

TEST(RroTest, AppliesOnlyTheModifiersInEveryForm)
{
    struct Case
    {
        float Value;
        bool Abs;
        bool Neg;
        float Expected;
    };
    // Values with their low 12 bits clear, so the immediate form can carry them.
    const Case cases[] = {
        {1.5f, false, false, 1.5f}, {-2.0f, false, false, -2.0f}, {-2.0f, true, false, 2.0f},
        {3.0f, false, true, -3.0f}, {-3.0f, false, true, 3.0f},   {4.0f, true, true, -4.0f},
        {-4.0f, true, true, -4.0f}, {0.0f, false, true, -0.0f},
    };
    // The same cases go through the register, immediate and constant buffer forms, since the
    // modifiers must act the same wherever the operand comes from.
    for (Form form : {Form::R, Form::I, Form::C})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(static_cast<int>(form)) + " " + std::to_string(c.Value) + " abs " +
                         std::to_string(c.Abs) + " neg " + std::to_string(c.Neg));
            EmitterHarness h;
            // The immediate carries the upper 20 bits of the float: 1.5f is 0x3FC00000, so Imm20
            // is 0x3FC00. The constant form reads word 3 of buffer 2, which is filled below.
            GuestWordEncoder word = form == Form::R   ? Encode(&InstEmit::RroR).Rb(1)
                                    : form == Form::I ? Encode(&InstEmit::RroI).Imm20(F(c.Value) >> 12)
                                                      : Encode(&InstEmit::RroC).Cbuf(2, 3);
            // Absolute value applies before negation, so 4.0 with both bits set becomes -4.0, and
            // so does -4.0.
            h.Emit({word.Rd(0).Bit(49, c.Abs).Bit(45, c.Neg)});
            // A marker in the destination makes an instruction that writes nothing show up as a
            // wrong result.
            h.Interpreter.SetGpr(0, 0xDEADBEEF);
            h.Interpreter.SetGpr(1, F(c.Value));
            // The other words are zero, so a read at a wrong offset does not find the value.
            std::vector<std::uint32_t> cbuf{0, 0, 0, F(c.Value)};
            h.Interpreter.SetConstantBufferWords(2, cbuf);
            h.Run();
            EXPECT_EQ(h.Interpreter.Gpr(0), F(c.Expected));
            ExpectFullyDefined(h);
        }
    }
}

TEST(RroTest, UnmodifiedValuesPassBitForBit)
{
    // A NaN payload survives: nothing computes on the value.
    EmitterHarness h;
    h.Emit({Encode(&InstEmit::RroR).Rd(0).Rb(1), Encode(&InstEmit::RroI).Rd(2).Imm20(0xFFFFF)});
    // A quiet NaN with payload bits set, which a floating-point operation would be free to change.
    h.Interpreter.SetGpr(1, 0x7FC12345);
    h.Run();
    EXPECT_EQ(h.Interpreter.Gpr(0), 0x7FC12345u);
    // Imm20 is the upper 20 bits, its bit 19 the sign.
    EXPECT_EQ(h.Interpreter.Gpr(2), 0xFFFFF000u);
}

// ---------------------------------------------------------------- MUFU

std::uint64_t MufuWord(std::uint32_t op, bool abs = false, bool neg = false, bool sat = false)
{
    // Puts the function number in bits 20 to 23. Both modifiers act on the operand in R1, and
    // saturation acts on the result in R0.
    return Encode(&InstEmit::Mufu).Rd(0).Ra(1).Bits(20, 4, op).Bit(46, abs).Bit(48, neg).Bit(50, sat);
}

// The harness belongs to the caller, who can inspect its notes after the run. It should be a fresh
// one, because Emit, the notes and the registers all work on its state.
std::uint32_t RunMufu(std::uint64_t word, std::uint32_t a, EmitterHarness& h)
{
    h.Emit({word});
    // Preloads the destination so that a missing write cannot pass as a result of zero.
    h.Interpreter.SetGpr(0, 0xDEADBEEF);
    h.Interpreter.SetGpr(1, a);
    h.Run();
    ExpectFullyDefined(h);
    return h.Interpreter.Gpr(0);
}

// Keeps the sign, the exponent and the top 20 fraction bits of a double. For 1.0 this is
// 0x3FF00000.
std::uint32_t HighWord(double value)
{
    return static_cast<std::uint32_t>(IrInterpreter::Bits(value) >> 32);
}

TEST(MufuTest, FunctionsMatchTheirReference)
{
    struct Case
    {
        std::uint32_t Op;
        float Input;
        double Expected;
    };
    // In order of their numbers, the functions are cosine, sine, power of two, base-2 logarithm,
    // reciprocal, reciprocal square root and, as 8, square root. Numbers 6 and 7 take double
    // operands and have their own test.
    const Case cases[] = {
        {0, 0.5f, std::cos(0.5)},  {1, 0.5f, std::sin(0.5)},    {2, 3.0f, 8.0},  {2, -1.0f, 0.5},
        {3, 8.0f, 3.0},            {3, 0.25f, -2.0},            {4, 4.0f, 0.25}, {4, -0.5f, -2.0},
        {5, 16.0f, 0.25},          {8, 9.0f, 3.0},              {8, 2.0f, std::sqrt(2.0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Op) + " " + std::to_string(c.Input));
        EmitterHarness h;
        float result = IrInterpreter::AsFloat(RunMufu(MufuWord(c.Op), F(c.Input), h));
        // A tolerance is needed because a float cannot hold values such as cos(0.5) or the square
        // root of 2 exactly.
        EXPECT_NEAR(result, c.Expected, 1e-6);
    }
}

TEST(MufuTest, ModifiersApplyAbsoluteThenNegateAndSaturateLast)
{
    struct Case
    {
        std::uint32_t Op;
        bool Abs;
        bool Neg;
        bool Sat;
        float Input;
        float Expected;
    };
    // The sixth and seventh rows fix the modifier order: 4 and -4 both become 4, then -4, and the
    // reciprocal is -0.25. The last row fixes the place of saturation: -(-3) is 3, 2^3 is 8, and 8
    // is clamped to 1.
    const Case cases[] = {
        {4, false, false, true, 0.5f, 1.0f},   // 2.0 clamped
        {4, false, false, true, -4.0f, 0.0f},  // -0.25 clamped
        {4, false, false, false, 0.5f, 2.0f},  //
        {4, true, false, false, -4.0f, 0.25f}, // |A|
        {4, false, true, false, 4.0f, -0.25f}, // -A
        {4, true, true, false, 4.0f, -0.25f},  // -|A|
        {4, true, true, false, -4.0f, -0.25f}, //
        {8, true, false, false, -16.0f, 4.0f}, //
        {2, false, true, true, -3.0f, 1.0f},   // 2^3 clamped
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Op) + " " + std::to_string(c.Input));
        EmitterHarness h;
        // An exact comparison works here, since the expected values are powers of two or clamped
        // to 0 or 1.
        EXPECT_EQ(RunMufu(MufuWord(c.Op, c.Abs, c.Neg, c.Sat), F(c.Input), h), F(c.Expected));
    }
}

TEST(MufuTest, DoubleFormsWorkOnTheHighWord)
{
    struct Case
    {
        std::uint32_t Op;
        double Input;
        double Expected;
    };
    // The inputs and results are powers of two, so their low words are zero and the high word
    // alone holds the full value.
    const Case cases[] = {{6, 2.0, 0.5}, {6, -8.0, -0.125}, {6, 0.5, 2.0}, {7, 4.0, 0.5}, {7, 0.25, 2.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Op) + " " + std::to_string(c.Input));
        EmitterHarness h;
        EXPECT_EQ(RunMufu(MufuWord(c.Op), HighWord(c.Input), h), HighWord(c.Expected));
    }
}

TEST(MufuTest, DoubleReciprocalPacksTheSourceBeforeTheConstantOne)
{
    EmitterHarness h;
    // The program is dumped without being run, because this test is about the generated operations
    // and their order.
    h.Emit({MufuWord(6)});
    // R1 becomes the high half of a double whose low half is 0. 1072693248 is 0x3FF00000, the high
    // word of 1.0. The source is packed first although it is the divisor, and element [1] of the
    // quotient is its high word. The comparison covers the whole text, so swapping the two packs
    // fails the test.
    EXPECT_EQ(h.Dump(), "L0 = MarkLabel\n"
                        "%0 = PackDouble2x32 0, R1\n"
                        "%1 = PackDouble2x32 0, 1072693248\n"
                        "%2 = Divide.FP64 %1, %0\n"
                        "%3 = UnpackDouble2x32 [1] %2\n"
                        "R0 = Copy %3\n"
                        "Return\n");
}

TEST(MufuTest, InvalidOperationsAreNotedAndCopyTheModifiedSource)
{
    for (std::uint32_t op = 9; op < 16; op++)
    {
        SCOPED_TRACE(op);
        EmitterHarness h;
        // With both modifiers on, 2.5 becomes -2.5 and reaches the destination without any
        // function applied.
        EXPECT_EQ(RunMufu(MufuWord(op, true, true, false), F(2.5f), h), F(-2.5f));
        // Stops the test when the count is wrong, since the next line reads element 0.
        ASSERT_EQ(h.Accessor.Notes.size(), 1u);
        EXPECT_EQ(h.Accessor.Notes[0], "Invalid MUFU operation \"" + std::to_string(op) + "\".");

        // Notes stay with their harness, so the second run uses its own to be able to expect
        // exactly one. Saturation still applies to the copied value: 2.5 is clamped to 1.
        EmitterHarness saturated;
        EXPECT_EQ(RunMufu(MufuWord(op, false, false, true), F(2.5f), saturated), F(1.0f));
        EXPECT_EQ(saturated.Accessor.Notes.size(), 1u);
    }
}

TEST(MufuTest, ValidOperationsAddNoNote)
{
    EmitterHarness h;
    RunMufu(MufuWord(8), F(4.0f), h);
    EXPECT_TRUE(h.Accessor.Notes.empty());
}

// ---------------------------------------------------------------- NOP

TEST(NopTest, AppendsNothingWhateverItsOtherBits)
{
    // The baseline is a program holding just the RRO. The NOP is later appended after the same
    // instruction, so equal dumps mean that it added nothing.
    EmitterHarness empty;
    empty.Emit({Encode(&InstEmit::RroR).Rd(0).Rb(1)});
    std::string expected = empty.Dump();

    // A fixed seed makes each run of the test use the same words.
    std::mt19937 random(17);
    for (int i = 0; i < 8; i++)
    {
        std::uint64_t junk = random();
        EmitterHarness h;
        // Everything but the opcode and the guard predicate.
        h.Emit({Encode(&InstEmit::RroR).Rd(0).Rb(1), Encode(&InstEmit::Nop)
                                                          .Bits(0, 16, junk & 0xFFFF)
                                                          .Bits(20, 31, (junk >> 16) & 0x7FFFFFFF)});
        EXPECT_EQ(h.Dump(), expected);
        EXPECT_TRUE(h.Accessor.Notes.empty());
    }
}

// ---------------------------------------------------------------- PRMT

// Byte permutation as the guest defines it: pool bytes 0-3 are A, 4-7 are C.
std::uint32_t PrmtModel(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t mode)
{
    // The pool is filled in little-endian order, so pool[0] is the lowest byte of A and pool[7]
    // the highest byte of C.
    std::uint8_t pool[8];
    for (int k = 0; k < 4; k++)
    {
        pool[k] = static_cast<std::uint8_t>(a >> (8 * k));
        pool[4 + k] = static_cast<std::uint8_t>(c >> (8 * k));
    }
    // The numbered modes 1 to 6 use just these two bits of B. The index mode ignores start and
    // reads four nibbles instead.
    std::uint32_t start = b & 3;
    std::uint32_t result = 0;
    for (std::uint32_t i = 0; i < 4; i++)
    {
        std::uint32_t byte = 0;
        switch (mode)
        {
        case 1:
            // A window of four consecutive bytes going up. Start 1 gives A1 A2 A3 C0.
            byte = pool[(start + i) % 8];
            break;
        case 2:
            // A window going down that wraps from A0 to C3. Adding 8 first keeps the unsigned
            // difference from dropping below zero: start 1 and i 2 give 7, which is C3.
            byte = pool[(start + 8 - i) % 8];
            break;
        case 3:
            // One byte repeated in all four positions.
            byte = pool[start];
            break;
        case 4:
            // Bytes below start are replaced by the start byte: start 2 gives A2 A2 A2 A3.
            byte = pool[std::max(start, i)];
            break;
        case 5:
            // The mirror case, where bytes above start are replaced: start 2 gives A0 A1 A2 A2.
            byte = pool[std::min(start, i)];
            break;
        case 6:
            // Bit 0 of B picks a half of A, which is then repeated. Start 1 gives A2 A3 A2 A3.
            byte = pool[2 * (start & 1) + (i & 1)];
            break;
        // Mode 0 and modes 7 to 15 select by index. Nibble i of B chooses result byte i: its low
        // three bits name a pool byte, and bit 3 asks for that byte's sign instead.
        default: {
            std::uint32_t nibble = (b >> (4 * i)) & 0xF;
            byte = pool[nibble & 7];
            if ((nibble & 8) != 0)
            {
                // The top bit of the chosen byte is spread over the whole byte. Nibble 9 picks A1,
                // and when A1 is 0xC1 the result byte is 0xFF.
                byte = (byte & 0x80) != 0 ? 0xFF : 0x00;
            }
            break;
        }
        }
        result |= byte << (8 * i);
    }
    return result;
}

enum class PrmtForm
{
    R,
    I,
    C,
    Rc,
};

// One PRMT of the form with A = R1, B and C from R2, R3 or c[1][5]; writes R0.
std::uint64_t PrmtWord(PrmtForm form, std::uint32_t mode, std::uint32_t imm = 0)
{
    // The register placement here must match RunPrmt, which loads the operands for the same form.
    // In the last form B comes from R2 through the Rc field and C from the constant buffer, the
    // other way round from PrmtForm::C.
    switch (form)
    {
    case PrmtForm::R:
        return Encode(&InstEmit::PrmtR).Rd(0).Ra(1).Rb(2).Rc(3).Bits(48, 4, mode);
    case PrmtForm::I:
        return Encode(&InstEmit::PrmtI).Rd(0).Ra(1).Imm20(imm).Rc(3).Bits(48, 4, mode);
    case PrmtForm::C:
        return Encode(&InstEmit::PrmtC).Rd(0).Ra(1).Cbuf(1, 5).Rc(3).Bits(48, 4, mode);
    default:
        return Encode(&InstEmit::PrmtRc).Rd(0).Ra(1).Rc(2).Cbuf(1, 5).Bits(48, 4, mode);
    }
}

std::uint32_t RunPrmt(PrmtForm form, std::uint32_t mode, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    EmitterHarness h;
    // The immediate field has 20 bits. For the immediate form a caller must pass a b that fits, or
    // the model would see bits that the instruction never had.
    std::uint32_t imm = b & 0xFFFFF;
    h.Emit({PrmtWord(form, mode, imm)});
    h.Interpreter.SetGpr(1, a);
    // Six words make index 5, the word that the constant forms read, the last one.
    std::vector<std::uint32_t> cbuf(6, 0);
    switch (form)
    {
    case PrmtForm::R:
        h.Interpreter.SetGpr(2, b);
        h.Interpreter.SetGpr(3, c);
        break;
    case PrmtForm::I:
        h.Interpreter.SetGpr(3, c);
        break;
    case PrmtForm::C:
        cbuf[5] = b;
        h.Interpreter.SetGpr(3, c);
        break;
    case PrmtForm::Rc:
        h.Interpreter.SetGpr(2, b);
        cbuf[5] = c;
        break;
    }
    // The buffer is set for each form, and stays all zero where the form does not read it.
    h.Interpreter.SetConstantBufferWords(1, cbuf);
    h.Run();
    ExpectFullyDefined(h);
    return h.Interpreter.Gpr(0);
}

constexpr std::uint32_t PrmtA = 0x83A2C140; // bytes A0..A3: 40 C1 A2 83
constexpr std::uint32_t PrmtC = 0x7F15E6D4; // bytes C0..C3: D4 E6 15 7F

TEST(PrmtTest, DocumentedSelections)
{
    struct Case
    {
        std::uint32_t Mode;
        std::uint32_t B;
        std::uint32_t Expected;
    };
    const Case cases[] = {
        {0, 0x3210, PrmtA},      // A unchanged
        {0, 0x7654, PrmtC},      // C unchanged
        {0, 0x0123, 0x40C1A283}, // A reversed
        {0, 0x5410, 0xE6D4C140}, // A's low half below C's low half
        {0, 0x3218, 0x83A2C100}, // sign of A0 (clear)
        {0, 0x3219, 0x83A2C1FF}, // sign of A1 (set)
        {0, 0xFEDC, 0x0000FFFF}, // signs of C0..C3 (D4, E6 negative; 15, 7F not)
        {1, 1, 0xD483A2C1},      // A1 A2 A3 C0
        {2, 1, 0x157F40C1},      // A1 A0 C3 C2
        {4, 2, 0x83A2A2A2},      // A2 A2 A2 A3
        {5, 2, 0xA2A2C140},      // A0 A1 A2 A2
        {3, 3, 0x83838383},      // A3 four times
        {6, 1, 0x83A283A2},      // A2 A3 A2 A3
        {6, 0, 0xC140C140},      // A0 A1 A0 A1
        {9, 0x3210, PrmtA},      // unnamed modes select by index
        {15, 0x0123, 0x40C1A283},
        {0, 0xFFFF3210, PrmtA}, // index mode reads only bits 0-15
        {1, 0xFFFFFFFD, 0xD483A2C1}, // the other modes only bits 0-1
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.Mode) + " " + std::to_string(c.B));
        // The model is checked against the same constant as the translation, because the sweeps
        // below trust it. For mode 1 with start 1, the bytes C1 A2 83 D4, lowest first, make
        // 0xD483A2C1.
        EXPECT_EQ(PrmtModel(PrmtA, c.B, PrmtC, c.Mode), c.Expected);
        EXPECT_EQ(RunPrmt(PrmtForm::R, c.Mode, PrmtA, c.B, PrmtC), c.Expected);
    }
}

TEST(PrmtTest, EverySelectorNibbleInEveryBytePosition)
{
    // Each selector value 0-15 in each result byte, the other bytes fixed.
    for (std::uint32_t position = 0; position < 4; position++)
    {
        for (std::uint32_t selector = 0; selector < 16; selector++)
        {
            // 0x3210 selects each byte of A in its own place, so a result differs from A just in
            // the byte under test.
            std::uint32_t b = 0x3210;
            // Swaps one nibble. Position 2 with selector 9 gives 0x3910, so byte 2 becomes the
            // sign of A1 and the result is 0x83FFC140.
            b = (b & ~(0xFu << (4 * position))) | (selector << (4 * position));
            SCOPED_TRACE(std::to_string(position) + " " + std::to_string(selector));
            EXPECT_EQ(RunPrmt(PrmtForm::R, 0, PrmtA, b, PrmtC), PrmtModel(PrmtA, b, PrmtC, 0));
        }
    }
}

TEST(PrmtTest, EveryModeStartAndFormAgainstTheModel)
{
    std::mt19937 random(2024);
    for (PrmtForm form : {PrmtForm::R, PrmtForm::I, PrmtForm::C, PrmtForm::Rc})
    {
        for (std::uint32_t mode = 0; mode < 16; mode++)
        {
            // Four forms, 16 modes and 4 start values make 256 runs, each with fresh random
            // operands.
            for (std::uint32_t start = 0; start < 4; start++)
            {
                std::uint32_t a = random();
                std::uint32_t c = random();
                // The immediate carries only 20 bits; the start (or the first
                // nibble) is forced so that every start value is covered.
                std::uint32_t b = (random() & ~3u) | start;
                if (form == PrmtForm::I)
                {
                    // Masking after the start bits are forced is harmless, as they lie in the low
                    // two bits. It keeps the model and the 20-bit immediate on the same B.
                    b &= 0xFFFFF;
                }
                SCOPED_TRACE(std::to_string(static_cast<int>(form)) + " mode " + std::to_string(mode) + " b " +
                             std::to_string(b));
                EXPECT_EQ(RunPrmt(form, mode, a, b, c), PrmtModel(a, b, c, mode));
            }
        }
    }
}

TEST(PrmtTest, ResultToRzStillComputes)
{
    EmitterHarness h;
    h.Emit({Encode(&InstEmit::PrmtR).Rd(RZ).Ra(1).Rb(2).Rc(3)});
    h.Run();
    // The byte extraction must appear in the program even though the destination is RZ.
    EXPECT_NE(h.Dump().find("BitfieldExtractU32"), std::string::npos);
}

// ---------------------------------------------------------------- video operands

// A selected part of a video operand as a 64-bit value: bytes and halves
// zero- or sign-extended by bit 3, 6, 7, 14 and 15 the whole word.
std::int64_t SelectPart(std::uint32_t word, std::uint32_t select)
{
    // Bit 3 is the signedness of the part, and the low three bits say which part: 0 to 3 a byte, 4
    // and 5 a half, 6 and 7 the word.
    bool isSigned = (select & 8) != 0;
    std::uint32_t kind = select & 7;
    if (kind < 4)
    {
        std::uint32_t byte = (word >> (8 * kind)) & 0xFF;
        // The narrow signed cast supplies the sign before the value is widened: byte 0xFF is -1
        // when signed and 255 when not.
        return isSigned ? static_cast<std::int8_t>(byte) : static_cast<std::int64_t>(byte);
    }
    if (kind < 6)
    {
        std::uint32_t half = (word >> (16 * (kind - 4))) & 0xFFFF;
        return isSigned ? static_cast<std::int16_t>(half) : static_cast<std::int64_t>(half);
    }
    // An unsigned word is widened with zeros, so 0xFFFFFFFF stays 4294967295. The 64-bit return
    // type is what lets signed and unsigned operands be compared by value.
    return isSigned ? static_cast<std::int32_t>(word) : static_cast<std::int64_t>(word);
}

// The fields the three video instructions share.
struct VideoFields
{
    // Selection 6 is the whole unsigned word, so by default both operands are read unchanged.
    std::uint32_t ASelect = 6;
    std::uint32_t BSelect = 6;
    bool BVideo = true;
    std::uint32_t Imm16 = 0;
};

// Operand B: the selected part of Rb, or the immediate, which is signed by
// bit 3 of BSelect alone.
std::int64_t VideoB(const VideoFields& f, std::uint32_t b)
{
    if (f.BVideo)
    {
        return SelectPart(b, f.BSelect);
    }
    // The immediate is extended from 16 bits: 0xFFFF is -1 with the sign bit of BSelect set and
    // 65535 without it. The low bits of BSelect have no effect here.
    return (f.BSelect & 8) != 0 ? static_cast<std::int16_t>(f.Imm16) : static_cast<std::int64_t>(f.Imm16);
}

// With an immediate, bits 28-30 of the word belong to Imm16, so the
// immediate decides them.
GuestWordEncoder& PutVideoFields(GuestWordEncoder& word, const VideoFields& f)
{
    // Each selection is split, with its low three bits in one range and its sign bit on its own,
    // in bit 48 for A and bit 49 for B. Bit 50 says whether B is a register part or an immediate.
    word.Bits(36, 3, f.ASelect & 7).Bit(48, (f.ASelect & 8) != 0).Bit(49, (f.BSelect & 8) != 0).Bit(50, f.BVideo);
    if (f.BVideo)
    {
        word.Rb(1).Bits(28, 3, f.BSelect & 7);
    }
    else
    {
        // The immediate fills bits 20 to 35 and so also covers the selection bits at 28 to 30.
        // Those are bits 8 to 10 of Imm16, which is why the sweeps below force those bits to
        // chosen values.
        word.Bits(20, 16, f.Imm16);
    }
    return word;
}

// Video instructions run in batches: A, B and C live in R0, R1 and R2 and
// instruction k writes R(8 + k).
constexpr std::uint32_t FirstDest = 8;

std::vector<std::uint32_t> RunBatch(const std::vector<std::uint64_t>& words, std::uint32_t a, std::uint32_t b,
                                    std::uint32_t c)
{
    // A new harness per call keeps batches independent. Within a batch the destinations start at
    // R8, so no instruction overwrites R0 to R2, which the later ones still read.
    EmitterHarness h;
    h.Emit(std::span<const std::uint64_t>(words));
    h.Interpreter.SetGpr(0, a);
    h.Interpreter.SetGpr(1, b);
    h.Interpreter.SetGpr(2, c);
    h.Run();
    ExpectFullyDefined(h);
    // Result k is read from R(8 + k), so each caller must encode the word at position k with that
    // destination.
    std::vector<std::uint32_t> results;
    for (std::size_t k = 0; k < words.size(); k++)
    {
        results.push_back(h.Interpreter.Gpr(static_cast<std::int32_t>(FirstDest + k)));
    }
    return results;
}

std::string Describe(const VideoFields& f)
{
    return "asel " + std::to_string(f.ASelect) + " bsel " + std::to_string(f.BSelect) + " bvideo " +
           std::to_string(f.BVideo) + " imm " + std::to_string(f.Imm16);
}

// ---------------------------------------------------------------- VMAD

struct VmadFields : VideoFields
{
    std::uint32_t AvgMode = 0; // 1 negates C, 2 the product, 3 adds one
    std::uint32_t Scale = 0;   // 1 shifts right by 7, 2 by 15
    bool Sat = false;
};

// Bits 51 and 52 hold the scale, 53 and 54 the averaging mode and 55 the saturation flag. A comes
// from R0 and C from R2, as RunBatch loads them.
std::uint64_t VmadWord(const VmadFields& f, std::uint32_t rd)
{
    GuestWordEncoder word = Encode(&InstEmit::Vmad).Rd(rd).Ra(0).Rc(2);
    PutVideoFields(word, f);
    return word.Bits(51, 2, f.Scale).Bits(53, 2, f.AvgMode).Bit(55, f.Sat);
}

// A two's-complement integer wide enough for every VMAD intermediate:
// two unsigned words multiply to almost 2^64, and a negation of that needs
// a 65th bit.
struct Wide
{
    // The value is High * 2^64 + Low, with Low read as unsigned. The sign is therefore in High
    // alone.
    std::uint64_t Low = 0;
    std::int64_t High = 0;

    static Wide Of(std::int64_t value)
    {
        // The upper half repeats the sign, so -1 becomes all ones in both halves.
        return {static_cast<std::uint64_t>(value), value < 0 ? -1 : 0};
    }

    // The exact product of two extended operands (each below 2^32 in
    // magnitude).
    static Wide Product(std::int64_t a, std::int64_t b)
    {
        // The product is formed from magnitudes, because (2^32 - 1)^2 fits an unsigned 64-bit
        // value but not a signed one. Operands within 33 signed bits also make the negation of v
        // free of overflow.
        auto magnitude = [](std::int64_t v) { return static_cast<std::uint64_t>(v < 0 ? -v : v); };
        Wide product{magnitude(a) * magnitude(b), 0};
        // A zero operand next to a negative one also takes the negated path. That is correct,
        // since Negated turns zero into zero.
        return (a < 0) != (b < 0) ? product.Negated() : product;
    }

    Wide Negated() const
    {
        // Two's-complement negation is inversion plus one. The plus one reaches High just when Low
        // wraps to zero, which the next lines handle. Without that carry, zero would negate to
        // -2^64.
        Wide r{~Low + 1, ~High};
        if (r.Low == 0)
        {
            r.High++;
        }
        return r;
    }

    Wide operator+(const Wide& other) const
    {
        Wide r{Low + other.Low, High + other.High};
        // An unsigned sum that is smaller than one of its operands has wrapped, so one is carried
        // into High.
        if (r.Low < Low)
        {
            r.High++;
        }
        return r;
    }

    // Floor division by 2^shift, shift below 64.
    Wide ShiftedRight(int shift) const
    {
        // Shift 0 needs its own path, because the general formula would shift High left by 64,
        // which is undefined.
        if (shift == 0)
        {
            return *this;
        }
        // The bits leaving High enter Low from the top, and High keeps its sign. The result rounds
        // towards minus infinity, so -1 shifted by 7 stays -1.
        return {(Low >> shift) | (static_cast<std::uint64_t>(High) << (64 - shift)), High >> shift};
    }

    std::int64_t Clamped(std::int64_t min, std::int64_t max) const
    {
        // The value fits a signed 64-bit integer just when High repeats the top bit of Low. For
        // 2^63, Low has its top bit set while High is 0, so it does not fit and the maximum is
        // returned.
        bool fits = High == (static_cast<std::int64_t>(Low) < 0 ? -1 : 0);
        if (!fits)
        {
            return High < 0 ? min : max;
        }
        return std::clamp(static_cast<std::int64_t>(Low), min, max);
    }
};

// The guest's multiply-add, computed exactly. C has the signedness of the
// product; the result is signed when either operand is signed (whatever
// part of the word it reads) or something is negated.
std::uint32_t VmadModel(const VmadFields& f, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    std::int64_t av = SelectPart(a, f.ASelect);
    std::int64_t bv = VideoB(f, b);
    bool aSigned = (f.ASelect & 8) != 0;
    bool bSigned = (f.BSelect & 8) != 0;

    // The steps that follow keep a fixed order: negate the product, add C, add one, shift, then
    // saturate. The value stays exact until the last step.
    Wide value = Wide::Product(av, bv);
    if (f.AvgMode == 2)
    {
        value = value.Negated();
    }
    // C is read as signed when the product is. Mode 1 is left out on purpose: it negates C but
    // still reads it as unsigned.
    bool cSigned = aSigned || bSigned || f.AvgMode == 2;
    // With C = 0xFFFFFFFF this adds -1 in the signed case and 4294967295 in the unsigned one.
    Wide cv = Wide::Of(cSigned ? static_cast<std::int64_t>(static_cast<std::int32_t>(c)) : std::int64_t{c});
    if (f.AvgMode == 1)
    {
        cv = cv.Negated();
    }
    value = value + cv;
    if (f.AvgMode == 3)
    {
        value = value + Wide::Of(1);
    }

    // Unlike the rule for C, this one includes mode 1, since subtracting C can take an unsigned
    // product below zero: 3 * 5 - 20 is -5.
    bool signedResult = aSigned || bSigned || f.AvgMode == 1 || f.AvgMode == 2;
    // Scale 3 shifts by nothing, as scale 0 does.
    value = value.ShiftedRight(f.Scale == 1 ? 7 : f.Scale == 2 ? 15 : 0);

    // Clamping comes after the shift, so a product far beyond 32 bits may still fit once scaled:
    // 2^33 shifted by 7 is 2^26.
    if (f.Sat)
    {
        std::int64_t v = signedResult ? value.Clamped(INT32_MIN, INT32_MAX) : value.Clamped(0, UINT32_MAX);
        return static_cast<std::uint32_t>(v);
    }
    // Without saturation the result wraps: the low 32 bits are kept, whatever the sign.
    return static_cast<std::uint32_t>(value.Low);
}

struct VmadCase
{
    const char* Name;
    VmadFields Fields;
    std::uint32_t A;
    std::uint32_t B;
    std::uint32_t C;
    std::uint32_t Expected;
};

VmadFields Vmad(std::uint32_t asel, std::uint32_t bsel, std::uint32_t avg = 0, std::uint32_t scale = 0,
                bool sat = false)
{
    // BVideo keeps its default, so B is taken from R1. VmadImm switches this to the immediate.
    VmadFields f;
    f.ASelect = asel;
    f.BSelect = bsel;
    f.AvgMode = avg;
    f.Scale = scale;
    f.Sat = sat;
    return f;
}

VmadFields VmadImm(std::uint32_t asel, bool bSigned, std::uint32_t imm, bool sat = false)
{
    // The sign bit of the selection is all that an immediate needs, so BSelect is either 8 or 0.
    VmadFields f = Vmad(asel, bSigned ? 8 : 0, 0, 0, sat);
    f.BVideo = false;
    f.Imm16 = imm;
    return f;
}


// Each case's expected value is what the model of the guest instruction
// gives, and what the translated instruction computes.
void ExpectVmadCases(std::span<const VmadCase> cases)
{
    for (const VmadCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // Checking the model first separates the two kinds of failure: a wrong expectation or
        // model shows up here, a wrong translation on the next line.
        EXPECT_EQ(VmadModel(c.Fields, c.A, c.B, c.C), c.Expected);
        EXPECT_EQ(RunBatch({VmadWord(c.Fields, FirstDest)}, c.A, c.B, c.C)[0], c.Expected);
    }
}

TEST(VmadTest, DocumentedAndCorrectedCases)
{
    // The mode and scale rows can be followed by hand. Plus one: 3 * 5 + 7 + 1 = 23. Negated
    // product: -15 + 20 = 5. Negated C, scaled: (0x100 - 0x80) >> 7 = 1.
    const VmadCase cases[] = {
        {"signed saturation", Vmad(14, 14, 0, 0, true), 0x40000000, 4, 0, 0x7FFFFFFF},
        {"signed saturation below", Vmad(14, 14, 0, 0, true), 0xC0000000, 4, 0, 0x80000000},
        {"unsigned saturation", Vmad(6, 6, 0, 0, true), 0xFFFFFFFF, 2, 0, 0xFFFFFFFF},
        {"unsigned wrap", Vmad(6, 6), 0xFFFFFFFF, 2, 0, 0xFFFFFFFE},
        {"scale by 128", Vmad(0, 6, 0, 1), 0x80, 1, 0, 1},
        {"scale by 32768", Vmad(6, 6, 0, 2), 0x00018000, 1, 0, 3},
        {"scale takes high bits", Vmad(6, 6, 0, 1), 0x80000000, 4, 0, 0x04000000},
        {"plus one after C", Vmad(0, 0, 3), 3, 5, 7, 23},
        {"negated product", Vmad(6, 6, 2), 3, 5, 20, 5},
        {"negated C", Vmad(6, 6, 1), 3, 5, 20, static_cast<std::uint32_t>(-5)},
        {"signed byte times unsigned", Vmad(8, 0), 0xFF, 7, 0, static_cast<std::uint32_t>(-7)},
        {"unsigned times signed half", Vmad(4, 13), 3, 0xFFFE0000, 0, static_cast<std::uint32_t>(-6)},
        {"upper byte and half", Vmad(3, 5), 0x12000000, 0x00030000, 1, 0x37},
        {"immediate -1", VmadImm(6, true, 0xFFFF), 5, 0, 0, static_cast<std::uint32_t>(-5)},
        {"immediate 65535", VmadImm(6, false, 0xFFFF), 5, 0, 0, 5 * 65535},
        // A negated C reaches the high word: 6 - 5 is 1, not an overflow.
        {"negated C saturated", Vmad(6, 6, 1, 0, true), 2, 3, 5, 1},
        {"negated C scaled", Vmad(6, 6, 1, 1), 0x100, 1, 0x80, 1},
        // A signed C is sign-extended: -1 * 1 + -1 is -2.
        {"signed C saturated", Vmad(14, 14, 0, 0, true), 0xFFFFFFFF, 1, 0xFFFFFFFF, 0xFFFFFFFE},
        {"signed byte C", Vmad(8, 8, 0, 1), 2, 0x40, 0xFFFFFF80, 0},
        // A negated product plus a large negative C leaves the signed range.
        {"negated product, large negative C", Vmad(14, 14, 2, 0, true), 2, 3, 0x80000000, 0x80000000},
        // Immediate bits 8-10 are no selection: the signed bit alone makes
        // the result signed, so 3 * 2^30 saturates to the signed maximum
        // whether or not those bits look like S32.
        {"immediate overlapping S32", VmadImm(6, true, 0x0600, true), 0x00200000, 0, 0, 0x7FFFFFFF},
        {"immediate overlapping U16H0", VmadImm(6, true, 0x0C00, true), 0x00100000, 0, 0, 0x7FFFFFFF},
        {"signed immediate half", VmadImm(6, true, 0x0600), 0x00200000, 0, 0, 0xC0000000},
    };
    ExpectVmadCases(cases);
}

TEST(VmadTest, SignedByteAndHalfSelectionsSaturateAsSigned)
{
    // The sign bit of a selection is the operand's type, not only a way of
    // extending it: a product with a signed byte or half is signed, so it
    // saturates to the signed range and scales with an arithmetic shift.
    const VmadCase cases[] = {
        {"signed byte times unsigned byte", Vmad(8, 0, 0, 0, true), 0xFF, 7, 0, static_cast<std::uint32_t>(-7)},
        {"signed bytes", Vmad(9, 8, 0, 0, true), 0x8000, 0x7F, 0, static_cast<std::uint32_t>(-128 * 127)},
        {"signed halves", Vmad(13, 12, 0, 0, true), 0x80000000, 0x8000, 0, 0x40000000},
        {"signed half times unsigned word, above", Vmad(12, 6, 0, 0, true), 0x7FFF, 0xFFFFFFFF, 0, 0x7FFFFFFF},
        {"signed half times unsigned word, below", Vmad(12, 6, 0, 0, true), 0xFFFF, 0xFFFFFFFF, 0, 0x80000000},
        {"unsigned word times signed byte", Vmad(6, 11, 0, 0, true), 3, 0xFE000000, 0, static_cast<std::uint32_t>(-6)},
        {"signed byte plus C", Vmad(8, 0, 0, 0, true), 0xFF, 7, 3, static_cast<std::uint32_t>(-4)},
        {"signed byte scaled", Vmad(8, 0, 0, 1, true), 0x80, 0xFF, 0, static_cast<std::uint32_t>(-255)},
        {"signed immediate", VmadImm(0, true, 0xFFFF, true), 5, 0, 0, static_cast<std::uint32_t>(-5)},
        // Unsigned selections still saturate to the unsigned range.
        {"unsigned bytes", Vmad(0, 0, 0, 0, true), 0xFF, 0xFF, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    ExpectVmadCases(cases);
}

TEST(VmadTest, ProductsOfTwoLargeUnsignedWordsSaturateToTheirTrueLimit)
{
    // Two unsigned words multiply to nearly 2^64: unnegated that is still
    // an unsigned value that clamps to all ones; negated, or less a negated
    // C, it lies beyond the signed 64-bit range and clamps by its true sign.
    const VmadCase cases[] = {
        {"all ones squared", Vmad(6, 6, 0, 0, true), 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF},
        {"sum of exactly 2^63", Vmad(6, 6, 0, 0, true), 0x80000000, 0xFFFFFFFF, 0x80000000, 0xFFFFFFFF},
        {"plus one past 2^63", Vmad(6, 6, 3, 0, true), 0x80000001, 0xFFFFFFFE, 1, 0xFFFFFFFF},
        {"negated", Vmad(6, 6, 2, 0, true), 0xFFFFFFFF, 0xFFFFFFFF, 0, 0x80000000},
        {"negated and scaled", Vmad(6, 6, 2, 2, true), 0xFFFFFFFF, 0xFFFFFFFF, 0, 0x80000000},
        // 2^63 - 2 negated, plus a C of -2^31, is just below -2^63.
        {"negated below 2^63 with negative C", Vmad(6, 6, 2, 0, true), 0x80000001, 0xFFFFFFFE, 0x80000000,
         0x80000000},
        {"negated C", Vmad(6, 6, 1, 0, true), 0xFFFFFFFF, 0xFFFFFFFF, 5, 0x7FFFFFFF},
        {"negated C and scaled", Vmad(6, 6, 1, 1, true), 0xFFFFFFFF, 0xFFFFFFFF, 5, 0x7FFFFFFF},
        // At exactly -2^63 nothing has wrapped yet.
        {"negated to -2^63", Vmad(6, 6, 2, 0, true), 0x80000000, 0xFFFFFFFF, 0x80000000, 0x80000000},
        // Without saturation only the low word counts, and it is unchanged.
        {"negated, not saturated", Vmad(6, 6, 2, 0), 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF},
        {"negated C, not saturated", Vmad(6, 6, 1, 1), 0xFFFFFFFF, 0xFFFFFFFF, 0x80, 0xFBFFFFFF},
    };
    // The last row keeps bits 7 to 38 of 0xFFFFFFFE00000001 - 0x80. That difference is
    // 0xFFFFFFFDFFFFFF81, and its low word after the shift is 0xFBFFFFFF.
    ExpectVmadCases(cases);
}

TEST(VmadTest, EverySelectionPairAgainstTheModel)
{
    std::mt19937 random(7);
    for (std::uint32_t asel = 0; asel < 16; asel++)
    {
        // One batch per A selection: 16 B selections, each as register and as immediate, make 32
        // instructions with destinations R8 to R39.
        std::vector<std::uint64_t> words;
        std::vector<VmadFields> fields;
        for (std::uint32_t bsel = 0; bsel < 16; bsel++)
        {
            for (bool bvideo : {true, false})
            {
                VmadFields f = Vmad(asel, bsel, random() % 4, random() % 4, random() % 2 != 0);
                f.BVideo = bvideo;
                f.Imm16 = random() & 0xFFFF;
                if (!bvideo)
                {
                    // BSelect's low bits are immediate bits then.
                    f.Imm16 = (f.Imm16 & ~0x700u) | ((bsel & 7) << 8);
                }
                fields.push_back(f);
                // The size of words before the push is the index of this instruction, which gives
                // it the destination that RunBatch reads back for it.
                words.push_back(VmadWord(f, FirstDest + static_cast<std::uint32_t>(words.size())));
            }
        }
        for (int round = 0; round < 4; round++)
        {
            std::uint32_t a = random();
            std::uint32_t b = random();
            // The first round fixes C at the most negative signed word, which random draws would
            // rarely hit. The same batch then runs with three random values.
            std::uint32_t c = round == 0 ? 0x80000000u : static_cast<std::uint32_t>(random());
            std::vector<std::uint32_t> results = RunBatch(words, a, b, c);
            for (std::size_t k = 0; k < words.size(); k++)
            {
                SCOPED_TRACE(Describe(fields[k]) + " avg " + std::to_string(fields[k].AvgMode) + " scale " +
                             std::to_string(fields[k].Scale) + " sat " + std::to_string(fields[k].Sat) + " a " +
                             std::to_string(a) + " b " + std::to_string(b) + " c " + std::to_string(c));
                EXPECT_EQ(results[k], VmadModel(fields[k], a, b, c));
            }
        }
    }
}

TEST(VmadTest, ModesScalesAndSaturationAtTheExtremes)
{
    // Operands at the range limits of each whole-word signedness.
    const std::uint32_t values[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    std::vector<std::uint64_t> words;
    std::vector<VmadFields> fields;
    // Selections 6 and 14 are the whole word, unsigned and signed, so the full range of each
    // operand reaches the multiplication.
    for (std::uint32_t asel : {6u, 14u})
    {
        for (std::uint32_t bsel : {6u, 14u})
        {
            for (std::uint32_t avg = 0; avg < 4; avg++)
            {
                for (std::uint32_t scale = 0; scale < 4; scale++)
                {
                    for (bool sat : {false, true})
                    {
                        fields.push_back(Vmad(asel, bsel, avg, scale, sat));
                        // The fields are stored first, and the word is built from that stored
                        // copy, so both vectors stay in step.
                        words.push_back(VmadWord(fields.back(), FirstDest + static_cast<std::uint32_t>(words.size())));
                    }
                }
            }
        }
    }
    // 128 instructions, R8 to R135.
    for (std::uint32_t a : values)
    {
        for (std::uint32_t b : values)
        {
            // Five values of A, five of B and three of C give 75 runs of the whole batch. C covers
            // zero, the most negative signed word and all ones.
            for (std::uint32_t c : {0u, 0x80000000u, 0xFFFFFFFFu})
            {
                std::vector<std::uint32_t> results = RunBatch(words, a, b, c);
                for (std::size_t k = 0; k < words.size(); k++)
                {
                    SCOPED_TRACE(Describe(fields[k]) + " avg " + std::to_string(fields[k].AvgMode) + " scale " +
                                 std::to_string(fields[k].Scale) + " sat " + std::to_string(fields[k].Sat) + " a " +
                                 std::to_string(a) + " b " + std::to_string(b) + " c " + std::to_string(c));
                    EXPECT_EQ(results[k], VmadModel(fields[k], a, b, c));
                }
            }
        }
    }
}

// ---------------------------------------------------------------- VMNMX

struct VmnmxFields : VideoFields
{
    bool Max = false;
    // Operation 7 returns the minimum or maximum unchanged, so C has no part in the result by
    // default.
    std::uint32_t VideoOp = 7;
    // Selects a signed destination format for the saturation, and signed comparison for secondary
    // operations 5 and 6.
    bool DFormat = false;
    bool Sat = false;
};

// The secondary operation is in bits 51 to 53, followed by one bit each for the format, the
// saturation and the choice of maximum.
std::uint64_t VmnmxWord(const VmnmxFields& f, std::uint32_t rd)
{
    GuestWordEncoder word = Encode(&InstEmit::Vmnmx).Rd(rd).Ra(0).Rc(2);
    PutVideoFields(word, f);
    return word.Bits(51, 3, f.VideoOp).Bit(54, f.DFormat).Bit(55, f.Sat).Bit(56, f.Max);
}

// The true minimum or maximum of the two extended operands, then the
// saturation into the destination format and the secondary operation.
std::uint32_t VmnmxModel(const VmnmxFields& f, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    std::int64_t av = SelectPart(a, f.ASelect);
    std::int64_t bv = VideoB(f, b);
    bool aSigned = (f.ASelect & 8) != 0;
    bool bSigned = (f.BSelect & 8) != 0;
    // The comparison is made on 64-bit values and is thus right for mixed signedness. The winner
    // is then cut to 32 bits, and isSigned records how that word has to be read.
    auto r = static_cast<std::uint32_t>(f.Max ? std::max(av, bv) : std::min(av, bv));
    // Mixed: a maximum is never negative, a minimum may be.
    bool isSigned = aSigned == bSigned ? aSigned : !f.Max;

    if (f.Sat)
    {
        // An unsigned result going into a signed format can be too large but never negative, so an
        // upper limit is enough: 0x90000000 becomes 0x7FFFFFFF.
        if (f.DFormat && !isSigned)
        {
            r = std::min(r, 0x7FFFFFFFu);
        }
        else if (!f.DFormat && isSigned)
        {
            // A signed result going into an unsigned format can be negative but not too large, so
            // negative values become 0. When both have the same signedness, nothing has to change.
            r = static_cast<std::int32_t>(r) < 0 ? 0 : r;
        }
    }

    auto sr = static_cast<std::int32_t>(r);
    auto sc = static_cast<std::int32_t>(c);
    // Operations 0 to 3 insert the low half or low byte of r into C and keep the rest of C.
    // Operation 4 adds with wrap-around, and 5 and 6 take a second minimum or maximum against C.
    switch (f.VideoOp)
    {
    case 0:
        return (c & 0x0000FFFF) | (r << 16);
    case 1:
        return (c & 0xFFFF0000) | (r & 0xFFFF);
    case 2:
        return (c & 0xFFFFFF00) | (r & 0xFF);
    case 3:
        return (c & 0xFF00FFFF) | ((r & 0xFF) << 16);
    case 4:
        return r + c;
    case 5:
        // With r = 20 and C = 0xFFFFFFFF, the signed minimum is 0xFFFFFFFF, because C counts as
        // -1, and the unsigned minimum is 20.
        return f.DFormat ? static_cast<std::uint32_t>(std::min(sr, sc)) : std::min(r, c);
    case 6:
        return f.DFormat ? static_cast<std::uint32_t>(std::max(sr, sc)) : std::max(r, c);
    default:
        return r;
    }
}

VmnmxFields Vmnmx(std::uint32_t asel, std::uint32_t bsel, bool max, std::uint32_t videoOp = 7, bool dformat = false,
                  bool sat = false)
{
    // Like the VMAD helper, this keeps BVideo at true and leaves the immediate at zero.
    VmnmxFields f;
    f.ASelect = asel;
    f.BSelect = bsel;
    f.Max = max;
    f.VideoOp = videoOp;
    f.DFormat = dformat;
    f.Sat = sat;
    return f;
}

TEST(VmnmxTest, DocumentedAndCorrectedCases)
{
    struct Case
    {
        const char* Name;
        VmnmxFields Fields;
        std::uint32_t A;
        std::uint32_t B;
        std::uint32_t C;
        std::uint32_t Expected;
    };
    // Two rows followed through the model: "into the high half" takes 0x1234ABCD as the maximum
    // and puts its low half ABCD above the 7788 of C. "Mixed min saturated" compares 2 with -2,
    // gets -2 and clamps it to 0 for the unsigned format.
    const Case cases[] = {
        {"signed max", Vmnmx(14, 14, true), 0xFFFFFFFF, 3, 0, 3},
        {"unsigned max", Vmnmx(6, 6, true), 0xFFFFFFFF, 3, 0, 0xFFFFFFFF},
        {"signed min", Vmnmx(14, 14, false), 0xFFFFFFFF, 3, 0, 0xFFFFFFFF},
        {"unsigned min", Vmnmx(6, 6, false), 0xFFFFFFFF, 3, 0, 3},
        {"bytes", Vmnmx(1, 10, true), 0x0000F000, 0x00800000, 0, 0xF0},
        {"signed bytes", Vmnmx(9, 10, false), 0x0000F000, 0x00800000, 0, 0xFFFFFF80},
        {"negative clamps to 0", Vmnmx(14, 14, false, 7, false, true), 0xFFFFFFF0, 5, 0, 0},
        {"unsigned into signed clamps", Vmnmx(6, 6, true, 7, true, true), 0x90000000, 5, 0, 0x7FFFFFFF},
        {"signed into signed stays", Vmnmx(14, 14, false, 7, true, true), 0xFFFFFFF0, 5, 0, 0xFFFFFFF0},
        {"into the high half", Vmnmx(6, 6, true, 0), 0x1234ABCD, 2, 0x55667788, 0xABCD7788},
        {"into the low half", Vmnmx(6, 6, true, 1), 0x1234ABCD, 2, 0x55667788, 0x5566ABCD},
        {"into byte 0", Vmnmx(6, 6, true, 2), 0x1234ABCD, 2, 0x55667788, 0x556677CD},
        {"into byte 2", Vmnmx(6, 6, true, 3), 0x1234ABCD, 2, 0x55667788, 0x55CD7788},
        {"plus C", Vmnmx(6, 6, false, 4), 10, 20, 5, 15},
        {"then signed min with C", Vmnmx(6, 6, true, 5, true), 10, 20, 0xFFFFFFFF, 0xFFFFFFFF},
        {"then unsigned min with C", Vmnmx(6, 6, true, 5, false), 10, 20, 0xFFFFFFFF, 20},
        {"then signed max with C", Vmnmx(6, 6, true, 6, true), 10, 20, 0xFFFFFFFF, 20},
        {"then unsigned max with C", Vmnmx(6, 6, true, 6, false), 10, 20, 0xFFFFFFFF, 0xFFFFFFFF},
        // Mixed signedness: the unsigned operand below 2^31 fits a signed word.
        {"mixed max, negative signed", Vmnmx(14, 6, true), 0xFFFFFFFF, 5, 0, 5},
        {"mixed max, large unsigned", Vmnmx(14, 6, true), 0x7FFFFFFF, 0x80000000, 0, 0x80000000},
        {"mixed min, large unsigned", Vmnmx(6, 14, false), 0x80000000, 3, 0, 3},
        {"mixed min, negative signed", Vmnmx(6, 14, false), 0x80000000, 0xFFFFFFFE, 0, 0xFFFFFFFE},
        {"mixed min, small unsigned", Vmnmx(6, 14, false), 2, 3, 0, 2},
        {"mixed min saturated", Vmnmx(6, 14, false, 7, false, true), 2, 0xFFFFFFFE, 0, 0},
        {"mixed max saturated", Vmnmx(6, 14, true, 7, true, true), 0x80000000, 3, 0, 0x7FFFFFFF},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(VmnmxModel(c.Fields, c.A, c.B, c.C), c.Expected);
        EXPECT_EQ(RunBatch({VmnmxWord(c.Fields, FirstDest)}, c.A, c.B, c.C)[0], c.Expected);
    }
}

TEST(VmnmxTest, EverySelectionPairAgainstTheModel)
{
    std::mt19937 random(11);
    for (std::uint32_t asel = 0; asel < 16; asel++)
    {
        // 16 B selections, two sources for B and both directions make 64 instructions per batch,
        // R8 to R71.
        std::vector<std::uint64_t> words;
        std::vector<VmnmxFields> fields;
        for (std::uint32_t bsel = 0; bsel < 16; bsel++)
        {
            for (bool bvideo : {true, false})
            {
                for (bool max : {false, true})
                {
                    VmnmxFields f =
                        Vmnmx(asel, bsel, max, random() % 8, random() % 2 != 0, random() % 2 != 0);
                    f.BVideo = bvideo;
                    // Bits 8 to 10 of the immediate are forced to the low bits of bsel, so each
                    // pattern that could be mistaken for a selection occurs.
                    f.Imm16 = bvideo ? 0 : (random() & 0xF8FF) | ((bsel & 7) << 8);
                    fields.push_back(f);
                    words.push_back(VmnmxWord(f, FirstDest + static_cast<std::uint32_t>(words.size())));
                }
            }
        }
        // Bit 0 of round decides the signs in A and bit 1 those in B. The mask 0x80808080 sets the
        // top bit of each byte, and with it the top bit of both halves and of the word.
        for (int round = 0; round < 4; round++)
        {
            // Every sign combination of the operands' high bits.
            std::uint32_t a = (random() & 0x7F7F7F7F) | (round & 1 ? 0x80808080u : 0u);
            std::uint32_t b = (random() & 0x7F7F7F7F) | (round & 2 ? 0x80808080u : 0u);
            std::uint32_t c = random();
            std::vector<std::uint32_t> results = RunBatch(words, a, b, c);
            for (std::size_t k = 0; k < words.size(); k++)
            {
                SCOPED_TRACE(Describe(fields[k]) + " max " + std::to_string(fields[k].Max) + " op " +
                             std::to_string(fields[k].VideoOp) + " d " + std::to_string(fields[k].DFormat) +
                             " sat " + std::to_string(fields[k].Sat) + " a " + std::to_string(a) + " b " +
                             std::to_string(b) + " c " + std::to_string(c));
                EXPECT_EQ(results[k], VmnmxModel(fields[k], a, b, c));
            }
        }
    }
}

// ---------------------------------------------------------------- VSETP

struct VsetpFields : VideoFields
{
    std::uint32_t Comp = 1; // F Lt Eq Le Gt Ne Ge T
    std::uint32_t BoolOp = 0;
    // The default source is the always-true predicate, so with operation 0, an AND, the comparison
    // result passes through unchanged.
    std::uint32_t SrcPred = PT;
    bool SrcPredInv = false;
};

// The three-bit comparison code is split around the combining operation: its low two bits go to 43
// and 44, the operation to 45 and 46, and its top bit to 47.
std::uint64_t VsetpWord(const VsetpFields& f, std::uint32_t destPred, std::uint32_t destPredInv)
{
    GuestWordEncoder word = Encode(&InstEmit::Vsetp).DestPred(destPred).DestPredInv(destPredInv).Ra(0);
    PutVideoFields(word, f);
    return word.SrcPred(f.SrcPred, f.SrcPredInv)
        .Bits(43, 2, f.Comp & 3)
        .Bit(47, (f.Comp & 4) != 0)
        .Bits(45, 2, f.BoolOp);
}

// The code can be read as a set of accepted outcomes: 1 for less, 2 for equal, 4 for greater. Less
// or equal is 1 + 2 = 3, not equal is 1 + 4 = 5, and 0 and 7 accept nothing and everything.
bool Compare(std::uint32_t comp, std::int64_t a, std::int64_t b)
{
    switch (comp)
    {
    case 1:
        return a < b;
    case 2:
        return a == b;
    case 3:
        return a <= b;
    case 4:
        return a > b;
    case 5:
        return a != b;
    case 6:
        return a >= b;
    case 7:
        return true;
    default:
        return false;
    }
}

using KorvaneTest::PredicateReference::Combine;

// The comparison of the mathematical values of the two extended operands,
// whatever their signedness, combined with the source predicate.
std::pair<bool, bool> VsetpModel(const VsetpFields& f, std::uint32_t a, std::uint32_t b, bool srcPredValue)
{
    bool cmp = Compare(f.Comp, SelectPart(a, f.ASelect), VideoB(f, b));
    // The inversion applies after PT has been replaced by true, so an inverted PT counts as false.
    bool pred = (f.SrcPred == PT || srcPredValue) != f.SrcPredInv;
    // The second result combines the inverted comparison with the same predicate, so it is not
    // simply the opposite of the first. With an AND and a false source, both are false.
    return {Combine(f.BoolOp, cmp, pred), Combine(f.BoolOp, !cmp, pred)};
}

// Up to three VSETPs writing P0/P1, P2/P3, P4/P5; the source predicate is P6.
std::vector<std::pair<bool, bool>> RunVsetp(const std::vector<VsetpFields>& fields, std::uint32_t a,
                                            std::uint32_t b, bool p6)
{
    std::vector<std::uint64_t> words;
    for (std::size_t k = 0; k < fields.size(); k++)
    {
        // Instruction k writes the predicates 2k and 2k + 1. A fourth one would write P6, which
        // holds the source, so callers must pass at most three.
        auto pair = static_cast<std::uint32_t>(2 * k);
        words.push_back(VsetpWord(fields[k], pair, pair + 1));
    }
    EmitterHarness h;
    h.Emit(std::span<const std::uint64_t>(words));
    h.Interpreter.SetGpr(0, a);
    h.Interpreter.SetGpr(1, b);
    for (int p = 0; p < 6; p++)
    {
        // The opposite of anything an emitter could write first.
        h.Interpreter.SetPredicate(p, p % 2 == 0);
    }
    // Set outside the loop above, which prefills just the destinations P0 to P5.
    h.Interpreter.SetPredicate(6, p6);
    h.Run();
    ExpectFullyDefined(h);
    std::vector<std::pair<bool, bool>> results;
    for (std::size_t k = 0; k < fields.size(); k++)
    {
        auto pair = static_cast<std::int32_t>(2 * k);
        results.emplace_back(h.Interpreter.Predicate(pair), h.Interpreter.Predicate(pair + 1));
    }
    return results;
}

VsetpFields Vsetp(std::uint32_t asel, std::uint32_t bsel, std::uint32_t comp, std::uint32_t boolOp = 0,
                  std::uint32_t srcPred = PT, bool srcPredInv = false)
{
    // BVideo and Imm16 keep their defaults, and a test that needs an immediate sets them
    // afterwards.
    VsetpFields f;
    f.ASelect = asel;
    f.BSelect = bsel;
    f.Comp = comp;
    f.BoolOp = boolOp;
    f.SrcPred = srcPred;
    f.SrcPredInv = srcPredInv;
    return f;
}

TEST(VsetpTest, DocumentedAndCorrectedCases)
{
    struct Case
    {
        const char* Name;
        VsetpFields Fields;
        std::uint32_t A;
        std::uint32_t B;
        bool P6;
        bool Expected;
        bool ExpectedInv;
    };
    // Comparison 4 is "greater", so byte 0 of A, which is 5, is tested against a negative
    // immediate and the result is true.
    VsetpFields immediate = Vsetp(0, 8, 4);
    immediate.BVideo = false;
    immediate.Imm16 = 0xF6FF; // -2305; bits 8-10 read as 6 with the signed bit
    const Case cases[] = {
        {"unsigned less", Vsetp(6, 6, 1), 1, 0xFFFFFFFF, false, true, false},
        {"signed less", Vsetp(14, 14, 1), 1, 0xFFFFFFFF, false, false, true},
        {"bytes equal", Vsetp(1, 2, 2), 0x0000AB00, 0x00AB0000, false, true, false},
        {"signed byte below unsigned byte", Vsetp(8, 0, 1), 0xFF, 0x01, false, true, false},
        {"false", Vsetp(6, 6, 0), 1, 1, false, false, true},
        {"true", Vsetp(6, 6, 7), 1, 2, false, true, false},
        {"and with a false source", Vsetp(6, 6, 7, 0, 6), 0, 0, false, false, false},
        {"or with a true source", Vsetp(6, 6, 0, 1, 6), 0, 0, true, true, true},
        {"xor with a true source", Vsetp(6, 6, 7, 2, 6), 0, 0, true, false, true},
        {"inverted source", Vsetp(6, 6, 7, 0, 6, true), 0, 0, false, true, false},
        {"no combination", Vsetp(6, 6, 5, 3, 6), 1, 2, false, true, false},
        // Mixed signedness over whole words compares the true values.
        {"S32 -1 below U32 1", Vsetp(14, 6, 1), 0xFFFFFFFF, 1, false, true, false},
        {"U32 max above S32 -1", Vsetp(6, 14, 4), 0xFFFFFFFF, 0xFFFFFFFF, false, true, false},
        {"U32 2^31 not equal S32 min", Vsetp(6, 14, 2), 0x80000000, 0x80000000, false, false, true},
        {"S32 5 equals U32 5", Vsetp(14, 6, 2), 5, 5, false, true, false},
        {"U32 large vs signed byte", Vsetp(6, 8, 6), 0x90000000, 0x7F, false, true, false},
        {"signed immediate overlapping S32", immediate, 5, 0, false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // As in the other tables, the model has to agree with the written expectation before the
        // translated instruction is judged by it.
        auto model = VsetpModel(c.Fields, c.A, c.B, c.P6);
        EXPECT_EQ(model.first, c.Expected);
        EXPECT_EQ(model.second, c.ExpectedInv);
        auto result = RunVsetp({c.Fields}, c.A, c.B, c.P6)[0];
        EXPECT_EQ(result.first, c.Expected);
        EXPECT_EQ(result.second, c.ExpectedInv);
    }
}

TEST(VsetpTest, FirstDestinationMayBeTheSourcePredicate)
{
    // P6 is both the source predicate and the first destination; the
    // second result combines with P6's value from before the instruction.
    for (std::uint32_t boolOp = 0; boolOp < 3; boolOp++)
    {
        for (bool p6 : {false, true})
        {
            VsetpFields f = Vsetp(6, 6, 1, boolOp, 6);
            EmitterHarness h;
            // P6 is the first destination and P0 the second. With XOR, a true P6 and 1 < 2, the
            // first result is false and the second true. Reading P6 again after the first write
            // would make the second false.
            h.Emit({VsetpWord(f, 6, 0)});
            h.Interpreter.SetGpr(0, 1);
            h.Interpreter.SetGpr(1, 2);
            h.Interpreter.SetPredicate(6, p6);
            // P0 starts out false, so a true second result can come just from the instruction.
            h.Interpreter.SetPredicate(0, false);
            h.Run();
            auto expected = VsetpModel(f, 1, 2, p6);
            SCOPED_TRACE("op " + std::to_string(boolOp) + " p6 " + std::to_string(p6));
            EXPECT_EQ(h.Interpreter.Predicate(6), expected.first);
            EXPECT_EQ(h.Interpreter.Predicate(0), expected.second);
        }
    }
}

TEST(VsetpTest, EverySelectionPairAndComparisonAgainstTheModel)
{
    std::mt19937 random(5);
    // Boundary values of every part size, plus random words.
    const std::uint32_t boundaries[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000,
                                        0xFFFFFFFF};
    for (std::uint32_t asel = 0; asel < 16; asel++)
    {
        for (std::uint32_t bsel = 0; bsel < 16; bsel++)
        {
            std::vector<VsetpFields> fields;
            for (int k = 0; k < 3; k++)
            {
                VsetpFields f = Vsetp(asel, bsel, random() % 8, random() % 4, random() % 2 != 0 ? 6 : PT,
                                      random() % 2 != 0);
                // The first two instructions take B from a register, and the third uses an
                // immediate whose bits 8 to 10 repeat the selection.
                if (k == 2)
                {
                    f.BVideo = false;
                    f.Imm16 = (random() & 0xF8FF) | ((bsel & 7) << 8);
                }
                fields.push_back(f);
            }
            for (int round = 0; round < 3; round++)
            {
                // The first round draws both operands from the 11 boundary values, and the later
                // rounds use full random words.
                std::uint32_t a = round == 0 ? boundaries[random() % 11] : static_cast<std::uint32_t>(random());
                std::uint32_t b = round == 0 ? boundaries[random() % 11] : static_cast<std::uint32_t>(random());
                bool p6 = random() % 2 != 0;
                auto results = RunVsetp(fields, a, b, p6);
                for (std::size_t k = 0; k < fields.size(); k++)
                {
                    SCOPED_TRACE(Describe(fields[k]) + " comp " + std::to_string(fields[k].Comp) + " op " +
                                 std::to_string(fields[k].BoolOp) + " a " + std::to_string(a) + " b " +
                                 std::to_string(b));
                    EXPECT_EQ(results[k], VsetpModel(fields[k], a, b, p6));
                }
            }
        }
    }
}

TEST(VsetpTest, EveryComparisonOnWholeWordsOfEachSignedness)
{
    const std::uint32_t values[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    // The whole-word selections 6 and 7 are unsigned and 14 and 15 signed, so the 16 pairs include
    // all mixes of signedness.
    for (std::uint32_t asel : {6u, 7u, 14u, 15u})
    {
        for (std::uint32_t bsel : {6u, 7u, 14u, 15u})
        {
            // RunVsetp takes three instructions at a time, so the eight codes are tested as 0 1 2,
            // 3 4 5 and 6 7.
            for (std::uint32_t comp = 0; comp < 8; comp += 3)
            {
                // The last group has no third code, so code 0 fills the place and is tested again.
                std::vector<VsetpFields> fields{Vsetp(asel, bsel, comp), Vsetp(asel, bsel, comp + 1),
                                                Vsetp(asel, bsel, comp + 2 < 8 ? comp + 2 : 0)};
                for (std::uint32_t a : values)
                {
                    for (std::uint32_t b : values)
                    {
                        auto results = RunVsetp(fields, a, b, false);
                        for (std::size_t k = 0; k < fields.size(); k++)
                        {
                            SCOPED_TRACE(Describe(fields[k]) + " comp " + std::to_string(fields[k].Comp) + " a " +
                                         std::to_string(a) + " b " + std::to_string(b));
                            EXPECT_EQ(results[k], VsetpModel(fields[k], a, b, false));
                        }
                    }
                }
            }
        }
    }
}

} // namespace
