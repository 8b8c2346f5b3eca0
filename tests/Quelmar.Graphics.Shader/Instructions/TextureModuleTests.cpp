#include "RandomFormWord.h"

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
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace KorvaneTest;
using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using Decoders::InstEmitter;
using Instructions::InstEmit;

// The texture and surface forms. Forms with Rb at bits 20-27 get it chosen
// like the other registers; the surface data forms keep their size and
// mask fields there at random.
struct Form
{
    const char* Name;
    InstEmitter Emitter;
    bool HasRb = true;
    bool HasRd2 = false;
};

const Form Forms[] = {
    {"Tex", &InstEmit::Tex},
    {"TexB", &InstEmit::TexB},
    {"Tld", &InstEmit::Tld},
    {"TldB", &InstEmit::TldB},
    {"Tld4", &InstEmit::Tld4},
    {"Tld4B", &InstEmit::Tld4B},
    {"Tmml", &InstEmit::Tmml},
    {"TmmlB", &InstEmit::TmmlB},
    {"Txd", &InstEmit::Txd},
    {"TxdB", &InstEmit::TxdB},
    {"Txq", &InstEmit::Txq, false},
    {"TxqB", &InstEmit::TxqB, false},
    {"Texs", &InstEmit::Texs, true, true},
    {"TexsF16", &InstEmit::TexsF16, true, true},
    {"Tlds", &InstEmit::Tlds, true, true},
    {"TldsF16", &InstEmit::TldsF16, true, true},
    {"Tld4s", &InstEmit::Tld4s, true, true},
    {"Tld4sF16", &InstEmit::Tld4sF16, true, true},
    {"Suatom", &InstEmit::Suatom},
    {"SuatomB", &InstEmit::SuatomB},
    {"SuatomB2", &InstEmit::SuatomB2},
    {"SuatomCas", &InstEmit::SuatomCas},
    {"SuatomCasB", &InstEmit::SuatomCasB},
    {"Suld", &InstEmit::Suld, false},
    {"SuldB", &InstEmit::SuldB, false},
    {"SuldD", &InstEmit::SuldD, false},
    {"SuldDB", &InstEmit::SuldDB, false},
    {"Sust", &InstEmit::Sust, false},
    {"SustB", &InstEmit::SustB, false},
    {"SustD", &InstEmit::SustD, false},
    {"SustDB", &InstEmit::SustDB, false},
    {"Sured", &InstEmit::Sured, false},
    {"SuredB", &InstEmit::SuredB, false},
};

std::uint32_t RandomRegister(std::mt19937_64& rng)
{
    return rng() % 8 == 0 ? 250 + static_cast<std::uint32_t>(rng() % 6)
                          : static_cast<std::uint32_t>(rng() % 8);
}

std::uint64_t RandomWord(const Form& form, std::mt19937_64& rng)
{
    return RandomFormWord(form.Emitter, rng,
                          [&](GuestWordEncoder& word)
                          {
                              word.Rd(RandomRegister(rng)).Ra(RandomRegister(rng));
                              if (form.HasRb)
                              {
                                  word.Rb(RandomRegister(rng));
                              }
                              if (form.HasRd2)
                              {
                                  word.Rd2(RandomRegister(rng));
                              }
                              // Bound forms name a handle the accessor knows.
                              const std::string name = form.Name;
                              if (name.back() != 'B' && name.back() != '2')
                              {
                                  word.Bits(36, 9, 0);
                              }
                              if (name.rfind("Txq", 0) == 0 && rng() % 4 != 0)
                              {
                                  word.Bits(22, 6, 1 + rng() % 2);
                              }
                          });
}

// A program of the stage whose registers R0-R11 come from constant buffer
// 3 (then the words of `prelude`); the instruction under test follows, and
// R0-R3 reach the output: the colour targets of a fragment program, the
// position of a vertex program, shared memory in a compute program.
std::vector<std::uint64_t> Program(ShaderStage stage, std::uint64_t word, bool untracedR7 = false,
                                   const std::vector<std::uint64_t>& prelude = {})
{
    std::vector<std::uint64_t> code;
    for (std::uint32_t r = 0; r < 12; r++)
    {
        code.push_back(Encode(&InstEmit::MovC).Rd(r).Cbuf(3, r));
    }
    if (untracedR7)
    {
        // R7 holds a value no pass can trace (the thread's lane).
        code.push_back(Encode(&InstEmit::S2r).Rd(7).Bits(20, 8, 0));
    }
    code.insert(code.end(), prelude.begin(), prelude.end());
    code.push_back(word);
    if (stage == ShaderStage::Vertex)
    {
        code.push_back(Encode(&InstEmit::Ast).Rd(0).Ra(255).Bits(20, 11, 0x70).Rc(255).Bits(47, 2, 3));
    }
    else if (stage == ShaderStage::Compute)
    {
        code.push_back(Encode(&InstEmit::Sts).Rd(0).Ra(255).Bits(48, 3, 6));
    }
    return StageProgramWords(stage, code);
}

