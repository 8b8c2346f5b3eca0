// kvnsl_init: finding and binding the interposer, the preferences handed to
// slInit, and a bridge without Streamline that stays a harmless no-op.

#include "BridgeHarness.h"

#include <cctype>

using namespace dlssg_test;
using fake::Fn;

namespace
{

const char* const kNotFound = "dlssg: sl.interposer.dll not found next to the game: DLSS Frame Generation off";
const char* const kUp = "dlssg: Streamline up";

// Calls every export but kvnsl_available the way a host would and checks
// each one answers as a bridge without Streamline must: zero or null, and no
// log line.
void expect_every_export_inert(Bridge& bridge)
{
    ResourceRecord image{};
    CameraRecord camera{};
    clear_log();
    EXPECT_EQ(bridge.frame(nullptr, &image, &image, &image, &camera, 1920, 1080, 1, 1), 0);
    bridge.sleep(1, 1);
    bridge.submit_end(1);
    bridge.present_marker(0, 1);
    bridge.present_marker(1, 1);
    bridge.reflex(2);
    EXPECT_EQ(bridge.frames_max(), 0u);
    EXPECT_EQ(bridge.shown(), 0u);
    EXPECT_EQ(bridge.instance_proc(), nullptr);
    EXPECT_EQ(bridge.device_proc(), nullptr);
    EXPECT_EQ(bridge.version(), 3);
    bridge.shutdown();
    EXPECT_TRUE(log_lines().empty());
}

// A folder naming the fake's folder "sdk", padded with "." components to
// exactly `length` characters.
std::wstring padded_sdk_folder(std::size_t length)
{
    std::wstring padded = test_folder();
    if (padded.size() + 4 + 7 > length)
        return {};
    std::size_t missing = length - padded.size() - 4;
    if (missing % 2 != 0)
    {
        padded += L"\\sdk\\..";
        missing -= 7;
    }
    for (; missing > 0; missing -= 2)
        padded += L"\\.";
    return padded + L"\\sdk";
}

} // namespace

TEST_F(BridgeTest, WithoutTheInterposerEveryExportIsANoOp)
{
    // The folder of the test program holds no sl.interposer.dll, although
    // one of that name is loaded in the process already.
    std::wstring folder = test_folder();
    EXPECT_EQ(bridge.init(folder.c_str(), host_log), 0);
    EXPECT_EQ(log_lines(), std::vector<std::string>{kNotFound});

    EXPECT_EQ(bridge.available(), 0);
    EXPECT_EQ(log_lines().back(),
        "dlssg: frame generation unavailable (DLSS-G plugin loaded: 0, DLSS-G options: 0, PCL marker: 0)");
    expect_every_export_inert(bridge);
    EXPECT_TRUE(sdk.calls().empty());

    bridge.log_unavailable(nullptr);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"dlssg: Streamline has no adapter support query"});
}

TEST_F(BridgeTest, BeforeInitEveryExportIsANoOp)
{
    expect_every_export_inert(bridge);
    EXPECT_EQ(bridge.available(), 0);
    EXPECT_TRUE(sdk.calls().empty());
    EXPECT_TRUE(log_lines().empty()) << "no callback yet, so nothing can be logged";
}

TEST_F(BridgeTest, NullFolderIsNotFound)
{
    EXPECT_EQ(bridge.init(nullptr, host_log), 0);
    EXPECT_EQ(log_lines(), std::vector<std::string>{kNotFound});
}

TEST_F(BridgeTest, InitHandsStreamlineItsPreferences)
{
    EXPECT_EQ(init(), 1);
    EXPECT_EQ(log_lines(), std::vector<std::string>{kUp});
    std::vector<fake::Call> calls = sdk.calls();
    ASSERT_EQ(sequence(calls), std::vector<Fn>{Fn::slInit});

    const fake::Call& call = calls[0];
    EXPECT_EQ(call.sdkVersion, 0x0002000E0010FEDCull);
    const sl::Preferences& preferences = call.preferences;
    expect_header(preferences.base, kPreferencesBytes, 1);
    EXPECT_FALSE(preferences.showConsole);
    EXPECT_EQ(preferences.logLevel, 1u);
    EXPECT_EQ(preferences.numPathsToPlugins, 1u);
    EXPECT_EQ(std::wstring(call.pluginPath), sdk.folder());
    EXPECT_EQ(std::wstring(call.logsAndDataPath), sdk.folder());
    EXPECT_EQ(preferences.allocateCallback, nullptr);
    EXPECT_EQ(preferences.releaseCallback, nullptr);
    EXPECT_NE(preferences.logMessageCallback, nullptr);
    EXPECT_EQ(preferences.flags, 0x85u);
    ASSERT_EQ(preferences.numFeaturesToLoad, 3u);
    EXPECT_EQ(call.featuresToLoad[0], 1000u);
    EXPECT_EQ(call.featuresToLoad[1], 3u);
    EXPECT_EQ(call.featuresToLoad[2], 4u);
    EXPECT_NE(preferences.applicationId, 0u);
    EXPECT_EQ(preferences.engine, 0u);
    EXPECT_EQ(preferences.engineVersion, nullptr);
    EXPECT_EQ(preferences.projectId, nullptr);
    EXPECT_EQ(preferences.renderAPI, 2u);

    EXPECT_EQ(bridge.instance_proc(), sdk.address("vkGetInstanceProcAddr"));
    EXPECT_EQ(bridge.device_proc(), sdk.address("vkGetDeviceProcAddr"));
}

