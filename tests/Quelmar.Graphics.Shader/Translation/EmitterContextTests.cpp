/*
 * Checks, operation by operation, the intermediate code an emitter context adds at the start and
 * at the return of a shader program. Each test sets graphics state on the fake accessor, calls
 * Start to build a translation and a new context over it, runs an emitter method and compares the
 * printed operations with expected text. State must be set before Start, which copies it into the
 * shader definitions. The fixture keeps the translation, its arena scope, the resource manager and
 * the context alive between those steps, and a second Start in one test replaces them.
 */
#include "support/FakeGpuAccessor.h"
#include "support/IrDump.h"

#include "Quelmar.Common/Arena.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>

using namespace Quelmar::Graphics::Shader;
using namespace Quelmar::Graphics::Shader::Translation;
using namespace Quelmar::Graphics::Shader::IntermediateRepresentation;

namespace
{

// A translation of the given stage with an empty decoded program, and one
// emitter context over it.
class EmitterContextTest : public ::testing::Test
{
protected:
    // Members are declared in the order they depend on one another. Destruction runs backwards, so
    // the context and the scope are gone before the translator whose arena the scope uses.
    KorvaneTest::FakeGpuAccessor accessor_;
    std::unique_ptr<TranslatorContext> translation_;
    std::unique_ptr<ResourceManager> resources_;
    std::unique_ptr<Quelmar::Common::ArenaScope> scope_;
    std::unique_ptr<EmitterContext> context_;

    void Start(ShaderStage stage, std::int32_t outputTargetMask = 0, bool outputsDepth = false,
               bool outputsSampleMask = false, TranslationFlags flags = TranslationFlags::None, bool asCompute = false)
    {
        // A new translation each time: the previous scope ends first.
        scope_.reset();
        // translation_ still holds the old arena at this point. It is replaced only further down,
        // after the scope opened over that arena has ended.
        resources_.reset();
        context_ = std::make_unique<EmitterContext>();
        // This is a copy, so a change a test makes to accessor_.GraphicsState after Start no
        // longer reaches these definitions.
        GpuGraphicsState state = accessor_.GraphicsState;
        ShaderDefinitions definitions(stage, state, false, 1, OutputTopology::PointList, 0, {}, outputTargetMask,
                                      outputsSampleMask, outputsDepth, true);
        translation_ = std::make_unique<TranslatorContext>(std::make_unique<Quelmar::Common::Arena>(), definitions,
                                                           accessor_, 0, 0, 0, Decoders::DecodedProgram(accessor_),
                                                           TranslationOptions{TargetLanguage::Spirv, 1, flags});
        scope_ = std::make_unique<Quelmar::Common::ArenaScope>(translation_->Arena());
        resources_ = translation_->CreateResourceManager(asCompute);
        context_->AsCompute = asCompute;
        context_->TranslatorContext = translation_.get();
        context_->ResourceManager = resources_.get();
        context_->Program = &translation_->Program;
    }

    std::string Dump()
    {
        // A new printer for each call carries no numbering over from an earlier dump, so a test
        // may call Dump more than once.
        KorvaneTest::IrDump dump;
        std::string text;
        for (Operation* operation : context_->Operations())
        {
            text += dump.Node(operation) + "\n";
        }
        return text;
    }

