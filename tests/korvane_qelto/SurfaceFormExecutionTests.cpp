// Surface stores, atomics, reductions and raw loads run on the CPU Vulkan
// driver: each form is translated once to a module and once to GLSL text,
// both run on the same image with the same per-invocation sources, and the
// image they leave and the registers they write must hold the same bits,
// and the bits the guest instruction leaves.
//
// Atomics whose invocations each reach their own texel return the texel's
// old value; reductions that several invocations aim at one texel check the
// image only (the order of the invocations is the driver's).
//
// Formatted loads and stores run on images of every format a job can name
// and of every kind (1D, buffer, arrays, 3D). Images of a format that is
// not an integer format are declared without a format; loads of them need
// a device that reads such images, which the CPU driver is not: there the
// module and the text are checked, not run.
#include "CorpusExecutionSupport.h"
#include "DriverTestSuite.h"
#include "TestModules.h"
#include "TextureFormWords.h"
#include "VulkanPipelineHarness.h"

#include "korvane_qelto/ProgramFiles.h"

#include "support/FakeGpuAccessor.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"

#include "Quelmar.Common/EnumNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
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
using Resource = VulkanPipelineHarness::Resource;

constexpr std::uint32_t Invocations = 16;
constexpr std::uint32_t Side = 4; // the image is Side x Side texels
constexpr std::uint32_t Dim2D = 3;

using Registers = std::array<std::uint32_t, 8>; // R0-R7 of one invocation
using Texel = std::array<std::uint32_t, 4>;
using Bytes = std::vector<std::uint8_t>;

// Old texel values and operands that cross the sign bit and differ in
// every byte.
std::uint32_t Old(std::uint32_t t)
{
    return 0x7FFFFFF0u + t * 0x10000001u;
}
std::uint32_t Operand(std::uint32_t i)
{
    return 0xFFFFFFF8u + i * 0x0F0F0F11u;
}

// Where the image of a case lies. Invocation i reaches the i-th texel of
// the image's packed bytes (rows, then slices or layers).
struct Shape
{
    std::string Name;
    std::uint32_t Dim; // SuDim
    VkImageViewType View;
    std::uint32_t Width, Height, Depth, Layers;
    bool TexelBuffer;
};

const Shape Flat{"", Dim2D, VK_IMAGE_VIEW_TYPE_2D, Side, Side, 1, 1, false};

// One-dimensional images are two-dimensional ones of one row to the host
// (the translation reads them at y = 0).
std::vector<Shape> Shapes()
{
    return {
        {"1D", 0, VK_IMAGE_VIEW_TYPE_2D, Invocations, 1, 1, 1, false},
        {"Buffer", 1, VK_IMAGE_VIEW_TYPE_1D, Invocations, 1, 1, 1, true},
        {"1DArray", 2, VK_IMAGE_VIEW_TYPE_2D_ARRAY, Side, 1, 1, Invocations / Side, false},
        {"2D", Dim2D, VK_IMAGE_VIEW_TYPE_2D, Side, Side, 1, 1, false},
        {"2DArray", 4, VK_IMAGE_VIEW_TYPE_2D_ARRAY, Side, 2, 1, Invocations / Side / 2, false},
        {"3D", 5, VK_IMAGE_VIEW_TYPE_3D, 2, 2, Invocations / 4, 1, false},
    };
}

struct SurfaceCase
{
    std::string Name;
    Words Code; // after R0-R7 are loaded; results in R8-R11
    TextureFormat Format;
    VkFormat Memory;
    VkFormat View; // undefined: as the memory
    std::function<Registers(std::uint32_t invocation)> Inputs;
    Bytes Initial;
    // The image the guest leaves, from its initial bytes.
    std::function<Bytes(const Bytes&)> Expected;
    // What the guest gives in R8-R11, from the invocation's sources; none
    // where the form writes no register.
    std::function<Texel(std::uint32_t invocation, const Registers&)> Result;
    Shape Where = Flat;
    // Reads an image whose format the translation leaves Unknown (a format
    // that is not an integer format): the device needs the feature.
    bool ReadsWithoutFormat = false;
};

void PrintTo(const SurfaceCase& c, std::ostream* out)
{
    *out << c.Name;
}

std::uint32_t TexelBytes(const SurfaceCase& c)
{
    return VulkanPipelineHarness::TexelSize(c.Memory);
}

