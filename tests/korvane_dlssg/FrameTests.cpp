// kvnsl_frame: the constants and tagged images of each rendered frame, and
// the frame-generation options with the count clamped and applied once.

#include "BridgeHarness.h"

#include <cfloat>
#include <cstring>

using namespace dlssg_test;
using fake::Fn;

namespace
{

// A result other than sl::eOk for the fake to answer with. Its number comes back in the
// parentheses of the bridge's log line, as in the "(25)" expected further down.
constexpr sl::Result kInvalidParameter = 25;

// Three images with nothing in common, so a field taken from the wrong
// image or the wrong member shows.
const ResourceRecord kDepth = {0x1111000000000001, 0x1111000000000002, 126, 1280, 720, 3, 0x20};
const ResourceRecord kMotion = {0x2222000000000001, 0x2222000000000002, 83, 1281, 721, 5, 0x04};
const ResourceRecord kHud = {0x3333000000000001, 0x3333000000000002, 44, 1920, 1080, 7, 0x14};
// The value is made up. The tests just compare it with what the fake recorded for the tag call.
void* const kCommandBuffer = reinterpret_cast<void*>(0xC0FFEE);

// The 84 floats run from 1.0 to 42.5 in steps of 0.5, values a float holds exactly, so the copies
// can be compared byte for byte. They fill the record's first 336 bytes; reset is assigned after
// the copy so that the caller's value stands.
CameraRecord sample_camera(std::uint32_t reset)
{
    // Every float of the record a different value.
    float floats[84];
    for (int i = 0; i < 84; ++i)
        floats[i] = 1.0f + 0.5f * static_cast<float>(i);
    CameraRecord camera;
    std::memcpy(&camera, floats, sizeof floats);
    camera.reset = reset;
    return camera;
}

// Views the object in place, without a copy, so the pointer is good for as long as the value
// lives.
template <typename T>
const std::uint8_t* bytes_of(const T& value)
{
    return reinterpret_cast<const std::uint8_t*>(&value);
}

// FLT_MAX is the mark for a value that was not supplied. The comparison is exact because the mark
// is stored, not computed.
bool all_invalid(const float* floats, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        if (floats[i] != FLT_MAX)
            return false;
    }
    return true;
}

// Copying with memcpy lets the target sit at any alignment and keeps the machine's own byte order,
// the same as in the structure compared against.
void put32(std::uint8_t* at, std::uint32_t value)
{
    std::memcpy(at, &value, sizeof value);
}

// The options' 88 bytes after the header as they must reach Streamline:
// mode, frames to generate, flags 8 and the byte at 0x68 set to 2; all
// else zero.
std::vector<std::uint8_t> expected_options(std::uint32_t mode, std::uint32_t frames)
{
    // The buffer starts with room for the 32-byte header so that the offsets below count from the
    // start of the structure. Cutting the header off again leaves 120 - 32 = 88 bytes.
    std::vector<std::uint8_t> bytes(120, 0);
    put32(&bytes[0x20], mode);
    put32(&bytes[0x24], frames);
    put32(&bytes[0x28], 8);
    bytes[0x68] = 2;
    return std::vector<std::uint8_t>(bytes.begin() + 32, bytes.end());
}

// Comparing raw bytes also covers members and padding that no test names. A structure of another
// size gives a vector of another length, which fails the comparison too.
std::vector<std::uint8_t> options_after_header(const sl::DLSSGOptions& options)
{
    return std::vector<std::uint8_t>(bytes_of(options) + 32, bytes_of(options) + sizeof options);
}

