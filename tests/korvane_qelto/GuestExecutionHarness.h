// Runs small compute programs on the CPU Vulkan driver: each program is
// translated once to a module and once to GLSL text, both run with the same
// per-invocation sources, and the tests compare what both write with what the
// guest instruction writes.
//
// Each of Invocations invocations loads R0-R7 from constant buffer 1 (32
// bytes per invocation), runs the body and stores R8-R15 to an image. The
// body may use an r32ui image at ImageHandle, shared memory and a storage
// buffer at guest address GlobalAddress, whose address and size constant
// buffer 0 holds at word GlobalAddressWord.
#pragma once

#include "CorpusExecutionSupport.h"
#include "DriverTestSuite.h"
#include "VulkanPipelineHarness.h"

#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace KorvaneTest::GuestExecution
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using KorvaneTest::Encode;
using KorvaneTest::GuestWordEncoder;
using Quelmar::Graphics::Shader::Decoders::InstEmitter;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using Words = std::vector<std::uint64_t>;
using KorvaneTest::VulkanPipelineHarness;
using Resource = VulkanPipelineHarness::Resource;

inline constexpr std::uint32_t Invocations = 16;
inline constexpr std::uint32_t ImageHandle = 0x20;
inline constexpr std::uint32_t ResultHandle = 0x21;
inline constexpr std::uint32_t RZ = 255;
// The storage buffer's guest address, at word 0x40 of constant buffer 0.
inline constexpr std::uint32_t GlobalAddressWord = 0x40;
inline constexpr std::uint32_t GlobalAddress = 0x10000000;

using Registers = std::array<std::uint32_t, 8>; // R0-R7 of one invocation
// R8-R15 of one invocation, as the program stores them.
using Results = std::array<std::uint32_t, 8>;

inline std::uint32_t F(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

inline std::uint32_t Low(double value)
{
    return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(value));
}

inline std::uint32_t High(double value)
{
    return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(value) >> 32);
}

// A surface instruction on the image at ImageHandle: coordinates from R0,
// value or result R8.
inline GuestWordEncoder Image(InstEmitter form, std::uint32_t dim)
{
    return Encode(form).Rd(8).Ra(0).Bits(33, 3, dim).Bits(36, 13, ImageHandle);
}

inline std::uint64_t Mov32i(std::uint32_t rd, std::uint32_t value)
{
    return Encode(&InstEmit::Mov32i).Rd(rd).Imm32(value);
}

// The loads of R0-R7 from constant buffer 1 (32 bytes per invocation), the
// code, and the stores of R8-R11 to texel x = invocation and R12-R15 to
// texel x = invocation + 16 of a 1D image. R20-R22 hold the invocation's
// index and addresses: bodies leave them alone.
inline Words ProgramOf(const Words& body)
{
    Words code = KorvaneTest::Execution::RegisterLoadsFromConstantBuffer1();
    code.insert(code.end(), body.begin(), body.end());
    code.push_back(Image(&InstEmit::Sust, 0).Ra(21).Bits(20, 4, 0xF).Bits(36, 13, ResultHandle));
    code.push_back(Encode(&InstEmit::Iadd32i).Rd(22).Ra(21).Imm32(Invocations));
    code.push_back(Image(&InstEmit::Sust, 0).Rd(12).Ra(22).Bits(20, 4, 0xF).Bits(36, 13, ResultHandle));
    return code;
}

// One program's run as a module and as GLSL text.
struct ProgramRun
{
    std::vector<Results> Stored;
    // The r32ui image or the storage buffer the atomics work on (Invocations
    // + 1 words), after the run.
    std::vector<std::uint32_t> Memory;
};

class GuestExecutionTest : public KorvaneTest::DriverOnlyTestSuite<>
{
protected:
    // Runs `body` on Invocations invocations with the given registers; the
    // image at ImageHandle (r32ui, Invocations x 1), or the storage buffer at
    // guest address GlobalAddress (Invocations + 1 words, or as many as
    // `memory` has), starts with `memory`. Shared memory has `sharedBytes`.
    // Fills `fromModule` and `fromText`.
    static void RunBoth(const Words& body, const std::vector<Registers>& inputs,
                        const std::vector<std::uint32_t>& memory, ProgramRun& fromModule, ProgramRun& fromText,
                        std::uint32_t sharedBytes = 4 * (Invocations + 1))
    {
        KorvaneTest::FakeGpuAccessor spirvAccessor, glslAccessor;
        const ShaderProgram spirv = Translate(body, TargetLanguage::Spirv, sharedBytes, spirvAccessor);
        const ShaderProgram glsl = Translate(body, TargetLanguage::Glsl, sharedBytes, glslAccessor);
        ASSERT_TRUE(spirv.BinaryCode.has_value());
        ASSERT_TRUE(glsl.Code.has_value());
        const std::vector<std::uint8_t>& module = *spirv.BinaryCode;
        std::vector<std::uint8_t> compiled;
        ASSERT_EQ(KorvaneTest::Execution::CompileBoth(module, *glsl.Code, "comp", compiled), "");

        std::vector<Resource> resources;
        std::size_t result = 0;
        std::size_t words = resources.max_size();
        ASSERT_EQ(ResourcesOf(spirv, module, inputs, memory, resources, result, words), "");
        const auto read = [&](const VulkanPipelineHarness::Results& results, ProgramRun& run)
        {
            ASSERT_EQ(results.Failure, "");
            const std::vector<std::uint8_t>& stored = results.Resources[result];
            ASSERT_EQ(stored.size(), 32u * Invocations);
            run.Stored.assign(Invocations, Results{});
            for (std::uint32_t i = 0; i < Invocations; ++i)
            {
                std::memcpy(run.Stored[i].data(), stored.data() + 16 * i, 16);
                std::memcpy(run.Stored[i].data() + 4, stored.data() + 16 * (Invocations + i), 16);
            }
            if (words < results.Resources.size())
            {
                const std::vector<std::uint8_t>& bytes = results.Resources[words];
                run.Memory.resize(bytes.size() / 4);
                for (std::size_t i = 0; i < run.Memory.size(); ++i)
                {
                    std::memcpy(&run.Memory[i], bytes.data() + 4 * i, 4);
                }
            }
        };
        read(harness_->RunCompute(module, resources, {1, 1, 1}), fromModule);
        read(harness_->RunCompute(compiled, resources, {1, 1, 1}), fromText);
    }

private:
    // The first `count` words of `memory` (at most all of them) to the start
    // of `bytes`. (An empty vector's data may be null, which memcpy must
    // not be given.)
    static void CopyWords(std::vector<std::uint8_t>& bytes, const std::vector<std::uint32_t>& memory,
                          std::size_t count)
    {
        count = std::min({count, memory.size(), bytes.size() / 4});
        if (count != 0)
        {
            std::memcpy(bytes.data(), memory.data(), 4 * count);
        }
    }

