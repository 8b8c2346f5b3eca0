#include "support/EmitterHarness.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace KorvaneTest;
using namespace Quelmar::Graphics::Shader;
using Quelmar::Graphics::Shader::Instructions::ConstU;
using Quelmar::Graphics::Shader::Instructions::InstEmitHelper;

namespace
{

TEST(EmitHelperTest, SetDestWritesBothWordsOrNotesTheLostOne)
{
    constexpr std::uint32_t Low = 0x89ABCDEF;
    constexpr std::uint32_t High = 0x01234567;
    constexpr std::uint32_t Untouched = 0xDEADBEEF;
    constexpr std::uint32_t RZ = 255;

    struct Case
    {
        std::uint32_t Rd;
        bool IsFP64;
        // R4, R5 and R6 afterwards.
        std::uint32_t R4, R5, R6;
        std::vector<std::string> Notes;
    };
    const Case cases[] = {
        {4, true, Low, High, Untouched, {}},
        // R5 | 1 is R5 again: the high word overwrites the low one, which
        // is lost, and a note says so.
        {5, true, Untouched, High, Untouched,
         {"Double-precision result written to odd register R5: its low word is lost."}},
        // RZ discards the result; nothing of the program's state is lost.
        {RZ, true, Untouched, Untouched, Untouched, {}},
        // A 32-bit result goes to any register whole.
        {5, false, Untouched, Low, Untouched, {}},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE("R" + std::to_string(test.Rd) + (test.IsFP64 ? " FP64" : " 32-bit"));
        EmitterHarness harness;
        harness.Emit({});
        harness.Accessor.Notes.clear();

        Translation::EmitterContext context;
        context.TranslatorContext = &harness.Context();
        auto* value = test.IsFP64 ? Translation::PackDouble2x32(context, ConstU(Low), ConstU(High)) : ConstU(Low);
        InstEmitHelper::SetDest(context, value, test.Rd, test.IsFP64);

        for (std::int32_t r = 4; r <= 6; r++)
        {
            harness.Interpreter.SetGpr(r, Untouched);
        }
        harness.Interpreter.RunOperations(context.Operations());
        EXPECT_EQ(harness.Interpreter.Gpr(4), test.R4);
        EXPECT_EQ(harness.Interpreter.Gpr(5), test.R5);
        EXPECT_EQ(harness.Interpreter.Gpr(6), test.R6);
        EXPECT_EQ(harness.Accessor.Notes, test.Notes);
    }
}

} // namespace
