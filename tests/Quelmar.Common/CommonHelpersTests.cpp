/*
 * Tests the small helpers of the common library: enum names, exceptions, rounding division, the
 * heap SmallVector, arenas, the linked list, the object pool and embedded text. Each test stands
 * alone and builds its own objects. The enum tests also need the two EnumTraits specialisations,
 * which supply the names and must come before their first use. The arena tests depend on block
 * scope, since leaving a block is what ends an arena or restores the previous current one.
 */
#include "Quelmar.Common/Arena.h"
#include "Quelmar.Common/BitUtils.h"
#include "Quelmar.Common/EmbeddedResources.h"
#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Common/LinkedList.h"
#include "Quelmar.Common/ObjectPool.h"
#include "Quelmar.Common/SmallVector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Quelmar::Common;

namespace
{

// No member has the value 0, which lets the test ask for an undefined value.
enum class Color : std::int32_t
{
    Red = 1,
    Green = 2,
};

// ReadWrite equals Read | Write and so competes with them for the same bits, while 4 and 16 have
// no name.
enum class Access : std::int32_t
{
    None = 0,
    Read = 1,
    Write = 2,
    ReadWrite = 3,
    Execute = 8,
};

} // namespace

// A specialisation must stand in a namespace that encloses the template, so the unnamed namespace
// is closed before the two of them and opened again afterwards.
template <> struct Quelmar::Common::EnumTraits<Color>
{
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<Color> Members[] = {{Color::Red, "Red"}, {Color::Green, "Green"}};
};

// IsFlags lets a value without a member of its own be split into names: 11 takes Execute (8)
// first, and the 3 left over is ReadWrite, not Read and Write.
template <> struct Quelmar::Common::EnumTraits<Access>
{
    static constexpr bool IsFlags = true;
    static constexpr EnumMember<Access> Members[] = {{Access::None, "None"},
                                                     {Access::Read, "Read"},
                                                     {Access::Write, "Write"},
                                                     {Access::ReadWrite, "ReadWrite"},
                                                     {Access::Execute, "Execute"}};
};

namespace
{

TEST(EnumNamesTest, MemberNamesDecimalAndFlagCombinations)
{
    EXPECT_EQ(EnumToString(Color::Green), "Green");
    // A value without a member prints as a signed decimal.
    EXPECT_EQ(EnumToString(static_cast<Color>(7)), "7");
    EXPECT_EQ(EnumToString(static_cast<Color>(-3)), "-3");

    EXPECT_EQ(EnumToString(Access::None), "None");
    EXPECT_EQ(EnumToString(Access::ReadWrite), "ReadWrite");
    // The largest member that fits is taken first; names then run in
    // ascending order of value.
    EXPECT_EQ(EnumToString(static_cast<Access>(11)), "ReadWrite, Execute");
    // 9 is 8 + 1, so both parts have names. 16 matches nothing, and 17 would leave 16 over after
    // Read, so the whole value prints as a number instead of a partial list.
    EXPECT_EQ(EnumToString(static_cast<Access>(9)), "Read, Execute");
    EXPECT_EQ(EnumToString(static_cast<Access>(16)), "16");
    EXPECT_EQ(EnumToString(static_cast<Access>(17)), "17");

    EXPECT_EQ(EnumParse<Color>("Red"), Color::Red);
    // Parsing is case-sensitive and reports an unknown name as an empty optional, not an
    // exception.
    EXPECT_EQ(EnumParse<Color>("red"), std::nullopt);
    EXPECT_TRUE(EnumIsDefined(Color::Red));
    EXPECT_FALSE(EnumIsDefined(static_cast<Color>(0)));
}

TEST(ExceptionTest, KindNamesAndParameterText)
{
    ArgumentOutOfRangeException range("index");
    EXPECT_STREQ(range.KindName(), "ArgumentOutOfRangeException");
    EXPECT_EQ(range.Message(),
              "Specified argument was out of the range of valid values. (Parameter 'index')");
    EXPECT_EQ(range.ParamName(), "index");

    FileNotFoundException missing("Could not find file 'a.bin'.");
    EXPECT_STREQ(missing.KindName(), "FileNotFoundException");
    // Through a base reference the name must still be that of the object's own type, so a handler
    // for the whole family can report the exact kind.
    const IOException& family = missing;
    EXPECT_STREQ(family.KindName(), "FileNotFoundException");

    // The line break is CR LF, and FirstLine must drop the CR as well.
    Exception multi("first line\r\nsecond line");
    EXPECT_STREQ(multi.KindName(), "Exception");
    EXPECT_EQ(multi.FirstLine(), "first line");
    EXPECT_STREQ(KeyNotFoundException().KindName(), "KeyNotFoundException");
    EXPECT_STREQ(JsonException("x").KindName(), "JsonException");
}

TEST(BitUtilsTest, DivRoundUp)
{
    EXPECT_EQ(BitUtils::DivRoundUp(5, 4), 2);
    EXPECT_EQ(BitUtils::DivRoundUp(128, 4), 32);
    EXPECT_EQ(BitUtils::DivRoundUp(0, 4), 0);
    // Adding divisor - 1 first would overflow here: 2147483647 + 3 does not fit an int32. The
    // right answer is 2147483648 / 4.
    EXPECT_EQ(BitUtils::DivRoundUp(INT32_MAX, 4), 536870912);
    EXPECT_THROW(BitUtils::DivRoundUp(4, 0), ArgumentOutOfRangeException);
}

TEST(SmallVectorTest, GrowsPastInlineStorageAndChecksIndices)
{
    // The inline capacity is 2, so the push of 3 leaves inline storage. Insert(0, 0) then shifts
    // everything up, and Insert(4, 4) uses an index equal to the size, which appends.
    SmallVector<int, 2> v{1, 2};
    v.push_back(3);
    v.Insert(0, 0);
    v.Insert(4, 4);
    EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{0, 1, 2, 3, 4}));
    v.Erase(2);
    EXPECT_EQ(std::vector<int>(v.begin(), v.end()), (std::vector<int>{0, 1, 3, 4}));
    SmallVector<int, 2> copy = v;
    copy[0] = 9;
    EXPECT_EQ(v[0], 0);
    // Four elements remain, so At and Erase accept 0 to 3. Insert also accepts the size itself,
    // hence the larger index for it.
    EXPECT_THROW(v.At(4), IndexOutOfRangeException);
    EXPECT_THROW(v.Insert(6, 1), IndexOutOfRangeException);
    EXPECT_THROW(v.Erase(4), IndexOutOfRangeException);
}

