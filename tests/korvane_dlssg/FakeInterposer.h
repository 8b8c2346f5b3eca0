#pragma once

// A stand-in for Streamline's interposer, built as its own sl.interposer.dll.
// It records every call the bridge makes, with the arguments and the fields
// of the structures passed, and answers as the test scripts it. The tests
// reach it through the control functions below (exported by the same DLL).

#include "korvane_dlssg/Streamline.h"

#include <cstdint>

namespace fake
{

enum class Fn : std::uint32_t
{
    slInit,
    slShutdown,
    slIsFeatureSupported,
    slIsFeatureLoaded,
    slGetFeatureFunction,
    slGetNewFrameToken,
    slSetConstants,
    slSetTagForFrame,
    slDLSSGSetOptions,
    slDLSSGGetState,
    slPCLSetMarker,
    slReflexSetOptions,
    slReflexSleep,
    Count
};

// Frame index recorded for a token the fake did not hand out, and for a
// null frame-index pointer.
constexpr std::uint32_t kForeignToken = 0xFFFFFFFFu;
constexpr std::uint32_t kNoIndex = 0xFFFFFFFEu;

constexpr std::size_t kTextCapacity = 300;
constexpr std::size_t kMaxTags = 4;
constexpr std::size_t kMaxFeatures = 8;

// One call. Only the members that belong to the called function are set;
// everything else stays zero.
struct Call
{
    Fn fn;
    sl::Result result; // what the fake answered

    std::uint32_t feature;     // feature id, or the PCL marker
    char functionName[64];     // slGetFeatureFunction
    std::uint32_t frameIndex;  // slGetNewFrameToken's index, or the index of the token passed
    sl::ViewportHandle viewport;
    void* commandBuffer;
    bool optionsGiven; // slDLSSGGetState's optional options

    // slInit
    std::uint64_t sdkVersion;
    sl::Preferences preferences;
    wchar_t pluginPath[kTextCapacity];
    wchar_t logsAndDataPath[kTextCapacity];
    std::uint32_t featuresToLoad[kMaxFeatures];

    sl::Constants constants;
    std::uint32_t tagCount;
    sl::ResourceTag tags[kMaxTags];
    sl::Resource resources[kMaxTags]; // what each tag points to
    sl::DLSSGOptions dlssgOptions;
    sl::DLSSGState dlssgState; // as the bridge passed it in
    sl::ReflexOptions reflexOptions;
    sl::AdapterInfo adapterInfo;
};

} // namespace fake

// Control functions. fake_reset forgets the calls and the script: then every
// function answers 0, the frame-generation feature reports itself loaded,
// every feature function can be looked up and the state reports zeros.
extern "C"
{
using FakeReset = void (*)();
using FakeAnswer = void (*)(fake::Fn fn, sl::Result result);          // from now on
using FakeQueue = void (*)(fake::Fn fn, sl::Result result);           // the next call only, before the rest
using FakeLookup = void (*)(fake::Fn function, sl::Result result);    // slGetFeatureFunction for that name
using FakeLoaded = void (*)(std::uint8_t loaded);                     // written by slIsFeatureLoaded
using FakeState = void (*)(std::uint32_t status, std::uint32_t presented, std::uint32_t framesMax);
// Calls the log callback given to slInit from threads of the fake's own,
// each sending lines "<text> <thread>.<line>", and returns when all are done.
using FakeLog = void (*)(std::uint32_t threads, std::uint32_t lines, std::uint32_t type, const char* text);
using FakeCallCount = std::uint32_t (*)();
using FakeCopyCall = bool (*)(std::uint32_t index, fake::Call* call);
using FakeClearCalls = void (*)();
}
