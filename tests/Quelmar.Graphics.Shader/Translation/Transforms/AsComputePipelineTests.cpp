// A whole vertex program translated to run as compute (prologue, rewrites
// and epilogue) computes, in the IR interpreter, the outputs its normal
// translation computes for the same vertex and instance of a draw with a
// base vertex and a base instance.

#include "support/CorpusPrograms.h"
#include "support/FakeGpuAccessor.h"
#include "support/GuestWordEncoder.h"
#include "support/IrInterpreter.h"
#include "support/StageProgram.h"

#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"
#include "Quelmar.Graphics.Shader/VertexInfoBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using KorvaneTest::IrInterpreter;
using Quelmar::Graphics::Shader::IntermediateRepresentation::IoVariable;
using Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;

const KorvaneTest::CorpusProgram& FindProgram(const std::string& name)
{
    for (const KorvaneTest::CorpusProgram& program : KorvaneTest::MaxwellCorpus())
    {
        if (program.Name == name)
        {
            return program;
        }
    }
    throw std::runtime_error("no corpus program " + name);
}

// The draw: base vertex 100, base instance 40, 200 vertices per instance.
// Invocation (5, 3) reads index-buffer value 7: vertex 107 of instance 43.
constexpr std::uint32_t BaseVertex = 100;
constexpr std::uint32_t BaseInstance = 40;
constexpr std::uint32_t VertexCount = 200;
constexpr std::uint32_t InvocationX = 5;
constexpr std::uint32_t InvocationY = 3;
constexpr std::uint32_t IndexValue = 7;
constexpr std::uint32_t Vertex = BaseVertex + IndexValue;
constexpr std::uint32_t Instance = BaseInstance + InvocationY;

// Decodes the program under test through the accessor given.
using Decode = std::function<std::unique_ptr<TranslatorContext>(KorvaneTest::FakeGpuAccessor&)>;

// Random floats for constant buffer slot 2, with `first` at its start.
std::vector<std::uint32_t> Constants(std::initializer_list<std::uint32_t> first = {})
{
    std::mt19937 random(7);
    std::vector<std::uint32_t> constants(4096 * 4);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (std::uint32_t& word : constants)
    {
        word = IrInterpreter::Bits(unit(random));
    }
    std::copy(first.begin(), first.end(), constants.begin());
    return constants;
}

// Runs the program once as a vertex stage and once as the compute
// invocation of the same vertex; every output the stage writes must be in
// the invocation's record.
void ExpectComputesWhatTheVertexStageComputes(const Decode& decode,
                                              const std::vector<std::uint32_t>& constants)
{
    // Attribute l, component c of the vertex.
    auto attribute = [](std::uint32_t location, std::uint32_t component)
    {
        return IrInterpreter::Bits(0.25f * static_cast<float>(location + 1) +
                                   0.125f * static_cast<float>(component));
    };

    // The normal translation, as a vertex stage of that draw.
    KorvaneTest::FakeGpuAccessor vertexAccessor;
    vertexAccessor.NextBinding = 34;
    auto vertexContext = decode(vertexAccessor);
    TranslatedIr vertex = vertexContext->TranslateToIr(false);
    IrInterpreter stage;
    stage.SetConstantBufferWords(2, constants);
    stage.BindConstantBuffers(*vertex.ResourceManager);
    stage.SetIoDefault(StorageKind::Input, IoVariable::VertexIndex, Vertex);
    stage.SetIoDefault(StorageKind::Input, IoVariable::VertexId, Vertex);
    stage.SetIoDefault(StorageKind::Input, IoVariable::BaseVertex, BaseVertex);
    stage.SetIoDefault(StorageKind::Input, IoVariable::InstanceIndex, Instance);
    stage.SetIoDefault(StorageKind::Input, IoVariable::BaseInstance, BaseInstance);
    stage.SetIoDefault(StorageKind::Input, IoVariable::InstanceId, InvocationY);
    for (std::uint32_t location = 0; location < 32; location++)
    {
        for (std::uint32_t component = 0; component < 4; component++)
        {
            stage.SetInput(IoVariable::UserDefined, {location, component}, attribute(location, component));
        }
    }
    stage.RunFunctions(vertex.Functions);

    // The compute form, as the invocation that runs that vertex.
    KorvaneTest::FakeGpuAccessor computeAccessor;
    computeAccessor.NextBinding = 34;
    auto computeContext = decode(computeAccessor);
    const ResourceReservations layout = computeContext->GetResourceReservations();
    TranslatedIr compute = computeContext->TranslateToIr(true);
    IrInterpreter invocation;
    invocation.SetConstantBufferWords(2, constants);
    invocation.BindConstantBuffers(*compute.ResourceManager);
    const std::int32_t info = layout.VertexInfoConstantBufferBinding();
    invocation.SetUniformBlock(info, VertexInfoBuffer::GetStructureType());
    invocation.SetUniformWord(info, VertexInfoBuffer::VertexCountsOffset, VertexCount);
    invocation.SetUniformWord(info, VertexInfoBuffer::VertexCountsOffset + 4, 50);
    invocation.SetUniformWord(info, VertexInfoBuffer::VertexCountsOffset + 8, BaseVertex);
    invocation.SetUniformWord(info, VertexInfoBuffer::VertexCountsOffset + 12, BaseInstance);
    for (std::int32_t location = 0; location < 32; location++)
    {
        // Four elements per vertex, all components present.
        std::int32_t stride = VertexInfoBuffer::VertexStridesOffset + 16 * location;
        invocation.SetUniformWord(info, stride, 4);
        for (std::int32_t word = 1; word < 4; word++)
        {
            invocation.SetUniformWord(info, stride + 4 * word, 1);
        }
    }
    invocation.SetInput(IoVariable::GlobalId, {0}, InvocationX);
    invocation.SetInput(IoVariable::GlobalId, {1}, InvocationY);
    invocation.SetInput(IoVariable::GlobalId, {2}, 0);
    const std::int32_t indexBuffer = layout.IndexBufferTextureBinding();
    const std::int32_t firstAttribute = layout.VertexBufferTextureBaseBinding();
    std::string badFetch;
    invocation.TextureResult = [&](const IrInterpreter::TextureCall& call, std::int32_t) -> std::uint64_t
    {
        const std::uint64_t element = call.Sources.at(0);
        if (call.Set == 2 && call.Binding == indexBuffer)
        {
            return element == InvocationX ? IndexValue : 0xFFFF;
        }
        const auto location = static_cast<std::uint32_t>(call.Binding - firstAttribute);
        if (call.Set != 2 || location >= 32 || element / 4 != Vertex)
        {
            badFetch = "binding " + std::to_string(call.Binding) + " element " + std::to_string(element);
            return 0;
        }
        return attribute(location, static_cast<std::uint32_t>(element % 4));
    };
    invocation.RunFunctions(compute.Functions);
    EXPECT_EQ(badFetch, "");

    // The record of invocation (x, y) against the stage's outputs.
    const auto size = static_cast<std::uint64_t>(layout.OutputSizePerInvocation());
    const std::uint64_t record = (std::uint64_t{InvocationY} * VertexCount + InvocationX) * size;
    int compared = 0;
    for (const auto& entry : layout.IoOffsetMap())
    {
        const auto& key = entry.Key;
        if (key.StorageKind != StorageKind::Output)
        {
            continue;
        }
        std::vector<std::uint32_t> indexes;
        if (key.IoVariable == IoVariable::UserDefined)
        {
            indexes = {static_cast<std::uint32_t>(key.Location), static_cast<std::uint32_t>(key.Component)};
        }
        else if (ResourceReservations::IsVectorOrArrayVariable(key.IoVariable))
        {
            indexes = {static_cast<std::uint32_t>(key.Component)};
        }
        if (!stage.HasIo(StorageKind::Output, key.IoVariable, indexes))
        {
            continue;
        }
        EXPECT_EQ(invocation.MemoryWord(StorageKind::StorageBuffer, layout.VertexOutputStorageBufferBinding(),
                                        record + static_cast<std::uint64_t>(entry.Value)),
                  static_cast<std::uint32_t>(stage.Io(StorageKind::Output, key.IoVariable, indexes)))
            << Quelmar::Common::EnumToString(key.IoVariable) << " " << key.Location << "." << key.Component;
        compared++;
    }
    EXPECT_GT(compared, 5);
}

