/*
 * Loads the fake interposer and the bridge as real DLLs, fills typed function pointers from their
 * exports, and collects the lines the bridge logs. A test scripts the fake through FakeSdk, drives
 * the bridge through Bridge, then reads back the recorded calls and log lines. The log and the
 * fake's script live for the whole process rather than for one test, so SetUp clears both.
 * BridgeTest::start goes through init and then available, and wipes their traces, so a test sees
 * only its own calls. A DLL or export that cannot be found is reported as a test failure and
 * leaves its pointers null.
 */
#include "BridgeHarness.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace dlssg_test
{

namespace
{

// Guards only the lines. The two atomics stay outside it, so that an overlap is noticed before the
// lock makes threads wait.
std::mutex logLock;
std::vector<std::string> lines;
std::atomic<int> insideCallback{0};
std::atomic<bool> overlapped{false};

// The pointer's type is deduced from the member it fills, so the signature comes from the header's
// declaration. The step through void (*)() avoids the warning some compilers give for casting
// FARPROC straight to another function type.
template <typename Function>
void bind(HMODULE module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    if (function == nullptr)
        ADD_FAILURE() << "no export " << name;
}

} // namespace

std::wstring test_folder()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    // Cuts before the last backslash, so C:\t\run.exe gives C:\t; callers add the separator
    // themselves.
    return folder.substr(0, folder.find_last_of(L'\\'));
}

void host_log(const char* line)
{
    // fetch_add returns the count before this call: the first thread in gets 0, a second one
    // arriving meanwhile gets 1 and sets the flag, which stays set until clear_log().
    if (insideCallback.fetch_add(1) != 0)
        overlapped = true;
    // Stay a moment before reading the line and after, so that another
    // thread writing to the same text, or arriving now, is seen.
    std::this_thread::yield();
    {
        std::lock_guard guard(logLock);
        // Copies the text, so the caller's buffer need not outlive the call.
        lines.emplace_back(line);
    }
    std::this_thread::yield();
    insideCallback.fetch_sub(1);
}

std::vector<std::string> log_lines()
{
    std::lock_guard guard(logLock);
    return lines;
}

void clear_log()
{
    std::lock_guard guard(logLock);
    lines.clear();
    overlapped = false;
}

bool log_calls_overlapped()
{
    return overlapped;
}

FakeSdk::FakeSdk(const wchar_t* subfolder)
    : folder_(test_folder() + L"\\" + subfolder)
{
    std::wstring path = folder_ + L"\\sl.interposer.dll";
    module_ = LoadLibraryW(path.c_str());
    if (module_ == nullptr)
    {
        ADD_FAILURE() << "cannot load the fake interposer in " << std::string(folder_.begin(), folder_.end());
        return;
    }
    bind(module_, "fake_reset", reset_);
    bind(module_, "fake_answer", answer_);
    bind(module_, "fake_queue", queue_);
    bind(module_, "fake_lookup", lookup_);
    bind(module_, "fake_loaded", loaded_);
    bind(module_, "fake_state", state_);
    bind(module_, "fake_log", log_);
    bind(module_, "fake_call_count", callCount_);
    bind(module_, "fake_copy_call", copyCall_);
    bind(module_, "fake_clear_calls", clearCalls_);
}

void* FakeSdk::address(const char* name) const
{
    return reinterpret_cast<void*>(GetProcAddress(module_, name));
}

std::vector<fake::Call> FakeSdk::calls() const
{
    // The count is taken once, so a call recorded after this line is left out; read the record
    // when no other thread is calling the fake.
    std::vector<fake::Call> all(callCount_());
    for (std::uint32_t i = 0; i < all.size(); ++i)
        copyCall_(i, &all[i]);
    return all;
}

std::vector<fake::Call> FakeSdk::calls(fake::Fn fn) const
{
    std::vector<fake::Call> matching;
    for (const fake::Call& call : calls())
    {
        if (call.fn == fn)
            matching.push_back(call);
    }
    return matching;
}

