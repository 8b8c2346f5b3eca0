/*
 * Checks how sm86 floating-point instructions lower to 64-bit words, and which modes are refused.
 * Tables pair an sm86 encoding with either its expected words or the text of its expected failure,
 * and go to ExpectLowersTo or ExpectFailsWith. A modifier the 64-bit form can hold moves to its
 * own bit there; one it can't hold, like an immediate or constant operand, is first prepared in
 * scratch register R253 or R254. The order of the expected words matters, since later words read
 * what earlier ones wrote.
 */
#include "LoweringHandlerTables.h"

#include <gtest/gtest.h>

using namespace AmpereTest;
using namespace AmpereTest::Expected;

namespace
{

// Unguarded helper words of the lowering.
std::uint64_t AbsOf(std::uint32_t d, std::uint32_t a)
{
    // Lop32i with its operation bits left at zero is an AND, so the mask clears bit 31 and keeps
    // the rest: 0xbf800000 (-1.0) becomes 0x3f800000.
    return Encode(&InstEmit::Lop32i).Rd(d).Ra(a).Imm32(0x7fffffff);
}
std::uint64_t NegOf(std::uint32_t d, std::uint32_t a)
{
    // The value 2 in bits 53-54 turns the AND into an XOR, which flips bit 31 whatever it held:
    // 0x3f800000 becomes 0xbf800000, and the reverse.
    return Encode(&InstEmit::Lop32i).Rd(d).Ra(a).Imm32(0x80000000).Bits(53, 2, 2);
}
// Format codes are 1 for half and 2 for single precision. The encoder is returned unfinished, so a
// row can still add rounding, half selection, sign modifiers or a guard.
GuestWordEncoder F2f(std::uint32_t d, std::uint32_t b, std::uint32_t to, std::uint32_t from)
{
    return Encode(&InstEmit::F2fR).Rd(d).Rb(b).Bits(8, 2, to).Bits(10, 2, from);
}

// sm86 FADD/FMUL/FFMA with the fields these tests vary.
Sm86 Fadd(std::uint32_t op)
{
    // Bits 64-71 hold register 6 here even for instructions with no third source; FSET rows that
    // need that field clear set Rc(0) over it.
    return Sm86(op).Rd(3).Ra(4).Rb(5).Rc(6);
}

TEST(LoweringFloatTest, ArithmeticMovesFieldsToTheirPlaces)
{
    // Scale codes are renumbered, not copied: 4 means no scaling and leaves bits 41-43 zero, 1
    // becomes 3 and 5 becomes 6. Product signs merge into one bit, so -a * -b sets none while -a *
    // b sets bit 48. The constant's byte offset is divided by four, 0x10 giving word 4 at bit 20.
    // In the form 7 row, uniform register 2 is read as R10, the third register after the eight
    // guest ones, and Rc names B, which is why R6 ends up in Rb.
    const std::vector<WordCase> rows = {
        {"fadd -|b|, RZ rounding, ftz, sat, guard !P1",
         Fadd(0x221).Bit(62).Bit(63).Bits(78, 2, 3).Bit(80).Bit(77).Guard(1, true),
         {Encode(&InstEmit::FaddR)
              .Rd(3)
              .Ra(4)
              .Rb(5)
              .Bit(49)
              .Bit(45)
              .Bits(39, 2, 3)
              .Bit(44)
              .Bit(50)
              .Guard(1, true)}},
        {"fadd |a| -a flags",
         Fadd(0x221).Bit(73).Bit(72),
         {Encode(&InstEmit::FaddR).Rd(3).Ra(4).Rb(5).Bit(46).Bit(48)}},
        {"fadd immediate in the third slot",
         Sm86(0x421).Rd(3).Ra(4).Rc(6).Imm32(0x3f800000),
         {Mov32i(253, 0x3f800000), Encode(&InstEmit::FaddR).Rd(3).Ra(4).Rb(253)}},
        {"fadd constant",
         Sm86(0xa21).Rd(3).Ra(4).Cbuf(3, 0x10),
         {Encode(&InstEmit::MovC).Rd(253).Bits(39, 4, 15).Bits(34, 5, 3).Bits(20, 14, 4),
          Encode(&InstEmit::FaddR).Rd(3).Ra(4).Rb(253)}},
        {"fmul no scale", Fadd(0x220).Bits(84, 3, 4), {Encode(&InstEmit::FmulR).Rd(3).Ra(4).Rb(5)}},
        {"fmul scale code 1 is D8",
         Fadd(0x220).Bits(84, 3, 1),
         {Encode(&InstEmit::FmulR).Rd(3).Ra(4).Rb(5).Bits(41, 3, 3)}},
        {"fmul scale code 5 is M2",
         Fadd(0x220).Bits(84, 3, 5),
         {Encode(&InstEmit::FmulR).Rd(3).Ra(4).Rb(5).Bits(41, 3, 6)}},
        {"fmul -a * b, |b| materialised",
         Fadd(0x220).Bits(84, 3, 4).Bit(72).Bit(62),
         {AbsOf(253, 5), Encode(&InstEmit::FmulR).Rd(3).Ra(4).Rb(253).Bit(48)}},
        {"fmul -a * -b has no negation",
         Fadd(0x220).Bits(84, 3, 4).Bit(72).Bit(63),
         {Encode(&InstEmit::FmulR).Rd(3).Ra(4).Rb(5)}},
        {"ffma -a * -b + -c",
         Fadd(0x223).Bit(72).Bit(63).Bit(75),
         {Encode(&InstEmit::FfmaR).Rd(3).Ra(4).Rb(5).Rc(6).Bit(49)}},
        {"ffma rounding, ftz, sat, |c|",
         Fadd(0x223).Bits(78, 2, 2).Bit(80).Bit(77).Bit(74),
         {AbsOf(254, 6), Encode(&InstEmit::FfmaR).Rd(3).Ra(4).Rb(5).Rc(254).Bits(51, 2, 2).Bit(53).Bit(50)}},
        {"ffma form 7: B from bits 64-71, |C| from a uniform register (UR2 after R0-R7)",
         Sm86(0xe23).Rd(3).Ra(4).Rb(2).Rc(6).Bit(62),
         {AbsOf(254, 10), Encode(&InstEmit::FfmaR).Rd(3).Ra(4).Rb(6).Rc(254)}},
        {"fmnmx immediate in the third slot",
         Sm86(0x409).Rd(3).Ra(4).Rc(6).Imm32(0x3f800000).Bits(87, 4, 7),
         {Mov32i(253, 0x3f800000), Encode(&InstEmit::FmnmxR).Rd(3).Ra(4).Rb(253).SrcPred(7)}},
        {"fmnmx selecting !P2",
         Fadd(0x209).Bits(87, 4, 0xa).Bit(63),
         {Encode(&InstEmit::FmnmxR).Rd(3).Ra(4).Rb(5).SrcPred(2, true).Bit(45)}},
        {"frnd floor",
         Sm86(0x307).Rd(3).Rb(5).Bits(75, 2, 2).Bits(84, 2, 2).Bits(78, 2, 1).Bit(63),
         {F2f(3, 5, 2, 2).Bits(39, 2, 1).Bit(42).Bit(45)}},
        {"i2fp signed, round down",
         Sm86(0x245).Rd(3).Rb(5).Bit(76).Bit(85).Bit(74).Bits(78, 2, 1),
         {Encode(&InstEmit::I2fR).Rd(3).Rb(5).Bits(8, 2, 2).Bits(10, 2, 2).Bit(13).Bits(39, 2, 1)}},
        {"i2fp of an immediate with its top bits set",
         Sm86(0x845).Rd(3).Imm32(0xc0000001).Bit(76).Bit(85),
         {Mov32i(253, 0xc0000001), Encode(&InstEmit::I2fR).Rd(3).Rb(253).Bits(8, 2, 2).Bits(10, 2, 2)}},
    };
    ExpectLowersTo(rows);
}

TEST(LoweringFloatTest, MufuScalesSineAndCosineAndWidensHalfSources)
{
    // The factor 0x40c90fdb is 2 pi in single precision, so a sine source of 0.25 reaches Mufu as
    // about 1.5708. In the half row the first two words write only scratch R253 and run unguarded;
    // guard P3 sits on the final narrowing alone, so a false guard leaves R3 untouched. Half
    // selection, sign and absolute value go on the widening word, because after it the value is a
    // plain single.
    const std::vector<WordCase> rows = {
        {"sin |x| goes through R253 times 2 pi",
         Sm86(0x308).Rd(3).Rb(5).Bit(62).Bits(74, 6, 1),
         {AbsOf(253, 5), Encode(&InstEmit::Fmul32i).Rd(253).Ra(253).Imm32(0x40c90fdb),
          Encode(&InstEmit::Mufu).Rd(3).Ra(253).Bits(20, 4, 1)}},
        {"rsq keeps its flags",
         Sm86(0x308).Rd(3).Rb(5).Bit(63).Bit(62).Bits(74, 6, 5),
         {Encode(&InstEmit::Mufu).Rd(3).Ra(5).Bits(20, 4, 5).Bit(46).Bit(48)}},
        {"sqrt is accepted",
         Sm86(0x308).Rd(3).Rb(5).Bits(74, 6, 8),
         {Encode(&InstEmit::Mufu).Rd(3).Ra(5).Bits(20, 4, 8)}},
        {"immediate source",
         Sm86(0x908).Rd(3).Imm32(0x40000000).Bits(74, 6, 4),
         {Mov32i(253, 0x40000000), Encode(&InstEmit::Mufu).Rd(3).Ra(253).Bits(20, 4, 4)}},
        {"half source, high half, -|b|, guard P3",
         Sm86(0x308).Rd(3).Rb(5).Bit(73).Bit(60).Bit(62).Bit(63).Bits(74, 6, 2).Guard(3),
         {F2f(253, 5, 2, 1).Bit(41).Bit(45).Bit(49), Encode(&InstEmit::Mufu).Rd(253).Ra(253).Bits(20, 4, 2),
          F2f(3, 253, 1, 2).Guard(3)}},
    };
    ExpectLowersTo(rows);
}

// Bits 87-90 hold a source predicate with its top bit as negation: 0xb is 8 + 3, so !P3, and 9 is
// !P1. As a destination, predicate 7 discards the result, because P7 is constantly true.
TEST(LoweringFloatTest, ComparesSetsAndSelects)
{
    // Bit 73 depends on the opcode: for fsetp it is |a| and lands in bit 7, for isetp it asks for
    // a signed comparison and lands in bit 48. The comparison code at bit 76 is four bits wide for
    // floats and three for integers. fsel's -b is made with an XOR into R253 first, and SelR then
    // reads the finished value.
    const std::vector<WordCase> rows = {
        {"fsetp P1 (second P2) := |a| < -b or !P3, ftz",
         Sm86(0x20b)
             .Ra(4)
             .Rb(5)
             .Bits(81, 3, 1)
             .Bits(84, 3, 2)
             .Bits(87, 4, 0xb)
             .Bits(74, 2, 1)
             .Bits(76, 4, 1)
             .Bit(80)
             .Bit(73)
             .Bit(63),
         {Encode(&InstEmit::FsetpR)
              .DestPred(1)
              .DestPredInv(2)
              .Ra(4)
              .Rb(5)
              .SrcPred(3, true)
              .Bits(45, 2, 1)
              .Bits(48, 4, 1)
              .Bit(47)
              .Bit(7)
              .Bit(6)}},
        {"isetp signed ge",
         Sm86(0x20c).Ra(4).Rb(5).Bits(81, 3, 0).Bits(84, 3, 7).Bits(87, 4, 7).Bits(76, 3, 6).Bit(73),
         {Encode(&InstEmit::IsetpR)
              .DestPred(0)
              .DestPredInv(7)
              .Ra(4)
              .Rb(5)
              .SrcPred(7)
              .Bit(48)
              .Bits(49, 3, 6)}},
        {"isetp immediate",
         Sm86(0x80c).Ra(4).Imm32(100).Bits(81, 3, 2).Bits(84, 3, 7).Bits(87, 4, 7).Bits(76, 3, 1),
         {Mov32i(253, 100),
          Encode(&InstEmit::IsetpR).DestPred(2).DestPredInv(7).Ra(4).Rb(253).SrcPred(7).Bits(49, 3, 1)}},
        // Bits 62-63 of an immediate are its own.
        {"isetp against a negative immediate",
         Sm86(0x80c).Ra(4).Imm32(0xc0000000).Bits(81, 3, 2).Bits(84, 3, 7).Bits(87, 4, 7).Bits(76, 3, 1),
         {Mov32i(253, 0xc0000000),
          Encode(&InstEmit::IsetpR).DestPred(2).DestPredInv(7).Ra(4).Rb(253).SrcPred(7).Bits(49, 3, 1)}},
        {"fset 1.0 result",
         Fadd(0x20a).Rc(0).Bits(87, 4, 7).Bits(76, 4, 2).Bit(72).Bit(62),
         {Encode(&InstEmit::FsetR).Rd(3).Ra(4).Rb(5).SrcPred(7).Bits(48, 4, 2).Bit(52).Bit(43).Bit(44)}},
        {"fsel materialises -b",
         Fadd(0x208).Bit(63).Bits(87, 4, 9),
         {NegOf(253, 5), Encode(&InstEmit::SelR).Rd(3).Ra(4).Rb(253).SrcPred(1, true)}},
        {"sel", Fadd(0x207).Bits(87, 4, 2), {Encode(&InstEmit::SelR).Rd(3).Ra(4).Rb(5).SrcPred(2)}},
    };
    ExpectLowersTo(rows);
}

// A refused instruction has to fail with the text that names its mode; lowering it with the extra
// bits ignored would silently change what a guest program computes.
TEST(LoweringFloatTest, RejectsModesItCannotReproduce)
{
    // Rows add an offending field to an encoding chosen so that nothing else fails first. The
    // later FMUL rows set scale code 4, since the default code 0 is itself refused. FSET rows for
    // other fields use Rc(0), because a failure over the output register carries the same text and
    // would hide the field under test.
    const std::vector<FailCase> rows = {
        {"fadd mode bits", Fadd(0x221).Bit(85), "FADD mode"},
        {"fmul scale code 0", Fadd(0x220), "FMUL mode"},
        {"fmul bit 76", Fadd(0x220).Bits(84, 3, 4).Bit(76), "FMUL mode"},
        {"fmul bits 81-83", Fadd(0x220).Bits(84, 3, 4).Bit(83), "FMUL mode"},
        {"fmul bits 87-90", Fadd(0x220).Bits(84, 3, 4).Bit(87), "FMUL mode"},
        {"ffma mode bits", Fadd(0x223).Bit(90), "FFMA mode"},
        {"ffma bit 81", Fadd(0x223).Bit(81), "FFMA mode"},
        {"ffma bit 76", Fadd(0x223).Bit(76), "FFMA mode"},
        {"fmnmx mode bits", Fadd(0x209).Bit(74), "FMNMX mode"},
        {"fmnmx bit 79", Fadd(0x209).Bit(79), "FMNMX mode"},
        {"fmnmx bits 81-86", Fadd(0x209).Bit(86), "FMNMX mode"},
        {"mufu rcp64h", Sm86(0x308).Rd(3).Rb(5).Bits(74, 6, 6), "MUFU operation 6"},
        {"mufu rsq64h", Sm86(0x308).Rd(3).Rb(5).Bits(74, 6, 7), "MUFU operation 7"},
        {"mufu function 9", Sm86(0x308).Rd(3).Rb(5).Bits(74, 6, 9), "MUFU operation 9"},
        {"mufu half on the immediate form", Sm86(0x908).Rd(3).Bit(73).Bits(74, 6, 2), "MUFU operation 2.F16"},
        {"mufu half with bit 61", Sm86(0x308).Rd(3).Rb(5).Bit(73).Bit(61).Bits(74, 6, 2),
         "MUFU operation 2.F16"},
        {"frnd double", Sm86(0x307).Rd(3).Rb(5).Bits(75, 2, 3).Bits(84, 2, 2), "FRND format"},
        {"frnd from double", Sm86(0x307).Rd(3).Rb(5).Bits(75, 2, 2).Bits(84, 2, 3), "FRND format"},
        {"frnd bits 81-83", Sm86(0x307).Rd(3).Rb(5).Bits(75, 2, 2).Bits(84, 2, 2).Bit(81), "FRND format"},
        {"frnd bits 86-91", Sm86(0x307).Rd(3).Rb(5).Bits(75, 2, 2).Bits(84, 2, 2).Bit(91), "FRND format"},
        {"setp combination 3", Fadd(0x20b).Bits(74, 2, 3), "predicate combination"},
        {"isetp combination 3", Fadd(0x20c).Bits(74, 2, 3), "predicate combination"},
        // Integer compares and selects have no operand modifiers in the
        // 64-bit format: an absolute value, negation or inversion of a source
        // is refused, not dropped.
        {"isetp of |b|", Fadd(0x20c).Bit(62), "ISETP mode"},
        {"isetp of -b", Fadd(0x20c).Bit(63), "ISETP mode"},
        {"isetp of a negated constant", Sm86(0xa0c).Ra(4).Cbuf(0, 0x160).Bit(63), "ISETP mode"},
        {"isetp of a negated uniform register", Sm86(0xc0c).Ra(4).Rb(1).Bit(63), "ISETP mode"},
        {"sel of -b", Fadd(0x207).Bit(63), "SEL mode"},
        {"sel of |b|", Fadd(0x207).Bit(62), "SEL mode"},
        {"sel of -a", Fadd(0x207).Bit(72), "SEL mode"},
        {"sel of |a|", Fadd(0x207).Bit(73), "SEL mode"},
        {"sel of a negated constant", Sm86(0xa07).Rd(3).Ra(4).Cbuf(0, 0x160).Bit(63), "SEL mode"},
        {"sel of a negated uniform register", Sm86(0xc07).Rd(3).Ra(4).Rb(1).Bit(63), "SEL mode"},
        {"fset register output", Fadd(0x20a), "FSET output mode"},
        {"fset combination 3", Fadd(0x20a).Rc(0).Bits(74, 2, 3), "FSET output mode"},
        {"fset bits 81-86", Fadd(0x20a).Rc(0).Bit(86), "FSET output mode"},
        // In forms 2 and 3 bits 74-75 would be both the combination and the
        // second source's modifiers.
        {"fsetp.or with the second source in the third slot", Fadd(0x40b).Bits(74, 2, 1), "source form 2"},
        {"fsetp against a constant in the third slot", Sm86(0x60b).Ra(4).Cbuf(0, 0x160), "source form 3"},
        {"fset.or with the second source in the third slot", Fadd(0x40a).Rc(0).Bits(74, 2, 1), "source form 2"},
        {"i2fp 16-bit", Sm86(0x245).Rd(3).Rb(5).Bit(76).Bit(84), "I2FP format"},
        {"i2fp of -b", Sm86(0x245).Rd(3).Rb(5).Bit(76).Bit(85).Bit(63), "I2FP format"},
        {"i2fp of |c[0][0x160]|", Sm86(0xa45).Rd(3).Cbuf(0, 0x160).Bit(76).Bit(85).Bit(62), "I2FP format"},
        {"i2fp of -UR2", Sm86(0xc45).Rd(3).Rb(2).Bit(76).Bit(85).Bit(63), "I2FP format"},
    };
    ExpectFailsWith(rows);
}

// Words lowered from the compiler's own encodings (float_arith and
// float_special).
TEST(LoweringFloatTest, CompilerEncodingsLower)
{
    // Words are given lowest first. In the ffma row, 0x40000015 is register 0x15 with bit 62 set,
    // so |b|; 0x9ff is RZ in the low byte, bit 72 for -a and bit 75 for -c. The signs become bits
    // 48 and 49, while |b| needs the AND into R253. The fmnmx rows show how bits 87-90 choose the
    // operation: 0x03800000 puts 7 (PT) there for the minimum, 0x07800000 puts 15 (!PT) for the
    // maximum.
    const std::vector<WordCase> rows = {
        {"ffma -R0 * |R21| - RZ",
         Sm86(0x00157223, 0x40000015, 0x000009ff, 0x000fe200),
         {AbsOf(253, 0x15), Encode(&InstEmit::FfmaR).Rd(0x15).Ra(0).Rb(253).Rc(255).Bit(48).Bit(49)}},
        {"fmnmx min",
         Sm86(0x03117209, 0x00000004, 0x03800000, 0x0c0fe200),
         {Encode(&InstEmit::FmnmxR).Rd(0x11).Ra(3).Rb(4).SrcPred(7)}},
        {"fmnmx max",
         Sm86(0x03137209, 0x00000000, 0x07800000, 0x000fe200),
         {Encode(&InstEmit::FmnmxR).Rd(0x13).Ra(3).Rb(0).SrcPred(7, true)}},
        {"fsetp against an immediate",
         Sm86(0x0000780b, 0x00800000, 0x03f4e000, 0x040fe200),
         {Mov32i(253, 0x00800000),
          Encode(&InstEmit::FsetpR).DestPred(2).DestPredInv(7).Ra(0).Rb(253).SrcPred(7).Bits(48, 4, 0xe)}},
    };
    ExpectLowersTo(rows);
}

} // namespace