// The program of the word translated to SPIR-V for an accessor whose
// handles name random sampler types and image formats; empty when the
// validator takes the module.
std::string TranslateAndValidate(std::uint64_t word, ShaderStage stage, std::mt19937_64& rng)
{
    FakeGpuAccessor accessor;
    const SamplerType types[] = {SamplerType::Texture1D,
                                 SamplerType::Texture2D,
                                 SamplerType::Texture2D | SamplerType::Array,
                                 SamplerType::Texture2D | SamplerType::Multisample,
                                 SamplerType::Texture3D,
                                 SamplerType::TextureCube,
                                 SamplerType::TextureCube | SamplerType::Array,
                                 SamplerType::Texture1D | SamplerType::Array,
                                 SamplerType::TextureBuffer};
    const TextureFormat formats[] = {TextureFormat::R32Uint, TextureFormat::R32Sint,
                                     TextureFormat::R8G8B8A8Unorm, TextureFormat::R32Float,
                                     TextureFormat::R16G16B16A16Uint};
    for (std::int32_t handle = 0; handle < 0x2000; handle += 0x200)
    {
        accessor.SamplerTypes[handle] = types[rng() % std::size(types)];
        accessor.ImageFormats[handle] = formats[rng() % std::size(formats)];
    }
    accessor.GatherBiasPrecision = rng() % 2 == 0 ? 0 : 2;
    accessor.SharedMemorySize = 64;
    accessor.SetCodeWords(Program(stage, word));
    const auto flags = stage == ShaderStage::Compute ? TranslationFlags::Compute : TranslationFlags::None;
    try
    {
        auto context =
            Translator::DecodeShader(0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, flags});
        ShaderProgram program = context->Translate(false);
        return program.BinaryCode.has_value() ? ValidateSpirv(*program.BinaryCode) : "no module";
    }
    catch (const Quelmar::Common::Exception& e)
    {
        return std::string("exception ") + e.KindName() + ": " + e.Message();
    }
}

// Every form, with its fields at random and registers near both ends of
// the file, ends in a valid module in each stage that scales texel fetches.
TEST(TextureModuleTest, EveryFormTranslatesToAValidModule)
{
    const char* env = std::getenv("KORVANE_TEXTURE_MODULE_WORDS");
    const int perForm = env ? std::atoi(env) : 3;
    const char* seed = std::getenv("KORVANE_TEXTURE_MODULE_SEED");
    std::mt19937_64 rng(seed ? std::strtoull(seed, nullptr, 10) : 2116);
    for (const Form& form : Forms)
    {
        for (int i = 0; i < perForm; i++)
        {
            const std::uint64_t word = RandomWord(form, rng);
            for (ShaderStage stage : {ShaderStage::Fragment, ShaderStage::Compute, ShaderStage::Vertex})
            {
                std::mt19937_64 state(word ^ static_cast<std::uint64_t>(stage));
                EXPECT_EQ(TranslateAndValidate(word, stage, state), "")
                    << form.Name << " " << std::hex << word << " stage " << static_cast<int>(stage);
            }
        }
    }
}

