#pragma once

#include "Quelmar.Graphics.Shader/ShaderProgramInfo.h"
#include "korvane_qelto/DoduQelto.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane_qelto
{

// The `<key>.res.json` file written next to every module: which bindings the
// module uses for which guest resources, the slots the translation asked the
// job about, the fallback notes, and the mesh layout of task and mesh jobs.
class ResourceReport
{
public:
    // What a task or mesh job adds: the number of output attribute
    // components of the mesh layout, its shared-memory bytes and the generic
    // output locations in ascending order.
    struct MeshSection
    {
        std::int32_t Lines = 0;
        std::int32_t SharedBytes = 0;
        std::vector<std::int32_t> Outputs;
    };

    ResourceReport() = delete;

    // The report's text for the SPIR-V pass that `accessor` served.
    static std::string Text(const JobObject& job, const Quelmar::Graphics::Shader::ShaderProgramInfo& info,
                            const DoduQelto::Accessor& accessor, const MeshSection* mesh);

    // Pool arrays of 0x8000 and 0x1000 textures are reported as pools 1 and
    // 2; anything else is 0.
    static std::int32_t PoolOf(std::int32_t arrayLength);
};

} // namespace korvane_qelto
