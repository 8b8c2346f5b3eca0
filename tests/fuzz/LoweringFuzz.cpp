// Fuzz target: sm86 programs through the lowering into the 64-bit format,
// the translation and, for task and mesh programs, the conversion into a
// mesh-shader module. The first byte picks the kind of job and a few of its
// members, the rest is the program. The lowering and the translation may
// refuse a program with an error; a crash, undefined behaviour or a module
// the validator rejects is a fault.
#include "korvane_qelto/DoduQelto.h"
#include "korvane_qelto/DoduQeltoAccessor.h"
#include "korvane_qelto/JobObject.h"

#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace
{

using korvane_qelto::DoduQelto;
using korvane_qelto::JobObject;
using namespace Quelmar::Graphics::Shader;

// Bits 0-1: compute (0, 1), mesh (2) or task (3); bit 2: local memory asked
// for; bit 3: shared memory; bit 4: debug mode off; bits 5-7: the mesh
// program's vertex limit and topology.
JobObject::Json JobOf(std::uint8_t facts)
{
    JobObject::Json json = JobObject::Json::object();
    json["code"] = "fuzz";
    json["sm86"] = true;
    json["local"] = JobObject::Json::array({64, 1, 1});
    json["shared"] = (facts & 0x08) != 0 ? 4096 : 0;
    json["debug"] = (facts & 0x10) == 0;
    switch (facts & 3)
    {
    case 2:
        json["stage"] = "ms";
        json["mesh"] = {{"stage", 7},         {"threads", 32},
                        {"maxv", 3 + ((facts >> 5) & 3) * 20}, {"maxp", 1 + ((facts >> 5) & 3) * 10},
                        {"topo", (facts & 0x80) != 0 ? 1 : 3}, {"payload", 0}};
        break;
    case 3:
        json["stage"] = "ts";
        json["mesh"] = {{"stage", 6}, {"threads", 32}, {"maxv", 0}, {"maxp", 0}, {"topo", 3}, {"payload", 16}};
        break;
    default:
        json["stage"] = "cs";
        if ((facts & 0x04) != 0)
        {
            json["local_mem"] = 1024;
        }
        break;
    }
    return json;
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
    JobObject job(JobOf(data[0]));
    const std::span<const std::uint8_t> program(data + 1, size - 1);

    std::optional<DoduQelto::Sm86Inputs> inputs;
    std::optional<DoduQelto::LoweredProgram> lowered;
    try
    {
        inputs = DoduQelto::ReadSm86Inputs(job, program.size());
        lowered = DoduQelto::LowerProgram(program, *inputs);
        DoduQelto::ApplyLowering(job, *inputs, *lowered);
    }
    catch (...)
    {
        // A program the lowering refuses, with its error.
        return 0;
    }
    std::optional<std::vector<std::uint8_t>> module = KorvaneFuzz::TranslateToSpirv(lowered->Bytes, job);
    if (!module)
    {
        // A lowered program the translator refuses, with its error.
        return 0;
    }
    KorvaneFuzz::RequireValidModule(*module, SPV_ENV_VULKAN_1_1, "lowered program");
    if (!inputs->Mesh)
    {
        return 0;
    }
    try
    {
        module = DoduQelto::ConvertMesh(*module, *lowered);
    }
    catch (...)
    {
        // A module the conversion refuses, with its error.
        return 0;
    }
    KorvaneFuzz::RequireValidModule(*module, SPV_ENV_VULKAN_1_3, "mesh conversion");
    return 0;
}
