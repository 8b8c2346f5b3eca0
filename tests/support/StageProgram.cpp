/*
 * Builds whole guest programs for tests from bare instruction words. StageProgramWords lays out
 * compute code directly and gives other stages a generated header, then passes both to
 * GraphicsProgramWords, which packs the header ahead of the laid-out code.
 */
#include "StageProgram.h"

#include "EmitterHarness.h"

#include "Quelmar.Graphics.Shader/OutputTopology.h"

namespace KorvaneTest
{

using Quelmar::Graphics::Shader::OutputTopology;
using Quelmar::Graphics::Shader::ShaderStage;

std::vector<std::uint64_t> GraphicsProgramWords(std::span<const std::uint32_t, 20> header,
                                                std::span<const std::uint64_t> code)
{
    std::vector<std::uint64_t> words;
    for (std::size_t i = 0; i < header.size(); i += 2)
    {
        // The lower-numbered word fills the low half: 1 followed by 2 gives 0x200000002 minus 1,
        // that is 0x200000001. Widening comes before the shift, as shifting 32 bits by 32 is
        // undefined.
        words.push_back(header[i] | static_cast<std::uint64_t>(header[i + 1]) << 32);
    }
    std::vector<std::uint64_t> instructions(code.begin(), code.end());
    instructions.push_back(EmitterHarness::ExitWord());
    for (std::uint64_t word : EmitterHarness::Layout(instructions))
    {
        words.push_back(word);
    }
    return words;
}

std::vector<std::uint64_t> StageProgramWords(ShaderStage stage, const std::vector<std::uint64_t>& code)
{
    if (stage == ShaderStage::Compute)
    {
        std::vector<std::uint64_t> instructions = code;
        instructions.push_back(EmitterHarness::ExitWord());
        return EmitterHarness::Layout(instructions);
    }
    // Graphics stages share this header; only words 0 and 18 depend on the stage.
    std::uint32_t header[20] = {};
    header[0] = static_cast<std::uint32_t>(stage) << 10;
    header[2] = 4u << 24;
    header[3] = static_cast<std::uint32_t>(OutputTopology::TriangleStrip) << 24;
    header[4] = 3;
    header[18] = stage == ShaderStage::Fragment ? 0xFF : 0;
    return GraphicsProgramWords(header, code);
}

} // namespace KorvaneTest
