// The accessor's answers from the job: handle slots, sampler types, image
// formats, the fallback notes, bindings, constant buffer 1, the code and
// the graphics state.
#include "korvane_qelto/DoduQeltoAccessor.h"

#include "Quelmar.Common/Exception.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

using namespace Quelmar::Graphics::Shader;
using korvane_qelto::DoduQelto;
using korvane_qelto::JobObject;
using Accessor = DoduQelto::Accessor;
using Json = JobObject::Json;

// Holds a parsed job next to the accessor that answers from it, so a test can state its whole
// input as one JSON literal. The program bytes are optional because most tests ask nothing about
// code.
struct Fixture
{
    // Must stay declared before A: members are built in declaration order, and A's constructor is
    // given this object.
    JobObject Job;
    Accessor A;

    // Parsing happens in the initialiser list, so a job that the parser or JobObject rejects
    // throws out of the constructor, before any query can be made.
    explicit Fixture(const char* job, std::vector<std::uint8_t> code = {})
        : Job(Json::parse(job)), A(std::move(code), Job)
    {
    }
};

// A handle counts 4-byte words into a constant buffer, and each slot takes two words. Images start
// at word 0x48 and textures at word 0x5A, so slot n is (handle - start) / 2; image slot 8 at 0x58
// is the last pair before the textures begin. Each handle is put to both lookups, which shows that
// no handle here resolves as both.
TEST(AccessorTest, HandleSlots)
{
    struct Case
    {
        std::int32_t Handle;
        std::int32_t CbufSlot;
        std::int32_t Tex;
        std::int32_t Img;
    };
    // The two rows at 0x5A + 2 * 127 and 0x5A + 2 * 128 pin the upper end of the texture range:
    // slot 127 is accepted and 128 is not. The constant buffer 0x10002 matches because its low 16
    // bits are 2.
    const Case cases[] = {
        {0x5A, 2, 0, -1},          // byte 0x168: texture slot 0
        {0x5B, 2, -1, -1},         // odd word
        {0x5A, 3, -1, -1},         // not the texture constant buffer
        {0x5A, -1, 0, -1},         // negative slot: bindless, any buffer
        {0x5A, 0x10002, 0, -1},    // only the low 16 bits name the buffer
        {0x48, 2, -1, 0},          // byte 0x120: image slot 0
        {0x58, 2, -1, 8},          // last image slot
        {0x5A + 2 * 127, 2, 127, -1},
        {0x5A + 2 * 128, 2, -1, -1},
        {0x4000 | 0x5C, 2, 1, -1}, // bits above the word offset are ignored
        {-1, 2, -1, -1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Accessor::TexSlot(c.Handle, c.CbufSlot), c.Tex) << std::hex << c.Handle << " " << c.CbufSlot;
        EXPECT_EQ(Accessor::ImgSlot(c.Handle, c.CbufSlot), c.Img) << std::hex << c.Handle << " " << c.CbufSlot;
    }
}

// A type may be given as a bare string or as an object with a "type" member. In the expected
// values the low byte is the shape, 0x100 is added for arrays and 0x200 for multisampling, so
// "2dmsarray" is 3 + 0x100 + 0x200 = 0x303. The "_depth" suffix of slot 0 leaves no trace in the
// result.
TEST(AccessorTest, SamplerTypesFromTheJob)
{
    Fixture f(R"({"tex": {"0": "2darray_depth", "1": {"type": "cube"}, "2": "2D", "3": "cubearray",
                          "4": "2dmsarray", "5": "1d", "6": "buffer", "7": "3d", "8": "1darray", "9": "2dms"},
                  "img": {"10": "3d", "0": "1d"}})");
    struct Case
    {
        std::int32_t Slot;
        std::int32_t Expected;
    };
    // Slot 0 is in both "tex" and "img" and must give the "tex" answer, 0x103 rather than 1. Slot
    // 10 is only in "img", so its answer of 4 shows the fallback to that table under the same slot
    // number.
    const Case cases[] = {{0, 0x103}, {1, 5},     {2, 3}, {3, 0x105}, {4, 0x303}, {5, 1},
                          {6, 2},     {7, 4},     {8, 0x101}, {9, 0x203}, {10, 4}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(static_cast<std::int32_t>(f.A.QuerySamplerType(0x5A + 2 * c.Slot, 2)), c.Expected) << c.Slot;
    }
    EXPECT_TRUE(f.A.Notes().empty());
    // Asked twice, listed once.
    f.A.QuerySamplerType(0x5A, 2);
    // Twelve queries over eleven distinct slots leave eleven entries.
    EXPECT_EQ(f.A.TexQueried().size(), 11u);
    EXPECT_EQ(*f.A.TexQueried().begin(), 0);
}

