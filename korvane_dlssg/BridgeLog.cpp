#include "korvane_dlssg/BridgeState.h"

#include <cstdarg>
#include <cstdio>

namespace korvane_dlssg
{

namespace
{

constexpr std::uint32_t kStreamlineLineCap = 200;

std::atomic<KvnslLogCallback> hostLog{nullptr};
std::atomic<std::uint32_t> streamlineLines{0};

// Lines reach the host one at a time: Streamline logs from a thread of its
// own while the host's thread may be logging too. Recursive, so a host
// callback that calls back into the bridge cannot dead-lock itself.
CRITICAL_SECTION delivery;

} // namespace

void set_log_callback(KvnslLogCallback callback)
{
    hostLog.store(callback);
}

void log_line(const char* format, ...)
{
    KvnslLogCallback callback = hostLog.load();
    if (callback == nullptr)
        return;
    // Each caller formats into its own buffer.
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    int written = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (written < 0)
        return;
    EnterCriticalSection(&delivery);
    callback(line);
    LeaveCriticalSection(&delivery);
}

void on_streamline_log(std::uint32_t type, const char* text)
{
    if (type == sl::kLogTypeInfo)
        return;
    // Counts up to the cap and no further, so the count never wraps round
    // into logging again.
    std::uint32_t seen = streamlineLines.load();
    do
    {
        if (seen >= kStreamlineLineCap)
            return;
    } while (!streamlineLines.compare_exchange_weak(seen, seen + 1));
    log_line("dlssg: streamline %s: %s", type == sl::kLogTypeError ? "error" : "warning",
        text != nullptr ? text : "");
}

} // namespace korvane_dlssg

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        DisableThreadLibraryCalls(module);
        InitializeCriticalSection(&korvane_dlssg::delivery);
    }
    else if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
    {
        // Unloaded by FreeLibrary, not by the end of the process.
        DeleteCriticalSection(&korvane_dlssg::delivery);
    }
    return TRUE;
}
