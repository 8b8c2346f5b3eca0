/*
 * Checks how bit ranges of a 64-bit instruction word are read and written, first through the field
 * templates and then through the instruction records. The record tests work from words with one or
 * two ranges set, an all-zero word, an all-ones word, and words built step by step with Encode.
 * The tests share no mutable state, so their order does not matter. Expected values are written
 * out by hand, so a failure points at a wrong position, width or sign rule.
 */
#include "Quelmar.Graphics.Shader/Decoders/BitField.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecords.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include "support/GuestWordEncoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

using namespace Quelmar::Graphics::Shader::Decoders;
using KorvaneTest::Encode;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

namespace
{

// With each bit set, a field reads as its largest unsigned value, or as -1 when it is read signed.
constexpr std::uint64_t AllOnes = ~std::uint64_t{0};

// Records are free views over the word.
static_assert(sizeof(InstVsetp) == sizeof(std::uint64_t));
static_assert(std::is_trivially_copyable_v<InstVsetp>);
// The constant sets bits 20 to 43, the whole 24-bit offset, so sign extension gives -1.
static_assert(InstBra(0x0000'0FFF'FFF0'0000ull).Offset() == -1); // usable in constant expressions

TEST(BitFieldTest, ReadsAtTheEdgesOfTheWord)
{
    // Bit 0, bit 63 and the 32-bit widths are where a shift or mask is most easily off by one, or
    // as wide as its type.
    EXPECT_EQ((BitField<0, 1>::Read(AllOnes)), 1u);
    EXPECT_EQ((BitField<63, 1>::Read(AllOnes)), 1u);
    // The shift clears just bit 63, so a read one position too low would still see a 1 here.
    EXPECT_EQ((BitField<63, 1>::Read(AllOnes >> 1)), 0u);
    EXPECT_EQ((BitField<32, 32>::Read(AllOnes)), 0xFFFF'FFFFu);
    EXPECT_EQ((BitField<32, 32>::Read(0xDEAD'BEEF'0000'0000ull)), 0xDEAD'BEEFu);
    EXPECT_EQ((BitField<0, 32>::Read(0xDEAD'BEEF'1234'5678ull)), 0x1234'5678u);
    EXPECT_EQ((BitField<20, 8>::Read(0)), 0u);
}

TEST(BitFieldTest, SignedReadSignExtendsFromTheTopBit)
{
    EXPECT_EQ((BitField<20, 24>::ReadSigned(AllOnes)), -1);
    // 0x800000 is the top bit of the 24-bit field alone, which reads as -8388608. 0x7FFFFF, one
    // below it, is the largest positive value.
    EXPECT_EQ((BitField<20, 24>::ReadSigned(std::uint64_t{0x80'0000} << 20)), -0x80'0000);
    EXPECT_EQ((BitField<20, 24>::ReadSigned(std::uint64_t{0x7F'FFFF} << 20)), 0x7F'FFFF);
    EXPECT_EQ((BitField<32, 32>::ReadSigned(0x8000'0000'0000'0000ull)), INT32_MIN);
    // A one-bit signed field has no room for a positive value: its single bit is the sign, so a
    // set bit reads as -1.
    EXPECT_EQ((BitField<63, 1>::ReadSigned(AllOnes)), -1);
}

TEST(BitFieldTest, InsertReplacesOnlyTheField)
{
    // Clearing bits 20 to 27 of an all-ones word shows that the neighbours on both sides are kept.
    EXPECT_EQ((BitField<20, 8>::Insert(AllOnes, 0)), 0xFFFF'FFFF'F00F'FFFFull);
    EXPECT_EQ((BitField<20, 8>::Insert(0, 0x1FF)), 0x0000'0000'0FF0'0000ull); // extra value bits dropped
    EXPECT_EQ((BitField<32, 32>::Insert(0, 0xFFFF'FFFF)), 0xFFFF'FFFF'0000'0000ull);
}

TEST(BitFieldTest, JoinedFieldPutsTheHighRangeAboveTheLowOne)
{
    using Imm20 = JoinedField<BitField<20, 19>, BitField<56, 1>>;
    // The first range supplies bits 0 to 18 of the result and word bit 56 supplies bit 19, so bit
    // 56 alone reads as 0x80000.
    EXPECT_EQ(Imm20::Read(std::uint64_t{1} << 56), 0x80000u);
    EXPECT_EQ(Imm20::Read(std::uint64_t{1} << 20), 1u);
    EXPECT_EQ(Imm20::Read(std::uint64_t{1} << 39), 0u); // the bit between the ranges
    EXPECT_EQ(Imm20::Read(AllOnes), 0xFFFFFu);
}

// Joined fields read at words that set only the parts that belong to them.
TEST(InstRecordTest, JoinedFieldsReadBothRanges)
{
    constexpr std::uint64_t imm20Bits = (std::uint64_t{0x7FFFF} << 20) | (std::uint64_t{1} << 56);
    EXPECT_EQ(InstShlI(imm20Bits).Imm20(), 0xFFFFFu); // not sign-extended
    EXPECT_EQ(InstImnmxI(std::uint64_t{1} << 56).Imm20(), 0x80000u);
    EXPECT_EQ(InstF2iI(std::uint64_t{0x12345} << 20).Imm20(), 0x12345u);

    // Bits 30 to 38 form the low nine bits and bit 56 becomes bit 9: 0x1FF | 0x200 = 0x3FF. BimmH0
    // must stay 0 on the same word.
    constexpr std::uint64_t bimmH1Bits = (std::uint64_t{0x1FF} << 30) | (std::uint64_t{1} << 56);
    EXPECT_EQ(InstHadd2I(bimmH1Bits).BimmH1(), 0x3FFu);
    EXPECT_EQ(InstHadd2I(bimmH1Bits).BimmH0(), 0u);
    EXPECT_EQ(InstHsetp2I(std::uint64_t{1} << 56).BimmH1(), 0x200u);
    EXPECT_EQ(InstHfma2I(std::uint64_t{1} << 30).BimmH1(), 1u);

    EXPECT_EQ(InstF2fR(std::uint64_t{1} << 42).RoundMode(), IntegerRound::Round);
    EXPECT_EQ(InstF2fC(std::uint64_t{3} << 39).RoundMode(), IntegerRound{3});
    // Word bit 12 sits above the two bits at 8 and 9 and so counts as 4. With 2 in the low bits,
    // the next line reads 4 + 2 = 6, which is S32.
    EXPECT_EQ(InstF2iR(std::uint64_t{1} << 12).IDstFmt(), IDstFmt{4});
    EXPECT_EQ(InstF2iC(std::uint64_t{2} << 8 | std::uint64_t{1} << 12).IDstFmt(), IDstFmt::S32);
    EXPECT_EQ(InstI2fI(std::uint64_t{1} << 13 | std::uint64_t{1} << 10).ISrcFmt(), ISrcFmt::S16);
    // Bit 12 belongs to the destination format alone, so on the same word the source format still
    // reads as zero, U8.
    EXPECT_EQ(InstI2iR(std::uint64_t{1} << 12).IDstFmt(), ISrcDstFmt::S8);
    EXPECT_EQ(InstI2iR(std::uint64_t{1} << 12).ISrcFmt(), ISrcDstFmt::U8);
    EXPECT_EQ(InstI2iC(std::uint64_t{2} << 10 | std::uint64_t{1} << 13).ISrcFmt(), ISrcDstFmt::S32);

    // Bit 48 is the sign bit of A's selection and bit 49 that of B's. The remaining selection bits
    // are zero, which leaves byte 0, signed.
    EXPECT_EQ(InstVmad(std::uint64_t{1} << 48).ASelect(), VectorSelect::S8B0);
    EXPECT_EQ(InstVmad(std::uint64_t{1} << 49).BSelect(), VectorSelect::S8B0);
    EXPECT_EQ(InstVmnmx(std::uint64_t{5} << 36).ASelect(), VectorSelect::U16H1);
    EXPECT_EQ(InstVmnmx(std::uint64_t{4} << 28 | std::uint64_t{1} << 49).BSelect(), VectorSelect::S16H0);
    // The comparison code is split: bits 43 and 44 hold its low part, and bit 47 is its top bit,
    // worth 4, which is Gt.
    EXPECT_EQ(InstVsetp(std::uint64_t{1} << 47).VComp(), IComp::Gt);
    EXPECT_EQ(InstVsetp(std::uint64_t{3} << 43).VComp(), IComp::Le);
}

TEST(InstRecordTest, AllZeroWordReadsZeroEverywhere)
{
    const InstVsetp vsetp(0);
    EXPECT_EQ(vsetp.DestPredInv(), 0u);
    EXPECT_EQ(vsetp.ASelect(), VectorSelect::U8B0);
    EXPECT_EQ(vsetp.VComp(), IComp::F);
    EXPECT_EQ(vsetp.BoolOp(), BoolOp::And);
    EXPECT_FALSE(vsetp.SrcPredInv());
    EXPECT_FALSE(vsetp.BVideo());

    const InstF2fI f2f(0);
    EXPECT_EQ(f2f.DstFmt(), DstFmt{0});
    EXPECT_EQ(f2f.RoundMode(), IntegerRound{0});
    EXPECT_FALSE(f2f.Sat());
    EXPECT_EQ(InstBra(0).Ccc(), Ccc::F);
    EXPECT_EQ(InstLdc(0).Offset(), 0);
}

// An all-ones word gives every field its largest value, including values
// that no enumeration member names.
TEST(InstRecordTest, AllOnesWordReadsEachFieldAtItsWidth)
{
    const InstVsetp vsetp(AllOnes);
    EXPECT_EQ(vsetp.DestPredInv(), 7u);
    EXPECT_EQ(vsetp.DestPred(), 7u);
    EXPECT_EQ(vsetp.Ra(), 255u);
    EXPECT_EQ(vsetp.Imm16(), 0xFFFFu);
    EXPECT_EQ(vsetp.ASelect(), VectorSelect{15});
    EXPECT_EQ(vsetp.BSelect(), VectorSelect{15});
    EXPECT_EQ(vsetp.VComp(), IComp::T);
    EXPECT_EQ(vsetp.BoolOp(), BoolOp{3});
    EXPECT_TRUE(vsetp.SrcPredInv());
    EXPECT_TRUE(vsetp.BVideo());

    const InstF2fI f2f(AllOnes);
    EXPECT_EQ(f2f.Rd(), 255u);
    EXPECT_EQ(f2f.DstFmt(), DstFmt::F64);
    EXPECT_EQ(f2f.RoundMode(), IntegerRound::Trunc);
    EXPECT_EQ(f2f.Imm20(), 0xFFFFFu);
    EXPECT_TRUE(f2f.Sh());
    EXPECT_TRUE(f2f.Sat());

    const InstI2iC i2i(AllOnes);
    // Both formats are three bits wide once their parts are joined, so they read 7.
    EXPECT_EQ(i2i.IDstFmt(), ISrcDstFmt{7});
    EXPECT_EQ(i2i.ISrcFmt(), ISrcDstFmt{7});
    EXPECT_EQ(i2i.ByteSel(), ByteSel::B3);
    EXPECT_EQ(i2i.CbufOffset(), 0x3FFFu);
    EXPECT_EQ(i2i.CbufSlot(), 31u);

    const InstHset2I hset2(AllOnes);
    EXPECT_EQ(hset2.FComp(), FComp::T);
    EXPECT_EQ(hset2.SwizzleA(), HalfSwizzle::H1H1);
    EXPECT_EQ(hset2.BimmH0(), 0x3FFu);
    EXPECT_EQ(hset2.BimmH1(), 0x3FFu);

    EXPECT_EQ(InstHadd2I(AllOnes).OFmt(), OFmt::MrgH1);
    EXPECT_EQ(InstVmad(AllOnes).AvgMode(), AvgMode::PlusOne);
    EXPECT_EQ(InstBra(AllOnes).Ccc(), Ccc::PositiveNonZero);
    // The 24-bit branch offset and the 16-bit load offset are signed, so all ones means -1 and not
    // a large number.
    EXPECT_EQ(InstBra(AllOnes).Offset(), -1);
    EXPECT_EQ(InstLdc(AllOnes).Size(), LsSize2{7});
    EXPECT_EQ(InstLdc(AllOnes).Offset(), -1);
    EXPECT_EQ(InstLdc(AllOnes).Slot(), 31u);
    EXPECT_EQ(InstAld(AllOnes).Imm11(), 0x7FFu);
    EXPECT_EQ(InstIpa(AllOnes).Imm10(), 0x3FFu);
}

// Words built from the shared field positions read back through the records
// the decoder uses.
TEST(InstRecordTest, DecoderRecordsReadEncodedFields)
{
    // SignedBits stores -4 in 16 bits as 0xFFFC. The record extends it back to -4, and the cast
    // below recovers the stored 16 bits.
    const InstLdc ldc(
        Encode(&InstEmit::Ldc).Rd(4).Ra(9).SignedBits(20, 16, -4).Bits(36, 5, 1).Bits(44, 2, 2));
    EXPECT_EQ(ldc.Rd(), 4u);
    EXPECT_EQ(ldc.Ra(), 9u);
    EXPECT_EQ(ldc.Offset(), -4);
    EXPECT_EQ(static_cast<std::uint16_t>(ldc.Offset()), 0xFFFCu);
    EXPECT_EQ(ldc.Slot(), 1u);
    EXPECT_EQ(ldc.AddressMode(), 2u);

    const InstShlI shl(Encode(&InstEmit::ShlI).Rd(1).Ra(2).Imm20(2));
    EXPECT_EQ(shl.Ra(), 2u);
    EXPECT_EQ(shl.Imm20(), 2u);
    EXPECT_FALSE(shl.M());

    const InstImnmxI imnmx(Encode(&InstEmit::ImnmxI).Ra(3).SrcPred(7).Imm20(0xFFFFF).Bit(48, false));
    EXPECT_EQ(imnmx.Ra(), 3u);
    EXPECT_EQ(imnmx.SrcPred(), 7u);
    EXPECT_FALSE(imnmx.SrcPredInv());
    EXPECT_FALSE(imnmx.Signed());
    EXPECT_EQ(imnmx.Imm20(), 0xFFFFFu);

    // Raw positions are used here: bits 20 to 30 for Imm11, 31 and 32 for the two flags, 47 and 48
    // for the size.
    const InstAld ald(Encode(InstName::Ald).Ra(255).Bits(20, 11, 0x84).Bit(31).Bit(32).Bits(47, 2, 3));
    EXPECT_EQ(ald.Ra(), 255u);
    EXPECT_EQ(ald.Imm11(), 0x84u);
    EXPECT_TRUE(ald.Patch());
    EXPECT_TRUE(ald.O());
    EXPECT_EQ(ald.Size(), 3u);

    const InstIpa ipa(Encode(InstName::Ipa).Bits(28, 10, 0x2F8).Bit(38));
    EXPECT_EQ(ipa.Imm10(), 0x2F8u);
    EXPECT_TRUE(ipa.Idx());

    // No Guard call is made on this word, yet Pred must read 7, the value an unguarded word
    // carries.
    const InstBrx brx(Encode(InstName::Brx).Ra(6).BranchOffset(-0x20));
    EXPECT_EQ(brx.Ra(), 6u);
    EXPECT_EQ(brx.Offset(), -0x20);
    EXPECT_EQ(brx.Pred(), 7u);

    const InstExit exit(Encode(InstName::Exit).Ccc(15).Guard(2, true));
    EXPECT_EQ(exit.Ccc(), Ccc::T);
    EXPECT_EQ(exit.Pred(), 2u);
    EXPECT_TRUE(exit.PredInv());
}

} // namespace
