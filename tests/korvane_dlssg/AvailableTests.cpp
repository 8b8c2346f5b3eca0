// kvnsl_available: the one decision on frame generation, the feature
// functions it binds, and the most frames per rendered frame.

#include "BridgeHarness.h"

using namespace dlssg_test;
using fake::Fn;

namespace
{

// The same number the fake gives on its own when a function is asked for under a feature that is
// not its own, so a scripted failure looks like that mismatch.
constexpr sl::Result kFeatureMissing = 31;

// One slGetFeatureFunction request. The defaulted equality lets whole vectors be compared, so a
// test checks the order and count of the lookups as well as their contents.
struct Lookup
{
    std::uint32_t feature;
    std::string name;
    bool operator==(const Lookup&) const = default;
};

// Expects calls already filtered to slGetFeatureFunction: the fake zeroes each record, so any
// other call would show up here with an empty function name.
std::vector<Lookup> lookups(const std::vector<fake::Call>& calls)
{
    std::vector<Lookup> asked;
    for (const fake::Call& call : calls)
        asked.push_back({call.feature, call.functionName});
    return asked;
}

} // namespace

TEST_F(BridgeTest, AvailableBindsTheFeatureFunctionsAndAsksTheMost)
{
    // The 2 is the count of generated frames. Together with the rendered one it makes the "up to
    // 3x" of the log line, while frames_max() returns the bare 2.
    sdk.state(0, 0, 2);
    ASSERT_EQ(init(), 1);
    // Drops what init() recorded, so that calls[0] below is the first call available() makes.
    sdk.clear_calls();
    clear_log();

    EXPECT_EQ(bridge.available(), 1);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"dlssg: DLSS Frame Generation available, up to 3x"});
    EXPECT_EQ(bridge.frames_max(), 2u);

    std::vector<fake::Call> calls = sdk.calls();
    // The order matters: the loaded query decides whether the DLSS-G functions are looked up at
    // all, and slDLSSGGetState can be called only after its address has been fetched.
    EXPECT_EQ(sequence(calls),
        (std::vector<Fn>{Fn::slIsFeatureLoaded, Fn::slGetFeatureFunction, Fn::slGetFeatureFunction,
            Fn::slGetFeatureFunction, Fn::slGetFeatureFunction, Fn::slGetFeatureFunction, Fn::slDLSSGGetState}));
    EXPECT_EQ(calls[0].feature, 1000u);
    EXPECT_EQ(lookups(sdk.calls(Fn::slGetFeatureFunction)),
        (std::vector<Lookup>{{1000, "slDLSSGSetOptions"}, {1000, "slDLSSGGetState"}, {4, "slPCLSetMarker"},
            {3, "slReflexSetOptions"}, {3, "slReflexSleep"}}));
    // The fake copies the state before it writes its answers, so this is the structure just as the
    // bridge filled it in.
    const fake::Call& state = calls.back();
    expect_viewport0(state.viewport);
    expect_header(state.dlssgState.base, kDLSSGStateBytes, 4);
    EXPECT_FALSE(state.optionsGiven);

    // Decided once.
    sdk.clear_calls();
    clear_log();
    EXPECT_EQ(bridge.available(), 1);
    EXPECT_TRUE(sdk.calls().empty());
    EXPECT_TRUE(log_lines().empty());
}

// The state reports no most-frames value, or the query fails (the fake
// writes the value all the same).
struct NotReportedCase
{
    // Also becomes the test's name suffix, so it must be unique and use only letters, digits and
    // underscores.
    const char* what;
    std::uint32_t framesMax;
    sl::Result stateResult;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo(const NotReportedCase& c, std::ostream* out) { *out << c.what; }
};

class MostNotReported : public BridgeTest, public testing::WithParamInterface<NotReportedCase>
{
};

