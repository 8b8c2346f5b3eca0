#pragma once

// The frame-generation bridge's C interface: DLSS Frame Generation, Reflex
// and the latency markers over Streamline, loaded at run time from the
// folder the host names. Every export is safe to call at any time: without
// Streamline each one does nothing and answers 0 or null.

#include <cstddef>
#include <cstdint>

extern "C"
{

#pragma pack(push, 1)

// One Vulkan image as the host describes it.
struct ResourceRecord
{
    std::uint64_t image;
    std::uint64_t imageView;
    std::uint32_t format;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t imageLayout;
    std::uint32_t usage;
};

// The camera of the rendered frame.
struct CameraRecord
{
    float cameraViewToClip[16];
    float clipToCameraView[16];
    float clipToPrevClip[16];
    float prevClipToClip[16];
    float position[3];
    float up[3];
    float right[3];
    float forward[3];
    float nearPlane;
    float farPlane;
    float verticalFov;
    float aspectRatio;
    float jitterOffset[2];
    float motionVectorScale[2];
    std::uint32_t reset; // non-zero: no history link to the previous frame
};

#pragma pack(pop)

static_assert(sizeof(ResourceRecord) == 36);
static_assert(offsetof(ResourceRecord, imageView) == 8);
static_assert(offsetof(ResourceRecord, format) == 16);
static_assert(offsetof(ResourceRecord, width) == 20);
static_assert(offsetof(ResourceRecord, height) == 24);
static_assert(offsetof(ResourceRecord, imageLayout) == 28);
static_assert(offsetof(ResourceRecord, usage) == 32);

static_assert(sizeof(CameraRecord) == 340);
static_assert(offsetof(CameraRecord, clipToPrevClip) == 128);
static_assert(offsetof(CameraRecord, position) == 256);
static_assert(offsetof(CameraRecord, up) == 268);
static_assert(offsetof(CameraRecord, right) == 280);
static_assert(offsetof(CameraRecord, forward) == 292);
static_assert(offsetof(CameraRecord, nearPlane) == 304);
static_assert(offsetof(CameraRecord, farPlane) == 308);
static_assert(offsetof(CameraRecord, verticalFov) == 312);
static_assert(offsetof(CameraRecord, aspectRatio) == 316);
static_assert(offsetof(CameraRecord, jitterOffset) == 320);
static_assert(offsetof(CameraRecord, motionVectorScale) == 328);
static_assert(offsetof(CameraRecord, reset) == 336);

using KvnslLogCallback = void (*)(const char* line);

std::int32_t kvnsl_available();
void* kvnsl_device_proc();
std::int32_t kvnsl_frame(void* commandBuffer, const ResourceRecord* depth, const ResourceRecord* motionVectors,
    const ResourceRecord* hudLessColor, const CameraRecord* camera, std::uint32_t outputWidth,
    std::uint32_t outputHeight, std::int32_t framesToGenerate, std::uint32_t frameIndex);
std::uint32_t kvnsl_frames_max();
std::int32_t kvnsl_init(const wchar_t* folder, KvnslLogCallback log);
void* kvnsl_instance_proc();
void kvnsl_log_unavailable(void* physicalDevice);
void kvnsl_present_marker(std::int32_t afterPresent, std::uint32_t frameIndex);
void kvnsl_reflex(std::int32_t mode);
std::uint64_t kvnsl_shown();
void kvnsl_shutdown();
void kvnsl_sleep(std::uint32_t frameIndex, std::int32_t doSleep);
void kvnsl_submit_end(std::uint32_t frameIndex);
std::int32_t kvnsl_version();

} // extern "C"
