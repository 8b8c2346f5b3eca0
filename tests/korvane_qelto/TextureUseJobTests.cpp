// Texture uses a host cannot perform read zero, with a note, and the module
// and the GLSL text stay valid: a guest program that uses one texture
// handle with two shapes (every use shares one declaration), and one that
// samples a type no host has.

#include "CorpusExecutionSupport.h"
#include "TestModules.h"

#include "korvane_qelto/ProgramFiles.h"

#include "support/SpirvTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using korvane_qelto::ProgramFiles;
using KorvaneTest::Execution::TranslateJob;
using KorvaneTest::Execution::Translated;

// The report's notes about texture uses.
std::vector<std::string> TextureNotes(const Translated& translated)
{
    std::vector<std::string> notes;
    for (const auto& note : translated.Report.at("notes"))
    {
        if (note.get<std::string>().starts_with("Texture binding "))
        {
            notes.push_back(note.get<std::string>());
        }
    }
    return notes;
}

TEST(TextureUseJobTest, AHandleUsedWithTwoShapesKeepsTheModuleValid)
{
    // fs_shadow_pcf samples texture handle 0x1A4 as a 2D shadow map nine
    // times; one bit more in the first sample's word (byte 0x1C3 of the
    // file, 0xA0 -> 0xE0) makes that sample a cube map.
    const fs::path original = fs::path(KORVANE_TEST_DATA_DIR) / "maxwell" / "fs_shadow_pcf.bin";
    std::vector<std::uint8_t> program = ProgramFiles::ReadAllBytes(original.string());
    ASSERT_GT(program.size(), 0x1C3u);
    ASSERT_EQ(program[0x1C3], 0xA0);
    program[0x1C3] = 0xE0;
    const fs::path mutated = KorvaneTest::FreshTestFolder() / "two_shapes.bin";
    ProgramFiles::WriteAllBytes(mutated.string(), program);

    const Translated translated = TranslateJob("maxwell", "fs_shadow_pcf", {{"code", mutated.string()}}, true);
    ASSERT_EQ(translated.Error, "");
    EXPECT_EQ(KorvaneTest::ValidateSpirv(translated.Spirv), "");
    EXPECT_EQ(KorvaneTest::ValidateGlsl(translated.Glsl, "frag"), "");

    EXPECT_EQ(TextureNotes(translated), (std::vector<std::string>{"Texture binding 1 is declared as textureCube and used as "
                                                    "texture2D; such uses read zero and write nothing."}));
}

// A GLSL sampler either compares depth or does not, so there a use that
// differs from the declaration in that reads zero too; a module keeps both.
TEST(TextureUseJobTest, AHandleSampledWithAndWithoutComparisonKeepsTheTextValid)
{
    // The same program, with the depth comparison bit of its first sample's
    // word (bit 50, byte 0x1C6 of the file, 0x7C -> 0x78) cleared.
    const fs::path original = fs::path(KORVANE_TEST_DATA_DIR) / "maxwell" / "fs_shadow_pcf.bin";
    std::vector<std::uint8_t> program = ProgramFiles::ReadAllBytes(original.string());
    ASSERT_GT(program.size(), 0x1C6u);
    ASSERT_EQ(program[0x1C6], 0x7C);
    program[0x1C6] = 0x78;
    const fs::path mutated = KorvaneTest::FreshTestFolder() / "with_and_without_comparison.bin";
    ProgramFiles::WriteAllBytes(mutated.string(), program);

    const Translated translated = TranslateJob("maxwell", "fs_shadow_pcf", {{"code", mutated.string()}}, true);
    ASSERT_EQ(translated.Error, "");
    EXPECT_EQ(KorvaneTest::ValidateSpirv(translated.Spirv), "");
    EXPECT_EQ(KorvaneTest::ValidateGlsl(translated.Glsl, "frag"), "") << translated.Glsl;
    for (const std::string& note : TextureNotes(translated))
    {
        ADD_FAILURE() << note;
    }
}

