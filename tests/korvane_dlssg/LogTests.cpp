// The log path: Streamline's own messages (from its threads), the cut of
// long lines, and the answer of the adapter support query.

#include "BridgeHarness.h"

#include <set>
#include <thread>

using namespace dlssg_test;
using fake::Fn;

TEST_F(BridgeTest, StreamlineMessagesByType)
{
    ASSERT_EQ(init(), 1);
    clear_log();
    sdk.log(1, 1, 0, "info");
    sdk.log(1, 1, 1, "careful");
    sdk.log(1, 1, 2, "broken");
    sdk.log(1, 1, 7, "odd");
    EXPECT_EQ(log_lines(),
        (std::vector<std::string>{"dlssg: streamline warning: careful 0.0", "dlssg: streamline error: broken 0.0",
            "dlssg: streamline warning: odd 0.0"}));
}

TEST_F(BridgeTest, LongLinesAreCutTo511Characters)
{
    ASSERT_EQ(init(), 1);
    clear_log();
    std::string text(1000, 'x');
    sdk.log(1, 1, 2, text.c_str());
    std::string prefix = "dlssg: streamline error: ";
    EXPECT_EQ(log_lines(), std::vector<std::string>{prefix + std::string(511 - prefix.size(), 'x')});
}

TEST_F(BridgeTest, WithoutACallbackNothingIsLogged)
{
    EXPECT_EQ(bridge.init(sdk.folder().c_str(), nullptr), 1);
    sdk.log(2, 5, 2, "unheard");
    EXPECT_EQ(bridge.available(), 1);
    bridge.reflex(1);
    EXPECT_TRUE(log_lines().empty());
}

// Streamline logs from threads of its own while the host's thread logs too.
// Every line must arrive whole, one at a time, and the cap of 200 must hold
// exactly however the threads interleave. Interleavings vary, so the race
// runs a few times, each with the bridge loaded afresh.
TEST(BridgeLogRace, StreamlineThreadsLogSafelyAndUpToTheCap)
{
    constexpr std::uint32_t kThreads = 4;
    constexpr std::uint32_t kPerThread = 150;
    constexpr std::uint32_t kHostFrames = 2000;
    constexpr int kRounds = 5;
    const std::string text = "a message of some length from the log thread";
    std::set<std::string> possible = {
        "dlssg: frame generation on, 2x (1 generated per rendered frame) (0), output 64x64",
        "dlssg: frame generation off (0), output 64x64"};
    for (std::uint32_t thread = 0; thread < kThreads; ++thread)
    {
        for (std::uint32_t line = 0; line < kPerThread; ++line)
            possible.insert("dlssg: streamline warning: " + text + " " + std::to_string(thread) + "." + std::to_string(line));
    }

    FakeSdk sdk(L"sdk");
    for (int round = 0; round < kRounds && !testing::Test::HasFailure(); ++round)
    {
        SCOPED_TRACE(round);
        sdk.reset();
        Bridge bridge;
        ASSERT_EQ(bridge.init(sdk.folder().c_str(), host_log), 1);
        ASSERT_EQ(bridge.available(), 1);
        clear_log();

        std::thread host([&] {
            ResourceRecord image{1, 2, 3, 64, 64, 5, 6};
            CameraRecord camera{};
            for (std::uint32_t frame = 1; frame <= kHostFrames; ++frame)
                bridge.frame(nullptr, &image, &image, nullptr, &camera, 64, 64, static_cast<std::int32_t>(frame % 2), frame);
        });
        sdk.log(kThreads, kPerThread, 1, text.c_str());
        host.join();

        // Each Streamline message is sent once, so a line seen twice was
        // overwritten by another thread's before it reached the host.
        std::vector<std::string> lines = log_lines();
        std::set<std::string> fromStreamline;
        for (const std::string& line : lines)
        {
            EXPECT_TRUE(possible.count(line) == 1) << "garbled: " << line;
            if (line.rfind("dlssg: streamline", 0) == 0)
            {
                EXPECT_TRUE(fromStreamline.insert(line).second) << "twice: " << line;
            }
        }
        EXPECT_EQ(fromStreamline.size(), 200u);
        EXPECT_EQ(lines.size(), 200u + kHostFrames);
        EXPECT_FALSE(log_calls_overlapped()) << "two threads were in the host's callback at once";
    }
}

// The support query's answer by name, for the first and last codes and
// codes outside the table.
TEST_F(BridgeTest, SupportCheckNamesTheResult)
{
    ASSERT_EQ(init(), 1);
    const std::pair<sl::Result, const char*> cases[] = {
        {0, "Result::eOk (0)"},
        {21, "Result::eErrorNotInitialized (21)"},
        {32, "Result::eErrorFeatureNotSupported (32)"},
        {39, "Result::eWarnOutOfVRAM (39)"},
        {40, "Unknown (40)"},
        {-1, "Unknown (-1)"},
    };
    void* const physicalDevice = reinterpret_cast<void*>(0xD1CE);
    for (auto [result, text] : cases)
    {
        SCOPED_TRACE(result);
        sdk.clear_calls();
        clear_log();
        sdk.answer(Fn::slIsFeatureSupported, result);
        bridge.log_unavailable(physicalDevice);
        EXPECT_EQ(log_lines(),
            std::vector<std::string>{std::string("dlssg: Streamline's support check for frame generation: ") + text});
        std::vector<fake::Call> calls = sdk.calls();
        ASSERT_EQ(sequence(calls), std::vector<Fn>{Fn::slIsFeatureSupported});
        EXPECT_EQ(calls[0].feature, 1000u);
        const sl::AdapterInfo& adapter = calls[0].adapterInfo;
        expect_header(adapter.base, kAdapterInfoBytes, 1);
        EXPECT_EQ(adapter.deviceLUID, nullptr);
        EXPECT_EQ(adapter.deviceLUIDSizeInBytes, 0u);
        EXPECT_EQ(adapter.vkPhysicalDevice, physicalDevice);
    }
}
