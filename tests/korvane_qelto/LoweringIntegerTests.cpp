/*
 * Checks the lowering of integer instructions in two ways. The first tests compare the exact
 * output words, scratch registers and order included, or the reason an encoding is refused. The
 * IntegerBehaviour tests run the lowered words in an interpreter and compare registers and
 * predicates with values computed in C++, so they hold whatever words are chosen. Both build their
 * input with the Sm86 encoder, often from a shared base instruction in which one field is then
 * replaced. A change to scratch registers or instruction order breaks the first kind and should
 * leave the second passing.
 */
#include "LoweringHandlerTables.h"
#include "support/EmitterHarness.h"

#include <gtest/gtest.h>

using namespace AmpereTest;
using namespace AmpereTest::Expected;

namespace
{

// Returns the encoder rather than the finished word so that a row can still add a guard or
// negations. Bit 50 negates b; bits 49 and 51 negate the other two operands.
GuestWordEncoder Iadd3(std::uint32_t d, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    return Encode(&InstEmit::Iadd3R).Rd(d).Ra(a).Rb(b).Rc(c);
}
// IADD with the carry written (.CC) or added (.X).
std::uint64_t AddCc(std::uint32_t d, std::uint32_t a, std::uint32_t b)
{
    // Pairs with AddX: this word leaves its carry in the condition code and the next AddX consumes
    // it, so no other word that writes the carry may come between the two.
    return Encode(&InstEmit::IaddR).Rd(d).Ra(a).Rb(b).Bit(47);
}
// AddX(245, RZ, RZ) turns the pending carry into a 0 or 1 in R245, and AddX(245, 245, RZ) adds a
// further carry to that count.
std::uint64_t AddX(std::uint32_t d, std::uint32_t a, std::uint32_t b)
{
    return Encode(&InstEmit::IaddR).Rd(d).Ra(a).Rb(b).Bit(43);
}
// Yields a when the predicate holds and b otherwise. With a register holding 1 as a and RZ as b it
// turns a predicate into the number 0 or 1; negate inverts the test.
std::uint64_t Sel(std::uint32_t d, std::uint32_t a, std::uint32_t b, std::uint32_t p, bool negate)
{
    return Encode(&InstEmit::SelR).Rd(d).Ra(a).Rb(b).SrcPred(p, negate);
}
// ISETP.NE.U32 Pp := R246 != RZ.
std::uint64_t CarryBit(std::uint32_t p, std::uint32_t guard)
{
    // R246 holds the masked carry count by the time this runs. Comparison 5 is "not equal", and
    // the inverse result goes to PT, which discards it. The guard is that of the original
    // instruction, so a skipped IADD3 leaves its carry predicates untouched.
    return Encode(&InstEmit::IsetpR)
        .DestPredInv(7)
        .DestPred(p)
        .Ra(246)
        .Rb(RZ)
        .SrcPred(7)
        .Bits(49, 3, 5)
        .Guard(guard);
}

// IADD3 R4 := R1 + R2 + R3 with the fields these tests vary; no carries.
Sm86 Add3()
{
    // Predicate fields need explicit values because zero means P0, not "none". Carry outs (bits 81
    // and 84) are 7, PT, which discards them. Carry ins (bits 87 and 77) are 15, which is 8 for
    // negation plus 7 for PT, so never true. Bits replaces a field, so a test can override these.
    return Sm86(0x210).Rd(4).Ra(1).Rb(2).Rc(3).Bits(81, 3, 7).Bits(84, 3, 7).Bits(87, 4, 15).Bits(77, 4, 15);
}

TEST(LoweringIntegerTest, Iadd3WithoutCarriesIsOneWord)
{
    // Without carries a negation can stay a modifier on the one IADD3, as no carry count depends
    // on how the negated operand is formed.
    ExpectLowersTo(
        {"all three negated", Add3().Bit(72).Bit(63).Bit(75), {Iadd3(4, 1, 2, 3).Bit(49).Bit(50).Bit(51)}});
    // The immediate fills bits 32-63, so the top bit of 0xfffffff0 lands on bit 63, where a
    // register B has its negation. It must reach R253 as part of the value, with no negation on
    // the IADD3.
    ExpectLowersTo({"immediate B carries no negation",
                    Sm86(0x810).Rd(4).Ra(1).Rc(3).Imm32(0xfffffff0).Bits(81, 3, 7).Bits(84, 3, 7),
                    {Mov32i(253, 0xfffffff0), Iadd3(4, 1, 253, 3)}});
}

// A sum of three words can carry twice, and one carry flag cannot hold that. The sum is therefore
// built in R244 by two additions while R245 counts their carries. The first carry out is count & 3
// != 0 (at least one) and the second is count & 2 != 0 (two). A count of 1 gives true and false, a
// count of 2 gives true and true.
TEST(LoweringIntegerTest, Iadd3CarryOutCountsCarries)
{
    // The guard is P0 and P0 is the first carry out: the second (P1) is
    // written first, while the guard still holds its old value.
    ExpectLowersTo(
        {"carry out P0 and P1 under P0",
         Add3().Bits(81, 3, 0).Bits(84, 3, 1).Guard(0),
         {AddCc(244, 1, 2), AddX(245, RZ, RZ), AddCc(244, 244, 3), AddX(245, 245, RZ), Mov(4, 244, 0),
          Lop32i(246, 245, 2, 0), CarryBit(1, 0), Lop32i(246, 245, 3, 0), CarryBit(0, 0)}});
    // The negation has to be ~b plus a separate 1 because the carries differ from those of adding
    // -b: for b = 0, 0xffffffff + 1 carries while adding 0 does not. The extra 1 gets its own
    // carry step. Rd is RZ, so no move of the sum follows, and the second carry out is PT, so a
    // single predicate is written.
    ExpectLowersTo({"negated B is complemented and corrected by one",
                    Add3().Bit(63).Bits(81, 3, 2).Rd(RZ),
                    {Lop32i(242, 2, 0xffffffff, 2), AddCc(244, 1, 242), AddX(245, RZ, RZ), AddCc(244, 244, 3),
                     AddX(245, 245, RZ), Mov32i(246, 1), AddCc(244, 244, 246), AddX(245, 245, RZ),
                     Lop32i(246, 245, 3, 0), CarryBit(2, 7)}});
}

// Bit 74 turns the two carry-in predicates on. Each is added in a step of its own, so that its
// carry also enters the count in R245.
TEST(LoweringIntegerTest, Iadd3CarryInAddsOnePerTruePredicate)
{
    // The words common to the three cases: R1 + R2 + R3 in R244 with the carry count in R245,
    // before any carry in is added.
    const std::vector<std::uint64_t> sum = {AddCc(244, 1, 2), AddX(245, RZ, RZ), AddCc(244, 244, 3),
                                            AddX(245, 245, RZ)};
    // Works on a copy, so sum stays the same for each case.
    auto with = [&sum](std::vector<std::uint64_t> tail)
    {
        std::vector<std::uint64_t> words = sum;
        words.insert(words.end(), tail.begin(), tail.end());
        return words;
    };
    // Field value 7 is PT without negation, known to be true, so the 1 is added directly with no
    // SEL. The other carry in is still 15 and adds nothing.
    ExpectLowersTo({"carry in PT adds exactly one", Add3().Bit(74).Bits(87, 4, 7),
                    with({Mov32i(246, 1), AddCc(244, 244, 246), AddX(245, 245, RZ), Mov(4, 244)})});
    // Both carry ins are 15, known to be false, so neither leaves a word behind.
    ExpectLowersTo({"carry in never adds nothing", Add3().Bit(74), with({Mov(4, 244)})});
    // Field value 3 is P3, and 13 is 8 + 5, the negation bit with P5. R246 is loaded with 1 again
    // for the second predicate because the first SEL may have left 0 in it.
    ExpectLowersTo({"carry ins P3 and !P5", Add3().Bit(74).Bits(87, 4, 3).Bits(77, 4, 13),
                    with({Mov32i(246, 1), Sel(246, 246, RZ, 3, false), AddCc(244, 244, 246),
                          AddX(245, 245, RZ), Mov32i(246, 1), Sel(246, 246, RZ, 5, true),
                          AddCc(244, 244, 246), AddX(245, 245, RZ), Mov(4, 244)})});
}

// The wide and high forms take the low and high words of the product separately (bit 39 selects
// the high one) into R247 and R248, then add the 64-bit addend through the carry. The destination
// is written last, so it may overlap a source. The high form drops the low word, but still needs
// it computed for its carry, and as it writes one register that register may be odd.
TEST(LoweringIntegerTest, MultiplyAdd)
{
    // The constant addend pair at byte offset 0x160 is read as words 0x160 / 4 = 0x58 and 0x59.
    // IMAD.X computes its product unguarded in R252 and puts the guard on the last addition, the
    // one word that writes R4. IABS becomes the signed maximum of b and -b. An addend of RZ stays
    // RZ in both halves rather than naming a register after it.
    const std::vector<WordCase> rows = {
        {"imad signed",
         Sm86(0x224).Rd(4).Ra(1).Rb(2).Rc(3).Bit(73).Bits(81, 3, 7).Bits(87, 4, 15),
         {Encode(&InstEmit::ImadR).Rd(4).Ra(1).Rb(2).Rc(3).Bit(48).Bit(53)}},
        {"imad -c is two's complement",
         Sm86(0x224).Rd(4).Ra(1).Rb(2).Rc(3).Bit(75).Bits(81, 3, 7).Bits(87, 4, 15),
         {Iadd3(254, RZ, 3, RZ).Bit(50), Encode(&InstEmit::ImadR).Rd(4).Ra(1).Rb(2).Rc(254)}},
        {"imad.x adds the carry predicate",
         Sm86(0x224).Rd(4).Ra(1).Rb(2).Rc(3).Bit(74).Bits(81, 3, 7).Bits(87, 4, 2).Guard(1),
         {Mov32i(239, 1), Sel(239, 239, RZ, 2, false), Encode(&InstEmit::ImadR).Rd(252).Ra(1).Rb(2).Rc(3),
          Iadd3(4, 252, 239, RZ).Guard(1)}},
        {"imad.wide unsigned with an addend pair",
         Sm86(0x225).Rd(4).Ra(1).Rb(2).Rc(6).Bits(81, 3, 7).Bits(87, 4, 15),
         {Encode(&InstEmit::ImulR).Rd(247).Ra(1).Rb(2), Encode(&InstEmit::ImulR).Rd(248).Ra(1).Rb(2).Bit(39),
          AddCc(247, 247, 6), AddX(248, 248, 7), Mov(4, 247), Mov(5, 248)}},
        {"imad.hi signed immediate into an odd register",
         Sm86(0x827).Rd(3).Ra(1).Imm32(7).Rc(RZ).Bit(73).Bits(81, 3, 7).Bits(87, 4, 15),
         {Mov32i(253, 7), Encode(&InstEmit::ImulR).Rd(247).Ra(1).Rb(253).Bit(40).Bit(41),
          Encode(&InstEmit::ImulR).Rd(248).Ra(1).Rb(253).Bit(39).Bit(40).Bit(41), AddCc(247, 247, RZ),
          AddX(248, 248, RZ), Mov(3, 248)}},
        {"imad.wide addend from the constant buffer",
         Sm86(0x625).Rd(4).Ra(1).Rc(2).Cbuf(0, 0x160).Bits(81, 3, 7).Bits(87, 4, 15),
         {Encode(&InstEmit::MovC).Rd(254).Bits(39, 4, 15).Bits(20, 14, 0x58),
          Encode(&InstEmit::MovC).Rd(239).Bits(39, 4, 15).Bits(20, 14, 0x59),
          Encode(&InstEmit::ImulR).Rd(247).Ra(1).Rb(2), Encode(&InstEmit::ImulR).Rd(248).Ra(1).Rb(2).Bit(39),
          AddCc(247, 247, 254), AddX(248, 248, 239), Mov(4, 247), Mov(5, 248)}},
        {"iabs",
         Sm86(0x213).Rd(4).Rb(2),
         {Iadd3(239, RZ, 2, RZ).Bit(50),
          Encode(&InstEmit::ImnmxR).Rd(4).Ra(2).Rb(239).SrcPred(7, true).Bit(48)}},
        {"imnmx unsigned max",
         Sm86(0x217).Rd(4).Ra(1).Rb(2).Bits(87, 4, 15),
         {Encode(&InstEmit::ImnmxR).Rd(4).Ra(1).Rb(2).SrcPred(7, true)}},
    };
    ExpectLowersTo(rows);
}

// Covers operations that map to one word beside those that need staging, where the intermediate
// words run unguarded and the guard sits on the words that write the program's registers or
// predicates.
TEST(LoweringIntegerTest, LogicAndShifts)
{
    // The funnel shift takes R3:R1 as a 64-bit value, R1 the low word, and R2 as the amount. Rows
    // work on copies, and add the type in bits 73-74 (0 S64, 1 U64, 2 S32, 3 U32), wrap in bit 75,
    // right in bit 76 and high word in bit 80.
    const Sm86 shf = Sm86(0x219).Rd(4).Ra(1).Rb(2).Rc(3);
    // LEA finds its carry by an unsigned test of result < b, which holds exactly when the addition
    // wrapped. It copies b to R239 first, since R4 is written before the comparison and could be b
    // itself. For LEA.HI with a zero high word, the upper half of a << 4 is a >> 28, hence the
    // constant 28. A shift right that wants the high word of a 32-bit type needs nothing from the
    // low word, so it becomes a plain SHR of R3.
    const std::vector<WordCase> rows = {
        {"lop3 with a predicate result",
         Sm86(0x212).Rd(4).Ra(1).Rb(2).Rc(3).Bits(72, 8, 0x96).Bits(81, 3, 2).Bits(87, 4, 15),
         {Encode(&InstEmit::Lop3R).Rd(4).Ra(1).Rb(2).Rc(3).Bits(28, 8, 0x96).Bits(36, 2, 3).Bits(48, 3, 2)}},
        {"lop3 without",
         Sm86(0x212).Rd(4).Ra(1).Rb(2).Rc(3).Bits(72, 8, 0xc0).Bits(81, 3, 7).Bits(87, 4, 15),
         {Encode(&InstEmit::Lop3R).Rd(4).Ra(1).Rb(2).Rc(3).Bits(28, 8, 0xc0).Bits(48, 3, 7)}},
        {"shf.l.hi u64",
         Sm86(shf).Bits(73, 2, 1).Bit(80),
         {Encode(&InstEmit::ShfLR).Rd(4).Ra(1).Rb(2).Rc(3).Bits(37, 2, 2)}},
        {"shf.r.hi s32 wrap is shr of c",
         Sm86(shf).Bits(73, 2, 2).Bit(76).Bit(80).Bit(75),
         {Encode(&InstEmit::ShrR).Rd(4).Ra(3).Rb(2).Bit(39).Bit(48)}},
        {"shf.r s64 wrap",
         Sm86(shf).Bits(73, 2, 0).Bit(76).Bit(75),
         {Encode(&InstEmit::ShfRR).Rd(4).Ra(1).Rb(2).Rc(3).Bits(37, 2, 3).Bit(50)}},
        {"shf.l u32 is shl", Sm86(shf).Bits(73, 2, 3), {Encode(&InstEmit::ShlR).Rd(4).Ra(1).Rb(2)}},
        {"lea",
         Sm86(0x211).Rd(4).Ra(1).Rb(2).Bits(75, 5, 3).Bits(81, 3, 7),
         {Encode(&InstEmit::IscaddR).Rd(4).Ra(1).Rb(2).Bits(39, 5, 3)}},
        {"lea a - b",
         Sm86(0x211).Rd(4).Ra(1).Rb(2).Bit(63).Bits(75, 5, 3).Bits(81, 3, 7),
         {Encode(&InstEmit::IscaddR).Rd(4).Ra(1).Rb(2).Bits(39, 5, 3).Bit(48)}},
        {"lea with carry out",
         Sm86(0x211).Rd(4).Ra(1).Rb(2).Bits(75, 5, 2).Bits(81, 3, 3).Guard(5),
         {Mov(239, 2), Encode(&InstEmit::IscaddR).Rd(254).Ra(1).Rb(239).Bits(39, 5, 2), Mov(4, 254, 5),
          Encode(&InstEmit::IsetpR)
              .DestPredInv(7)
              .DestPred(3)
              .Ra(254)
              .Rb(239)
              .SrcPred(7)
              .Bits(49, 3, 1)
              .Guard(5)}},
        {"lea.hi with c = RZ shifts right by 32 - s",
         Sm86(0x211).Rd(4).Ra(1).Rb(2).Rc(RZ).Bit(80).Bits(75, 5, 4).Bits(81, 3, 7),
         {Mov32i(239, 28), Encode(&InstEmit::ShrR).Rd(254).Ra(1).Rb(239), Iadd3(4, 254, 2, RZ)}},
        {"lea.hi.x sign-extended",
         Sm86(0x211).Rd(4).Ra(1).Rb(2).Rc(3).Bit(80).Bit(74).Bits(75, 5, 2).Bits(81, 3, 7).Bits(87, 4, 1),
         {Mov32i(239, 2), Encode(&InstEmit::ShfLR).Rd(254).Ra(1).Rb(239).Rc(3), Mov32i(239, 1),
          Sel(239, 239, RZ, 1, false), Iadd3(254, 254, 239, RZ), Iadd3(4, 254, 2, RZ)}},
    };
    ExpectLowersTo(rows);
}

// An encoding that has no faithful lowering must fail with a reason, because silently ignoring a
// field would yield a shader that computes something else.
TEST(LoweringIntegerTest, RejectsModesItCannotReproduce)
{
    // Most rows set one field that the lowering does not accept for that opcode. Fields left out
    // are zero, so an unset carry-out field means P0 and not "no carry". A wide destination or
    // addend must start at an even register. The constant pair at 0xfffc is refused because its
    // second word would be at 0x10000, beyond a 64 KiB buffer. The form number is the opcode
    // shifted right by 9: 0x224 is form 1, 0x410 form 2 and 0x625 form 3.
    const std::vector<FailCase> rows = {
        {"negative immediate in form 2", Sm86(0x410).Rd(4).Ra(1).Rc(3).Imm32(0x80000000),
         "IADD3 negation with a wide third source"},
        {"imad carry out", Sm86(0x224).Rd(4).Ra(1).Rb(2).Rc(3).Bits(81, 3, 0).Bits(87, 4, 15), "IMAD mode"},
        {"imad uniform bit in form 1",
         Sm86(0x224).Rd(4).Ra(1).Rb(2).Rc(3).Bits(81, 3, 7).Bits(87, 4, 15).Bit(91), "IMAD mode"},
        {"imad carry in without .X", Sm86(0x224).Rd(4).Ra(1).Rb(2).Rc(3).Bits(81, 3, 7).Bits(87, 4, 1),
         "IMAD mode"},
        {"imad.wide into an odd pair", Sm86(0x225).Rd(3).Ra(1).Rb(2).Rc(RZ).Bits(81, 3, 7).Bits(87, 4, 15),
         "IMAD.WIDE destination pair"},
        {"imad.wide into RZ", Sm86(0x225).Rd(RZ).Ra(1).Rb(2).Rc(RZ).Bits(81, 3, 7).Bits(87, 4, 15),
         "IMAD.WIDE destination pair"},
        {"imad.wide odd addend", Sm86(0x225).Rd(4).Ra(1).Rb(2).Rc(5).Bits(81, 3, 7).Bits(87, 4, 15),
         "IMAD.WIDE odd addend pair"},
        {"imad.wide mode", Sm86(0x225).Rd(4).Ra(1).Rb(2).Rc(RZ).Bits(81, 3, 7).Bits(87, 4, 14),
         "IMAD.HI/WIDE mode"},
        {"imad.wide with a negated constant addend pair",
         Sm86(0x625).Rd(4).Ra(1).Rc(2).Cbuf(0, 0x160).Bit(63).Bits(81, 3, 7).Bits(87, 4, 15), "IMAD.HI/WIDE mode"},
        {"imad.wide constant pair past the buffer",
         Sm86(0x625).Rd(4).Ra(1).Rc(2).Cbuf(0, 0xfffc).Bits(81, 3, 7).Bits(87, 4, 15),
         "IMAD.WIDE constant pair"},
        {"iabs mode", Sm86(0x213).Rd(4).Rb(2).Bit(91), "IABS mode"},
        {"lop3 predicate input", Sm86(0x212).Rd(4).Ra(1).Rb(2).Rc(3).Bits(87, 4, 0), "LOP3 predicate mode"},
        {"shf mode", Sm86(0x219).Rd(4).Ra(1).Rb(2).Rc(3).Bit(81), "SHF mode"},
        {"shf.r.w 64-bit high word", Sm86(0x219).Rd(4).Ra(1).Rb(2).Rc(3).Bit(76).Bit(80).Bit(75),
         "SHF.R.W 64-bit high word"},
        {"shf.l.w 64-bit low word", Sm86(0x219).Rd(4).Ra(1).Rb(2).Rc(3).Bits(73, 2, 1).Bit(75),
         "SHF.L.W 64-bit low word"},
        {"lea negated a", Sm86(0x211).Rd(4).Ra(1).Rb(2).Bit(72).Bits(81, 3, 7), "LEA negated a"},
        {"lea.hi carry out", Sm86(0x211).Rd(4).Ra(1).Rb(2).Bit(80).Bits(81, 3, 0), "LEA.HI carry out"},
        {"lea.x without hi", Sm86(0x211).Rd(4).Ra(1).Rb(2).Bit(74).Bits(81, 3, 7), "LEA.X without .HI"},
        {"lea carry out with -b", Sm86(0x211).Rd(4).Ra(1).Rb(2).Bit(63).Bits(81, 3, 0),
         "LEA carry out with negated b"},
        {"lea form 2 is not lowered", Sm86(0x411).Rd(4).Ra(1).Rb(2), "opcode not lowered yet"},
    };
    ExpectFailsWith(rows);
}

// Bits 62-63 of a register, constant or uniform source are its absolute
// value and negation. Where the 64-bit form cannot apply one, it is refused
// rather than dropped; in forms 2 and 4 the bits belong to the immediate.
TEST(LoweringIntegerTest, RefusesSourceModifiersItCannotApply)
{
    // Apart from the modifier bit a row adds, this is an instruction the lowering accepts, so the
    // refusal can be put down to that bit.
    const Sm86 imad = Sm86(0x224).Rd(4).Ra(1).Rb(2).Rc(3).Bits(81, 3, 7).Bits(87, 4, 15);
    // Also serves the IMAD.HI row, which replaces the low 12 opcode bits with 0x227 and keeps the
    // operands.
    const Sm86 wide = Sm86(0x225).Rd(4).Ra(1).Rb(2).Rc(RZ).Bits(81, 3, 7).Bits(87, 4, 15);
    // Which operand bits 62-63 modify depends on the form. In form 3 they belong to the constant,
    // which is the third operand there, and register B moves to bits 64-71. Rows for the same
    // mistake therefore appear once per form.
    const std::vector<FailCase> rows = {
        {"iadd3 of |a|", Sm86(Add3()).Bit(73), "IADD3 mode"},
        {"iadd3 of |b|", Sm86(Add3()).Bit(62), "IADD3 mode"},
        {"iadd3 of |c[0][0x160]| as third source",
         Sm86(0x610).Rd(4).Ra(1).Rb(2).Cbuf(0, 0x160).Bit(62).Bits(81, 3, 7).Bits(84, 3, 7).Bits(87, 4, 15),
         "IADD3 mode"},
        {"imad of -b", Sm86(imad).Bit(63), "IMAD mode"},
        {"imad of |b|", Sm86(imad).Bit(62), "IMAD mode"},
        {"imad of a negated uniform multiplicand",
         Sm86(0xc24).Rd(4).Ra(1).Rb(2).Rc(3).Bit(63).Bit(91).Bits(81, 3, 7).Bits(87, 4, 15), "IMAD mode"},
        {"imad of |c[0][0x160]| as addend",
         Sm86(0x624).Rd(4).Ra(1).Rc(2).Cbuf(0, 0x160).Bit(62).Bits(81, 3, 7).Bits(87, 4, 15), "IMAD mode"},
        // Bit 75 belongs to the register at bits 64-71, the multiplicand in
        // these forms.
        {"imad of -b with an immediate addend",
         Sm86(0x424).Rd(4).Ra(1).Rc(2).Imm32(5).Bit(75).Bits(81, 3, 7).Bits(87, 4, 15), "IMAD mode"},
        {"imad of -b with a constant addend",
         Sm86(0x624).Rd(4).Ra(1).Rc(2).Cbuf(0, 0x160).Bit(75).Bits(81, 3, 7).Bits(87, 4, 15), "IMAD mode"},
        {"imad of -b with a uniform addend",
         Sm86(0xe24).Rd(4).Ra(1).Rb(2).Rc(3).Bit(91).Bit(75).Bits(81, 3, 7).Bits(87, 4, 15), "IMAD mode"},
        {"imad.wide of -b", Sm86(wide).Bit(63), "IMAD.HI/WIDE mode"},
        {"imad.hi of |b|", Sm86(wide).Bits(0, 12, 0x227).Bit(62), "IMAD.HI/WIDE mode"},
        {"imad.hi of a negated constant",
         Sm86(0xa27).Rd(4).Ra(1).Cbuf(0, 0x160).Rc(RZ).Bit(63).Bits(81, 3, 7).Bits(87, 4, 15),
         "IMAD.HI/WIDE mode"},
        {"imad.wide with |constant addend pair|",
         Sm86(0x625).Rd(4).Ra(1).Rc(2).Cbuf(0, 0x160).Bit(62).Bits(81, 3, 7).Bits(87, 4, 15),
         "IMAD.HI/WIDE mode"},
        {"iabs of ~b", Sm86(0x213).Rd(4).Rb(2).Bit(63), "IABS mode"},
        {"iabs of |c[0][0x160]|", Sm86(0xa13).Rd(4).Cbuf(0, 0x160).Bit(62), "IABS mode"},
        {"lop3 of ~b",
         Sm86(0x212).Rd(4).Ra(1).Rb(2).Rc(3).Bits(72, 8, 0xc0).Bits(81, 3, 7).Bits(87, 4, 15).Bit(63),
         "LOP3 mode"},
        {"lop3 of |ur|",
         Sm86(0xc12).Rd(4).Ra(1).Rb(2).Rc(3).Bits(72, 8, 0xc0).Bits(81, 3, 7).Bits(87, 4, 15).Bit(91).Bit(62),
         "LOP3 mode"},
        {"imnmx of -b", Sm86(0x217).Rd(4).Ra(1).Rb(2).Bits(87, 4, 15).Bit(63), "IMNMX mode"},
        {"imnmx of |b|", Sm86(0x217).Rd(4).Ra(1).Rb(2).Bits(87, 4, 15).Bit(62), "IMNMX mode"},
        {"shf by -b", Sm86(0x219).Rd(4).Ra(1).Rb(2).Rc(3).Bits(73, 2, 3).Bit(63), "SHF mode"},
        {"shf of a negated constant high word",
         Sm86(0x619).Rd(4).Ra(1).Rc(2).Cbuf(0, 0x160).Bits(73, 2, 3).Bit(80).Bit(63), "SHF mode"},
        {"lea of |b|", Sm86(0x211).Rd(4).Ra(1).Rb(2).Bit(62).Bits(81, 3, 7), "LEA mode"},
    };
    ExpectFailsWith(rows);

    // The counterpart of the refusals above: 0xc0000000 sets the same two instruction bits, yet
    // must be accepted, and its value must arrive whole in R253.
    const std::vector<WordCase> immediates = {
        {"imad by an immediate of bits 62-63",
         Sm86(0x824).Rd(4).Ra(1).Imm32(0xc0000000).Rc(3).Bits(81, 3, 7).Bits(87, 4, 15),
         {Mov32i(253, 0xc0000000), Encode(&InstEmit::ImadR).Rd(4).Ra(1).Rb(253).Rc(3)}},
        {"lop3 with an immediate of bits 62-63",
         Sm86(0x812).Rd(4).Ra(1).Imm32(0xc0000001).Rc(3).Bits(72, 8, 0xc0).Bits(81, 3, 7).Bits(87, 4, 15),
         {Mov32i(253, 0xc0000001),
          Encode(&InstEmit::Lop3R).Rd(4).Ra(1).Rb(253).Rc(3).Bits(28, 8, 0xc0).Bits(48, 3, 7)}},
        {"imnmx with an immediate of bits 62-63",
         Sm86(0x817).Rd(4).Ra(1).Imm32(0xc0000000).Bits(87, 4, 15),
         {Mov32i(253, 0xc0000000), Encode(&InstEmit::ImnmxR).Rd(4).Ra(1).Rb(253).SrcPred(7, true)}},
    };
    // A check for modifiers that looked at bits 62-63 without regard to the form would fail here.
    ExpectLowersTo(immediates);
}

// A spilled destination pair is staged as one group and written back.
TEST(LoweringIntegerTest, WideDestinationInTheSpillArea)
{
    // With a spill area configured, high registers live in local memory and are worked on through
    // a window of real registers. In this layout R188-R191 stand in for R200-R203.
    LowerOptions spilling;
    spilling.SpillBase = 0x1000;
    spilling.Layout = AmpereLowering::SpillLayouts[0];
    std::vector<std::uint64_t> expected;
    // Builds the load or store of one spilled register. Memory slots count from R188 in steps of
    // four bytes, so R200 is at 0x1000 + 4 * 12 = 0x1030 and R203 at 0x103c.
    const auto spillWord = [](auto emitter, std::uint32_t reg, std::uint32_t guest)
    { return Encode(emitter).Rd(reg).Ra(RZ).Bits(20, 24, 0x1000 + 4 * (guest - 188)).Bits(48, 3, 4).Word(); };
    // The whole group of four is loaded although the multiply writes two of them. The store below
    // writes back four, so without this load R202 and R203 would be overwritten with stale window
    // contents.
    for (std::uint32_t i = 0; i < 4; ++i)
    {
        expected.push_back(spillWord(&InstEmit::Ldl, 188 + i, 200 + i));
    }
    const std::vector<std::uint64_t> multiply = {Encode(&InstEmit::ImulR).Rd(247).Ra(1).Rb(2),
                                                 Encode(&InstEmit::ImulR).Rd(248).Ra(1).Rb(2).Bit(39),
                                                 AddCc(247, 247, RZ),
                                                 AddX(248, 248, RZ),
                                                 Mov(188, 247),
                                                 Mov(189, 248)};
    expected.insert(expected.end(), multiply.begin(), multiply.end());
    // The stores must follow the last move into the window, or memory would keep the old pair.
    for (std::uint32_t i = 0; i < 4; ++i)
    {
        expected.push_back(spillWord(&InstEmit::Stl, 188 + i, 200 + i));
    }
    ExpectLowersTo({"imad.wide into R200",
                    Sm86(0x225).Rd(200).Ra(1).Rb(2).Rc(RZ).Bits(81, 3, 7).Bits(87, 4, 15), expected},
                   spilling);
}

// Runs the lowered words through our decoder and emitters and interprets
// them: the lowered sequences must compute what the sm86 instruction does.
class IntegerBehaviour : public ::testing::Test
{
protected:
    // GoogleTest makes a new fixture, and so a new harness, for each test, but the harness is
    // shared by the Run calls inside one test. NegatedConstantAddend relies on this: it sets the
    // constant buffer once and runs twice against it.
    KorvaneTest::EmitterHarness harness_;

