// Corpus programs through the translator program: doubles on a host without
// them ("softfloat64"), and the guest's XMAD multiplications as the host's
// own multiply.
#include "CorpusExecutionSupport.h"

#include "korvane_qelto/ProgramFiles.h"

#include "support/SpirvTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

using KorvaneTest::Execution::Translated;
using KorvaneTest::Execution::TranslateJob;

bool Declares(const std::string& disassembly, const std::string& line)
{
    return disassembly.find(line) != std::string::npos;
}

class SoftFloat64CorpusTest : public ::testing::TestWithParam<std::string>
{
};

TEST_P(SoftFloat64CorpusTest, DoublesBecomeFloatsInAValidModule)
{
    const Translated native = TranslateJob("maxwell", GetParam());
    ASSERT_EQ(native.Error, "");
    const std::string nativeText = KorvaneTest::DisassembleSpirv(native.Spirv, false);
    // The program does use doubles where the host has them.
    ASSERT_TRUE(Declares(nativeText, "OpCapability Float64"));

    const std::filesystem::path glsl = std::filesystem::temp_directory_path() /
                                       ("korvane_softfloat64_" + std::to_string(getpid()) + ".glsl");
    const Translated soft =
        TranslateJob("maxwell", GetParam(), {{"softfloat64", true}, {"glsl_out", glsl.string()}});
    ASSERT_EQ(soft.Error, "");
    // The GLSL text has no doubles either and compiles.
    const std::string glslText = korvane_qelto::ProgramFiles::ReadAllText(glsl.string());
    std::filesystem::remove(glsl);
    EXPECT_EQ(glslText.find("double"), std::string::npos) << glslText;
    EXPECT_EQ(glslText.find("dvec"), std::string::npos) << glslText;
    const std::string stage = GetParam().substr(0, 2) == "cs"   ? "comp"
                              : GetParam().substr(0, 2) == "fs" ? "frag"
                                                                : "vert";
    EXPECT_EQ(KorvaneTest::ValidateGlsl(glslText, stage), "") << glslText;
    EXPECT_EQ(KorvaneTest::ValidateSpirv(soft.Spirv), "");
    const std::string text = KorvaneTest::DisassembleSpirv(soft.Spirv, false);
    EXPECT_FALSE(Declares(text, "OpCapability Float64")) << text;
    EXPECT_FALSE(Declares(text, "OpTypeFloat 64")) << text;
    // The double words are converted by the helper functions.
    EXPECT_TRUE(Declares(text, "OpFunctionCall")) << text;
}

INSTANTIATE_TEST_SUITE_P(Maxwell, SoftFloat64CorpusTest,
                         ::testing::Values("cs_fp64_reduce", "fs_fp64_mandelbrot", "vs_fp64_transform"));

// Multiplications of the module whose operands are not 16-bit halves
// (BitwiseAnd with 0xFFFF, or a logical shift right by 16): what the XMAD
// sequences become.
struct Multiplies
{
    int Whole = 0;
    int OfHalves = 0;
};