// The tag's pointer is just checked for null; what it points to is read from the copy the fake
// took during the call, so nothing here depends on how long the bridge keeps its resource.
void expect_resource(const sl::ResourceTag& tag, const sl::Resource& resource, const ResourceRecord& image,
    std::uint32_t bufferType)
{
    expect_header(tag.base, kResourceTagBytes, 1);
    EXPECT_NE(tag.resource, nullptr);
    EXPECT_EQ(tag.type, bufferType);
    EXPECT_EQ(tag.lifecycle, 1u);
    EXPECT_EQ(tag.extent.top, 0u);
    EXPECT_EQ(tag.extent.left, 0u);
    // Together with the zero top and left, the extent must cover the whole image, at the image's
    // own size and not the output size.
    EXPECT_EQ(tag.extent.width, image.width);
    EXPECT_EQ(tag.extent.height, image.height);

    expect_header(resource.base, kResourceBytes, 1);
    EXPECT_EQ(resource.type, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(resource.native), image.image);
    EXPECT_EQ(resource.memory, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(resource.view), image.imageView);
    EXPECT_EQ(resource.state, image.imageLayout);
    EXPECT_EQ(resource.width, image.width);
    EXPECT_EQ(resource.height, image.height);
    EXPECT_EQ(resource.nativeFormat, image.format);
    EXPECT_EQ(resource.mipLevels, 1u);
    EXPECT_EQ(resource.arrayLayers, 1u);
    EXPECT_EQ(resource.gpuVirtualAddress, 0u);
    EXPECT_EQ(resource.flags, 0u);
    EXPECT_EQ(resource.usage, image.usage);
    EXPECT_EQ(resource.reserved, 0u);
}

class FrameTest : public BridgeTest
{
protected:
    // A frame with every input, as a host renders it.
    std::int32_t frame(std::int32_t framesToGenerate, std::uint32_t frameIndex)
    {
        // The output size equals that of kHud, and the return value is the bridge's own: 1 for
        // success, 0 for failure.
        return bridge.frame(kCommandBuffer, &kDepth, &kMotion, &kHud, &camera, 1920, 1080, framesToGenerate, frameIndex);
    }

    // GoogleTest builds a new fixture for each test, so a test may overwrite the camera without
    // affecting the next one.
    CameraRecord camera = sample_camera(0);
};

} // namespace

TEST_F(FrameTest, FrameHandsConstantsTagsAndOptions)
{
    start(1);
    EXPECT_EQ(frame(1, 7), 1);

    std::vector<fake::Call> calls = sdk.calls();
    // Asserted, because the checks below index calls 0 to 4. The token is fetched twice for the
    // same frame, once for the constants and once for the tags, and the options come last, when it
    // is known whether the inputs were accepted.
    ASSERT_EQ(sequence(calls),
        (std::vector<Fn>{Fn::slGetNewFrameToken, Fn::slSetConstants, Fn::slGetNewFrameToken, Fn::slSetTagForFrame,
            Fn::slDLSSGSetOptions}));
    EXPECT_EQ(calls[0].frameIndex, 7u);
    EXPECT_EQ(calls[2].frameIndex, 7u);

    const fake::Call& constantsCall = calls[1];
    EXPECT_EQ(constantsCall.frameIndex, 7u);
    expect_viewport0(constantsCall.viewport);
    const sl::Constants& constants = constantsCall.constants;
    expect_header(constants.base, kConstantsBytes, 2);
    const std::uint8_t* cameraBytes = bytes_of(camera);
    const std::uint8_t* constantsBytes = bytes_of(constants);
    // Camera bytes 0-127 into the first two matrices, 128-255 into the
    // fourth and fifth, 256-319 into the vectors and the four planes and
    // angles, 320-335 into the jitter offset and motion-vector scale.
    EXPECT_EQ(std::memcmp(constantsBytes + 32, cameraBytes, 128), 0);
    // This matrix has no counterpart in the camera record. Its 64 bytes lie between the two copied
    // blocks: 32 + 128 = 160, and 160 + 64 = 224.
    EXPECT_TRUE(all_invalid(constants.clipToLensClip, 16));
    EXPECT_EQ(std::memcmp(constantsBytes + 224, cameraBytes + 128, 128), 0);
    EXPECT_EQ(std::memcmp(constantsBytes + 376, cameraBytes + 256, 64), 0);
    // The record keeps these 16 bytes last, while the structure has them before the vectors: 224 +
    // 128 = 352. The 8 bytes of pinhole offset follow at 368, which puts the vectors at 376.
    EXPECT_EQ(std::memcmp(constantsBytes + 352, cameraBytes + 320, 16), 0);
    EXPECT_EQ(constants.cameraPinholeOffset[0], 0.0f);
    EXPECT_EQ(constants.cameraPinholeOffset[1], 0.0f);
    EXPECT_EQ(constants.motionVectorsInvalidValue, FLT_MAX);
    EXPECT_EQ(constants.depthInverted, 0);
    EXPECT_EQ(constants.cameraMotionIncluded, 1);
    EXPECT_EQ(constants.motionVectors3D, 0);
    EXPECT_EQ(constants.reset, 0);
    EXPECT_EQ(constants.orthographicProjection, 0);
    EXPECT_EQ(constants.motionVectorsDilated, 0);
    EXPECT_EQ(constants.motionVectorsJittered, 0);
    EXPECT_EQ(constants.minRelativeLinearDepthObjectSeparation, 40.0f);

    const fake::Call& tagsCall = calls[3];
    EXPECT_EQ(tagsCall.frameIndex, 7u);
    expect_viewport0(tagsCall.viewport);
    EXPECT_EQ(tagsCall.commandBuffer, kCommandBuffer);
    ASSERT_EQ(tagsCall.tagCount, 3u);
    // The last argument is the buffer type expected in the tag: 0 for depth, 1 for motion vectors,
    // 2 for the HUD-less colour.
    expect_resource(tagsCall.tags[0], tagsCall.resources[0], kDepth, 0);
    expect_resource(tagsCall.tags[1], tagsCall.resources[1], kMotion, 1);
    expect_resource(tagsCall.tags[2], tagsCall.resources[2], kHud, 2);

    const fake::Call& optionsCall = calls[4];
    expect_viewport0(optionsCall.viewport);
    expect_header(optionsCall.dlssgOptions.base, kDLSSGOptionsBytes, 5);
    EXPECT_EQ(options_after_header(optionsCall.dlssgOptions), expected_options(1, 1));

    // "2x" counts the rendered frame along with the generated one. The number in parentheses
    // before the output size is the result of slDLSSGSetOptions.
    EXPECT_EQ(log_lines(), std::vector<std::string>{
        "dlssg: frame generation on, 2x (1 generated per rendered frame) (0), output 1920x1080"});
}