    // Lowers one instruction with default options, emits the words, sets the listed inputs and
    // runs. Registers and predicates that are not listed are not set here, so a test should pass
    // each one its instruction reads.
    void Run(const Insn& insn, std::initializer_list<std::pair<int, std::uint32_t>> registers,
             std::initializer_list<std::pair<int, bool>> predicates = {})
    {
        harness_.Emit(LowerWords(insn));
        for (const auto& [index, value] : registers)
        {
            harness_.Interpreter.SetGpr(index, value);
        }
        for (const auto& [index, value] : predicates)
        {
            harness_.Interpreter.SetPredicate(index, value);
        }
        harness_.Run();
    }
    // Meant to be read after Run and before the next one, which may overwrite the result.
    std::uint32_t Gpr(int index) const { return harness_.Interpreter.Gpr(index); }
    bool Predicate(int index) const { return harness_.Interpreter.Predicate(index); }
};

// Values at the edges of signed and unsigned range, where carries, sign extension and negation
// change behaviour, plus one ordinary pattern. Tests that nest two loops over them cover 64 pairs.
constexpr std::uint32_t Values[] = {0, 1, 7, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff, 0x12345678};

// A 64-bit sum of three operands as the compiler writes it: IADD3 of the low
// words with carry outs P0 and P1, then IADD3.X of the high words taking
// both as carry-ins. The low words of x + y - z can carry twice (x - y - 1
// with a borrow, from a 128-bit difference, is one such sum).
TEST_F(IntegerBehaviour, Iadd3CarryOutsFeedTheHighWordOfAThreeOperandSum)
{
    // NegateZ chooses between X + Y - Z and X + Y + Z; the arithmetic is modulo 2^64.
    struct Case
    {
        std::uint64_t X, Y, Z;
        bool NegateZ;
    };
    // The second case carries twice: three low words of 0xffffffff sum to 0x2fffffffd, so P0 and
    // P1 are both true and the high words need + 2. The all-zero case with negation checks the
    // correction: 0 + 0 + 0xffffffff + 1 carries once, and that carry brings the complemented high
    // word back to 0.
    const Case cases[] = {
        {0xffffffffffffffffull, 0x73be8b568eb5a808ull, 0xbddb2e47419f88b3ull, true},
        {0xffffffffffffffffull, 0xffffffffffffffffull, 0xffffffffffffffffull, false},
        {0x00000000ffffffffull, 0x00000000ffffffffull, 0x0000000000000001ull, true},
        {0x00000001ffffffffull, 0x00000000ffffffffull, 0x00000000fffffffeull, false},
        {0x0000000000000000ull, 0x0000000000000000ull, 0x0000000000000000ull, true},
        {0x8000000000000000ull, 0x0000000000000005ull, 0x0000000000000007ull, true},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(::testing::Message() << std::hex << k.X << " " << k.Y << " " << k.Z << " " << k.NegateZ);
        const auto low = [](std::uint64_t v) { return static_cast<std::uint32_t>(v); };
        const auto high = [](std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); };
        // The low half: bit 75 negates Z, and the two carry outs go to P0 and P1.
        Run(Add3().Bit(75, k.NegateZ).Bits(81, 3, 0).Bits(84, 3, 1), {{1, low(k.X)}, {2, low(k.Y)}, {3, low(k.Z)}});
        const std::uint32_t sumLow = Gpr(4);
        // Both carries are needed. Passing on just P0 would leave the high word one too small
        // whenever the low words carry twice.
        const bool p0 = Predicate(0), p1 = Predicate(1);
        // With carry-ins a negated operand is complemented: the +1 of its
        // two's complement came in with the low word's carries.
        Run(Add3().Bit(74).Bit(75, k.NegateZ).Bits(87, 4, 0).Bits(77, 4, 1),
            {{1, high(k.X)}, {2, high(k.Y)}, {3, high(k.Z)}}, {{0, p0}, {1, p1}});
        // Subtracting from 0 in unsigned arithmetic gives the two's complement with no signed
        // overflow.
        const std::uint64_t expected = k.X + k.Y + (k.NegateZ ? 0 - k.Z : k.Z);
        EXPECT_EQ(std::uint64_t{Gpr(4)} << 32 | sumLow, expected);
    }
}