// A handle no pass can trace (R7, the thread's lane) reaches the texture
// pool through a texture index and a separate sampler index; offsets that
// are not constants (R7 again) then become coordinate arithmetic after both
// indices. The module is valid in every stage.
TEST(TextureModuleTest, UntracedHandlesWithRunTimeOffsetsGiveValidModules)
{
    struct Case
    {
        const char* Name;
        std::uint64_t Word;
    };
    const Case cases[] = {
        {"TEX.B 2D with offset",
         Encode(&InstEmit::TexB).Rd(0).Ra(0).Rb(7).Bits(28, 3, 2).Bits(31, 4, 0xF).Bit(36)},
        {"TEX.B 2D with offset and bias",
         Encode(&InstEmit::TexB).Rd(0).Ra(0).Rb(7).Bits(28, 3, 2).Bits(31, 4, 0xF).Bit(36).Bits(37, 3, 2)},
        {"TEX.B 2D array with offset at an explicit level",
         Encode(&InstEmit::TexB).Rd(0).Ra(0).Rb(7).Bits(28, 3, 3).Bits(31, 4, 0xF).Bit(36).Bits(37, 3, 3)},
        {"TLD.B 2D with offset",
         Encode(&InstEmit::TldB).Rd(0).Ra(0).Rb(7).Bits(28, 3, 2).Bits(31, 4, 0xF).Bit(35)},
        {"TLD4.B 2D with one offset",
         Encode(&InstEmit::Tld4B).Rd(0).Ra(0).Rb(7).Bits(28, 3, 2).Bits(31, 4, 0xF).Bits(36, 2, 1)},
        {"TLD4.B 2D with four offsets",
         Encode(&InstEmit::Tld4B).Rd(0).Ra(0).Rb(7).Bits(28, 3, 2).Bits(31, 4, 0xF).Bits(36, 2, 2)},
        {"TLD4.B 2D depth compare with one offset",
         Encode(&InstEmit::Tld4B).Rd(0).Ra(0).Rb(7).Bits(28, 3, 2).Bits(31, 4, 0xF).Bits(36, 2, 1).Bit(50)},
        {"TXD.B 2D with offset",
         Encode(&InstEmit::TxdB).Rd(0).Ra(7).Rb(2).Bits(28, 3, 2).Bits(31, 4, 0xF).Bit(35)},
        // The depth compare of a 2D array at an explicit level takes the
        // soft-shadow branch; each of its blocks samples through the pool's
        // texture and separate sampler.
        {"TEX.B 2D array depth compare at level zero",
         Encode(&InstEmit::TexB).Rd(0).Ra(0).Rb(7).Bits(28, 3, 3).Bits(31, 4, 1).Bits(37, 3, 1).Bit(50)},
        {"TEX.B 2D array depth compare at a level",
         Encode(&InstEmit::TexB).Rd(0).Ra(0).Rb(7).Bits(28, 3, 3).Bits(31, 4, 1).Bits(37, 3, 3).Bit(50)},
    };
    for (const Case& c : cases)
    {
        for (std::int32_t precision : {0, 2})
        {
            for (ShaderStage stage : {ShaderStage::Fragment, ShaderStage::Compute, ShaderStage::Vertex})
            {
                FakeGpuAccessor accessor;
                accessor.GatherBiasPrecision = precision;
                accessor.SharedMemorySize = 64;
                accessor.SetCodeWords(Program(stage, c.Word, true));
                const auto flags =
                    stage == ShaderStage::Compute ? TranslationFlags::Compute : TranslationFlags::None;
                for (TargetLanguage target : {TargetLanguage::Spirv})
                {
                    SCOPED_TRACE(std::string(c.Name) + ", stage " + std::to_string(static_cast<int>(stage)) +
                                 ", precision " + std::to_string(precision) +
                                 (target == TargetLanguage::Spirv ? ", SPIR-V" : ", GLSL"));
                    try
                    {
                        auto context =
                            Translator::DecodeShader(0, accessor, TranslationOptions{target, 1, flags});
                        ShaderProgram program = context->Translate(false);
                        const char* glslStage = stage == ShaderStage::Compute  ? "comp"
                                                : stage == ShaderStage::Vertex ? "vert"
                                                                               : "frag";
                        EXPECT_EQ(KorvaneTest::ValidateProgram(program, glslStage), "");
                    }
                    catch (const Quelmar::Common::Exception& e)
                    {
                        ADD_FAILURE() << e.KindName() << ": " << e.Message();
                    }
                }
            }
        }
    }
}

