/*
 * Emits an empty program, checks its dump, then runs it.
 */
#include "support/EmitterHarness.h"

#include <gtest/gtest.h>

namespace
{

TEST(EmitterHarnessTest, AnEmptyComputeProgramEmitsItsBlockLabel)
{
    KorvaneTest::EmitterHarness harness;
    harness.Emit({});
    // With position 0, rfind can match only at the start: a prefix test.
    EXPECT_EQ(harness.Dump().rfind("L0 = MarkLabel\n", 0), 0u);
    harness.Run();
    EXPECT_EQ(harness.Interpreter.UndefinedReads(), 0);
}

} // namespace