TEST(AccessorTest, MissingSamplerTypeIsTexture2DWithANote)
{
    // The object for slot 0 has no "type" member and "img" is an array instead of an object. Both
    // count as absent, so the query falls back rather than throwing.
    Fixture f(R"({"tex": {"0": {"kind": "cube"}}, "img": []})");
    EXPECT_EQ(f.A.QuerySamplerType(0x5A, 2), SamplerType::Texture2D);
    EXPECT_EQ(f.A.QuerySamplerType(0x5B, 2), SamplerType::Texture2D);
    EXPECT_EQ(f.A.QuerySamplerType(0x5A, 3), SamplerType::Texture2D);
    ASSERT_EQ(f.A.Notes().size(), 3u);
    EXPECT_EQ(f.A.Notes()[0], "贴图句柄 5A（常量段 2，槽 0）无 PC 类型，按 2D");
    EXPECT_EQ(f.A.Notes()[1], "贴图句柄 5B（常量段 2，槽 -1）无 PC 类型，按 2D");
    EXPECT_EQ(f.A.Notes()[2], "贴图句柄 5A（常量段 3，槽 -1）无 PC 类型，按 2D");
    // Slot 0 is recorded as queried although no type was found for it. The two queries that
    // resolved to slot -1 leave no entry.
    EXPECT_EQ(f.A.TexQueried(), (std::set<std::int32_t>{0}));

    // A negative handle is printed as its unsigned 32-bit pattern, so -6 becomes FFFFFFFA, while
    // the buffer and the slot stay signed decimal.
    Fixture negative(R"({})");
    negative.A.QuerySamplerType(-6, -1);
    EXPECT_EQ(negative.A.Notes()[0], "贴图句柄 FFFFFFFA（常量段 -1，槽 -1）无 PC 类型，按 2D");
}

// A missing type is only noted, but a type that is present and is not a string is an error. This
// holds for the bare form in slot 0 and for the "type" member in slot 1.
TEST(AccessorTest, SamplerTypeOfWrongJsonTypeFailsTheJob)
{
    Fixture f(R"({"tex": {"0": 5, "1": {"type": 3}}})");
    EXPECT_THROW(f.A.QuerySamplerType(0x5A, 2), Quelmar::Common::JsonException);
    EXPECT_THROW(f.A.QuerySamplerType(0x5C, 2), Quelmar::Common::JsonException);
}

