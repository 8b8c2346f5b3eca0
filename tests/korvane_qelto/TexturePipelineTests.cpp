// Texture and image instructions through the whole translation: every
// module validates, reaches the back end's instruction for the form, and
// builds a pipeline on the CPU Vulkan driver with the layout it declares.
#include "TestModules.h"
#include "TextureFormWords.h"
#include "DriverTestSuite.h"
#include "VulkanPipelineHarness.h"

#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using KorvaneTest::Encode;
using KorvaneTest::GuestWordEncoder;
using KorvaneTest::VulkanPipelineHarness;
using Quelmar::Graphics::Shader::Decoders::InstEmitter;
using Quelmar::Graphics::Shader::Instructions::InstEmit;
using S = SamplerType;
using Words = std::vector<std::uint64_t>;
using namespace KorvaneTest::TextureForms;

// Packed offsets: 4-bit fields (x = 1, y = -2) and 6-bit bytes for gathers.
const Words Offsets = {Mov32i(4, 0x00000E1), Mov32i(5, 0x00000E1), Mov32i(6, 0x3F01FE01),
                       Mov32i(7, 0x023E0201)};

// The same offsets read from constant buffer 2: values the translation
// cannot know, which the texture pass turns into coordinate arithmetic.
const Words RegisterOffsets = {Encode(&InstEmit::MovC).Rd(4).Bits(39, 4, 15).Cbuf(2, 0),
                               Encode(&InstEmit::MovC).Rd(5).Bits(39, 4, 15).Cbuf(2, 1),
                               Encode(&InstEmit::MovC).Rd(6).Bits(39, 4, 15).Cbuf(2, 2),
                               Encode(&InstEmit::MovC).Rd(7).Bits(39, 4, 15).Cbuf(2, 3)};

// One row of the table. Rows are brace-initialised by position, so a field that is moved or added
// here shifts the meaning of every row in Cases().
struct PipelineCase
{
    // Becomes the last part of the GoogleTest name through the generator at the end of the file,
    // so it has to be unique and made of letters, digits and underscores.
    std::string Name;
    ShaderStage Stage;
    // The instructions under test, after any words that load their operands. The test body appends
    // the store of the results, so a row does not bring its own.
    Words Code;
    // The accessor's answer for the texture handle.
    S Type;
    // An instruction the module must hold.
    const char* SpirvOp;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PipelineCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const PipelineCase& c, std::ostream* out)
{
    *out << c.Name;
}

