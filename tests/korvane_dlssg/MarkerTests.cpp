// The latency markers, the present statistics, Reflex sleep and Reflex mode.

#include "BridgeHarness.h"

#include <utility>

using namespace dlssg_test;
using fake::Fn;

namespace
{

// The result code the tests hand to the fake to make a call fail; the bridge prints it in
// parentheses, as in "(25)" in the last test here.
constexpr sl::Result kInvalidParameter = 25;

// (marker, index of the token it was set with) of each marker call.
std::vector<std::pair<std::uint32_t, std::uint32_t>> markers(const std::vector<fake::Call>& calls)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> set;
    // The fake keeps the marker number in the field `feature`, the same one that holds the feature
    // id in a recorded support query.
    for (const fake::Call& call : calls)
        set.emplace_back(call.feature, call.frameIndex);
    return set;
}

// Picks out the log lines that contain the text, in logged order, so a test can ignore whatever
// else the bridge logged.
std::vector<std::string> lines_containing(const char* text)
{
    std::vector<std::string> matching;
    for (const std::string& line : log_lines())
    {
        if (line.find(text) != std::string::npos)
            matching.push_back(line);
    }
    return matching;
}

} // namespace

TEST_F(BridgeTest, PresentMarkersAndTheShownTotal)
{
    start(1);
    // Status 0, 2 frames presented, at most 1 generated: the numbers the fake reports to the state
    // queries below.
    sdk.state(0, 2, 1);
    bridge.present_marker(0, 9);
    // The start of a present takes a token and sets its marker, but doesn't query the state; that
    // follows the end marker only.
    EXPECT_EQ(sequence(sdk.calls()), (std::vector<Fn>{Fn::slGetNewFrameToken, Fn::slPCLSetMarker}));
    bridge.present_marker(1, 9);
    bridge.present_marker(1, 10);

    std::vector<fake::Call> calls = sdk.calls();
    EXPECT_EQ(sequence(calls),
        (std::vector<Fn>{Fn::slGetNewFrameToken, Fn::slPCLSetMarker, Fn::slGetNewFrameToken, Fn::slPCLSetMarker,
            Fn::slDLSSGGetState, Fn::slGetNewFrameToken, Fn::slPCLSetMarker, Fn::slDLSSGGetState}));
    // A present's start is marker 4 and its end marker 5, each set with the token of the frame
    // index passed in.
    EXPECT_EQ(markers(sdk.calls(Fn::slPCLSetMarker)),
        (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4, 9}, {5, 9}, {5, 10}}));
    // Calls 0 and 1 belong to the start of frame 9, 2 to 4 to its end, so 4 is the first state
    // query.
    const fake::Call& state = calls[4];
    expect_viewport0(state.viewport);
    expect_header(state.dlssgState.base, kDLSSGStateBytes, 4);
    EXPECT_FALSE(state.optionsGiven);
    // Two ends of a present at 2 frames each make 4; the start adds nothing.
    EXPECT_EQ(bridge.shown(), 4u);
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(BridgeTest, PresentWithoutTokenOrStateCountsNothingShown)
{
    start(1);
    sdk.state(0, 2, 1);
    // A queued result is used up by one call, so frame 3 gets no token while frame 4 below gets
    // one.
    sdk.queue(Fn::slGetNewFrameToken, kInvalidParameter);
    bridge.present_marker(1, 3);
    // Without a token the bridge sets no marker and doesn't ask for the state either.
    EXPECT_EQ(sequence(sdk.calls()), std::vector<Fn>{Fn::slGetNewFrameToken});

    // The fake still writes the state when the query fails.
    sdk.answer(Fn::slDLSSGGetState, kInvalidParameter);
    // If the bridge read the state of a failed query, the total would rise by 2 and the most
    // frames to 3.
    sdk.state(0, 2, 3);
    bridge.present_marker(1, 4);
    bridge.present_marker(0, 0);
    EXPECT_EQ(bridge.shown(), 0u);
    EXPECT_EQ(bridge.frames_max(), 1u);
    // The one marker is frame 4's: it is set before the state query that fails.
    EXPECT_EQ(sdk.calls(Fn::slPCLSetMarker).size(), 1u) << "frame index 0 has no token";
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(BridgeTest, TheMostFramesFollowTheDriver)
{
    start(1);
    sdk.state(0, 2, 3);
    bridge.present_marker(1, 1);
    EXPECT_EQ(bridge.frames_max(), 3u);
    bridge.present_marker(1, 2);
    sdk.state(0, 2, 0); // not reported: keeps the last value
    bridge.present_marker(1, 3);
    EXPECT_EQ(bridge.frames_max(), 3u);
    // 3 generated frames and the rendered one make 4x. The second present reports the same 3 and
    // logs nothing more.
    EXPECT_EQ(log_lines(), std::vector<std::string>{"dlssg: up to 4x on this GPU and driver"});

    // The next frame's count is clamped to the new most.
    clear_log();
    ResourceRecord image{1, 2, 3, 4, 5, 6, 7};
    CameraRecord camera{};
    // Asks for 5 generated frames; the driver's 3 wins, hence 4x in the line below.
    EXPECT_EQ(bridge.frame(nullptr, &image, &image, nullptr, &camera, 100, 100, 5, 4), 1);
    EXPECT_EQ(log_lines(), std::vector<std::string>{
        "dlssg: frame generation on, 4x (3 generated per rendered frame) (0), output 100x100"});
}

TEST_F(BridgeTest, StatisticsAtThe600thPresentAndEvery3600th)
{
    start(1);
    sdk.state(0x02, 2, 1);
    // One present past 7200 shows that no extra line follows; the list below also rules out
    // repeats at multiples of 600, such as 1200.
    for (std::uint32_t present = 1; present <= 7201; ++present)
    {
        bridge.present_marker(1, present);
        // Drops the recorded calls so they don't pile up over thousands of presents; the log is
        // kept for the check below.
        sdk.clear_calls();
    }
    EXPECT_EQ(lines_containing("frames,"),
        (std::vector<std::string>{"dlssg: 600 frames, 2 presented per frame, status 2",
            "dlssg: 3600 frames, 2 presented per frame, status 2",
            "dlssg: 7200 frames, 2 presented per frame, status 2"}));
    // Presents that log no statistics count too: 2 * 7201 = 14402.
    EXPECT_EQ(bridge.shown(), 2u * 7201u);
}

TEST_F(BridgeTest, SleepThenThreeMarkers)
{
    start(1);
    bridge.sleep(12, 1);
    // The sleep comes before the markers and has a token of its own; the three markers share a
    // second one.
    EXPECT_EQ(sequence(sdk.calls()),
        (std::vector<Fn>{Fn::slGetNewFrameToken, Fn::slReflexSleep, Fn::slGetNewFrameToken, Fn::slPCLSetMarker,
            Fn::slPCLSetMarker, Fn::slPCLSetMarker}));
    EXPECT_EQ(sdk.calls(Fn::slReflexSleep)[0].frameIndex, 12u);
    EXPECT_EQ(markers(sdk.calls(Fn::slPCLSetMarker)),
        (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 12}, {1, 12}, {2, 12}}));

    sdk.clear_calls();
    // A second argument of 0 leaves out the sleep, not the markers.
    bridge.sleep(13, 0);
    EXPECT_TRUE(sdk.calls(Fn::slReflexSleep).empty());
    EXPECT_EQ(sdk.calls(Fn::slPCLSetMarker).size(), 3u);

    sdk.clear_calls();
    // Frame index 0 stops before a token is even requested.
    bridge.sleep(0, 1);
    EXPECT_TRUE(sdk.calls().empty());
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(BridgeTest, SleepWithoutOneOfItsTokens)
{
    start(1);
    // No token for the sleep: the markers still go.
    sdk.queue(Fn::slGetNewFrameToken, kInvalidParameter);
    bridge.sleep(5, 1);
    EXPECT_TRUE(sdk.calls(Fn::slReflexSleep).empty());
    EXPECT_EQ(sdk.calls(Fn::slPCLSetMarker).size(), 3u);

    // No token for the markers: the sleep still happens.
    sdk.clear_calls();
    // Queued results are used in order: success for the sleep's token, then the failure for the
    // markers' token.
    sdk.queue(Fn::slGetNewFrameToken, sl::eOk);
    sdk.queue(Fn::slGetNewFrameToken, kInvalidParameter);
    bridge.sleep(6, 1);
    EXPECT_EQ(sdk.calls(Fn::slReflexSleep).size(), 1u);
    EXPECT_TRUE(sdk.calls(Fn::slPCLSetMarker).empty());
}

