// The recursion check run on every module before it is written.
#include "TestModules.h"

#include "korvane_qelto/MeshSpirv.h"

#include "Quelmar.Common/Exception.h"
#include "support/SpirvTools.h"

#include <gtest/gtest.h>

namespace
{

using korvane_qelto::MeshSpirv;
using KorvaneTest::CallGraphWords;

// Expected is the id of the function that a call leads back to while that function is still on the
// current call path, or -1 without a cycle. The two cases with functions 3 and 4 hold the same
// cycle and differ in order, so the answer depends on which comes first: 3, 4 gives 3 and 4, 3
// gives 4.
TEST(CallCycleTest, FirstBackEdgeTarget)
{
    struct Case
    {
        const char* Name;
        std::vector<std::uint32_t> Functions;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> Calls;
        std::int64_t Expected;
    };
    const Case cases[] = {
        {"no calls", {1, 2}, {}, -1},
        {"self call", {5}, {{5, 5}}, 5},
        {"3 defined first", {3, 4}, {{3, 4}, {4, 3}}, 3},
        {"4 defined first", {4, 3}, {{4, 3}, {3, 4}}, 4},
        {"diamond without cycle", {1, 2, 3, 4}, {{1, 2}, {1, 3}, {2, 4}, {3, 4}}, -1},
        {"repeated calls", {1, 2}, {{1, 2}, {1, 2}}, -1},
        {"cycle below a done branch", {1, 2, 3, 4}, {{1, 2}, {1, 3}, {3, 4}, {4, 3}}, 3},
        {"callee never defined", {1}, {{1, 9}}, -1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(MeshSpirv::CallCycle(CallGraphWords(c.Functions, c.Calls)), c.Expected) << c.Name;
    }
}

TEST(CallCycleTest, DeepChainsDoNotExhaustTheStack)
{
    std::vector<std::uint32_t> functions;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
    // Function 50000 calls 50001, which is never defined, so the chain ends there without a cycle.
    for (std::uint32_t id = 1; id <= 50000; id++)
    {
        functions.push_back(id);
        calls.emplace_back(id, id + 1);
    }
    EXPECT_EQ(MeshSpirv::CallCycle(CallGraphWords(functions, calls)), -1);
    // Turning the last call back to function 1 closes a cycle through all 50000 functions.
    calls.back().second = 1;
    EXPECT_EQ(MeshSpirv::CallCycle(CallGraphWords(functions, calls)), 1);
}

TEST(CallCycleTest, ValidModulesPass)
{
    std::vector<std::uint8_t> module = KorvaneTest::ComputeModule();
    ASSERT_EQ(KorvaneTest::ValidateSpirv(module), "");
    EXPECT_EQ(MeshSpirv::CallCycle(module), -1);
}

TEST(CallCycleTest, TruncatedModules)
{
    std::vector<std::uint8_t> words = CallGraphWords({5}, {{5, 5}});
    // A trailing part word is ignored; a zero word count ends the scan.
    std::vector<std::uint8_t> tail = words;
    tail.push_back(0xAB);
    EXPECT_EQ(MeshSpirv::CallCycle(tail), 5);
    std::vector<std::uint8_t> stopped = words;
    // Bytes 20 to 23 are the first instruction word after the five-word header, so the scan stops
    // before it meets the self call.
    std::fill(stopped.begin() + 20, stopped.begin() + 24, 0);
    EXPECT_EQ(MeshSpirv::CallCycle(stopped), -1);
    // Twelve bytes are shorter than the 20-byte header.
    EXPECT_EQ(MeshSpirv::CallCycle(std::vector<std::uint8_t>(12)), -1);

    // OpFunction cut off before its result id.
    std::vector<std::uint8_t> cut(words.begin(), words.begin() + 28);
    EXPECT_THROW(MeshSpirv::CallCycle(cut), Quelmar::Common::FormatException);
    // An OpFunctionCall whose word count leaves out the callee.
    std::vector<std::uint8_t> shortCall = words;
    std::size_t call = 4 * (5 + 5 + 2);
    // Byte 48 holds the low opcode byte, 57 for OpFunctionCall; this guards the offset against a
    // changed layout.
    ASSERT_EQ(shortCall[call], 57);
    // The word count sits in the upper half of the word; 3 covers opcode, result type and result
    // id, while the callee is the fourth word.
    shortCall[call + 2] = 3;
    EXPECT_THROW(MeshSpirv::CallCycle(shortCall), Quelmar::Common::FormatException);
}

} // namespace
