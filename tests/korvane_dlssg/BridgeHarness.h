#pragma once

// What the bridge's tests share: the bridge loaded afresh for every test,
// the fake interposer it finds in a folder beside the test program, and the
// host's log callback that collects the lines.

#include "FakeInterposer.h"
#include "korvane_dlssg/korvane_dlssg.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

namespace dlssg_test
{

// The folder of the test program: the bridge sits there, the fake
// interposers in its subfolders "sdk", "sdk-minimal" and "sdk-partial".
std::wstring test_folder();

// The host's log callback and what it received. The callback also notes
// whether two threads were ever inside it at once.
void host_log(const char* line);
std::vector<std::string> log_lines();
void clear_log();
bool log_calls_overlapped();

// One fake interposer DLL, loaded from a subfolder of the test folder.
class FakeSdk
{
public:
    explicit FakeSdk(const wchar_t* subfolder);

    const std::wstring& folder() const { return folder_; }
    HMODULE module() const { return module_; }
    void* address(const char* name) const;

    void reset() const { reset_(); }
    void answer(fake::Fn fn, sl::Result result) const { answer_(fn, result); }
    void queue(fake::Fn fn, sl::Result result) const { queue_(fn, result); }
    void lookup(fake::Fn function, sl::Result result) const { lookup_(function, result); }
    void loaded(std::uint8_t value) const { loaded_(value); }
    void state(std::uint32_t status, std::uint32_t presented, std::uint32_t framesMax) const
    {
        state_(status, presented, framesMax);
    }
    void log(std::uint32_t threads, std::uint32_t lines, std::uint32_t type, const char* text) const
    {
        log_(threads, lines, type, text);
    }
    void clear_calls() const { clearCalls_(); }
    std::vector<fake::Call> calls() const;
    std::vector<fake::Call> calls(fake::Fn fn) const;

private:
    std::wstring folder_;
    HMODULE module_ = nullptr;
    FakeReset reset_ = nullptr;
    FakeAnswer answer_ = nullptr;
    FakeQueue queue_ = nullptr;
    FakeLookup lookup_ = nullptr;
    FakeLoaded loaded_ = nullptr;
    FakeState state_ = nullptr;
    FakeLog log_ = nullptr;
    FakeCallCount callCount_ = nullptr;
    FakeCopyCall copyCall_ = nullptr;
    FakeClearCalls clearCalls_ = nullptr;
};

// A copy of the bridge DLL under another name in the test folder, for a test
// whose bridge stays loaded after it: the next tests load their own.
std::wstring bridge_copy(const wchar_t* name);

// The bridge DLL, loaded for one test and shut down and unloaded after it,
// so that every test starts from the bridge's initial process state.
class Bridge
{
public:
    // Whether the bridge must be gone once the host has shut it down and let
    // it go.
    enum class Unload
    {
        Expected,
        Never,
    };

    Bridge();
    Bridge(std::wstring path, Unload unload);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    decltype(&kvnsl_available) available = nullptr;
    decltype(&kvnsl_device_proc) device_proc = nullptr;
    decltype(&kvnsl_frame) frame = nullptr;
    decltype(&kvnsl_frames_max) frames_max = nullptr;
    decltype(&kvnsl_init) init = nullptr;
    decltype(&kvnsl_instance_proc) instance_proc = nullptr;
    decltype(&kvnsl_log_unavailable) log_unavailable = nullptr;
    decltype(&kvnsl_present_marker) present_marker = nullptr;
    decltype(&kvnsl_reflex) reflex = nullptr;
    decltype(&kvnsl_shown) shown = nullptr;
    decltype(&kvnsl_shutdown) shutdown = nullptr;
    decltype(&kvnsl_sleep) sleep = nullptr;
    decltype(&kvnsl_submit_end) submit_end = nullptr;
    decltype(&kvnsl_version) version = nullptr;

private:
    std::wstring path_;
    Unload unload_ = Unload::Expected;
    HMODULE module_ = nullptr;
};

std::vector<fake::Fn> sequence(const std::vector<fake::Call>& calls);
const char* fn_name(fake::Fn fn);

// The type identifier as the bytes the SDK stores, and the version.
using TypeBytes = std::array<std::uint8_t, 16>;
void expect_header(const sl::BaseStructure& base, const TypeBytes& type, std::uint64_t version);

inline const TypeBytes kPreferencesBytes = {
    0x65, 0x09, 0xA1, 0x1C, 0x8E, 0xBF, 0x2B, 0x43, 0x8D, 0xA1, 0x67, 0x16, 0xD8, 0x79, 0xFB, 0x14};
inline const TypeBytes kViewportBytes = {
    0x35, 0x64, 0x1B, 0x17, 0x3C, 0x9B, 0xC8, 0x4F, 0x99, 0x94, 0xFB, 0xE5, 0x25, 0x69, 0xAA, 0xA4};
inline const TypeBytes kConstantsBytes = {
    0xD7, 0x5A, 0xD3, 0xDC, 0x4A, 0x4E, 0xAD, 0x4B, 0xA9, 0x0C, 0xE0, 0xC4, 0x9E, 0xB2, 0x3A, 0xFE};
inline const TypeBytes kResourceBytes = {
    0xCF, 0x70, 0x9D, 0x3A, 0x18, 0x24, 0x72, 0x4B, 0x83, 0x91, 0x13, 0xF8, 0x72, 0x1C, 0x72, 0x61};
inline const TypeBytes kResourceTagBytes = {
    0xAD, 0x5A, 0x6A, 0x4C, 0x45, 0xB4, 0x6C, 0x49, 0x87, 0xFF, 0x1A, 0xF3, 0x84, 0x5B, 0xE6, 0x53};
inline const TypeBytes kDLSSGOptionsBytes = {
    0xCB, 0xF1, 0xC5, 0xFA, 0xFD, 0x2D, 0x36, 0x4F, 0xA1, 0xE6, 0x3A, 0x9E, 0x86, 0x52, 0x56, 0xC5};
inline const TypeBytes kDLSSGStateBytes = {
    0xE1, 0xC8, 0x8A, 0xCC, 0x79, 0xA1, 0xF5, 0x44, 0x97, 0xFA, 0xE7, 0x41, 0x12, 0xF9, 0xBC, 0x61};
inline const TypeBytes kReflexOptionsBytes = {
    0x1A, 0xF8, 0x3A, 0xF0, 0x0B, 0x6D, 0x02, 0x49, 0xA6, 0x51, 0xC4, 0x96, 0x5E, 0x21, 0x54, 0x34};
inline const TypeBytes kAdapterInfoBytes = {
    0x5F, 0x31, 0x77, 0x06, 0x46, 0xA7, 0x92, 0x44, 0x9F, 0x42, 0xCB, 0x61, 0x42, 0xC9, 0xC3, 0xD4};

// Viewport 0, as every call that takes a viewport must pass it.
void expect_viewport0(const sl::ViewportHandle& viewport);

// The bridge with the fake interposer of "sdk", both fresh for each test.
class BridgeTest : public testing::Test
{
protected:
    void SetUp() override;

    std::int32_t init() { return bridge.init(sdk.folder().c_str(), host_log); }
    // Streamline up and frame generation available, with nothing recorded
    // or logged yet.
    void start(std::uint32_t framesMax);

    FakeSdk sdk{L"sdk"};
    Bridge bridge;
};

} // namespace dlssg_test

namespace fake
{
// Lets GoogleTest name the functions in failure messages.
inline void PrintTo(Fn fn, std::ostream* out)
{
    *out << dlssg_test::fn_name(fn);
}
} // namespace fake