std::uint32_t Read32(const Bytes& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}
void Write32(Bytes& bytes, std::size_t offset, std::uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

Bytes OldTexels()
{
    Bytes bytes(4 * Side * Side);
    for (std::uint32_t t = 0; t < Side * Side; ++t)
    {
        Write32(bytes, 4 * t, Old(t));
    }
    return bytes;
}

// Bytes of a pattern: byte k is 0x80 + 37 k (mod 256), both signs in every
// element.
Bytes Pattern(std::size_t count)
{
    Bytes bytes(count);
    for (std::size_t k = 0; k < count; ++k)
    {
        bytes[k] = static_cast<std::uint8_t>(0x80 + 37 * k);
    }
    return bytes;
}

Registers OwnTexel(std::uint32_t i, std::uint32_t value, std::uint32_t next = 0)
{
    return Registers{i % Side, i / Side, 0, 0, value, next, 0, 0};
}

using Op = std::function<std::uint32_t(std::uint32_t old, std::uint32_t operand)>;

std::uint32_t MinS(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::int32_t>(a) < static_cast<std::int32_t>(b) ? a : b;
}
std::uint32_t MaxS(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::int32_t>(a) > static_cast<std::int32_t>(b) ? a : b;
}

struct NamedOp
{
    std::string Name;
    std::uint32_t Code;   // SuatomOp and the reductions' operation
    std::uint32_t Size;   // SuatomSize: 0 U32, 1 S32, 6 the image's format
    TextureFormat Format; // of the image
    Op Apply;
    bool Atomic;    // run as SUATOM
    bool Reduction; // run as SURED
};

std::vector<NamedOp> Operations()
{
    const Op add = [](std::uint32_t a, std::uint32_t b) { return a + b; };
    const Op minU = [](std::uint32_t a, std::uint32_t b) { return std::min(a, b); };
    const Op maxU = [](std::uint32_t a, std::uint32_t b) { return std::max(a, b); };
    const Op bitAnd = [](std::uint32_t a, std::uint32_t b) { return a & b; };
    const Op bitOr = [](std::uint32_t a, std::uint32_t b) { return a | b; };
    const Op bitXor = [](std::uint32_t a, std::uint32_t b) { return a ^ b; };
    return {
        {"AddU32", 0, 0, TextureFormat::R32Uint, add, true, true},
        {"MinU32", 1, 0, TextureFormat::R32Uint, minU, false, true},
        {"MaxU32", 2, 0, TextureFormat::R32Uint, maxU, true, false},
        {"MinS32", 1, 1, TextureFormat::R32Sint, MinS, true, false},
        {"MaxS32", 2, 1, TextureFormat::R32Sint, MaxS, false, true},
        {"MinImageFormatSint", 1, 6, TextureFormat::R32Sint, MinS, true, false},
        {"AndU32", 5, 0, TextureFormat::R32Uint, bitAnd, true, false},
        {"OrU32", 6, 0, TextureFormat::R32Uint, bitOr, true, false},
        {"XorU32", 7, 0, TextureFormat::R32Uint, bitXor, true, true},
    };
}

VkFormat VkFormatOf(TextureFormat format)
{
    return format == TextureFormat::R32Sint ? VK_FORMAT_R32_SINT : VK_FORMAT_R32_UINT;
}

GuestWordEncoder Suatom(std::uint32_t op, std::uint32_t size)
{
    return Encode(&InstEmit::Suatom)
        .Rd(8)
        .Ra(0)
        .Rb(4)
        .Bits(29, 4, op)
        .Bits(33, 3, Dim2D)
        .Bits(36, 13, ImageHandle)
        .Bits(51, 3, size);
}
GuestWordEncoder Sured(std::uint32_t op, std::uint32_t size)
{
    return Encode(&InstEmit::Sured)
        .Rd(4)
        .Ra(0)
        .Bits(20, 3, size)
        .Bits(24, 3, op)
        .Bits(33, 3, Dim2D)
        .Bits(36, 13, ImageHandle);
}
GuestWordEncoder Data(InstEmitter form, std::uint32_t size, std::uint32_t rd)
{
    return Encode(form).Rd(rd).Ra(0).Bits(20, 3, size).Bits(33, 3, Dim2D).Bits(36, 13, ImageHandle);
}

// Formatted loads and stores (SULD.P, SUST.P) of every format a job can
// name. The values and texels expected come from each format's definition:
// normalised components from the float in the register, clamped and
// rounded to nearest; float components exactly (the values are
// representable); integer components in their range.
enum class Numeric
{
    Unorm,
    Snorm,
    Float,
    Uint,
    Sint,
};

struct FormatInfo
{
    TextureFormat Format;
    VkFormat View;
    Numeric Kind;
    std::array<std::uint32_t, 4> Bits; // of each component, 0 past the last

    std::uint32_t Components() const
    {
        return static_cast<std::uint32_t>(
            std::count_if(Bits.begin(), Bits.end(), [](auto b) { return b != 0; }));
    }
    std::uint32_t Bytes() const { return (Bits[0] + Bits[1] + Bits[2] + Bits[3]) / 8; }
    bool IsInteger() const { return Kind == Numeric::Uint || Kind == Numeric::Sint; }
    // The host format the image's memory is made with (the view gives it
    // the format): one the harness knows the size of.
    VkFormat Memory() const
    {
        switch (Bytes())
        {
        case 1:
            return VK_FORMAT_R8_UINT;
        case 2:
            return VK_FORMAT_R8G8_UNORM;
        case 4:
            return VK_FORMAT_R32_UINT;
        case 8:
            return VK_FORMAT_R32G32_UINT;
        default:
            return VK_FORMAT_R32G32B32A32_UINT;
        }
    }
};

std::vector<FormatInfo> Formats()
{
    using F = TextureFormat;
    using N = Numeric;
    return {
        {F::R8Unorm, VK_FORMAT_R8_UNORM, N::Unorm, {8}},
        {F::R8Snorm, VK_FORMAT_R8_SNORM, N::Snorm, {8}},
        {F::R8Uint, VK_FORMAT_R8_UINT, N::Uint, {8}},
        {F::R8Sint, VK_FORMAT_R8_SINT, N::Sint, {8}},
        {F::R16Float, VK_FORMAT_R16_SFLOAT, N::Float, {16}},
        {F::R16Unorm, VK_FORMAT_R16_UNORM, N::Unorm, {16}},
        {F::R16Snorm, VK_FORMAT_R16_SNORM, N::Snorm, {16}},
        {F::R16Uint, VK_FORMAT_R16_UINT, N::Uint, {16}},
        {F::R16Sint, VK_FORMAT_R16_SINT, N::Sint, {16}},
        {F::R32Float, VK_FORMAT_R32_SFLOAT, N::Float, {32}},
        {F::R32Uint, VK_FORMAT_R32_UINT, N::Uint, {32}},
        {F::R32Sint, VK_FORMAT_R32_SINT, N::Sint, {32}},
        {F::R8G8Unorm, VK_FORMAT_R8G8_UNORM, N::Unorm, {8, 8}},
        {F::R8G8Snorm, VK_FORMAT_R8G8_SNORM, N::Snorm, {8, 8}},
        {F::R8G8Uint, VK_FORMAT_R8G8_UINT, N::Uint, {8, 8}},
        {F::R8G8Sint, VK_FORMAT_R8G8_SINT, N::Sint, {8, 8}},
        {F::R16G16Float, VK_FORMAT_R16G16_SFLOAT, N::Float, {16, 16}},
        {F::R16G16Unorm, VK_FORMAT_R16G16_UNORM, N::Unorm, {16, 16}},
        {F::R16G16Snorm, VK_FORMAT_R16G16_SNORM, N::Snorm, {16, 16}},
        {F::R16G16Uint, VK_FORMAT_R16G16_UINT, N::Uint, {16, 16}},
        {F::R16G16Sint, VK_FORMAT_R16G16_SINT, N::Sint, {16, 16}},
        {F::R32G32Float, VK_FORMAT_R32G32_SFLOAT, N::Float, {32, 32}},
        {F::R32G32Uint, VK_FORMAT_R32G32_UINT, N::Uint, {32, 32}},
        {F::R32G32Sint, VK_FORMAT_R32G32_SINT, N::Sint, {32, 32}},
        {F::R8G8B8A8Unorm, VK_FORMAT_R8G8B8A8_UNORM, N::Unorm, {8, 8, 8, 8}},
        {F::R8G8B8A8Snorm, VK_FORMAT_R8G8B8A8_SNORM, N::Snorm, {8, 8, 8, 8}},
        {F::R8G8B8A8Uint, VK_FORMAT_R8G8B8A8_UINT, N::Uint, {8, 8, 8, 8}},
        {F::R8G8B8A8Sint, VK_FORMAT_R8G8B8A8_SINT, N::Sint, {8, 8, 8, 8}},
        {F::R16G16B16A16Float, VK_FORMAT_R16G16B16A16_SFLOAT, N::Float, {16, 16, 16, 16}},
        {F::R16G16B16A16Unorm, VK_FORMAT_R16G16B16A16_UNORM, N::Unorm, {16, 16, 16, 16}},
        {F::R16G16B16A16Snorm, VK_FORMAT_R16G16B16A16_SNORM, N::Snorm, {16, 16, 16, 16}},
        {F::R16G16B16A16Uint, VK_FORMAT_R16G16B16A16_UINT, N::Uint, {16, 16, 16, 16}},
        {F::R16G16B16A16Sint, VK_FORMAT_R16G16B16A16_SINT, N::Sint, {16, 16, 16, 16}},
        {F::R32G32B32A32Float, VK_FORMAT_R32G32B32A32_SFLOAT, N::Float, {32, 32, 32, 32}},
        {F::R32G32B32A32Uint, VK_FORMAT_R32G32B32A32_UINT, N::Uint, {32, 32, 32, 32}},
        {F::R32G32B32A32Sint, VK_FORMAT_R32G32B32A32_SINT, N::Sint, {32, 32, 32, 32}},
        // Red in the low bits.
        {F::R10G10B10A2Unorm, VK_FORMAT_A2B10G10R10_UNORM_PACK32, N::Unorm, {10, 10, 10, 2}},
        {F::R10G10B10A2Uint, VK_FORMAT_A2B10G10R10_UINT_PACK32, N::Uint, {10, 10, 10, 2}},
        {F::R11G11B10Float, VK_FORMAT_B10G11R11_UFLOAT_PACK32, N::Float, {11, 11, 10}},
    };
}

const FormatInfo& FormatOf(TextureFormat format)
{
    static const std::vector<FormatInfo> formats = Formats();
    return *std::find_if(formats.begin(), formats.end(),
                         [=](const FormatInfo& f) { return f.Format == format; });
}

std::uint32_t Mask(std::uint32_t bits)
{
    return bits >= 32 ? ~0u : (1u << bits) - 1;
}

// A half float (16 bits) or an unsigned 11- or 10-bit float of a value it
// holds exactly.
std::uint32_t SmallFloat(float value, std::uint32_t bits)
{
    const std::uint32_t mantissaBits = bits == 16 ? 10 : bits - 5;
    const std::uint32_t sign = std::signbit(value) ? 1u << 15 : 0u;
    if (value == 0.0f)
    {
        return sign;
    }
    int exponent = 0;
    const double mantissa = std::frexp(std::fabs(static_cast<double>(value)), &exponent) * 2 - 1;
    const double fraction = std::ldexp(mantissa, static_cast<int>(mantissaBits));
    const int biased = exponent - 1 + 15;
    if (fraction != std::floor(fraction) || biased < 1 || biased > 30 || (sign != 0 && bits != 16))
    {
        throw std::logic_error("a test value the small float cannot hold exactly");
    }
    return sign | static_cast<std::uint32_t>(biased) << mantissaBits | static_cast<std::uint32_t>(fraction);
}

float FromSmallFloat(std::uint32_t encoded, std::uint32_t bits)
{
    const std::uint32_t mantissaBits = bits == 16 ? 10 : bits - 5;
    const std::uint32_t exponent = encoded >> mantissaBits & 31;
    const double fraction = encoded & Mask(mantissaBits);
    const double magnitude = exponent == 0
                                 ? std::ldexp(fraction, -14 - static_cast<int>(mantissaBits))
                                 : std::ldexp(1 + std::ldexp(fraction, -static_cast<int>(mantissaBits)),
                                              static_cast<int>(exponent) - 15);
    return static_cast<float>(bits == 16 && (encoded >> 15 & 1) != 0 ? -magnitude : magnitude);
}

// The register the guest holds for component k, the n-th value of a case:
// floats for the normalised and float formats (some out of the normalised
// range, away from rounding ties), integers in the component's range.
std::uint32_t RegisterValue(const FormatInfo& f, std::uint32_t k, std::uint32_t n)
{
    static const float normalised[] = {0.22f, 1.0f,   -0.45f, 0.66f, 2.5f, 0.0f,
                                       0.78f, -0.25f, 0.4f,   -3.0f, 0.55f};
    static const float wide[] = {1.25e-3f, -7.0f, 3.0e38f, 0.5f, -123.456f, 1.0f, 2.0e-30f, 65536.0f, 0.1f};
    static const float half[] = {1.5f, -2.25f, 0.0f, 1024.0f, 65504.0f, -0.0009765625f, 0.1875f, 3.0f, -1.0f};
    static const float small[] = {0.0f, 1.5f, 0.25f, 3.0f, 1024.0f, 0.125f, 100.0f, 7.5f, 0.75f};
    const auto pick = [n](const auto& values)
    { return std::bit_cast<std::uint32_t>(values[n % std::size(values)]); };
    const std::uint32_t bits = f.Bits[k];
    const std::uint32_t hash = 0x9E3779B9u * (n + 1);
    switch (f.Kind)
    {
    case Numeric::Unorm:
    case Numeric::Snorm:
        return pick(normalised);
    case Numeric::Float:
        return bits == 32 ? pick(wide) : bits == 16 ? pick(half) : pick(small);
    case Numeric::Uint:
        return bits == 0 ? hash : hash >> (32 - bits);
    case Numeric::Sint:
        return bits == 0 ? hash : static_cast<std::uint32_t>(static_cast<std::int32_t>(hash) >> (32 - bits));
    }
    return 0;
}

// The bits of component k that the host writes for a register value.
std::uint32_t Encoded(const FormatInfo& f, std::uint32_t k, std::uint32_t value)
{
    const std::uint32_t bits = f.Bits[k];
    const double x = std::bit_cast<float>(value);
    switch (f.Kind)
    {
    case Numeric::Unorm:
        return static_cast<std::uint32_t>(std::lround(std::clamp(x, 0.0, 1.0) * Mask(bits)));
    case Numeric::Snorm:
        return static_cast<std::uint32_t>(std::lround(std::clamp(x, -1.0, 1.0) * Mask(bits - 1))) &
               Mask(bits);
    case Numeric::Float:
        return bits == 32 ? value : SmallFloat(static_cast<float>(x), bits);
    default:
        return value & Mask(bits);
    }
}

// The register a formatted load gives for the bits c of component k.
std::uint32_t Decoded(const FormatInfo& f, std::uint32_t k, std::uint32_t c)
{
    const std::uint32_t bits = f.Bits[k];
    const std::uint32_t shift = 32 - bits;
    const auto extended = static_cast<std::int32_t>(c << shift) >> shift;
    switch (f.Kind)
    {
    case Numeric::Unorm:
        return std::bit_cast<std::uint32_t>(static_cast<float>(c / static_cast<double>(Mask(bits))));
    case Numeric::Snorm:
        return std::bit_cast<std::uint32_t>(
            static_cast<float>(std::max(extended / static_cast<double>(Mask(bits - 1)), -1.0)));
    case Numeric::Float:
        return bits == 32 ? c : std::bit_cast<std::uint32_t>(FromSmallFloat(c, bits));
    case Numeric::Sint:
        return static_cast<std::uint32_t>(extended);
    default:
        return c;
    }
}

// Components at consecutive bit offsets from the texel's first byte.
void PutComponents(const FormatInfo& f, const Texel& components, std::uint8_t* texel)
{
    std::uint32_t at = 0;
    for (std::uint32_t k = 0; k < f.Components(); ++k)
    {
        for (std::uint32_t b = 0; b < f.Bits[k]; ++b, ++at)
        {
            const auto bit = static_cast<std::uint8_t>(1u << at % 8);
            texel[at / 8] = static_cast<std::uint8_t>((components[k] >> b & 1) != 0 ? texel[at / 8] | bit
                                                                                    : texel[at / 8] & ~bit);
        }
    }
}
Texel GetComponents(const FormatInfo& f, const std::uint8_t* texel)
{
    Texel components{};
    std::uint32_t at = 0;
    for (std::uint32_t k = 0; k < f.Components(); ++k)
    {
        for (std::uint32_t b = 0; b < f.Bits[k]; ++b, ++at)
        {
            components[k] |= static_cast<std::uint32_t>(texel[at / 8] >> at % 8 & 1) << b;
        }
    }
    return components;
}

// R0-R2: the coordinates of the invocation's own texel, then the array
// index.
Registers Coordinates(const Shape& where, std::uint32_t i)
{
    const std::uint32_t rest = i / where.Width;
    if (where.Dim == 2) // one-dimensional array: x, then the layer
    {
        return Registers{i % where.Width, rest, 0, 0, 0, 0, 0, 0};
    }
    return Registers{i % where.Width, rest % where.Height, rest / where.Height, 0, 0, 0, 0, 0};
}

std::string FormatCaseName(const std::string& form, const FormatInfo& f, std::uint32_t mask,
                           const Shape& where)
{
    const char* digits = "0123456789ABCDEF";
    return form + Quelmar::Common::EnumToString(f.Format) + "Mask" + digits[mask & 15] + where.Name;
}

// Texels of valid values of the format (no NaN payloads): what the loads
// read. Normalised components hold the ends of their range (for snorm also
// the code below -1, which reads as -1): any other code reads as a
// quotient the host may round either way.
Bytes FormatTexels(const FormatInfo& f)
{
    Bytes bytes(f.Bytes() * Invocations);
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        Texel components{};
        for (std::uint32_t k = 0; k < f.Components(); ++k)
        {
            const std::uint32_t n = 4 * i + k + 5;
            const std::uint32_t bits = f.Bits[k];
            const std::uint32_t ends[] = {0, Mask(bits - 1), Mask(bits) & ~Mask(bits - 1),
                                          (Mask(bits) & ~Mask(bits - 1)) + 1};
            components[k] = f.Kind == Numeric::Unorm   ? (n % 3 == 0 ? 0 : Mask(bits))
                            : f.Kind == Numeric::Snorm ? ends[n % 4]
                                                       : Encoded(f, k, RegisterValue(f, k, n));
        }
        PutComponents(f, components, bytes.data() + f.Bytes() * i);
    }
    return bytes;
}

