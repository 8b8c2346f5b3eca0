/*
 * Translates whole shader programs to SPIR-V and to GLSL and hands each result to its validator. A
 * case supplies header words, or memory sizes set on the fake accessor; these join a short piece
 * of guest code that touches local memory, and TranslateAndValidate decodes, translates and checks
 * the result. The GLSL text goes back to the test, which looks in it for array declarations of the
 * expected length. SPIR-V modules are validated but not searched for sizes.
 */
#include "../Instructions/AttributeWords.h"
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/OutputTopology.h"
#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace KorvaneTest;
using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using Quelmar::Graphics::Shader::Decoders::InstEmitter;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

namespace
{

// 32-bit local and shared accesses at a byte offset from R1.
std::uint64_t LocalWord(InstEmitter form, std::uint32_t rd, std::int32_t offset)
{
    return Encode(form).Rd(rd).Ra(1).SignedBits(20, 24, offset).Bits(48, 3, 4);
}

// Both tests begin their programs with these two accesses, so that local memory is in use. The
// load's offset is 15 bytes below the top of the signed 24-bit offset field and, taken by itself,
// far beyond an array of 32 words.
const std::vector<std::uint64_t> MemoryCode = {LocalWord(&InstEmit::Stl, 2, 0x100),
                                               LocalWord(&InstEmit::Ldl, 3, 0x7FFFF0)};

const char* GlslStage(ShaderStage stage)
{
    // Indexed by the enum's numeric value without a range check, so the order has to follow
    // ShaderStage: Geometry is 4 and gives "geom".
    const char* names[] = {"comp", "vert", "tesc", "tese", "geom", "frag"};
    return names[static_cast<int>(stage)];
}

// The program translated for one target (a module for Vulkan, a text for
// OpenGL) and checked by its validator. Returns the GLSL text (empty for
// SPIR-V).
std::string TranslateAndValidate(FakeGpuAccessor& accessor, TargetLanguage language, TranslationFlags flags,
                                 const std::string& name)
{
    const std::int32_t graphicsApi = language == TargetLanguage::Glsl ? 0 : 1;
    auto context = Translator::DecodeShader(0, accessor, TranslationOptions{language, graphicsApi, flags});
    // Taken from the decoded program, not from the caller, so the GLSL validator is told the stage
    // the translator settled on.
    const ShaderStage stage = context->Definitions.Stage;
    ShaderProgram result = context->Translate(false);
    if (language == TargetLanguage::Spirv)
    {
        EXPECT_TRUE(result.BinaryCode.has_value()) << name;
        // The expectation above doesn't stop the function, so the optional is tested again before
        // it is read.
        if (result.BinaryCode)
        {
            EXPECT_EQ(ValidateSpirv(*result.BinaryCode), "") << name;
        }
        return "";
    }
    EXPECT_TRUE(result.Code.has_value()) << name;
    std::string text = result.Code.value_or("");
    EXPECT_EQ(ValidateGlsl(text, GlslStage(stage)), "") << name << "\n" << text;
    return text;
}

struct HeaderCase
{
    // Becomes part of the test's name, so each case needs its own, made of characters GoogleTest
    // accepts there.
    const char* Name;
    // Pairs of word index and value. The index must lie in 0 to 19, and a word that is not listed
    // stays 0.
    std::vector<std::pair<int, std::uint32_t>> Words;
    // Words of the declared local memory.
    std::int64_t LocalMemoryWords;
    // Instructions after the local memory accesses.
    std::vector<std::uint64_t> MoreCode = {};
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// bytes.
void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.Name;
}

class ShaderHeaderProgramTest : public ::testing::TestWithParam<HeaderCase>
{
};

// Header fields at the ends of their ranges make modules and texts the
// validators take. The local memory is the sum of its three sizes (the
// call stack counting 1/32) in words, however large.
TEST_P(ShaderHeaderProgramTest, FieldsAtTheirLimitsTranslateForBothTargets)
{
    const HeaderCase& c = GetParam();
    std::uint32_t header[20] = {};
    for (auto [index, value] : c.Words)
    {
        header[index] = value;
    }
    for (TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
    {
        FakeGpuAccessor accessor;
        std::vector<std::uint64_t> code = MemoryCode;
        code.insert(code.end(), c.MoreCode.begin(), c.MoreCode.end());
        accessor.SetCodeWords(GraphicsProgramWords(header, code));
        std::string text = TranslateAndValidate(accessor, language, TranslationFlags::None, c.Name);
        if (language == TargetLanguage::Glsl)
        {
            // The closing bracket is part of the search, so a length of 320 can't pass for 32.
            EXPECT_NE(text.find("uint local_memory[" + std::to_string(c.LocalMemoryWords) + "];"),
                      std::string::npos)
                << text;
        }
    }
}

constexpr std::uint32_t Stage(ShaderStage stage)
{
    return static_cast<std::uint32_t>(stage) << 10;
}

// In the first case 2 * 16777215 + 16777215 / 32 = 34078717 bytes round up to 8519680 words. Cases
// that leave the three sizes at 0 expect 32 words, which is 128 bytes. In the fragment case word 1
// gives 7 bytes, hence 2 words, and 0xFFFFC000 fills word 0 above the stage field without touching
// it.
INSTANTIATE_TEST_SUITE_P(
    Headers, ShaderHeaderProgramTest,
    ::testing::Values(
        HeaderCase{"LargestLocalMemory",
                   {{0, Stage(ShaderStage::Vertex)}, {1, 0xFFFFFFFF}, {2, 0xFFFFFF}, {3, 0xFFFFFF}},
                   (2 * std::int64_t{0xFFFFFF} + 0xFFFFFF / 32 + 3) / 4},
        HeaderCase{"GeometryWithoutInvocationsOrVertices",
                   {{0, Stage(ShaderStage::Geometry)}, {3, 1u << 24}},
                   32},
        HeaderCase{"PassthroughGeometryAtTheFieldLimits",
                   {{0, Stage(ShaderStage::Geometry) | 1u << 24}, {2, 0xFFu << 24}, {3, 6u << 24}, {4, 0xFFF}},
                   32},
        // The vertex outputs a passthrough program writes are outputs, not
        // the passed-through inputs of the same names.
        HeaderCase{"PassthroughGeometryWritingTheVertexOutputs",
                   {{0, Stage(ShaderStage::Geometry) | 1u << 24}, {2, 1u << 24}, {3, 7u << 24}, {4, 3}},
                   32,
                   {KorvaneTest::AttributeWords::Ald(4, 0x70, 4, 1), KorvaneTest::AttributeWords::Ast(4, 0x70, 4),
                    KorvaneTest::AttributeWords::Ast(2, 0x6C), KorvaneTest::AttributeWords::Ast(3, 0x2C0),
                    KorvaneTest::AttributeWords::Ast(3, 0x64)}},
        HeaderCase{"ControlWithoutOutputVertices", {{0, Stage(ShaderStage::TessellationControl)}}, 32},
        HeaderCase{"FragmentWithEveryInputAndTarget",
                   {{0, Stage(ShaderStage::Fragment) | 0xFFFFC000},
                    {1, 7},
                    {6, 0xFFFFFFFF},
                    {7, 0x55AA55AA},
                    {13, 0xFFFFFFFF},
                    {18, 0xFFFFFFFF},
                    {19, 3}},
                   2}),
    [](const auto& info) { return std::string(info.param.Name); });

// The compute sizes come from the accessor as any 32-bit value: the largest
// rounds up to words without overflow, and those of 0 or less take the
// defaults (128 bytes of local memory, 4096 of shared memory).
TEST(ComputeMemorySizeTest, AnySizeFromTheAccessorTranslates)
{
    struct Case
    {
        std::int32_t Size;
        std::int64_t LocalWords;
        std::int64_t SharedWords;
    };
    // Rounding up as (size + 3) / 4 takes the largest size to 0x80000002, past the signed 32-bit
    // range, before the division gives 0x20000000. The smallest size falls back to 128 / 4 = 32
    // and 4096 / 4 = 1024 words.
    const Case cases[] = {
        {std::numeric_limits<std::int32_t>::max(), 0x20000000, 0x20000000},
        {std::numeric_limits<std::int32_t>::min(), 32, 1024},
        {5, 2, 2},
    };
    for (const Case& c : cases)
    {
        for (TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
        {
            FakeGpuAccessor accessor;
            accessor.LocalMemorySize = c.Size;
            accessor.SharedMemorySize = c.Size;
            std::vector<std::uint64_t> code = MemoryCode;
            // MemoryCode touches local memory only; this store adds the shared access whose array
            // is searched for below.
            code.push_back(LocalWord(&InstEmit::Sts, 3, 0x10));
            accessor.SetCodeWords(StageProgramWords(ShaderStage::Compute, code));
            const std::string name = std::to_string(c.Size);
            std::string text = TranslateAndValidate(accessor, language, TranslationFlags::Compute, name);
            if (language == TargetLanguage::Glsl)
            {
                EXPECT_NE(text.find("uint local_memory[" + std::to_string(c.LocalWords) + "];"), std::string::npos)
                    << name << "\n"
                    << text;
                EXPECT_NE(text.find("shared uint shared_memory[" + std::to_string(c.SharedWords) + "];"),
                          std::string::npos)
                    << name << "\n"
                    << text;
            }
        }
    }
}

} // namespace