TEST_F(IntegerBehaviour, Iadd3CarriesMatchTheWideSum)
{
    for (const std::uint32_t a : Values)
    {
        for (const std::uint32_t b : Values)
        {
            // Derives the third operand from a, so it varies along with the others without a third
            // loop.
            const std::uint32_t c = a ^ 0x5555;
            SCOPED_TRACE(::testing::Message() << std::hex << a << " " << b << " " << c);
            // R4 := R1 - R2 + R3 with carry outs P0 and P1 of the sum of the
            // complemented operands and the correction: P0 + P1 carries.
            Run(Add3().Bit(63).Bits(81, 3, 0).Bits(84, 3, 1), {{1, a}, {2, b}, {3, c}});
            // ~b is taken at 32 bits and then widened; widening first would set the upper 32 bits
            // and spoil the carry count. For a = b = 0, c is 0x5555 and the sum is 0x100005555: R4
            // is 0x5555, P0 true, P1 false. For a = 0xffffffff and b = 0 the sum is 0x2ffffaaa9,
            // which sets both.
            const std::uint64_t sum = std::uint64_t{a} + std::uint64_t{~b} + c + 1;
            EXPECT_EQ(Gpr(4), static_cast<std::uint32_t>(sum));
            EXPECT_EQ(Predicate(0), (sum >> 32) >= 1);
            EXPECT_EQ(Predicate(1), (sum >> 32) >= 2);

            // IADD3.X R4 := R1 + R2 + R3 + P3.
            for (const bool carry : {false, true})
            {
                // Field value 3 selects P3 as the first carry in. The second keeps the never-true
                // value from Add3, so at most 1 is added.
                Run(Add3().Bit(74).Bits(87, 4, 3), {{1, a}, {2, b}, {3, c}}, {{3, carry}});
                EXPECT_EQ(Gpr(4), a + b + c + (carry ? 1u : 0u));
            }
        }
    }
}

