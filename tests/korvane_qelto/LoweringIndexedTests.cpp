#include "LoweringHandlerTables.h"

#include <gtest/gtest.h>

using namespace AmpereTest;
using namespace AmpereTest::Expected;

namespace
{

constexpr std::uint32_t URZ = 63;

// IPA.IDX R4 := attribute word 0x20 (+ UR index), mode bits 76-79.
Sm86 IndexedIpa(std::uint32_t index)
{
    return Sm86(0x526).Rd(4).Ra(index).Rb(RZ).Rc(0x20).Bits(81, 3, 7);
}

// The words around an instruction that reads the uniform predicates of
// mask m: P2R R237 saves P, R2P loads P from R238, R2P restores P from R237.
constexpr std::uint64_t SavePredicates(std::uint64_t m)
{
    return 0x38e800000007ffed | m << 20;
}
constexpr std::uint64_t LoadUniformPredicates(std::uint64_t m)
{
    return 0x38f000000007ee00 | m << 20;
}
constexpr std::uint64_t RestorePredicates(std::uint64_t m)
{
    return 0x38f000000007ed00 | m << 20;
}

GuestWordEncoder Ipa(std::uint32_t index)
{
    return Encode(&InstEmit::Ipa).Rd(4).Ra(index).Rb(RZ).Bits(47, 3, 7);
}

TEST(LoweringIndexedTest, IndexedLoadsAndTheBarrier)
{
    const std::vector<WordCase> rows = {
        {"ipa without an index reads word a",
         IndexedIpa(URZ).Bit(78).Guard(2),
         {Ipa(RZ).Bits(28, 10, 0x80).Bit(55).Guard(2)}},
        // UR1 is R7: the program names R0-R4. The addition is staging
        // (PT); the guard stays on the read.
        {"ipa with an index reads index + 4a",
         IndexedIpa(1).Guard(2),
         {Encode(&InstEmit::Iadd32i).Rd(239).Ra(7).Imm32(0x80), Ipa(239).Bit(38).Guard(2)}},
        // UR2 and UR3 are R6 and R7 after R0-R3.
        {"uldc from bank 24 reads bank 17",
         Sm86(0xabb).Rd(2).Ra(3).Cbuf(24, 0x40).Bits(64, 32, 0x8000000).Bits(73, 3, 4),
         {Encode(&InstEmit::Ldc).Rd(6).Ra(7).Bits(20, 16, 0x40).Bits(36, 5, 17).Bits(48, 3, 4)}},
        {"uldc.64 into a pair",
         Sm86(0xabb).Rd(2).Ra(3).Cbuf(1, 0x8).Bits(64, 32, 0x8000000).Bits(73, 3, 5),
         {Encode(&InstEmit::Ldc).Rd(6).Ra(7).Bits(20, 16, 0x8).Bits(36, 5, 1).Bits(48, 3, 5)}},
        // A uniform instruction under UP3 runs with the uniform predicates
        // loaded into P (mask 8); the load keeps the guard and its negative
        // offset.
        {"uldc under UP3 with a negative offset",
         Sm86(0xabb).Guard(3).Rd(2).Ra(3).Cbuf(1, 0xfff8).Bits(64, 32, 0x8000000).Bits(73, 3, 4),
         {SavePredicates(8), LoadUniformPredicates(8),
          Encode(&InstEmit::Ldc).Rd(6).Ra(7).Bits(20, 16, 0xfff8).Bits(36, 5, 1).Bits(48, 3, 4).Guard(3),
          RestorePredicates(8)}},
        {"uldc into URZ emits nothing", Sm86(0xabb).Rd(URZ).Ra(3).Bits(64, 32, 0x8000000).Bits(73, 3, 4), {}},
        {"bar.sync", Sm86(0xb1d).Bit(80), {0xf0a81b8000070000}},
    };
    ExpectLowersTo(rows);
    EXPECT_TRUE(DecodesAs(0xf0a81b8000070000, Quelmar::Graphics::Shader::Decoders::InstName::Bar));
}

TEST(LoweringIndexedTest, RejectsModesItCannotReproduce)
{
    const std::vector<FailCase> rows = {
        {"ipa with a multiplier", IndexedIpa(1).Rb(2), "indexed IPA mode"},
        {"ipa mode 1", IndexedIpa(1).Bits(76, 4, 1), "indexed IPA mode"},
        {"ipa writing a predicate", IndexedIpa(1).Bits(81, 3, 0), "indexed IPA mode"},
        {"uldc from bank 18", Sm86(0xabb).Rd(2).Ra(3).Cbuf(18, 0).Bits(64, 32, 0x8000000),
         "indexed ULDC mode"},
        {"uldc.128", Sm86(0xabb).Rd(4).Ra(3).Bits(64, 32, 0x8000000).Bits(73, 3, 6), "indexed ULDC mode"},
        {"uldc.64 into an odd register", Sm86(0xabb).Rd(3).Ra(1).Bits(64, 32, 0x8000000).Bits(73, 3, 5),
         "indexed ULDC mode"},
        {"uldc mode", Sm86(0xabb).Rd(2).Ra(3), "indexed ULDC mode"},
        {"uldc with bits 62-63", Sm86(0xabb).Rd(2).Ra(3).Bits(62, 2, 1).Bits(64, 32, 0x8000000).Bits(73, 3, 4),
         "indexed ULDC mode"},
        {"predicated bar", Sm86(0xb1d).Guard(0), "BAR mode"},
        {"bar with a count", Sm86(0xb1d).Imm32(64), "BAR mode"},
        {"bar with a mode bit beside bit 80", Sm86(0xb1d).Bit(80).Bit(77), "BAR mode"},
    };
    ExpectFailsWith(rows);
}

} // namespace
