/*
 * Checks a test helper that builds 64-bit shader instruction words against the real decode table.
 * One test sends a word for each table row back through the decoder, and the rest pin exact bit
 * positions, range limits and refusals. Expected values are mostly a bare encoding with extra bits
 * ORed in, so they cover only what each setter adds.
 */
#include "support/GuestWordEncoder.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include <gtest/gtest.h>

using namespace Quelmar::Graphics::Shader::Decoders;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using namespace KorvaneTest;

namespace
{

// Every row, including the ones that lose their all-zero choice to a more
// specific row, gets a word that decodes as that row.
TEST(GuestWordEncoderTest, EveryRowEncodesToAWordOfThatRow)
{
    for (const InstTable::PatternRow& row : InstTable::Patterns())
    {
        // Decoding the encoder's own output makes the table the judge, so a word claimed by a
        // different row shows up as a mismatch below.
        const InstOp op = InstTable::GetOp(0, Encode(row).Word());
        EXPECT_EQ(op.Emitter, row.Emitter) << row.Pattern;
        EXPECT_EQ(op.Props, row.Props) << row.Pattern;
        EXPECT_EQ(op.Name, row.Name) << row.Pattern;
    }
}

TEST(GuestWordEncoderTest, StartsWithTheGuardPredicateTrue)
{
    // Predicate 7 sits in bits 16 to 18, giving the 0x7'0000 part.
    const std::uint64_t word = Encode(&InstEmit::IaddR);
    EXPECT_EQ(word, 0x5C10'0000'0007'0000ull);
}

TEST(GuestWordEncoderTest, PlacesTheSharedFields)
{
    const std::uint64_t base = Encode(&InstEmit::IaddR);
    EXPECT_EQ(Encode(&InstEmit::IaddR).Rd(1).Ra(2).Rb(3).Word(), base | 0x0030'0201);
    EXPECT_EQ(Encode(&InstEmit::IaddR).Rc(0xFF).Word(), base | 0x0000'7F80'0000'0000ull);
    // The guard nibble must be cleared first because it starts at 7: ORing 0xA onto it would give
    // 0xF. Here 0xA is the negate bit, 8, plus predicate 2.
    EXPECT_EQ(Encode(&InstEmit::IaddR).Guard(2, true).Word(), (base & ~0xF'0000ull) | 0xA'0000);

    const std::uint64_t immBase = Encode(&InstEmit::IaddI);
    // The immediate is split: its low 19 bits start at bit 20 and its top bit goes to bit 56.
    EXPECT_EQ(Encode(&InstEmit::IaddI).Imm20(0x80001).Word(), immBase | 1ull << 56 | 1ull << 20);
    EXPECT_EQ(Encode(&InstEmit::IaddI).SImm20(-1).Word(), immBase | 1ull << 56 | 0x7FFFFull << 20);
    // The offset takes 14 bits from bit 20 and the slot 5 bits from bit 34, so both maxima fill 19
    // adjoining bits.
    EXPECT_EQ(Encode(&InstEmit::IaddC).Cbuf(31, 0x3FFF).Word(),
              Encode(&InstEmit::IaddC).Word() | 0x7FFFFull << 20);
    EXPECT_EQ(Encode(&InstEmit::IaddC).Cbuf(1, 2).Word(),
              Encode(&InstEmit::IaddC).Word() | 1ull << 34 | 2ull << 20);
    EXPECT_EQ(Encode(InstName::Bra).BranchOffset(-8).Word() >> 20 & 0xFFFFFF, 0xFFFFF8u);
}

TEST(GuestWordEncoderTest, RejectsValuesThatDoNotFit)
{
    using Quelmar::Common::ArgumentOutOfRangeException;
    EXPECT_THROW(Encode(&InstEmit::IaddR).Rd(256), ArgumentOutOfRangeException);
    EXPECT_THROW(Encode(&InstEmit::IaddI).Imm20(0x100000), ArgumentOutOfRangeException);
    // Signed 20-bit values end at 0x7FFFF, although Imm20 accepts 0x80001.
    EXPECT_THROW(Encode(&InstEmit::IaddI).SImm20(0x80000), ArgumentOutOfRangeException);
    EXPECT_THROW(Encode(InstName::Bra).BranchOffset(0x800000), ArgumentOutOfRangeException);
    // The value 0 would fit; the field itself runs past bit 63.
    EXPECT_THROW(GuestWordEncoder().Bits(60, 5, 0), ArgumentOutOfRangeException);
}

TEST(GuestWordEncoderTest, RejectsAmbiguousNamesAndSpoiledOpcodes)
{
    using Quelmar::Common::ArgumentException;
    using Quelmar::Common::InvalidOperationException;
    // IADD has register, immediate and constant-buffer forms, so the name alone cannot select one
    // row.
    EXPECT_THROW(Encode(InstName::Iadd), ArgumentException);
    EXPECT_THROW(Encode(InstName::Shf_2), ArgumentException);
    // Bit 63 is an opcode bit of IADD's register form.
    EXPECT_THROW(Encode(&InstEmit::IaddR).Bit(63).Word(), InvalidOperationException);
    // A raw word is taken as it is.
    EXPECT_EQ(GuestWordEncoder(0).Bit(63).Word(), 1ull << 63);
}

} // namespace
