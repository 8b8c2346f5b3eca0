// A guest program that uses one texture handle with two shapes: every use
// shares one declaration, so the uses of the other shape read zero, with a
// note, and the module and the GLSL text stay valid.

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

    std::vector<std::string> shapeNotes;
    for (const auto& note : translated.Report.at("notes"))
    {
        if (note.get<std::string>().starts_with("Texture binding "))
        {
            shapeNotes.push_back(note.get<std::string>());
        }
    }
    EXPECT_EQ(shapeNotes, (std::vector<std::string>{"Texture binding 1 is declared as textureCube and used as "
                                                    "texture2D; such uses read zero and write nothing."}));
}

} // namespace