TEST_F(FrameTest, CameraResetReachesTheConstants)
{
    start(1);
    // Any nonzero reset must arrive as 1. The last case has just its top bit set, so cutting the
    // value down to a byte would give 0 and fail.
    const std::pair<std::uint32_t, std::uint8_t> cases[] = {{0, 0}, {1, 1}, {0x80000000u, 1}};
    // Starts at 1 because the bridge refuses frame index 0.
    std::uint32_t frameIndex = 1;
    for (auto [reset, expected] : cases)
    {
        SCOPED_TRACE(reset);
        camera = sample_camera(reset);
        sdk.clear_calls();
        EXPECT_EQ(frame(1, frameIndex++), 1);
        std::vector<fake::Call> constants = sdk.calls(Fn::slSetConstants);
        ASSERT_EQ(constants.size(), 1u);
        EXPECT_EQ(constants[0].constants.reset, expected);
    }
}

TEST_F(FrameTest, WithoutHudLessColourTwoImagesAreTagged)
{
    start(1);
    EXPECT_EQ(bridge.frame(kCommandBuffer, &kDepth, &kMotion, nullptr, &camera, 1280, 720, 1, 3), 1);
    std::vector<fake::Call> tags = sdk.calls(Fn::slSetTagForFrame);
    ASSERT_EQ(tags.size(), 1u);
    ASSERT_EQ(tags[0].tagCount, 2u);
    expect_resource(tags[0].tags[0], tags[0].resources[0], kDepth, 0);
    expect_resource(tags[0].tags[1], tags[0].resources[1], kMotion, 1);
}

TEST_F(FrameTest, MissingInputSkipsConstantsAndTagsButAppliesOptions)
{
    start(1);
    struct Case
    {
        const char* what;
        const ResourceRecord* depth;
        const ResourceRecord* motion;
        const CameraRecord* camera;
    };
    const Case cases[] = {
        {"no camera", &kDepth, &kMotion, nullptr},
        {"no depth", nullptr, &kMotion, &camera},
        {"no motion vectors", &kDepth, nullptr, &camera},
    };
    std::uint32_t frameIndex = 1;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Off first, so that the frame under test applies options.
        EXPECT_EQ(frame(0, frameIndex++), 1);
        sdk.clear_calls();
        EXPECT_EQ(bridge.frame(kCommandBuffer, c.depth, c.motion, &kHud, c.camera, 800, 600, 1, frameIndex++), 1);
        // A complete frame takes two tokens; without tags to hand over, one is enough.
        EXPECT_EQ(sequence(sdk.calls()), (std::vector<Fn>{Fn::slGetNewFrameToken, Fn::slDLSSGSetOptions}));
        // A missing input leaves frame generation on, unlike an input call that fails, which turns
        // it off for that frame.
        EXPECT_EQ(sdk.calls(Fn::slDLSSGSetOptions)[0].dlssgOptions.mode, 1u);
    }
}

