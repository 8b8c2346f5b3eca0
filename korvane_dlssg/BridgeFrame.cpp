// The per-frame exports: constants, tags and options of each rendered frame,
// the latency markers, Reflex sleep and Reflex mode.

#include "korvane_dlssg/BridgeState.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <iterator>

using namespace korvane_dlssg;

namespace
{

// Caps the log lines that kvnsl_reflex may write over the life of the process; mode changes past
// the cap are still applied, just no longer logged.
constexpr std::uint32_t kReflexLineCap = 8;
// With the interval below, the statistics line falls on presents 600, 3600, 7200 and so on, so a
// first reading comes well before the first full interval has passed.
constexpr std::uint64_t kFirstStatisticsPresent = 600;
constexpr std::uint64_t kStatisticsInterval = 3600;
constexpr std::uint8_t kDLSSGReservedValue = 2;
constexpr float kMinRelativeLinearDepthObjectSeparation = 40.0f;

// A failed attempt to set the options, remembered so that a failure that
// repeats every frame is reported once rather than every frame.
bool failureReported = false;
// This count and the result below mean something only while failureReported is true;
// forget_applied_options clears just the flag and leaves both stale.
std::uint32_t failedCount = 0;
sl::Result failedResult = sl::eOk;

// Compares with 1 rather than testing for nonzero because availability is -1 until kvnsl_available
// has decided and again after kvnsl_shutdown, and -1 must count as not ready.
bool streamline_ready()
{
    return availability == 1;
}

// The token of frameIndex, or null for index 0 or when Streamline has none.
sl::FrameToken* frame_token(std::uint32_t frameIndex)
{
    if (frameIndex == 0 || bound.slGetNewFrameToken == nullptr)
        return nullptr;
    // Streamline takes the index by pointer, so the address of the by-value parameter is passed.
    // Callers only borrow the token: nothing here frees it, and each export asks for it again by
    // index.
    sl::FrameToken* token = nullptr;
    if (bound.slGetNewFrameToken(&token, &frameIndex) != sl::eOk)
        return nullptr;
    return token;
}

void set_marker(std::uint32_t marker, const sl::FrameToken* token)
{
    if (bound.slPCLSetMarker != nullptr)
        bound.slPCLSetMarker(marker, token);
}

// Starts every field at a value Streamline reads as "not supplied": FLT_MAX for floats, the
// invalid state for booleans. A field that frame_constants does not overwrite, such as
// clipToLensClip, therefore reaches Streamline marked as missing instead of as a plausible zero.
sl::Constants default_constants()
{
    auto constants = make_struct<sl::Constants>(sl::kConstantsStructType, 2);
    auto invalid = [](auto& floats) { std::fill(std::begin(floats), std::end(floats), FLT_MAX); };
    invalid(constants.cameraViewToClip);
    invalid(constants.clipToCameraView);
    invalid(constants.clipToLensClip);
    invalid(constants.clipToPrevClip);
    invalid(constants.prevClipToClip);
    invalid(constants.jitterOffset);
    invalid(constants.mvecScale);
    invalid(constants.cameraPinholeOffset);
    invalid(constants.cameraPos);
    invalid(constants.cameraUp);
    invalid(constants.cameraRight);
    invalid(constants.cameraFwd);
    constants.cameraNear = FLT_MAX;
    constants.cameraFar = FLT_MAX;
    constants.cameraFOV = FLT_MAX;
    constants.cameraAspectRatio = FLT_MAX;
    constants.motionVectorsInvalidValue = FLT_MAX;
    constants.depthInverted = sl::kBooleanInvalid;
    constants.cameraMotionIncluded = sl::kBooleanInvalid;
    constants.motionVectors3D = sl::kBooleanInvalid;
    constants.reset = sl::kBooleanInvalid;
    // This and the next two flags are given real values, since frame_constants does not touch them
    // and they go out as set here.
    constants.orthographicProjection = sl::kBooleanFalse;
    constants.motionVectorsDilated = sl::kBooleanFalse;
    constants.motionVectorsJittered = sl::kBooleanFalse;
    constants.minRelativeLinearDepthObjectSeparation = kMinRelativeLinearDepthObjectSeparation;
    return constants;
}

// Overlays the host's camera on the defaults. Each memcpy takes its size from the destination, so
// the matching CameraRecord field must have the same size and element order.
sl::Constants frame_constants(const CameraRecord& camera)
{
    sl::Constants constants = default_constants();
    std::memcpy(constants.cameraViewToClip, camera.cameraViewToClip, sizeof constants.cameraViewToClip);
    std::memcpy(constants.clipToCameraView, camera.clipToCameraView, sizeof constants.clipToCameraView);
    std::memcpy(constants.clipToPrevClip, camera.clipToPrevClip, sizeof constants.clipToPrevClip);
    std::memcpy(constants.prevClipToClip, camera.prevClipToClip, sizeof constants.prevClipToClip);
    std::memcpy(constants.jitterOffset, camera.jitterOffset, sizeof constants.jitterOffset);
    std::memcpy(constants.mvecScale, camera.motionVectorScale, sizeof constants.mvecScale);
    constants.cameraPinholeOffset[0] = 0.0f;
    constants.cameraPinholeOffset[1] = 0.0f;
    std::memcpy(constants.cameraPos, camera.position, sizeof constants.cameraPos);
    std::memcpy(constants.cameraUp, camera.up, sizeof constants.cameraUp);
    std::memcpy(constants.cameraRight, camera.right, sizeof constants.cameraRight);
    std::memcpy(constants.cameraFwd, camera.forward, sizeof constants.cameraFwd);
    constants.cameraNear = camera.nearPlane;
    constants.cameraFar = camera.farPlane;
    constants.cameraFOV = camera.verticalFov;
    constants.cameraAspectRatio = camera.aspectRatio;
    constants.depthInverted = sl::kBooleanFalse;
    constants.cameraMotionIncluded = sl::kBooleanTrue;
    constants.motionVectors3D = sl::kBooleanFalse;
    // Folds any nonzero host value to true, so no other number can land in Streamline's
    // three-state boolean.
    constants.reset = camera.reset != 0 ? sl::kBooleanTrue : sl::kBooleanFalse;
    return constants;
}

// Describes a Vulkan image as a single-mip, single-layer 2D texture. The handles arrive as
// integers and are widened to pointers, and state carries the image layout the host reported.
sl::Resource image_resource(const ResourceRecord& image)
{
    auto resource = make_struct<sl::Resource>(sl::kResourceStructType, 1);
    resource.type = sl::kResourceTypeTex2d;
    resource.native = reinterpret_cast<void*>(static_cast<std::uintptr_t>(image.image));
    resource.view = reinterpret_cast<void*>(static_cast<std::uintptr_t>(image.imageView));
    resource.state = image.imageLayout;
    resource.width = image.width;
    resource.height = image.height;
    resource.nativeFormat = image.format;
    resource.mipLevels = 1;
    resource.arrayLayers = 1;
    resource.flags = 0;
    resource.usage = image.usage;
    return resource;
}

// The tag stores the address of the resource, not a copy, so the resource must stay in place until
// slSetTagForFrame has returned. The extent covers the whole image.
sl::ResourceTag resource_tag(sl::Resource& resource, std::uint32_t bufferType)
{
    auto tag = make_struct<sl::ResourceTag>(sl::kResourceTagStructType, 1);
    tag.resource = &resource;
    tag.type = bufferType;
    tag.lifecycle = sl::kResourceLifecycleValidUntilPresent;
    tag.extent = {0, 0, resource.width, resource.height};
    return tag;
}

// Hands Streamline the frame's constants and its tagged images; false when
// either did not reach it, as frame generation then has no valid inputs.
bool describe_frame(void* commandBuffer, const sl::FrameToken* token, const ResourceRecord* depth,
    const ResourceRecord* motionVectors, const ResourceRecord* hudLessColor, const CameraRecord* camera,
    std::uint32_t frameIndex)
{
    // The host's records are packed and may sit anywhere: copy them out.
    CameraRecord cameraRecord;
    std::memcpy(&cameraRecord, camera, sizeof cameraRecord);
    const ResourceRecord* images[] = {depth, motionVectors, hudLessColor};
    const std::uint32_t bufferTypes[] = {
        sl::kBufferTypeDepth, sl::kBufferTypeMotionVectors, sl::kBufferTypeHUDLessColor};
    // The HUD-less colour image is optional and sits last in both arrays, so a count of 2 leaves
    // its null pointer unread. Any new optional image would need the same care with order.
    const std::uint32_t tagCount = hudLessColor != nullptr ? 3 : 2;

    auto viewport = viewport0();
    sl::Constants constants = frame_constants(cameraRecord);
    // A failure here is remembered rather than returned at once: the tags are still submitted
    // below, and the function reports success only if both calls succeeded.
    bool described = bound.slSetConstants(&constants, token, &viewport) == sl::eOk;

    // Filled in step with tags, which point into this array; both live on the stack until the
    // tagging call at the end.
    sl::Resource resources[3];
    sl::ResourceTag tags[3];
    for (std::uint32_t i = 0; i < tagCount; ++i)
    {
        ResourceRecord image;
        std::memcpy(&image, images[i], sizeof image);
        resources[i] = image_resource(image);
        tags[i] = resource_tag(resources[i], bufferTypes[i]);
    }
    const sl::FrameToken* tagToken = frame_token(frameIndex);
    if (tagToken == nullptr)
        return false;
    return bound.slSetTagForFrame(tagToken, &viewport, tags, tagCount, commandBuffer) == sl::eOk && described;
}

// Turns frame generation on for a positive count and off for 0. When off, the count field still
// holds 1 instead of 0, and the retain flag asks Streamline to keep its resources, which helps
// when kvnsl_frame drops to 0 for a single frame and then resumes.
sl::Result set_options(std::uint32_t count)
{
    auto viewport = viewport0();
    auto options = make_struct<sl::DLSSGOptions>(sl::kDLSSGOptionsStructType, 5);
    options.mode = count > 0 ? sl::kDLSSGModeOn : sl::kDLSSGModeOff;
    options.numFramesToGenerate = count > 0 ? count : 1;
    options.flags = sl::kDLSSGFlagRetainResourcesWhenOff;
    options.reserved = kDLSSGReservedValue;
    return bound.slDLSSGSetOptions(&viewport, &options);
}

} // namespace