// A note is written when there is no usable "fmt" string: the bare "2d", the object without "fmt"
// and the null. A string that names no known format gives the same default without a note. Names
// match regardless of case, as "r32float" shows, and digits are taken as the numeric value of a
// format.
TEST(AccessorTest, TextureFormats)
{
    Fixture f(R"({"img": {"0": {"fmt": "r32float"}, "1": {"fmt": "NoSuchFormat"}, "2": "2d",
                          "3": {"type": "2d"}, "4": {"fmt": "10"}, "5": {"fmt": "9999"}, "6": {"fmt": null},
                          "7": {"fmt": "-1"}}})");
    struct Case
    {
        std::int32_t Handle;
        TextureFormat Expected;
        bool Note;
    };
    const Case cases[] = {
        {0x48, TextureFormat::R32Float, false},
        {0x5A, TextureFormat::R32Float, false}, // texture slot 0 reads "img" member "0"
        {0x4A, TextureFormat::R8G8B8A8Unorm, false},
        {0x4C, TextureFormat::R8G8B8A8Unorm, true},
        {0x4E, TextureFormat::R8G8B8A8Unorm, true},
        {0x50, TextureFormat::R32Float, false},     // the value of a defined format
        {0x52, TextureFormat::R8G8B8A8Unorm, false}, // a number that is no format
        {0x54, TextureFormat::R8G8B8A8Unorm, true},
        {0x56, TextureFormat::R8G8B8A8Unorm, false},
    };
    for (const Case& c : cases)
    {
        // Notes pile up over the loop, so each case is judged by the growth in their number and
        // not by the total.
        std::size_t before = f.A.Notes().size();
        EXPECT_EQ(f.A.QueryTextureFormat(c.Handle, 2), c.Expected) << std::hex << c.Handle;
        EXPECT_EQ(f.A.Notes().size() - before, c.Note ? 1u : 0u) << std::hex << c.Handle;
    }
    EXPECT_EQ(f.A.Notes()[0], "图像句柄 4C 槽 2 无 PC 格式，按 R8G8B8A8Unorm");
    // Slot 0 was asked for through an image handle and a texture handle, yet appears once. Slots
    // whose format was missing or unknown are recorded too.
    EXPECT_EQ(f.A.ImgQueried(), (std::set<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));

    Fixture none(R"({})");
    // 0x49 is an odd word, so it has no slot: the default and a note are returned, and nothing is
    // added to the queried set.
    EXPECT_EQ(none.A.QueryTextureFormat(0x49, 2), TextureFormat::R8G8B8A8Unorm);
    EXPECT_EQ(none.A.Notes()[0], "图像句柄 49 槽 -1 无 PC 格式，按 R8G8B8A8Unorm");
    EXPECT_TRUE(none.A.ImgQueried().empty());
}

// All four kinds of resource draw from one counter that starts at 1, always in set 0. The
// arguments 5 and 0 of the buffer calls do not affect the binding they get. In the second fixture
// a texture array of 4 takes bindings 1 to 4, so the image after it lands on 5.
TEST(AccessorTest, BindingsShareOneCounter)
{
    Fixture pool(R"({})");
    EXPECT_EQ(pool.A.CreateTextureBinding(0x8000, false), (SetBindingPair{0, 1}));
    EXPECT_EQ(pool.A.CreateTextureBinding(1, false), (SetBindingPair{0, 2}));
    EXPECT_EQ(pool.A.CreateImageBinding(0x1000, true), (SetBindingPair{0, 3}));
    EXPECT_EQ(pool.A.CreateConstantBufferBinding(5), (SetBindingPair{0, 4}));
    EXPECT_EQ(pool.A.CreateStorageBufferBinding(0), (SetBindingPair{0, 5}));
    EXPECT_EQ(pool.A.NextBinding(), 6);

    Fixture array(R"({})");
    EXPECT_EQ(array.A.CreateTextureBinding(4, false), (SetBindingPair{0, 1}));
    EXPECT_EQ(array.A.CreateImageBinding(1, false), (SetBindingPair{0, 5}));
    // A count that would run the counter past 32 bits fails instead of
    // wrapping to bindings already handed out.
    EXPECT_THROW(array.A.CreateTextureBinding(0x7FFFFFFF, false), Quelmar::Common::OverflowException);
}