    static std::uint32_t BufferWords(const std::vector<std::uint32_t>& memory)
    {
        return static_cast<std::uint32_t>(std::max<std::size_t>(memory.size(), Invocations + 1));
    }

    static ShaderProgram Translate(const Words& body, TargetLanguage language, std::uint32_t sharedBytes,
                                   KorvaneTest::FakeGpuAccessor& accessor)
    {
        accessor.SetCodeWords(KorvaneTest::StageProgramWords(ShaderStage::Compute, ProgramOf(body)));
        accessor.LocalSize = {static_cast<std::int32_t>(Invocations), 1, 1};
        accessor.SharedMemorySize = static_cast<std::int32_t>(sharedBytes);
        accessor.ImageFormats[ImageHandle] = TextureFormat::R32Uint;
        accessor.ImageFormats[ResultHandle] = TextureFormat::R32G32B32A32Uint;
        auto context =
            Translator::DecodeShader(0, accessor, TranslationOptions{language, 1, TranslationFlags::Compute});
        return context->Translate(false);
    }

    static std::string ResourcesOf(const ShaderProgram& program, const std::vector<std::uint8_t>& module,
                                   const std::vector<Registers>& inputs, const std::vector<std::uint32_t>& memory,
                                   std::vector<Resource>& resources, std::size_t& result, std::size_t& words)
    {
        std::vector<std::uint8_t> registers(65536, 0);
        for (std::size_t i = 0; i < inputs.size() && i < Invocations; ++i)
        {
            std::memcpy(registers.data() + 32 * i, inputs[i].data(), 32);
        }
        for (const VulkanPipelineHarness::Binding& binding : VulkanPipelineHarness::BindingsOfModule(module))
        {
            Resource r;
            r.Type = binding.Type;
            const auto number = static_cast<std::int32_t>(binding.Number);
            if (binding.Type == VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER)
            {
                r.Bytes.assign(65536, 0);
                for (const BufferDescriptor& buffer : program.Info.CBuffers)
                {
                    if (buffer.Binding == number && buffer.Slot == 1)
                    {
                        r.Bytes = registers;
                    }
                    else if (buffer.Binding == number && buffer.Slot == 0)
                    {
                        // The storage buffer's address and size.
                        const std::uint32_t descriptor[] = {GlobalAddress, 0, 4 * BufferWords(memory)};
                        std::memcpy(r.Bytes.data() + 4 * GlobalAddressWord, descriptor, sizeof(descriptor));
                    }
                }
            }
            else if (binding.Type == VK_DESCRIPTOR_TYPE_STORAGE_IMAGE)
            {
                bool isResult = false;
                for (const TextureDescriptor& descriptor : program.Info.Images)
                {
                    isResult = isResult || (descriptor.Binding == number && descriptor.Handle == ResultHandle);
                }
                if (isResult)
                {
                    r.Format = VK_FORMAT_R32G32B32A32_UINT;
                    r.ViewType = VK_IMAGE_VIEW_TYPE_1D;
                    r.Width = 2 * Invocations;
                    r.Bytes.assign(32 * Invocations, 0xEE);
                    result = resources.size();
                }
                else
                {
                    r.Format = VK_FORMAT_R32_UINT;
                    r.Width = Invocations;
                    r.Bytes.assign(4 * Invocations, 0);
                    CopyWords(r.Bytes, memory, Invocations);
                    words = resources.size();
                }
            }
            else if (binding.Type == VK_DESCRIPTOR_TYPE_STORAGE_BUFFER)
            {
                r.Bytes.assign(4 * BufferWords(memory), 0);
                CopyWords(r.Bytes, memory, memory.size());
                words = resources.size();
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

} // namespace KorvaneTest::GuestExecution
