#include "AsComputeRun.h"

#include <cstring>
#include <map>
#include <stdexcept>
#include <string_view>

namespace KorvaneTest::AsCompute
{

void Prepare(const CorpusProgram& program, FakeGpuAccessor& accessor)
{
    // Binding 0 is the support buffer, 1 the vertex information.
    accessor.NextBinding = 2;
    if (program.Name == std::string_view("gs_point_sprite"))
    {
        accessor.GraphicsState.Topology = Quelmar::Graphics::Shader::InputTopology::Points;
    }
}

std::vector<std::uint8_t> FlattenDescriptorSets(std::span<const std::uint8_t> spirv)
{
    constexpr std::uint32_t OpDecorate = 71;
    constexpr std::uint32_t Binding = 33;
    constexpr std::uint32_t DescriptorSet = 34;
    if (spirv.size() % 4 != 0 || spirv.size() < 20)
    {
        throw std::runtime_error("not a SPIR-V module");
    }
    std::vector<std::uint32_t> words(spirv.size() / 4);
    std::memcpy(words.data(), spirv.data(), spirv.size());

    // Where each id's set and binding decorations are.
    std::map<std::uint32_t, std::size_t> sets;
    std::map<std::uint32_t, std::size_t> bindings;
    for (std::size_t at = 5; at < words.size();)
    {
        std::uint32_t count = words[at] >> 16;
        if (count == 0 || at + count > words.size())
        {
            throw std::runtime_error("malformed SPIR-V instruction");
        }
        if ((words[at] & 0xFFFF) == OpDecorate && count == 4)
        {
            if (words[at + 2] == DescriptorSet)
            {
                sets[words[at + 1]] = at + 3;
            }
            else if (words[at + 2] == Binding)
            {
                bindings[words[at + 1]] = at + 3;
            }
        }
        at += count;
    }
    for (const auto& [id, setAt] : sets)
    {
        auto binding = bindings.find(id);
        if (binding == bindings.end())
        {
            throw std::runtime_error("descriptor without a binding");
        }
        words[binding->second] += 64 * words[setAt];
        words[setAt] = 0;
    }
    std::vector<std::uint8_t> bytes(spirv.size());
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

} // namespace KorvaneTest::AsCompute
