// Shutdown, and Streamline brought up again after it.

#include "BridgeHarness.h"

#include <memory>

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

TEST_F(BridgeTest, ShutdownBeforeTheDecisionShutsStreamlineDown)
{
    ASSERT_EQ(init(), 1);
    sdk.clear_calls();
    bridge.shutdown();
    EXPECT_EQ(sequence(sdk.calls()), std::vector<Fn>{Fn::slShutdown}) << "Streamline was left up";
    EXPECT_EQ(bridge.instance_proc(), nullptr);

    // Started anew, not a second time over a Streamline still up.
    EXPECT_EQ(init(), 1);
    EXPECT_EQ(sequence(sdk.calls()), (std::vector<Fn>{Fn::slShutdown, Fn::slInit}));
    bridge.shutdown();
    bridge.shutdown();
    EXPECT_EQ(sequence(sdk.calls()), (std::vector<Fn>{Fn::slShutdown, Fn::slInit, Fn::slShutdown}));
}

// A Streamline that refuses to shut down is still up: it stays bound, and a
// later kvnsl_init finds it up instead of starting it a second time.
TEST_F(BridgeTest, StreamlineThatRefusesToShutDownStaysUp)
{
    start(2);
    sdk.queue(Fn::slShutdown, 38);
    bridge.shutdown();
    EXPECT_EQ(sequence(sdk.calls()), std::vector<Fn>{Fn::slShutdown});
    EXPECT_EQ(log_lines(), std::vector<std::string>{"dlssg: slShutdown failed (38): Streamline stays up"});
    EXPECT_EQ(bridge.instance_proc(), sdk.address("vkGetInstanceProcAddr"));

    sdk.clear_calls();
    clear_log();
    EXPECT_EQ(init(), 1);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"dlssg: Streamline already up"});
    EXPECT_TRUE(sdk.calls().empty()) << "started again over the Streamline that is up";
    EXPECT_EQ(bridge.available(), 1);
    run_a_frame(bridge, 1, 1);
    EXPECT_EQ(sdk.calls(Fn::slDLSSGSetOptions).size(), 1u);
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

// A second kvnsl_init while Streamline is up, whatever folder it names,
// leaves the Streamline that is up as it is: no second slInit, no other
// interposer bound beside its feature functions, its folder unchanged.
struct SecondInitCase
{
    const char* what;
    const wchar_t* subfolder; // null: the test folder, which has no interposer
    friend void PrintTo(const SecondInitCase& c, std::ostream* out) { *out << c.what; }
};

class SecondInit : public BridgeTest, public testing::WithParamInterface<SecondInitCase>
{
};

TEST_P(SecondInit, KeepsTheStreamlineThatIsUp)
{
    const SecondInitCase& c = GetParam();
    std::unique_ptr<FakeSdk> other;
    if (c.subfolder != nullptr && std::wstring(c.subfolder) != L"sdk")
    {
        other = std::make_unique<FakeSdk>(c.subfolder);
        other->reset();
    }
    std::wstring folder = c.subfolder == nullptr ? test_folder() : test_folder() + L"\\" + c.subfolder;
    ASSERT_EQ(init(), 1);
    const wchar_t* streamlineFolder = sdk.calls()[0].preferences.pathToLogsAndData;
    ASSERT_EQ(bridge.available(), 1);
    // Streamline would refuse a second start.
    sdk.answer(Fn::slInit, 38);
    sdk.clear_calls();
    clear_log();

    EXPECT_EQ(bridge.init(folder.c_str(), host_log), 1);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"dlssg: Streamline already up"});
    EXPECT_TRUE(sdk.calls().empty());
    if (other != nullptr)
    {
        EXPECT_TRUE(other->calls().empty());
    }
    EXPECT_EQ(bridge.instance_proc(), sdk.address("vkGetInstanceProcAddr"));
    EXPECT_EQ(bridge.device_proc(), sdk.address("vkGetDeviceProcAddr"));
    EXPECT_EQ(std::wstring(streamlineFolder), sdk.folder());

    run_a_frame(bridge, 1, 1);
    EXPECT_EQ(sdk.calls(Fn::slDLSSGSetOptions).size(), 1u);
    EXPECT_EQ(sdk.calls(Fn::slPCLSetMarker).size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(Folders, SecondInit,
    testing::Values(SecondInitCase{"no_interposer", nullptr}, SecondInitCase{"same_interposer", L"sdk"},
        SecondInitCase{"interposer_lacking_entry_points", L"sdk-partial"},
        SecondInitCase{"another_interposer", L"sdk-minimal"}),
    [](const testing::TestParamInfo<SecondInitCase>& info) { return std::string(info.param.what); });

// Streamline holds the bridge's log callback and folder while it is up: a
// host that unloads the bridge without kvnsl_shutdown must not unmap them.
TEST(BridgeUnload, StaysLoadedWhileStreamlineIsUp)
{
    FakeSdk sdk(L"sdk");
    sdk.reset();
    clear_log();
    const std::wstring path = test_folder() + L"\\korvane_dlssg.dll";
    HMODULE host = LoadLibraryW(path.c_str());
    ASSERT_NE(host, nullptr);
    auto init = reinterpret_cast<decltype(&kvnsl_init)>(reinterpret_cast<void (*)()>(GetProcAddress(host, "kvnsl_init")));
    auto shutdown
        = reinterpret_cast<decltype(&kvnsl_shutdown)>(reinterpret_cast<void (*)()>(GetProcAddress(host, "kvnsl_shutdown")));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(shutdown, nullptr);
    ASSERT_EQ(init(sdk.folder().c_str(), host_log), 1);
    const wchar_t* streamlineFolder = sdk.calls()[0].preferences.pathToLogsAndData;

    FreeLibrary(host);
    // Checked before Streamline logs, so a fault fails here rather than
    // crashing in freed code.
    ASSERT_NE(GetModuleHandleW(path.c_str()), nullptr) << "unloaded while Streamline holds its log callback";
    EXPECT_EQ(std::wstring(streamlineFolder), sdk.folder());
    clear_log();
    sdk.log(1, 1, 2, "still heard");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"dlssg: streamline error: still heard 0.0"});

    // Once the host shuts Streamline down, unloading unloads.
    host = LoadLibraryW(path.c_str());
    ASSERT_NE(host, nullptr);
    shutdown();
    EXPECT_EQ(sequence(sdk.calls(Fn::slShutdown)), std::vector<Fn>{Fn::slShutdown});
    FreeLibrary(host);
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

// An interposer without slShutdown can never be told to let go of the log
// callback: the bridge stays loaded for good once Streamline is up through it.
TEST(BridgeUnload, StaysLoadedForGoodWithoutSlShutdown)
{
    FakeSdk minimal(L"sdk-minimal");
    minimal.reset();
    clear_log();
    const std::wstring path = bridge_copy(L"korvane_dlssg-no-shutdown.dll");
    {
        // Shut down and let go as a host would.
        Bridge bridge(path, Bridge::Unload::Never);
        ASSERT_EQ(bridge.init(minimal.folder().c_str(), host_log), 1);
    }
    // Checked before Streamline logs, so a fault fails here rather than
    // crashing in freed code.
    ASSERT_NE(GetModuleHandleW(path.c_str()), nullptr) << "unloaded while Streamline holds its log callback";
    clear_log();
    minimal.log(1, 1, 2, "still heard");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"dlssg: streamline error: still heard 0.0"});
}
