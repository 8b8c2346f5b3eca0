// Texture and image handles and global addresses that guest programs read
// from constant-buffer words, often on guarded paths: the texture, image or
// storage buffer each access gets, the notes, and modules and texts that
// pass the validators. What the texture forms read at run time is checked in
// TextureFormExecutionTests.
#include "TextureFormWords.h"

#include "support/FakeGpuAccessor.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace KorvaneTest::TextureForms;
using KorvaneTest::Encode;
using KorvaneTest::GuestWordEncoder;
using S = SamplerType;

constexpr std::int32_t PoolHandle = 0x40000000;
constexpr std::uint32_t OtherWord = 8;

struct Entry
{
    std::int32_t Handle;
    std::int32_t CbufSlot;
    std::int32_t ArrayLength;
    S Type;
    TextureFormat Format;
};

struct Case
{
    const char* Name;
    Words Code; // R0 holds the invocation index; results in R8-R11
    std::vector<Entry> Textures;
    std::vector<Entry> Images; // besides the result image
    std::vector<std::string> Notes;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.Name;
}

// A guarded copy of a constant-buffer word: a second value on one path.
std::uint64_t HandleFromIfP0(std::uint32_t rd, std::uint32_t word)
{
    return GuestWordEncoder(HandleFrom(rd, word)).Guard(0);
}

// SUATOM.B add in the image's format.
std::uint64_t SuatomAddB()
{
    return Encode(&InstEmit::SuatomB).Rd(8).Ra(0).Rb(4).Bits(29, 4, 0).Bits(33, 3, 3).Bits(36, 3, 6).Rc(12);
}

// TXQ.B of the size (query 1) or of the sample count (query 2, into the z
// component) with the handle in R4.
std::uint64_t TxqB(std::uint32_t query)
{
    return Encode(&InstEmit::TxqB).Rd(8).Ra(4).Bits(22, 6, query).Bits(31, 4, 0xF);
}

const std::string TextureNote = "Failed to find handle source for bindless access of type \"texture2D\".";

