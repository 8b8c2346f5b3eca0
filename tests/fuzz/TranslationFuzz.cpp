// Fuzz target: guest programs through decoding, translation and SPIR-V
// generation. The first byte picks the stage and a few host facts, the rest
// is the program. A translation may fail with an error; a crash, undefined
// behaviour or a module the validator rejects is a fault.
#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/DoduQeltoAccessor.h"
#include "korvane_qelto/JobObject.h"

#include "FuzzSupport.h"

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
    std::optional<std::vector<std::uint8_t>> module = KorvaneFuzz::TranslateToSpirv(program, job);
    if (!module)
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

    const std::string stage = std::string("stage ") + Stages[(facts & 7) % 6];
    KorvaneFuzz::RequireValidModule(*module, SPV_ENV_VULKAN_1_1, stage.c_str());
    return 0;
}