// SUST.P: consecutive registers from R4 go to the components the mask
// selects; the host writes whole texels, so the others become 0.
SurfaceCase FormattedStore(const FormatInfo& f, std::uint32_t mask, const Shape& where = Flat)
{
    auto values = [=](std::uint32_t i)
    {
        Registers r = Coordinates(where, i);
        std::uint32_t next = 4;
        for (std::uint32_t k = 0; k < 4; ++k)
        {
            if ((mask >> k & 1) != 0)
            {
                r[next++] = RegisterValue(f, k, 4 * i + k);
            }
        }
        return r;
    };
    const std::uint32_t size = f.Bytes();
    return {FormatCaseName("SustP", f, mask, where),
            {Image(&InstEmit::Sust, where.Dim).Rd(4).Bits(20, 4, mask)},
            f.Format,
            f.Memory(),
            f.View,
            values,
            Pattern(size * Invocations),
            [=](const Bytes& before)
            {
                Bytes bytes = before;
                for (std::uint32_t i = 0; i < Invocations; ++i)
                {
                    const Registers r = values(i);
                    Texel components{};
                    std::uint32_t next = 4;
                    for (std::uint32_t k = 0; k < 4; ++k)
                    {
                        const std::uint32_t value = (mask >> k & 1) != 0 ? r[next++] : 0;
                        components[k] = k < f.Components() ? Encoded(f, k, value) : 0;
                    }
                    PutComponents(f, components, bytes.data() + size * i);
                }
                return bytes;
            },
            nullptr,
            where};
}