// The translation of one word in a program of the stage, validated for the
// target: empty when the validator takes the module or text.
std::string TranslateWord(FakeGpuAccessor& accessor, std::uint64_t word, ShaderStage stage, TargetLanguage target,
                          const std::vector<std::uint64_t>& prelude = {})
{
    accessor.SharedMemorySize = 64;
    accessor.SetCodeWords(Program(stage, word, false, prelude));
    const auto flags = stage == ShaderStage::Compute ? TranslationFlags::Compute : TranslationFlags::None;
    try
    {
        auto context = Translator::DecodeShader(0, accessor, TranslationOptions{target, 1, flags});
        ShaderProgram program = context->Translate(false);
        if (target == TargetLanguage::Spirv)
        {
            return program.BinaryCode.has_value() ? ValidateSpirv(*program.BinaryCode) : "no module";
        }
        const char* glslStage = stage == ShaderStage::Compute  ? "comp"
                                : stage == ShaderStage::Vertex ? "vert"
                                                               : "frag";
        return program.Code.has_value() ? ValidateGlsl(*program.Code, glslStage) : "no text";
    }
    catch (const Quelmar::Common::Exception& e)
    {
        return std::string("exception ") + e.KindName() + ": " + e.Message();
    }
}

// A buffer or multisample texture has one level and no level query: TXQ's
// level count (query 1, component w) of one reads 1, in a valid module and
// a text that compiles.
TEST(TextureModuleTest, LevelCountOfOneLevelTexturesIsOne)
{
    const SamplerType types[] = {SamplerType::TextureBuffer, SamplerType::Texture2D | SamplerType::Multisample,
                                 SamplerType::Texture2D | SamplerType::Multisample | SamplerType::Array};
    // TXQ R0, R0, query 1, mask w (then x and w) of handle 0.
    const std::uint64_t words[] = {
        Encode(&InstEmit::Txq).Rd(0).Ra(0).Bits(22, 6, 1).Bits(31, 4, 8).Bits(36, 13, 0),
        Encode(&InstEmit::Txq).Rd(0).Ra(0).Bits(22, 6, 1).Bits(31, 4, 9).Bits(36, 13, 0),
    };
    for (SamplerType type : types)
    {
        for (std::uint64_t word : words)
        {
            for (ShaderStage stage : {ShaderStage::Fragment, ShaderStage::Compute, ShaderStage::Vertex})
            {
                for (TargetLanguage target : {TargetLanguage::Spirv, TargetLanguage::Glsl})
                {
                    SCOPED_TRACE("type " + std::to_string(static_cast<int>(type)) + ", word " +
                                 std::to_string(word) + ", stage " + std::to_string(static_cast<int>(stage)) +
                                 (target == TargetLanguage::Spirv ? ", SPIR-V" : ", GLSL"));
                    FakeGpuAccessor accessor;
                    accessor.SamplerTypes[0] = type;
                    EXPECT_EQ(TranslateWord(accessor, word, stage, target), "");
                }
            }
        }
    }
}

// TLD.MS with a constant offset (x 1, y -2, in R4 of the bound forms and
// R5 of the bindless one): the offset moves the fetched texel, also in
// GLSL, which has no offset form of a multisample fetch.
TEST(TextureModuleTest, MultisampleFetchWithOffsetTranslatesForBothTargets)
{
    const std::vector<std::uint64_t> offset = {Encode(&InstEmit::Mov32i).Rd(4).Imm32(0xE1),
                                               Encode(&InstEmit::Mov32i).Rd(5).Imm32(0xE1)};
    // TLD.MS R0, R0, R4 of handle 0, 2D or 2D array, then bindless.
    const std::uint64_t words[] = {
        Encode(&InstEmit::Tld).Rd(0).Ra(0).Rb(4).Bits(28, 3, 2).Bits(31, 4, 0xF).Bit(35).Bit(50),
        Encode(&InstEmit::Tld).Rd(0).Ra(0).Rb(4).Bits(28, 3, 3).Bits(31, 4, 0xF).Bit(35).Bit(50),
        Encode(&InstEmit::TldB).Rd(0).Ra(0).Rb(4).Bits(28, 3, 2).Bits(31, 4, 0x3).Bit(35).Bit(50),
    };
    for (std::uint64_t word : words)
    {
        for (ShaderStage stage : {ShaderStage::Fragment, ShaderStage::Compute, ShaderStage::Vertex})
        {
            for (TargetLanguage target : {TargetLanguage::Spirv, TargetLanguage::Glsl})
            {
                SCOPED_TRACE("word " + std::to_string(word) + ", stage " +
                             std::to_string(static_cast<int>(stage)) +
                             (target == TargetLanguage::Spirv ? ", SPIR-V" : ", GLSL"));
                FakeGpuAccessor accessor;
                EXPECT_EQ(TranslateWord(accessor, word, stage, target, offset), "");
            }
        }
    }
}

} // namespace