std::vector<PipelineCase> Cases()
{
    // The stage takes part in the expected instruction. Implicit level of detail needs derivatives
    // between neighbouring pixels, so Tex form 2 without a level is expected as
    // OpImageSampleImplicitLod in a fragment program and as OpImageSampleExplicitLod in a vertex
    // program.
    const ShaderStage Fs = ShaderStage::Fragment;
    const ShaderStage Cs = ShaderStage::Compute;
    const ShaderStage Vs = ShaderStage::Vertex;
    // Bits(position, width, value) sets a field of the guest word and Bit(n) a single bit.
    // TexDepthLevelOffset, for one, puts 3 into bits 55 to 57 and sets bits 50 and 54, and its
    // operands start at R4. The packed value 0xE1 loaded there has 1 in its low four bits and 0xE,
    // which is -2 in four bits, in the next. SPIR-V's ConstOffset takes constants only, so rows
    // with RegisterOffsets look instead for the queries that coordinate arithmetic needs: a texel
    // offset has to be scaled by the size of the level that is sampled.
    std::vector<PipelineCase> cases = {
        {"TexImplicit", Fs, {Word(&InstEmit::Tex, 2)}, S::Texture2D, "OpImageSampleImplicitLod"},
        {"TexDepthLevelOffset", Fs,
         With(Offsets, Word(&InstEmit::Tex, 2).Bits(55, 3, 3).Bit(50).Bit(54).Rb(4)), S::Texture2D,
         "OpImageSampleDrefExplicitLod"},
        {"TexArrayDepthLevel",
         Fs,
         {Word(&InstEmit::Tex, 3).Bits(55, 3, 3).Bit(50)},
         S::Texture2D | S::Array,
         "OpImageSampleDrefExplicitLod"},
        {"TexCubeArrayBias", Fs, {Word(&InstEmit::Tex, 7).Bits(55, 3, 2)}, S::TextureCube, "Bias"},
        {"Tex1DBiasOffset", Fs, With(Offsets, Word(&InstEmit::Tex, 0).Bits(55, 3, 2).Bit(54).Rb(3)),
         S::Texture1D, "ConstOffset"},
        {"TexCubeLevelOffset", Fs, With(Offsets, Word(&InstEmit::Tex, 6).Bits(55, 3, 3).Bit(54).Rb(4)),
         S::TextureCube, "OpImageSampleExplicitLod"},
        {"TexCubeRegisterOffset", Fs, With(RegisterOffsets, Word(&InstEmit::Tex, 6).Bit(54).Rb(4)), S::TextureCube,
         "OpImageSampleImplicitLod"},
        {"Tld4CubeOffset", Fs, With(Offsets, Word(&InstEmit::Tld4, 6).Bits(54, 2, 1).Rb(6)), S::TextureCube,
         "OpImageGather"},
        {"Tex3DLevelInCompute",
         Cs,
         {Word(&InstEmit::Tex, 4, 0x3).Bits(55, 3, 7)},
         S::Texture3D,
         "OpImageSampleExplicitLod"},
        {"TexImplicitInVertex", Vs, {Word(&InstEmit::Tex, 2, 0x1)}, S::Texture2D, "OpImageSampleExplicitLod"},
        {"TldLevel", Fs, {Word(&InstEmit::Tld, 2).Bit(55)}, S::Texture2D, "OpImageFetch"},
        {"TldBuffer", Fs, {Word(&InstEmit::Tld, 0)}, S::TextureBuffer, "OpImageFetch"},
        {"TldMultisampleOffset", Fs, With(Offsets, Word(&InstEmit::Tld, 2).Bit(50).Bit(35).Rb(4)),
         S::Texture2D | S::Multisample, "Sample"},
        {"TldArray", Cs, {Word(&InstEmit::Tld, 3, 0x1)}, S::Texture2D | S::Array, "OpImageFetch"},
        {"Tld4FourOffsets", Fs, With(Offsets, Word(&InstEmit::Tld4, 2).Bits(54, 2, 2).Bits(56, 2, 1).Rb(6)),
         S::Texture2D, "ConstOffsets"},
        {"Tld4DepthOffset", Fs, With(Offsets, Word(&InstEmit::Tld4, 2).Bits(54, 2, 1).Bit(50).Rb(6)),
         S::Texture2D, "OpImageDrefGather"},
        {"Tld4CubeArray",
         Fs,
         {Word(&InstEmit::Tld4, 7, 0x8).Bits(56, 2, 3)},
         S::TextureCube | S::Array,
         "OpImageGather"},
        {"TexRegisterOffset", Fs, With(RegisterOffsets, Word(&InstEmit::Tex, 2).Bit(54).Rb(4)), S::Texture2D,
         "OpImageQueryLod"},
        {"TexLevelRegisterOffset", Fs, With(RegisterOffsets, Word(&InstEmit::Tex, 2).Bits(55, 3, 3).Bit(54).Rb(4)),
         S::Texture2D, "OpImageQueryLevels"},
        {"Tld4FourRegisterOffsets", Fs,
         With(RegisterOffsets, Word(&InstEmit::Tld4, 2).Bits(54, 2, 2).Bits(56, 2, 1).Rb(6)), S::Texture2D,
         "OpImageQuerySizeLod"},
        {"TldLevelRegisterOffsetScaled", Fs,
         With(RegisterOffsets, Word(&InstEmit::Tld, 2).Bit(55).Bit(35).Rb(4)), S::Texture2D, "OpFunctionCall"},
        {"TxqSizeUnscaledInFragment",
         Fs,
         {Encode(&InstEmit::Txq).Rd(8).Ra(0).Bits(22, 6, 1).Bits(31, 4, 0x3).Bits(36, 13, TextureHandle)},
         S::Texture2D,
         "OpFunctionCall"},
        {"Tmml", Fs, {Word(&InstEmit::Tmml, 3)}, S::Texture2D | S::Array, "OpImageQueryLod"},
        {"TxdArrayOffset", Fs, With({Mov32i(2, 0x00E10003)}, Word(&InstEmit::Txd, 3).Bit(35)), S::Texture2D,
         "Grad"},
        {"TxdCube", Cs, {Word(&InstEmit::Txd, 6)}, S::TextureCube, "Grad"},
        {"TxqSize",
         Cs,
         {Encode(&InstEmit::Txq).Rd(8).Ra(0).Bits(22, 6, 1).Bits(31, 4, 0xF).Bits(36, 13, TextureHandle)},
         S::Texture2D,
         "OpImageQuerySizeLod"},
        {"TxqSamples",
         Fs,
         {Encode(&InstEmit::Txq).Rd(8).Ra(0).Bits(22, 6, 2).Bits(31, 4, 0x4).Bits(36, 13, TextureHandle)},
         S::Texture2D | S::Multisample,
         "OpImageQuerySamples"},
        {"TexsF16", Fs, {Compact(&InstEmit::TexsF16, 1)}, S::Texture2D, "OpImageSampleImplicitLod"},
        {"TldsF16", Fs, {Compact(&InstEmit::TldsF16, 5, 1)}, S::Texture2D, "OpImageFetch"},
        {"Tld4sDepthOffset", Fs, With(Offsets, Gather(&InstEmit::Tld4s).Bit(50).Bit(51).Rb(6)), S::Texture2D,
         "OpImageDrefGather"},
        {"Tld4sF16Offset", Fs, With(Offsets, Gather(&InstEmit::Tld4sF16).Bit(51).Bits(52, 2, 2).Rb(6)),
         S::Texture2D, "OpImageGather"},
        {"Tld4sRegisterZero", Fs, {Gather(&InstEmit::Tld4s).Rd(RZ)}, S::Texture2D, "OpImageGather"},
        {"TexsInVertex", Vs, {Compact(&InstEmit::Texs, 3, 4, RZ)}, S::Texture2D, "OpImageSampleExplicitLod"},
        {"TldsInVertex", Vs, {Compact(&InstEmit::Tlds, 0, 0, RZ)}, S::Texture2D, "OpImageFetch"},
        {"Suld", Cs, {Image(&InstEmit::Suld, 3).Bits(20, 4, 0xF)}, S::Texture2D, "OpImageRead"},
        {"SuldDNarrow", Cs, {Image(&InstEmit::SuldD, 4).Bits(20, 3, 3)}, S::Texture2D, "OpImageRead"},
        {"SuldDWideByteAddress",
         Cs,
         {Image(&InstEmit::SuldD, 1).Bits(20, 3, 6).Bit(23)},
         S::Texture2D,
         "OpImageRead"},
        {"SustPartial", Cs, {Image(&InstEmit::Sust, 3).Bits(20, 4, 0xA)}, S::Texture2D, "OpImageWrite"},
        {"SustD64", Cs, {Image(&InstEmit::SustD, 5).Bits(20, 3, 5)}, S::Texture2D, "OpImageWrite"},
        {"SuatomMin",
         Cs,
         {Image(&InstEmit::Suatom, 3).Rb(4).Bits(29, 4, 1).Bits(51, 3, 1)},
         S::Texture2D,
         "OpAtomicSMin"},
        // The wrapping increment is a compare-and-swap loop.
        {"SuatomIncrementImageFormat",
         Cs,
         {Image(&InstEmit::Suatom, 2).Rb(4).Bits(29, 4, 3).Bits(51, 3, 6)},
         S::Texture2D,
         "OpAtomicCompareExchange"},
        {"SuatomCas", Cs, {Image(&InstEmit::SuatomCas, 1).Rb(4)}, S::Texture2D, "OpAtomicCompareExchange"},
        {"SuredXor", Cs, {Image(&InstEmit::Sured, 0).Bits(24, 3, 7)}, S::Texture2D, "OpAtomicXor"},
    };
    // Every valid compact target.
    for (std::uint32_t target = 0; target < 14; target++)
    {
        // Gives TexsTarget0 to TexsTarget13. The targets do not share one form, so the row asks
        // for the common prefix of the image instructions and not for a particular one.
        cases.push_back({"TexsTarget" + std::to_string(target),
                         Fs,
                         {Compact(&InstEmit::Texs, target)},
                         S::Texture2D,
                         "OpImage"});
    }
    // Unlike the TEXS targets these are not a plain range: 3 and 9 to 11 are left out, so the
    // values are listed one by one.
    for (std::uint32_t target : {0u, 1u, 2u, 4u, 5u, 6u, 7u, 8u, 12u})
    {
        // R4 to R7 are loaded for each target, whether or not it takes an offset, so that one row
        // shape serves them all and an offset is an immediate the translation can know.
        cases.push_back({"TldsTarget" + std::to_string(target), Fs,
                         With(Offsets, Compact(&InstEmit::Tlds, target)), S::Texture2D, "OpImageFetch"});
    }
    return cases;
}