// The count is framesToGenerate clamped to 0 .. the most frames (1 while
// the most is not reported).
struct ClampCase
{
    std::uint32_t framesMax;
    std::int32_t framesToGenerate;
    // 1 for on, 0 for off. It doubles as the expected number of slSetConstants calls, since a
    // frame that is off sends none.
    std::uint32_t mode;
    // Stays at 1 when frame generation is off, not 0.
    std::uint32_t framesInOptions;
    const char* line;
    friend void PrintTo(const ClampCase& c, std::ostream* out)
    {
        *out << "most " << c.framesMax << ", asked " << c.framesToGenerate;
    }
};

class FrameCount : public FrameTest, public testing::WithParamInterface<ClampCase>
{
};

// With a most of 3, asking for 5 gives 3 generated frames, logged as 4x, and asking for -2 gives
// 0, which is off. With a most of 0, asking for 3 still gives 1.
TEST_P(FrameCount, IsClampedToTheMost)
{
    const ClampCase& c = GetParam();
    start(c.framesMax);
    EXPECT_EQ(frame(c.framesToGenerate, 1), 1);
    std::vector<fake::Call> options = sdk.calls(Fn::slDLSSGSetOptions);
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options_after_header(options[0].dlssgOptions), expected_options(c.mode, c.framesInOptions));
    EXPECT_EQ(log_lines(), std::vector<std::string>{c.line});
    // A frame without generated frames hands Streamline no inputs.
    EXPECT_EQ(sdk.calls(Fn::slSetConstants).size(), c.mode);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameCount,
    testing::Values(
        ClampCase{1, 3, 1, 1, "dlssg: frame generation on, 2x (1 generated per rendered frame) (0), output 1920x1080"},
        ClampCase{0, 3, 1, 1, "dlssg: frame generation on, 2x (1 generated per rendered frame) (0), output 1920x1080"},
        ClampCase{3, 2, 1, 2, "dlssg: frame generation on, 3x (2 generated per rendered frame) (0), output 1920x1080"},
        ClampCase{3, 5, 1, 3, "dlssg: frame generation on, 4x (3 generated per rendered frame) (0), output 1920x1080"},
        ClampCase{3, 0, 0, 1, "dlssg: frame generation off (0), output 1920x1080"},
        ClampCase{3, -2, 0, 1, "dlssg: frame generation off (0), output 1920x1080"}));

// Four frames make two options calls. Frame 2 repeats the count of frame 1. Frame 4 repeats the
// off of frame 3 and, although its output size goes from 1280x720 back to 1920x1080, neither sets
// options nor logs a line.
TEST_F(FrameTest, SameCountSetsOptionsOnceAndOffIsLogged)
{
    start(1);
    EXPECT_EQ(frame(1, 1), 1);
    EXPECT_EQ(frame(1, 2), 1);
    EXPECT_EQ(bridge.frame(kCommandBuffer, &kDepth, &kMotion, &kHud, &camera, 1280, 720, 0, 3), 1);
    EXPECT_EQ(frame(0, 4), 1);

    std::vector<fake::Call> options = sdk.calls(Fn::slDLSSGSetOptions);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options_after_header(options[1].dlssgOptions), expected_options(0, 1));
    EXPECT_EQ(log_lines(),
        (std::vector<std::string>{
            "dlssg: frame generation on, 2x (1 generated per rendered frame) (0), output 1920x1080",
            "dlssg: frame generation off (0), output 1280x720"}));
}

