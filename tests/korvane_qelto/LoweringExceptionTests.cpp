/*
 * Throws a RegisterPressureException and catches it through a reference to LoweringException, so
 * KindName must answer for the thrown type and the message must survive; temporaries check another
 * specific kind and the general one.
 */
#include "korvane_qelto/AmpereLowering.h"

#include <gtest/gtest.h>

using korvane_qelto::AmpereLowering;

namespace
{

TEST(LoweringExceptionTest, SpecificFailuresAreLoweringFailuresWithTheirOwnKind)
{
    try
    {
        throw AmpereLowering::RegisterPressureException("no registers left");
    }
    catch (const AmpereLowering::LoweringException& e)
    {
        EXPECT_STREQ(e.KindName(), "RegisterPressureException");
        EXPECT_EQ(e.Message(), "no registers left");
    }
    EXPECT_STREQ(AmpereLowering::UrPoolException("x").KindName(), "UrPoolException");
    EXPECT_STREQ(AmpereLowering::LoweringException("x").KindName(), "LoweringException");
}

} // namespace
