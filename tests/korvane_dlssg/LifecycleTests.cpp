// Shutdown, and Streamline brought up again after it.

#include "BridgeHarness.h"

using namespace dlssg_test;
using fake::Fn;

namespace
{

void run_a_frame(Bridge& bridge, std::int32_t framesToGenerate, std::uint32_t frameIndex)
{
    ResourceRecord image{1, 2, 3, 64, 64, 5, 6};
    CameraRecord camera{};
    bridge.frame(nullptr, &image, &image, nullptr, &camera, 64, 64, framesToGenerate, frameIndex);
    bridge.sleep(frameIndex, 1);
    bridge.submit_end(frameIndex);
    bridge.present_marker(0, frameIndex);
    bridge.present_marker(1, frameIndex);
    bridge.reflex(1);
}

} // namespace

TEST_F(BridgeTest, ShutdownLeavesEveryPerFrameCallHarmless)
{
    start(2);
    run_a_frame(bridge, 1, 1);
    sdk.clear_calls();
    clear_log();

    bridge.shutdown();
    EXPECT_EQ(sequence(sdk.calls()), std::vector<Fn>{Fn::slShutdown});
    EXPECT_EQ(bridge.instance_proc(), nullptr);
    EXPECT_EQ(bridge.device_proc(), nullptr);
    EXPECT_EQ(bridge.frames_max(), 0u);

    sdk.clear_calls();
    run_a_frame(bridge, 1, 2);
    bridge.shutdown();
    EXPECT_TRUE(sdk.calls().empty()) << "nothing of a shut-down Streamline may be called";
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(BridgeTest, ShutdownBeforeTheDecisionDoesNotCallStreamline)
{
    ASSERT_EQ(init(), 1);
    sdk.clear_calls();
    bridge.shutdown();
    EXPECT_TRUE(sdk.calls().empty());
    EXPECT_EQ(bridge.instance_proc(), nullptr);
}

TEST_F(BridgeTest, StreamlineComesBackAfterShutdownAndInit)
{
    start(2);
    run_a_frame(bridge, 1, 1);
    std::uint64_t shownBefore = bridge.shown();
    bridge.shutdown();

    sdk.clear_calls();
    clear_log();
    EXPECT_EQ(init(), 1);
    EXPECT_EQ(bridge.available(), 1);
    EXPECT_EQ(bridge.frames_max(), 2u);
    EXPECT_EQ(bridge.instance_proc(), sdk.address("vkGetInstanceProcAddr"));
    EXPECT_EQ(sdk.calls(Fn::slGetFeatureFunction).size(), 5u);

    // The count applied before the shutdown is not taken for applied now.
    sdk.clear_calls();
    run_a_frame(bridge, 1, 2);
    EXPECT_EQ(sdk.calls(Fn::slDLSSGSetOptions).size(), 1u);
    EXPECT_EQ(sdk.calls(Fn::slReflexSleep).size(), 1u);
    EXPECT_EQ(sdk.calls(Fn::slPCLSetMarker).size(), 6u);
    EXPECT_EQ(bridge.shown(), shownBefore) << "the fake reports no presented frames";
    EXPECT_EQ(log_lines(),
        (std::vector<std::string>{"dlssg: Streamline up", "dlssg: DLSS Frame Generation available, up to 3x",
            "dlssg: frame generation on, 2x (1 generated per rendered frame) (0), output 64x64",
            "dlssg: Reflex low-latency mode on (0)"}));
}

TEST_F(BridgeTest, AnotherInitDoesNotReopenTheDecision)
{
    sdk.loaded(0);
    ASSERT_EQ(init(), 1);
    EXPECT_EQ(bridge.available(), 0);

    sdk.loaded(1);
    EXPECT_EQ(init(), 1);
    sdk.clear_calls();
    EXPECT_EQ(bridge.available(), 0);
    EXPECT_TRUE(sdk.calls().empty());
}

TEST_F(BridgeTest, AnotherInitKeepsTheFeatureFunctions)
{
    start(1);
    EXPECT_EQ(init(), 1);
    sdk.clear_calls();
    run_a_frame(bridge, 1, 1);
    EXPECT_EQ(sdk.calls(Fn::slDLSSGSetOptions).size(), 1u);
    EXPECT_EQ(sdk.calls(Fn::slPCLSetMarker).size(), 6u);
}

TEST_F(BridgeTest, FailedSecondInitKeepsStreamlineBound)
{
    start(1);
    // The host points at a folder without the interposer, or Streamline
    // refuses a second start: what is up stays up.
    std::wstring empty = test_folder();
    EXPECT_EQ(bridge.init(empty.c_str(), host_log), 0);
    sdk.answer(Fn::slInit, 23);
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(bridge.instance_proc(), sdk.address("vkGetInstanceProcAddr"));
    sdk.clear_calls();
    run_a_frame(bridge, 1, 1);
    EXPECT_EQ(sdk.calls(Fn::slDLSSGSetOptions).size(), 1u);
}