    // Constants appear in the dump as signed decimal integers, so an expected float is written as
    // its bit pattern: 1.0f is 0x3F800000 and gives 1065353216, while -1.0f has the top bit set
    // and gives -1082130432.
    static std::string Bits(float value) { return std::to_string(std::bit_cast<std::int32_t>(value)); }
};

TEST_F(EmitterContextTest, VertexProgramStartsByStoringThePointSize)
{
    Start(ShaderStage::Vertex);
    context_->EmitStart();
    EXPECT_EQ(Dump(), "%0 = Load.ConstantBuffer 0, 8\n"
                      "Store.Output 22, %0\n");
}

TEST_F(EmitterContextTest, VertexAProgramGetsNeitherPrologueNorPositionFixUp)
{
    // With this state a plain vertex program would get the position fix-up on return, so the empty
    // result comes from the VertexA flag and not from the state.
    accessor_.GraphicsState.ViewportTransformDisable = true;
    Start(ShaderStage::Vertex, 0, false, false, TranslationFlags::VertexA);
    context_->EmitStart();
    EXPECT_TRUE(context_->PrepareForReturn());
    EXPECT_EQ(context_->OperationsCount(), 0);
}

TEST_F(EmitterContextTest, WindowCoordinatesAreMappedBackToClipSpace)
{
    accessor_.GraphicsState.ViewportTransformDisable = true;
    Start(ShaderStage::Vertex);
    EXPECT_TRUE(context_->PrepareForReturn());
    // Each coordinate becomes value * scale - 1, with the scales for x and y read from the
    // constant buffer. Were the x scale 2/1280, x = 0 would give -1 and x = 1280 would give 1.
    // Both coordinates are loaded before either is stored.
    EXPECT_EQ(Dump(), "%0 = Load.Output 23, 0\n"
                      "%1 = Load.Output 23, 1\n"
                      "%2 = Load.ConstantBuffer 0, 2, 0\n"
                      "%3 = Load.ConstantBuffer 0, 2, 1\n"
                      "%4 = FusedMultiplyAdd.FP32 %0, %2, " +
                          Bits(-1.0f) +
                          "\n"
                          "Store.Output 23, 0, %4\n"
                          "%5 = FusedMultiplyAdd.FP32 %1, %3, " +
                          Bits(-1.0f) +
                          "\n"
                          "Store.Output 23, 1, %5\n");
}

TEST_F(EmitterContextTest, NonMainFunctionReturnsWithoutEpilogue)
{
    // All four components of target 0 are enabled, so a main function would store colours here.
    // IsNonMainFunction alone suppresses them.
    Start(ShaderStage::Fragment, 0xF);
    context_->IsNonMainFunction = true;
    EXPECT_TRUE(context_->PrepareForReturn());
    EXPECT_EQ(context_->OperationsCount(), 0);
}

TEST_F(EmitterContextTest, AlphaTestNeverDiscardsAndEndsTheProgram)
{
    accessor_.GraphicsState.AlphaTestCompare = AlphaTestOp::Never;
    Start(ShaderStage::Fragment, 0xF);
    // The false result goes with a program that already ended in a discard. No colour store
    // follows, although the mask enables target 0.
    EXPECT_FALSE(context_->PrepareForReturn());
    EXPECT_EQ(Dump(), "Discard\n");
}

TEST_F(EmitterContextTest, AlphaTestComparesTargetZeroAlphaOnlyWhenWritten)
{
    accessor_.GraphicsState.AlphaTestCompare = AlphaTestOp::GreaterOrEqual;
    accessor_.GraphicsState.AlphaTestReference = 0.5f;
    Start(ShaderStage::Fragment, 0x7); // alpha of target 0 not written
    EXPECT_TRUE(context_->PrepareForReturn());
    EXPECT_EQ(Dump().find("Compare"), std::string::npos);
    EXPECT_EQ(Dump().find("Discard"), std::string::npos);

    // Alpha is bit 3 of a target's four mask bits. It is read from R3 even though x, y and z are
    // not written, because a component keeps its place in the group of four registers.
    Start(ShaderStage::Fragment, 0x8);
    EXPECT_TRUE(context_->PrepareForReturn());
    std::string dump = Dump();
    // The cut leaves only the alpha test, since the first Maximum belongs to the clamp of the
    // colour store. A passing comparison branches over the discard to the label, so only a failing
    // fragment reaches it.
    EXPECT_EQ(dump.substr(0, dump.find("\n%1 = Maximum")), "%0 = CompareGreaterOrEqual.FP32 R3, " + Bits(0.5f) +
                                                             "\n"
                                                             "L0 = BranchIfTrue %0\n"
                                                             "Discard\n"
                                                             "L0 = MarkLabel");
}

TEST_F(EmitterContextTest, ColourOutputsClampFloatsAndAdvanceByEnabledTargets)
{
    accessor_.GraphicsState.FragmentOutputTypes[2] = AttributeType::Sint;
    // Target 0 writes x and y, target 1 nothing, target 2 everything.
    Start(ShaderStage::Fragment, 0xF03);
    // An enabled target takes four registers even when it is partly written, and a disabled one
    // takes none. Target 0 therefore owns R0-R3 and target 2 starts at R4.
    EXPECT_TRUE(context_->PrepareForReturn());
    // The NaN check reads R0 itself and not the clamped value, because a minimum or maximum may
    // already have replaced a NaN with a bound. A NaN is stored as 0.
    std::string clamp = "%0 = Maximum.FP32 R0, " + Bits(-1.0e30f) +
                        "\n"
                        "%1 = Minimum.FP32 %0, " +
                        Bits(1.0e30f) +
                        "\n"
                        "%2 = IsNan.FP32 R0\n"
                        "%3 = ConditionalSelect %2, 0, %1\n"
                        "Store.Output 10, 0, 0, %3\n";
    std::string dump = Dump();
    EXPECT_EQ(dump.substr(0, clamp.size()), clamp);
    EXPECT_NE(dump.find("Store.Output 10, 0, 1, "), std::string::npos);
    // The integer target 2 takes R4-R7 unchanged.
    EXPECT_NE(dump.find("Store.Output 10, 2, 0, R4\n"), std::string::npos);
    EXPECT_NE(dump.find("Store.Output 10, 2, 3, R7\n"), std::string::npos);
    // Pins the two bounds to exact bit patterns, which differ only in the sign bit. The cast makes
    // the negative one print as a signed number, as Bits does.
    EXPECT_EQ(Bits(-1.0e30f), std::to_string(static_cast<std::int32_t>(0xF149F2CAu)));
    EXPECT_EQ(Bits(1.0e30f), std::to_string(0x7149F2CA));
}

TEST_F(EmitterContextTest, DepthOutputReadsTheRegisterAfterColoursAndSampleMask)
{
    Start(ShaderStage::Fragment, 0xF0F, true, true);
    // Targets 0 and 2 take eight registers, the sample mask adds one and the depth sits one
    // further: 8 + 1 + 1 = 10.
    EXPECT_EQ(translation_->GetDepthRegister(), 10);
    EXPECT_TRUE(context_->PrepareForReturn());
    // The 25 characters reach just into the next line, which shows that the depth is stored first,
    // before the first temporary of the colour clamp.
    EXPECT_EQ(Dump().substr(0, 25), "Store.Output 11, R10\n%0 =");

    Start(ShaderStage::Fragment, 0x1, true, false);
    // One enabled target and no sample mask: 4 + 0 + 1 = 5. The single mask bit still counts as a
    // full group of four.
    EXPECT_EQ(translation_->GetDepthRegister(), 5);
}

TEST_F(EmitterContextTest, AlphaToCoverageDitherKeepsAQuadPatternByAlpha)
{
    accessor_.GraphicsState.AlphaToCoverageEnable = true;
    accessor_.GraphicsState.AlphaToCoverageDitherEnable = true;
    Start(ShaderStage::Fragment, 0x8);
    context_->GenerateAlphaToCoverageDitherDiscard();
    // The low bits of x and y give the pixel's place in its 2x2 quad, 0 to 3. Alpha is clamped to
    // 0..1, multiplied by 8.0f and capped at 7, so alpha 1 stays in the last group. The constant
    // is 0xFBB99110, read as eight groups of four bits, one bit per pixel. Alpha 0.5 gives group
    // 4, which is 9 or binary 1001, so pixels 0 and 3 are kept. Alpha 0 selects group 0 and drops
    // all four, while alpha 1 selects 0xF and keeps all four.
    EXPECT_EQ(Dump(), "%0 = Load.Input 9, 0\n"
                      "%1 = Load.Input 9, 1\n"
                      "%2 = ConvertFP32ToU32 %0\n"
                      "%3 = BitwiseAnd %2, 1\n"
                      "%4 = ConvertFP32ToU32 %1\n"
                      "%5 = BitwiseAnd %4, 1\n"
                      "%6 = ShiftLeft %5, 1\n"
                      "%7 = BitwiseOr %3, %6\n"
                      "%8 = Clamp.FP32 R3, 0, 1065353216\n"
                      "%9 = Multiply.FP32 %8, 1090519040\n"
                      "%10 = ConvertFP32ToU32 %9\n"
                      "%11 = MinimumU32 %10, 7\n"
                      "%12 = ShiftLeft %11, 2\n"
                      "%13 = BitwiseOr %12, %7\n"
                      "%14 = ShiftRightU32 -71724784, %13\n"
                      "%15 = BitwiseAnd %14, 1\n"
                      "L0 = BranchIfTrue %15\n"
                      "Discard\n"
                      "L0 = MarkLabel\n");
}

TEST_F(EmitterContextTest, VertexAsComputeSkipsInvocationsOutsideTheDrawAndFetchesItsIndex)
{
    Start(ShaderStage::Vertex, 0, false, false, TranslationFlags::None, true);
    context_->EmitStart();
    // The binding is assigned by the resource manager, so the expected text is built from its
    // reservations instead of a fixed number.
    std::int32_t vertexInfo = resources_->Reservations().VertexInfoConstantBufferBinding();
    std::string vib = std::to_string(vertexInfo);
    std::string dump = Dump();
    // The invocation's index is compared with a limit from the vertex info buffer. An index at or
    // above it falls through to Return, and a lower one branches to the label and goes on.
    std::string expectedStart = "%0 = Load.ConstantBuffer 0, 8\n"
                                "Store.Output 22, %0\n"
                                "%1 = Load.Input 15, 0\n"
                                "%2 = Load.ConstantBuffer " +
                                vib +
                                ", 0, 0\n"
                                "%3 = CompareGreaterOrEqualU32 %1, %2\n"
                                "L0 = BranchIfFalse %3\n"
                                "Return\n"
                                "L0 = MarkLabel\n";
    EXPECT_EQ(dump.substr(0, expectedStart.size()), expectedStart);
    // The index buffer is read as a buffer texture at set 2, then the vertex
    // and instance indexes go to their local memories.
    EXPECT_NE(dump.find("= TextureSample [1] {TextureBuffer Unknown IntCoords 2:" +
                        std::to_string(resources_->Reservations().IndexBufferTextureBinding()) + "}"),
              std::string::npos);
    // Only the operation and the memory id are matched. The operands after them are left open,
    // since they depend on how many temporaries came before.
    std::string tail = "Store.LocalMemory " + std::to_string(resources_->LocalVertexIndexInstanceRateMemoryId());
    EXPECT_NE(dump.find(tail), std::string::npos);
}

} // namespace