// SULD.P: the components the mask selects, in order, to R8 on.
SurfaceCase FormattedLoad(const FormatInfo& f, std::uint32_t mask, const Shape& where = Flat)
{
    const Bytes initial = FormatTexels(f);
    SurfaceCase c{FormatCaseName("SuldP", f, mask, where),
                  {Image(&InstEmit::Suld, where.Dim).Bits(20, 4, mask)},
                  f.Format,
                  f.Memory(),
                  f.View,
                  [=](std::uint32_t i) { return Coordinates(where, i); },
                  initial,
                  [](const Bytes& before) { return before; },
                  [=](std::uint32_t i, const Registers&)
                  {
                      const Texel components = GetComponents(f, initial.data() + f.Bytes() * i);
                      Texel t{};
                      std::uint32_t next = 0;
                      for (std::uint32_t k = 0; k < 4; ++k)
                      {
                          if ((mask >> k & 1) != 0)
                          {
                              t[next++] = Decoded(f, k, components[k]);
                          }
                      }
                      return t;
                  },
                  where};
    c.ReadsWithoutFormat = !f.IsInteger();
    return c;
}

void AddFormattedCases(std::vector<SurfaceCase>& cases)
{
    using F = TextureFormat;
    for (const FormatInfo& f : Formats())
    {
        cases.push_back(FormattedStore(f, 0xF));
        cases.push_back(FormattedLoad(f, Mask(f.Components())));
    }
    // Part of the components.
    cases.push_back(FormattedStore(FormatOf(F::R16G16B16A16Float), 0x6));
    cases.push_back(FormattedStore(FormatOf(F::R8G8Snorm), 0x2));
    cases.push_back(FormattedStore(FormatOf(F::R10G10B10A2Uint), 0x9));
    cases.push_back(FormattedLoad(FormatOf(F::R8G8B8A8Sint), 0xA));
    cases.push_back(FormattedLoad(FormatOf(F::R16G16Uint), 0x2));
    cases.push_back(FormattedLoad(FormatOf(F::R11G11B10Float), 0x5));
    // The coherent form.
    SurfaceCase coherent = FormattedStore(FormatOf(F::R16G16B16A16Float), 0xF);
    coherent.Name += "Coherent";
    coherent.Code = {Image(&InstEmit::Sust, Dim2D).Rd(4).Bits(20, 4, 0xF).Bits(24, 2, 1)};
    cases.push_back(coherent);
    // Destinations stop before RZ: R253 and R254 get the first two
    // components.
    SurfaceCase last = FormattedLoad(FormatOf(F::R16G16B16A16Uint), 0xF);
    last.Name = "SuldPToR253";
    last.Code = {Image(&InstEmit::Suld, Dim2D).Rd(253).Bits(20, 4, 0xF),
                 Encode(&InstEmit::MovR).Rd(8).Rb(253), Encode(&InstEmit::MovR).Rd(9).Rb(254)};
    last.Result = [all = last.Result](std::uint32_t i, const Registers& r)
    {
        Texel t = all(i, r);
        t[2] = t[3] = 0;
        return t;
    };
    cases.push_back(last);
    // A load and a store of one image in one program: red and green go
    // back, blue and alpha become 0.
    const FormatInfo& rgba8ui = FormatOf(F::R8G8B8A8Uint);
    SurfaceCase copy = FormattedLoad(rgba8ui, 0xF);
    copy.Name = "SuldPThenSustP" + copy.Name.substr(5);
    copy.Code.push_back(Image(&InstEmit::Sust, Dim2D).Rd(8).Bits(20, 4, 0x3));
    copy.Expected = [&rgba8ui](const Bytes& before)
    {
        Bytes bytes = before;
        for (std::uint32_t i = 0; i < Invocations; ++i)
        {
            Texel components = GetComponents(rgba8ui, before.data() + 4 * i);
            components[2] = components[3] = 0;
            PutComponents(rgba8ui, components, bytes.data() + 4 * i);
        }
        return bytes;
    };
    cases.push_back(copy);
    // Bindless forms whose handle is a word of constant buffer 2: the
    // image's format comes with the handle.
    SurfaceCase bindlessStore = FormattedStore(FormatOf(F::R8G8B8A8Uint), 0xF);
    bindlessStore.Name = "SustB" + bindlessStore.Name.substr(5);
    bindlessStore.Code = {HandleFrom(12, ImageWord),
                          Encode(&InstEmit::SustB).Rd(4).Ra(0).Bits(20, 4, 0xF).Bits(33, 3, Dim2D).Rc(12)};
    cases.push_back(bindlessStore);
    SurfaceCase bindlessLoad = FormattedLoad(FormatOf(F::R16G16B16A16Sint), 0xF);
    bindlessLoad.Name = "SuldB" + bindlessLoad.Name.substr(5);
    bindlessLoad.Code = {HandleFrom(12, ImageWord), SuldB(Dim2D)};
    cases.push_back(bindlessLoad);
    // Every kind of image.
    for (const Shape& where : Shapes())
    {
        cases.push_back(FormattedStore(FormatOf(F::R8G8B8A8Unorm), 0xF, where));
        cases.push_back(FormattedStore(FormatOf(F::R10G10B10A2Uint), 0xF, where));
        cases.push_back(FormattedLoad(FormatOf(F::R16G16B16A16Sint), 0xF, where));
        cases.push_back(FormattedLoad(FormatOf(F::R16G16Float), 0x3, where));
    }
}

