#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/IrInterpreter.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/Instructions/GuestProgramWords.h"

#include "Quelmar.Graphics.Shader/Decoders/InstName.h"
#include "Quelmar.Graphics.Shader/ShaderProgram.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/Translation/TranslationFlags.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;
using namespace KorvaneTest::GuestProgramWords;
using KorvaneTest::Encode;
using KorvaneTest::GuestWordEncoder;
using KorvaneTest::IrInterpreter;
using Quelmar::Graphics::Shader::Decoders::InstName;
using Quelmar::Graphics::Shader::Instructions::InstEmit;

namespace
{

constexpr std::uint32_t HostPointSize = 0x3F800000;  // 1.0f, what the host's support buffer holds
constexpr std::uint32_t GuestPointSize = 0x40A00000; // 5.0f, what the guest writes

GuestWordEncoder Mov(std::uint32_t rd, std::uint32_t value)
{
    return Encode(&InstEmit::Mov32i).Rd(rd).Imm32(value);
}

// AST a[0x6C] (the point size), Rd.
GuestWordEncoder StorePointSize(std::uint32_t rd)
{
    return Encode(InstName::Ast).Rd(rd).Ra(255).Bits(20, 11, 0x6C);
}

GuestWordEncoder Ret()
{
    return Encode(&InstEmit::Ret);
}

struct PointSizeCase
{
    const char* Name;
    std::vector<std::uint64_t> Code;
    std::uint32_t Expected;
};

// The point size a vertex program leaves, with the host's value in the
// support buffer. Only the program's entry starts from the host's value: a
// called function must not put it back over what the guest wrote before
// the call.
TEST(EmitterContextPrologueTest, PointSizeSurvivesCalls)
{
    const PointSizeCase cases[] = {
        {"NoWrite", {Mov(1, 0)}, HostPointSize},
        {"WriteNoCall", {Mov(0, GuestPointSize), StorePointSize(0)}, GuestPointSize},
        {"WriteThenCall",
         {Mov(0, GuestPointSize), StorePointSize(0), Cal(2, 4), Exit(), Mov(1, 0), Ret()},
         GuestPointSize},
        {"CallThenWrite",
         {Cal(0, 4), Mov(0, GuestPointSize), StorePointSize(0), Exit(), Mov(1, 0), Ret()},
         GuestPointSize},
        {"CalleeWrites",
         {Cal(0, 2), Exit(), Mov(0, GuestPointSize), StorePointSize(0), Ret()},
         GuestPointSize},
        {"CallNoWrite", {Cal(0, 2), Exit(), Mov(1, 0), Ret()}, HostPointSize},
    };
    for (const PointSizeCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        KorvaneTest::FakeGpuAccessor accessor;
        accessor.SetCodeWords(KorvaneTest::StageProgramWords(ShaderStage::Vertex, c.Code));
        const TranslationOptions options{TargetLanguage::Spirv, 1, TranslationFlags::None};

        auto context = Translator::DecodeShader(0, accessor, options);
        TranslatedIr ir = context->TranslateToIr(false);
        IrInterpreter interpreter;
        interpreter.SetUniformWord(0, SupportBuffer::PointSizeOffset, HostPointSize);
        interpreter.RunFunctions(ir.Functions);
        EXPECT_EQ(interpreter.Output(IoVariable::PointSize, {}), c.Expected);

        auto spirv = Translator::DecodeShader(0, accessor, options);
        EXPECT_EQ(KorvaneTest::ValidateProgram(spirv->Translate(false), "vert"), "");
        auto glsl = Translator::DecodeShader(
            0, accessor, TranslationOptions{TargetLanguage::Glsl, 1, TranslationFlags::None});
        EXPECT_EQ(KorvaneTest::ValidateProgram(glsl->Translate(false), "vert"), "");
    }
}

} // namespace