TEST(AccessorTest, ArrayLengthsAdvanceTheCounter)
{
    // Textures and images take their array length in bindings; pool arrays
    // and lengths of 0 or less take one, so the next resource never lands
    // on a binding already handed out.
    struct Case
    {
        bool Image;
        std::int32_t Count;
        std::int32_t Advance;
    };
    // 0x8000 and 0x1000 are the pool lengths that take a single binding, for textures and images
    // alike. Their neighbours 0x7FFF and 0x1001 are ordinary lengths and advance in full, so the
    // match has to be exact and not a threshold.
    const Case cases[] = {
        {false, 1, 1},          {true, 1, 1},       {false, 8, 8},
        {true, 3, 3},           {false, 0x8000, 1}, {true, 0x8000, 1},
        {false, 0x1000, 1},     {true, 0x1000, 1},  {false, 0x7FFF, 0x7FFF},
        {true, 0x1001, 0x1001}, {false, 0, 1},      {true, 0, 1},
        {false, -1, 1},         {true, -1, 1},      {false, std::numeric_limits<std::int32_t>::min(), 1},
    };
    for (const Case& c : cases)
    {
        Fixture f(R"({})");
        // Takes binding 1 first, so that the resource under test starts at 2.
        f.A.CreateConstantBufferBinding(0);
        SetBindingPair taken =
            c.Image ? f.A.CreateImageBinding(c.Count, false) : f.A.CreateTextureBinding(c.Count, false);
        EXPECT_EQ(taken, (SetBindingPair{0, 2})) << c.Count;
        // The advance is not read directly but seen in where the next resource lands: a texture
        // array of 8 holds bindings 2 to 9, and the storage buffer gets 10.
        EXPECT_EQ(f.A.CreateStorageBufferBinding(0), (SetBindingPair{0, 2 + c.Advance}))
            << (c.Image ? "image " : "texture ") << c.Count;
    }
}

// "c1" is a hex string and words are read little-endian, so bytes 01 02 03 04 give 0x04030201. A
// read that does not fit entirely inside the buffer returns 0 and adds a note instead of failing.
TEST(AccessorTest, ConstantBuffer1Reads)
{
    Fixture f(R"({"c1": "0102030405060708"})");
    EXPECT_EQ(f.A.ConstantBuffer1Read(0), 0x04030201u);
    EXPECT_EQ(f.A.ConstantBuffer1Read(4), 0x08070605u);
    EXPECT_EQ(f.A.ConstantBuffer1Size(), 8u);
    EXPECT_TRUE(f.A.Notes().empty());
    // Offset 5 lies inside the 8 bytes, but its word would need bytes 5 to 8, one too many.
    EXPECT_EQ(f.A.ConstantBuffer1Read(5), 0u);
    EXPECT_EQ(f.A.ConstantBuffer1Read(-4), 0u);
    // At this offset, adding the 4-byte width in signed 32-bit arithmetic would overflow, so a
    // bounds check written that way could let the read through.
    EXPECT_EQ(f.A.ConstantBuffer1Read(0x7FFFFFFF), 0u);
    ASSERT_EQ(f.A.Notes().size(), 3u);
    EXPECT_EQ(f.A.Notes()[0], "c1 读越界 +5（c1 长 8）");
    EXPECT_EQ(f.A.Notes()[1], "c1 读越界 +FFFFFFFC（c1 长 8）");
    EXPECT_EQ(f.A.Notes()[2], "c1 读越界 +7FFFFFFF（c1 长 8）");

    Fixture empty(R"({})");
    EXPECT_EQ(empty.A.ConstantBuffer1Read(0), 0u);
    EXPECT_EQ(empty.A.Notes()[0], "c1 读越界 +0（c1 长 0）");

    // The text has an even length, so it is the characters that are rejected. The throw comes
    // while the fixture is being built, before any read.
    EXPECT_THROW(Fixture(R"({"c1": "xyz0"})"), Quelmar::Common::FormatException);
}

