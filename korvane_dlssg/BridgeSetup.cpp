// Binding Streamline, deciding availability, the queries and shutdown.

#include "korvane_dlssg/BridgeState.h"

#include <cwchar>
#include <iterator>

using namespace korvane_dlssg;

namespace
{

constexpr std::size_t kPathCapacity = 260;
constexpr wchar_t kInterposerName[] = L"\\sl.interposer.dll";

constexpr std::uint32_t kApplicationId = 0x4B56534C;
constexpr std::uint64_t kPreferenceFlags = sl::kPreferenceFlagDisableCLStateTracking
    | sl::kPreferenceFlagUseManualHooking | sl::kPreferenceFlagUseFrameBasedResourceTagging;
constexpr std::uint32_t kFeaturesToLoad[] = {sl::kFeatureDLSS_G, sl::kFeatureReflex, sl::kFeaturePCL};

// Streamline may keep pointers to the folder it was given, so the folder
// lives in the bridge rather than in the host's string.
wchar_t streamlineFolder[kPathCapacity];
const wchar_t* pluginPaths[] = {streamlineFolder};

// folder + "\sl.interposer.dll" when the whole path fits the buffer; a
// longer folder is refused rather than cut, since a cut path could name
// another file.
bool interposer_path(const wchar_t* folder, wchar_t (&path)[kPathCapacity], std::size_t& folderLength)
{
    if (folder == nullptr)
        return false;
    constexpr std::size_t nameLength = std::size(kInterposerName) - 1;
    folderLength = wcsnlen(folder, kPathCapacity);
    if (folderLength + nameLength >= kPathCapacity)
        return false;
    std::wmemcpy(path, folder, folderLength);
    std::wmemcpy(path + folderLength, kInterposerName, nameLength + 1);
    return true;
}

// While Streamline is up it holds the bridge's log callback and the folder
// above, both inside this DLL: the DLL keeps a reference to itself from a
// successful slInit until slShutdown succeeds, so a host that unloads the
// bridge without shutting Streamline down does not leave Streamline calling
// into freed memory. An interposer without slShutdown never lets go, and
// the bridge then stays loaded for the life of the process.
HMODULE selfReference = nullptr;

void hold_self()
{
    if (selfReference != nullptr)
        return;
    HMODULE self = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, streamlineFolder, &self) != 0)
        selfReference = self;
}

// Called last in an export: the host still holds its own reference while it
// is inside one of the bridge's functions.
void release_self()
{
    HMODULE self = selfReference;
    selfReference = nullptr;
    if (self != nullptr)
        FreeLibrary(self);
}

bool streamline_up()
{
    return bound.slInit != nullptr;
}