TEST_F(IntegerBehaviour, WideMultiplyAddAndHighWordLea)
{
    for (const std::uint32_t a : Values)
    {
        for (const std::uint32_t b : Values)
        {
            SCOPED_TRACE(::testing::Message() << std::hex << a << " " << b);
            // The two halves are derived from different operands, so swapping R6 and R7 or losing
            // the carry between them shows up in the result.
            const std::uint64_t addend = (std::uint64_t{b ^ 0xf0f0} << 32) | (a ^ 0x1234);
            // Returns the pair R5:R4 as one number. Bit 73 selects the signed product; the addend
            // is 64 bits wide either way.
            const auto wide = [&](bool isSigned)
            {
                Run(Sm86(0x225).Rd(4).Ra(1).Rb(2).Rc(6).Bit(73, isSigned).Bits(81, 3, 7).Bits(87, 4, 15),
                    {{1, a},
                     {2, b},
                     {6, static_cast<std::uint32_t>(addend)},
                     {7, static_cast<std::uint32_t>(addend >> 32)}});
                return std::uint64_t{Gpr(5)} << 32 | Gpr(4);
            };
            // Widening a before the multiplication keeps the full 64-bit product; the addition may
            // wrap, as the pair does.
            EXPECT_EQ(wide(false), std::uint64_t{a} * b + addend);
            // The signed product of two 32-bit values fits in 64 bits. It is converted to unsigned
            // before the addend comes in, so the sum wraps instead of overflowing.
            EXPECT_EQ(wide(true), static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(a)} *
                                                             static_cast<std::int32_t>(b)) +
                                      addend);

            // LEA.HI.SX32 R4 := (sext(R1) << 4 >> 32) + R2.
            Run(Sm86(0x211).Rd(4).Ra(1).Rb(2).Rc(255).Bit(80).Bit(73).Bits(75, 5, 4).Bits(81, 3, 7),
                {{1, a}, {2, b}});
            // The sign extension must happen before the shift. For a = 0x80000000 the extended
            // value shifted left by 4 is 0xfffffff800000000, so the high word is 0xfffffff8 and
            // not the 8 that zero extension would give.
            EXPECT_EQ(
                Gpr(4),
                static_cast<std::uint32_t>(
                    (static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(a)}) << 4) >> 32) +
                    b);

            // LEA R4, P3 := (R1 << 2) + R2 with the carry out.
            Run(Sm86(0x211).Rd(4).Ra(1).Rb(2).Bits(75, 5, 2).Bits(81, 3, 3), {{1, a}, {2, b}});
            // The cast drops the bits shifted out of a, since the carry out is that of the
            // addition alone. For a = 0x80000000 and b = 1 the shifted value is 0, the sum is 1
            // and P3 must be false.
            const std::uint64_t sum = std::uint64_t{static_cast<std::uint32_t>(a << 2)} + b;
            EXPECT_EQ(Gpr(4), static_cast<std::uint32_t>(sum));
            EXPECT_EQ(Predicate(3), sum > 0xffffffffu);

            // IABS R4 := |R2|.
            Run(Sm86(0x213).Rd(4).Rb(2), {{2, b}});
            const std::int32_t s = static_cast<std::int32_t>(b);
            // Negates in unsigned arithmetic because 0x80000000 has no positive counterpart: it
            // must come back unchanged, and negating it as a signed value would overflow.
            EXPECT_EQ(Gpr(4), s < 0 ? 0u - b : b);
        }
    }
}