// The base supplies harness_, which is null when the driver could not start, and whyNot_, which
// then holds the reason.
class TexturePipelineTest : public KorvaneTest::DriverTestSuite<::testing::TestWithParam<PipelineCase>>
{
};

// The checks on the module come before the first use of the driver, so a machine without one still
// tests the translation and skips the pipeline alone.
TEST_P(TexturePipelineTest, TranslatesIntoAPipeline)
{
    const PipelineCase& c = GetParam();
    // Results in R8-R11 are stored to an image, so that nothing is dead code.
    Words code = With(c.Code, Image(&InstEmit::Sust, 3).Bits(20, 4, 0xF).Bits(36, 13, ResultHandle));
    KorvaneTest::FakeGpuAccessor accessor;
    accessor.SetCodeWords(KorvaneTest::StageProgramWords(c.Stage, code));
    accessor.SamplerTypes[TextureHandle] = c.Type;
    // Both images get a 32-bit integer format because the SUATOM and SURED rows turn into atomics,
    // which need one. It is set for every row, also for those that touch no image but the result.
    accessor.ImageFormats[ImageHandle] = TextureFormat::R32Uint;
    accessor.ImageFormats[ResultHandle] = TextureFormat::R32Uint;
    // Only compute is told apart by a flag. Vertex and fragment programs both pass None, so their
    // stage has to come from the words that StageProgramWords built.
    auto context = Translator::DecodeShader(0, accessor,
                                            TranslationOptions{TargetLanguage::Spirv, 1,
                                                               c.Stage == ShaderStage::Compute
                                                                   ? TranslationFlags::Compute
                                                                   : TranslationFlags::None});
    ShaderProgram program = context->Translate(false);
    // An assertion that stops the test, since the next line dereferences the optional.
    ASSERT_TRUE(program.BinaryCode.has_value());
    const std::vector<std::uint8_t>& module = *program.BinaryCode;
    // The validator's message is empty for a valid module. This has to stop the test as well:
    // Vulkan requires valid SPIR-V, and a driver may do anything with a module that is not.
    ASSERT_EQ(KorvaneTest::ValidateSpirv(module), "") << KorvaneTest::DisassembleSpirv(module, false);
    // A plain substring search in the disassembly, so a row may name an operand such as Bias or
    // Grad as well as an instruction. ConstOffset would also be found inside ConstOffsets.
    EXPECT_NE(KorvaneTest::DisassembleSpirv(module).find(c.SpirvOp), std::string::npos) << c.SpirvOp;
    // A module can validate although part of the guest instruction was passed over, and the note
    // is what shows it. Other notes are let through.
    for (const std::string& note : accessor.Notes)
    {
        EXPECT_EQ(note.find("is not implemented"), std::string::npos) << note;
    }

    // GTEST_SKIP returns from the test body. An expectation that failed above still makes the test
    // fail, not skip.
    if (harness_ == nullptr)
    {
        GTEST_SKIP() << "The CPU Vulkan driver (lavapipe) cannot start here: " << whyNot_;
    }
    // Read back from the module, so that a row needs no layout of its own and the pipeline cannot
    // disagree with the declarations.
    const std::vector<VulkanPipelineHarness::Binding> bindings =
        VulkanPipelineHarness::BindingsOfModule(module);
    // Each Create call returns an empty string on success and otherwise a message, which the
    // failed comparison prints.
    switch (c.Stage)
    {
    case ShaderStage::Compute:
        EXPECT_EQ(harness_->CreateComputePipeline(module, bindings), "");
        break;
    case ShaderStage::Vertex:
        EXPECT_EQ(harness_->CreateVertexPipeline(module, bindings), "");
        break;
    // Of the stages in Cases() only fragment gets here. It is paired with a fixed vertex module,
    // since a graphics pipeline needs a vertex stage. A row with a further stage would also land
    // here and be taken for a fragment module, so it needs a branch of its own.
    default:
        EXPECT_EQ(harness_->CreateGraphicsPipeline(KorvaneTest::VertexModule(), module, bindings), "");
        break;
    }
}

