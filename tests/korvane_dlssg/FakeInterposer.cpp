// The fake interposer: Streamline's entry points as the bridge calls them,
// recording each call and answering from the test's script. Where the
// script makes a call fail, the fake still writes its out values, so a
// caller that ignores the result is caught using them.

#include "FakeInterposer.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using fake::Call;
using fake::Fn;

namespace
{

constexpr std::size_t kFnCount = static_cast<std::size_t>(Fn::Count);
// A token stays valid for the next five new indices; the sixth reuses its slot, and the old
// pointer then reports the new index.
constexpr std::size_t kTokenRing = 6;

// Its address is handed out as an sl::FrameToken pointer, and that address alone identifies it.
struct Token
{
    std::uint32_t frameIndex;
};

struct Script
{
    // The standing answer for each function, given whenever nothing is queued for it.
    sl::Result answers[kFnCount];
    // Answers used up one per call, ahead of the standing one.
    std::deque<sl::Result> queued[kFnCount];
    // Results of slGetFeatureFunction, indexed by the function asked for rather than by
    // slGetFeatureFunction itself.
    sl::Result lookups[kFnCount];
    std::uint8_t loaded = 1;
    std::uint32_t status = 0;
    std::uint32_t presented = 0;
    std::uint32_t framesMax = 0;
};

// Guards all the state below. The helpers do not take it themselves: the entry points and control
// functions hold it while calling them, and it is not recursive.
std::mutex lock;
Script script;
std::vector<Call> calls;
sl::LogMessageCallback logCallback = nullptr;
Token tokens[kTokenRing];
// The slot the next new index overwrites; the one before it, wrapping round, holds the latest
// token.
std::size_t nextToken = 0;
std::uint32_t ownFrameCounter = 0;

std::size_t slot(Fn fn)
{
    return static_cast<std::size_t>(fn);
}

// Takes from the queue, so an entry point must call it exactly once. With 31 queued and eOk
// standing, the first call gets 31 and the second eOk.
sl::Result answer(Fn fn)
{
    std::deque<sl::Result>& queue = script.queued[slot(fn)];
    if (queue.empty())
        return script.answers[slot(fn)];
    sl::Result result = queue.front();
    queue.pop_front();
    return result;
}

// The reference points into the vector and holds only until the next record is added, so callers
// finish filling it under the same lock.
Call& record(Fn fn, sl::Result result)
{
    Call& call = calls.emplace_back();
    // Fields that an entry point does not fill therefore read as zero or null.
    std::memset(&call, 0, sizeof call);
    call.fn = fn;
    call.result = result;
    return call;
}

std::uint32_t token_index(const sl::FrameToken* token)
{
    // Only addresses are compared, so a pointer that is not one of ours, null included, is never
    // read through and gives kForeignToken.
    for (const Token& own : tokens)
    {
        if (reinterpret_cast<const void*>(&own) == reinterpret_cast<const void*>(token))
            return own.frameIndex;
    }
    return fake::kForeignToken;
}

void copy_text(wchar_t (&to)[fake::kTextCapacity], const wchar_t* from)
{
    if (from == nullptr)
        return;
    // Leaves room for the terminator: longer text is cut to kTextCapacity - 1 characters. A null
    // source leaves the zeroed field as it is.
    std::size_t length = wcsnlen(from, fake::kTextCapacity - 1);
    std::wmemcpy(to, from, length);
    to[length] = L'\0';
}

template <typename T>
void copy_struct(T& to, const T* from)
{
    // A bytewise copy: pointers inside the structure still lead to the caller's memory, which may
    // be gone when a test reads the record. What a test needs from behind them is copied
    // separately.
    if (from != nullptr)
        std::memcpy(&to, from, sizeof to);
}

void reset_script()
{
    // Also empties the queues and sets loaded back to 1.
    script = Script{};
    for (std::size_t i = 0; i < kFnCount; ++i)
    {
        script.answers[i] = sl::eOk;
        script.lookups[i] = sl::eOk;
    }
}

sl::Result slDLSSGSetOptions(const sl::ViewportHandle* viewport, const sl::DLSSGOptions* options)
{
    std::lock_guard guard(lock);
    sl::Result result = answer(Fn::slDLSSGSetOptions);
    Call& call = record(Fn::slDLSSGSetOptions, result);
    copy_struct(call.viewport, viewport);
    copy_struct(call.dlssgOptions, options);
    return result;
}

sl::Result slDLSSGGetState(const sl::ViewportHandle* viewport, sl::DLSSGState* state, const sl::DLSSGOptions* options)
{
    std::lock_guard guard(lock);
    sl::Result result = answer(Fn::slDLSSGGetState);
    Call& call = record(Fn::slDLSSGGetState, result);
    copy_struct(call.viewport, viewport);
    // Must come before the writes below, so that the record shows what the caller passed in and
    // not the fake's own answers.
    copy_struct(call.dlssgState, state);
    call.optionsGiven = options != nullptr;
    if (state != nullptr)
    {
        state->status = script.status;
        state->numFramesActuallyPresented = script.presented;
        state->numFramesToGenerateMax = script.framesMax;
    }
    return result;
}

sl::Result slPCLSetMarker(std::uint32_t marker, const sl::FrameToken* frame)
{
    std::lock_guard guard(lock);
    sl::Result result = answer(Fn::slPCLSetMarker);
    Call& call = record(Fn::slPCLSetMarker, result);
    // This function takes no feature, so the record's feature field carries the marker instead.
    call.feature = marker;
    call.frameIndex = token_index(frame);
    return result;
}

sl::Result slReflexSetOptions(const sl::ReflexOptions* options)
{
    std::lock_guard guard(lock);
    sl::Result result = answer(Fn::slReflexSetOptions);
    Call& call = record(Fn::slReflexSetOptions, result);
    copy_struct(call.reflexOptions, options);
    return result;
}

sl::Result slReflexSleep(const sl::FrameToken* frame)
{
    std::lock_guard guard(lock);
    sl::Result result = answer(Fn::slReflexSleep);
    Call& call = record(Fn::slReflexSleep, result);
    call.frameIndex = token_index(frame);
    return result;
}

struct FeatureFunction
{
    const char* name;
    std::uint32_t feature;
    Fn fn;
    void* address;
};

// The functions above have internal linkage, so slGetFeatureFunction, which reads this table, is
// the caller's way to them. A new one needs a row here as well as its Fn value.
const FeatureFunction featureFunctions[] = {
    {"slDLSSGSetOptions", sl::kFeatureDLSS_G, Fn::slDLSSGSetOptions, reinterpret_cast<void*>(slDLSSGSetOptions)},
    {"slDLSSGGetState", sl::kFeatureDLSS_G, Fn::slDLSSGGetState, reinterpret_cast<void*>(slDLSSGGetState)},
    {"slPCLSetMarker", sl::kFeaturePCL, Fn::slPCLSetMarker, reinterpret_cast<void*>(slPCLSetMarker)},
    {"slReflexSetOptions", sl::kFeatureReflex, Fn::slReflexSetOptions, reinterpret_cast<void*>(slReflexSetOptions)},
    {"slReflexSleep", sl::kFeatureReflex, Fn::slReflexSleep, reinterpret_cast<void*>(slReflexSleep)},
};

constexpr sl::Result kErrorFeatureMissing = 31;
constexpr sl::Result kErrorInvalidParameter = 25;
constexpr sl::Result kErrorMissingOrInvalidAPI = 28;

} // namespace

