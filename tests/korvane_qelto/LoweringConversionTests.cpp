/*
 * Checks the lowering of sm86 conversion, bit, predicate and 64-bit compare instructions in two
 * ways. Table rows compare emitted guest words or failure messages exactly, while the
 * PredicateBehaviour tests run the lowered words in an interpreter and compare registers and
 * predicates with results worked out in C++. The exact tables also pin the high registers the
 * lowering uses as scratch, so a changed choice shows up there even when the behaviour tests still
 * pass. The behaviour tests emit the words, set the inputs, run, and then read the outputs, again
 * for each input.
 */
#include "LoweringHandlerTables.h"
#include "support/EmitterHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>

using namespace AmpereTest;
using namespace AmpereTest::Expected;

namespace
{

// Turns predicate p into a whole-register mask: R240 holds all ones, so Rd becomes 0xffffffff when
// the predicate holds and 0 otherwise, with negate swapping the two. A bitwise LOP3 can then work
// on predicates.
std::uint64_t Sel(std::uint32_t d, std::uint32_t p, bool negate)
{
    return Encode(&InstEmit::SelR).Rd(d).Ra(240).Rb(RZ).SrcPred(p, negate);
}
// Both size fields are 2, meaning 32 bits. Rows add the rest: bit 12 for a signed result and 3 in
// bits 39-40 to round toward zero; without the latter the conversion rounds to nearest.
GuestWordEncoder F2i(std::uint32_t d, std::uint32_t b)
{
    return Encode(&InstEmit::F2iR).Rd(d).Rb(b).Bits(8, 2, 2).Bits(10, 2, 2);
}
// The clamp of one float to a byte in scratch, before the conversion.
std::vector<std::uint64_t> Clamp(std::uint32_t source, std::uint32_t scratch)
{
    // Comparing the source with itself gives a full mask unless it is NaN, and the AND with that
    // mask turns NaN into 0.0. The next two words take the maximum with 0 and the minimum with
    // 0x437f0000, which is 255.0; the immediate field holds that value's upper bits, 0x437f0.
    return {Encode(&InstEmit::FsetR).Rd(scratch).Ra(source).Rb(source).SrcPred(7).Bits(48, 4, 7),
            Encode(&InstEmit::LopR).Rd(scratch).Ra(source).Rb(scratch).Bits(48, 3, 7),
            Encode(&InstEmit::FmnmxI).Rd(scratch).Ra(scratch).SrcPred(7, true),
            Encode(&InstEmit::FmnmxI).Rd(scratch).Ra(scratch).Bits(20, 19, 0x437f0).SrcPred(7)};
}
std::vector<std::uint64_t> Concat(std::initializer_list<std::vector<std::uint64_t>> parts)
{
    std::vector<std::uint64_t> words;
    for (const auto& part : parts)
    {
        words.insert(words.end(), part.begin(), part.end());
    }
    return words;
}

// In the f2i and prmt rows an immediate source is moved into R253 first, and the register form
// then reads it. A uniform register number is shifted past the registers the program names: with
// R3 as the highest, UR1 becomes R4 + 1.
TEST(LoweringConversionTest, ConversionsAndBitOperations)
{
    // The BFE control has the start in its low byte and the length in the next, so 32 << 8 takes
    // 32 bits from bit 0. UP2UR with mask 0x03 takes those two bits from R238 and clears them in
    // R6 with 0xfffffffc, so adding the two parts cannot carry. F2IP of two floats joins them as
    // (R253 << 8) + R252.
    const std::vector<WordCase> rows = {
        {"f2i.s32.trunc",
         Sm86(0x000d7305, 0x00000002, 0x0020f100, 0x004e2200),
         {F2i(0xd, 2).Bit(12).Bits(39, 2, 3)}},
        {"f2i.u32 of |b|",
         Sm86(0x00117305, 0x40000002, 0x0020f000, 0x000ea200),
         {F2i(0x11, 2).Bits(39, 2, 3).Bit(49)}},
        {"f2i of an immediate",
         Sm86(0x905).Rd(3).Imm32(0x3f800000).Bits(75, 2, 2).Bits(84, 2, 2),
         {Mov32i(253, 0x3f800000), F2i(3, 253)}},
        {"i2f of byte 2, signed",
         Sm86(0x306).Rd(3).Rb(5).Bits(60, 2, 2).Bit(74).Bits(75, 2, 2),
         {Encode(&InstEmit::I2fR).Rd(3).Rb(5).Bits(8, 2, 2).Bit(13).Bits(41, 2, 2)}},
        {"i2f of the high half",
         Sm86(0x306).Rd(3).Rb(5).Bits(60, 2, 1).Bits(75, 2, 2).Bits(84, 2, 1),
         {Encode(&InstEmit::I2fR).Rd(3).Rb(5).Bits(8, 2, 2).Bits(10, 2, 1).Bits(41, 2, 2)}},
        {"i2f of a uniform register to f16",
         Sm86(0xd06).Rd(3).Rb(1).Bits(75, 2, 1).Bits(84, 2, 2).Bit(91),
         {Encode(&InstEmit::I2fR).Rd(3).Rb(4 + 1).Bits(8, 2, 1).Bits(10, 2, 2)}},
        {"prmt with an immediate selector",
         Sm86(0x00157816, 0x00009910, 0x000000ff, 0x004fca00),
         {Mov32i(253, 0x9910), Encode(&InstEmit::PrmtR).Rd(0x15).Ra(0).Rb(253).Rc(RZ)}},
        {"flo returning the shift",
         Sm86(0x00067300, 0x0000000b, 0x000e0400, 0x001e2200),
         {Encode(&InstEmit::FloR).Rd(6).Rb(0xb).Bit(41)}},
        {"flo of ~b signed",
         Sm86(0x300).Rd(3).Rb(5).Bit(63).Bit(73).Bits(81, 3, 7),
         {Encode(&InstEmit::FloR).Rd(3).Rb(5).Bit(40).Bit(48)}},
        {"brev",
         Sm86(0x000b7301, 0x00000002, 0x00000000, 0x004e3000),
         {Encode(&InstEmit::ShrI).Rd(0xb).Ra(2).Bit(39).Bit(40)}},
        {"popc",
         Sm86(0x00077309, 0x00000002, 0x00000000, 0x000ea200),
         {Encode(&InstEmit::PopcR).Rd(7).Rb(2)}},
        {"uflo (UR4 is R10)",
         Sm86(0x000472bd, 0x00000004, 0x080e0000, 0x000fe200),
         {Encode(&InstEmit::FloR).Rd(10).Rb(10)}},
        {"ubrev into URZ emits nothing", Sm86(0x2be).Rd(63).Rb(1), {}},
        {"sgxt of 32 bits",
         Sm86(0x81a).Rd(3).Ra(1).Imm32(32).Bit(73),
         {Encode(&InstEmit::BfeI).Rd(3).Ra(1).Bits(20, 19, 32 << 8).Bit(48)}},
        {"p2r of byte 1",
         Sm86(0x803).Rd(3).Ra(1).Imm32(0x7f).Bits(76, 2, 1),
         {Encode(&InstEmit::P2rI).Rd(3).Ra(1).Bits(20, 8, 0x7f).Bits(41, 2, 1)}},
        {"r2p", Sm86(0x804).Rd(0).Ra(1).Imm32(0x0f), {Encode(&InstEmit::R2pI).Ra(1).Bits(20, 8, 0x0f)}},
        // The program names R0-R63 (URZ in bits 24-31), so UR1 is R65.
        {"up2ur from URZ", Sm86(0x883).Rd(1).Ra(63).Imm32(0x7f), {Lop32i(239, 238, 0x7f, 0), Mov(65, 239)}},
        {"up2ur merging a register",
         Sm86(0x883).Rd(1).Ra(2).Imm32(0x03),
         {Lop32i(239, 238, 0x03, 0), Lop32i(252, 6, 0xfffffffc, 0),
          Encode(&InstEmit::Iadd3R).Rd(5).Ra(239).Rb(252).Rc(RZ)}},
        {"f2ip of one float", Sm86(0x243).Rd(3).Ra(RZ).Rb(5).Bits(64, 32, 0xc4ff),
         Concat({Clamp(5, 252), {F2i(3, 252).Bits(39, 2, 3)}})},
        {"f2ip of two floats", Sm86(0x243).Rd(3).Ra(4).Rb(5).Bits(64, 32, 0x4ff),
         Concat({Clamp(5, 252),
                 {F2i(252, 252)},
                 Clamp(4, 253),
                 {F2i(253, 253)},
                 {Encode(&InstEmit::IscaddR).Rd(3).Ra(253).Rb(252).Bits(39, 5, 8)}})},
    };
    ExpectLowersTo(rows);
}

// Each input predicate becomes a mask in R241 to R243, a LOP3 with the instruction's truth table
// combines them, and a compare with zero writes the predicate. In the second case the table is
// split as 0x1f << 3 | 6 = 0xfe, and the second one is 0x5a. Both LOP3 words precede the first
// ISETP, because a destination may also be a source. !UP2 comes from R238: shift right by 2, keep
// one bit, negate to 0 or all ones, then invert.
TEST(LoweringConversionTest, PredicateLogicComputesBothTablesBeforeWriting)
{
    // matmul_tile: PLOP3 P0 = PT & PT & PT.
    ExpectLowersTo(
        {"plop3 of PT",
         Sm86(0x0000781c, 0x00000000, 0x03f0f070, 0x000fe400),
         {Mov32i(240, 0xffffffff), Sel(241, 7, false), Sel(242, 7, false), Sel(243, 7, false),
          Encode(&InstEmit::Lop3R).Rd(244).Ra(241).Rb(242).Rc(243).Bits(28, 8, 0x80).Bits(48, 3, 7),
          Encode(&InstEmit::IsetpR).DestPredInv(7).DestPred(0).Ra(244).Rb(RZ).SrcPred(7).Bits(49, 3, 5)}});
    // Third input uniform predicate !UP2, two destinations.
    ExpectLowersTo(
        {"plop3 with a uniform predicate",
         Sm86(0x81c)
             .Bits(87, 4, 1)
             .Bits(77, 4, 2)
             .Bit(67)
             .Bits(68, 4, 8 | 2)
             .Bits(64, 3, 6)
             .Bits(72, 5, 0x1f)
             .Bits(81, 3, 3)
             .Bits(84, 3, 4)
             .Rd(0x5a),
         {Mov32i(240, 0xffffffff), Sel(241, 1, false), Sel(242, 2, false),
          Encode(&InstEmit::ShrI).Rd(243).Ra(238).Bits(20, 19, 2), Lop32i(243, 243, 1, 0),
          Encode(&InstEmit::Iadd3R).Rd(243).Ra(RZ).Rb(243).Rc(RZ).Bit(50), Lop32i(243, 243, 0xffffffff, 2),
          Encode(&InstEmit::Lop3R).Rd(244).Ra(241).Rb(242).Rc(243).Bits(28, 8, 0xfe).Bits(48, 3, 7),
          Encode(&InstEmit::Lop3R).Rd(245).Ra(241).Rb(242).Rc(243).Bits(28, 8, 0x5a).Bits(48, 3, 7),
          Encode(&InstEmit::IsetpR).DestPredInv(7).DestPred(3).Ra(244).Rb(RZ).SrcPred(7).Bits(49, 3, 5),
          Encode(&InstEmit::IsetpR).DestPredInv(7).DestPred(4).Ra(245).Rb(RZ).SrcPred(7).Bits(49, 3, 5)}});
}

// The first compare sets P6 when the high words are equal and the low result P1 holds; the second
// ORs in high less than high. For 1 < 0x100000000 the high words 0 and 1 decide alone. P6 is
// borrowed, so P2R saves its bit with mask 0x40 and R2P puts it back after P2 is written;
// restoring earlier would lose the result.
TEST(LoweringConversionTest, SetpExtendedUsesAFreePredicate)
{
    // ISETP.LT.EX P2 := hi(R4) < hi(R5) with the low result P1: the scratch
    // predicate is P6, saved in R239.
    ExpectLowersTo(
        {"isetp.lt.ex",
         Sm86(0x20c)
             .Ra(4)
             .Rb(5)
             .Bit(72)
             .Bit(73)
             .Bits(68, 4, 1)
             .Bits(76, 3, 1)
             .Bits(81, 3, 2)
             .Bits(84, 3, 7)
             .Bits(87, 4, 7),
         {Encode(&InstEmit::P2rI).Rd(239).Ra(RZ).Bits(20, 8, 0x40),
          Encode(&InstEmit::IsetpR).DestPredInv(7).DestPred(6).Ra(4).Rb(5).SrcPred(1).Bit(48).Bits(49, 3, 2),
          Encode(&InstEmit::IsetpR)
              .DestPredInv(7)
              .DestPred(6)
              .Ra(4)
              .Rb(5)
              .SrcPred(6)
              .Bits(45, 2, 1)
              .Bit(48)
              .Bits(49, 3, 1),
          Encode(&InstEmit::Psetp).DestPred(2).DestPredInv(7).Bits(12, 3, 6).Bits(29, 3, 7).SrcPred(7),
          Encode(&InstEmit::R2pI).Ra(239).Bits(20, 8, 0x40)}});
}

TEST(LoweringConversionTest, RejectsModesItCannotReproduce)
{
    // Size fields count as powers of two bytes, so 2 is 32 bits and 3 is 64. SGXT stops at 32
    // bits, which is why 33 is refused while the table above accepts 32. The predicate masks may
    // name P0 to P6, bits 0x7f, so 0x80 fails.
    const std::vector<FailCase> rows = {
        {"f2i from f64", Sm86(0x305).Rd(3).Rb(5).Bits(75, 2, 2).Bits(84, 2, 3), "F2I format"},
        {"f2i to 64 bits", Sm86(0x305).Rd(3).Rb(5).Bits(75, 2, 3).Bits(84, 2, 2), "F2I format"},
        {"f2i of the high half", Sm86(0x305).Rd(3).Rb(5).Bit(60).Bits(75, 2, 2).Bits(84, 2, 1), "F2I format"},
        {"f2ip with an offset", Sm86(0x243).Rd(3).Ra(RZ).Rb(5).Bits(40, 8, 1).Bits(64, 32, 0x4ff),
         "packed float-to-byte mode"},
        {"i2f from 64 bits", Sm86(0x306).Rd(3).Rb(5).Bits(75, 2, 2).Bits(84, 2, 3), "I2F format"},
        {"i2f to no format", Sm86(0x306).Rd(3).Rb(5).Bits(84, 2, 2), "I2F format"},
        // A double would fill R3 and R4, and R4 is the first uniform
        // register's host register here.
        {"i2f to a double", Sm86(0x306).Rd(3).Rb(1).Bits(75, 2, 3).Bits(84, 2, 2), "I2F format"},
        {"i2f of a third half", Sm86(0x306).Rd(3).Rb(5).Bits(60, 2, 2).Bits(75, 2, 2).Bits(84, 2, 1),
         "I2F format"},
        {"prmt mode", Sm86(0x216).Rd(3).Ra(1).Rb(2).Bits(72, 3, 1), "PRMT mode"},
        {"flo mode", Sm86(0x300).Rd(3).Rb(5), "FLO mode"},
        {"uflo signed", Sm86(0x2bd).Rd(1).Rb(2).Bits(64, 32, 0xe0200), "UFLO mode"},
        {"popc mode", Sm86(0x309).Rd(3).Rb(5).Bit(72), "POPC mode"},
        {"upopc with an offset", Sm86(0x2bf).Rd(1).Rb(2).Bits(40, 8, 1), "UPOPC mode"},
        {"brev mode", Sm86(0x301).Rd(3).Rb(5).Bit(64), "BREV mode"},
        {"ubrev mode", Sm86(0x2be).Rd(1).Rb(2).Bit(64), "UBREV mode"},
        {"sgxt of 33 bits", Sm86(0x81a).Rd(3).Ra(1).Imm32(33), "SGXT mode"},
        {"up2ur mode", Sm86(0x883).Rd(1).Ra(2).Imm32(0x80), "UP2UR mode"},
        {"r2p with a destination", Sm86(0x804).Rd(3).Ra(1).Imm32(0x0f), "P2R/R2P mode"},
        {"isetp.ex never", Sm86(0x20c).Ra(4).Rb(5).Bit(72).Bits(76, 3, 7), "ISETP.EX mode"},
        {"isetp.ex combination 3", Sm86(0x20c).Ra(4).Rb(5).Bit(72).Bits(76, 3, 1).Bits(74, 2, 3),
         "ISETP.EX mode"},
        {"isetp.ex false", Sm86(0x20c).Ra(4).Rb(5).Bit(72).Bits(76, 3, 0), "ISETP.EX mode"},
        // The conversion applies no absolute value or negation to its source,
        // whichever form it has.
        {"i2f of -b", Sm86(0x306).Rd(3).Rb(5).Bit(63).Bits(75, 2, 2).Bits(84, 2, 2), "I2F format"},
        {"i2f of |c[0][0x160]|", Sm86(0xb06).Rd(3).Cbuf(0, 0x160).Bit(62).Bits(75, 2, 2).Bits(84, 2, 2),
         "I2F format"},
        {"i2f of -c[0][0x160]", Sm86(0xb06).Rd(3).Cbuf(0, 0x160).Bit(63).Bits(75, 2, 2).Bits(84, 2, 2),
         "I2F format"},
        {"f2i with another mode bit", Sm86(0x305).Rd(3).Rb(5).Bit(73).Bits(75, 2, 2).Bits(84, 2, 2), "F2I format"},
        {"f2ip with a third source", Sm86(0x243).Rd(3).Ra(RZ).Rb(5).Bits(64, 32, 0x406),
         "packed float-to-byte mode"},
        {"p2r of predicate 7", Sm86(0x803).Rd(3).Ra(1).Imm32(0x80), "P2R/R2P mode"},
        {"r2p with another mode bit", Sm86(0x804).Ra(1).Imm32(0x0f).Bit(78), "P2R/R2P mode"},
    };
    ExpectFailsWith(rows);
}

// Bits 62-63 of a register, constant or uniform source are its absolute
// value and negation (or inversion). FLO and POPC take the inversion; no
// 64-bit form has the others, so they are refused rather than dropped.
TEST(LoweringConversionTest, RefusesSourceModifiersItCannotApply)
{
    // FLO and POPC have rows for bit 62 alone, since they can apply the inversion in bit 63; PRMT
    // and ISETP.EX are also tried with bit 63.
    const std::vector<FailCase> rows = {
        {"flo of |b|", Sm86(0x300).Rd(3).Rb(5).Bit(62).Bits(81, 3, 7), "FLO mode"},
        {"flo of |ur|", Sm86(0xd00).Rd(3).Rb(1).Bit(62).Bits(81, 3, 7).Bit(91), "FLO mode"},
        {"uflo of |ur|", Sm86(0x2bd).Rd(1).Rb(2).Bit(62).Bits(81, 3, 7), "UFLO mode"},
        {"popc of |b|", Sm86(0x309).Rd(3).Rb(5).Bit(62), "POPC mode"},
        {"popc of |ur|", Sm86(0xd09).Rd(3).Rb(1).Bit(62).Bit(91), "POPC mode"},
        {"prmt of |b|", Sm86(0x216).Rd(3).Ra(1).Rb(2).Rc(4).Bit(62), "PRMT mode"},
        {"prmt of -b", Sm86(0x216).Rd(3).Ra(1).Rb(2).Rc(4).Bit(63), "PRMT mode"},
        {"prmt of a negated constant", Sm86(0xa16).Rd(3).Ra(1).Cbuf(0, 0x160).Rc(4).Bit(63), "PRMT mode"},
        {"prmt of a negated uniform register", Sm86(0xc16).Rd(3).Ra(1).Rb(1).Rc(4).Bit(63).Bit(91),
         "PRMT mode"},
        {"prmt with a negated constant selector", Sm86(0x616).Rd(3).Ra(1).Rc(2).Cbuf(0, 0x160).Bit(63),
         "PRMT mode"},
        {"isetp.ex of |b|", Sm86(0x20c).Ra(4).Rb(5).Bit(72).Bits(76, 3, 1).Bit(62), "ISETP.EX mode"},
        {"isetp.ex of -b", Sm86(0x20c).Ra(4).Rb(5).Bit(72).Bits(76, 3, 1).Bit(63), "ISETP.EX mode"},
        {"isetp.ex of a negated constant", Sm86(0xa0c).Ra(4).Cbuf(0, 0x160).Bit(72).Bits(76, 3, 1).Bit(63),
         "ISETP.EX mode"},
        {"isetp.ex of a negated uniform register", Sm86(0xc0c).Ra(4).Rb(1).Bit(72).Bits(76, 3, 1).Bit(63),
         "ISETP.EX mode"},
    };
    ExpectFailsWith(rows);

    // Where bits 62-63 belong to a 32-bit immediate they are its top bits.
    const std::vector<WordCase> immediates = {
        {"prmt with a selector of bit 31",
         Sm86(0x816).Rd(3).Ra(1).Imm32(0xc0003210).Rc(2),
         {Mov32i(253, 0xc0003210), Encode(&InstEmit::PrmtR).Rd(3).Ra(1).Rb(253).Rc(2)}},
        {"prmt with an immediate third source of bit 31",
         Sm86(0x416).Rd(3).Ra(1).Rc(2).Imm32(0xc0003210),
         {Mov32i(254, 0xc0003210), Encode(&InstEmit::PrmtR).Rd(3).Ra(1).Rb(2).Rc(254)}},
        // The high word of a compare against a negative 64-bit constant.
        {"isetp.eq.ex against -1",
         Sm86(0x80c)
             .Ra(4)
             .Imm32(0xffffffff)
             .Bit(72)
             .Bits(68, 4, 1)
             .Bits(76, 3, 2)
             .Bits(81, 3, 2)
             .Bits(84, 3, 7),
         {Mov32i(253, 0xffffffff), Encode(&InstEmit::P2rI).Rd(239).Ra(RZ).Bits(20, 8, 0x40),
          Encode(&InstEmit::IsetpR).DestPredInv(7).DestPred(6).Ra(4).Rb(253).SrcPred(1).Bits(49, 3, 2),
          Encode(&InstEmit::Psetp).DestPred(2).DestPredInv(7).Bits(12, 3, 6).Bits(29, 3, 7).SrcPred(0),
          Encode(&InstEmit::R2pI).Ra(239).Bits(20, 8, 0x40)}},
    };
    // Equality needs one compare instead of two: the high words must be equal and the low result
    // P1 must hold. An ordered compare also has the case where the high words alone decide.
    ExpectLowersTo(immediates);
}

// UPOPC lowers the register form on uniform registers (UR n is R4 + n here:
// the program names up to R2) and leaves the instruction as it was, also
// when that lowering fails.
TEST(LoweringConversionTest, UpopcRestoresTheInstruction)
{
    // UR2 is valid and UR70 lies beyond URZ, number 63, so the pair takes both the normal return
    // and the exception.
    for (const Insn insn : {Sm86(0x2bf).Rd(1).Rb(2).Get(), Sm86(0x2bf).Rd(1).Rb(70).Get()})
    {
        const std::vector<Insn> program = {insn};
        AmpereLowering::Lowerer lowerer(program, true, nullptr, nullptr, -1, {});
        lowerer.Current = insn;
        if (insn.Bits(32, 8) == 2)
        {
            lowerer.Upopc();
            ASSERT_EQ(lowerer.Code.size(), 1u);
            EXPECT_EQ(lowerer.Code[0], Encode(&InstEmit::PopcR).Rd(4 + 1).Rb(4 + 2).Word());
        }
        else
        {
            try
            {
                lowerer.Upopc();
                ADD_FAILURE() << "UR70 lowered";
            }
            catch (const AmpereLowering::LoweringException& e)
            {
                // The message names op 309, the register form that Upopc borrows, and not 2bf,
                // because the failure arises while that form is being lowered.
                EXPECT_NE(e.Message().find("op 309"), std::string::npos) << e.Message();
                EXPECT_NE(e.Message().find("]: UR70"), std::string::npos) << e.Message();
            }
        }
        // These checks run after both outcomes. A lowering that restored its state at the normal
        // return alone would leave the 0x309 form and the uniform flag behind after the exception.
        EXPECT_EQ(lowerer.Current.Low, insn.Low);
        EXPECT_EQ(lowerer.Current.High, insn.High);
        EXPECT_FALSE(lowerer.UniformOperands);
    }
}

// Interprets the lowered words: PLOP3 and ISETP.EX must give what the sm86
// instructions give.
class PredicateBehaviour : public ::testing::Test
{
protected:
    // Google Test builds a new fixture for each test, so the harness is not shared between tests,
    // but the loops within one reuse it and must set the inputs again before a run.
    KorvaneTest::EmitterHarness harness_;
};

TEST_F(PredicateBehaviour, Plop3ReadsItsSourcesBeforeWritingThem)
{
    // P0 := (P0 ^ P1) | P2 with P0 also a source; second P1 := !P0-source.
    // Table: a = 0xf0, b = 0xcc, c = 0xaa.
    constexpr std::uint32_t first = ((0xf0 ^ 0xcc) | 0xaa) & 0xff;
    // Evaluating the expressions on the bit patterns of a, b and c gives the tables: 0xf0 ^ 0xcc =
    // 0x3c, and | 0xaa makes 0xbe; the second is 0x0f.
    constexpr std::uint32_t second = ~0xf0u & 0xff;
    // The first table is split over two fields: 0xbe puts 6 in bits 64-66 and 0x17 in bits 72-76.
    // The second table goes whole into the Rd byte.
    const Insn plop3 = Sm86(0x81c)
                           .Bits(87, 4, 0)
                           .Bits(77, 4, 1)
                           .Bits(68, 4, 2)
                           .Bits(64, 3, first & 7)
                           .Bits(72, 5, first >> 3)
                           .Rd(second)
                           .Bits(81, 3, 0)
                           .Bits(84, 3, 1);
    // With P0 false, P1 true and P2 false, the new P0 is true. P1 must still become !false = true,
    // which fails if it is computed from the new P0.
    for (int bits = 0; bits < 8; ++bits)
    {
        const bool p0 = (bits & 1) != 0;
        const bool p1 = (bits & 2) != 0;
        const bool p2 = (bits & 4) != 0;
        harness_.Emit(LowerWords(plop3));
        harness_.Interpreter.SetPredicate(0, p0);
        harness_.Interpreter.SetPredicate(1, p1);
        harness_.Interpreter.SetPredicate(2, p2);
        harness_.Run();
        EXPECT_EQ(harness_.Interpreter.Predicate(0), (p0 != p1) || p2) << bits;
        EXPECT_EQ(harness_.Interpreter.Predicate(1), !p0) << bits;
    }
}

TEST_F(PredicateBehaviour, SetpExtendedCompares64BitValues)
{
    // The pairs cover equal high words, equal low words and opposite signs. For 1 and 0xffffffff
    // the high words match, so the low compare must be unsigned; as signed numbers 0xffffffff
    // would be -1 and sort below 1.
    const std::int64_t values[] = {0,
                                   1,
                                   -1,
                                   0x100000000,
                                   -0x100000000,
                                   0x7fffffffffffffff,
                                   std::numeric_limits<std::int64_t>::min(),
                                   0x1ffffffff,
                                   0xffffffff};
    struct Compare
    {
        std::uint32_t Code;
        bool (*Holds)(std::int64_t, std::int64_t);
    };
    const Compare compares[] = {
        {1, [](std::int64_t a, std::int64_t b) { return a < b; }},
        {2, [](std::int64_t a, std::int64_t b) { return a == b; }},
        {3, [](std::int64_t a, std::int64_t b) { return a <= b; }},
        {4, [](std::int64_t a, std::int64_t b) { return a > b; }},
        {5, [](std::int64_t a, std::int64_t b) { return a != b; }},
        {6, [](std::int64_t a, std::int64_t b) { return a >= b; }},
    };
    for (const Compare& compare : compares)
    {
        // ISETP.<cmp>.U32 P1 := lo(a) cmp lo(b); ISETP.<cmp>.EX P2 := hi, P1.
        const Insn low =
            Sm86(0x20c).Ra(1).Rb(3).Bits(76, 3, compare.Code).Bits(81, 3, 1).Bits(84, 3, 7).Bits(87, 4, 7);
        // Bit 72 makes this the extended form and bit 73 makes it signed, since the sign lives in
        // the high word. Bits 68-71 name P1, where the first instruction left the low result.
        const Insn high = Sm86(0x20c)
                              .Ra(2)
                              .Rb(4)
                              .Bit(72)
                              .Bit(73)
                              .Bits(68, 4, 1)
                              .Bits(76, 3, compare.Code)
                              .Bits(81, 3, 2)
                              .Bits(84, 3, 7)
                              .Bits(87, 4, 7);
        std::vector<std::uint64_t> words = LowerProgram({low, high}).Words;
        for (const std::int64_t a : values)
        {
            for (const std::int64_t b : values)
            {
                harness_.Emit(words);
                harness_.Interpreter.SetGpr(1, static_cast<std::uint32_t>(a));
                harness_.Interpreter.SetGpr(2,
                                            static_cast<std::uint32_t>(static_cast<std::uint64_t>(a) >> 32));
                harness_.Interpreter.SetGpr(3, static_cast<std::uint32_t>(b));
                harness_.Interpreter.SetGpr(4,
                                            static_cast<std::uint32_t>(static_cast<std::uint64_t>(b) >> 32));
                // The lowering borrows P6. Starting it at true exposes a missing restore whenever
                // the compare is false, because P6 would then hold that false result.
                harness_.Interpreter.SetPredicate(6, true);
                harness_.Run();
                EXPECT_EQ(harness_.Interpreter.Predicate(2), compare.Holds(a, b))
                    << "compare " << compare.Code << " of " << a << " and " << b;
                EXPECT_TRUE(harness_.Interpreter.Predicate(6)) << "the scratch predicate is restored";
            }
        }
    }
}

// F2IP packs two floats into the low two bytes, each clamped to 0-255 with
// NaN as 0: the first source (bits 24-31) is the second byte.
TEST_F(PredicateBehaviour, PackedFloatToByteClampsBothHalves)
{
    struct Row
    {
        float High, Low;
        std::uint32_t Mode; // 0x4ff rounds to nearest, 0xc4ff toward zero
        std::uint32_t Packed;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Ties round to even: 254.5 gives 254 = 0xfe and 127.5 gives 128 = 0x80. Toward zero, 254.6
    // gives 0xfe and 1.5 gives 1, packed as 0xfe01.
    const Row rows[] = {
        {300.0f, nan, 0x4ff, 0xff00},        {nan, 300.0f, 0x4ff, 0x00ff},
        {-5.0f, 254.5f, 0x4ff, 0x00fe},     {254.6f, 1.5f, 0xc4ff, 0xfe01},
        {-inf, inf, 0xc4ff, 0x00ff},        {0.49f, 127.5f, 0x4ff, 0x0080},
        {255.0f, -0.0f, 0xc4ff, 0xff00},
    };
    for (const Row& row : rows)
    {
        harness_.Emit(LowerWords(Sm86(0x243).Rd(3).Ra(1).Rb(2).Bits(64, 32, row.Mode)));
        harness_.Interpreter.SetGpr(1, std::bit_cast<std::uint32_t>(row.High));
        harness_.Interpreter.SetGpr(2, std::bit_cast<std::uint32_t>(row.Low));
        harness_.Run();
        EXPECT_EQ(harness_.Interpreter.Gpr(3), row.Packed) << row.High << ", " << row.Low << " mode " << row.Mode;
    }
    // One source: the byte alone.
    harness_.Emit(LowerWords(Sm86(0x243).Rd(3).Ra(RZ).Rb(2).Bits(64, 32, 0x4ff)));
    harness_.Interpreter.SetGpr(2, std::bit_cast<std::uint32_t>(nan));
    // The old value of the destination must vanish: a result of 0 shows the full register is
    // written and not just its low byte.
    harness_.Interpreter.SetGpr(3, 0x12345678);
    harness_.Run();
    EXPECT_EQ(harness_.Interpreter.Gpr(3), 0u);
}

// CUDA encodes bfind of ~x (__clz(~x) and the shift-amount and signed forms)
// as FLO with bit 63 set: the source is inverted before the search.
TEST_F(PredicateBehaviour, FloSearchesTheInvertedSource)
{
    const auto highest = [](std::uint32_t v) { return v == 0 ? -1 : 31 - std::countl_zero(v); };
    struct Row
    {
        const char* Name;
        Insn Flo; // R7 := FLO ~R2
        std::int32_t (*Expected)(std::uint32_t inverted, int highestBit);
    };
    // The second word, 0x80000002, sets bit 63 and names R2. The rows differ in the mode bits:
    // 0x400 is bit 74 and asks for the shift amount, 0x200 is bit 73 and selects the signed
    // search.
    const Row rows[] = {
        {"flo.u32", Sm86(0x00077300, 0x80000002, 0x000e0000, 0x004e2400),
         [](std::uint32_t, int bit) { return bit; }},
        {"flo.u32.sh", Sm86(0x00077300, 0x80000002, 0x000e0400, 0x004e2800),
         [](std::uint32_t, int bit) { return bit < 0 ? -1 : 31 - bit; }},
        {"flo.s32", Sm86(0x00077300, 0x80000002, 0x000e0200, 0x004e2800),
         [](std::uint32_t inverted, int) -> std::int32_t
         {
             // The signed search looks for the highest bit that differs from the sign, so negative
             // values are inverted first. For x = 1 the inverted source is 0xfffffffe, whose
             // magnitude is 1, and the answer is bit 0.
             const std::uint32_t magnitude = (inverted >> 31) != 0 ? ~inverted : inverted;
             return magnitude == 0 ? -1 : 31 - std::countl_zero(magnitude);
         }},
    };
    for (const Row& row : rows)
    {
        for (const std::uint32_t x : {0u, 1u, 0xffffffffu, 0x80000000u, 0x7fffffffu, 0x00f00000u, 0xfff0ffffu})
        {
            harness_.Emit(LowerWords(row.Flo));
            harness_.Interpreter.SetGpr(2, x);
            harness_.Run();
            EXPECT_EQ(harness_.Interpreter.Gpr(7), static_cast<std::uint32_t>(row.Expected(~x, highest(~x))))
                << row.Name << " of ~" << std::hex << x;
        }
    }
}

// F2I into an 8- or 16-bit integer saturates to that width, and the 32-bit
// destination register holds the result extended by its signedness
// (CUDA's cvt.rzi.s8.f32 followed by a plain store of the register).
TEST_F(PredicateBehaviour, NarrowFloatToIntegerSaturates)
{
    struct Row
    {
        const char* Name;
        Insn Conversion; // R15 := F2I R2
        std::int64_t Low, High;
    };
    // The words of CUDA's F2I.S8.TRUNC R15, R2; the others differ in the
    // signed bit (72) and the size (bits 75-76).
    const Sm86 s8(0x000f7305, 0x00000002, 0x0020e100, 0x004e2200);
    // Each row edits its own copy of s8. The size field is 0 for 8 bits and 1 for 16, and clearing
    // bit 72 makes the result unsigned.
    const Row rows[] = {
        {"s8", s8, -128, 127},
        {"u8", Sm86(s8).Bit(72, false), 0, 255},
        {"s16", Sm86(s8).Bits(75, 2, 1), -32768, 32767},
        {"u16", Sm86(s8).Bits(75, 2, 1).Bit(72, false), 0, 65535},
    };
    // The values sit around the limits: 127.9 still truncates to 127 while 128.0 saturates, and
    // -128.9 truncates to -128 while -129.0 has to be clamped.
    const float inputs[] = {0.0f, 5.75f, -5.75f, 127.9f, 128.0f, -128.9f, -129.0f, 255.5f, 256.0f,
                            300.0f, -300.0f, 40000.0f, -40000.0f, 1e10f, -1e10f};
    for (const Row& row : rows)
    {
        for (const float input : inputs)
        {
            harness_.Emit(LowerWords(row.Conversion));
            harness_.Interpreter.SetGpr(2, std::bit_cast<std::uint32_t>(input));
            harness_.Run();
            // Converting a float outside the 64-bit range is undefined, so the input is first held
            // to 1e12 either way, which is far beyond the widest limit tested.
            const std::int64_t truncated = static_cast<std::int64_t>(std::max(-1e12f, std::min(input, 1e12f)));
            const std::int64_t expected = std::clamp(truncated, row.Low, row.High);
            // The cast spreads the sign over 32 bits: -128 is expected as 0xffffff80, while 255
            // from the unsigned form stays 0x000000ff.
            EXPECT_EQ(harness_.Interpreter.Gpr(15), static_cast<std::uint32_t>(expected))
                << row.Name << " of " << input;
        }
    }
}

// The saturating byte conversions translate into modules the validator
// accepts, also under a guard.
TEST(LoweringConversionTest, ByteConversionsTranslate)
{
    const Sm86 s8(0x000f7305, 0x00000002, 0x0020e100, 0x004e2200);
    // The program holds the signed form unguarded and the unsigned form, into R3, under a guard on
    // P1, so one module contains the sequence both ways.
    const std::vector<Insn> program = {s8, Sm86(s8).Rd(3).Bit(72, false).Guard(1, true)};
    EXPECT_EQ(TranslateSm86("conversion", program), "");
}

} // namespace