// kvnsl_shutdown calls this so that the next start sends its options afresh. kNoFrameCount can
// never equal a real count, which is at most INT32_MAX, so even a first request for 0 reaches
// set_options.
void korvane_dlssg::forget_applied_options()
{
    lastAppliedCount = kNoFrameCount;
    failureReported = false;
}

// Sends constants and tags on every generating frame that has its inputs, but options only when
// the count changes. Returns 1 when the count settled on is in force, which may be 0 (off), and 0
// when Streamline is not ready, has no token or refused the options.
extern "C" std::int32_t kvnsl_frame(void* commandBuffer, const ResourceRecord* depth,
    const ResourceRecord* motionVectors, const ResourceRecord* hudLessColor, const CameraRecord* camera,
    std::uint32_t outputWidth, std::uint32_t outputHeight, std::int32_t framesToGenerate, std::uint32_t frameIndex)
{
    if (!streamline_ready() || frameIndex == 0 || bound.slDLSSGSetOptions == nullptr)
        return 0;
    const sl::FrameToken* token = frame_token(frameIndex);
    if (token == nullptr)
        return 0;

    // A maximum of 0 means not reported yet, and one generated frame is then allowed. A request
    // for 3 gives 1 while the maximum is 0 and 3 once it is 3; the changed count then makes the
    // options go out again. The sign test comes before the cast, so a negative request means off,
    // not a huge number.
    std::uint32_t most = framesMax.load();
    std::uint32_t limit = most != 0 ? most : 1;
    std::uint32_t count = framesToGenerate > 0 ? std::min(static_cast<std::uint32_t>(framesToGenerate), limit) : 0;
    if (count > 0 && depth != nullptr && motionVectors != nullptr && camera != nullptr
        && !describe_frame(commandBuffer, token, depth, motionVectors, hudLessColor, camera, frameIndex))
    {
        // Without valid inputs generation is switched off for this frame; the next frame that
        // describes itself successfully switches it back on.
        count = 0;
    }
    if (count == lastAppliedCount)
        return 1;

    sl::Result result = set_options(count);
    // Silent only if count and result both match the last reported failure: a count of 3 failing
    // with the same code each frame logs once, while a new count or code logs again.
    bool repeatedFailure = result != sl::eOk && failureReported && failedCount == count && failedResult == result;
    if (!repeatedFailure)
    {
        // count + 1 in unsigned arithmetic: count never exceeds INT32_MAX.
        int shownFrames = static_cast<int>(count + 1u);
        if (count > 0)
            log_line("dlssg: frame generation on, %dx (%d generated per rendered frame) (%d), output %ux%u",
                shownFrames, static_cast<int>(count), result, outputWidth, outputHeight);
        else
            log_line("dlssg: frame generation off (%d), output %ux%u", result, outputWidth, outputHeight);
    }
    if (result != sl::eOk)
    {
        // Not applied: the next frame tries again.
        failureReported = true;
        failedCount = count;
        failedResult = result;
        return 0;
    }
    failureReported = false;
    // Recorded only after success, so a refused count never matches the early return above and is
    // retried.
    lastAppliedCount = count;
    return 1;
}

