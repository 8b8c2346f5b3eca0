/*
 * Checks the lookup that turns the top 14 bits of an instruction word into an emitter, property
 * flags and a name. The expected owner of each slot is worked out here from the rows that
 * InstTable::Patterns returns: Covers finds the matching rows, CoveringRows gathers them per slot,
 * and Owner picks the most specific. The results are compared with what GetOp returns over the
 * whole index space. A second, parameterized suite pins selected patterns to hand-written results,
 * so an error in the rows themselves is caught too. Row numbers in this code start at 1, while the
 * row array is indexed from 0.
 */
#include "Quelmar.Graphics.Shader/Decoders/InstTable.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace Quelmar::Graphics::Shader::Decoders;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

namespace
{

// 2^14 slots, one for each value of word bits 50 to 63.
constexpr std::size_t SlotCount = 16384;

// The inverse of the table's index step: the index goes to bits 50 to 63 and the lower 50 bits
// stay zero.
std::uint64_t WordOfIndex(std::uint32_t index)
{
    // The cast must come before the shift, because shifting a 32-bit value by 50 is undefined.
    return static_cast<std::uint64_t>(index) << 50;
}

// Does the pattern's significant part accept this 14-bit index?
bool Covers(std::string_view pattern, std::uint32_t index)
{
    // The pattern is written from the top bit down, so character k belongs to index bit 13 - k,
    // which is word bit 63 - k. The pattern must have at least 14 characters, as the subscript is
    // not checked.
    for (int k = 0; k < 14; k++)
    {
        const bool bit = ((index >> (13 - k)) & 1) != 0;
        const char c = pattern[static_cast<std::size_t>(k)];
        // An 'x' satisfies neither half of this condition, so it accepts both bit values.
        if ((c == '1' && !bit) || (c == '0' && bit))
        {
            return false;
        }
    }
    return true;
}

// Counts just the 14 significant characters. Zeros that a row holds further down do not make it
// more specific.
int DontCares(std::string_view pattern)
{
    int count = 0;
    for (int k = 0; k < 14; k++)
    {
        count += pattern[static_cast<std::size_t>(k)] == 'x' ? 1 : 0;
    }
    return count;
}

// Row numbers (1-based, table order) covering each index.
std::vector<std::vector<int>> CoveringRows()
{
    const auto rows = InstTable::Patterns();
    std::vector<std::vector<int>> covering(SlotCount);
    for (std::uint32_t index = 0; index < SlotCount; index++)
    {
        for (std::size_t r = 0; r < rows.size(); r++)
        {
            if (Covers(rows[r].Pattern, index))
            {
                // The stored number is r + 1, which leaves 0 free for Owner to mean that no row
                // covers the slot.
                covering[index].push_back(static_cast<int>(r) + 1);
            }
        }
    }
    return covering;
}

// The row that should own a slot: the fewest don't-cares, the earliest row
// among equals. 0 when nothing covers the slot.
int Owner(const std::vector<int>& covering)
{
    const auto rows = InstTable::Patterns();
    int owner = 0;
    for (int row : covering)
    {
        // The test for 0 has to come first, since it keeps the subscript owner - 1 from going
        // below zero. The strict comparison keeps the earlier row on a tie, because the covering
        // rows arrive in ascending order.
        if (owner == 0 || DontCares(rows[static_cast<std::size_t>(row - 1)].Pattern) <
                              DontCares(rows[static_cast<std::size_t>(owner - 1)].Pattern))
        {
            owner = row;
        }
    }
    return owner;
}

TEST(InstTableTest, RowsAreWellFormed)
{
    const auto rows = InstTable::Patterns();
    // An assertion that stops the test, since fixed rows up to index 269 are read further down.
    ASSERT_EQ(rows.size(), 295u);
    std::set<InstEmitter> emitters;
    for (std::size_t r = 0; r < rows.size(); r++)
    {
        const std::string_view pattern = rows[r].Pattern;
        ASSERT_EQ(pattern.size(), 64u) << "row " << r + 1;
        EXPECT_EQ(pattern.find_first_not_of("01x"), std::string_view::npos) << "row " << r + 1;
        EXPECT_NE(rows[r].Emitter, nullptr);
        emitters.insert(rows[r].Emitter);
        const int row = static_cast<int>(r) + 1;
        // These two rows hold zeros past the 14th character, so they are left out here and
        // compared as whole strings below.
        if (row != 24 && row != 270)
        {
            EXPECT_EQ(pattern.find_first_not_of('x', 14), std::string_view::npos) << "row " << row;
        }
    }
    EXPECT_EQ(rows[23].Pattern, "1110101111110xx0000000000000" + std::string(36, 'x'));
    EXPECT_EQ(rows[269].Pattern, "1101111011xxxxxxxxxxxxx0" + std::string(40, 'x'));
    // There are 295 rows but 293 distinct emitters, so emitters are reused twice. Rows 24 and 25
    // are one such pair.
    EXPECT_EQ(emitters.size(), 293u);
    EXPECT_EQ(rows[23].Emitter, rows[24].Emitter);
}

// Expands the rows with a plain per-slot search, independent of the table's
// own fill order, and compares all slots.
TEST(InstTableTest, EverySlotHoldsTheMostSpecificCoveringRow)
{
    const auto rows = InstTable::Patterns();
    const auto covering = CoveringRows();
    int filled = 0;
    for (std::uint32_t index = 0; index < SlotCount; index++)
    {
        // Setting the lower 50 bits shows that they play no part in the lookup, even for the rows
        // whose patterns have zeros there.
        const std::uint64_t word = WordOfIndex(index) | 0x0003'FFFF'FFFF'FFFFull;
        const InstOp op = InstTable::GetOp(0x1234, word);
        EXPECT_EQ(op.Address, 0x1234u);
        EXPECT_EQ(op.RawOpCode, word);
        const int owner = Owner(covering[index]);
        if (owner == 0)
        {
            EXPECT_EQ(op.Emitter, nullptr) << "slot " << index;
            EXPECT_EQ(op.Props, InstProps::None) << "slot " << index;
            EXPECT_EQ(op.Name, InstName::Invalid) << "slot " << index;
            continue;
        }
        filled++;
        const auto& row = rows[static_cast<std::size_t>(owner - 1)];
        EXPECT_EQ(op.Emitter, row.Emitter) << "slot " << index << ", row " << owner;
        EXPECT_EQ(op.Props, row.Props) << "slot " << index << ", row " << owner;
        EXPECT_EQ(op.Name, row.Name) << "slot " << index << ", row " << owner;
    }
    // 12264 of the 16384 slots have an owner, which leaves 4120 that must decode to Invalid. The
    // fixed count catches a row that gains or loses slots, which the comparison above would follow
    // silently.
    EXPECT_EQ(filled, 12264);
}

// Ties would make the result depend on row order; the table has none, and
// only these eight pairs overlap at all.
TEST(InstTableTest, OnlyTheKnownRowsOverlap)
{
    const auto rows = InstTable::Patterns();
    const auto covering = CoveringRows();
    std::map<std::pair<int, int>, int> lost; // (loser, winner) -> slots
    for (std::uint32_t index = 0; index < SlotCount; index++)
    {
        const int owner = Owner(covering[index]);
        for (int row : covering[index])
        {
            if (row == owner)
            {
                continue;
            }
            EXPECT_GT(DontCares(rows[static_cast<std::size_t>(row - 1)].Pattern),
                      DontCares(rows[static_cast<std::size_t>(owner - 1)].Pattern))
                << "rows " << row << " and " << owner << " tie on slot " << index;
            // A new map entry starts at zero, so this counts the slots each row loses to each
            // winner.
            lost[{row, owner}]++;
        }
    }
    // Row 249 is the loser in seven of the eight pairs and gives up 42 slots in total. Row 276
    // loses 16 to row 277.
    const std::map<std::pair<int, int>, int> expected = {
        {{249, 24}, 2},   {{249, 25}, 2},   {{249, 191}, 2}, {{249, 215}, 2},
        {{249, 246}, 16}, {{249, 247}, 16}, {{249, 248}, 2}, {{276, 277}, 16},
    };
    EXPECT_EQ(lost, expected);
}

struct DecodeCase
{
    const char* TopBits; // bits 63-50; 'x' bits are tried both ways
    InstName Name;
    InstEmitter Emitter;
    InstProps Props;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the same
// namespace as DecodeCase. Failures then show the pattern instead of raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.TopBits;
}

class InstTableDecodeTest : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(InstTableDecodeTest, DecodesEveryWordOfThePattern)
{
    const DecodeCase& c = GetParam();
    int tried = 0;
    for (std::uint32_t index = 0; index < SlotCount; index++)
    {
        if (!Covers(c.TopBits, index))
        {
            continue;
        }
        tried++;
        const InstOp op = InstTable::GetOp(0, WordOfIndex(index));
        EXPECT_EQ(op.Name, c.Name) << "slot " << index;
        EXPECT_EQ(op.Emitter, c.Emitter) << "slot " << index;
        EXPECT_EQ(op.Props, c.Props) << "slot " << index;
    }
    // Without this check, a pattern that matched no index would pass with nothing compared.
    EXPECT_GT(tried, 0);
}

// Each 'x' doubles the slots a case covers: 0011100x00010x has two, so four words are decoded. The
// two cases without an 'x' test one slot each, at the ends of the index range.
INSTANTIATE_TEST_SUITE_P(
    Overlaps, InstTableDecodeTest,
    ::testing::Values(
        // The more specific form wins wherever SUATOM.CAS overlaps another.
        DecodeCase{"1110101011010x", InstName::SuatomCasB, &InstEmit::SuatomCasB, InstProps{0x1CD}},
        DecodeCase{"11101010101xxx", InstName::Suatom, &InstEmit::Suatom, InstProps{0xD}},
        DecodeCase{"1110101110xxxx", InstName::SuatomB2, &InstEmit::SuatomB2, InstProps{0x4D}},
        // The bound image-format atomic sits between SuatomB and Suatom.
        DecodeCase{"1110101001111x", InstName::Suatom, &InstEmit::Suatom, InstProps{0xD}},
        DecodeCase{"1110101001110x", InstName::SuatomB, &InstEmit::SuatomB, InstProps{0x4D}},
        DecodeCase{"1110101111100x", InstName::Out, &InstEmit::OutC, InstProps{0x5}},
        DecodeCase{"1110101111111x", InstName::Red, &InstEmit::Red, InstProps{0x14}},
        // The two CCTLT forms share an emitter and differ in their flags.
        DecodeCase{"1110101111110x", InstName::Cctlt, &InstEmit::Cctlt, InstProps::None},
        DecodeCase{"1110101111101x", InstName::Cctlt, &InstEmit::Cctlt, InstProps::Rc},
        // Where nothing more specific covers it, SUATOM.CAS keeps its slots.
        DecodeCase{"1110101011100x", InstName::SuatomCas, &InstEmit::SuatomCas, InstProps{0x18D}},
        DecodeCase{"1110101111000x", InstName::SuatomCas, &InstEmit::SuatomCas, InstProps{0x18D}},
        DecodeCase{"1101111001xxxx", InstName::TxdB, &InstEmit::TxdB, InstProps{0x220D}},
        DecodeCase{"1101111000xxxx", InstName::Txd, &InstEmit::Txd, InstProps{0x120D}},
        // The row whose ignored characters hold zeros fills all four slots.
        DecodeCase{"1101111011xxxx", InstName::Tld4B, &InstEmit::Tld4B, InstProps{0x220D}},
        // Shared names: the form decides the emitter.
        DecodeCase{"0101110000010x", InstName::Iadd, &InstEmit::IaddR, InstProps{0xD}},
        DecodeCase{"0011100x00010x", InstName::Iadd, &InstEmit::IaddI, InstProps{0x25}},
        DecodeCase{"0100110000010x", InstName::Iadd, &InstEmit::IaddC, InstProps{0x5}},
        DecodeCase{"01110xxx1xxxxx", InstName::Hfma2, &InstEmit::Hfma2C, InstProps{0x45}},
        DecodeCase{"0010100xxxxxxx", InstName::Hfma2, &InstEmit::Hfma232i, InstProps{0x5}},
        DecodeCase{"0010110xxxxxxx", InstName::Hadd232i, &InstEmit::Hadd232i, InstProps{0x5}},
        DecodeCase{"111000100110xx", InstName::Cal, &InstEmit::Cal, InstProps::Bra | InstProps::NoPred},
        DecodeCase{"11111111111111", InstName::Invalid, nullptr, InstProps::None},
        DecodeCase{"00000000000000", InstName::Invalid, nullptr, InstProps::None}));

TEST(InstTableTest, UncoveredWordKeepsAddressAndWord)
{
    // The top 14 bits of this word are zero, so it lands in slot 0, which no row covers.
    const InstOp op = InstTable::GetOp(0x48, 0x0000'1234'5678'9ABCull);
    EXPECT_EQ(op.Emitter, nullptr);
    EXPECT_EQ(op.Address, 0x48u);
    EXPECT_EQ(op.RawOpCode, 0x0000'1234'5678'9ABCull);
    EXPECT_EQ(op.Props, InstProps::None);
    EXPECT_EQ(op.Name, InstName::Invalid);
}

TEST(InstTableTest, DecodesExactly177NamesAndNeverTheExtraShfNames)
{
    std::set<InstName> names;
    for (std::uint32_t index = 0; index < SlotCount; index++)
    {
        names.insert(InstTable::GetOp(0, WordOfIndex(index)).Name);
    }
    // A set keeps each name once, so slots and rows that share a name add nothing to this count.
    EXPECT_EQ(names.size(), 178u); // 177 names and Invalid
    EXPECT_EQ(names.count(InstName::Shf_2), 0u);
    EXPECT_EQ(names.count(InstName::Shf_3), 0u);
    EXPECT_EQ(names.count(InstName::Shf_4), 0u);
    EXPECT_EQ(names.count(InstName::Invalid), 1u);
}

TEST(InstTableTest, AllZeroInstOpMeansNoInstruction)
{
    // Empty braces zero the members, and the result must look the same as the one GetOp gives for
    // an uncovered slot.
    const InstOp op{};
    EXPECT_EQ(op.Emitter, nullptr);
    EXPECT_EQ(op.Address, 0u);
    EXPECT_EQ(op.RawOpCode, 0u);
    EXPECT_EQ(op.Props, InstProps::None);
    EXPECT_EQ(op.Name, InstName::Invalid);
}

} // namespace