TEST_F(BridgeTest, SubmitEndMarker)
{
    start(1);
    bridge.submit_end(21);
    EXPECT_EQ(markers(sdk.calls(Fn::slPCLSetMarker)), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 21}}));
    sdk.clear_calls();
    sdk.queue(Fn::slGetNewFrameToken, kInvalidParameter);
    bridge.submit_end(22);
    // Neither a refused token nor frame index 0 may lead to a marker.
    bridge.submit_end(0);
    EXPECT_TRUE(sdk.calls(Fn::slPCLSetMarker).empty());
}

TEST_F(BridgeTest, ReflexModes)
{
    start(1);
    struct Case
    {
        std::int32_t mode;
        std::int32_t reflexMode;
        const char* line;
    };
    // Modes outside 0 to 2 are taken as plain on. Five cases stay below the eight calls that get a
    // log line.
    const Case cases[] = {
        {0, 0, "dlssg: Reflex low-latency mode off (0)"},
        {1, 1, "dlssg: Reflex low-latency mode on (0)"},
        {2, 2, "dlssg: Reflex low-latency mode on with boost (0)"},
        {3, 1, "dlssg: Reflex low-latency mode on (0)"},
        {-1, 1, "dlssg: Reflex low-latency mode on (0)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        sdk.clear_calls();
        clear_log();
        bridge.reflex(c.mode);
        std::vector<fake::Call> calls = sdk.calls(Fn::slReflexSetOptions);
        // The last case asks for the mode already set by the one before it, and the options are
        // still sent again.
        ASSERT_EQ(calls.size(), 1u);
        const sl::ReflexOptions& options = calls[0].reflexOptions;
        expect_header(options.base, kReflexOptionsBytes, 1);
        EXPECT_EQ(options.mode, c.reflexMode);
        EXPECT_EQ(options.frameLimitUs, 0u);
        EXPECT_FALSE(options.useMarkersToOptimize);
        EXPECT_EQ(options.virtualKey, 0u);
        EXPECT_EQ(options.idThread, 0u);
        EXPECT_EQ(log_lines(), std::vector<std::string>{c.line});
    }
}

TEST_F(BridgeTest, ReflexLogsItsFirstEightCalls)
{
    start(1);
    sdk.answer(Fn::slReflexSetOptions, kInvalidParameter);
    for (int call = 0; call < 10; ++call)
        bridge.reflex(2);
    // The limit of eight holds for the log only: all ten calls reach Streamline, and failed ones
    // use up the lines as well.
    EXPECT_EQ(sdk.calls(Fn::slReflexSetOptions).size(), 10u);
    EXPECT_EQ(log_lines(), std::vector<std::string>(8, "dlssg: Reflex low-latency mode on with boost (25)"));
}
