#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using Instructions::InstEmit;

// A fragment program that reads one special register into R0 and writes R0
// (with R1-R3 from constant buffer 3) to colour target 0.
std::vector<std::uint64_t> SpecialRegisterProgram(std::uint32_t sreg)
{
    std::uint32_t header[20] = {};
    header[0] = static_cast<std::uint32_t>(ShaderStage::Fragment) << 10;
    header[18] = 0xF;
    std::vector<std::uint64_t> code;
    for (std::uint32_t r = 1; r < 4; r++)
    {
        code.push_back(Encode(&InstEmit::MovC).Rd(r).Cbuf(3, r));
    }
    code.push_back(Encode(&InstEmit::S2r).Rd(0).Bits(20, 8, sreg));
    return GraphicsProgramWords(header, code);
}

// The GLSL text of the program on a host with the given subgroup size;
// empty when the compiler takes it.
std::string TranslateToGlsl(std::uint32_t sreg, std::int32_t subgroupSize)
{
    FakeGpuAccessor accessor;
    accessor.SubgroupSize = subgroupSize;
    accessor.SetCodeWords(SpecialRegisterProgram(sreg));
    try
    {
        auto context = Translator::DecodeShader(
            0, accessor, TranslationOptions{TargetLanguage::Glsl, 1, TranslationFlags::None});
        ShaderProgram program = context->Translate(false);
        return program.Code.has_value() ? ValidateGlsl(*program.Code, "frag") : "no text";
    }
    catch (const Quelmar::Common::Exception& e)
    {
        return std::string("exception ") + e.KindName() + ": " + e.Message();
    }
}

// On hosts whose subgroups are wider than the guest's warp, the lane id is
// masked and each lane mask picks its 32-lane word with selects on the lane
// id: the text compiles for two and four words.
TEST(MoveModuleTest, LaneIdAndMasksOnWideSubgroupsGiveGlslThatCompiles)
{
    for (std::uint32_t sreg : {0u, 56u, 57u, 58u, 59u, 60u})
    {
        for (std::int32_t subgroupSize : {64, 128})
        {
            EXPECT_EQ(TranslateToGlsl(sreg, subgroupSize), "") << "SReg " << sreg << " subgroup " << subgroupSize;
        }
    }
}

} // namespace