std::wstring bridge_copy(const wchar_t* name)
{
    std::wstring path = test_folder() + L"\\" + name;
    // FALSE lets the copy replace one left by an earlier run.
    if (!CopyFileW((test_folder() + L"\\korvane_dlssg.dll").c_str(), path.c_str(), FALSE))
        ADD_FAILURE() << "cannot copy korvane_dlssg.dll";
    return path;
}

Bridge::Bridge()
    : Bridge(test_folder() + L"\\korvane_dlssg.dll", Unload::Expected)
{
}

Bridge::Bridge(std::wstring path, Unload unload)
    : path_(std::move(path))
    , unload_(unload)
{
    module_ = LoadLibraryW(path_.c_str());
    if (module_ == nullptr)
    {
        ADD_FAILURE() << "cannot load korvane_dlssg.dll";
        return;
    }
    bind(module_, "kvnsl_available", available);
    bind(module_, "kvnsl_device_proc", device_proc);
    bind(module_, "kvnsl_frame", frame);
    bind(module_, "kvnsl_frames_max", frames_max);
    bind(module_, "kvnsl_init", init);
    bind(module_, "kvnsl_instance_proc", instance_proc);
    bind(module_, "kvnsl_log_unavailable", log_unavailable);
    bind(module_, "kvnsl_present_marker", present_marker);
    bind(module_, "kvnsl_reflex", reflex);
    bind(module_, "kvnsl_shown", shown);
    bind(module_, "kvnsl_shutdown", shutdown);
    bind(module_, "kvnsl_sleep", sleep);
    bind(module_, "kvnsl_submit_end", submit_end);
    bind(module_, "kvnsl_version", version);
}

Bridge::~Bridge()
{
    if (module_ == nullptr)
        return;
    // As a host that is done with Streamline: the bridge stays loaded while
    // Streamline is up, since Streamline holds its log callback.
    if (shutdown != nullptr)
        shutdown();
    // Gives back the one reference the constructor took. GetModuleHandleW below adds none, so a
    // handle found there means something else still holds the DLL.
    FreeLibrary(module_);
    // The next test must meet a bridge in its initial state.
    if (unload_ == Unload::Expected && GetModuleHandleW(path_.c_str()) != nullptr)
        ADD_FAILURE() << "korvane_dlssg.dll stayed loaded";
}

std::vector<fake::Fn> sequence(const std::vector<fake::Call>& calls)
{
    std::vector<fake::Fn> fns;
    for (const fake::Call& call : calls)
        fns.push_back(call.fn);
    return fns;
}

const char* fn_name(fake::Fn fn)
{
    static constexpr const char* names[] = {"slInit", "slShutdown", "slIsFeatureSupported", "slIsFeatureLoaded",
        "slGetFeatureFunction", "slGetNewFrameToken", "slSetConstants", "slSetTagForFrame", "slDLSSGSetOptions",
        "slDLSSGGetState", "slPCLSetMarker", "slReflexSetOptions", "slReflexSleep"};
    // Checks the number of names only; their order must be kept in step with fake::Fn by hand.
    static_assert(std::size(names) == static_cast<std::size_t>(fake::Fn::Count));
    auto index = static_cast<std::size_t>(fn);
    return index < std::size(names) ? names[index] : "?";
}

void expect_header(const sl::BaseStructure& base, const TypeBytes& type, std::uint64_t version)
{
    EXPECT_EQ(base.next, nullptr);
    TypeBytes stored;
    // Compares the identifier as stored bytes, which avoids relying on how its type splits them
    // into fields.
    std::memcpy(stored.data(), &base.structType, stored.size());
    EXPECT_EQ(stored, type);
    EXPECT_EQ(base.structVersion, version);
}

void expect_viewport0(const sl::ViewportHandle& viewport)
{
    expect_header(viewport.base, kViewportBytes, 1);
    EXPECT_EQ(viewport.value, 0u);
}

void BridgeTest::SetUp()
{
    sdk.reset();
    clear_log();
}

void BridgeTest::start(std::uint32_t framesMax)
{
    // Scripted before available(), which is when the bridge asks for the state.
    sdk.state(0, 0, framesMax);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(init(), 1);
    ASSERT_EQ(bridge.available(), 1);
    sdk.clear_calls();
    clear_log();
}

} // namespace dlssg_test