std::vector<SurfaceCase> Cases()
{
    std::vector<SurfaceCase> cases;
    for (const NamedOp& op : Operations())
    {
        // Each invocation on its own texel: the old value comes back.
        if (op.Atomic)
        {
            cases.push_back({"Suatom" + op.Name,
                             {Suatom(op.Code, op.Size)},
                             op.Format,
                             VkFormatOf(op.Format),
                             VK_FORMAT_UNDEFINED,
                             [](std::uint32_t i) { return OwnTexel(i, Operand(i)); },
                             OldTexels(),
                             [apply = op.Apply](const Bytes& initial)
                             {
                                 Bytes bytes = initial;
                                 for (std::uint32_t i = 0; i < Invocations; ++i)
                                 {
                                     Write32(bytes, 4 * i, apply(Read32(initial, 4 * i), Operand(i)));
                                 }
                                 return bytes;
                             },
                             [](std::uint32_t i, const Registers&) {
                                 return Texel{Old(i), 0, 0, 0};
                             }});
        }
        // Four invocations on each texel of the first row.
        if (op.Reduction)
        {
            cases.push_back({"Sured" + op.Name,
                             {Sured(op.Code, op.Size)},
                             op.Format,
                             VkFormatOf(op.Format),
                             VK_FORMAT_UNDEFINED,
                             [](std::uint32_t i)
                             { return Registers{i % Side, 0, 0, 0, Operand(i), 0, 0, 0}; },
                             OldTexels(),
                             [apply = op.Apply](const Bytes& initial)
                             {
                                 Bytes bytes = initial;
                                 for (std::uint32_t i = 0; i < Invocations; ++i)
                                 {
                                     const std::size_t at = 4 * (i % Side);
                                     Write32(bytes, at, apply(Read32(bytes, at), Operand(i)));
                                 }
                                 return bytes;
                             },
                             nullptr});
        }
    }
    cases.push_back({"SuatomExch",
                     {Suatom(8, 0)},
                     TextureFormat::R32Uint,
                     VK_FORMAT_R32_UINT,
                     VK_FORMAT_UNDEFINED,
                     [](std::uint32_t i) { return OwnTexel(i, Operand(i)); },
                     OldTexels(),
                     [](const Bytes& initial)
                     {
                         Bytes bytes = initial;
                         for (std::uint32_t i = 0; i < Invocations; ++i)
                         {
                             Write32(bytes, 4 * i, Operand(i));
                         }
                         return bytes;
                     },
                     [](std::uint32_t i, const Registers&) {
                         return Texel{Old(i), 0, 0, 0};
                     }});
    // Even invocations compare equal and swap, odd ones leave the texel.
    cases.push_back(
        {"SuatomCas",
         {Encode(&InstEmit::SuatomCas).Rd(8).Ra(0).Rb(4).Bits(33, 3, Dim2D).Bits(36, 13, ImageHandle)},
         TextureFormat::R32Uint,
         VK_FORMAT_R32_UINT,
         VK_FORMAT_UNDEFINED,
         [](std::uint32_t i) { return OwnTexel(i, i % 2 == 0 ? Old(i) : Old(i) ^ 1, Operand(i)); },
         OldTexels(),
         [](const Bytes& initial)
         {
             Bytes bytes = initial;
             for (std::uint32_t i = 0; i < Invocations; i += 2)
             {
                 Write32(bytes, 4 * i, Operand(i));
             }
             return bytes;
         },
         [](std::uint32_t i, const Registers&) {
             return Texel{Old(i), 0, 0, 0};
         }});

    // Raw stores of each size: R4-R7 to the invocation's texel.
    struct Element
    {
        std::string Name;
        std::uint32_t Size;
        TextureFormat Format;
        VkFormat Memory;
        VkFormat View;
        std::uint32_t Bytes;
        bool Signed;
        bool Load; // also run as SULD.D
    };
    const std::vector<Element> elements = {
        {"U8", 0, TextureFormat::R8Uint, VK_FORMAT_R8_UINT, VK_FORMAT_UNDEFINED, 1, false, true},
        {"S8", 1, TextureFormat::R8Sint, VK_FORMAT_R8_UINT, VK_FORMAT_R8_SINT, 1, true, true},
        {"U16", 2, TextureFormat::R16Uint, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R16_UINT, 2, false, false},
        {"S16", 3, TextureFormat::R16Sint, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R16_SINT, 2, true, true},
        {"B64", 5, TextureFormat::R32G32Uint, VK_FORMAT_R32G32_UINT, VK_FORMAT_UNDEFINED, 8, false, true},
        {"B128Alias", 7, TextureFormat::R32G32B32A32Uint, VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_UNDEFINED,
         16, false, false},
    };
    for (const Element& e : elements)
    {
        const std::uint32_t size = e.Bytes;
        const Bytes initial = Pattern(size * Side * Side);
        // The values: the bytes of the pattern reversed, so that every
        // byte changes.
        auto values = [=](std::uint32_t i)
        {
            Registers r = OwnTexel(i, 0);
            for (std::uint32_t k = 0; k < 4; ++k)
            {
                r[4 + k] = ~Read32(Pattern(16 * Side * Side), 16 * i + 4 * k);
            }
            return r;
        };
        cases.push_back({"SustD" + e.Name,
                         {Data(&InstEmit::SustD, e.Size, 4)},
                         e.Format,
                         e.Memory,
                         e.View,
                         values,
                         initial,
                         [=](const Bytes& before)
                         {
                             Bytes bytes = before;
                             for (std::uint32_t i = 0; i < Invocations; ++i)
                             {
                                 const Registers r = values(i);
                                 std::memcpy(bytes.data() + size * i, &r[4], size);
                             }
                             return bytes;
                         },
                         nullptr});
        // Raw loads: the element widened as its size says.
        if (!e.Load)
        {
            continue;
        }
        cases.push_back({"SuldD" + e.Name,
                         {Data(&InstEmit::SuldD, e.Size, 8)},
                         e.Format,
                         e.Memory,
                         e.View,
                         [](std::uint32_t i) { return OwnTexel(i, 0); },
                         initial,
                         [](const Bytes& before) { return before; },
                         [=](std::uint32_t i, const Registers&)
                         {
                             Texel t{};
                             std::memcpy(t.data(), initial.data() + size * i, size);
                             if (size < 4 && e.Signed)
                             {
                                 const std::uint32_t shift = 32 - 8 * size;
                                 t[0] = static_cast<std::uint32_t>(static_cast<std::int32_t>(t[0] << shift) >>
                                                                   shift);
                             }
                             return t;
                         }});
    }
    // Byte addresses: x is the byte offset of the element in its row.
    cases.push_back({"SustDB64ByteAddress",
                     {Data(&InstEmit::SustD, 5, 4).Bit(23)},
                     TextureFormat::R32G32Uint,
                     VK_FORMAT_R32G32_UINT,
                     VK_FORMAT_UNDEFINED,
                     [](std::uint32_t i)
                     { return Registers{8 * (i % Side), i / Side, 0, 0, Operand(i), ~Operand(i), 0, 0}; },
                     Pattern(8 * Side * Side),
                     [](const Bytes& before)
                     {
                         Bytes bytes = before;
                         for (std::uint32_t i = 0; i < Invocations; ++i)
                         {
                             Write32(bytes, 8 * i, Operand(i));
                             Write32(bytes, 8 * i + 4, ~Operand(i));
                         }
                         return bytes;
                     },
                     nullptr});
    // Formatted stores with part of the components: consecutive registers
    // go to the selected components; the host writes whole texels, so the
    // others become 0.
    for (std::uint32_t mask : {0x5u, 0xAu})
    {
        auto values = [](std::uint32_t i) { return OwnTexel(i, Operand(i), ~Operand(i)); };
        cases.push_back({"SustMask" + std::to_string(mask),
                         {Image(&InstEmit::Sust, Dim2D).Rd(4).Bits(20, 4, mask)},
                         TextureFormat::R32G32B32A32Uint,
                         VK_FORMAT_R32G32B32A32_UINT,
                         VK_FORMAT_UNDEFINED,
                         values,
                         Pattern(16 * Side * Side),
                         [=](const Bytes& before)
                         {
                             Bytes bytes = before;
                             for (std::uint32_t i = 0; i < Invocations; ++i)
                             {
                                 const Registers r = values(i);
                                 std::uint32_t next = 4;
                                 for (std::uint32_t k = 0; k < 4; ++k)
                                 {
                                     Write32(bytes, 16 * i + 4 * k, (mask >> k & 1) != 0 ? r[next++] : 0);
                                 }
                             }
                             return bytes;
                         },
                         nullptr});
    }
    AddFormattedCases(cases);
    return cases;
}