// vs_clip_pointsize colours by the bits of gl_VertexID and moves by
// gl_InstanceID; vs_basic_mvp reads four attributes.
class AsComputePipelineTest : public ::testing::TestWithParam<std::string>
{
};

TEST_P(AsComputePipelineTest, ComputesWhatTheVertexStageComputes)
{
    const KorvaneTest::CorpusProgram& program = FindProgram(GetParam());
    ExpectComputesWhatTheVertexStageComputes(
        [&](KorvaneTest::FakeGpuAccessor& accessor)
        {
            accessor.SetCode(program.LoadBinary());
            return KorvaneTest::DecodeCorpusProgram(program, accessor, TargetLanguage::Spirv, 1);
        },
        Constants());
}

// A register names the attribute read and the one written (ALD and AST
// with a register offset): from location 3 component 1 on, four
// components, so the read crosses into location 4; written from location 1
// component 2 on, into location 2. The same four go to the position.
TEST(AsComputePipelineTest, AttributesNamedByARegisterAreReadAndWritten)
{
    using KorvaneTest::Encode;
    using Quelmar::Graphics::Shader::Instructions::InstEmit;
    constexpr std::uint32_t RZ = 255;
    const std::vector<std::uint64_t> code = {
        Encode(&InstEmit::MovC).Rd(1).Cbuf(2, 0),
        Encode(&InstEmit::MovC).Rd(2).Cbuf(2, 1),
        Encode(&InstEmit::Ald).Rd(4).Ra(1).Rc(RZ).Bits(47, 2, 3),
        Encode(&InstEmit::Ast).Rd(4).Ra(2).Bits(47, 2, 3),
        Encode(&InstEmit::Ast).Rd(4).Ra(RZ).Bits(20, 11, 0x70).Bits(47, 2, 3),
    };
    ExpectComputesWhatTheVertexStageComputes(
        [&](KorvaneTest::FakeGpuAccessor& accessor)
        {
            accessor.SetCodeWords(KorvaneTest::StageProgramWords(ShaderStage::Vertex, code));
            return Translator::DecodeShader(
                0, accessor, TranslationOptions{TargetLanguage::Spirv, 1, TranslationFlags::DebugMode});
        },
        Constants({0x80 + 16 * 3 + 4, 0x80 + 16 * 1 + 8}));
}

INSTANTIATE_TEST_SUITE_P(Maxwell, AsComputePipelineTest,
                         ::testing::Values("vs_clip_pointsize", "vs_basic_mvp"),
                         [](const auto& info) { return info.param; });

} // namespace
