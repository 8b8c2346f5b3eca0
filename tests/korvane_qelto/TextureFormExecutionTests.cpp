// Texture and image instructions run on the CPU Vulkan driver: each form is
// translated once to a module and once to GLSL text, both run with the same
// texels and the same per-invocation sources, and they must write the same
// bits. Fetches, gathers, size queries and image loads are exact, so their
// results are also checked against what the guest instruction reads.
//
// Compute stage only: the forms with an implicit level of detail take level
// 0 (or the bias as level) there, in both back ends; implicit levels from
// derivatives are left to the fragment programs of the corpus.
//
// Limits of the CPU driver: a size query (and so the register-offset forms,
// which divide by the level's size) answers every invocation with the level
// of the first one, so those cases give all invocations one level; and the
// glslang here does not know GL_EXT_texture_shadow_lod, which the text of a
// shadow array sample with a level needs, so only the level-0 forms of
// shadow arrays run.
#include "CorpusExecutionSupport.h"
#include "DriverTestSuite.h"
#include "TextureFormWords.h"
#include "VulkanPipelineHarness.h"

#include "support/FakeGpuAccessor.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace KorvaneTest::TextureForms;
using KorvaneTest::Encode;
using KorvaneTest::GuestWordEncoder;
using KorvaneTest::VulkanPipelineHarness;
using S = SamplerType;
using Resource = VulkanPipelineHarness::Resource;

constexpr std::uint32_t Invocations = 16;
constexpr std::uint32_t Size = 8;   // width and height of level 0
constexpr std::uint32_t Levels = 4; // 8, 4, 2, 1
constexpr std::uint32_t ArrayLayers = 3;
constexpr std::uint32_t Slices = 4; // of the 3D texture

using Registers = std::array<std::uint32_t, 8>; // R0-R7 of one invocation
using Texel = std::array<std::uint32_t, 4>;