// Called on both sides of the present. The call before it only sets a marker; the call after it
// also counts the present and reads back Streamline's state.
extern "C" void kvnsl_present_marker(std::int32_t afterPresent, std::uint32_t frameIndex)
{
    if (!streamline_ready())
        return;
    const sl::FrameToken* token = frame_token(frameIndex);
    if (token == nullptr)
        return;
    set_marker(afterPresent != 0 ? sl::kPCLMarkerPresentEnd : sl::kPCLMarkerPresentStart, token);
    if (afterPresent == 0)
        return;

    presents += 1;
    if (bound.slDLSSGGetState == nullptr)
        return;
    auto viewport = viewport0();
    auto state = make_struct<sl::DLSSGState>(sl::kDLSSGStateStructType, 4);
    if (bound.slDLSSGGetState(&viewport, &state, nullptr) != sl::eOk)
        return;
    // Adds up the frames Streamline says it put on screen for this present; kvnsl_shown returns
    // the running total.
    shown += state.numFramesActuallyPresented;
    std::uint32_t most = state.numFramesToGenerateMax;
    // Picks up a maximum that was unknown at start or has changed since, and logs it once per
    // change. The log adds the rendered frame: a maximum of 3 reads as "up to 4x".
    if (most != 0 && most != framesMax.load())
    {
        log_line("dlssg: up to %ux on this GPU and driver", most + 1);
        framesMax.exchange(most);
    }
    if (presents == kFirstStatisticsPresent || presents % kStatisticsInterval == 0)
    {
        log_line("dlssg: %llu frames, %u presented per frame, status %u",
            static_cast<unsigned long long>(presents), state.numFramesActuallyPresented, state.status);
    }
}