const Case Cases[] = {
    {"same OR on both paths: texture and sampler words",
     {HandleFrom(6, TextureWord), OrWord(4, 6, SamplerWord), P0IfR0NotZero(), OrWord(4, 6, SamplerWord).Guard(0),
      TldB(2, true)},
     {{TextureWord | SamplerWord << 14 | 1 << 28, 2 | 3 << 16, 1, S::Texture2D, TextureFormat::Unknown}},
     {},
     {}},
    // One path ORs another sampler word: no single texture, and an OR is
    // no source the pool may index with.
    {"different ORs on the two paths",
     {HandleFrom(6, TextureWord), OrWord(4, 6, SamplerWord), P0IfR0NotZero(), OrWord(4, 6, OtherWord).Guard(0),
      TldB(2, true)},
     {},
     {},
     {TextureNote}},
    {"two words through a phi: the texture pool",
     {HandleFrom(4, TextureWord), P0IfR0NotZero(), HandleFromIfP0(4, OtherWord), TldB(2, true)},
     {{PoolHandle, 0, 0x8000, S::Texture2D, TextureFormat::Unknown},
      {PoolHandle, 0, 0x1000, S::None, TextureFormat::Unknown}},
     {},
     {}},
    // R4 is set on each path only: the value of one path is not the value
    // of the other.
    {"complementary guarded words: the texture pool",
     {P0IfR0NotZero(), HandleFromIfP0(4, TextureWord), GuestWordEncoder(HandleFrom(4, OtherWord)).Guard(0, true),
      TldB(2, true)},
     {{PoolHandle, 0, 0x8000, S::Texture2D, TextureFormat::Unknown},
      {PoolHandle, 0, 0x1000, S::None, TextureFormat::Unknown}},
     {},
     {}},
    {"two words through a phi: a depth gather from the texture pool",
     {HandleFrom(4, TextureWord), P0IfR0NotZero(), HandleFromIfP0(4, OtherWord),
      Encode(&InstEmit::Tld4B).Rd(8).Ra(0).Rb(4).Bits(28, 3, 2).Bits(31, 4, 0xF).Bit(50)},
     {{PoolHandle, 0, 0x8000, S::Texture2D | S::Shadow, TextureFormat::Unknown},
      {PoolHandle, 0, 0x1000, S::None, TextureFormat::Unknown}},
     {},
     {}},
    {"two words through a phi: a size query of the texture pool",
     {HandleFrom(4, TextureWord), P0IfR0NotZero(), HandleFromIfP0(4, OtherWord), Mov32i(5, 0), TxqB(1)},
     {{PoolHandle, 0, 0x8000, S::Texture3D, TextureFormat::Unknown},
      {PoolHandle, 0, 0x1000, S::None, TextureFormat::Unknown}},
     {},
     {}},
    {"two words through a phi: the texel buffer pool",
     {HandleFrom(4, TextureWord), P0IfR0NotZero(), HandleFromIfP0(4, OtherWord), TldB(0, false)},
     {{PoolHandle, 0, 0x8000, S::TextureBuffer, TextureFormat::Unknown},
      {PoolHandle, 0, 0x1000, S::None, TextureFormat::Unknown}},
     {},
     {}},
    {"two words through a phi: the image pool",
     {HandleFrom(12, ImageWord), P0IfR0NotZero(), HandleFromIfP0(12, OtherWord), SuldB(3)},
     {},
     {{PoolHandle, 0, 0x8000, S::Texture2D, TextureFormat::Unknown}},
     {}},
    {"two words through a phi: the image buffer pool",
     {HandleFrom(12, ImageWord), P0IfR0NotZero(), HandleFromIfP0(12, OtherWord), SuldB(1)},
     {},
     {{PoolHandle, 0, 0x8000, S::TextureBuffer, TextureFormat::Unknown}},
     {}},
    // The host's format for the word is no 32-bit integer one: the atomic
    // takes R32Sint and says so.
    {"atomic on a word handle",
     {HandleFrom(12, OtherWord), SuatomAddB()},
     {},
     {{static_cast<std::int32_t>(OtherWord), 2, 1, S::Texture2D, TextureFormat::R32Sint}},
     {"no image format for handle 8", "Unsupported format for texture 8: R8G8B8A8Unorm."}},
    {"image load on a word handle takes the host's format",
     {HandleFrom(12, ImageWord), SuldB(3)},
     {},
     {{static_cast<std::int32_t>(ImageWord), 2, 1, S::Texture2D, TextureFormat::R32G32B32A32Uint}},
     {}},
    // Four components ask for a 3D size; the host says 2D array.
    {"size query on a word handle takes the host's type",
     {HandleFrom(4, TextureWord), Mov32i(5, 0), TxqB(1)},
     {{static_cast<std::int32_t>(TextureWord), 2, 1, S::Texture2D | S::Array, TextureFormat::Unknown}},
     {},
     {}},
    {"size query of a host texel buffer",
     {HandleFrom(4, OtherWord), Mov32i(5, 0), TxqB(1)},
     {{static_cast<std::int32_t>(OtherWord), 2, 1, S::TextureBuffer, TextureFormat::Unknown}},
     {},
     {}},
    {"sample count query of a host multisample texture",
     {HandleFrom(4, SamplerWord), TxqB(2)},
     {{static_cast<std::int32_t>(SamplerWord), 2, 1, S::Texture2D | S::Multisample, TextureFormat::Unknown}},
     {},
     {}},
    {"texel buffer on a host texel buffer",
     {HandleFrom(4, OtherWord), TldB(0, false)},
     {{static_cast<std::int32_t>(OtherWord), 2, 1, S::TextureBuffer, TextureFormat::Unknown}},
     {},
     {}},
    {"texel buffer on a one-dimensional host texture",
     {HandleFrom(4, BufferWord), TldB(0, false)},
     {{static_cast<std::int32_t>(BufferWord), 2, 1, S::Texture2D, TextureFormat::Unknown}},
     {},
     {}},
    {"image buffer on a one-dimensional host image",
     {HandleFrom(12, BufferWord), SuldB(1)},
     {},
     {{static_cast<std::int32_t>(BufferWord), 2, 1, S::Texture2D, TextureFormat::R32G32B32A32Uint}},
     {}},
};