// Keeps amounts below 32, where clamping and wrapping make no difference; the next test covers
// larger ones.
TEST_F(IntegerBehaviour, FunnelShiftsMatchTheirWideMeaning)
{
    const Sm86 shf = Sm86(0x219).Rd(4).Ra(1).Rb(2).Rc(3);
    for (const std::uint32_t low : Values)
    {
        // The first value has its top bit set, which separates an arithmetic from a logical right
        // shift; zero leaves the low word as the one source of set bits.
        for (const std::uint32_t high : {0x80000001u, 0x12345678u, 0u})
        {
            for (const std::uint32_t shift : {0u, 1u, 4u, 31u})
            {
                SCOPED_TRACE(::testing::Message() << std::hex << high << ":" << low << " by " << shift);
                const std::uint64_t pair = std::uint64_t{high} << 32 | low;
                // The list keeps its backing array alive for as long as it is in scope, so the
                // four runs below can share it.
                const std::initializer_list<std::pair<int, std::uint32_t>> operands = {
                    {1, low}, {2, shift}, {3, high}};
                // SHF.L.U64.HI: high word of the pair shifted left.
                Run(Sm86(shf).Bits(73, 2, 1).Bit(80), operands);
                // For the pair 0x12345678:0x80000000 and an amount of 4 the result is 0x23456788,
                // whose last digit came up from the low word.
                EXPECT_EQ(Gpr(4), static_cast<std::uint32_t>((pair << shift) >> 32));
                // SHF.R.U64: low word of the pair shifted right.
                Run(Sm86(shf).Bits(73, 2, 1).Bit(76), operands);
                // The same pair and amount give 0x88000000, with the lowest digit of the high word
                // moved into the top.
                EXPECT_EQ(Gpr(4), static_cast<std::uint32_t>(pair >> shift));
                // SHF.R.S64.HI: high word shifted right arithmetically.
                Run(Sm86(shf).Bits(73, 2, 0).Bit(76).Bit(80), operands);
                // For a high word of 0x80000001 and an amount of 4 the result is 0xf8000000; the
                // low word plays no part.
                EXPECT_EQ(Gpr(4), static_cast<std::uint32_t>(static_cast<std::int32_t>(high) >> shift));
                // SHF.L.U32: plain left shift of the low word.
                Run(Sm86(shf).Bits(73, 2, 3), operands);
                EXPECT_EQ(Gpr(4), low << shift);
            }
        }
    }
}