TEST(ArenaTest, DestroysObjectsInReverseOrderAndScopesNest)
{
    // Declared outside the arena's block because the destructors write to it when the arena ends.
    std::vector<int> destroyed;
    struct Tracked
    {
        std::vector<int>* Log;
        int Id;
        ~Tracked() { Log->push_back(Id); }
    };
    {
        Arena arena;
        arena.New<Tracked>(&destroyed, 1);
        arena.New<Tracked>(&destroyed, 2);
        // Large allocations get chunks of their own.
        void* big = arena.Allocate(200000, 16);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big) % 16, 0u);
        // Making an arena does not make it current; that takes an ArenaScope.
        EXPECT_EQ(Arena::Current(), nullptr);
        {
            ArenaScope outer(arena);
            Arena inner;
            {
                ArenaScope nested(inner);
                EXPECT_EQ(&Arena::RequireCurrent(), &inner);
            }
            // Closing the nested scope brings back the arena that was current before it, not none.
            EXPECT_EQ(&Arena::RequireCurrent(), &arena);
        }
    }
    EXPECT_EQ(destroyed, (std::vector<int>{2, 1}));
    // With no scope open, Current gives null while RequireCurrent throws.
    EXPECT_THROW(Arena::RequireCurrent(), InvalidOperationException);
}

// Objects of mixed sizes and alignments, across chunk boundaries and in a
// chunk of their own, get aligned storage that no other object overlaps.
TEST(ArenaTest, StorageIsAlignedAndDisjoint)
{
    Arena arena;
    struct Range
    {
        std::uintptr_t Start;
        std::size_t Size;
    };
    std::vector<Range> ranges;
    // One round asks for 74232 bytes at each of 5 alignments, so 40 rounds make 1400 allocations
    // of about 14.8 million bytes in all.
    const std::size_t sizes[] = {1, 3, 8, 24, 100, 4096, 70000};
    const std::size_t alignments[] = {1, 2, 8, 16, 64};
    for (int round = 0; round < 40; round++)
    {
        for (std::size_t size : sizes)
        {
            for (std::size_t alignment : alignments)
            {
                auto* memory = static_cast<std::byte*>(arena.Allocate(size, alignment));
                const auto start = reinterpret_cast<std::uintptr_t>(memory);
                ASSERT_EQ(start % alignment, 0u) << size << " bytes aligned to " << alignment;
                std::memset(memory, round, size); // the sanitizer sees any overrun
                ranges.push_back({start, size});
            }
        }
    }
    // Once the ranges are sorted by start, checking neighbours is enough to prove that no two
    // overlap. Ranges may touch, hence the less-or-equal.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.Start < b.Start; });
    for (std::size_t i = 1; i < ranges.size(); i++)
    {
        EXPECT_LE(ranges[i - 1].Start + ranges[i - 1].Size, ranges[i].Start);
    }
}