// Programs found by the translation fuzz target, whose undefined encodings
// ask for texture uses neither Vulkan nor GLSL has.
TEST(TextureUseJobTest, ATypeNoHostHasKeepsTheModuleValid)
{
    struct Case
    {
        const char* Program; // in tests/data/regressions
        const char* Job;     // a corpus job of the same stage
        const char* GlslStage;
        std::vector<std::string> Notes;
    };
    const Case cases[] = {
        // A 3D array texture sampled with depth comparison. Its words also
        // interpolate a fragment input, which a tessellation program does
        // not have: both the module and the text read zero for it.
        {"tes_3d_array_shadow.bin", "tes_quad_bezier", "tese",
         {"Texture binding 1 is used as texture3DArray, which no host has; such uses read zero and write nothing."}},
        // A gather from a 3D texture.
        {"cs_gather_3d.bin", "cs_blur_row", "comp",
         {"Texture binding 2 is gathered as texture3D, which no host can do; such uses read zero and write "
          "nothing."}},
        // A level-of-detail query of a 3D texture's handle as a 2D one.
        {"fs_lod_other_shape.bin", "fs_textured", "frag",
         {"Texture binding 4 is used as texture3DArray, which no host has; such uses read zero and write nothing.",
          "Texture binding 2 is declared as texture3D and used as texture2D; such uses read zero and write "
          "nothing."}},
        // A texel fetch from a cube map, beside a 3D texture and a second
        // shape of the cube map's handle.
        {"cs_fetch_cube.bin", "cs_blur_row", "comp",
         {"Texture binding 2 is used as texture3D, which no host has; such uses read zero and write nothing.",
          "Texture binding 3 is fetched from as textureCube, which no host can do; such uses read zero and write "
          "nothing.",
          "Texture binding 3 is declared as textureCube and used as texture3D; such uses read zero and write "
          "nothing."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Program);
        Translated translated;
        ASSERT_EQ(KorvaneTest::Execution::TranslateRegression(c.Program, c.Job, c.GlslStage, translated), "");
        // The texture is declared in the nearest form a host has.
        EXPECT_EQ(translated.Glsl.find("sampler3DArray"), std::string::npos) << translated.Glsl;
        EXPECT_EQ(TextureNotes(translated), c.Notes);
    }
}

// A program found by the translation fuzz target asks a texture declared
// without samples for its sample count: the answer is 1, which the module
// and the text give without asking the host (which answers multisampled
// images only).
TEST(TextureUseJobTest, ATextureWithoutSamplesHasOne)
{
    Translated translated;
    ASSERT_EQ(KorvaneTest::Execution::TranslateRegression("cs_sample_count.bin", "cs_blur_row", "comp", translated),
              "");
    EXPECT_EQ(translated.Glsl.find("textureSamples"), std::string::npos);
}

// A program found by the translation fuzz target: an atomic of "the image's
// format" through a bindless handle read from an input, so through the pool
// array of images. Atomics need a 32-bit integer format, which the pool has
// no image entry to give: the array takes R32Sint, in the module and the
// text. The text's array of 32768 images is beyond the image units of
// glslangValidator's default limits, so it is compiled with them raised.
TEST(TextureUseJobTest, APoolImageAtomicHasAnIntegerFormat)
{
    const fs::path code = fs::path(KORVANE_TEST_DATA_DIR) / "regressions" / "tcs_bindless_atomic.bin";
    const Translated translated = TranslateJob("maxwell", "tcs_quad_passthrough", {{"code", code.string()}}, true);
    ASSERT_EQ(translated.Error, "");
    EXPECT_EQ(KorvaneTest::ValidateSpirv(translated.Spirv), "");
    EXPECT_EQ(KorvaneTest::ValidateGlsl(translated.Glsl, "tesc",
                                        {{"MaxCombinedTextureImageUnits", 65536},
                                         {"MaxImageUnits", 65536},
                                         {"MaxCombinedImageUnitsAndFragmentOutputs", 65536}}),
              "");
    EXPECT_NE(translated.Glsl.find("r32i) uniform iimage2D tcp_i2d_cb0_40000000_r32i[0x8000];"), std::string::npos)
        << translated.Glsl;
    const auto& images = translated.Report.at("images");
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].at("format"), "R32Sint");
}

} // namespace
