#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/IrInterpreter.h"
#include "support/SpirvTools.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/Instructions/GuestProgramWords.h"

#include "Quelmar.Graphics.Shader/Decoders/IComp.h"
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
using Quelmar::Graphics::Shader::Decoders::IComp;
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

// The point size the vertex program leaves, with the host's value in the
// support buffer; its module and GLSL text must validate.
std::uint32_t PointSizeLeft(const std::vector<std::uint64_t>& code)
{
    KorvaneTest::FakeGpuAccessor accessor;
    accessor.SetCodeWords(KorvaneTest::StageProgramWords(ShaderStage::Vertex, code));
    const TranslationOptions options{TargetLanguage::Spirv, 1, TranslationFlags::None};

    auto context = Translator::DecodeShader(0, accessor, options);
    TranslatedIr ir = context->TranslateToIr(false);
    IrInterpreter interpreter;
    interpreter.SetUniformWord(0, SupportBuffer::PointSizeOffset, HostPointSize);
    interpreter.RunFunctions(ir.Functions);

    auto spirv = Translator::DecodeShader(0, accessor, options);
    EXPECT_EQ(KorvaneTest::ValidateProgram(spirv->Translate(false), "vert"), "");
    auto glsl = Translator::DecodeShader(0, accessor,
                                         TranslationOptions{TargetLanguage::Glsl, 1, TranslationFlags::None});
    EXPECT_EQ(KorvaneTest::ValidateProgram(glsl->Translate(false), "vert"), "");
    return interpreter.Output(IoVariable::PointSize, {});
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
        EXPECT_EQ(PointSizeLeft(c.Code), c.Expected);
    }
}

// EXIT in a called function ends the thread, not just the call: what the
// callers do after their calls never runs. The entry writes the guest's
// point size after its call.
TEST(EmitterContextPrologueTest, AnExitInACalledFunctionEndsTheThread)
{
    // ISETP.EQ P0, RZ, RZ sets P0; ISETP.NE clears it.
    const auto setP0 = [](bool value) { return Isetp(0, 255, value ? IComp::Eq : IComp::Ne, 255); };
    // CAL; MOV32I R0, guest size; AST; EXIT; then the callees.
    const auto program = [](std::size_t callee, std::vector<std::uint64_t> callees)
    {
        std::vector<std::uint64_t> code = {Cal(0, callee), Mov(0, GuestPointSize), StorePointSize(0), Exit()};
        code.insert(code.end(), callees.begin(), callees.end());
        return code;
    };
    const PointSizeCase cases[] = {
        {"Exit", program(4, {Exit()}), HostPointSize},
        {"Return", program(4, {Ret()}), GuestPointSize},
        {"GuardedExitTaken", program(4, {setP0(true), Exit().Guard(0), Ret()}), HostPointSize},
        {"GuardedExitNotTaken", program(4, {setP0(false), Exit().Guard(0), Ret()}), GuestPointSize},
        {"ExitTwoCallsDown", program(4, {Cal(4, 6), Ret(), Exit()}), HostPointSize},
    };
    for (const PointSizeCase& c : cases)
    {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PointSizeLeft(c.Code), c.Expected);
    }

    // A call of a function in which the thread cannot end is left alone.
    KorvaneTest::FakeGpuAccessor accessor;
    accessor.SetCodeWords(KorvaneTest::StageProgramWords(ShaderStage::Vertex, program(4, {Ret()})));
    auto glsl =
        Translator::DecodeShader(0, accessor, TranslationOptions{TargetLanguage::Glsl, 1, TranslationFlags::None});
    const ShaderProgram text = glsl->Translate(false);
    ASSERT_TRUE(text.Code.has_value());
    EXPECT_EQ(KorvaneTest::ValidateProgram(text, "vert"), "");
    EXPECT_EQ(text.Code->find("thread_ended"), std::string::npos) << *text.Code;
}

} // namespace