// The loads of R0-R7 from constant buffer 1 (32 bytes per invocation), the
// case's code, and the store of R8-R11 to texel x = invocation of a 1D image.
Words ProgramOf(const SurfaceCase& c)
{
    Words code = KorvaneTest::Execution::RegisterLoadsFromConstantBuffer1();
    for (std::uint32_t r = 8; r < 12; ++r)
    {
        code.push_back(Mov32i(r, 0));
    }
    code.insert(code.end(), c.Code.begin(), c.Code.end());
    code.push_back(Image(&InstEmit::Sust, 0).Ra(21).Bits(20, 4, 0xF).Bits(36, 13, ResultHandle));
    return code;
}

ShaderProgram Translate(const SurfaceCase& c, TargetLanguage language, KorvaneTest::FakeGpuAccessor& accessor)
{
    accessor.SetCodeWords(KorvaneTest::StageProgramWords(ShaderStage::Compute, ProgramOf(c)));
    accessor.LocalSize = {static_cast<std::int32_t>(Invocations), 1, 1};
    accessor.ImageFormats[ImageHandle] = c.Format;
    accessor.ImageFormats[ImageWord] = c.Format;
    accessor.ImageFormats[ResultHandle] = TextureFormat::R32G32B32A32Uint;
    auto context =
        Translator::DecodeShader(0, accessor, TranslationOptions{language, 1, TranslationFlags::Compute});
    return context->Translate(false);
}

