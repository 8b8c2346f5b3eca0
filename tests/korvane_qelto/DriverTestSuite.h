#pragma once

#include "VulkanPipelineHarness.h"

#include <gtest/gtest.h>

#include <string>

namespace KorvaneTest
{

// A test suite that starts the CPU Vulkan driver once for all its tests.
// `harness_` is null where the driver cannot start, `whyNot_` then says
// why; each suite decides what its tests do without a driver.
template <typename Base = ::testing::Test> class DriverTestSuite : public Base
{
protected:
    static void SetUpTestSuite() { harness_ = VulkanPipelineHarness::Start(whyNot_).release(); }
    static void TearDownTestSuite()
    {
        delete harness_;
        harness_ = nullptr;
    }

    static inline VulkanPipelineHarness* harness_ = nullptr;
    static inline std::string whyNot_;
};

// The same, for suites whose every test needs the driver: without one they
// are skipped, saying why.
template <typename Base = ::testing::Test> class DriverOnlyTestSuite : public DriverTestSuite<Base>
{
protected:
    void SetUp() override
    {
        if (DriverTestSuite<Base>::harness_ == nullptr)
        {
            GTEST_SKIP() << "The CPU Vulkan driver (lavapipe) cannot start here: " << DriverTestSuite<Base>::whyNot_;
        }
    }
};

} // namespace KorvaneTest
