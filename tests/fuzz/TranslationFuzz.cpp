// Fuzz target: guest programs through decoding, translation and SPIR-V
// generation. The first byte picks the stage and a few host facts; with its
// top bit set, the next two bytes pick the texture types and image formats
// the host reports. The rest is the program. A translation may fail with an
// error; a crash, undefined behaviour or a module the validator rejects is a
// fault.
#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/DoduQeltoAccessor.h"
#include "korvane_qelto/JobObject.h"

#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using korvane_qelto::DoduQelto;
using korvane_qelto::JobObject;
using namespace Quelmar::Graphics::Shader;

constexpr const char* Stages[] = {"cs", "vs", "fs", "gs", "tcs", "tes"};

constexpr const char* TextureTypes[] = {"2d",      "1d",   "buffer",    "3d",        "cube",    "1darray",
                                        "2darray", "2dms", "2dmsarray", "cubearray", "2d_depth"};

// A type for every texture slot and a type and format for every image slot,
// turning with the slot from the ones the two bytes pick (a format by its
// number; an undefined one falls back as on the host).
void AddTextureTables(JobObject::Json& json, std::uint8_t types, std::uint8_t formats)
{
    constexpr int typeCount = static_cast<int>(std::size(TextureTypes));
    JobObject::Json tex = JobObject::Json::object();
    for (int slot = 0; slot < 128; slot++)
    {
        tex[std::to_string(slot)] = TextureTypes[(types + slot) % typeCount];
    }
    JobObject::Json img = JobObject::Json::object();
    for (int slot = 0; slot < 9; slot++)
    {
        img[std::to_string(slot)] = {{"type", TextureTypes[(types + slot) % typeCount]},
                                     {"fmt", std::to_string((formats + slot) % 256)}};
    }
    json["tex"] = std::move(tex);
    json["img"] = std::move(img);
}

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
    std::size_t start = 1;
    if ((facts & 0x80) != 0)
    {
        if (size < 3)
        {
            return 0;
        }
        AddTextureTables(json, data[1], data[2]);
        start = 3;
    }
    const JobObject job(std::move(json));

    std::vector<std::uint8_t> program(data + start, data + size);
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