template <typename Function>
void resolve(HMODULE module, const char* name, Function& function)
{
    // Through void(*)() so the compiler accepts the change of signature.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

void* resolve_address(HMODULE module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

template <typename Function>
void feature_function(std::uint32_t feature, const char* name, Function& function)
{
    function = nullptr;
    void* address = nullptr;
    if (bound.slGetFeatureFunction(feature, name, &address) == sl::eOk)
        function = reinterpret_cast<Function>(address);
}

const char* result_name(sl::Result result)
{
    static constexpr const char* names[] = {
        "Result::eOk",
        "Result::eErrorIO",
        "Result::eErrorDriverOutOfDate",
        "Result::eErrorOSOutOfDate",
        "Result::eErrorOSDisabledHWS",
        "Result::eErrorDeviceNotCreated",
        "Result::eErrorNoSupportedAdapterFound",
        "Result::eErrorAdapterNotSupported",
        "Result::eErrorNoPlugins",
        "Result::eErrorVulkanAPI",
        "Result::eErrorDXGIAPI",
        "Result::eErrorD3DAPI",
        "Result::eErrorNRDAPI",
        "Result::eErrorNVAPI",
        "Result::eErrorReflexAPI",
        "Result::eErrorNGXFailed",
        "Result::eErrorJSONParsing",
        "Result::eErrorMissingProxy",
        "Result::eErrorMissingResourceState",
        "Result::eErrorInvalidIntegration",
        "Result::eErrorMissingInputParameter",
        "Result::eErrorNotInitialized",
        "Result::eErrorComputeFailed",
        "Result::eErrorInitNotCalled",
        "Result::eErrorExceptionHandler",
        "Result::eErrorInvalidParameter",
        "Result::eErrorMissingConstants",
        "Result::eErrorDuplicatedConstants",
        "Result::eErrorMissingOrInvalidAPI",
        "Result::eErrorCommonConstantsMissing",
        "Result::eErrorUnsupportedInterface",
        "Result::eErrorFeatureMissing",
        "Result::eErrorFeatureNotSupported",
        "Result::eErrorFeatureMissingHooks",
        "Result::eErrorFeatureFailedToLoad",
        "Result::eErrorFeatureWrongPriority",
        "Result::eErrorFeatureMissingDependency",
        "Result::eErrorFeatureManagerInvalidState",
        "Result::eErrorInvalidState",
        "Result::eWarnOutOfVRAM",
    };
    static_assert(std::size(names) == 40);
    if (result < 0 || static_cast<std::size_t>(result) >= std::size(names))
        return "Unknown";
    return names[result];
}

} // namespace

extern "C" std::int32_t kvnsl_init(const wchar_t* folder, KvnslLogCallback log)
{
    set_log_callback(log);
    // Streamline holds the folder and the feature functions of the start
    // that succeeded; a second slInit, or another interposer bound beside
    // them, would pull them from under it. Shut down first to start anew.
    if (streamline_up())
    {
        log_line("dlssg: Streamline already up");
        return 1;
    }
    wchar_t path[kPathCapacity];
    std::size_t folderLength = 0;
    HMODULE module = interposer_path(folder, path, folderLength) ? LoadLibraryW(path) : nullptr;
    if (module == nullptr)
    {
        log_line("dlssg: sl.interposer.dll not found next to the game: DLSS Frame Generation off");
        return 0;
    }
    interposer = module;

    // Nothing is bound until Streamline has accepted the preferences: a
    // failed attempt leaves the bridge as it was.
    EntryPoints found{};
    resolve(module, "slInit", found.slInit);
    resolve(module, "slShutdown", found.slShutdown);
    resolve(module, "slIsFeatureLoaded", found.slIsFeatureLoaded);
    resolve(module, "slSetTagForFrame", found.slSetTagForFrame);
    resolve(module, "slSetConstants", found.slSetConstants);
    resolve(module, "slGetNewFrameToken", found.slGetNewFrameToken);
    resolve(module, "slGetFeatureFunction", found.slGetFeatureFunction);
    found.vkGetInstanceProcAddr = resolve_address(module, "vkGetInstanceProcAddr");
    found.vkGetDeviceProcAddr = resolve_address(module, "vkGetDeviceProcAddr");
    if (found.slInit == nullptr || found.slSetTagForFrame == nullptr || found.slSetConstants == nullptr
        || found.slGetNewFrameToken == nullptr || found.slGetFeatureFunction == nullptr
        || found.vkGetInstanceProcAddr == nullptr || found.vkGetDeviceProcAddr == nullptr)
    {
        log_line("dlssg: sl.interposer.dll lacks its entry points");
        return 0;
    }

    std::wmemcpy(streamlineFolder, folder, folderLength);
    streamlineFolder[folderLength] = L'\0';
    auto preferences = make_struct<sl::Preferences>(sl::kPreferencesStructType, 1);
    preferences.showConsole = false;
    preferences.logLevel = sl::kLogLevelDefault;
    preferences.pathsToPlugins = pluginPaths;
    preferences.numPathsToPlugins = 1;
    preferences.pathToLogsAndData = streamlineFolder;
    preferences.logMessageCallback = on_streamline_log;
    preferences.flags = kPreferenceFlags;
    preferences.featuresToLoad = kFeaturesToLoad;
    preferences.numFeaturesToLoad = static_cast<std::uint32_t>(std::size(kFeaturesToLoad));
    preferences.applicationId = kApplicationId;
    preferences.engine = sl::kEngineTypeCustom;
    preferences.renderAPI = sl::kRenderAPIVulkan;
    sl::Result result = found.slInit(&preferences, sl::kSdkVersion);
    if (result != sl::eOk)
    {
        log_line("dlssg: slInit failed (%d): DLSS Frame Generation off", result);
        return 0;
    }

    // Streamline is not up here (never started, or shut down since), so no
    // feature function of an earlier start is left to keep.
    bound = found;
    hold_self();
    log_line("dlssg: Streamline up");
    return 1;
}

extern "C" std::int32_t kvnsl_available()
{
    if (availability != kUndecided)
        return availability;

    std::uint8_t loaded = 0;
    int decided = 0;
    if (bound.slIsFeatureLoaded != nullptr)
    {
        if (bound.slIsFeatureLoaded(sl::kFeatureDLSS_G, &loaded) != sl::eOk)
            loaded = 0;
        if (loaded != 0)
        {
            decided = 1;
            if (bound.slGetFeatureFunction != nullptr)
            {
                feature_function(sl::kFeatureDLSS_G, "slDLSSGSetOptions", bound.slDLSSGSetOptions);
                feature_function(sl::kFeatureDLSS_G, "slDLSSGGetState", bound.slDLSSGGetState);
            }
        }
    }
    if (bound.slGetFeatureFunction != nullptr)
    {
        feature_function(sl::kFeaturePCL, "slPCLSetMarker", bound.slPCLSetMarker);
        feature_function(sl::kFeatureReflex, "slReflexSetOptions", bound.slReflexSetOptions);
        feature_function(sl::kFeatureReflex, "slReflexSleep", bound.slReflexSleep);
    }
    if (bound.slDLSSGSetOptions == nullptr || bound.slPCLSetMarker == nullptr)
        decided = 0;

    if (decided == 1 && bound.slDLSSGGetState != nullptr)
    {
        auto viewport = viewport0();
        auto state = make_struct<sl::DLSSGState>(sl::kDLSSGStateStructType, 4);
        if (bound.slDLSSGGetState(&viewport, &state, nullptr) == sl::eOk)
            framesMax.exchange(state.numFramesToGenerateMax);
    }
    availability = decided;

    if (decided == 1)
    {
        std::uint32_t most = framesMax.load();
        if (most != 0)
            log_line("dlssg: DLSS Frame Generation available, up to %ux", most + 1);
        else
            log_line("dlssg: DLSS Frame Generation available (its most frames per rendered frame not reported yet)");
    }
    else
    {
        log_line("dlssg: frame generation unavailable (DLSS-G plugin loaded: %d, DLSS-G options: %d, PCL marker: %d)",
            loaded != 0 ? 1 : 0, bound.slDLSSGSetOptions != nullptr ? 1 : 0, bound.slPCLSetMarker != nullptr ? 1 : 0);
    }
    return availability;
}

extern "C" void kvnsl_shutdown()
{
    // Streamline is shut down whenever it is up, decided or not: one left
    // up keeps its plug-ins and hooks, and the next kvnsl_init would start
    // it a second time.
    bool shutDown = false;
    if (streamline_up())
    {
        // One that cannot be shut down, or refuses, is still up: it keeps
        // the folder and the feature functions it was started with, and a
        // later kvnsl_init finds it up rather than starting it over them.
        if (bound.slShutdown == nullptr)
            return;
        sl::Result result = bound.slShutdown();
        if (result != sl::eOk)
        {
            log_line("dlssg: slShutdown failed (%d): Streamline stays up", result);
            return;
        }
        shutDown = true;
    }
    // Nothing of the shut-down Streamline may be called again: the per-frame
    // exports stay no-ops until a new kvnsl_init and kvnsl_available.
    bound = EntryPoints{};
    availability = kUndecided;
    framesMax.store(0);
    forget_applied_options();
    if (shutDown)
        release_self();
}

extern "C" void kvnsl_log_unavailable(void* physicalDevice)
{
    sl::PFun_slIsFeatureSupported isFeatureSupported = nullptr;
    if (interposer != nullptr)
        resolve(interposer, "slIsFeatureSupported", isFeatureSupported);
    if (isFeatureSupported == nullptr)
    {
        log_line("dlssg: Streamline has no adapter support query");
        return;
    }
    auto adapter = make_struct<sl::AdapterInfo>(sl::kAdapterInfoStructType, 1);
    adapter.vkPhysicalDevice = physicalDevice;
    sl::Result result = isFeatureSupported(sl::kFeatureDLSS_G, &adapter);
    log_line("dlssg: Streamline's support check for frame generation: %s (%d)", result_name(result), result);
}

extern "C" void* kvnsl_instance_proc()
{
    return bound.vkGetInstanceProcAddr;
}

extern "C" void* kvnsl_device_proc()
{
    return bound.vkGetDeviceProcAddr;
}

extern "C" std::uint32_t kvnsl_frames_max()
{
    return availability == 1 ? framesMax.load() : 0;
}

extern "C" std::uint64_t kvnsl_shown()
{
    return shown;
}

extern "C" std::int32_t kvnsl_version()
{
    return 3;
}