std::vector<Entry> EntriesOf(const std::vector<TextureDescriptor>& descriptors)
{
    std::vector<Entry> entries;
    for (const TextureDescriptor& d : descriptors)
    {
        if (d.Handle != static_cast<std::int32_t>(ResultHandle))
        {
            entries.push_back({d.Handle, d.CbufSlot, d.ArrayLength, d.Type, d.Format});
        }
    }
    return entries;
}

bool operator==(const Entry& x, const Entry& y)
{
    return x.Handle == y.Handle && x.CbufSlot == y.CbufSlot && x.ArrayLength == y.ArrayLength &&
           x.Type == y.Type && x.Format == y.Format;
}

void PrintTo(const Entry& e, std::ostream* out)
{
    *out << "{handle 0x" << std::hex << e.Handle << ", slot 0x" << e.CbufSlot << std::dec << ", length "
         << e.ArrayLength << ", type 0x" << std::hex << static_cast<std::int32_t>(e.Type) << std::dec
         << ", format " << static_cast<std::int32_t>(e.Format) << "}";
}

// R0 and R21 hold the invocation index; after `body`, R8-R11 go to the
// result image.
Words ComputeProgram(const Words& body)
{
    Words code = {Encode(&InstEmit::S2r).Rd(0).Bits(20, 8, 0x21), Encode(&InstEmit::S2r).Rd(21).Bits(20, 8, 0x21)};
    code.insert(code.end(), body.begin(), body.end());
    code.push_back(Image(&InstEmit::Sust, 0).Ra(21).Bits(20, 4, 0xF).Bits(36, 13, ResultHandle));
    return code;
}

// Translates `code` to a module or a GLSL text and checks it: the module
// with spirv-val, the text by compiling it for Vulkan (the pools' separate
// textures and samplers are Vulkan GLSL). `failure` is empty when it passes.
ShaderProgram TranslateAndCheck(const Words& code, TargetLanguage language, KorvaneTest::FakeGpuAccessor& accessor,
                                std::string& failure)
{
    accessor.SetCodeWords(KorvaneTest::StageProgramWords(ShaderStage::Compute, code));
    accessor.LocalSize = {16, 1, 1};
    accessor.ImageFormats[ResultHandle] = TextureFormat::R32G32B32A32Uint;
    auto context = Translator::DecodeShader(0, accessor, TranslationOptions{language, 1, TranslationFlags::Compute});
    ShaderProgram program = context->Translate(false);
    if (language == TargetLanguage::Spirv)
    {
        failure = KorvaneTest::ValidateProgram(program, "comp");
        return program;
    }
    if (!program.Code)
    {
        failure = "no GLSL text";
        return program;
    }
    std::vector<std::uint8_t> compiled;
    failure = KorvaneTest::CompileGlsl(*program.Code, "comp", compiled);
    if (!failure.empty())
    {
        failure += "\n" + *program.Code;
    }
    return program;
}