// Opens the frame's latency markers, after the optional Reflex sleep so that the wait falls before
// simulation start. The simulation markers are set back to back, and the render submit interval
// begun here is closed by kvnsl_submit_end for the same frame index.
extern "C" void kvnsl_sleep(std::uint32_t frameIndex, std::int32_t doSleep)
{
    if (!streamline_ready() || frameIndex == 0)
        return;
    const sl::FrameToken* token = frame_token(frameIndex);
    if (doSleep != 0 && token != nullptr && bound.slReflexSleep != nullptr)
        bound.slReflexSleep(token);
    token = frame_token(frameIndex);
    if (token == nullptr)
        return;
    set_marker(sl::kPCLMarkerSimulationStart, token);
    set_marker(sl::kPCLMarkerSimulationEnd, token);
    set_marker(sl::kPCLMarkerRenderSubmitStart, token);
}

extern "C" void kvnsl_submit_end(std::uint32_t frameIndex)
{
    if (!streamline_ready())
        return;
    const sl::FrameToken* token = frame_token(frameIndex);
    if (token != nullptr)
        set_marker(sl::kPCLMarkerRenderSubmitEnd, token);
}

// Mode 0 is off, 2 is low latency with boost, and any other value, negative ones included, is
// plain low latency.
extern "C" void kvnsl_reflex(std::int32_t mode)
{
    if (!streamline_ready() || bound.slReflexSetOptions == nullptr)
        return;
    auto options = make_struct<sl::ReflexOptions>(sl::kReflexOptionsStructType, 1);
    options.mode = mode == 2 ? sl::kReflexModeLowLatencyWithBoost
        : mode != 0          ? sl::kReflexModeLowLatency
                             : sl::kReflexModeOff;
    sl::Result result = bound.slReflexSetOptions(&options);
    if (reflexLines < kReflexLineCap)
    {
        ++reflexLines;
        const char* name = options.mode == sl::kReflexModeLowLatencyWithBoost ? "on with boost"
            : options.mode == sl::kReflexModeLowLatency                       ? "on"
                                                                              : "off";
        log_line("dlssg: Reflex low-latency mode %s (%d)", name, result);
    }
}