// Without .W a 32-bit funnel shift clamps its amount to 32: from 32 on the
// left shift's high word is the whole low word and the right shift's low
// word the whole high word (CUDA's __funnelshift_lc and _rc).
TEST_F(IntegerBehaviour, ClampedFunnelShiftsStopAtThirtyTwo)
{
    const Sm86 shf = Sm86(0x219).Rd(4).Ra(1).Rb(2).Rc(3);
    const std::uint32_t low = 0x89abcdef, high = 0x01234567;
    // Holding the pair in 64 bits makes a shift by 32 well defined in the expected values, which
    // it would not be on a 32-bit type.
    const std::uint64_t pair = std::uint64_t{high} << 32 | low;
    for (const std::uint32_t shift : {0u, 5u, 31u, 32u, 33u, 40u, 0x80000000u, 0xffffffffu})
    {
        SCOPED_TRACE(::testing::Message() << "by " << shift);
        // The comparison is unsigned, so 0x80000000 and 0xffffffff clamp to 32 too and are not
        // taken as negative amounts.
        const std::uint32_t clamped = shift > 32 ? 32 : shift;
        // S32 and U32 must agree here. At an amount of at most 32 each result word is filled from
        // the pair itself, so no sign bits enter.
        for (const std::uint32_t type : {2u, 3u})
        {
            // SHF.L.U32.HI / SHF.L.S32.HI.
            Run(Sm86(shf).Bits(73, 2, type).Bit(80), {{1, low}, {2, shift}, {3, high}});
            // From an amount of 32 on this is the low word, 0x89abcdef.
            EXPECT_EQ(Gpr(4), static_cast<std::uint32_t>((pair << clamped) >> 32));
            // SHF.R.U32 / SHF.R.S32 (low word).
            Run(Sm86(shf).Bits(73, 2, type).Bit(76), {{1, low}, {2, shift}, {3, high}});
            // From an amount of 32 on this is the high word, 0x01234567.
            EXPECT_EQ(Gpr(4), static_cast<std::uint32_t>(pair >> clamped));
        }
        // With .W the amount wraps at 32 instead.
        Run(Sm86(shf).Bits(73, 2, 3).Bit(75).Bit(80), {{1, low}, {2, shift}, {3, high}});
        // An amount of 33 counts as 1 and gives 0x02468acf, while 32 counts as 0 and gives the
        // high word unchanged.
        EXPECT_EQ(Gpr(4), static_cast<std::uint32_t>((pair << (shift & 31)) >> 32));
    }
    // The clamp also holds for an immediate amount (form 4).
    Run(Sm86(0x819).Rd(4).Ra(1).Imm32(32).Rc(3).Bits(73, 2, 3).Bit(80), {{1, low}, {3, high}});
    // R2 is not passed, as the amount is part of the instruction. At 32 the high word of the left
    // shift is the low word; wrapping would have returned the high word instead.
    EXPECT_EQ(Gpr(4), low);
}

