/*
 * Exercises a flat hash table, first with operand addresses as keys and instruction pointers as
 * values, then with 64-bit integer keys. The contract under test is that TryAdd refuses a key
 * already present and leaves its entry alone, TryGetValue answers a miss with null and At answers
 * it with an exception. Entries have to survive growth, and a cleared table has to be usable again
 * for the next function. Null and zero are ordinary keys, not marks for an empty slot.
 */
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/FlatLookupTable.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Spv.Builder/Instruction.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace
{

using Quelmar::Graphics::Shader::CodeGen::Spirv::FlatLookupTable;
using Quelmar::Graphics::Shader::IntermediateRepresentation::OperandType;
using Quelmar::Graphics::Shader::StructuredIr::AstOperand;
using Spv::Builder::Instruction;
using LocalVariableTable = FlatLookupTable<const AstOperand*, Instruction*>;

// Locals and variables enough to make the table grow several times; every
// second local is never added, so misses probe through occupied runs.
struct Fixture
{
    static constexpr std::size_t Count = 3000;
    // The table is keyed by the address of a local, so the locals must never move. A deque keeps
    // its elements in place as it grows at the end, which a vector would not.
    std::deque<AstOperand> Locals;
    std::unique_ptr<Instruction[]> Variables = std::make_unique<Instruction[]>(Count);

    Fixture()
    {
        for (std::size_t i = 0; i < Count; i++)
        {
            // All locals have the same contents, so only their addresses tell them apart.
            Locals.emplace_back(OperandType::LocalVariable, 0);
        }
    }
};

TEST(FlatLookupTableTests, FindsEveryAddedLocalAndNoOtherAcrossGrowth)
{
    Fixture f;
    LocalVariableTable table;
    for (std::size_t i = 0; i < Fixture::Count; i += 2)
    {
        ASSERT_TRUE(table.TryAdd(&f.Locals[i], &f.Variables[i]));
    }
    EXPECT_EQ(table.Count(), Fixture::Count / 2);
    // Lookups start after the last add, so entries placed early have been through every growth by
    // now.
    for (std::size_t i = 0; i < Fixture::Count; i++)
    {
        if (i % 2 == 0)
        {
            ASSERT_EQ(table.At(&f.Locals[i]), &f.Variables[i]) << i;
        }
        else
        {
            ASSERT_EQ(table.TryGetValue(&f.Locals[i]), nullptr) << i;
            ASSERT_THROW(table.At(&f.Locals[i]), Quelmar::Common::KeyNotFoundException) << i;
        }
    }
    // A second add of a key changes nothing.
    EXPECT_FALSE(table.TryAdd(&f.Locals[4], &f.Variables[5]));
    EXPECT_EQ(table.At(&f.Locals[4]), &f.Variables[4]);
    EXPECT_EQ(table.Count(), Fixture::Count / 2);
}

TEST(FlatLookupTableTests, NullKeyAndClearForTheNextFunction)
{
    Fixture f;
    LocalVariableTable table;
    // Lookups in a table that has never held anything must simply miss, for the null key as well.
    EXPECT_EQ(table.TryGetValue(nullptr), nullptr);
    EXPECT_EQ(table.TryGetValue(&f.Locals[0]), nullptr);
    EXPECT_TRUE(table.TryAdd(nullptr, &f.Variables[0]));
    EXPECT_FALSE(table.TryAdd(nullptr, &f.Variables[1]));
    EXPECT_EQ(table.At(nullptr), &f.Variables[0]);
    for (std::size_t i = 0; i < 100; i++)
    {
        ASSERT_TRUE(table.TryAdd(&f.Locals[i], &f.Variables[i]));
    }
    // The 100 locals and the null key.
    EXPECT_EQ(table.Count(), 101u);

    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.TryGetValue(nullptr), nullptr);
    for (std::size_t i = 0; i < 100; i++)
    {
        ASSERT_EQ(table.TryGetValue(&f.Locals[i]), nullptr) << i;
    }
    // The next function's locals go in anew, with other variables.
    for (std::size_t i = 0; i < 100; i++)
    {
        // Variables are paired in reverse, so a value left over from before the clear would be
        // noticed: local 7 now gets variable 3000 - 1 - 7 = 2992, which is Count - 8.
        ASSERT_TRUE(table.TryAdd(&f.Locals[i], &f.Variables[Fixture::Count - 1 - i]));
    }
    EXPECT_EQ(table.At(&f.Locals[7]), &f.Variables[Fixture::Count - 8]);
    // One fewer than before, since the null key was not added again.
    EXPECT_EQ(table.Count(), 100u);
}

TEST(FlatLookupTableTests, IntegerKeysIncludingZeroAndReserve)
{
    FlatLookupTable<std::uint64_t, std::int32_t> table;
    table.Reserve(5000);
    // Keys differing only in their high or low halves, and zero.
    for (std::uint64_t i = 0; i < 2000; i++)
    {
        ASSERT_TRUE(table.TryAdd(i << 32, static_cast<std::int32_t>(i))) << i;
        // For 0 both forms are the same key, so the second add would be refused. That leaves 2000
        // + 1999 = 3999 entries.
        if (i != 0)
        {
            ASSERT_TRUE(table.TryAdd(i, -static_cast<std::int32_t>(i))) << i;
        }
    }
    EXPECT_EQ(table.Count(), 3999u);
    EXPECT_EQ(table.At(0), 0);
    for (std::uint64_t i = 1; i < 2000; i++)
    {
        ASSERT_EQ(table.At(i << 32), static_cast<std::int32_t>(i)) << i;
        ASSERT_EQ(table.At(i), -static_cast<std::int32_t>(i)) << i;
    }
    // The first key beyond those added, tried in the low half and then in the high half.
    EXPECT_EQ(table.TryGetValue(2000), nullptr);
    EXPECT_EQ(table.TryGetValue(std::uint64_t{2000} << 32), nullptr);
    // At gives access to the stored value itself, so assigning through it changes the entry, here
    // from -7 to 70.
    table.At(7) = 70;
    EXPECT_EQ(table.At(7), 70);
}

} // namespace