// The operands of the module's storage image types (sampled type, Dim,
// depth, arrayed, multisampled, sampled, format), sorted.
std::vector<std::string> ImageTypes(const std::vector<std::uint8_t>& module)
{
    std::vector<std::string> types;
    std::istringstream lines(KorvaneTest::DisassembleSpirv(module, false));
    for (std::string line; std::getline(lines, line);)
    {
        const std::size_t at = line.find("OpTypeImage ");
        if (at != std::string::npos && line.find(" 2 ", at) != std::string::npos)
        {
            types.push_back(line.substr(at));
        }
    }
    std::sort(types.begin(), types.end());
    return types;
}

class SurfaceFormExecutionTest
    : public KorvaneTest::DriverOnlyTestSuite<::testing::TestWithParam<SurfaceCase>>
{
protected:
    static std::string ResourcesOf(const ShaderProgram& program, const std::vector<std::uint8_t>& module,
                                   const SurfaceCase& c, std::vector<Resource>& resources,
                                   std::size_t& result, std::size_t& image)
    {
        const std::vector<std::uint8_t> inputs = KorvaneTest::Execution::RegisterInputs(Invocations, c.Inputs);
        for (const VulkanPipelineHarness::Binding& binding : VulkanPipelineHarness::BindingsOfModule(module))
        {
            Resource r;
            const std::int32_t number = static_cast<std::int32_t>(binding.Number);
            r.Type = binding.Type;
            if (binding.Type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
            {
                r.Bytes = binding.Number == 0 ? KorvaneTest::Execution::SupportBufferBytes(Side)
                                              : std::vector<std::uint8_t>(65536, 0);
                for (const BufferDescriptor& buffer : program.Info.CBuffers)
                {
                    if (buffer.Binding == number && buffer.Slot == 1)
                    {
                        r.Bytes = inputs;
                    }
                }
            }
            else if (binding.Type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE ||
                     binding.Type == VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER)
            {
                bool isResult = false;
                for (const TextureDescriptor& descriptor : program.Info.Images)
                {
                    isResult =
                        isResult || (descriptor.Binding == number && descriptor.Handle == ResultHandle);
                }
                if (isResult)
                {
                    r.Format = VK_FORMAT_R32G32B32A32_UINT;
                    r.ViewType = VK_IMAGE_VIEW_TYPE_1D;
                    r.Width = Invocations;
                    r.Bytes.assign(16 * Invocations, 0xEE);
                    result = resources.size();
                }
                else
                {
                    r.Format = c.Memory;
                    r.ViewFormat = c.View;
                    r.ViewType = c.Where.View;
                    r.Width = c.Where.Width;
                    r.Height = c.Where.Height;
                    r.Depth = c.Where.Depth;
                    r.Layers = c.Where.Layers;
                    r.Bytes = c.Initial;
                    image = resources.size();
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
};

TEST_P(SurfaceFormExecutionTest, ModuleAndGlslTextLeaveWhatTheGuestLeaves)
{
    const SurfaceCase& c = GetParam();
    ASSERT_EQ(c.Initial.size(), std::size_t{TexelBytes(c)} * Invocations);
    const VkFormat viewFormat = c.View == VK_FORMAT_UNDEFINED ? c.Memory : c.View;
    if (!harness_->SupportsStorage(viewFormat, c.Where.TexelBuffer))
    {
        GTEST_SKIP() << "The CPU driver has no storage " << (c.Where.TexelBuffer ? "texel buffers" : "images")
                     << " of VkFormat " << viewFormat;
    }
    KorvaneTest::FakeGpuAccessor spirvAccessor, glslAccessor;
    const ShaderProgram fromSpirv = Translate(c, TargetLanguage::Spirv, spirvAccessor);
    const ShaderProgram fromGlsl = Translate(c, TargetLanguage::Glsl, glslAccessor);
    ASSERT_TRUE(fromSpirv.BinaryCode.has_value());
    ASSERT_TRUE(fromGlsl.Code.has_value());
    const std::vector<std::uint8_t>& module = *fromSpirv.BinaryCode;
    std::vector<std::uint8_t> compiled;
    ASSERT_EQ(KorvaneTest::Execution::CompileBoth(module, *fromGlsl.Code, "comp", compiled), "");
    // Both back ends declare the images alike (the text's layout format
    // as glslang reads it, the module's own format).
    EXPECT_EQ(ImageTypes(module), ImageTypes(compiled)) << *fromGlsl.Code;
    if (c.ReadsWithoutFormat && !harness_->ReadsWithoutFormat())
    {
        GTEST_SKIP() << "The CPU driver cannot read storage images without a format "
                        "(shaderStorageImageReadWithoutFormat); the module and the text are valid";
    }

    std::vector<Resource> resources;
    std::size_t result = 0, image = 0;
    ASSERT_EQ(ResourcesOf(fromSpirv, module, c, resources, result, image), "");
    ASSERT_NE(result, image);
    const auto spirvRun = harness_->RunCompute(module, resources, {1, 1, 1});
    ASSERT_EQ(spirvRun.Failure, "");
    const auto glslRun = harness_->RunCompute(compiled, resources, {1, 1, 1});
    ASSERT_EQ(glslRun.Failure, "");

    const Bytes expected = c.Expected(c.Initial);
    const std::uint32_t texelBytes = TexelBytes(c);
    for (std::uint32_t t = 0; t < Side * Side; ++t)
    {
        const auto at = [&](const Bytes& bytes)
        { return Bytes(bytes.begin() + texelBytes * t, bytes.begin() + texelBytes * (t + 1)); };
        EXPECT_EQ(at(spirvRun.Resources[image]), at(glslRun.Resources[image])) << "texel " << t << "\n"
                                                                               << *fromGlsl.Code;
        EXPECT_EQ(at(spirvRun.Resources[image]), at(expected)) << "texel " << t;
    }
    if (!c.Result)
    {
        return;
    }
    for (std::uint32_t i = 0; i < Invocations; ++i)
    {
        Texel module{}, text{};
        std::memcpy(module.data(), spirvRun.Resources[result].data() + 16 * i, 16);
        std::memcpy(text.data(), glslRun.Resources[result].data() + 16 * i, 16);
        EXPECT_EQ(module, text) << "invocation " << i << "\n" << *fromGlsl.Code;
        EXPECT_EQ(module, c.Result(i, c.Inputs(i))) << "invocation " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, SurfaceFormExecutionTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<SurfaceCase>& info) { return info.param.Name; });

// A job names an image's format by its member name in any letter case or
// by its number. A formatted store to image slot 0 declares the image with
// that format when it is an integer format, else without one; the report
// gives the declared format.
TEST(SurfaceFormatJobTest, TheFormatAJobNamesReachesTheDeclaration)
{
    struct Case
    {
        std::string Named;
        std::string Module; // the module's image format
        std::string Text;   // the text's layout format, empty for none
        std::string Report;
    };
    const Case cases[] = {
        {"r16g16b16a16uint", "Rgba16ui", "rgba16ui", "R16G16B16A16Uint"},
        {"38", "Rgb10a2ui", "rgb10_a2ui", "R10G10B10A2Uint"},
        {"R8G8Sint", "Rg8i", "rg8i", "R8G8Sint"},
        {"R32G32SINT", "Rg32i", "rg32i", "R32G32Sint"},
        {"r11g11b10float", "Unknown", "", "Unknown"},
        {"25", "Unknown", "", "Unknown"},
    };
    constexpr std::uint32_t SlotZero = 0x48; // image slot 0 of a bound handle
    const Words code = KorvaneTest::StageProgramWords(
        ShaderStage::Compute,
        {Encode(&InstEmit::Sust).Rd(4).Ra(0).Bits(20, 4, 0xF).Bits(33, 3, Dim2D).Bits(36, 13, SlotZero)});
    Bytes bytes(code.size() * 8);
    std::memcpy(bytes.data(), code.data(), bytes.size());
    const std::filesystem::path file = KorvaneTest::FreshTestFolder() / "formatted_store.bin";
    korvane_qelto::ProgramFiles::WriteAllBytes(file.string(), bytes);
    for (const Case& c : cases)
    {
        const KorvaneTest::Execution::Translated translated =
            KorvaneTest::Execution::TranslateJob("maxwell", "cs_blur_row",
                                                 {{"code", file.string()},
                                                  {"local", {16, 1, 1}},
                                                  {"img", {{"0", {{"type", "2d"}, {"fmt", c.Named}}}}}},
                                                 true);
        ASSERT_EQ(translated.Error, "") << c.Named;
        EXPECT_EQ(KorvaneTest::ValidateSpirv(translated.Spirv), "") << c.Named;
        EXPECT_EQ(KorvaneTest::ValidateGlsl(translated.Glsl, "comp"), "") << c.Named;
        EXPECT_EQ(ImageTypes(translated.Spirv),
                  (std::vector<std::string>{"OpTypeImage %" +
                                            std::string(c.Text.find("ui") != std::string::npos ? "uint"
                                                        : c.Text.empty()                       ? "float"
                                                                                               : "int") +
                                            " 2D 0 0 0 2 " + c.Module}))
            << c.Named;
        const std::string layout = c.Text.empty() ? ") uniform image2D" : ", " + c.Text + ") uniform ";
        EXPECT_NE(translated.Glsl.find(layout), std::string::npos) << c.Named << "\n" << translated.Glsl;
        ASSERT_EQ(translated.Report.at("images").size(), 1u) << c.Named;
        EXPECT_EQ(translated.Report.at("images")[0].at("format"), c.Report) << c.Named;
    }
}

} // namespace