// With a carry-in IMAD adds the complement of a negated addend (the high
// word of a 64-bit negation: IMAD.X R13, RZ, RZ, ~R9, P1), RZ included.
TEST_F(IntegerBehaviour, ExtendedMultiplyAddComplementsItsAddend)
{
    for (const bool carry : {false, true})
    {
        // R3 holds 9, and register 255 is RZ, which reads as zero. Its complement is still
        // 0xffffffff, so the addend cannot be skipped just because it is RZ.
        for (const std::uint32_t c : {3u, 255u})
        {
            SCOPED_TRACE(::testing::Message() << "addend R" << c << " carry " << carry);
            // IMAD.X R4 := R1 * R2 + ~Rc + P0.
            Run(Sm86(0x224).Rd(4).Ra(1).Rb(2).Rc(c).Bit(74).Bit(75).Bits(81, 3, 7).Bits(87, 4, 0),
                {{1, 3}, {2, 5}, {3, 9}}, {{0, carry}});
            const std::uint32_t addend = c == 255 ? 0 : 9;
            // With R3 the result is 15 + ~9 = 5, or 6 with the carry. With RZ it is 15 +
            // 0xffffffff, which wraps to 14, or 15 with the carry.
            EXPECT_EQ(Gpr(4), 15 + ~addend + (carry ? 1u : 0u));
        }
    }
}