TEST_F(FrameTest, OptionsThatFailAreTriedAgainNextFrame)
{
    start(1);
    // This answer holds until it is replaced, so three frames in a row fail.
    sdk.answer(Fn::slDLSSGSetOptions, kInvalidParameter);
    EXPECT_EQ(frame(1, 1), 0);
    EXPECT_EQ(frame(1, 2), 0);
    EXPECT_EQ(frame(1, 3), 0);
    sdk.answer(Fn::slDLSSGSetOptions, sl::eOk);
    EXPECT_EQ(frame(1, 4), 1);
    EXPECT_EQ(frame(1, 5), 1);

    // Frames 1 to 3 fail and frame 4 succeeds, which makes four calls. Frame 5 finds its count
    // already applied and adds none.
    EXPECT_EQ(sdk.calls(Fn::slDLSSGSetOptions).size(), 4u);
    // A failure that repeats every frame is logged once.
    EXPECT_EQ(log_lines(),
        (std::vector<std::string>{
            "dlssg: frame generation on, 2x (1 generated per rendered frame) (25), output 1920x1080",
            "dlssg: frame generation on, 2x (1 generated per rendered frame) (0), output 1920x1080"}));
}

TEST_F(FrameTest, FailedOffIsNotTakenForApplied)
{
    start(1);
    EXPECT_EQ(frame(1, 1), 1);
    // Queued for one call, so the off of frame 2 fails and the one of frame 3 goes through.
    sdk.queue(Fn::slDLSSGSetOptions, kInvalidParameter);
    EXPECT_EQ(frame(0, 2), 0);
    EXPECT_EQ(frame(0, 3), 1);
    std::vector<fake::Call> options = sdk.calls(Fn::slDLSSGSetOptions);
    // On, the off that failed, and the off sent again. Had the failed one been remembered as
    // applied, the third call would be missing.
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[2].dlssgOptions.mode, 0u);
}

// Without its constants or its tags a frame cannot be generated from: the
// frame turns frame generation off, and the next good frame turns it on.
struct InputFailure
{
    const char* what;
    Fn fn;
    int failingCall; // which call of fn fails in the second frame
    friend void PrintTo(const InputFailure& c, std::ostream* out) { *out << c.what; }
};

class FrameInputs : public FrameTest, public testing::WithParamInterface<InputFailure>
{
};

TEST_P(FrameInputs, FailureTurnsFrameGenerationOffForTheFrame)
{
    const InputFailure& c = GetParam();
    start(1);
    EXPECT_EQ(frame(1, 1), 1);
    // Queued answers are used up in order, so the successes let the earlier calls of the function
    // pass. With failingCall 1, the first token succeeds and the second fails.
    for (int i = 0; i < c.failingCall; ++i)
        sdk.queue(c.fn, sl::eOk);
    sdk.queue(c.fn, kInvalidParameter);
    // Still 1 although an input failed, because the options call that turns frame generation off
    // succeeds.
    EXPECT_EQ(frame(1, 2), 1);
    EXPECT_EQ(frame(1, 3), 1);

    std::vector<fake::Call> options = sdk.calls(Fn::slDLSSGSetOptions);
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[1].dlssgOptions.mode, 0u);
    EXPECT_EQ(options[2].dlssgOptions.mode, 1u);
    EXPECT_EQ(log_lines(),
        (std::vector<std::string>{
            "dlssg: frame generation on, 2x (1 generated per rendered frame) (0), output 1920x1080",
            "dlssg: frame generation off (0), output 1920x1080",
            "dlssg: frame generation on, 2x (1 generated per rendered frame) (0), output 1920x1080"}));
}

// The second token request of a frame is the one for the tags, hence failingCall 1; a failure of
// the first ends the frame and is tested on its own below. The names use underscores because
// GoogleTest accepts just letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Cases, FrameInputs,
    testing::Values(InputFailure{"constants", Fn::slSetConstants, 0},
        InputFailure{"tags", Fn::slSetTagForFrame, 0},
        InputFailure{"token_for_the_tags", Fn::slGetNewFrameToken, 1}),
    [](const testing::TestParamInfo<InputFailure>& info) { return std::string(info.param.what); });

TEST_F(FrameTest, NoTokenNoFrame)
{
    start(1);
    // Index 0 is refused before Streamline is called at all.
    EXPECT_EQ(frame(1, 0), 0);
    EXPECT_TRUE(sdk.calls().empty()) << "frame index 0 has no token";

    sdk.queue(Fn::slGetNewFrameToken, kInvalidParameter);
    EXPECT_EQ(frame(1, 1), 0);
    // When the first token fails, the frame stops there: no constants, no tags, not even an
    // options call to turn frame generation off, and nothing is logged.
    EXPECT_EQ(sequence(sdk.calls()), std::vector<Fn>{Fn::slGetNewFrameToken});
    EXPECT_TRUE(log_lines().empty());
}
