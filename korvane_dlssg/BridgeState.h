#pragma once

// Process-wide state of the bridge, shared by its translation units. The
// host calls the per-frame exports from one thread; only the log path and
// the most frames per rendered frame are touched from other threads.

#include "korvane_dlssg/Streamline.h"
#include "korvane_dlssg/korvane_dlssg.h"

#include <atomic>
#include <cstdint>

#include <windows.h>

namespace korvane_dlssg
{

// Entry points bound from the interposer and, once availability is decided,
// the feature functions obtained through slGetFeatureFunction.
struct EntryPoints
{
    sl::PFun_slInit slInit;
    sl::PFun_slShutdown slShutdown;
    sl::PFun_slIsFeatureLoaded slIsFeatureLoaded;
    sl::PFun_slSetTagForFrame slSetTagForFrame;
    sl::PFun_slSetConstants slSetConstants;
    sl::PFun_slGetNewFrameToken slGetNewFrameToken;
    sl::PFun_slGetFeatureFunction slGetFeatureFunction;
    void* vkGetInstanceProcAddr;
    void* vkGetDeviceProcAddr;

    sl::PFun_slDLSSGSetOptions slDLSSGSetOptions;
    sl::PFun_slDLSSGGetState slDLSSGGetState;
    sl::PFun_slPCLSetMarker slPCLSetMarker;
    sl::PFun_slReflexSetOptions slReflexSetOptions;
    sl::PFun_slReflexSleep slReflexSleep;
};

constexpr int kUndecided = -1;
constexpr std::uint32_t kNoFrameCount = 0xFFFFFFFFu;

inline EntryPoints bound{};
inline HMODULE interposer = nullptr;
inline int availability = kUndecided;
inline std::uint32_t lastAppliedCount = kNoFrameCount;
inline std::atomic<std::uint32_t> framesMax{0};
inline std::uint64_t presents = 0;
inline std::uint64_t shown = 0;
inline std::uint32_t reflexLines = 0;

// Host log callback. log_line formats one line (cut to 511 characters) and
// hands it to the callback; SDK threads may log at the same time as the host's.
void set_log_callback(KvnslLogCallback callback);
void log_line(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
void on_streamline_log(std::uint32_t type, const char* text);

// Forgets everything learnt since the last kvnsl_init: the frame count
// applied last and the failure already reported for it.
void forget_applied_options();

template <typename T>
T make_struct(const sl::StructType& type, std::uint64_t version)
{
    T value{};
    value.base.structType = type;
    value.base.structVersion = version;
    return value;
}

inline sl::ViewportHandle viewport0()
{
    return make_struct<sl::ViewportHandle>(sl::kViewportHandleStructType, 1);
}

} // namespace korvane_dlssg