// IMAD takes the negation of a constant or uniform third operand from bit
// 63, where that operand's modifiers are (IMAD.MOV R0, RZ, RZ, -c[0][0x170]).
TEST_F(IntegerBehaviour, NegatedConstantAddend)
{
    const std::uint32_t n = 50;
    // Fills 0x180 / 4 = 96 words, enough to reach offset 0x170, which is word 92. Each word is the
    // same, so the test is about the sign and not about which word is read.
    harness_.Interpreter.SetConstantBufferWords(0, std::vector<std::uint32_t>(0x180 / 4, n));
    for (const bool negate : {false, true})
    {
        SCOPED_TRACE(negate ? "negated" : "plain");
        // IMAD R4 := R1 * R2 + c[0][0x170] (form 3: B a register, C a constant).
        Run(Sm86(0x624).Rd(4).Ra(1).Cbuf(0, 0x170).Rc(2).Bit(63, negate).Bits(81, 3, 7).Bits(87, 4, 15),
            {{1, 3}, {2, 7}});
        // 3 * 7 + 50 is 71; negated it is 21 - 50, which wraps to 0xffffffe3.
        EXPECT_EQ(Gpr(4), 21 + (negate ? 0u - n : n));
    }
    // Bit 75 still negates a register C (form 1), and bit 63 there is not C's.
    Run(Sm86(0x224).Rd(4).Ra(1).Rb(2).Rc(3).Bit(75).Bits(81, 3, 7).Bits(87, 4, 15), {{1, 3}, {2, 7}, {3, 5}});
    // 3 * 7 - 5 is 16. Had bit 75 been ignored in form 1 the result would be 26.
    EXPECT_EQ(Gpr(4), 16u);
}

} // namespace
