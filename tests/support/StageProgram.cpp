#include "StageProgram.h"

#include "EmitterHarness.h"

#include "Quelmar.Graphics.Shader/OutputTopology.h"

namespace KorvaneTest
{

using Quelmar::Graphics::Shader::OutputTopology;
using Quelmar::Graphics::Shader::ShaderStage;

std::vector<std::uint64_t> StageProgramWords(ShaderStage stage, const std::vector<std::uint64_t>& code)
{
    std::vector<std::uint64_t> words;
    if (stage != ShaderStage::Compute)
    {
        std::uint32_t header[20] = {};
        header[0] = static_cast<std::uint32_t>(stage) << 10;
        header[2] = 4u << 24;
        header[3] = static_cast<std::uint32_t>(OutputTopology::TriangleStrip) << 24;
        header[4] = 3;
        header[18] = stage == ShaderStage::Fragment ? 0xFF : 0;
        for (int i = 0; i < 20; i += 2)
        {
            words.push_back(header[i] | static_cast<std::uint64_t>(header[i + 1]) << 32);
        }
    }
    std::vector<std::uint64_t> instructions = code;
    instructions.push_back(EmitterHarness::ExitWord());
    for (std::uint64_t word : EmitterHarness::Layout(instructions))
    {
        words.push_back(word);
    }
    return words;
}

} // namespace KorvaneTest