TEST(AccessorTest, CodeWordsFromAnyAddress)
{
    // 20 bytes hold two whole 8-byte words and 4 bytes over; the remainder is never returned as a
    // partial word. Byte i holds i + 1, so a wrong starting address shows in the value.
    std::vector<std::uint8_t> code(20);
    for (std::size_t i = 0; i < code.size(); i++)
    {
        code[i] = static_cast<std::uint8_t>(i + 1);
    }
    Fixture f(R"({})", code);
    std::span<const std::uint64_t> all = f.A.GetCode(0, 1000);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1], 0x100F0E0D0C0B0A09u);
    // From address 3, 17 bytes remain, which is two words, the first made of bytes 3 to 10. The
    // second argument limits nothing here: 0 and 1000 both give all the words up to the end.
    std::span<const std::uint64_t> odd = f.A.GetCode(3, 0);
    ASSERT_EQ(odd.size(), 2u);
    EXPECT_EQ(odd[0], 0x0B0A090807060504u);
    // The address just past the last byte is valid and gives an empty span. Address 13 is empty
    // too, since only 7 bytes remain.
    EXPECT_EQ(f.A.GetCode(20, 0).size(), 0u);
    EXPECT_EQ(f.A.GetCode(13, 0).size(), 0u);
    // Every address reads the whole words from it on.
    for (std::uint64_t address = 0; address <= code.size(); address++)
    {
        std::span<const std::uint64_t> words = f.A.GetCode(address, 0);
        ASSERT_EQ(words.size(), (code.size() - address) / 8) << "at " << address;
        for (std::size_t w = 0; w < words.size(); w++)
        {
            std::uint64_t expected = 0;
            for (std::size_t b = 0; b < 8; b++)
            {
                // Builds the word byte by byte, lowest address in the lowest bits, so the
                // expectation does not depend on an unaligned read.
                expected |= static_cast<std::uint64_t>(code[address + 8 * w + b]) << (8 * b);
            }
            EXPECT_EQ(words[w], expected) << "at " << address << " word " << w;
        }
    }
    // Addresses a word apart share one copy: many unaligned branch targets
    // cost no more memory than seven copies of the program.
    EXPECT_EQ(f.A.GetCode(3, 0).data() + 1, f.A.GetCode(11, 0).data());
    // A try block is used instead of EXPECT_THROW so that the message can be compared as well.
    // Address 21 is the first one past the valid end at 20.
    try
    {
        f.A.GetCode(21, 0);
        ADD_FAILURE() << "no failure";
    }
    catch (const Quelmar::Common::ArgumentOutOfRangeException& e)
    {
        EXPECT_EQ(
            e.Message(),
            "The translation asked for code at byte 21 of a program of 20 bytes. (Parameter 'address')");
    }
}

TEST(AccessorTest, GraphicsStateFromTheJob)
{
    // Attribute keys are parsed as integers, so " +3 " means 3, and "6" and "06" name the same
    // entry. Type names are case-sensitive here: "SINT" is not recognised and leaves output 1 as
    // Float, as null does for attribute 5.
    Fixture f(R"({"early_fragment_tests": true, "attr": {"0": "sint", " +3 ": "uint", "31": "float", "5": null,
                  "6": "sint", "06": "uint"}, "fout": {"7": "uint", "1": "SINT"}})");
    GpuGraphicsState state = f.A.QueryGraphicsState();
    EXPECT_TRUE(state.EarlyFragmentTests);
    // The job gives none of the state checked from here to FragCoordYFlip, so these are the fixed
    // answers.
    EXPECT_EQ(state.Topology, InputTopology::Triangles);
    EXPECT_EQ(state.TessellationPatchType, TessPatchType::Triangles);
    EXPECT_EQ(state.TessellationSpacing, TessSpacing::EqualSpacing);
    EXPECT_EQ(state.AlphaTestCompare, AlphaTestOp::Always);
    EXPECT_EQ(state.ReservedScale, 1.0f);
    EXPECT_TRUE(state.OriginUpperLeft);
    EXPECT_FALSE(state.FragCoordYFlip);
    EXPECT_EQ(state.AttributeTypes[0], AttributeType::Sint);
    EXPECT_EQ(state.AttributeTypes[3], AttributeType::Uint);
    EXPECT_EQ(state.AttributeTypes[5], AttributeType::Float);
    EXPECT_EQ(state.AttributeTypes[6], AttributeType::Uint); // a later member overwrites
    EXPECT_EQ(state.AttributeTypes[31], AttributeType::Float);
    EXPECT_EQ(state.FragmentOutputTypes[7], AttributeType::Uint);
    EXPECT_EQ(state.FragmentOutputTypes[1], AttributeType::Float);

    // Only a JSON true turns the flag on; the number 1 reads as false and does not throw.
    EXPECT_FALSE(Fixture(R"({"early_fragment_tests": 1})").A.QueryGraphicsState().EarlyFragmentTests);
    // Indices must be 0 to 31 for "attr" and 0 to 7 for "fout", so 32 and 8 are the first values
    // rejected. The others are a non-string type, a key that is no number, a negative key, an
    // array in place of the object, and a key too large for 32 bits.
    for (const char* job : {R"({"attr": {"32": "sint"}})", R"({"attr": {"3": 5}})", R"({"attr": {"x": "sint"}})",
                            R"({"attr": {"-1": "sint"}})", R"({"fout": {"8": "sint"}})", R"({"attr": [1]})",
                            R"({"attr": {"99999999999": "sint"}})"})
    {
        // Built outside the EXPECT_THROW, so these jobs must construct normally and fail only when
        // the state is queried.
        Fixture bad(job);
        EXPECT_THROW(bad.A.QueryGraphicsState(), Quelmar::Common::Exception) << job;
    }
}