std::uint32_t F(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

std::uint32_t Wrap(std::int32_t value, std::uint32_t size)
{
    const std::int32_t n = static_cast<std::int32_t>(size);
    return static_cast<std::uint32_t>(((value % n) + n) % n);
}

// The texture every case samples.
enum class Texture
{
    Color2D,
    Color2DArray,
    Color3D,
    ColorCube,
    Depth2D,
    Depth2DArray,
    DepthCube,
    ColorCubeArray,
};

// Colour texels tell where they are: (x, y, layer or slice, level).
Texel ColorTexel(std::uint32_t x, std::uint32_t y, std::uint32_t layer, std::uint32_t level)
{
    return {F(float(x)), F(float(y)), F(float(layer)), F(float(level))};
}

// Depths in 32ths, different for neighbours, layers and levels.
float Depth(std::uint32_t x, std::uint32_t y, std::uint32_t layer)
{
    return float((x * 7 + y * 3 + layer * 5) % 32) / 32.0f;
}

Resource TextureResource(Texture texture)
{
    Resource r;
    r.Type = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    r.Linear = false;
    r.Width = Size;
    r.Height = Size;
    const bool depth =
        texture == Texture::Depth2D || texture == Texture::Depth2DArray || texture == Texture::DepthCube;
    r.Format = depth ? VK_FORMAT_D32_SFLOAT : VK_FORMAT_R32G32B32A32_SFLOAT;
    r.Compare = depth;
    // View, levels, layers and slices, in the order of Texture.
    struct Shape
    {
        VkImageViewType View;
        std::uint32_t Levels, Layers, Depth;
    };
    constexpr Shape shapes[] = {
        {VK_IMAGE_VIEW_TYPE_2D, Levels, 1, 1},         {VK_IMAGE_VIEW_TYPE_2D_ARRAY, Levels, ArrayLayers, 1},
        {VK_IMAGE_VIEW_TYPE_3D, 1, 1, Slices},         {VK_IMAGE_VIEW_TYPE_CUBE, Levels, 6, 1},
        {VK_IMAGE_VIEW_TYPE_2D, 1, 1, 1},              {VK_IMAGE_VIEW_TYPE_2D_ARRAY, 1, ArrayLayers, 1},
        {VK_IMAGE_VIEW_TYPE_CUBE, 1, 6, 1},            {VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, Levels, 12, 1},
    };
    const Shape& shape = shapes[static_cast<std::size_t>(texture)];
    r.ViewType = shape.View;
    r.Levels = shape.Levels;
    r.Layers = shape.Layers;
    r.Depth = shape.Depth;
    for (std::uint32_t level = 0; level < r.Levels; ++level)
    {
        const std::uint32_t w = std::max(r.Width >> level, 1u), h = std::max(r.Height >> level, 1u);
        const std::uint32_t d = std::max(r.Depth >> level, 1u);
        for (std::uint32_t layer = 0; layer < r.Layers * d; ++layer)
        {
            for (std::uint32_t y = 0; y < h; ++y)
            {
                for (std::uint32_t x = 0; x < w; ++x)
                {
                    if (depth)
                    {
                        const std::uint32_t bits = F(Depth(x, y, layer));
                        r.Bytes.insert(r.Bytes.end(), reinterpret_cast<const std::uint8_t*>(&bits),
                                       reinterpret_cast<const std::uint8_t*>(&bits) + 4);
                        continue;
                    }
                    const Texel texel = ColorTexel(x, y, layer, level);
                    r.Bytes.insert(r.Bytes.end(), reinterpret_cast<const std::uint8_t*>(texel.data()),
                                   reinterpret_cast<const std::uint8_t*>(texel.data()) + 16);
                }
            }
        }
    }
    return r;
}

S AccessorType(Texture texture)
{
    switch (texture)
    {
    case Texture::Color2DArray:
    case Texture::Depth2DArray:
        return S::Texture2D | S::Array;
    case Texture::Color3D:
        return S::Texture3D;
    case Texture::ColorCube:
    case Texture::DepthCube:
        return S::TextureCube;
    case Texture::ColorCubeArray:
        return S::TextureCube | S::Array;
    default:
        return S::Texture2D;
    }
}

// The storage image SULD reads: texel (x, y) holds (x, y, x * y, 7).
Resource LoadImageResource()
{
    Resource r;
    r.Type = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    r.Format = VK_FORMAT_R32G32B32A32_UINT;
    r.Width = Size;
    r.Height = Size;
    for (std::uint32_t y = 0; y < Size; ++y)
    {
        for (std::uint32_t x = 0; x < Size; ++x)
        {
            const Texel texel = {x, y, x * y, 7};
            r.Bytes.insert(r.Bytes.end(), reinterpret_cast<const std::uint8_t*>(texel.data()),
                           reinterpret_cast<const std::uint8_t*>(texel.data()) + 16);
        }
    }
    return r;
}

struct FormCase
{
    std::string Name;
    Words Code; // after R0-R7 are loaded; results in R8-R11
    Texture Tex;
    std::function<Registers(std::uint32_t invocation)> Inputs;
    // What the guest instruction gives for R8-R11; none where only the two
    // back ends are compared (filtered or compared samples).
    std::function<Texel(const Registers&)> Expected;
};

void PrintTo(const FormCase& c, std::ostream* out)
{
    *out << c.Name;
}

// Integer texel coordinates of invocation i at a level.
std::uint32_t LevelOf(std::uint32_t i, std::uint32_t levels)
{
    return i % levels;
}
std::uint32_t XOf(std::uint32_t i, std::uint32_t level)
{
    return (i * 5 + 1) % (Size >> level);
}
std::uint32_t YOf(std::uint32_t i, std::uint32_t level)
{
    return (i * 3 + 2) % (Size >> level);
}
// A float coordinate a quarter texel right of texel n's left edge.
float Coordinate(std::uint32_t n, std::uint32_t size)
{
    return (float(n) + 0.75f) / float(size);
}
// Packed 4-bit (fetch, sample) and 6-bit (gather) offsets.
std::uint32_t Offset4(std::int32_t x, std::int32_t y)
{
    return (static_cast<std::uint32_t>(x) & 0xF) | (static_cast<std::uint32_t>(y) & 0xF) << 4;
}
std::uint32_t Offset6(std::int32_t x, std::int32_t y, std::int32_t z = 0, std::int32_t w = 0)
{
    return (static_cast<std::uint32_t>(x) & 0x3F) | (static_cast<std::uint32_t>(y) & 0x3F) << 8 |
           (static_cast<std::uint32_t>(z) & 0x3F) << 16 | (static_cast<std::uint32_t>(w) & 0x3F) << 24;
}
std::int32_t OffsetX(std::uint32_t i)
{
    return static_cast<std::int32_t>(i % 3) - 1;
}
std::int32_t OffsetY(std::uint32_t i)
{
    return static_cast<std::int32_t>((i / 3) % 3) - 1;
}

// The four texels a gather around (u, v) at level 0 reads, with an offset,
// in the order of its components.
std::array<std::array<std::uint32_t, 2>, 4> GatherTexels(float u, float v, std::int32_t ox, std::int32_t oy)
{
    const std::int32_t i0 = static_cast<std::int32_t>(std::floor(u * Size - 0.5f)) + ox;
    const std::int32_t j0 = static_cast<std::int32_t>(std::floor(v * Size - 0.5f)) + oy;
    auto at = [&](std::int32_t i, std::int32_t j)
    { return std::array<std::uint32_t, 2>{Wrap(i, Size), Wrap(j, Size)}; };
    return {at(i0, j0 + 1), at(i0 + 1, j0 + 1), at(i0 + 1, j0), at(i0, j0)};
}

// Gather of component c around (u, v) at level 0 of a layer, with an offset.
Texel Gathered(float u, float v, std::uint32_t c, std::int32_t ox, std::int32_t oy, std::uint32_t layer = 0)
{
    Texel texel{};
    const auto texels = GatherTexels(u, v, ox, oy);
    for (std::size_t k = 0; k < 4; ++k)
    {
        texel[k] = ColorTexel(texels[k][0], texels[k][1], layer, 0)[c];
    }
    return texel;
}

// Gather of the comparisons of dref with the depths (less or equal passes).
Texel GatheredCompare(float u, float v, float dref, std::int32_t ox, std::int32_t oy)
{
    Texel texel{};
    const auto texels = GatherTexels(u, v, ox, oy);
    for (std::size_t k = 0; k < 4; ++k)
    {
        texel[k] = F(dref <= Depth(texels[k][0], texels[k][1], 0) ? 1.0f : 0.0f);
    }
    return texel;
}

// Signed 4-bit and 6-bit fields of packed offset registers.
std::int32_t Field4(std::uint32_t word, std::uint32_t at)
{
    return static_cast<std::int32_t>(word << (28 - at)) >> 28;
}
std::int32_t Field6(std::uint32_t word, std::uint32_t at)
{
    return static_cast<std::int32_t>(word << (26 - at)) >> 26;
}

// Values the result registers hold before a form that writes only some.
constexpr Texel Untouched = {0xDEAD0008, 0xDEAD0009, 0xDEAD000A, 0xDEAD000B};
Words Sentinels(const Words& code)
{
    Words words;
    for (std::uint32_t r = 0; r < 4; ++r)
    {
        words.push_back(Mov32i(8 + r, Untouched[r]));
    }
    words.insert(words.end(), code.begin(), code.end());
    return words;
}

// Bits of a half holding a small whole number.
std::uint32_t HalfOf(std::uint32_t value)
{
    if (value == 0)
    {
        return 0;
    }
    const std::uint32_t e = static_cast<std::uint32_t>(std::bit_width(value)) - 1;
    return (e + 15) << 10 | ((value << 10 >> e) & 0x3FF);
}

GuestWordEncoder Txq(std::uint32_t query, std::uint32_t mask)
{
    return Encode(&InstEmit::Txq).Rd(8).Ra(0).Bits(22, 6, query).Bits(31, 4, mask).Bits(36, 13, TextureHandle);
}

// Bindless forms whose handle the translation traces back to words of
// constant buffer 2 (zeros in the run: only the binding chosen from them
// matters). The handle register comes first among the Rb sources, so these
// inputs carry the level in R5 instead of R4.
std::vector<FormCase> BindlessCases(const std::function<Registers(std::uint32_t)>& fetch,
                                    const std::function<Texel(const Registers&)>& fetched)
{
    // The level moves from R4 to R5, where the bindless form reads it.
    auto levelInR5 = [=](std::uint32_t i)
    {
        Registers r = fetch(i);
        r[5] = r[4];
        r[4] = 0;
        return r;
    };
    auto fetchedAtR5 = [=](const Registers& r)
    {
        Registers moved = r;
        moved[4] = r[5];
        return fetched(moved);
    };
    auto row0 = [](std::uint32_t i) { return Registers{XOf(i, 0), 0, 0, 0, 0, 0, 0, 0}; };
    return {
        {"TldBindlessHandleWord", {HandleFrom(4, TextureWord), TldB(2, true)}, Texture::Color2D, levelInR5,
         fetchedAtR5},
        // The same texture and sampler words OR'ed on both sides of a branch:
        // the phi of the two ORs resolves like one OR.
        {"TldBindlessSameOrOnBothPaths",
         {HandleFrom(6, TextureWord), OrWord(4, 6, SamplerWord), P0IfR0NotZero(),
          OrWord(4, 6, SamplerWord).Guard(0), TldB(2, true)},
         Texture::Color2D,
         levelInR5,
         fetchedAtR5},
        // The texture word OR'ed with the sampler word shifted into bits
        // 20-31 (kind 2), and with a sampler number as a constant (kind 3).
        {"TldBindlessSamplerWordShifted",
         {HandleFrom(6, TextureWord), HandleFrom(7, SamplerWord), Encode(&InstEmit::ShlI).Rd(7).Ra(7).Imm20(20),
          Encode(&InstEmit::LopR).Rd(4).Ra(6).Rb(7).Bits(41, 2, 1).Bits(48, 3, 7), TldB(2, true)},
         Texture::Color2D,
         levelInR5,
         fetchedAtR5},
        {"TldBindlessSamplerConstant",
         {HandleFrom(6, TextureWord), Encode(&InstEmit::Lop32i).Rd(4).Ra(6).Imm32(0x00300000).Bits(53, 2, 1),
          TldB(2, true)},
         Texture::Color2D,
         levelInR5,
         fetchedAtR5},
        {"TldBindlessHandleThroughShuffle",
         {HandleFrom(6, TextureWord),
          Encode(&InstEmit::Shfl).Rd(4).Ra(6).Rb(RZ).Bit(29).Bits(34, 13, 0x1f).Bits(48, 3, 7),
          TldB(2, true)},
         Texture::Color2D,
         levelInR5,
         fetchedAtR5},
        {"TldBindlessBufferOn1DHost",
         {HandleFrom(4, BufferWord), TldB(0, false)},
         Texture::Color2D,
         row0,
         [](const Registers& r) { return ColorTexel(r[0], 0, 0, 0); }},
        {"SuldBindlessHandleWord",
         {HandleFrom(12, ImageWord), SuldB(3)},
         Texture::Color2D,
         [](std::uint32_t i) { return Registers{XOf(i, 0), YOf(i, 0), 0, 0, 0, 0, 0, 0}; },
         [](const Registers& r) { return Texel{r[0], r[1], r[0] * r[1], 7}; }},
        {"SuldBindlessBufferOn1DHost",
         {HandleFrom(12, BufferWord), SuldB(1)},
         Texture::Color2D,
         row0,
         [](const Registers& r) { return Texel{r[0], 0, 0, 7}; }},
    };
}

std::vector<FormCase> Cases()
{
    auto fetch = [](std::uint32_t i)
    {
        const std::uint32_t level = LevelOf(i, Levels);
        return Registers{XOf(i, level), YOf(i, level), 0, 0, level, 0, 0, 0};
    };
    auto fetched = [](const Registers& r) { return ColorTexel(r[0], r[1], 0, r[4]); };
    // Float coordinates at texel centres of a level, the level as a float.
    auto sampleAt = [](std::optional<std::uint32_t> fixedLevel)
    {
        return [=](std::uint32_t i)
        {
        const std::uint32_t level = fixedLevel.value_or(LevelOf(i, 3));
        return Registers{F(Coordinate(XOf(i, level), Size >> level)), F(Coordinate(YOf(i, level), Size >> level)),
                         0, 0, F(float(level)), Offset4(OffsetX(i), OffsetY(i)), 0, 0};
        };
    };
    const auto sample = sampleAt(std::nullopt);
    auto sampled = [](std::int32_t ox, std::int32_t oy, bool registerOffset)
    {
        return [=](const Registers& r)
        {
            const std::uint32_t level = static_cast<std::uint32_t>(std::bit_cast<float>(r[4]));
            const std::uint32_t size = Size >> level;
            const std::int32_t dx = registerOffset ? static_cast<std::int32_t>(r[5] << 28) >> 28 : ox;
            const std::int32_t dy = registerOffset ? static_cast<std::int32_t>(r[5] << 24) >> 28 : oy;
            const std::int32_t x = static_cast<std::int32_t>(std::bit_cast<float>(r[0]) * float(size)) + dx;
            const std::int32_t y = static_cast<std::int32_t>(std::bit_cast<float>(r[1]) * float(size)) + dy;
            return ColorTexel(Wrap(x, size), Wrap(y, size), 0, level);
        };
    };
    auto gatherAt = [](std::uint32_t i)
    {
        return Registers{F(Coordinate(XOf(i, 0), Size)), F(Coordinate(YOf(i, 0), Size)),
                         0,
                         0,
                         Offset6(OffsetX(i), OffsetY(i), OffsetY(i), OffsetX(i)),
                         Offset6(-OffsetX(i), 2, 1, -2),
                         0,
                         0};
    };
    auto gathered = [](std::uint32_t c, bool offset)
    {
        return [=](const Registers& r)
        {
            const std::int32_t ox = offset ? static_cast<std::int32_t>(r[4] << 26) >> 26 : 0;
            const std::int32_t oy = offset ? static_cast<std::int32_t>(r[4] << 18) >> 26 : 0;
            return Gathered(std::bit_cast<float>(r[0]), std::bit_cast<float>(r[1]), c, ox, oy);
        };
    };
    // Four offsets: each component is texel (i0, j0) of a gather at its
    // own offset, in the guest's component order.
    auto gatheredFour = [](const Registers& r)
    {
        Texel texel{};
        for (std::uint32_t k = 0; k < 4; ++k)
        {
            const std::uint32_t word = r[4 + k / 2] >> (16 * (k % 2));
            const std::int32_t ox = static_cast<std::int32_t>(word << 26) >> 26;
            const std::int32_t oy = static_cast<std::int32_t>(word << 18) >> 26;
            texel[k] = Gathered(std::bit_cast<float>(r[0]), std::bit_cast<float>(r[1]), 0, ox, oy)[3];
        }
        return texel;
    };
    // Depth references just below, at and just above texels' depths.
    auto compare = [](bool array)
    {
        return [=](std::uint32_t i)
        {
            const std::uint32_t x = XOf(i, 0), y = YOf(i, 0), layer = array ? i % ArrayLayers : 0;
            const float deltas[] = {-1e-6f, 0.0f, 1e-6f, 2e-5f};
            const float dref = Depth(x, y, layer) + deltas[i % 4];
            return array ? Registers{layer, F(Coordinate(x, Size)), F(Coordinate(y, Size)), 0, F(0.0f), F(dref), 0, 0}
                         : Registers{F(Coordinate(x, Size)), F(Coordinate(y, Size)), 0, 0, F(0.0f), F(dref), 0, 0};
        };
    };
    // One level for all invocations (see the driver's limits above).
    auto query = [](std::uint32_t level)
    { return [=](std::uint32_t) { return Registers{level, 0, 0, 0, 0, 0, 0, 0}; }; };
    auto sizes = [](std::uint32_t third, std::uint32_t levels, bool thirdScales)
    {
        return [=](const Registers& r)
        {
            const std::uint32_t level = r[0];
            return Texel{std::max(Size >> level, 1u), std::max(Size >> level, 1u),
                         thirdScales ? std::max(third >> level, 1u) : third, levels};
        };
    };

    std::vector<FormCase> cases = {
        {"TldLevel", {Word(&InstEmit::Tld, 2).Bit(55)}, Texture::Color2D, fetch, fetched},
        {"TldLevelRegisterOffset",
         {Word(&InstEmit::Tld, 2).Bit(55).Bit(35)},
         Texture::Color2D,
         [](std::uint32_t i)
         {
             const std::uint32_t level = LevelOf(i, 2);
             return Registers{1 + i % 5 % ((Size >> level) - 2), 1 + (i * 3) % ((Size >> level) - 2), 0, 0, level,
                              Offset4(OffsetX(i), OffsetY(i)), 0, 0};
         },
         [](const Registers& r)
         {
             const std::int32_t dx = static_cast<std::int32_t>(r[5] << 28) >> 28;
             const std::int32_t dy = static_cast<std::int32_t>(r[5] << 24) >> 28;
             return ColorTexel(r[0] + static_cast<std::uint32_t>(dx), r[1] + static_cast<std::uint32_t>(dy), 0, r[4]);
         }},
        {"TldArrayLevel",
         {Word(&InstEmit::Tld, 3).Bit(55)},
         Texture::Color2DArray,
         [](std::uint32_t i)
         {
             const std::uint32_t level = LevelOf(i, Levels);
             return Registers{i % ArrayLayers, XOf(i, level), YOf(i, level), 0, level, 0, 0, 0};
         },
         [](const Registers& r) { return ColorTexel(r[1], r[2], r[0], r[4]); }},
        {"Tld3D",
         {Word(&InstEmit::Tld, 4).Bit(55)},
         Texture::Color3D,
         [](std::uint32_t i) { return Registers{XOf(i, 0), YOf(i, 0), i % Slices, 0, 0, 0, 0, 0}; },
         [](const Registers& r) { return ColorTexel(r[0], r[1], r[2], 0); }},
        {"TexLevel", {Word(&InstEmit::Tex, 2).Bits(55, 3, 3)}, Texture::Color2D, sample, sampled(0, 0, false)},
        {"TexLevelOffset",
         {Mov32i(5, Offset4(1, -2)), Word(&InstEmit::Tex, 2).Bits(55, 3, 3).Bit(54)},
         Texture::Color2D,
         sample,
         sampled(1, -2, false)},
        {"TexLevelRegisterOffset",
         {Word(&InstEmit::Tex, 2).Bits(55, 3, 3).Bit(54)},
         Texture::Color2D,
         sampleAt(1),
         sampled(0, 0, true)},
        {"TexBiasIsTheLevelInCompute", {Word(&InstEmit::Tex, 2).Bits(55, 3, 2)}, Texture::Color2D, sample,
         sampled(0, 0, false)},
        {"TexImplicitIsLevelZeroInCompute", {Word(&InstEmit::Tex, 2)}, Texture::Color2D,
         [](std::uint32_t i)
         {
             return Registers{F(Coordinate(XOf(i, 0), Size)), F(Coordinate(YOf(i, 0), Size)), 0, 0, 0, 0, 0, 0};
         },
         sampled(0, 0, false)},
        {"Tex3DLevel",
         {Word(&InstEmit::Tex, 4).Bits(55, 3, 3)},
         Texture::Color3D,
         [](std::uint32_t i)
         {
             return Registers{F(Coordinate(XOf(i, 0), Size)), F(Coordinate(YOf(i, 0), Size)),
                              F(Coordinate(i % Slices, Slices)), 0, F(0.0f), 0, 0, 0};
         },
         [](const Registers& r)
         {
             return ColorTexel(static_cast<std::uint32_t>(std::bit_cast<float>(r[0]) * Size),
                               static_cast<std::uint32_t>(std::bit_cast<float>(r[1]) * Size),
                               static_cast<std::uint32_t>(std::bit_cast<float>(r[2]) * Slices), 0);
         }},
        {"TexCubeLevel",
         {Word(&InstEmit::Tex, 6).Bits(55, 3, 3)},
         Texture::ColorCube,
         [](std::uint32_t i)
         {
             return Registers{F(float(i % 3) - 1.0f), F(1.0f - 0.25f * float(i % 5)), F(float(i % 2) * 2.0f - 1.0f), 0,
                              F(float(i % 3)), 0, 0, 0};
         },
         nullptr},
        {"TexDepthLevel",
         {Word(&InstEmit::Tex, 2, 0x1).Bits(55, 3, 3).Bit(50)},
         Texture::Depth2D,
         compare(false),
         [](const Registers& r)
         {
             const float depth =
                 Depth(static_cast<std::uint32_t>(std::bit_cast<float>(r[0]) * Size),
                       static_cast<std::uint32_t>(std::bit_cast<float>(r[1]) * Size), 0);
             return Texel{F(std::bit_cast<float>(r[5]) <= depth ? 1.0f : 0.0f), 0, 0, 0};
         }},
        // A shadow array sample with a level needs GL_EXT_texture_shadow_lod
        // in the text, which the glslang here does not know yet; in compute
        // the implicit form takes level 0 in both back ends.
        {"TexArrayDepth", {Word(&InstEmit::Tex, 3, 0x1).Bit(50).Rb(5)}, Texture::Depth2DArray, compare(true),
         nullptr},
        {"Tld4ArrayDepthCompare", {Word(&InstEmit::Tld4, 3).Bit(50).Rb(5)}, Texture::Depth2DArray, compare(true),
         nullptr},
        {"Tld4DepthCompare", {Word(&InstEmit::Tld4, 2).Bit(50).Rb(5)}, Texture::Depth2D, compare(false), nullptr},
        {"Tld4RegisterOffset",
         {Word(&InstEmit::Tld4, 2).Bits(54, 2, 1).Bits(56, 2, 1)},
         Texture::Color2D,
         gatherAt,
         gathered(1, true)},
        {"Tld4FourRegisterOffsets",
         {Word(&InstEmit::Tld4, 2).Bits(54, 2, 2)},
         Texture::Color2D,
         gatherAt,
         gatheredFour},
        {"TxqSize2D", {Txq(1, 0xF)}, Texture::Color2D, query(2), sizes(1, Levels, false)},
        {"TxqSize2DArray", {Txq(1, 0xF)}, Texture::Color2DArray, query(1), sizes(ArrayLayers, Levels, false)},
        {"TxqSize3D", {Txq(1, 0xF)}, Texture::Color3D, [](std::uint32_t) { return Registers{}; },
         sizes(Slices, 1, true)},
        {"TxqSizeCube", {Txq(1, 0xF)}, Texture::ColorCube, query(3), sizes(1, Levels, false)},
        {"Suld",
         {Image(&InstEmit::Suld, 3).Bits(20, 4, 0xF)},
         Texture::Color2D,
         [](std::uint32_t i) { return Registers{XOf(i, 0), YOf(i, 0), 0, 0, 0, 0, 0, 0}; },
         [](const Registers& r) { return Texel{r[0], r[1], r[0] * r[1], 7}; }},
    };
    // The compact forms: write mask 4 puts all four components in R8-R11.
    cases.push_back({"TldsLevel", {Compact(&InstEmit::Tlds, 5)}, Texture::Color2D, fetch, fetched});
    cases.push_back({"TldsArray",
                     {Compact(&InstEmit::Tlds, 8)},
                     Texture::Color2DArray,
                     [](std::uint32_t i) { return Registers{i % ArrayLayers, 0, 0, 0, XOf(i, 0), YOf(i, 0), 0, 0}; },
                     [](const Registers& r) { return ColorTexel(r[4], r[5], r[0], 0); }});
    cases.push_back({"TexsLevel", {Compact(&InstEmit::Texs, 3)}, Texture::Color2D, sample, sampled(0, 0, false)});
    cases.push_back({"TexsArray",
                     {Compact(&InstEmit::Texs, 7)},
                     Texture::Color2DArray,
                     [](std::uint32_t i)
                     {
                         return Registers{i % ArrayLayers, F(Coordinate(XOf(i, 0), Size)), 0, 0,
                                          F(Coordinate(YOf(i, 0), Size)), 0, 0, 0};
                     },
                     [](const Registers& r)
                     {
                         return ColorTexel(static_cast<std::uint32_t>(std::bit_cast<float>(r[1]) * Size),
                                           static_cast<std::uint32_t>(std::bit_cast<float>(r[4]) * Size), r[0], 0);
                     }});
    cases.push_back({"TexsDepthLevel", {Compact(&InstEmit::Texs, 5, 0)}, Texture::Depth2D, compare(false), nullptr});
    cases.push_back({"Tld4sComponent2", {Gather(&InstEmit::Tld4s).Bits(52, 2, 2)}, Texture::Color2D, gatherAt,
                     gathered(2, false)});
    // Derivatives of a texel over a level-1 texel: level 1 with nearest
    // filtering.
    cases.push_back({"Txd",
                     {Word(&InstEmit::Txd, 2)},
                     Texture::Color2D,
                     [](std::uint32_t i)
                     {
                         const float d = i % 2 == 0 ? 0.25f : 0.0625f;
                         return Registers{F(Coordinate(XOf(i, 0), Size)), F(Coordinate(YOf(i, 0), Size)), 0, 0,
                                          F(d), 0, 0, F(d)};
                     },
                     nullptr});
    // Offsets from registers the translation cannot know: the texture pass
    // turns them into coordinate arithmetic over the sizes of the level the
    // form reads. Level 1 for all invocations (see the driver's limits).
    const auto atLevel1 = sampleAt(1);
    cases.push_back({"TexBiasRegisterOffsetInCompute",
                     {Word(&InstEmit::Tex, 2).Bits(55, 3, 2).Bit(54)},
                     Texture::Color2D,
                     atLevel1,
                     sampled(0, 0, true)});
    cases.push_back({"TexArrayLevelRegisterOffset",
                     {Word(&InstEmit::Tex, 3).Bits(55, 3, 3).Bit(54)},
                     Texture::Color2DArray,
                     [=](std::uint32_t i)
                     {
                         const Registers r = atLevel1(i);
                         return Registers{i % ArrayLayers, r[0], r[1], 0, r[4], r[5], 0, 0};
                     },
                     [](const Registers& r)
                     {
                         const std::uint32_t size = Size >> 1;
                         const auto x = static_cast<std::int32_t>(std::bit_cast<float>(r[1]) * float(size));
                         const auto y = static_cast<std::int32_t>(std::bit_cast<float>(r[2]) * float(size));
                         return ColorTexel(Wrap(x + Field4(r[5], 0), size), Wrap(y + Field4(r[5], 4), size), r[0],
                                           1);
                     }});
    // TXD keeps the array index in bits 0-15 and the offsets in bits 16-27
    // of the register after the coordinates; derivatives of 2 texels of
    // level 0 per unit select level 1.
    auto derivativesAtLevel1 = [](std::uint32_t i)
    {
        const std::uint32_t size = Size >> 1;
        return Registers{F(Coordinate(XOf(i, 1), size)),
                         F(Coordinate(YOf(i, 1), size)),
                         i % ArrayLayers | Offset4(OffsetX(i), OffsetY(i)) << 16,
                         0,
                         F(2.0f / Size),
                         0,
                         0,
                         F(2.0f / Size)};
    };
    auto derivedAtLevel1 = [](const Registers& r)
    {
        const std::uint32_t size = Size >> 1;
        const auto x = static_cast<std::int32_t>(std::bit_cast<float>(r[0]) * float(size));
        const auto y = static_cast<std::int32_t>(std::bit_cast<float>(r[1]) * float(size));
        return ColorTexel(Wrap(x + Field4(r[2], 16), size), Wrap(y + Field4(r[2], 20), size), r[2] & 0xFFFF, 1);
    };
    cases.push_back({"TxdArrayRegisterOffset",
                     {Word(&InstEmit::Txd, 3).Bit(35)},
                     Texture::Color2DArray,
                     derivativesAtLevel1,
                     derivedAtLevel1});
    cases.push_back({"TxdConstantOffset",
                     {Mov32i(2, Offset4(-1, 1) << 16), Word(&InstEmit::Txd, 2).Bit(35)},
                     Texture::Color2D,
                     derivativesAtLevel1,
                     [=](const Registers& r)
                     {
                         Registers constant = r;
                         constant[2] = Offset4(-1, 1) << 16;
                         return derivedAtLevel1(constant);
                     }});
    // Gathers with offsets from registers: one for all four texels, or one
    // per texel (each component then the w texel of its own gather).
    auto gatheredFourOf = [](std::uint32_t mask, std::uint32_t component, bool array)
    {
        return [=](const Registers& r)
        {
            Texel texel = Untouched;
            const std::uint32_t first = array ? 1 : 0;
            std::uint32_t next = 0;
            for (std::uint32_t k = 0; k < 4; ++k)
            {
                if ((mask >> k & 1) == 0)
                {
                    continue;
                }
                const std::uint32_t word = r[4 + k / 2] >> (16 * (k % 2));
                texel[next++] = Gathered(std::bit_cast<float>(r[first]), std::bit_cast<float>(r[first + 1]), component,
                                         Field6(word, 0), Field6(word, 8), array ? r[0] : 0)[3];
            }
            return texel;
        };
    };
    auto layered = [=](std::uint32_t i)
    {
        const Registers r = gatherAt(i);
        return Registers{i % ArrayLayers, r[0], r[1], 0, r[4], r[5], 0, 0};
    };
    cases.push_back({"Tld4FourRegisterOffsetsMaskYW",
                     Sentinels({Word(&InstEmit::Tld4, 2, 0xA).Bits(54, 2, 2).Bits(56, 2, 1)}),
                     Texture::Color2D,
                     gatherAt,
                     gatheredFourOf(0xA, 1, false)});
    cases.push_back({"Tld4ArrayFourRegisterOffsets",
                     {Word(&InstEmit::Tld4, 3).Bits(54, 2, 2)},
                     Texture::Color2DArray,
                     layered,
                     gatheredFourOf(0xF, 0, true)});
    // Component 2 of the texels is their layer.
    cases.push_back({"Tld4ArrayRegisterOffset",
                     {Word(&InstEmit::Tld4, 3).Bits(54, 2, 1).Bits(56, 2, 2)},
                     Texture::Color2DArray,
                     layered,
                     [](const Registers& r)
                     {
                         return Gathered(std::bit_cast<float>(r[1]), std::bit_cast<float>(r[2]), 2, Field6(r[4], 0),
                                         Field6(r[4], 8), r[0]);
                     }});
    // A 1D gather is a 2D one at v = 0 whose four offsets (bytes of R4) move
    // each texel along x only: component 0 of the texels tells where each
    // one moved along x, component 1 that none moved along y.
    auto gatheredOneD = [](std::uint32_t component, std::optional<std::uint32_t> offsets)
    {
        return [=](const Registers& r)
        {
            Texel texel{};
            for (std::uint32_t k = 0; k < 4; ++k)
            {
                texel[k] = Gathered(std::bit_cast<float>(r[0]), 0.0f, component, Field6(offsets.value_or(r[4]), 8 * k),
                                    0)[3];
            }
            return texel;
        };
    };
    cases.push_back({"Tld4OneDFourRegisterOffsets",
                     {Word(&InstEmit::Tld4, 0).Bits(54, 2, 2)},
                     Texture::Color2D,
                     gatherAt,
                     gatheredOneD(0, std::nullopt)});
    const std::uint32_t oneDOffsets = Offset6(1, -2, 3, -1);
    cases.push_back({"Tld4OneDFourConstantOffsets",
                     {Mov32i(4, oneDOffsets), Word(&InstEmit::Tld4, 0).Bits(54, 2, 2).Bits(56, 2, 1)},
                     Texture::Color2D,
                     gatherAt,
                     gatheredOneD(1, oneDOffsets)});
    // Depth comparisons of gathers: the reference follows the offset
    // registers (R6 after R4, R5; R5 after R4 for TLD4S).
    auto gatherCompareAt = [=](std::uint32_t i)
    {
        Registers r = gatherAt(i);
        const auto texels = GatherTexels(std::bit_cast<float>(r[0]), std::bit_cast<float>(r[1]), OffsetX(i),
                                         OffsetY(i));
        const float deltas[] = {-1e-6f, 0.0f, 1e-6f};
        r[6] = F(Depth(texels[i % 4][0], texels[i % 4][1], 0) + deltas[i % 3]);
        return r;
    };
    cases.push_back({"Tld4DepthCompareFourRegisterOffsets",
                     {Word(&InstEmit::Tld4, 2).Bits(54, 2, 2).Bit(50)},
                     Texture::Depth2D,
                     gatherCompareAt,
                     [](const Registers& r)
                     {
                         Texel texel{};
                         for (std::uint32_t k = 0; k < 4; ++k)
                         {
                             const std::uint32_t word = r[4 + k / 2] >> (16 * (k % 2));
                             texel[k] = GatheredCompare(std::bit_cast<float>(r[0]), std::bit_cast<float>(r[1]),
                                                        std::bit_cast<float>(r[6]), Field6(word, 0),
                                                        Field6(word, 8))[3];
                         }
                         return texel;
                     }});
    cases.push_back({"Tld4sDepthCompareRegisterOffset",
                     {Gather(&InstEmit::Tld4s).Bit(50).Bit(51)},
                     Texture::Depth2D,
                     [=](std::uint32_t i)
                     {
                         Registers r = gatherCompareAt(i);
                         r[5] = r[6];
                         return r;
                     },
                     [](const Registers& r)
                     {
                         return GatheredCompare(std::bit_cast<float>(r[0]), std::bit_cast<float>(r[1]),
                                                std::bit_cast<float>(r[5]), Field6(r[4], 0), Field6(r[4], 8));
                     }});
    cases.push_back({"Tld4sRegisterOffset",
                     {Gather(&InstEmit::Tld4s).Bit(51)},
                     Texture::Color2D,
                     gatherAt,
                     gathered(0, true)});
    // Fetches at level 0 (TLD without a level), with offsets from a register.
    cases.push_back({"TldLevelZeroRegisterOffset",
                     {Word(&InstEmit::Tld, 2).Bit(35)},
                     Texture::Color2D,
                     [](std::uint32_t i)
                     {
                         // Inside the texture with the offsets: a fetch
                         // outside reads no texel.
                         return Registers{1 + i * 5 % (Size - 2), 1 + (i * 3 + 2) % (Size - 2), 0, 0,
                                          Offset4(OffsetX(i), OffsetY(i)), 0, 0, 0};
                     },
                     [](const Registers& r)
                     {
                         return ColorTexel(Wrap(static_cast<std::int32_t>(r[0]) + Field4(r[4], 0), Size),
                                           Wrap(static_cast<std::int32_t>(r[1]) + Field4(r[4], 4), Size), 0, 0);
                     }});
    // The compact forms' write masks: components in mask order go to Rd,
    // Rd + 1, then Rd2, Rd2 + 1; registers of no component keep their value.
    auto masked = [=](std::uint32_t mask, bool usesRd2)
    {
        return [=](const Registers& r)
        {
            const Texel all = fetched(r);
            Texel texel = Untouched;
            std::uint32_t j = 0;
            for (std::uint32_t c = 0; c < 4; ++c)
            {
                if ((mask >> c & 1) != 0)
                {
                    if (j < 2 || usesRd2)
                    {
                        texel[j] = all[c];
                    }
                    ++j;
                }
            }
            return texel;
        };
    };
    const std::array<std::uint32_t, 8> masksWithoutRd2 = {0x1, 0x2, 0x4, 0x8, 0x3, 0x9, 0xA, 0xC};
    const std::array<std::uint32_t, 4> masksWithRd2 = {0x7, 0xB, 0xD, 0xE};
    for (std::uint32_t index = 0; index < 8; ++index)
    {
        cases.push_back({"TldsMask" + std::to_string(masksWithoutRd2[index]),
                         Sentinels({Compact(&InstEmit::Tlds, 5, index, RZ)}), Texture::Color2D, fetch,
                         masked(masksWithoutRd2[index], false)});
    }
    for (std::uint32_t index = 0; index < 4; ++index)
    {
        cases.push_back({"TldsMask" + std::to_string(masksWithRd2[index]) + "WithRd2",
                         Sentinels({Compact(&InstEmit::Tlds, 5, index)}), Texture::Color2D, fetch,
                         masked(masksWithRd2[index], true)});
    }
    // The F16 forms: Rd holds the halves of the first two components, Rd2
    // those of the others, missing halves are 0; Rd + 1 and Rd2 + 1 keep
    // their values.
    auto packed = [](std::function<Texel(const Registers&)> full, std::uint32_t mask, bool usesRd2)
    {
        return [=](const Registers& r)
        {
            const Texel all = full(r);
            std::array<std::uint32_t, 4> halves{};
            std::uint32_t j = 0;
            for (std::uint32_t c = 0; c < 4; ++c)
            {
                if ((mask >> c & 1) != 0)
                {
                    halves[j++] = HalfOf(static_cast<std::uint32_t>(std::bit_cast<float>(all[c])));
                }
            }
            Texel texel = Untouched;
            texel[0] = halves[0] | halves[1] << 16;
            if (usesRd2)
            {
                texel[2] = halves[2] | halves[3] << 16;
            }
            return texel;
        };
    };
    cases.push_back({"TldsF16AllComponents", Sentinels({Compact(&InstEmit::TldsF16, 5)}), Texture::Color2D, fetch,
                     packed(fetched, 0xF, true)});
    cases.push_back({"TldsF16OnlyX", Sentinels({Compact(&InstEmit::TldsF16, 5, 0, RZ)}), Texture::Color2D, fetch,
                     packed(fetched, 0x1, false)});
    cases.push_back({"TexsF16MaskXYW", Sentinels({Compact(&InstEmit::TexsF16, 3, 1)}), Texture::Color2D, sample,
                     packed(sampled(0, 0, false), 0xB, true)});
    // Without an offset or a reference TLD4S reads v from Rb.
    cases.push_back({"Tld4sF16", Sentinels({Gather(&InstEmit::Tld4sF16).Bits(52, 2, 1)}), Texture::Color2D,
                     [=](std::uint32_t i)
                     {
                         Registers r = gatherAt(i);
                         r[4] = r[1];
                         return r;
                     },
                     packed(gathered(1, false), 0xF, true)});
    // The compact targets not run above, each reading its registers.
    auto inside = [](std::uint32_t i)
    {
        return Registers{1 + i * 5 % (Size - 2), 1 + (i * 3 + 2) % (Size - 2), 0, 0,
                         Offset4(OffsetX(i), OffsetY(i)), 0, 0, 0};
    };
    auto shifted = [](std::uint32_t xAt, std::uint32_t yAt, std::uint32_t offsetAt, std::uint32_t levelAt)
    {
        return [=](const Registers& r)
        {
            const std::uint32_t level = levelAt < 8 ? r[levelAt] : 0;
            return ColorTexel(static_cast<std::uint32_t>(static_cast<std::int32_t>(r[xAt]) + Field4(r[offsetAt], 0)),
                              static_cast<std::uint32_t>(static_cast<std::int32_t>(r[yAt]) + Field4(r[offsetAt], 4)),
                              0, level);
        };
    };
    cases.push_back({"TldsTarget0", {Compact(&InstEmit::Tlds, 0)}, Texture::Color2D,
                     [](std::uint32_t i) { return Registers{XOf(i, 0), 7, 7, 7, 7, 7, 7, 7}; },
                     [](const Registers& r) { return ColorTexel(r[0], 0, 0, 0); }});
    cases.push_back({"TldsTarget1Level", {Compact(&InstEmit::Tlds, 1)}, Texture::Color2D,
                     [](std::uint32_t i)
                     {
                         const std::uint32_t level = LevelOf(i, Levels);
                         return Registers{XOf(i, level), 7, 7, 7, level, 7, 7, 7};
                     },
                     [](const Registers& r) { return ColorTexel(r[0], 0, 0, r[4]); }});
    cases.push_back({"TldsTarget2", {Compact(&InstEmit::Tlds, 2)}, Texture::Color2D,
                     [](std::uint32_t i) { return Registers{XOf(i, 0), 7, 7, 7, YOf(i, 0), 7, 7, 7}; },
                     [](const Registers& r) { return ColorTexel(r[0], r[4], 0, 0); }});
    cases.push_back({"TldsTarget4RegisterOffset", {Compact(&InstEmit::Tlds, 4)}, Texture::Color2D, inside,
                     shifted(0, 1, 4, 8)});
    cases.push_back({"TldsTarget7", {Compact(&InstEmit::Tlds, 7)}, Texture::Color3D,
                     [](std::uint32_t i) { return Registers{XOf(i, 0), YOf(i, 0), 7, 7, i % Slices, 7, 7, 7}; },
                     [](const Registers& r) { return ColorTexel(r[0], r[1], r[4], 0); }});
    cases.push_back({"TldsTarget12RegisterOffset", {Compact(&InstEmit::Tlds, 12)}, Texture::Color2D,
                     [](std::uint32_t i)
                     {
                         const std::uint32_t level = LevelOf(i, 2);
                         return Registers{1 + i % 5 % ((Size >> level) - 2), 1 + (i * 3) % ((Size >> level) - 2), 7,
                                          7, level, Offset4(OffsetX(i), OffsetY(i)), 7, 7};
                     },
                     shifted(0, 1, 5, 4)});
    // Samples at texel centres of level 0: u from R0, v from Ra + 1 or Rb.
    auto uv = [](std::uint32_t i, std::uint32_t vAt)
    {
        Registers r{7, 7, 7, 7, 7, 7, 7, 7};
        r[0] = F(Coordinate(XOf(i, 0), Size));
        r[vAt] = F(Coordinate(YOf(i, 0), Size));
        return r;
    };
    auto texelOf = [](std::uint32_t uAt, std::uint32_t vAt, std::uint32_t layerAt)
    {
        return [=](const Registers& r)
        {
            return ColorTexel(static_cast<std::uint32_t>(std::bit_cast<float>(r[uAt]) * Size),
                              vAt < 8 ? static_cast<std::uint32_t>(std::bit_cast<float>(r[vAt]) * Size) : 0,
                              layerAt < 8 ? r[layerAt] : 0, 0);
        };
    };
    cases.push_back({"TexsTarget0", {Compact(&InstEmit::Texs, 0)}, Texture::Color2D,
                     [=](std::uint32_t i) { return uv(i, 1); }, texelOf(0, 8, 8)});
    cases.push_back({"TexsTarget1", {Compact(&InstEmit::Texs, 1)}, Texture::Color2D,
                     [=](std::uint32_t i) { return uv(i, 4); }, texelOf(0, 4, 8)});
    cases.push_back({"TexsTarget2", {Compact(&InstEmit::Texs, 2)}, Texture::Color2D,
                     [=](std::uint32_t i) { return uv(i, 4); }, texelOf(0, 4, 8)});
    cases.push_back({"TexsTarget8", {Compact(&InstEmit::Texs, 8)}, Texture::Color2DArray,
                     [=](std::uint32_t i)
                     {
                         Registers r = uv(i, 4);
                         r[1] = r[0];
                         r[0] = i % ArrayLayers;
                         return r;
                     },
                     texelOf(1, 4, 0)});
    cases.push_back({"TexsTarget10", {Compact(&InstEmit::Texs, 10)}, Texture::Color3D,
                     [=](std::uint32_t i)
                     {
                         Registers r = uv(i, 1);
                         r[4] = F(Coordinate(i % Slices, Slices));
                         return r;
                     },
                     [](const Registers& r)
                     {
                         return ColorTexel(static_cast<std::uint32_t>(std::bit_cast<float>(r[0]) * Size),
                                           static_cast<std::uint32_t>(std::bit_cast<float>(r[1]) * Size),
                                           static_cast<std::uint32_t>(std::bit_cast<float>(r[4]) * Slices), 0);
                     }});
    // Depth comparisons of one value (x only): references half a step
    // between depths below and above the texel's (the steps are 1/32; a
    // shadow array's reference is kept to 16 bits).
    // Depth comparisons of one value (x only) at (R0, R1): references half a
    // step between depths (1/32) below and above the texel's, in R4.
    auto depthAt = [](std::uint32_t i)
    {
        const std::uint32_t x = XOf(i, 0), y = YOf(i, 0);
        const float dref = Depth(x, y, 0) + (i % 2 == 0 ? -1.0f : 1.0f) / 64.0f;
        return Registers{F(Coordinate(x, Size)), F(Coordinate(y, Size)), 7, 7, F(dref), 7, 7, 7};
    };
    auto passes = [](const Registers& r)
    {
        const float depth = Depth(static_cast<std::uint32_t>(std::bit_cast<float>(r[0]) * Size),
                                  static_cast<std::uint32_t>(std::bit_cast<float>(r[1]) * Size), 0);
        Texel texel = Untouched;
        texel[0] = F(std::bit_cast<float>(r[4]) <= depth ? 1.0f : 0.0f);
        return texel;
    };
    cases.push_back({"TexsTarget4DepthCompare", Sentinels({Compact(&InstEmit::Texs, 4, 0, RZ)}), Texture::Depth2D,
                     depthAt, passes});
    cases.push_back({"TexsTarget6DepthCompareLevelZero", Sentinels({Compact(&InstEmit::Texs, 6, 0, RZ)}),
                     Texture::Depth2D, depthAt, passes});
    // (TEXS target 9, a shadow array at level 0, needs the level in the
    // text and so GL_EXT_texture_shadow_lod; so does a shadow cube with a
    // level: they run in their implicit forms only.)
    // Cubes: directions into the middle of texels of face +Z (layer 4 of a
    // cube), u = (x + 1) / 2, v = (1 - y) / 2.
    auto towardsZ = [](std::uint32_t i, std::uint32_t level, Registers r, std::uint32_t first)
    {
        const std::uint32_t size = Size >> level;
        r[first] = F(2.0f * Coordinate(XOf(i, level), size) - 1.0f);
        r[first + 1] = F(1.0f - 2.0f * Coordinate(YOf(i, level), size));
        r[first + 2] = F(1.0f);
        return r;
    };
    auto faceZ = [](const Registers& r, std::uint32_t first, std::uint32_t level)
    {
        const std::uint32_t size = Size >> level;
        return std::array<std::uint32_t, 2>{
            static_cast<std::uint32_t>((std::bit_cast<float>(r[first]) + 1.0f) / 2.0f * float(size)),
            static_cast<std::uint32_t>((1.0f - std::bit_cast<float>(r[first + 1])) / 2.0f * float(size))};
    };
    cases.push_back({"TexCubeDepthCompare",
                     Sentinels({Word(&InstEmit::Tex, 6, 0x1).Bit(50)}),
                     Texture::DepthCube,
                     [=](std::uint32_t i)
                     {
                         Registers r = towardsZ(i, 0, Registers{7, 7, 7, 7, 7, 7, 7, 7}, 0);
                         const auto t = faceZ(r, 0, 0);
                         r[4] = F(Depth(t[0], t[1], 4) + (i % 2 == 0 ? -1.0f : 1.0f) / 64.0f);
                         return r;
                     },
                     [=](const Registers& r)
                     {
                         const auto t = faceZ(r, 0, 0);
                         Texel texel = Untouched;
                         texel[0] = F(std::bit_cast<float>(r[4]) <= Depth(t[0], t[1], 4) ? 1.0f : 0.0f);
                         return texel;
                     }});
    cases.push_back({"TexCubeArrayLevel",
                     {Word(&InstEmit::Tex, 7).Bits(55, 3, 3)},
                     Texture::ColorCubeArray,
                     [=](std::uint32_t i)
                     {
                         const std::uint32_t level = LevelOf(i, 3);
                         Registers r = towardsZ(i, level, Registers{i % 2, 7, 7, 7, 7, 7, 7, 7}, 1);
                         r[4] = F(float(level));
                         return r;
                     },
                     [=](const Registers& r)
                     {
                         const auto level = static_cast<std::uint32_t>(std::bit_cast<float>(r[4]));
                         const auto t = faceZ(r, 1, level);
                         return ColorTexel(t[0], t[1], 6 * r[0] + 4, level);
                     }});
    // Size queries of some components only, and of a cube array (its
    // layer count in cubes).
    cases.push_back({"TxqHeight", Sentinels({Txq(1, 0x2)}), Texture::Color2D, query(2),
                     [](const Registers&) { return Texel{Size >> 2, Untouched[1], Untouched[2], Untouched[3]}; }});
    cases.push_back({"TxqWidthAndLevels", Sentinels({Txq(1, 0x9)}), Texture::Color2D, query(1),
                     [](const Registers&) { return Texel{Size >> 1, Levels, Untouched[2], Untouched[3]}; }});
    cases.push_back({"TxqSizeCubeArray", {Txq(1, 0xF)}, Texture::ColorCubeArray, query(1), sizes(2, Levels, false)});
    // Bindless forms of the other instructions, with the handle from a word
    // of constant buffer 2: TEX.B, TLD4.B and TMML.B take it from Rb, TXD.B
    // and TXQ.B from Ra, so the other registers move up by one.
    auto after = [](std::function<Registers(std::uint32_t)> inputs, std::uint32_t handleAt)
    {
        return [=](std::uint32_t i)
        {
            const Registers r = inputs(i);
            Registers moved{};
            for (std::uint32_t k = 0; k < 8; ++k)
            {
                moved[k] = k < handleAt ? r[k] : k == handleAt ? 0 : r[k - 1];
            }
            return moved;
        };
    };
    auto before = [](std::function<Texel(const Registers&)> expected, std::uint32_t handleAt)
    {
        return [=](const Registers& r)
        {
            Registers moved{};
            for (std::uint32_t k = 0; k < 7; ++k)
            {
                moved[k] = k < handleAt ? r[k] : r[k + 1];
            }
            return expected(moved);
        };
    };
    cases.push_back({"TexBindlessLevel",
                     {HandleFrom(4, TextureWord),
                      Encode(&InstEmit::TexB).Rd(8).Ra(0).Rb(4).Bits(28, 3, 2).Bits(31, 4, 0xF).Bits(37, 3, 3)},
                     Texture::Color2D, after(sample, 4), before(sampled(0, 0, false), 4)});
    cases.push_back({"Tld4BindlessFourRegisterOffsets",
                     {HandleFrom(4, TextureWord),
                      Encode(&InstEmit::Tld4B).Rd(8).Ra(0).Rb(4).Bits(28, 3, 2).Bits(31, 4, 0xF).Bits(36, 2, 2)},
                     Texture::Color2D, after(gatherAt, 4), before(gatheredFour, 4)});
    cases.push_back({"TxdBindlessRegisterOffset",
                     {HandleFrom(0, TextureWord),
                      Encode(&InstEmit::TxdB).Rd(8).Ra(0).Rb(4).Bits(28, 3, 2).Bits(31, 4, 0xF).Bit(35)},
                     Texture::Color2D,
                     [=](std::uint32_t i)
                     {
                         Registers r = derivativesAtLevel1(i);
                         r[2] &= 0xFFFF0000; // layer 0
                         return Registers{0, r[0], r[1], r[2], r[4], r[5], r[6], r[7]};
                     },
                     [=](const Registers& r) { return derivedAtLevel1(Registers{r[1], r[2], r[3], 0, 0, 0, 0, 0}); }});
    cases.push_back({"TxqBindless",
                     Sentinels({HandleFrom(0, TextureWord),
                                Encode(&InstEmit::TxqB).Rd(8).Ra(0).Bits(22, 6, 1).Bits(31, 4, 0x3)}),
                     Texture::Color2D, [](std::uint32_t) { return Registers{0, 1, 0, 0, 0, 0, 0, 0}; },
                     [](const Registers&) { return Texel{Size >> 1, Size >> 1, Untouched[2], Untouched[3]}; }});
    for (const FormCase& c : BindlessCases(fetch, fetched))
    {
        cases.push_back(c);
    }
    for (std::uint32_t c = 0; c < 4; ++c)
    {
        cases.push_back({"Tld4Component" + std::to_string(c),
                         {Word(&InstEmit::Tld4, 2).Bits(56, 2, c)},
                         Texture::Color2D,
                         gatherAt,
                         gathered(c, false)});
    }
    return cases;
}

// The loads of R0-R7 from constant buffer 1 (32 bytes per invocation), the
// case's code, and the store of R8-R11 to texel x = invocation of a 1D image.
Words ProgramOf(const FormCase& c)
{
    Words code = KorvaneTest::Execution::RegisterLoadsFromConstantBuffer1();
    code.insert(code.end(), c.Code.begin(), c.Code.end());
    code.push_back(Image(&InstEmit::Sust, 0).Ra(21).Bits(20, 4, 0xF).Bits(36, 13, ResultHandle));
    return code;
}

// The resources of a translation by the bindings its module declares.
std::string ResourcesOf(const ShaderProgram& program, const std::vector<std::uint8_t>& module,
                        const FormCase& c, std::vector<Resource>& resources, std::size_t& result)
{
    const std::vector<std::uint8_t> inputs = KorvaneTest::Execution::RegisterInputs(Invocations, c.Inputs);
    for (const VulkanPipelineHarness::Binding& binding : VulkanPipelineHarness::BindingsOfModule(module))
    {
        Resource r;
        const std::int32_t number = static_cast<std::int32_t>(binding.Number);
        if (binding.Type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
        {
            r.Type = binding.Type;
            // Binding 0: the support buffer, with render scales of 1.
            r.Bytes = binding.Number == 0 ? KorvaneTest::Execution::SupportBufferBytes(Size)
                                          : std::vector<std::uint8_t>(65536, 0);
            for (const BufferDescriptor& buffer : program.Info.CBuffers)
            {
                if (buffer.Binding == number && buffer.Slot == 1)
                {
                    r.Bytes = inputs;
                }
            }
        }
        else if (binding.Type == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER)
        {
            r = TextureResource(c.Tex);
        }
        else if (binding.Type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)
        {
            bool isResult = false;
            for (const TextureDescriptor& image : program.Info.Images)
            {
                isResult = isResult || (image.Binding == number && image.Handle == ResultHandle);
            }
            if (isResult)
            {
                r.Type = binding.Type;
                r.Format = VK_FORMAT_R32G32B32A32_UINT;
                r.ViewType = VK_IMAGE_VIEW_TYPE_1D;
                r.Width = Invocations;
                r.Bytes.assign(16 * Invocations, 0xEE);
                result = resources.size();
            }
            else
            {
                r = LoadImageResource();
            }
        }
        else
        {
            return "a binding of an unexpected type " + std::to_string(binding.Type);
        }
        r.Number = binding.Number;
        resources.push_back(r);
    }
    return "";
}

class TextureFormExecutionTest
    : public KorvaneTest::DriverOnlyTestSuite<::testing::TestWithParam<FormCase>>
{
};

ShaderProgram Translate(const FormCase& c, TargetLanguage language, KorvaneTest::FakeGpuAccessor& accessor)
{
    accessor.SetCodeWords(KorvaneTest::StageProgramWords(ShaderStage::Compute, ProgramOf(c)));
    accessor.LocalSize = {static_cast<std::int32_t>(Invocations), 1, 1};
    accessor.SamplerTypes[TextureHandle] = AccessorType(c.Tex);
    accessor.ImageFormats[ImageHandle] = TextureFormat::R32G32B32A32Uint;
    accessor.ImageFormats[ResultHandle] = TextureFormat::R32G32B32A32Uint;
    accessor.ImageFormats[ImageWord] = TextureFormat::R32G32B32A32Uint;
    accessor.ImageFormats[BufferWord] = TextureFormat::R32G32B32A32Uint;
    accessor.SamplerTypes[BufferWord] = S::Texture1D;
    auto context = Translator::DecodeShader(0, accessor, TranslationOptions{language, 1, TranslationFlags::Compute});
    return context->Translate(false);
}

TEST_P(TextureFormExecutionTest, ModuleAndGlslTextComputeWhatTheGuestComputes)
{
    const FormCase& c = GetParam();
    KorvaneTest::FakeGpuAccessor spirvAccessor, glslAccessor;
    const ShaderProgram fromSpirv = Translate(c, TargetLanguage::Spirv, spirvAccessor);
    const ShaderProgram fromGlsl = Translate(c, TargetLanguage::Glsl, glslAccessor);
    ASSERT_TRUE(fromSpirv.BinaryCode.has_value());
    ASSERT_TRUE(fromGlsl.Code.has_value());
    const std::vector<std::uint8_t>& module = *fromSpirv.BinaryCode;
    std::vector<std::uint8_t> compiled;
    ASSERT_EQ(KorvaneTest::Execution::CompileBoth(module, *fromGlsl.Code, "comp", compiled), "");

    std::vector<Resource> resources;
    std::size_t result = 0;
    ASSERT_EQ(ResourcesOf(fromSpirv, module, c, resources, result), "");
    const auto spirvRun = harness_->RunCompute(module, resources, {1, 1, 1});
    ASSERT_EQ(spirvRun.Failure, "");
    const auto glslRun = harness_->RunCompute(compiled, resources, {1, 1, 1});
    ASSERT_EQ(glslRun.Failure, "");

    const std::vector<std::uint8_t>& fromModule = spirvRun.Resources[result];
    const std::vector<std::uint8_t>& fromText = glslRun.Resources[result];
    ASSERT_EQ(fromModule.size(), 16u * Invocations);
    ASSERT_EQ(fromText.size(), 16u * Invocations);
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        Texel module{}, text{};
        std::memcpy(module.data(), fromModule.data() + 16 * i, 16);
        std::memcpy(text.data(), fromText.data() + 16 * i, 16);
        EXPECT_EQ(module, text) << "invocation " << i << "\n" << *fromGlsl.Code;
        if (c.Expected)
        {
            EXPECT_EQ(module, c.Expected(c.Inputs(i))) << "invocation " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, TextureFormExecutionTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return info.param.Name; });

// Soft shadows: a depth compare of a shadow array at level 0 goes through
// the module's percentage-closer filter when the support buffer's "pcss".x
// is above 0 (x scales the penumbra, y and z clamp the filter radius, w is
// the blocker-search radius). The GLSL text has no filter, so the module's
// results are checked against the filter computed here, texel by texel.
struct SoftShadowCase
{
    std::string Name;
    std::array<float, 4> Pcss; // x, y, z, w
};

void PrintTo(const SoftShadowCase& c, std::ostream* out)
{
    *out << c.Name;
}

// Level 0 of the shadow array: nearest texels, repeat addressing, compare
// less or equal. `ambiguous` is set when a position lies so close to a
// texel edge that rounding in the driver could pick the neighbour.
float ShadowCompareAt(float u, float v, std::uint32_t layer, float dref, bool& ambiguous)
{
    auto texel = [&](float coordinate)
    {
        const float scaled = coordinate * float(Size);
        ambiguous = ambiguous || std::fabs(scaled - std::round(scaled)) < 1e-3f;
        return Wrap(static_cast<std::int32_t>(std::floor(scaled)), Size);
    };
    return dref <= Depth(texel(u), texel(v), layer) ? 1.0f : 0.0f;
}

// The filter's result for a sample at (u, v) of a layer with reference dref.
float SoftShadow(float u, float v, std::uint32_t layer, float dref, const std::array<float, 4>& pcss,
                 bool& ambiguous)
{
    // The reference of a shadow array is kept to 16 bits.
    dref = std::floor(std::clamp(dref, 0.0f, 1.0f) * 65535.0f + 0.5f) * std::bit_cast<float>(0x37800080u);
    if (!(pcss[0] > 0.0f))
    {
        return ShadowCompareAt(u, v, layer, dref, ambiguous);
    }
    // Blocker search: texels around (u, v), clamped to the image (not
    // wrapped), whose depth is below the reference.
    constexpr float search[8][2] = {{-0.7f, -0.7f}, {0.7f, -0.7f}, {-0.7f, 0.7f}, {0.7f, 0.7f},
                                    {0.0f, -1.0f},  {0.0f, 1.0f},  {-1.0f, 0.0f}, {1.0f, 0.0f}};
    auto clampedTexel = [&](float coordinate)
    {
        const float scaled = coordinate * float(Size);
        const float bounded = std::clamp(scaled, 0.0f, float(Size - 1));
        ambiguous = ambiguous || (scaled > 0.0f && scaled < float(Size - 1) &&
                                  std::fabs(scaled - std::round(scaled)) < 1e-3f);
        return static_cast<std::uint32_t>(bounded);
    };
    float sum = 0.0f, count = 0.0f;
    for (const auto& offset : search)
    {
        const float d = Depth(clampedTexel(u + offset[0] * pcss[3]), clampedTexel(v + offset[1] * pcss[3]), layer);
        if (d < dref)
        {
            sum += d;
            count += 1.0f;
        }
    }
    const float average = sum / std::max(count, 1.0f);
    const float radius = std::clamp(count > 0.0f ? (dref - average) * pcss[0] : 0.0f, pcss[1], pcss[2]);
    // The mean of eight compares on a Poisson disk of that radius.
    constexpr float taps[8][2] = {{-0.942f, -0.3991f}, {0.9456f, -0.7689f}, {-0.0942f, -0.9294f},
                                  {0.345f, 0.2939f},   {-0.9159f, 0.4577f}, {-0.8154f, -0.8791f},
                                  {-0.3828f, 0.2768f}, {0.9748f, 0.7565f}};
    float passed = 0.0f;
    for (const auto& tap : taps)
    {
        passed += ShadowCompareAt(u + tap[0] * radius, v + tap[1] * radius, layer, dref, ambiguous);
    }
    return passed * 0.125f;
}

// On hosts with AVX2 the CPU driver miscompiles a select over a float
// compare of a computed value, which is what the blocker search is (the same
// module computes the expected values with the driver's CPU capabilities
// cut to AVX, or with the selects written as arithmetic).
bool DriverMiscompilesFloatSelects()
{
#if defined(__x86_64__) || defined(__i386__)
    const char* caps = std::getenv("GALLIUM_OVERRIDE_CPU_CAPS");
    return __builtin_cpu_supports("avx2") && (caps == nullptr || std::string(caps) != "avx");
#else
    return false;
#endif
}

class SoftShadowExecutionTest : public KorvaneTest::DriverOnlyTestSuite<::testing::TestWithParam<SoftShadowCase>>
{
};

TEST_P(SoftShadowExecutionTest, ModuleFiltersAsTheSupportBufferAsks)
{
    const SoftShadowCase& c = GetParam();
    if (c.Pcss[0] > 0.0f && DriverMiscompilesFloatSelects())
    {
        GTEST_SKIP() << "The CPU driver miscompiles the blocker search's selects on this host: run with "
                        "GALLIUM_OVERRIDE_CPU_CAPS=avx.";
    }
    // (layer, u, v) in R0-R2, the reference in R5; references around the
    // middle of the depths so that some neighbours block and some do not.
    FormCase form{"TexArrayDepth",
                  {Word(&InstEmit::Tex, 3, 0x1).Bit(50).Rb(5)},
                  Texture::Depth2DArray,
                  [](std::uint32_t i)
                  {
                      const float dref = 0.3f + 0.05f * float(i % 7);
                      return Registers{i % ArrayLayers, F(Coordinate(XOf(i, 0), Size)), F(Coordinate(YOf(i, 0), Size)),
                                       0, 0, F(dref), 0, 0};
                  },
                  nullptr};
    KorvaneTest::FakeGpuAccessor accessor;
    const ShaderProgram program = Translate(form, TargetLanguage::Spirv, accessor);
    ASSERT_TRUE(program.BinaryCode.has_value());
    const std::vector<std::uint8_t>& module = *program.BinaryCode;
    ASSERT_EQ(KorvaneTest::ValidateSpirv(module), "");

    std::vector<Resource> resources;
    std::size_t result = 0;
    ASSERT_EQ(ResourcesOf(program, module, form, resources, result), "");
    bool supportBuffer = false;
    for (Resource& r : resources)
    {
        if (r.Number == 0 && r.Type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
        {
            std::memcpy(r.Bytes.data() + SupportBuffer::PcssOffset, c.Pcss.data(), sizeof(c.Pcss));
            supportBuffer = true;
        }
    }
    ASSERT_TRUE(supportBuffer);
    const auto run = harness_->RunCompute(module, resources, {1, 1, 1});
    ASSERT_EQ(run.Failure, "");
    const std::vector<std::uint8_t>& out = run.Resources[result];
    ASSERT_EQ(out.size(), 16u * Invocations);

    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        const Registers r = form.Inputs(i);
        bool ambiguous = false;
        const float expected = SoftShadow(std::bit_cast<float>(r[1]), std::bit_cast<float>(r[2]), r[0],
                                          std::bit_cast<float>(r[5]), c.Pcss, ambiguous);
        // The inputs keep every texel choice away from texel edges.
        ASSERT_FALSE(ambiguous) << "invocation " << i;
        float value = 0.0f;
        std::memcpy(&value, out.data() + 16 * i, 4);
        EXPECT_EQ(value, expected) << "invocation " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pcss, SoftShadowExecutionTest,
    ::testing::Values(
        // Off: the plain compare at (u, v).
        SoftShadowCase{"Off", {0.0f, 0.05f, 0.3f, 0.2f}},
        // The radius from the blockers' distance, within the clamp.
        SoftShadowCase{"PenumbraFromBlockers", {3.0f, 0.01f, 0.45f, 0.2f}},
        // A small penumbra scale: the radius is the lower clamp.
        SoftShadowCase{"RadiusAtTheLowerClamp", {0.01f, 0.3f, 0.45f, 0.15f}},
        // A large one: the radius is the upper clamp.
        SoftShadowCase{"RadiusAtTheUpperClamp", {40.0f, 0.0f, 0.35f, 0.25f}},
        // A search that finds no blocker (it reads only the texel at the
        // sample): the radius is the lower clamp, not the reference's
        // distance from 0.
        SoftShadowCase{"NoBlockerTakesTheLowerClamp", {2.0f, 0.02f, 0.4f, 0.0f}},
        // A search radius past the image: its texels clamp to the edges.
        SoftShadowCase{"SearchBeyondTheEdges", {2.0f, 0.05f, 0.4f, 1.3f}}),
    [](const ::testing::TestParamInfo<SoftShadowCase>& info) { return info.param.Name; });

} // namespace
