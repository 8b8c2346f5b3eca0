#include "AmpereLoweringTestSupport.h"

#include <gtest/gtest.h>

using namespace AmpereTest;

namespace
{

// Compiler output whose every instruction has a handler: each program lowers
// without spilling, and every word of the image decodes with our opcode
// table.
TEST(LoweringCorpusTest, ProgramsOfTheLoweredInstructionsLower)
{
    const char* const names[] = {"bit_count",     "call_noinline",  "compare_select", "convert_fi",
                                 "convert_width", "float_arith",    "float_special",  "funnel",
                                 "int_arith",     "ldst_widths",    "local_array",    "logic_shift",
                                 "loop_sum",      "matmul_tile",    "minmax_abs",     "predicated",
                                 "saxpy",         "shared_reverse", "vec_add",        "wide_mul"};
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        const std::vector<std::uint8_t> code = LoadSm86(name);
        std::int32_t localMemory = -1;
        std::vector<std::uint8_t> image;
        try
        {
            image = AmpereLowering::Lower(code, static_cast<std::int32_t>(code.size()), false, localMemory,
                                          nullptr, nullptr, 0);
        }
        catch (const AmpereLowering::LoweringException& e)
        {
            ADD_FAILURE() << e.Message();
            continue;
        }
        EXPECT_EQ(localMemory, 0);
        const std::vector<std::uint64_t> words = ImageWords(image, 0);
        ASSERT_FALSE(words.empty());
        EXPECT_TRUE(AllDecode(words));
        EXPECT_EQ(words.back(), 0xe30000000007000fu) << "the image ends in EXIT";
    }
}

} // namespace
