// Surface stores, atomics, reductions and raw loads run on the CPU Vulkan
// driver: each form is translated once to a module and once to GLSL text,
// both run on the same image with the same per-invocation sources, and the
// image they leave and the registers they write must hold the same bits,
// and the bits the guest instruction leaves.
//
// Atomics whose invocations each reach their own texel return the texel's
// old value; reductions that several invocations aim at one texel check the
// image only (the order of the invocations is the driver's).
#include "CorpusExecutionSupport.h"
#include "DriverTestSuite.h"
#include "TextureFormWords.h"
#include "VulkanPipelineHarness.h"

#include "support/FakeGpuAccessor.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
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
    accessor.ImageFormats[ResultHandle] = TextureFormat::R32G32B32A32Uint;
    auto context =
        Translator::DecodeShader(0, accessor, TranslationOptions{language, 1, TranslationFlags::Compute});
    return context->Translate(false);
}

class SurfaceFormExecutionTest
    : public KorvaneTest::DriverOnlyTestSuite<::testing::TestWithParam<SurfaceCase>>
{
protected:
    static std::string ResourcesOf(const ShaderProgram& program, const std::vector<std::uint8_t>& module,
                                   const SurfaceCase& c, std::vector<Resource>& resources,
                                   std::size_t& result, std::size_t& image)
    {
        std::vector<std::uint8_t> inputs(65536, 0);
        for (std::uint32_t i = 0; i < Invocations; ++i)
        {
            const Registers registers = c.Inputs(i);
            std::memcpy(inputs.data() + 32 * i, registers.data(), 32);
        }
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
            else if (binding.Type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)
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
                    r.Width = Side;
                    r.Height = Side;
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
    ASSERT_EQ(c.Initial.size(), std::size_t{TexelBytes(c)} * Side * Side);
    KorvaneTest::FakeGpuAccessor spirvAccessor, glslAccessor;
    const ShaderProgram fromSpirv = Translate(c, TargetLanguage::Spirv, spirvAccessor);
    const ShaderProgram fromGlsl = Translate(c, TargetLanguage::Glsl, glslAccessor);
    ASSERT_TRUE(fromSpirv.BinaryCode.has_value());
    ASSERT_TRUE(fromGlsl.Code.has_value());
    const std::vector<std::uint8_t>& module = *fromSpirv.BinaryCode;
    std::vector<std::uint8_t> compiled;
    ASSERT_EQ(KorvaneTest::Execution::CompileBoth(module, *fromGlsl.Code, "comp", compiled), "");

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

} // namespace
