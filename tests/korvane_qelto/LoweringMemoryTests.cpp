/*
 * Checks how sm86 memory instructions (constant, global, local and shared accesses, atomics and
 * reductions) become 64-bit guest words. Accepted instructions are WordCase rows holding the exact
 * words expected and go to ExpectLowersTo; refused ones are FailCase rows holding the failure text
 * and go to ExpectFailsWith. A setter called later replaces the field written earlier, so a row
 * can take a valid instruction from a small builder and change a single part. Two tests also pass
 * lowered words to the shader decoders, which checks the encoding from the reading side.
 */
#include "LoweringHandlerTables.h"

#include "Quelmar.Graphics.Shader/Decoders/InstRecordsMemory.h"

#include <gtest/gtest.h>

using namespace AmpereTest;
using namespace AmpereTest::Expected;

namespace
{

// A load or store word: data, address, signed 24-bit offset, `LsSize2`.
GuestWordEncoder Access(GuestWordEncoder form, std::uint32_t data, std::uint32_t address, std::int32_t offset,
                        std::uint32_t size)
{
    // The offset is given as a signed number, while the sm86 rows spell it as raw bits: -16 here
    // matches 0xfffff0 there. The rows use size 1 for a signed byte, 4 for 32 bits, 5 for 64 and 6
    // for 128.
    return form.Rd(data).Ra(address).SignedBits(20, 24, offset).Bits(48, 3, size);
}

// sm86 LDG/STG of the plain and the descriptor (uniform) forms, as the
// compiler writes them: LDG.E R4, [R2.64 + offset], STG.E [R2.64 + offset], R4.
Sm86 GlobalLoad(std::uint32_t size)
{
    // The size is written last because bits 73 to 75 lie inside the 32-bit field that starts at
    // bit 64; setting 0x1e8100 afterwards would reset the size to zero.
    return Sm86(0x381).Rd(4).Ra(2).Bits(64, 32, 0x1e8100).Bits(73, 3, size);
}
Sm86 GlobalStore(std::uint32_t data, std::uint32_t size)
{
    // Store data sits in Rb here but in the Rd field of the lowered word, which is why the
    // expected stores pass it to Access as data. The mode 0x10a100 includes bit 72, without which
    // the store is refused.
    return Sm86(0x386).Ra(2).Rb(data).Bits(64, 32, 0x10a100).Bits(73, 3, size);
}

TEST(LoweringMemoryTest, ConstantAndGlobalAccesses)
{
    // Uniform registers are placed after the program's general ones: behind R0-R5, UR4 becomes R10
    // and UR2-UR3 become R8-R9. The offset-register row is a 64-bit addition: R3 + R8 goes to R244
    // and sets the carry (bit 47), then RZ + R9 with that carry (bit 43) gives the high half in
    // R245. The 128-bit store of RZ needs R248-R251 cleared first, because its word names the
    // first of four consecutive registers and none follow RZ; the 32-bit store can name RZ itself.
    const std::vector<WordCase> rows = {
        {"ldc from bank 24 reads bank 17",
         Sm86(0xb82).Rd(4).Ra(RZ).Cbuf(24, 0x10),
         {Encode(&InstEmit::Ldc).Rd(4).Ra(RZ).Bits(20, 16, 0x10).Bits(36, 5, 17)}},
        {"ldc.64 indexed, mode 2",
         Sm86(0xb82).Rd(4).Ra(1).Cbuf(2, 0x300).Bits(73, 3, 5).Bits(78, 2, 2),
         {Encode(&InstEmit::Ldc)
              .Rd(4)
              .Ra(1)
              .Bits(20, 16, 0x300)
              .Bits(36, 5, 2)
              .Bits(44, 2, 2)
              .Bits(48, 3, 5)}},
        {"ldg.128",
         GlobalLoad(6).Rd(8).Bits(40, 24, 0xfffff0),
         {Access(Encode(&InstEmit::Ldg), 8, 2, -16, 6).Bit(45)}},
        {"stg.128 of RZ stores four zeros",
         GlobalStore(RZ, 6),
         {Mov32i(248, 0), Mov32i(249, 0), Mov32i(250, 0), Mov32i(251, 0),
          Access(Encode(&InstEmit::Stg), 248, 2, 0, 6).Bit(45)}},
        {"stg.32 of RZ", GlobalStore(RZ, 4), {Access(Encode(&InstEmit::Stg), RZ, 2, 0, 4).Bit(45)}},
        {"uniform ldg with the address in the uniform pair",
         Sm86(0x981).Rd(4).Ra(RZ).Rb(4).Bits(64, 32, 0x81e8100).Bits(73, 3, 4),
         // UR4 lives after R0-R5.
         {Access(Encode(&InstEmit::Ldg), 4, 10, 0, 4).Bit(45)}},
        {"uniform ldg adding a 32-bit offset register",
         Sm86(0x981).Rd(4).Ra(3).Rb(2).Bits(64, 32, 0x81e8100).Bits(73, 3, 4),
         {Encode(&InstEmit::IaddR).Rd(244).Ra(3).Rb(8).Bit(47),
          Encode(&InstEmit::IaddR).Rd(245).Ra(RZ).Rb(9).Bit(43),
          Access(Encode(&InstEmit::Ldg), 4, 244, 0, 4).Bit(45)}},
        // vec_add's store, with the data in R5 instead of R9 (a register this
        // one-instruction program names).
        {"descriptor form: the register pair alone",
         Sm86(0x06007986, 0x00000005, 0x0c101904, 0x000fe200),
         {Access(Encode(&InstEmit::Stg), 5, 6, 0, 4).Bit(45)}},
    };
    ExpectLowersTo(rows);
}

// The sm86 constant-load offset (bits 38-53) is a signed 16-bit byte
// offset, like the one of the 64-bit LDC (bits 20-35): the compiler writes
// c[3][R0 - 0xc] with 0xfff4 and reaches R0 + 0x9000 only by adding 0x10000
// to the index and encoding -0x7000 (see ldc_offsets in the sm86 data). The
// sixteen bits are copied as they are and decode to the same offset.
TEST(LoweringMemoryTest, ConstantLoadOffsetsKeepTheirSign)
{
    // Besides the compiler's own values, the list holds both ends of the field: -0x8000, the
    // lowest offset, and 0x7ffc, the highest multiple of four.
    for (const std::int32_t offset : {-0xc, -0x7000, -0x8000, 0x14, 0x7ffc})
    {
        SCOPED_TRACE(offset);
        // Keeps the low sixteen bits of the two's complement value: -0x7000 is 0xffff9000 and
        // becomes 0x9000.
        const std::uint32_t field = static_cast<std::uint32_t>(offset) & 0xffff;
        // UR2 and UR3 of the indexed ULDC are R6 and R7, after R0-R3.
        const std::vector<WordCase> rows = {
            {"ldc",
             Sm86(0xb82).Rd(2).Ra(0).Cbuf(3, field).Bits(73, 3, 4),
             {Encode(&InstEmit::Ldc).Rd(2).Ra(0).SignedBits(20, 16, offset).Bits(36, 5, 3).Bits(48, 3, 4)}},
            {"indexed uldc",
             Sm86(0xabb).Rd(2).Ra(3).Cbuf(3, field).Bits(64, 32, 0x8000000).Bits(73, 3, 4),
             {Encode(&InstEmit::Ldc).Rd(6).Ra(7).SignedBits(20, 16, offset).Bits(36, 5, 3).Bits(48, 3, 4)}},
        };
        ExpectLowersTo(rows);
        for (const WordCase& row : rows)
        {
            // The comparison above covers the bits; decoding shows that the reader takes them as
            // signed too, so 0xfff4 comes back as -0xc and not as 65524.
            const std::vector<std::uint64_t> words = LowerWords(row.In);
            ASSERT_EQ(words.size(), 1u) << row.Name;
            const Quelmar::Graphics::Shader::Decoders::InstLdc ldc(words[0]);
            EXPECT_EQ(ldc.Offset(), offset) << row.Name;
            EXPECT_EQ(ldc.Slot(), 3u) << row.Name;
        }
    }
}

TEST(LoweringMemoryTest, LocalAndSharedAccesses)
{
    // The 128-bit load is split into four 32-bit loads, and the second overwrites R5, its own
    // address. The address is therefore copied to R239 first and each part reads it from there.
    // The 64-bit store changes no register and uses R1 directly, at -8 and -4. A uniform base or a
    // scale is first folded into a staging register, R239 for local and R252 for shared accesses.
    // In 0x4800, bit 78 asks for the scale by 4, hence the shift by 2, and bit 75 gives size 4.
    const std::vector<WordCase> rows = {
        {"128-bit local load over its own address",
         Sm86(0x983).Rd(4).Ra(5).Bits(40, 24, 0x20).Bits(64, 32, 0x100000).Bits(73, 3, 6),
         {Mov(239, 5), Access(Encode(&InstEmit::Ldl), 4, 239, 0x20, 4),
          Access(Encode(&InstEmit::Ldl), 5, 239, 0x24, 4), Access(Encode(&InstEmit::Ldl), 6, 239, 0x28, 4),
          Access(Encode(&InstEmit::Ldl), 7, 239, 0x2c, 4)}},
        {"64-bit local store",
         Sm86(0x387).Ra(1).Rb(2).Bits(40, 24, 0xfffff8).Bits(64, 32, 0x100000).Bits(73, 3, 5),
         {Access(Encode(&InstEmit::Stl), 2, 1, -8, 4), Access(Encode(&InstEmit::Stl), 3, 1, -4, 4)}},
        {"signed byte local load with a uniform base",
         Sm86(0x983).Rd(4).Ra(1).Rb(0).Bits(64, 32, 0x100000).Bits(73, 3, 1).Bit(91),
         {Encode(&InstEmit::Iadd3R).Rd(239).Ra(1).Rb(6).Rc(RZ),
          Access(Encode(&InstEmit::Ldl), 4, 239, 0, 1)}},
        {"shared load scaled by 4",
         Sm86(0x984).Rd(3).Ra(1).Bits(40, 24, 0x640).Bits(64, 32, 0x4800),
         {Encode(&InstEmit::ShlI).Rd(252).Ra(1).Bits(20, 19, 2),
          Access(Encode(&InstEmit::Lds), 3, 252, 0x640, 4)}},
        {"shared store",
         Sm86(0x388).Ra(1).Rb(2).Bits(40, 24, 8).Bits(64, 32, 0x800),
         {Access(Encode(&InstEmit::Sts), 2, 1, 8, 4)}},
        // UR3 is R5: the program names R0 and R1.
        {"shared store with a uniform register",
         Sm86(0x988).Ra(1).Rb(0).Bits(64, 32, 0x803).Bit(91),
         {Encode(&InstEmit::Iadd3R).Rd(252).Ra(1).Rb(5).Rc(RZ),
          Access(Encode(&InstEmit::Sts), 0, 252, 0, 4)}},
    };
    ExpectLowersTo(rows);
}

TEST(LoweringMemoryTest, Atomics)
{
    // The global forms keep the offset in a signed 20-bit field, with 0xf80000 (-0x80000) and
    // 0x7ffff at its two ends. The shared form counts in words, so byte offset 0xc becomes 3.
    // Compare-and-swap names the first of two adjacent registers, so the values of R3 and R5 are
    // gathered in R253 and R254. RED returns nothing and carries its data in Rd. The popc.inc form
    // has no data register: a constant 1 is loaded into R253 and the result goes to RZ.
    const std::vector<WordCase> rows = {
        {"atomg at the lowest offset",
         Sm86(0x3a8).Rd(4).Ra(2).Rb(3).Bits(40, 24, 0xf80000).Bits(64, 32, 0x1ee100).Bits(87, 4, 7),
         {Encode(&InstEmit::Atom).Rd(4).Ra(2).Rb(3).SignedBits(28, 20, -0x80000).Bit(48).Bits(52, 4, 7)}},
        {"atomg.cas",
         Sm86(0x3a9).Rd(4).Ra(2).Rb(3).Rc(5).Bits(64, 32, 0x1ee105),
         {Mov(253, 3), Mov(254, 5), Encode(&InstEmit::AtomCas).Rd(4).Ra(2).Rb(253).Bit(48)}},
        {"red.add.s32",
         Sm86(0x98e).Ra(2).Rb(3).Bits(40, 24, 0x10).Bits(64, 32, 0x10e100).Bits(73, 3, 1),
         {Encode(&InstEmit::Red).Rd(3).Ra(2).Bits(20, 3, 1).Bits(28, 20, 0x10).Bit(48)}},
        {"atoms.max signed",
         Sm86(0x38c).Rd(4).Ra(1).Rb(2).Bits(40, 24, 0xc).Bit(73).Bits(87, 4, 2),
         {Encode(&InstEmit::Atoms).Rd(4).Ra(1).Rb(2).Bit(28).Bits(30, 22, 3).Bits(52, 4, 2)}},
        {"atoms.popc.inc",
         Sm86(0x04ff7f8c, 0x00000000, 0x0d00003f, 0x0001e400),
         {Mov32i(253, 1), Encode(&InstEmit::Atoms).Rd(RZ).Ra(4).Rb(253)}},
        // The address is the uniform pair UR4-UR5, R10-R11 after R0-R5.
        {"atomg.xor at a uniform address",
         Sm86(0x9a8).Rd(4).Ra(RZ).Rb(3).Bits(40, 24, 0x7ffff).Bits(64, 32, 0x81ee144).Bits(87, 4, 7),
         {Encode(&InstEmit::Atom).Rd(4).Ra(10).Rb(3).Bits(28, 20, 0x7ffff).Bit(48).Bits(52, 4, 7)}},
        // The registers R0-R1 come first: UR2-UR3 are R4-R5.
        {"red.max.s32 at a uniform address",
         Sm86(0x98e).Ra(RZ).Rb(1).Bits(40, 24, 0xfffffc).Bits(64, 32, 0xc10e102).Bits(73, 3, 1).Bits(87, 3, 2),
         {Encode(&InstEmit::Red).Rd(1).Ra(4).Bits(20, 3, 1).Bits(23, 3, 2).SignedBits(28, 20, -4).Bit(48)}},
    };
    ExpectLowersTo(rows);
}

// RED.E.ADD.F32.FTZ.RN [R2.64 + 0x8], R<data>: type 3 of the sm86 reduction
// is the float addition (atomicAdd on a float whose result is unused), not
// a 64-bit one; the 64-bit integer addition is type 2.
Sm86 FloatReduction(std::uint32_t data)
{
    return Sm86(0x98e).Ra(2).Rb(data).Bits(40, 24, 8).Bits(64, 32, 0x10e100).Bits(73, 3, 3);
}

// The float reduction adds one 32-bit register, whichever register the
// compiler picked: an odd one, RZ, or one of a spilled group.
TEST(LoweringMemoryTest, FloatReductionAddsOneRegister)
{
    // Everything but the data register is fixed here. Each row sets Rd on a copy of this constant,
    // so one row's register cannot leak into the next.
    const GuestWordEncoder redF32 = Encode(&InstEmit::Red).Ra(2).Bits(20, 3, 3).Bits(28, 20, 8).Bit(48);
    const std::vector<WordCase> rows = {
        {"red.add.f32 of R4", FloatReduction(4), {GuestWordEncoder(redF32).Rd(4)}},
        {"red.add.f32 of R5", FloatReduction(5), {GuestWordEncoder(redF32).Rd(5)}},
        {"red.add.f32 of RZ", FloatReduction(RZ), {GuestWordEncoder(redF32).Rd(RZ)}},
        {"32-bit red of an odd register", FloatReduction(5).Bits(73, 3, 1),
         {GuestWordEncoder(redF32).Rd(5).Bits(20, 3, 1)}},
    };
    ExpectLowersTo(rows);
    // The translation reads the lowered word as a float addition of R5.
    const std::vector<std::uint64_t> words = LowerWords(FloatReduction(5));
    ASSERT_EQ(words.size(), 1u);
    const Quelmar::Graphics::Shader::Decoders::InstRed red(words[0]);
    EXPECT_EQ(red.Size(), Quelmar::Graphics::Shader::Decoders::AtomSize::F32FtzRn);
    EXPECT_EQ(red.Rd(), 5u);
    // The 64-bit integer reduction has no lowering.
    ExpectFailsWith({"red.add.64", FloatReduction(4).Bits(73, 3, 2), "RED mode"});

    // R203 is the last register of the spilled group R200-R203, staged in
    // R188-R191.
    LowerOptions spilling;
    // The spilled group is expected at 0x1030, 48 bytes into the area that starts here, which
    // leaves room before it for three groups of four 4-byte registers.
    spilling.SpillBase = 0x1000;
    spilling.Layout = AmpereLowering::SpillLayouts[0];
    std::vector<std::uint64_t> expected;
    for (std::uint32_t i = 0; i < 4; ++i)
    {
        // R188 is loaded from 0x1030, R189 from 0x1034, R190 from 0x1038 and R191 from 0x103c;
        // with RZ as the address the offset alone selects the slot.
        expected.push_back(Access(Encode(&InstEmit::Ldl), 188 + i, RZ, 0x1030 + 4 * static_cast<int>(i), 4));
    }
    // R203 is the fourth register of its group and so sits in the fourth staging register, 188 + 3
    // = 191.
    expected.push_back(GuestWordEncoder(redF32).Rd(191));
    // The whole group is expected to go back to the offsets it came from, although the reduction
    // only reads R203.
    for (std::uint32_t i = 0; i < 4; ++i)
    {
        expected.push_back(Access(Encode(&InstEmit::Stl), 188 + i, RZ, 0x1030 + 4 * static_cast<int>(i), 4));
    }
    ExpectLowersTo({"red.add.f32 of R203 in the spill area", FloatReduction(203), expected}, spilling);
}

TEST(LoweringMemoryTest, RejectsModesItCannotReproduce)
{
    // A row expects the text of the check that stops it, so reordering checks in the lowering can
    // change what a row sees. Some limits in numbers: the 64-bit local load at 0x7ffffc needs a
    // second word at 0x800000, one past the largest signed 24-bit offset; the atomic offset
    // 0x80000 is one past 0x7ffff; a 64-bit address must start at an even register, which R3 is
    // not.
    const std::vector<FailCase> rows = {
        {"ldc from bank 18", Sm86(0xb82).Rd(4).Ra(RZ).Cbuf(18, 0), "LDC mode"},
        {"ldc.128", Sm86(0xb82).Rd(4).Ra(RZ).Bits(73, 3, 6), "LDC mode"},
        {"ldc.64 odd", Sm86(0xb82).Rd(5).Ra(RZ).Bits(73, 3, 5), "LDC.64 odd destination"},
        {"ldg.64 odd", GlobalLoad(5).Rd(5), "LDG size"},
        {"ldg with an unknown mode bit", GlobalLoad(4).Bit(80), "global access mode"},
        {"ldg plain form with bits 32-39", GlobalLoad(4).Rb(1), "LDG mode"},
        {"ldg odd address", GlobalLoad(4).Ra(3), "global address pair"},
        {"stg without bit 72", Sm86(0x386).Ra(2).Rb(4).Bits(73, 3, 4), "STG size"},
        {"stg.128 from R6", GlobalStore(6, 6), "STG size"},
        {"uniform odd pair", Sm86(0x981).Rd(4).Ra(RZ).Rb(5).Bits(64, 32, 0x81e8100).Bits(73, 3, 4),
         "global uniform address pair"},
        {"uniform mode", Sm86(0x981).Rd(4).Ra(RZ).Rb(4).Bits(64, 32, 0x81e8101).Bits(73, 3, 4).Bit(95),
         "global access uniform mode"},
        {"local mode", Sm86(0x983).Rd(4).Ra(1).Bits(64, 32, 0x100001), "local memory mode"},
        {"local offset past the field",
         Sm86(0x983).Rd(4).Ra(1).Bits(40, 24, 0x7ffffc).Bits(64, 32, 0x100000).Bits(73, 3, 5),
         "local memory mode"},
        {"shared uniform bit on the register form", Sm86(0x388).Ra(1).Rb(2).Bits(64, 32, 0x800).Bit(91),
         "shared memory addressing mode"},
        {"shared 0x988 without a uniform register", Sm86(0x988).Ra(1).Rb(2).Bits(64, 32, 0x800),
         "shared memory addressing mode"},
        {"atomg offset 0x80000", Sm86(0x3a8).Rd(4).Ra(2).Rb(3).Bits(40, 24, 0x80000).Bits(64, 32, 0x1ee100),
         "ATOMG operation/offset"},
        {"atomg in the descriptor form with an address", Sm86(0x040079a8, 0x0000000a, 0x0c1ee1c6, 0x000ea400),
         "ATOMG mode"},
        {"red in the descriptor form with an address", Sm86(0x0200098e, 0x0000000f, 0x0c10e186, 0x0001e200),
         "RED mode"},
        {"red size 3 with min", Sm86(0x98e).Ra(2).Rb(3).Bits(64, 32, 0x10e100).Bits(73, 3, 3).Bits(87, 3, 1),
         "RED mode"},
        {"atoms unaligned", Sm86(0x38c).Rd(4).Ra(1).Rb(2).Bits(40, 24, 2), "ATOMS mode"},
        {"atomg.cas with an offset",
         Sm86(0x3a9).Rd(4).Ra(2).Rb(3).Rc(5).Bits(40, 24, 4).Bits(64, 32, 0x1ee105), "ATOMG.CAS mode"},
        // Each check below guards a word that would read or write other
        // registers or addresses than the guest names, or drop a mode.
        {"ldc mode 1", Sm86(0xb82).Rd(4).Ra(1).Bits(78, 2, 1), "LDC mode"},
        {"ldc with bits 32-37", Sm86(0xb82).Rd(4).Ra(RZ).Bits(32, 6, 1), "LDC mode"},
        {"ldc with bits 59-63", Sm86(0xb82).Rd(4).Ra(RZ).Bit(59), "LDC mode"},
        {"ldc size bits beside the size", Sm86(0xb82).Rd(4).Ra(RZ).Bit(76), "LDC mode"},
        {"uniform ldg naming a uniform register above UR63",
         Sm86(0x981).Rd(4).Ra(RZ).Rb(0x44).Bits(64, 32, 0x81e8100).Bits(73, 3, 4), "global access uniform mode"},
        {"uniform ldg adding an odd 64-bit register",
         Sm86(0x981).Rd(4).Ra(3).Rb(2).Bits(64, 32, 0x81e8100).Bit(90).Bits(73, 3, 4), "global address pair"},
        {"descriptor form with an odd pair", Sm86(0x06007986, 0x00000005, 0x0c101904, 0x000fe200).Ra(5),
         "global address pair"},
        {"descriptor form without a pair", Sm86(0x06007986, 0x00000005, 0x0c101904, 0x000fe200).Ra(RZ),
         "global address pair"},
        {"local load with a data register", Sm86(0x983).Rd(4).Ra(1).Rb(2).Bits(64, 32, 0x100000),
         "local memory mode"},
        {"local store with a destination", Sm86(0x387).Rd(3).Ra(1).Rb(2).Bits(64, 32, 0x100000),
         "local memory mode"},
        {"local size 7", Sm86(0x983).Rd(4).Ra(1).Bits(64, 32, 0x100000).Bits(73, 3, 7), "local memory mode"},
        {"shared load with a register in bits 32-39", Sm86(0x984).Rd(3).Ra(1).Rb(2),
         "shared memory addressing mode"},
        {"shared size 7", Sm86(0x984).Rd(3).Ra(1).Bits(73, 3, 7), "shared memory addressing mode"},
        {"atomg operation 9", Sm86(0x3a8).Rd(4).Ra(2).Rb(3).Bits(64, 32, 0x1ee100).Bits(87, 4, 9),
         "ATOMG operation/offset"},
        {"atomg odd address", Sm86(0x3a8).Rd(4).Ra(3).Rb(2).Bits(64, 32, 0x1ee100), "ATOMG mode"},
        {"atomg signed", Sm86(0x3a8).Rd(4).Ra(2).Rb(3).Bits(64, 32, 0x1ee100).Bits(73, 3, 1), "ATOMG mode"},
        {"uniform atomg odd uniform address", Sm86(0x9a8).Rd(4).Ra(RZ).Rb(3).Bits(64, 32, 0x81ee145),
         "ATOMG mode"},
        {"atomg.cas odd address", Sm86(0x3a9).Rd(4).Ra(3).Rb(2).Rc(5).Bits(64, 32, 0x1ee105), "ATOMG.CAS mode"},
        {"atomg.cas of 64 bits", Sm86(0x3a9).Rd(4).Ra(2).Rb(6).Rc(8).Bits(64, 32, 0x1ee108).Bits(73, 3, 2),
         "ATOMG.CAS mode"},
        {"red odd address", Sm86(0x98e).Ra(3).Rb(2).Bits(64, 32, 0x10e100), "RED address"},
        {"red offset 0x80000", Sm86(0x98e).Ra(2).Rb(3).Bits(40, 24, 0x80000).Bits(64, 32, 0x10e100),
         "RED address"},
        {"red odd uniform address", Sm86(0x98e).Ra(RZ).Rb(1).Bits(64, 32, 0xc10e103), "RED address"},
        {"atoms operation 9", Sm86(0x38c).Rd(4).Ra(1).Rb(2).Bits(87, 4, 9), "ATOMS mode"},
        {"atoms of 64 bits", Sm86(0x38c).Rd(4).Ra(1).Rb(2).Bit(74), "ATOMS mode"},
        {"atoms.popc.inc with a data register", Sm86(0x04ff7f8c, 0, 0x0d00003f, 0x0001e400).Rb(2),
         "ATOMS.POPC.INC mode"},
        {"atoms.popc.inc with a destination", Sm86(0x04ff7f8c, 0, 0x0d00003f, 0x0001e400).Rd(3),
         "ATOMS.POPC.INC mode"},
        {"atoms.popc.inc unaligned", Sm86(0x04ff7f8c, 0, 0x0d00003f, 0x0001e400).Bits(40, 24, 2),
         "ATOMS.POPC.INC mode"},
        {"atoms.popc.inc at a negative offset",
         Sm86(0x04ff7f8c, 0, 0x0d00003f, 0x0001e400).Bits(40, 24, 0xfffffc), "ATOMS.POPC.INC mode"},
        {"atoms.popc.inc with another mode bit", Sm86(0x04ff7f8c, 0, 0x0d00003f, 0x0001e400).Bit(73),
         "ATOMS.POPC.INC mode"},
    };
    ExpectFailsWith(rows);
}

// An odd uniform pair is refused as such in a spilling attempt too, where UR3
// and the register after it would also lie in two groups.
TEST(LoweringMemoryTest, OddUniformPairFailsAsAPairWhenSpilling)
{
    LowerOptions spilling;
    spilling.SpillBase = 0x1000;
    spilling.Layout = AmpereLowering::SpillLayouts[0];
    // Both numbers must give the pair message, so the pair check has to win over whatever the
    // spilled groups would report for UR3.
    for (const std::uint32_t u : {1u, 3u})
    {
        SCOPED_TRACE(u);
        ExpectFailsWith({"uniform ldg from an odd pair",
                         Sm86(0x981).Rd(4).Ra(RZ).Rb(u).Bits(64, 32, 0x81e8100).Bits(73, 3, 4),
                         "global uniform address pair"},
                        spilling);
    }
}

} // namespace