TEST_F(BridgeTest, FolderOutlivesTheHostsString)
{
    // Streamline may keep the log folder's pointer: the host's string may go.
    std::wstring folder = sdk.folder();
    EXPECT_EQ(bridge.init(folder.c_str(), host_log), 1);
    const wchar_t* given = sdk.calls()[0].preferences.pathToLogsAndData;
    EXPECT_NE(given, folder.c_str());
    folder.assign(folder.size(), L'x');
    EXPECT_EQ(std::wstring(given), sdk.folder());
}

TEST_F(BridgeTest, FailedSlInitLeavesStreamlineUnbound)
{
    sdk.answer(Fn::slInit, 23);
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"dlssg: slInit failed (23): DLSS Frame Generation off"});
    // The host creates Vulkan objects without the interposer's proxies.
    EXPECT_EQ(bridge.instance_proc(), nullptr);
    EXPECT_EQ(bridge.device_proc(), nullptr);
    sdk.clear_calls();
    EXPECT_EQ(bridge.available(), 0);
    EXPECT_TRUE(sdk.calls().empty()) << "nothing of a Streamline that refused may be called";
}

TEST_F(BridgeTest, InterposerWithoutARequiredEntryPoint)
{
    FakeSdk partial(L"sdk-partial");
    partial.reset();
    EXPECT_EQ(bridge.init(partial.folder().c_str(), host_log), 0);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"dlssg: sl.interposer.dll lacks its entry points"});
    EXPECT_TRUE(partial.calls().empty());
    EXPECT_EQ(bridge.instance_proc(), nullptr);
    EXPECT_EQ(bridge.available(), 0);
}

// Without slShutdown, Streamline never lets go of the bridge, which then
// stays loaded: this test has a copy of its own.
TEST(BridgeMinimal, InterposerWithoutTheOptionalEntryPoints)
{
    FakeSdk minimal(L"sdk-minimal");
    minimal.reset();
    clear_log();
    Bridge bridge(bridge_copy(L"korvane_dlssg-minimal.dll"), Bridge::Unload::Never);
    EXPECT_EQ(bridge.init(minimal.folder().c_str(), host_log), 1);
    EXPECT_EQ(bridge.instance_proc(), minimal.address("vkGetInstanceProcAddr"));
    // Without slIsFeatureLoaded frame generation is off; the PCL lookup
    // still runs.
    EXPECT_EQ(bridge.available(), 0);
    EXPECT_EQ(log_lines().back(),
        "dlssg: frame generation unavailable (DLSS-G plugin loaded: 0, DLSS-G options: 0, PCL marker: 1)");
    bridge.log_unavailable(nullptr);
    EXPECT_EQ(log_lines().back(), "dlssg: Streamline has no adapter support query");
    minimal.clear_calls();
    bridge.shutdown();
    EXPECT_TRUE(minimal.calls().empty());
}

// The interposer path must fit its 260-character buffer whole: a path of
// 259 characters loads, one of 260 does not, and neither does a longer one
// whose first 259 characters would name the fake.
struct PathCase
{
    const char* what;
    std::size_t folderLength;
    const wchar_t* suffix;
    bool loads;
    friend void PrintTo(const PathCase& c, std::ostream* out) { *out << c.what; }
};

class InterposerPath : public BridgeTest, public testing::WithParamInterface<PathCase>
{
};

TEST_P(InterposerPath, MustFitTheBufferWhole)
{
    const PathCase& c = GetParam();
    std::wstring folder = padded_sdk_folder(c.folderLength);
    ASSERT_FALSE(folder.empty()) << "the build folder is too deep for this test";
    folder += c.suffix;
    EXPECT_EQ(bridge.init(folder.c_str(), host_log), c.loads ? 1 : 0);
    EXPECT_EQ(log_lines(), std::vector<std::string>{c.loads ? kUp : kNotFound});
    EXPECT_EQ(sdk.calls(Fn::slInit).size(), c.loads ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, InterposerPath,
    testing::Values(PathCase{"path of 259 characters", 241, L"", true},
        PathCase{"path of 260 characters", 242, L"", false},
        PathCase{"cut path names the fake", 241, L"\\sl.interposer.dll\\elsewhere", false}),
    [](const testing::TestParamInfo<PathCase>& info) {
        std::string name = info.param.what;
        for (char& c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });
