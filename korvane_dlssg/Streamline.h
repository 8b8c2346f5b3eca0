/*
 * Gives the bridge the binary contract for calling Streamline: plain structures, constants and
 * function-pointer types, with no code that runs. A caller fills in a structure's BaseStructure
 * header with the matching type identifier and a version, sets the members after it, and passes
 * the whole by pointer to one of the functions typed further down. A frame token and a viewport
 * handle tie separate calls together, so constants, tags and options meant for one image must
 * carry the same ones. Functions of a single feature are looked up by name through
 * slGetFeatureFunction. Changing a member's type or place breaks that contract, and the asserts
 * turn such a change into a build error.
 */
#pragma once

// Our own declarations of the parts of the Streamline run-time interface the
// bridge uses: the versioned structures it fills or reads, the enumeration
// values it passes, and the shapes of the interposer's entry points and of
// the feature functions. Every structure is laid out exactly as the SDK lays
// it out on x86-64 Windows; the static asserts below pin each size and each
// member offset the bridge relies on.

#include <cstddef>
#include <cstdint>

namespace sl
{

using Result = std::int32_t;
// Success is zero, so a result has to be compared with eOk; used as a plain condition, it would
// read as true on failure.
constexpr Result eOk = 0;

// The SDK release the bridge is built for: 2.14.16, with 0xFEDC in the low
// 16 bits as the SDK always passes it.
constexpr std::uint64_t kSdkVersion = 0x0002000E0010FEDCull;

// Feature numbers serve both as entries of Preferences::featuresToLoad and as the first argument
// of the slIsFeature* and slGetFeatureFunction calls.
constexpr std::uint32_t kFeatureReflex = 3;
constexpr std::uint32_t kFeaturePCL = 4;
constexpr std::uint32_t kFeatureDLSS_G = 1000;

// A structure's type identifier, stored like a Windows GUID.
struct StructType
{
    // The first three members are integers and so lie in memory low byte first, while data4 is a
    // plain byte sequence. 4 + 2 + 2 + 8 gives 16 bytes without padding.
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// The header every versioned structure starts with.
struct BaseStructure
{
    // Links a further structure to this one; null ends the chain, so it must never be left
    // uninitialised.
    BaseStructure* next;
    // Tells the receiver which structure follows the header, since the pointer alone does not say.
    // It needs only 4-byte alignment and fills offsets 8 to 23.
    StructType structType;
    // Names the revision of the structure. It must agree with the members declared here, because a
    // higher number would promise the receiver members that this memory does not hold.
    std::uint64_t structVersion;
};

// Each identifier belongs to the structure of the same name. Pairing one with another structure
// still compiles, but the receiver would then read the memory by the wrong layout.
constexpr StructType kPreferencesStructType = {0x1CA10965, 0xBF8E, 0x432B, {0x8D, 0xA1, 0x67, 0x16, 0xD8, 0x79, 0xFB, 0x14}};
constexpr StructType kViewportHandleStructType = {0x171B6435, 0x9B3C, 0x4FC8, {0x99, 0x94, 0xFB, 0xE5, 0x25, 0x69, 0xAA, 0xA4}};
constexpr StructType kConstantsStructType = {0xDCD35AD7, 0x4E4A, 0x4BAD, {0xA9, 0x0C, 0xE0, 0xC4, 0x9E, 0xB2, 0x3A, 0xFE}};
constexpr StructType kResourceStructType = {0x3A9D70CF, 0x2418, 0x4B72, {0x83, 0x91, 0x13, 0xF8, 0x72, 0x1C, 0x72, 0x61}};
constexpr StructType kResourceTagStructType = {0x4C6A5AAD, 0xB445, 0x496C, {0x87, 0xFF, 0x1A, 0xF3, 0x84, 0x5B, 0xE6, 0x53}};
constexpr StructType kDLSSGOptionsStructType = {0xFAC5F1CB, 0x2DFD, 0x4F36, {0xA1, 0xE6, 0x3A, 0x9E, 0x86, 0x52, 0x56, 0xC5}};
constexpr StructType kDLSSGStateStructType = {0xCC8AC8E1, 0xA179, 0x44F5, {0x97, 0xFA, 0xE7, 0x41, 0x12, 0xF9, 0xBC, 0x61}};
constexpr StructType kReflexOptionsStructType = {0xF03AF81A, 0x6D0B, 0x4902, {0xA6, 0x51, 0xC4, 0x96, 0x5E, 0x21, 0x54, 0x34}};
constexpr StructType kAdapterInfoStructType = {0x0677315F, 0xA746, 0x4492, {0x9F, 0x42, 0xCB, 0x61, 0x42, 0xC9, 0xC3, 0xD4}};

// Log message types handed to the log callback.
constexpr std::uint32_t kLogTypeInfo = 0;
constexpr std::uint32_t kLogTypeWarn = 1;
constexpr std::uint32_t kLogTypeError = 2;

using LogMessageCallback = void (*)(std::uint32_t type, const char* message);

// Preference flag bits.
constexpr std::uint64_t kPreferenceFlagDisableCLStateTracking = 0x01;
// The flags are single bits, combined with OR into Preferences::flags: all three together give
// 0x85.
constexpr std::uint64_t kPreferenceFlagUseManualHooking = 0x04;
constexpr std::uint64_t kPreferenceFlagUseFrameBasedResourceTagging = 0x80;

// Values for the logLevel, renderAPI and engine members of Preferences, in that order.
constexpr std::uint32_t kLogLevelDefault = 1;
constexpr std::uint32_t kRenderAPIVulkan = 2;
constexpr std::uint32_t kEngineTypeCustom = 0;

// Argument of slInit. It holds pointers to its paths, feature list and strings, not the data
// itself, so all of those must stay alive at least until slInit returns.
struct Preferences
{
    BaseStructure base;
    // A single byte; three padding bytes follow so that logLevel starts at 36.
    bool showConsole;
    std::uint32_t logLevel;
    // Array of pointers to wide strings. The array has no terminator of its own, so
    // numPathsToPlugins must give its exact length.
    const wchar_t** pathsToPlugins;
    std::uint32_t numPathsToPlugins;
    const wchar_t* pathToLogsAndData;
    // Both allocation callbacks are declared as untyped pointers, which keeps their 8-byte slots
    // without spelling out a signature.
    void* allocateCallback;
    void* releaseCallback;
    // Receives one of the kLogType values and the message text. The function must remain callable
    // for as long as Streamline may log.
    LogMessageCallback logMessageCallback;
    std::uint64_t flags;
    // Array of kFeature numbers, with its length in numFeaturesToLoad.
    const std::uint32_t* featuresToLoad;
    std::uint32_t numFeaturesToLoad;
    std::uint32_t applicationId;
    // Ends at 116; four padding bytes bring the engineVersion pointer to 120.
    std::uint32_t engine;
    const char* engineVersion;
    const char* projectId;
    std::uint32_t renderAPI;
};

// Names a viewport by number. Constants, tags and options reach the same viewport only if their
// handles carry the same value.
struct ViewportHandle
{
    BaseStructure base;
    std::uint32_t value;
};

// Opaque: only ever obtained from slGetNewFrameToken and passed back.
struct FrameToken;

// Tri-state boolean of the constants.
constexpr std::uint8_t kBooleanFalse = 0;
constexpr std::uint8_t kBooleanTrue = 1;
// The third state means "not set", which is why the members using it are bytes and not bool: a
// bool can hold just the first two.
constexpr std::uint8_t kBooleanInvalid = 2;

// Per-frame camera description for slSetConstants. Much of it has a counterpart in CameraRecord,
// but the order and offsets differ, so the record cannot be copied over as one block.
struct Constants
{
    BaseStructure base;
    // This matrix and the next are the two directions of one projection, so a change to one
    // requires the matching change to the other.
    float cameraViewToClip[16];
    float clipToCameraView[16];
    float clipToLensClip[16];
    // Carries a clip-space position of this frame to the previous frame's clip space;
    // prevClipToClip goes the other way and must be its inverse.
    float clipToPrevClip[16];
    float prevClipToClip[16];
    float jitterOffset[2];
    float mvecScale[2];
    float cameraPinholeOffset[2];
    // The four camera vectors are three floats each with no fourth component, so they start 12
    // bytes apart: 376, 388, 400 and 412.
    float cameraPos[3];
    float cameraUp[3];
    float cameraRight[3];
    float cameraFwd[3];
    float cameraNear;
    float cameraFar;
    float cameraFOV;
    float cameraAspectRatio;
    float motionVectorsInvalidValue;
    // From here to motionVectorsJittered each member is one byte that takes a kBoolean value.
    std::uint8_t depthInverted;
    std::uint8_t cameraMotionIncluded;
    std::uint8_t motionVectors3D;
    // Not interchangeable with CameraRecord::reset. There any non-zero number means true, while
    // here 2 means "not set", so the host's value has to be mapped to kBooleanTrue or
    // kBooleanFalse.
    std::uint8_t reset;
    std::uint8_t orthographicProjection;
    std::uint8_t motionVectorsDilated;
    std::uint8_t motionVectorsJittered;
    // The seven bytes before it end at 451, so one padding byte puts this float at 452.
    float minRelativeLinearDepthObjectSeparation;
};

// Value for Resource::type.
constexpr std::uint8_t kResourceTypeTex2d = 0;

// Describes one image to Streamline. A ResourceTag refers to it by pointer, so it must live at
// least as long as the tag that names it is in use.
struct Resource
{
    BaseStructure base;
    std::uint8_t type;
    // Holds the graphics API's own handle. The slot is 8 bytes wide, as is ResourceRecord::image,
    // so a 64-bit Vulkan handle fits without loss.
    void* native;
    void* memory;
    void* view;
    // For a Vulkan image this is its image layout, the counterpart of ResourceRecord::imageLayout,
    // and it must match the layout the image is really in.
    std::uint32_t state;
    std::uint32_t width;
    std::uint32_t height;
    // A format number of the graphics API in use, so a VkFormat value under Vulkan.
    std::uint32_t nativeFormat;
    std::uint32_t mipLevels;
    std::uint32_t arrayLayers;
    std::uint64_t gpuVirtualAddress;
    std::uint32_t flags;
    std::uint32_t usage;
    std::uint32_t reserved;
};

// Says what role a tagged image plays. The three roles correspond to the depth, motionVectors and
// hudLessColor arguments of kvnsl_frame.
constexpr std::uint32_t kBufferTypeDepth = 0;
constexpr std::uint32_t kBufferTypeMotionVectors = 1;
constexpr std::uint32_t kBufferTypeHUDLessColor = 2;

// Promises that the tagged image keeps its contents until the frame is presented, so the host must
// not overwrite it before then.
constexpr std::uint32_t kResourceLifecycleValidUntilPresent = 1;

// Sub-rectangle of a tagged resource; note that top comes first.
struct Extent
{
    // A rectangle 100 wide and 50 high at x = 10, y = 20 is therefore written {20, 10, 100, 50};
    // the usual x-first order would swap the two offsets.
    std::uint32_t top;
    std::uint32_t left;
    std::uint32_t width;
    std::uint32_t height;
};

// Joins an image to its role, lifetime and used area. slSetTagForFrame takes an array of these
// with a count, so the 64-byte size is also the array stride.
struct ResourceTag
{
    BaseStructure base;
    Resource* resource;
    std::uint32_t type;
    std::uint32_t lifecycle;
    Extent extent;
};

constexpr std::uint32_t kDLSSGModeOff = 0;
constexpr std::uint32_t kDLSSGModeOn = 1;
// A bit for DLSSGOptions::flags, not a mode: it keeps the feature's resources allocated while the
// mode is off, so switching back on need not create them again.
constexpr std::uint32_t kDLSSGFlagRetainResourcesWhenOff = 0x08;

// Settings for one viewport, handed to slDLSSGSetOptions and also accepted by slDLSSGGetState.
struct DLSSGOptions
{
    BaseStructure base;
    std::uint32_t mode;
    // Counts generated frames per rendered frame, not the total shown: 1 gives two frames on
    // screen for each rendered one, 3 gives four. DLSSGState::numFramesToGenerateMax is the upper
    // limit.
    std::uint32_t numFramesToGenerate;
    std::uint32_t flags;
    std::uint32_t dynamicResWidth;
    std::uint32_t dynamicResHeight;
    std::uint32_t numBackBuffers;
    std::uint32_t mvecDepthWidth;
    std::uint32_t mvecDepthHeight;
    std::uint32_t colorWidth;
    std::uint32_t colorHeight;
    std::uint32_t colorBufferFormat;
    std::uint32_t mvecBufferFormat;
    std::uint32_t depthBufferFormat;
    std::uint32_t hudLessBufferFormat;
    std::uint32_t uiBufferFormat;
    // The fifteen 32-bit members before it end at 92, so four padding bytes precede this pointer
    // at 96.
    void* onErrorCallback;
    std::uint8_t reserved;
    std::uint32_t queueParallelismMode;
    std::uint8_t enableUserInterfaceRecomposition;
    float dynamicTargetFrameRate;
};

// Output of slDLSSGGetState. The caller still has to fill in the header first, since that is how
// the callee recognises the structure; the other members are for the callee to write.
struct DLSSGState
{
    BaseStructure base;
    std::uint64_t estimatedVRAMUsageInBytes;
    std::uint32_t status;
    std::uint32_t minWidthOrHeight;
    std::uint32_t numFramesActuallyPresented;
    std::uint32_t numFramesToGenerateMax;
    std::uint8_t reservedBoolean;
    // Ends at 58; six padding bytes follow before the fence pointer at 64.
    std::uint8_t bIsVsyncSupportAvailable;
    void* inputsProcessingCompletionFence;
    std::uint64_t lastPresentInputsProcessingCompletionFenceValue;
    std::uint8_t bIsDynamicMFGSupported;
};

// Signed like the mode argument of kvnsl_reflex, unlike the other mode constants here.
constexpr std::int32_t kReflexModeOff = 0;
constexpr std::int32_t kReflexModeLowLatency = 1;
constexpr std::int32_t kReflexModeLowLatencyWithBoost = 2;

struct ReflexOptions
{
    BaseStructure base;
    std::int32_t mode;
    // A frame interval in microseconds, not a rate: a cap of 60 frames a second is about 16667.
    std::uint32_t frameLimitUs;
    // One padding byte follows, because virtualKey needs an even offset.
    bool useMarkersToOptimize;
    std::uint16_t virtualKey;
    std::uint32_t idThread;
};

// Identifies the graphics adapter for slIsFeatureSupported, either by LUID bytes with their length
// or, under Vulkan, by the physical device handle.
struct AdapterInfo
{
    BaseStructure base;
    std::uint8_t* deviceLUID;
    std::uint32_t deviceLUIDSizeInBytes;
    void* vkPhysicalDevice;
};

// PC latency markers.
constexpr std::uint32_t kPCLMarkerSimulationStart = 0;
// Markers come in start and end pairs, the end being the start plus one. Both halves of a pair
// should be set with the token of the same frame.
constexpr std::uint32_t kPCLMarkerSimulationEnd = 1;
constexpr std::uint32_t kPCLMarkerRenderSubmitStart = 2;
constexpr std::uint32_t kPCLMarkerRenderSubmitEnd = 3;
constexpr std::uint32_t kPCLMarkerPresentStart = 4;
constexpr std::uint32_t kPCLMarkerPresentEnd = 5;

// Entry points of the interposer.
using PFun_slInit = Result (*)(const Preferences* preferences, std::uint64_t sdkVersion);
using PFun_slShutdown = Result (*)();
using PFun_slIsFeatureSupported = Result (*)(std::uint32_t feature, const AdapterInfo* adapterInfo);
using PFun_slIsFeatureLoaded = Result (*)(std::uint32_t feature, std::uint8_t* loaded);
using PFun_slGetFeatureFunction = Result (*)(std::uint32_t feature, const char* functionName, void** function);
using PFun_slGetNewFrameToken = Result (*)(FrameToken** token, const std::uint32_t* frameIndex);
using PFun_slSetConstants = Result (*)(const Constants* values, const FrameToken* frame, const ViewportHandle* viewport);
using PFun_slSetTagForFrame = Result (*)(const FrameToken* frame, const ViewportHandle* viewport,
    const ResourceTag* tags, std::uint32_t numTags, void* commandBuffer);

// Feature functions, obtained through slGetFeatureFunction.
using PFun_slDLSSGSetOptions = Result (*)(const ViewportHandle* viewport, const DLSSGOptions* options);
using PFun_slDLSSGGetState = Result (*)(const ViewportHandle* viewport, DLSSGState* state, const DLSSGOptions* options);
using PFun_slPCLSetMarker = Result (*)(std::uint32_t marker, const FrameToken* frame);
using PFun_slReflexSetOptions = Result (*)(const ReflexOptions* options);
using PFun_slReflexSleep = Result (*)(const FrameToken* frame);

// Every offset below rests on these three sizes. A platform with 4-byte wchar_t would keep the
// offsets but misread the path strings, so the build stops here instead.
static_assert(sizeof(wchar_t) == 2 && sizeof(void*) == 8 && sizeof(bool) == 1);

static_assert(sizeof(StructType) == 16);
static_assert(sizeof(BaseStructure) == 32);
static_assert(offsetof(BaseStructure, next) == 0);
static_assert(offsetof(BaseStructure, structType) == 8);
static_assert(offsetof(BaseStructure, structVersion) == 24);

// The last member ends at 140, and the pointers' 8-byte alignment rounds the size up to 144.
static_assert(sizeof(Preferences) == 144);
static_assert(offsetof(Preferences, showConsole) == 32);
static_assert(offsetof(Preferences, logLevel) == 36);
static_assert(offsetof(Preferences, pathsToPlugins) == 40);
static_assert(offsetof(Preferences, numPathsToPlugins) == 48);
static_assert(offsetof(Preferences, pathToLogsAndData) == 56);
static_assert(offsetof(Preferences, allocateCallback) == 64);
static_assert(offsetof(Preferences, releaseCallback) == 72);
static_assert(offsetof(Preferences, logMessageCallback) == 80);
static_assert(offsetof(Preferences, flags) == 88);
static_assert(offsetof(Preferences, featuresToLoad) == 96);
static_assert(offsetof(Preferences, numFeaturesToLoad) == 104);
static_assert(offsetof(Preferences, applicationId) == 108);
static_assert(offsetof(Preferences, engine) == 112);
static_assert(offsetof(Preferences, engineVersion) == 120);
static_assert(offsetof(Preferences, projectId) == 128);
static_assert(offsetof(Preferences, renderAPI) == 136);

static_assert(sizeof(ViewportHandle) == 40);
static_assert(offsetof(ViewportHandle, value) == 32);

// Five 64-byte matrices after the header reach 352. The largest member is the header's 8-byte one,
// and 456 is already a multiple of 8, so no tail padding is added.
static_assert(sizeof(Constants) == 456);
static_assert(offsetof(Constants, cameraViewToClip) == 32);
static_assert(offsetof(Constants, clipToCameraView) == 96);
static_assert(offsetof(Constants, clipToLensClip) == 160);
static_assert(offsetof(Constants, clipToPrevClip) == 224);
static_assert(offsetof(Constants, prevClipToClip) == 288);
static_assert(offsetof(Constants, jitterOffset) == 352);
static_assert(offsetof(Constants, mvecScale) == 360);
static_assert(offsetof(Constants, cameraPinholeOffset) == 368);
static_assert(offsetof(Constants, cameraPos) == 376);
static_assert(offsetof(Constants, cameraUp) == 388);
static_assert(offsetof(Constants, cameraRight) == 400);
static_assert(offsetof(Constants, cameraFwd) == 412);
static_assert(offsetof(Constants, cameraNear) == 424);
static_assert(offsetof(Constants, cameraFar) == 428);
static_assert(offsetof(Constants, cameraFOV) == 432);
static_assert(offsetof(Constants, cameraAspectRatio) == 436);
static_assert(offsetof(Constants, motionVectorsInvalidValue) == 440);
static_assert(offsetof(Constants, depthInverted) == 444);
static_assert(offsetof(Constants, cameraMotionIncluded) == 445);
static_assert(offsetof(Constants, motionVectors3D) == 446);
static_assert(offsetof(Constants, reset) == 447);
static_assert(offsetof(Constants, orthographicProjection) == 448);
static_assert(offsetof(Constants, motionVectorsDilated) == 449);
static_assert(offsetof(Constants, motionVectorsJittered) == 450);
static_assert(offsetof(Constants, minRelativeLinearDepthObjectSeparation) == 452);

// The size includes four bytes of tail padding after reserved, which ends at 108.
static_assert(sizeof(Resource) == 112);
static_assert(offsetof(Resource, type) == 32);
static_assert(offsetof(Resource, native) == 40);
static_assert(offsetof(Resource, memory) == 48);
static_assert(offsetof(Resource, view) == 56);
static_assert(offsetof(Resource, state) == 64);
static_assert(offsetof(Resource, width) == 68);
static_assert(offsetof(Resource, height) == 72);
static_assert(offsetof(Resource, nativeFormat) == 76);
static_assert(offsetof(Resource, mipLevels) == 80);
static_assert(offsetof(Resource, arrayLayers) == 84);
static_assert(offsetof(Resource, gpuVirtualAddress) == 88);
static_assert(offsetof(Resource, flags) == 96);
static_assert(offsetof(Resource, usage) == 100);
static_assert(offsetof(Resource, reserved) == 104);

static_assert(sizeof(Extent) == 16);
static_assert(sizeof(ResourceTag) == 64);
static_assert(offsetof(ResourceTag, resource) == 32);
static_assert(offsetof(ResourceTag, type) == 40);
static_assert(offsetof(ResourceTag, lifecycle) == 44);
static_assert(offsetof(ResourceTag, extent) == 48);

static_assert(sizeof(DLSSGOptions) == 120);
static_assert(offsetof(DLSSGOptions, mode) == 32);
static_assert(offsetof(DLSSGOptions, numFramesToGenerate) == 36);
static_assert(offsetof(DLSSGOptions, flags) == 40);
static_assert(offsetof(DLSSGOptions, dynamicResWidth) == 44);
static_assert(offsetof(DLSSGOptions, dynamicResHeight) == 48);
static_assert(offsetof(DLSSGOptions, numBackBuffers) == 52);
static_assert(offsetof(DLSSGOptions, mvecDepthWidth) == 56);
static_assert(offsetof(DLSSGOptions, mvecDepthHeight) == 60);
static_assert(offsetof(DLSSGOptions, colorWidth) == 64);
static_assert(offsetof(DLSSGOptions, colorHeight) == 68);
static_assert(offsetof(DLSSGOptions, colorBufferFormat) == 72);
static_assert(offsetof(DLSSGOptions, mvecBufferFormat) == 76);
static_assert(offsetof(DLSSGOptions, depthBufferFormat) == 80);
static_assert(offsetof(DLSSGOptions, hudLessBufferFormat) == 84);
static_assert(offsetof(DLSSGOptions, uiBufferFormat) == 88);
static_assert(offsetof(DLSSGOptions, onErrorCallback) == 96);
// From here the offsets are in hexadecimal: 0x68 is 104, and each of the two single-byte members
// is followed by three padding bytes.
static_assert(offsetof(DLSSGOptions, reserved) == 0x68);
static_assert(offsetof(DLSSGOptions, queueParallelismMode) == 0x6C);
static_assert(offsetof(DLSSGOptions, enableUserInterfaceRecomposition) == 0x70);
static_assert(offsetof(DLSSGOptions, dynamicTargetFrameRate) == 0x74);

// The final one-byte member ends at 81, so seven bytes of tail padding belong to the size.
static_assert(sizeof(DLSSGState) == 88);
static_assert(offsetof(DLSSGState, estimatedVRAMUsageInBytes) == 32);
static_assert(offsetof(DLSSGState, status) == 40);
static_assert(offsetof(DLSSGState, minWidthOrHeight) == 44);
static_assert(offsetof(DLSSGState, numFramesActuallyPresented) == 48);
static_assert(offsetof(DLSSGState, numFramesToGenerateMax) == 52);
static_assert(offsetof(DLSSGState, reservedBoolean) == 56);
static_assert(offsetof(DLSSGState, bIsVsyncSupportAvailable) == 57);
static_assert(offsetof(DLSSGState, inputsProcessingCompletionFence) == 64);
static_assert(offsetof(DLSSGState, lastPresentInputsProcessingCompletionFenceValue) == 72);
static_assert(offsetof(DLSSGState, bIsDynamicMFGSupported) == 80);

static_assert(sizeof(ReflexOptions) == 48);
static_assert(offsetof(ReflexOptions, mode) == 32);
static_assert(offsetof(ReflexOptions, frameLimitUs) == 36);
static_assert(offsetof(ReflexOptions, useMarkersToOptimize) == 40);
static_assert(offsetof(ReflexOptions, virtualKey) == 42);
static_assert(offsetof(ReflexOptions, idThread) == 44);

// deviceLUIDSizeInBytes ends at 44, and four padding bytes align the handle at 48.
static_assert(sizeof(AdapterInfo) == 56);
static_assert(offsetof(AdapterInfo, deviceLUID) == 32);
static_assert(offsetof(AdapterInfo, deviceLUIDSizeInBytes) == 40);
static_assert(offsetof(AdapterInfo, vkPhysicalDevice) == 48);

} // namespace sl