TEST(AccessorTest, HostAnswers)
{
    // An empty job must still give a complete set of answers, because each setting has its own
    // default.
    Fixture defaults(R"({})");
    EXPECT_EQ(defaults.A.QueryComputeLocalSizeX(), 1);
    EXPECT_EQ(defaults.A.QueryComputeLocalMemorySize(), 4096);
    EXPECT_EQ(defaults.A.QueryComputeSharedMemorySize(), 0);
    EXPECT_TRUE(defaults.A.QueryHostSupportsShaderFloat64());
    EXPECT_FALSE(defaults.A.QueryHostSupportsBufferDeviceAddress());
    EXPECT_FALSE(defaults.A.QueryHostReducedPrecision());
    EXPECT_FALSE(defaults.A.QueryZeroLocals());
    EXPECT_FALSE(defaults.A.QueryMotionPrevious());
    EXPECT_FALSE(defaults.A.QueryHasUnalignedStorageBuffer());
    EXPECT_EQ(defaults.A.QueryHostStorageBufferOffsetAlignment(), 16);
    EXPECT_EQ(defaults.A.QueryHostSubgroupSize(), 32);
    EXPECT_EQ(defaults.A.QueryHostGatherBiasPrecision(), 0);
    // -1 and 0 are the answers when no previous-motion output has been set up.
    EXPECT_EQ(defaults.A.MotionPreviousLocation(), -1);
    EXPECT_EQ(defaults.A.MotionPreviousBanks(), 0);

    // "softfloat64" works in reverse: setting it makes the accessor report no native 64-bit float
    // support. "local" lists the sizes in the order X, Y, Z.
    Fixture set(R"({"local": [64, 2, 3], "local_mem": 8192, "shared": 1024, "softfloat64": true, "bda": true,
                    "reduced": true, "zero_locals": true, "mvprev": true, "sbuf_align": 64, "subgroup": 64,
                    "gather_bias": 3})");
    EXPECT_EQ(set.A.QueryComputeLocalSizeX(), 64);
    EXPECT_EQ(set.A.QueryComputeLocalSizeY(), 2);
    EXPECT_EQ(set.A.QueryComputeLocalSizeZ(), 3);
    EXPECT_EQ(set.A.QueryComputeLocalMemorySize(), 8192);
    EXPECT_EQ(set.A.QueryComputeSharedMemorySize(), 1024);
    EXPECT_FALSE(set.A.QueryHostSupportsShaderFloat64());
    EXPECT_TRUE(set.A.QueryHostSupportsBufferDeviceAddress());
    EXPECT_TRUE(set.A.QueryHostReducedPrecision());
    EXPECT_TRUE(set.A.QueryZeroLocals());
    EXPECT_TRUE(set.A.QueryMotionPrevious());
    EXPECT_TRUE(set.A.QueryHasUnalignedStorageBuffer());
    EXPECT_EQ(set.A.QueryHostStorageBufferOffsetAlignment(), 64);
    EXPECT_EQ(set.A.QueryHostSubgroupSize(), 64);
    EXPECT_EQ(set.A.QueryHostGatherBiasPrecision(), 3);
}

} // namespace