std::string TestName(const char* name)
{
    std::string result;
    for (const char ch : std::string(name))
    {
        result += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return result;
}

class BindlessHandleTranslationTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(BindlessHandleTranslationTest, BindsTheTracedTextureAndValidates)
{
    const Case& c = GetParam();
    for (const TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
    {
        SCOPED_TRACE(language == TargetLanguage::Spirv ? "SPIR-V" : "GLSL");
        KorvaneTest::FakeGpuAccessor accessor;
        accessor.ImageFormats[ImageWord] = TextureFormat::R32G32B32A32Uint;
        accessor.ImageFormats[BufferWord] = TextureFormat::R32G32B32A32Uint;
        accessor.SamplerTypes[BufferWord] = S::Texture1D;
        accessor.SamplerTypes[TextureWord] = S::Texture2D | S::Array;
        accessor.SamplerTypes[OtherWord] = S::TextureBuffer;
        accessor.SamplerTypes[SamplerWord] = S::Texture2D | S::Multisample;
        std::string failure;
        const ShaderProgram program = TranslateAndCheck(ComputeProgram(c.Code), language, accessor, failure);
        ASSERT_EQ(failure, "");
        EXPECT_EQ(EntriesOf(program.Info.Textures), c.Textures);
        EXPECT_EQ(EntriesOf(program.Info.Images), c.Images);
        EXPECT_EQ(accessor.Notes, c.Notes);
    }
}

INSTANTIATE_TEST_SUITE_P(Handles, BindlessHandleTranslationTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return TestName(info.param.Name); });

// rd = c[0][word], on the path where P0 is `onTrue`.
std::uint64_t WordIf(std::uint32_t rd, std::uint32_t word, bool onTrue)
{
    return GuestWordEncoder(Encode(&InstEmit::MovC).Rd(rd).Bits(39, 4, 15).Cbuf(0, word)).Guard(0, !onTrue);
}

struct AddressCase
{
    const char* Name;
    Words Code; // R0 holds the invocation index; address R24:R25
    std::vector<std::uint16_t> AddressWords; // of the buffers the load may reach
};

void PrintTo(const AddressCase& c, std::ostream* out)
{
    *out << c.Name;
}

const AddressCase AddressCases[] = {
    // R24:R25 are set on each path only: neither path's address is the
    // other's.
    {"complementary guarded addresses",
     {WordIf(24, 0x40, true), WordIf(25, 0x41, true), WordIf(24, 0x48, false), WordIf(25, 0x49, false)},
     {0x40, 0x48}},
    {"one guarded address over a default",
     {Encode(&InstEmit::MovC).Rd(24).Bits(39, 4, 15).Cbuf(0, 0x40),
      Encode(&InstEmit::MovC).Rd(25).Bits(39, 4, 15).Cbuf(0, 0x41), WordIf(24, 0x48, false),
      WordIf(25, 0x49, false)},
     {0x40, 0x48}},
    // R24:R25 from a table of buffer addresses in constant buffer 0, at
    // entry 1 or 4 of 16 bytes each, chosen on a guarded path.
    {"address table at a guarded index",
     {Encode(&InstEmit::Mov32i).Rd(3).Imm32(1), GuestWordEncoder(Encode(&InstEmit::Mov32i).Rd(3).Imm32(4)).Guard(0),
      Encode(&InstEmit::ShlI).Rd(2).Ra(3).Imm20(4),
      Encode(&InstEmit::Ldc).Rd(24).Ra(2).Bits(20, 16, 0).Bits(36, 5, 0).Bits(48, 3, 5)},
     {0x4, 0x10}},
};

class GuardedAddressTranslationTest : public ::testing::TestWithParam<AddressCase>
{
};

TEST_P(GuardedAddressTranslationTest, BindsTheBufferOfEveryPath)
{
    const AddressCase& c = GetParam();
    Words body = {P0IfR0NotZero()};
    body.insert(body.end(), c.Code.begin(), c.Code.end());
    // LDG.E.32 R8, [R24:R25].
    body.push_back(Encode(&InstEmit::Ldg).Rd(8).Ra(24).Bits(48, 3, 4).Bit(45));
    for (const TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
    {
        SCOPED_TRACE(language == TargetLanguage::Spirv ? "SPIR-V" : "GLSL");
        KorvaneTest::FakeGpuAccessor accessor;
        std::string failure;
        const ShaderProgram program = TranslateAndCheck(ComputeProgram(body), language, accessor, failure);
        ASSERT_EQ(failure, "");
        std::vector<std::uint16_t> words;
        for (const BufferDescriptor& buffer : program.Info.SBuffers)
        {
            EXPECT_EQ(buffer.CbSlot, 0) << "at word " << buffer.CbOffset;
            words.push_back(buffer.CbOffset);
        }
        std::sort(words.begin(), words.end());
        EXPECT_EQ(words, c.AddressWords);
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, GuardedAddressTranslationTest, ::testing::ValuesIn(AddressCases),
                         [](const ::testing::TestParamInfo<AddressCase>& info) { return TestName(info.param.Name); });

} // namespace