// Streamline's entry points.
extern "C"
{

sl::Result slInit(const sl::Preferences* preferences, std::uint64_t sdkVersion)
{
    std::lock_guard guard(lock);
    sl::Result result = answer(Fn::slInit);
    Call& call = record(Fn::slInit, result);
    call.sdkVersion = sdkVersion;
    copy_struct(call.preferences, preferences);
    if (preferences != nullptr)
    {
        // Only the first plugin path is kept, and its text is copied because the caller's array
        // need not outlive the call.
        if (preferences->pathsToPlugins != nullptr && preferences->numPathsToPlugins > 0)
            copy_text(call.pluginPath, preferences->pathsToPlugins[0]);
        copy_text(call.logsAndDataPath, preferences->pathToLogsAndData);
        if (preferences->featuresToLoad != nullptr)
        {
            // Features past kMaxFeatures are dropped here, though the copied preferences still
            // hold the full count.
            for (std::uint32_t i = 0; i < preferences->numFeaturesToLoad && i < fake::kMaxFeatures; ++i)
                call.featuresToLoad[i] = preferences->featuresToLoad[i];
        }
        // Taken even when the scripted result is a failure. A call with null preferences leaves
        // the earlier callback in place.
        logCallback = preferences->logMessageCallback;
    }
    return result;
}

sl::Result slShutdown()
{
    std::lock_guard guard(lock);
    sl::Result result = answer(Fn::slShutdown);
    record(Fn::slShutdown, result);
    // A Streamline that has shut down calls no log callback any more.
    if (result == sl::eOk)
        logCallback = nullptr;
    return result;
}

sl::Result slIsFeatureSupported(std::uint32_t feature, const sl::AdapterInfo* adapterInfo)
{
    std::lock_guard guard(lock);
    sl::Result result = answer(Fn::slIsFeatureSupported);
    Call& call = record(Fn::slIsFeatureSupported, result);
    call.feature = feature;
    copy_struct(call.adapterInfo, adapterInfo);
    return result;
}

sl::Result slIsFeatureLoaded(std::uint32_t feature, std::uint8_t* loaded)
{
    std::lock_guard guard(lock);
    sl::Result result = answer(Fn::slIsFeatureLoaded);
    Call& call = record(Fn::slIsFeatureLoaded, result);
    call.feature = feature;
    if (loaded != nullptr)
        *loaded = script.loaded;
    return result;
}

sl::Result slGetFeatureFunction(std::uint32_t feature, const char* functionName, void** function)
{
    std::lock_guard guard(lock);
    const FeatureFunction* found = nullptr;
    for (const FeatureFunction& candidate : featureFunctions)
    {
        if (functionName != nullptr && std::strcmp(candidate.name, functionName) == 0)
            found = &candidate;
    }
    // The checks run from the most basic down: no name gives 25, an unknown name 28, a known name
    // under another feature 31. Only a fully matching request reaches the scripted result, so
    // fake_answer and fake_queue have no effect on this function.
    sl::Result result = functionName == nullptr ? kErrorInvalidParameter
        : found == nullptr                      ? kErrorMissingOrInvalidAPI
        : found->feature != feature             ? kErrorFeatureMissing
                                                : script.lookups[slot(found->fn)];
    Call& call = record(Fn::slGetFeatureFunction, result);
    call.feature = feature;
    if (functionName != nullptr)
        std::snprintf(call.functionName, sizeof call.functionName, "%s", functionName);
    // Depends on the name alone, so a failing lookup of a known function still hands out a working
    // address.
    if (function != nullptr)
        *function = found != nullptr ? found->address : nullptr;
    return result;
}

sl::Result slGetNewFrameToken(sl::FrameToken** token, const std::uint32_t* frameIndex)
{
    std::lock_guard guard(lock);
    sl::Result result = answer(Fn::slGetNewFrameToken);
    Call& call = record(Fn::slGetNewFrameToken, result);
    // Records what the caller passed; kNoIndex marks a null pointer, even though a number is then
    // chosen below.
    call.frameIndex = frameIndex != nullptr ? *frameIndex : fake::kNoIndex;
    // The counter is raised first, so the first index chosen after a reset is 1.
    std::uint32_t index = frameIndex != nullptr ? *frameIndex : ++ownFrameCounter;
    // Asking again for the current slot's index gives the same object.
    Token* given = &tokens[(nextToken + kTokenRing - 1) % kTokenRing];
    // Only the latest slot is compared. With nextToken 2, a request for index 7 looks at slot 1;
    // if that holds another index, slot 2 takes the 7 and nextToken becomes 3. After a reset,
    // index 0 already matches slot 5.
    if (given->frameIndex != index)
    {
        given = &tokens[nextToken];
        nextToken = (nextToken + 1) % kTokenRing;
        given->frameIndex = index;
    }
    if (token != nullptr)
        *token = reinterpret_cast<sl::FrameToken*>(given);
    return result;
}

sl::Result slSetConstants(const sl::Constants* values, const sl::FrameToken* frame, const sl::ViewportHandle* viewport)
{
    std::lock_guard guard(lock);
    sl::Result result = answer(Fn::slSetConstants);
    Call& call = record(Fn::slSetConstants, result);
    copy_struct(call.constants, values);
    call.frameIndex = token_index(frame);
    copy_struct(call.viewport, viewport);
    return result;
}

sl::Result slSetTagForFrame(const sl::FrameToken* frame, const sl::ViewportHandle* viewport,
    const sl::ResourceTag* tags, std::uint32_t numTags, void* commandBuffer)
{
    std::lock_guard guard(lock);
    sl::Result result = answer(Fn::slSetTagForFrame);
    Call& call = record(Fn::slSetTagForFrame, result);
    call.frameIndex = token_index(frame);
    copy_struct(call.viewport, viewport);
    // The full count as passed, which may be larger than the number of tags kept below.
    call.tagCount = numTags;
    call.commandBuffer = commandBuffer;
    for (std::uint32_t i = 0; tags != nullptr && i < numTags && i < fake::kMaxTags; ++i)
    {
        call.tags[i] = tags[i];
        // The tag holds only a pointer to its resource, so the resource is copied while the
        // caller's object is still there.
        copy_struct(call.resources[i], tags[i].resource);
    }
    return result;
}

void* vkGetInstanceProcAddr(void*, const char*)
{
    return nullptr;
}

void* vkGetDeviceProcAddr(void*, const char*)
{
    return nullptr;
}

// Control functions for the tests.

void fake_reset()
{
    std::lock_guard guard(lock);
    reset_script();
    calls.clear();
    logCallback = nullptr;
    // Clears the indices only; the slots keep their addresses, so a pointer from before the reset
    // still counts as one of ours.
    for (Token& token : tokens)
        token.frameIndex = 0;
    nextToken = 0;
    ownFrameCounter = 0;
}

void fake_answer(Fn fn, sl::Result result)
{
    std::lock_guard guard(lock);
    // Stays in force until it is set again or the script is reset, but waits behind queued
    // answers.
    script.answers[slot(fn)] = result;
}

void fake_queue(Fn fn, sl::Result result)
{
    std::lock_guard guard(lock);
    script.queued[slot(fn)].push_back(result);
}

void fake_lookup(Fn function, sl::Result result)
{
    std::lock_guard guard(lock);
    script.lookups[slot(function)] = result;
}

void fake_loaded(std::uint8_t loaded)
{
    std::lock_guard guard(lock);
    script.loaded = loaded;
}

void fake_state(std::uint32_t status, std::uint32_t presented, std::uint32_t framesMax)
{
    std::lock_guard guard(lock);
    script.status = status;
    script.presented = presented;
    script.framesMax = framesMax;
}

void fake_log(std::uint32_t threads, std::uint32_t lines, std::uint32_t type, const char* text)
{
    sl::LogMessageCallback callback;
    {
        std::lock_guard guard(lock);
        // Copied out so that the lock is free while the senders run: a callback that calls back
        // into the fake would otherwise block for ever, since this function waits for its threads.
        callback = logCallback;
    }
    if (callback == nullptr)
        return;
    std::string prefix = text != nullptr ? text : "";
    std::vector<std::thread> senders;
    for (std::uint32_t thread = 0; thread < threads; ++thread)
    {
        // Captures by value, so each thread has its own prefix and number. Two threads with two
        // lines and the text "x" send "x 0.0", "x 0.1", "x 1.0" and "x 1.1"; only the order within
        // one thread is fixed.
        senders.emplace_back([=] {
            for (std::uint32_t line = 0; line < lines; ++line)
            {
                std::string message = prefix + " " + std::to_string(thread) + "." + std::to_string(line);
                callback(type, message.c_str());
            }
        });
    }
    // Every line has been delivered by the time this function returns.
    for (std::thread& sender : senders)
        sender.join();
}

std::uint32_t fake_call_count()
{
    std::lock_guard guard(lock);
    return static_cast<std::uint32_t>(calls.size());
}

bool fake_copy_call(std::uint32_t index, Call* call)
{
    std::lock_guard guard(lock);
    // An index past the end returns false and leaves the caller's record untouched.
    if (index >= calls.size() || call == nullptr)
        return false;
    *call = calls[index];
    return true;
}

void fake_clear_calls()
{
    std::lock_guard guard(lock);
    // Drops the records only: the script, the tokens and the log callback stay, so a test can
    // clear in mid-run and go on.
    calls.clear();
}

} // extern "C"