// Until handles can be traced to their constant buffer, a bindless access
// is noted and reads 0; the module stays valid.
TEST(TextureBindlessTest, UnresolvedHandlesAreNotedAndReadZero)
{
    struct Case
    {
        std::uint64_t Word;
        const char* Note;
    };
    // The guest program is just this word and the store of the result. Nothing writes R12, for
    // one, before SULD.B takes its handle from it, so there is no constant-buffer word to trace it
    // to. The note names the type from the instruction's own form: 3 gives a 2D array for TEX.B,
    // and 3 in bits 33 to 35 a 2D image for SULD.B.
    const Case cases[] = {
        {Word(&InstEmit::TexB, 3),
         "Failed to find handle source for bindless access of type \"texture2DArray\"."},
        {Encode(&InstEmit::SuldB).Rd(8).Ra(0).Bits(20, 4, 0xF).Bits(33, 3, 3).Rc(12),
         "Failed to find handle source for bindless access of type \"image2D\"."},
    };
    for (const Case& c : cases)
    {
        // A new accessor for each case, because the notes are compared as a whole below and must
        // not carry over.
        KorvaneTest::FakeGpuAccessor accessor;
        accessor.ImageFormats[ResultHandle] = TextureFormat::R32Uint;
        accessor.SetCodeWords(KorvaneTest::StageProgramWords(
            ShaderStage::Compute,
            {c.Word, Image(&InstEmit::Sust, 3).Bits(20, 4, 0xF).Bits(36, 13, ResultHandle)}));
        auto context = Translator::DecodeShader(
            0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::Compute});
        ShaderProgram program = context->Translate(false);
        ASSERT_TRUE(program.BinaryCode.has_value());
        EXPECT_EQ(KorvaneTest::ValidateSpirv(*program.BinaryCode), "");
        // Compares the full list, so a second note, or the same one given twice, fails too.
        EXPECT_EQ(accessor.Notes, std::vector<std::string>{c.Note});
    }
}

// Names each test after its row, as in
// Forms/TexturePipelineTest.TranslatesIntoAPipeline/TexImplicit, which keeps a filter on one row
// valid when rows are added or reordered.
INSTANTIATE_TEST_SUITE_P(Forms, TexturePipelineTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PipelineCase>& info) { return info.param.Name; });

} // namespace