// In the second case the fake writes 2 but returns a failure; frames_max() must still be 0, and
// availability does not depend on the query at all.
TEST_P(MostNotReported, AvailableAllTheSame)
{
    sdk.state(0, 0, GetParam().framesMax);
    sdk.answer(Fn::slDLSSGGetState, GetParam().stateResult);
    ASSERT_EQ(init(), 1);
    clear_log();
    EXPECT_EQ(bridge.available(), 1);
    EXPECT_EQ(log_lines(), std::vector<std::string>{
        "dlssg: DLSS Frame Generation available (its most frames per rendered frame not reported yet)"});
    EXPECT_EQ(bridge.frames_max(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MostNotReported,
    testing::Values(NotReportedCase{"state_reports_0", 0, sl::eOk},
        NotReportedCase{"state_query_fails", 2, kFeatureMissing}),
    [](const testing::TestParamInfo<NotReportedCase>& info) { return std::string(info.param.what); });

// Each way frame generation ends up unavailable, with the three values the
// log line reports. A failing call's out values are never used: the fake
// writes them all the same.
struct UnavailableCase
{
    const char* what;
    sl::Result loadedResult;
    std::uint8_t loaded;
    // Fn::Count stands for "no lookup fails".
    Fn failedLookup;
    const char* line;
    friend void PrintTo(const UnavailableCase& c, std::ostream* out) { *out << c.what; }
};

class Unavailable : public BridgeTest, public testing::WithParamInterface<UnavailableCase>
{
};

TEST_P(Unavailable, LogsWhyAndStaysOff)
{
    const UnavailableCase& c = GetParam();
    sdk.answer(Fn::slIsFeatureLoaded, c.loadedResult);
    sdk.loaded(c.loaded);
    // Fn::Count is one past the last slot of the fake's lookup table, so it must not be passed on
    // as an index.
    if (c.failedLookup != Fn::Count)
        sdk.lookup(c.failedLookup, kFeatureMissing);
    // A value other than 0, so that the 0 expected from frames_max() cannot have come from the
    // script.
    sdk.state(0, 0, 2);
    ASSERT_EQ(init(), 1);
    clear_log();

    EXPECT_EQ(bridge.available(), 0);
    EXPECT_EQ(log_lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(bridge.frames_max(), 0u);
    EXPECT_TRUE(sdk.calls(Fn::slDLSSGGetState).empty());

    // Nothing per frame reaches Streamline.
    sdk.clear_calls();
    ResourceRecord image{};
    CameraRecord camera{};
    EXPECT_EQ(bridge.frame(nullptr, &image, &image, nullptr, &camera, 640, 480, 1, 1), 0);
    bridge.sleep(1, 1);
    bridge.submit_end(1);
    bridge.present_marker(1, 1);
    bridge.reflex(1);
    EXPECT_TRUE(sdk.calls().empty());
    EXPECT_EQ(bridge.available(), 0);
}

// With the plugin reported as not loaded, the options value is 0 too, since the DLSS-G functions
// are then not looked up; the marker lookup does not depend on that and stays 1.
INSTANTIATE_TEST_SUITE_P(Cases, Unavailable,
    testing::Values(
        UnavailableCase{"not_loaded", sl::eOk, 0, Fn::Count,
            "dlssg: frame generation unavailable (DLSS-G plugin loaded: 0, DLSS-G options: 0, PCL marker: 1)"},
        UnavailableCase{"loaded_query_fails", kFeatureMissing, 1, Fn::Count,
            "dlssg: frame generation unavailable (DLSS-G plugin loaded: 0, DLSS-G options: 0, PCL marker: 1)"},
        UnavailableCase{"no_options_function", sl::eOk, 1, Fn::slDLSSGSetOptions,
            "dlssg: frame generation unavailable (DLSS-G plugin loaded: 1, DLSS-G options: 0, PCL marker: 1)"},
        UnavailableCase{"no_marker_function", sl::eOk, 1, Fn::slPCLSetMarker,
            "dlssg: frame generation unavailable (DLSS-G plugin loaded: 1, DLSS-G options: 1, PCL marker: 0)"}),
    [](const testing::TestParamInfo<UnavailableCase>& info) { return std::string(info.param.what); });

// The PCL and Reflex functions are still asked for, which leaves three lookups instead of five.
TEST_F(BridgeTest, NotLoadedLooksUpNoFrameGenerationFunction)
{
    sdk.loaded(0);
    ASSERT_EQ(init(), 1);
    EXPECT_EQ(bridge.available(), 0);
    EXPECT_EQ(lookups(sdk.calls(Fn::slGetFeatureFunction)),
        (std::vector<Lookup>{{4, "slPCLSetMarker"}, {3, "slReflexSetOptions"}, {3, "slReflexSleep"}}));
}

TEST_F(BridgeTest, WithoutReflexFrameGenerationStaysAvailable)
{
    // Both must be scripted before start(), because available() does the lookups there and keeps
    // its decision.
    sdk.lookup(Fn::slReflexSetOptions, kFeatureMissing);
    sdk.lookup(Fn::slReflexSleep, kFeatureMissing);
    start(1);

    bridge.reflex(1);
    bridge.sleep(5, 1);
    EXPECT_TRUE(log_lines().empty());
    EXPECT_TRUE(sdk.calls(Fn::slReflexSetOptions).empty());
    EXPECT_TRUE(sdk.calls(Fn::slReflexSleep).empty());
    // start() emptied the record, so these three markers come from the reflex() and sleep() calls
    // above: markers go out even where no Reflex function was found.
    EXPECT_EQ(sdk.calls(Fn::slPCLSetMarker).size(), 3u);
}