Multiplies CountMultiplies(const std::string& disassembly)
{
    // %id = OpName %type operands...
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> definitions;
    std::istringstream lines(disassembly);
    std::string text;
    std::vector<std::vector<std::string>> multiplies;
    // Values pass through function variables: variable -> stored values.
    std::map<std::string, std::vector<std::string>> stores;
    while (std::getline(lines, text))
    {
        std::istringstream words(text);
        std::string id, equals, op, type;
        if (!(words >> id))
        {
            continue;
        }
        if (id == "OpStore")
        {
            std::string variable, value;
            if (words >> variable >> value)
            {
                stores[variable].push_back(value);
            }
            continue;
        }
        if (!(words >> equals >> op >> type) || equals != "=" || !op.starts_with("Op"))
        {
            continue;
        }
        std::vector<std::string> list;
        for (std::string operand; words >> operand;)
        {
            list.push_back(operand);
        }
        definitions[id] = {op, list};
        if (op == "OpIMul")
        {
            multiplies.push_back(list);
        }
    }
    // Through loads of variables stored once, bitcasts and copies.
    auto resolve = [&](std::string id)
    {
        for (int step = 0; step < 16; step++)
        {
            auto found = definitions.find(id);
            if (found == definitions.end() || found->second.second.empty())
            {
                break;
            }
            const auto& [op, operands] = found->second;
            auto stored = stores.find(operands[0]);
            if (op == "OpLoad" && stored != stores.end() && stored->second.size() == 1)
            {
                id = stored->second[0];
            }
            else if (op == "OpBitcast" || op == "OpCopyObject")
            {
                id = operands[0];
            }
            else
            {
                break;
            }
        }
        return id;
    };
    auto isHalf = [&](const std::string& value)
    {
        auto found = definitions.find(resolve(value));
        if (found == definitions.end() || found->second.second.size() != 2)
        {
            return false;
        }
        const auto& [op, operands] = found->second;
        auto constant = definitions.find(resolve(operands[1]));
        const bool constant16 = constant != definitions.end() && constant->second.first == "OpConstant" &&
                                constant->second.second.size() == 1;
        const std::string number = constant16 ? constant->second.second[0] : "";
        return (op == "OpBitwiseAnd" && number == "65535") || (op == "OpShiftRightLogical" && number == "16");
    };
    Multiplies result;
    for (const auto& operands : multiplies)
    {
        if (operands.size() == 2 && (isHalf(operands[0]) || isHalf(operands[1])))
        {
            result.OfHalves++;
        }
        else
        {
            result.Whole++;
        }
    }
    return result;
}

struct XmadProgram
{
    const char* Name;
    // Multiplications of whole values: each XMAD sequence is one, besides
    // the program's own.
    int Multiplications;
    // Multiplications of 16-bit halves left.
    int OfHalves = 0;
};

class XmadCorpusTest : public ::testing::TestWithParam<XmadProgram>
{
};

TEST_P(XmadCorpusTest, XmadSequencesBecomeOneMultiply)
{
    const Translated translated = TranslateJob("maxwell", GetParam().Name);
    ASSERT_EQ(translated.Error, "");
    EXPECT_EQ(KorvaneTest::ValidateSpirv(translated.Spirv), "");
    const std::string text = KorvaneTest::DisassembleSpirv(translated.Spirv, false);
    const Multiplies multiplies = CountMultiplies(text);
    EXPECT_EQ(multiplies.OfHalves, GetParam().OfHalves);
    EXPECT_EQ(multiplies.Whole, GetParam().Multiplications);
}

void PrintTo(const XmadProgram& program, std::ostream* out)
{
    *out << program.Name;
}

INSTANTIATE_TEST_SUITE_P(Maxwell, XmadCorpusTest,
                         ::testing::Values(
                             // Its three sequences are each guarded by a
                             // predicate. The middle XMAD of the last one
                             // stays besides the multiply: its register
                             // reaches the store through phis that the
                             // predicate makes dead, which SSA cannot see.
                             XmadProgram{"cs_matmul_tiled", 3, 1}, XmadProgram{"cs_bit_ops", 2},
                             XmadProgram{"cs_image_formats", 3}, XmadProgram{"cs_particle_update", 4},
                             XmadProgram{"fs_interp_modes", 1}, XmadProgram{"gs_cube_layers", 0},
                             XmadProgram{"gs_normal_lines", 0}, XmadProgram{"gs_point_sprite", 0},
                             XmadProgram{"gs_wireframe", 0}, XmadProgram{"tcs_isoline", 2},
                             XmadProgram{"tcs_quad_passthrough", 1}, XmadProgram{"tcs_tri_edge_lod", 1},
                             XmadProgram{"tes_isoline_curve", 4}, XmadProgram{"tes_quad_bezier", 16},
                             XmadProgram{"tes_tri_displace", 3}, XmadProgram{"vs_instanced_ssbo", 4},
                             XmadProgram{"vs_layer_viewport", 1}),
                         [](const ::testing::TestParamInfo<XmadProgram>& info)
                         { return std::string(info.param.Name); });

} // namespace
