// Vertex programs translated whole with the previous-frame position asked
// for: the previous position is right through the pipeline and the modules
// pass both validators.
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/IrInterpreter.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using Instructions::InstEmit;
using IntermediateRepresentation::IoVariable;
using KorvaneTest::Encode;

// Loads one word of a constant bank into rd. The slot and word given here are what decide which
// value from BankWords arrives, so MovC(0, 5, 0) puts 500.0 in R0 when bank 5 holds its own words.
std::uint64_t MovC(std::uint32_t rd, std::uint32_t slot, std::uint32_t word)
{
    return Encode(&InstEmit::MovC).Rd(rd).Bits(39, 4, 15).Cbuf(slot, word);
}

// The size field is one less than the number of consecutive registers stored: 3 writes rd to rd +
// 3 to the four position components, 0 writes rd alone.
std::uint64_t Ast(std::uint32_t rd, std::uint32_t offset, std::uint32_t size)
{
    return Encode(Decoders::InstName::Ast).Rd(rd).Ra(255).Bits(20, 11, offset).Bits(47, 2, size);
}

// ALD.O: the program reads back what it stored to its own output.
std::uint64_t AldOutput(std::uint32_t rd, std::uint32_t offset)
{
    return Encode(&InstEmit::Ald).Rd(rd).Ra(255).Bits(20, 11, offset).Bit(32).Rc(255);
}

// position = (c5[0], c2[1], c2[0], c2[1]), then y becomes x + y read back
// from the position output: the second store depends on bank 5 only
// through the output.
std::vector<std::uint64_t> ReadBackProgram()
{
    // With each bank holding its own words, the first store writes (500, 201, 200, 201), and the
    // read-back sum turns y into 500 + 201 = 701. If bank 5 reads the words of slot 20 instead,
    // the result is (2000, 2201, 200, 201), so x and y both change while z and w stay.
    return KorvaneTest::StageProgramWords(ShaderStage::Vertex, {
                                                                   MovC(0, 5, 0),
                                                                   MovC(1, 2, 1),
                                                                   MovC(2, 2, 0),
                                                                   MovC(3, 2, 1),
                                                                   Ast(0, 0x70, 3),
                                                                   AldOutput(4, 0x70),
                                                                   AldOutput(5, 0x74),
                                                                   Encode(&InstEmit::FaddR).Rd(4).Ra(4).Rb(5),
                                                                   Ast(4, 0x74, 0),
                                                               });
}

std::vector<std::uint8_t> Bytes(const std::vector<std::uint64_t>& words)
{
    std::vector<std::uint8_t> bytes(words.size() * 8);
    for (std::size_t i = 0; i < bytes.size(); i++)
    {
        // Lowest byte first, whatever the host's byte order: byte 9 is bits 8 to 15 of word 1.
        bytes[i] = static_cast<std::uint8_t>(words[i / 8] >> (8 * (i % 8)));
    }
    return bytes;
}

// Word w of slot s holds the float 100 * s + w.
std::vector<std::uint32_t> BankWords(std::int32_t slot)
{
    std::vector<std::uint32_t> words(16);
    for (std::uint32_t w = 0; w < words.size(); w++)
    {
        // With 16 words per slot and steps of 100 between slots, no two words of different slots
        // are equal, so a read from the wrong bank shows in the result. The floats are kept as bit
        // patterns because the interpreter's memory is made of 32-bit words.
        words[w] = std::bit_cast<std::uint32_t>(static_cast<float>(100 * slot) + static_cast<float>(w));
    }
    return words;
}

// Runs the translated main function; banks 3 to 16 read their previous
// copies when `previousBanks` is set. Returns the position, or the user
// output at `location` when it is not -1.
std::array<std::uint32_t, 4> Interpret(const TranslatedIr& ir, bool previousBanks, std::int32_t location)
{
    KorvaneTest::IrInterpreter interpreter;
    for (std::int32_t slot = 0; slot < 32; slot++)
    {
        // The previous copy of bank s sits 15 slots higher: bank 5 gets the words of slot 20, and
        // the range 3 to 16 maps to 18 to 31, which stays inside the 32 slots filled here.
        bool redirected = previousBanks && slot >= 3 && slot <= 16;
        interpreter.SetConstantBufferWords(slot, BankWords(redirected ? slot + 15 : slot));
    }
    interpreter.BindConstantBuffers(*ir.ResourceManager);
    interpreter.RunFunctions(ir.Functions);
    std::array<std::uint32_t, 4> values{};
    for (std::uint32_t c = 0; c < 4; c++)
    {
        // The position is indexed by component alone, a user output by location and then
        // component.
        values[c] = static_cast<std::uint32_t>(
            location < 0 ? interpreter.Output(IoVariable::Position, {c})
                         : interpreter.Output(IoVariable::UserDefined, {static_cast<std::uint32_t>(location), c}));
    }
    return values;
}

// The plain translation serves as the reference: run once as is and once with the previous words
// placed in the banks themselves, it gives both expected positions. The motion translation must
// then yield both from a single run with unchanged banks.
TEST(MotionPreviousPipelineTest, PositionReadBackFromTheOutputGivesThePreviousPosition)
{
    KorvaneTest::FakeGpuAccessor reference(Bytes(ReadBackProgram()));
    auto referenceContext =
        Translator::DecodeShader(0, reference, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::None});
    TranslatedIr referenceIr = referenceContext->TranslateToIr(false);
    const std::array<std::uint32_t, 4> current = Interpret(referenceIr, false, -1);
    const std::array<std::uint32_t, 4> expected = Interpret(referenceIr, true, -1);
    // If both runs gave the same position, the checks below could not tell a previous position
    // from the current one.
    ASSERT_NE(current, expected);

    KorvaneTest::FakeGpuAccessor accessor(Bytes(ReadBackProgram()));
    accessor.MotionPrevious = true;
    auto context =
        Translator::DecodeShader(0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::None});
    TranslatedIr ir = context->TranslateToIr(false);
    // Fatal because the last check reads the user output at this location.
    ASSERT_EQ(accessor.MotionPreviousLocation, 15);
    // Only bank 5 is marked: the program also reads bank 2, but that lies below the first bank
    // with a previous copy.
    EXPECT_EQ(accessor.MotionPreviousBanks, 1 << 5);
    EXPECT_EQ(Interpret(ir, false, -1), current);
    EXPECT_EQ(Interpret(ir, false, 15), expected);
}

TEST(MotionPreviousPipelineTest, ModulesValidateForBothTargets)
{
    for (TargetLanguage language : {TargetLanguage::Spirv, TargetLanguage::Glsl})
    {
        SCOPED_TRACE(Quelmar::Common::EnumToString(language));
        // A fresh accessor for each target, so the location checked below was set by this
        // translation and not left over from the one before.
        KorvaneTest::FakeGpuAccessor accessor(Bytes(ReadBackProgram()));
        accessor.MotionPrevious = true;
        auto context = Translator::DecodeShader(
            0, accessor,
            TranslationOptions{language, language == TargetLanguage::Spirv ? 1 : 0, TranslationFlags::None});
        ShaderProgram program = context->Translate(false);
        EXPECT_EQ(accessor.MotionPreviousLocation, 15);
        EXPECT_EQ(KorvaneTest::ValidateProgram(program, "vert"), "");
    }
}

} // namespace
