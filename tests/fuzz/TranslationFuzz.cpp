// Fuzz target: guest programs through decoding, translation and SPIR-V
// generation. The first byte picks the stage and a few host facts, the rest
// is the program. A translation may fail with an error; a crash, undefined
// behaviour or a module the validator rejects is a fault.
#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/DoduQeltoAccessor.h"
#include "korvane_qelto/JobObject.h"

#include <spirv-tools/libspirv.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using korvane_qelto::DoduQelto;
using korvane_qelto::JobObject;
using namespace Quelmar::Graphics::Shader;

constexpr const char* Stages[] = {"cs", "vs", "fs", "gs", "tcs", "tes"};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
    {
        return 0;
    }
    const std::uint8_t facts = data[0];
    JobObject::Json json = JobObject::Json::object();
    json["code"] = "fuzz";
    json["stage"] = Stages[(facts & 7) % 6];
    json["softfloat64"] = (facts & 0x08) != 0;
    json["bda"] = (facts & 0x10) != 0;
    json["debug"] = (facts & 0x20) == 0;
    json["mvprev"] = (facts & 0x40) != 0;
    const JobObject job(std::move(json));

    std::vector<std::uint8_t> program(data + 1, data + size);
    std::vector<std::uint8_t> module;
    try
    {
        DoduQelto::Accessor accessor(program, job);
        ShaderProgram translated = DoduQelto::TranslateShader(
            accessor, Translation::TranslationOptions{Translation::TargetLanguage::Spirv, 1,
                                                      DoduQelto::TranslationFlagsOf(job)});
        if (!translated.BinaryCode)
        {
            return 0;
        }
        module = std::move(*translated.BinaryCode);
    }
    catch (...)
    {
        // A program the translator refuses, with its error.
        return 0;
    }
    try
    {
        // The GLSL text of the same program: refused or printed, never a
        // fault of memory (the sanitizers watch).
        DoduQelto::Accessor accessor(program, job);
        DoduQelto::TranslateShader(accessor, Translation::TranslationOptions{Translation::TargetLanguage::Glsl, 0,
                                                                             DoduQelto::TranslationFlagsOf(job)});
    }
    catch (...)
    {
    }

    std::vector<std::uint32_t> words(module.size() / 4);
    for (std::size_t i = 0; i < words.size(); i++)
    {
        words[i] = static_cast<std::uint32_t>(module[i * 4]) | static_cast<std::uint32_t>(module[i * 4 + 1]) << 8 |
                   static_cast<std::uint32_t>(module[i * 4 + 2]) << 16 |
                   static_cast<std::uint32_t>(module[i * 4 + 3]) << 24;
    }
    static spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_1);
    std::string message;
    tools.SetMessageConsumer([&](spv_message_level_t, const char*, const spv_position_t&, const char* text)
                             { message += text; });
    if (module.size() % 4 != 0 || !tools.Validate(words))
    {
        std::fprintf(stderr, "fault: the validator rejects the module (stage %s): %s\n", Stages[(facts & 7) % 6],
                     message.c_str());
        std::abort();
    }
    return 0;
}