TEST(LinkedListTest, HandlesStayValidAcrossInsertAndRemove)
{
    Arena arena;
    ArenaScope scope(arena);
    LinkedList<int> list;
    // The handles to 2 and 4 are kept while nodes go in around them: 2; 1 2; 1 2 4; 1 2 3 4; 0 1 2
    // 3 4.
    auto* two = list.AddLast(2);
    list.AddFirst(1);
    auto* four = list.AddLast(4);
    list.AddAfter(two, 3);
    list.AddBefore(list.First(), 0);
    EXPECT_EQ(std::vector<int>(list.begin(), list.end()), (std::vector<int>{0, 1, 2, 3, 4}));
    list.Remove(two);
    // A removed node can still be read through its handle and reports no list, so a second Remove
    // can be refused.
    EXPECT_EQ(two->List(), nullptr);
    EXPECT_EQ(std::vector<int>(list.begin(), list.end()), (std::vector<int>{0, 1, 3, 4}));
    EXPECT_EQ(list.Count(), 4u);
    EXPECT_THROW(list.Remove(two), InvalidOperationException);
    list.Remove(four);
    EXPECT_EQ(list.Last()->Value, 3);
    LinkedList<int> other;
    // A node may only serve as a position in the list it belongs to.
    EXPECT_THROW(other.AddAfter(list.First(), 7), InvalidOperationException);
}

TEST(ObjectPoolTest, ReusesReleasedObjectsUpToTheLimit)
{
    // Counts the factory's calls and numbers the objects. The limit of 1 applies to idle objects,
    // not to those handed out, so two can be out at once.
    int made = 0;
    ObjectPool<int> pool([&] { return std::make_unique<int>(++made); }, 1);
    auto a = pool.Allocate();
    auto b = pool.Allocate();
    EXPECT_EQ(made, 2);
    int* kept = a.get();
    pool.Release(std::move(a));
    pool.Release(std::move(b)); // the pool already holds one: dropped
    EXPECT_EQ(pool.IdleCount(), 1u);
    EXPECT_EQ(pool.Allocate().get(), kept);
    // The object taken in the line above was a temporary, destroyed there without a Release, so
    // the pool is empty and must make a third.
    pool.Allocate();
    EXPECT_EQ(made, 3);

    // A limit of -1 keeps every released object.
    ObjectPool<int> unlimited([] { return std::make_unique<int>(0); }, -1);
    for (int i = 0; i < 5; i++)
    {
        unlimited.Release(std::make_unique<int>(i));
    }
    EXPECT_EQ(unlimited.IdleCount(), 5u);
}

TEST(EmbeddedResourcesTest, ReadsHelperSourcesByModuleAndPath)
{
    auto text = EmbeddedResources::ReadAllText(
        "Quelmar.Graphics.Shader/CodeGen/Glsl/HelperFunctions/SwizzleAdd.glsl");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), 259u);
    // rfind with position 0 only tries the start of the text, so this is a prefix test; it also
    // shows that lines end in a bare LF.
    EXPECT_EQ(text->rfind("float Helper_SwizzleAdd(float x, float y, int mask)\n{\n", 0), 0u);
    EXPECT_EQ(text->back(), '}');

    // The part before the first slash selects the module, and the rest is the name within it.
    auto [module, name] =
        EmbeddedResources::ResolveManifestPath("Quelmar.Graphics.Shader/CodeGen/Glsl/x.glsl");
    EXPECT_EQ(module->Name, "Quelmar.Graphics.Shader");
    EXPECT_EQ(name, "CodeGen/Glsl/x.glsl");

    // A first part that names no module: the whole path in the default module.
    auto [fallback, whole] = EmbeddedResources::ResolveManifestPath("Nowhere/CodeGen/x.glsl");
    EXPECT_EQ(fallback->Name, "Quelmar.Common");
    EXPECT_EQ(whole, "Nowhere/CodeGen/x.glsl");
    EXPECT_FALSE(EmbeddedResources::ReadAllText("Nowhere/CodeGen/x.glsl").has_value());
    EXPECT_FALSE(
        EmbeddedResources::ReadAllText("Quelmar.Graphics.Shader/CodeGen/Glsl/Missing.glsl").has_value());
}

TEST(EmbeddedResourcesTest, DecodesByteOrderMarks)
{
    // The leading mark selects the encoding and is dropped from the result, which is UTF-8 in all
    // three cases.
    const unsigned char utf8[] = {0xEF, 0xBB, 0xBF, 'h', 'i'};
    const unsigned char utf16le[] = {0xFF, 0xFE, 'h', 0, 0xE9, 0};
    // The last four bytes are a surrogate pair: D83D and DE00 combine to 0x10000 + 0xF400 + 0x200
    // = 0x1F600, which takes four bytes in UTF-8.
    const unsigned char utf16be[] = {0xFE, 0xFF, 0, 'h', 0xD8, 0x3D, 0xDE, 0x00};
    EXPECT_EQ(EmbeddedResources::DecodeText(utf8), "hi");
    EXPECT_EQ(EmbeddedResources::DecodeText(utf16le), "h\xC3\xA9");
    EXPECT_EQ(EmbeddedResources::DecodeText(utf16be), "h\xF0\x9F\x98\x80");
}

} // namespace
