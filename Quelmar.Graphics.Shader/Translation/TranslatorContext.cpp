/*
 * Turns a decoded program into host shader code in two stages: the first builds optimized IR
 * functions along with the resource manager they declare into, and the second structures those
 * functions and hands them to the SPIR-V or GLSL generator. A TranslatedIr carries the result
 * between them, and its feature flags can still grow while the passes run, so the program info is
 * built only at the end. New IR comes from the context's arena, which is why both stages open an
 * arena scope and why the IR must not outlive the context. Translating a graphics stage as compute
 * follows the same path, with different resources, emission and final definitions.
 */
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/CodeGen/CodeGenParameters.h"
#include "Quelmar.Graphics.Shader/CodeGen/Glsl/GlslGenerator.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SpirvGenerator.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgram.h"
#include "Quelmar.Graphics.Shader/Translation/ControlFlowGraph.h"
#include "Quelmar.Graphics.Shader/Translation/Dominance.h"
#include "Quelmar.Graphics.Shader/Translation/HelperFunctionManager.h"
#include "Quelmar.Graphics.Shader/Translation/Optimizations/Optimizer.h"
#include "Quelmar.Graphics.Shader/Translation/RegisterUsage.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"
#include "Quelmar.Graphics.Shader/Translation/Ssa.h"
#include "Quelmar.Graphics.Shader/Translation/TextureUseCheck.h"
#include "Quelmar.Graphics.Shader/Translation/TransformContext.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/DrawParametersReplace.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/DerivativeSampleHoist.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/ForcePreciseEnable.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/GeometryToCompute.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/MotionPrevious.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/SharedAtomicSignedCas.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/SharedStoreSmallIntCas.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/ShufflePass.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/TexturePass.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/TexturePassScaleIndices.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/TransformPasses.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/VectorComponentSelect.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/VertexToCompute.h"
#include "Quelmar.Graphics.Shader/Translation/Translator.h"

namespace Quelmar::Graphics::Shader::Translation
{

// The arena, definitions and program are moved in, while the accessor stays owned by the caller
// and must remain alive for as long as translations run. VertexOutputUsage is not set here, so a
// caller that needs it has to fill it in before translating.
TranslatorContext::TranslatorContext(std::unique_ptr<Common::Arena> arena, ShaderDefinitions definitions,
                                     IGpuAccessor& gpuAccessor, std::uint64_t address, std::int32_t localMemorySize,
                                     std::int32_t size, Decoders::DecodedProgram program, TranslationOptions options)
    : arena_(std::move(arena)), Definitions(std::move(definitions)), Program(std::move(program)),
      GpuAccessor(gpuAccessor), Address(address), LocalMemorySize(localMemorySize), Size(size), Options(options)
{
}

TranslatorContext::~TranslatorContext() = default;

// The special members are defined here, where ResourceManager is a complete type, because
// destroying or replacing the owned manager needs its destructor.
TranslatedIr::TranslatedIr() = default;
TranslatedIr::TranslatedIr(TranslatedIr&&) noexcept = default;
TranslatedIr& TranslatedIr::operator=(TranslatedIr&&) noexcept = default;
TranslatedIr::~TranslatedIr() = default;

// Works in two loops, because register usage needs the graphs of all functions before any one of
// them can be put into SSA form. Index i names the same guest function in codes, graphs, usages
// and the leading slots of result.Functions.
TranslatedIr TranslatorContext::TranslateToIr(bool asCompute)
{
    Common::ArenaScope scope(Arena());

    TranslatedIr result;
    result.AsCompute = asCompute;
    result.ResourceManager = CreateResourceManager(asCompute);
    ResourceManager& resources = *result.ResourceManager;
    // Copied, so the flags the passes add through the context pointer below land in this result
    // and not in Program.
    result.UsedFeatures = Program.UsedFeatures;
    result.ClipDistancesWritten = Program.ClipDistancesWritten;

    resources.SetCurrentLocalMemory(LocalMemorySize, HasFlag(result.UsedFeatures, FeatureFlags::LocalMemory));
    // Tests the guest stage, not asCompute: a vertex program translated as compute still has the
    // Vertex stage in Definitions and sets no shared memory here.
    if (Definitions.Stage == ShaderStage::Compute)
    {
        resources.SetCurrentSharedMemory(GpuAccessor.QueryComputeSharedMemorySize(),
                                         HasFlag(result.UsedFeatures, FeatureFlags::SharedMemory));
    }

    std::vector<Translator::FunctionCode> codes = Translator::EmitShader(*this, resources, Program, asCompute, true);

    if (asCompute)
    {
        // Goes in before the passes run, so they can see through context.UsedFeatures that this is
        // a compute translation.
        result.UsedFeatures |= FeatureFlags::VtgAsCompute;
    }

    std::vector<ControlFlowGraph> graphs;
    graphs.reserve(codes.size());
    for (std::size_t i = 0; i < codes.size(); i++)
    {
        // An empty function still gets a graph, which keeps the indices aligned: if function 1 of
        // three is empty, graphs[2] still belongs to codes[2]. Its empty block list makes the
        // second loop skip the passes for it.
        graphs.push_back(codes[i].Code.empty() ? ControlFlowGraph({}) : ControlFlowGraph::Create(codes[i].Code));
    }
    // Callees first: a function's calls carry their callees' registers
    // before its own are found, so a register a nested call reads or
    // writes is passed through every function between.
    std::vector<RegisterUsage::FunctionRegisterUsage> usages = RegisterUsage::RunPass(graphs);

    // Sized before the helper manager receives the list, so the first codes.size() slots belong to
    // the guest functions and SetFunction can fill slot i later.
    result.Functions.resize(codes.size());
    HelperFunctionManager helperFunctions(result.Functions, Definitions.Stage);
    // Shared by all functions and resolved once after the loop, so it must live outside it.
    Transforms::TexturePassScaleIndices scaleIndices;

    for (std::size_t i = 0; i < codes.size(); i++)
    {
        ControlFlowGraph& cfg = graphs[i];
        auto inCount = static_cast<std::int32_t>(usages[i].InArguments.size());
        auto outCount = static_cast<std::int32_t>(usages[i].OutArguments.size());

        if (!cfg.Blocks.empty())
        {
            if (cfg.MayHaveCalls)
            {
                // Calls must carry their callees' registers before SSA renaming, which replaces
                // registers with values; an argument added later would miss its definition.
                RegisterUsage::FixupCalls(cfg.Blocks, usages);
            }
            // Each step uses the one before: frontiers come from the dominators, and renaming
            // places phis at the frontiers. If block 0 branches to 1 and 2 and both continue to 3,
            // block 3 is in the frontier of 1 and 2, so a register written in both needs a phi
            // there.
            Dominance::FindDominators(cfg);
            Dominance::FindDominanceFrontiers(cfg.Blocks);
            Ssa::Rename(cfg.Blocks);

            TransformContext context;
            context.HelperFunctionManager = &helperFunctions;
            context.Blocks = cfg.Blocks;
            context.Definitions = &Definitions;
            context.ResourceManager = &resources;
            context.GpuAccessor = &GpuAccessor;
            context.GraphicsApi = Options.GraphicsApi;
            context.TargetLanguage = Options.TargetLanguage;
            context.Stage = Definitions.Stage;
            context.UsedFeatures = &result.UsedFeatures;
            context.ScaleIndices = &scaleIndices;
            Optimizations::Optimizer::RunPass(context);
            // Before the texture pass, which may add to a sample's sources
            // where the sample stands.
            Transforms::DerivativeSampleHoist::RunPass(context);

            // The transform passes, in this order: DrawParametersReplace,
            // ForcePreciseEnable, VectorComponentSelect, TexturePass,
            // SharedStoreSmallIntCas, SharedAtomicSignedCas, ShufflePass,
            // VertexToCompute, GeometryToCompute.
            Transforms::TransformPasses::RunPass<Transforms::DrawParametersReplace>(context);
            Transforms::TransformPasses::RunPass<Transforms::ForcePreciseEnable>(context);
            Transforms::TransformPasses::RunPass<Transforms::VectorComponentSelect>(context);
            Transforms::TransformPasses::RunPass<Transforms::TexturePass>(context);
            Transforms::TransformPasses::RunPass<Transforms::SharedStoreSmallIntCas>(context);
            Transforms::TransformPasses::RunPass<Transforms::SharedAtomicSignedCas>(context);
            Transforms::TransformPasses::RunPass<Transforms::ShufflePass>(context);
            Transforms::TransformPasses::RunPass<Transforms::VertexToCompute>(context);
            Transforms::TransformPasses::RunPass<Transforms::GeometryToCompute>(context);
        }

        // The query is reached only for function 0 of a vertex program, so it is made at most once
        // per translation. The step stands after the passes and before the Function is built, so
        // the function takes the blocks as this step leaves them.
        if (i == 0 && Definitions.Stage == ShaderStage::Vertex && GpuAccessor.QueryMotionPrevious())
        {
            std::int32_t banks = 0;
            std::int32_t location =
                Transforms::MotionPrevious::Run(cfg.Blocks, resources, Program.AttributeUsage, banks);
            GpuAccessor.SetMotionPreviousLocation(location);
            GpuAccessor.SetMotionPreviousBanks(banks);
        }

        // Built last, from the blocks in their final state. With i = 2, three input and one output
        // registers, this makes "fun2" with the counts 3 and 1.
        helperFunctions.SetFunction(i, Common::New<IntermediateRepresentation::Function>(
                                           cfg.Blocks, "fun" + std::to_string(i), false, inCount, outCount));
    }
    // Waits until the texture pass has run over every function, since the indices collected from
    // all of them are settled against one resource manager.
    scaleIndices.Resolve(resources);
    TextureUseCheck::Run(result.Functions, resources, GpuAccessor, Options.TargetLanguage == TargetLanguage::Glsl);
    return result;
}

// The local ir owns the resource manager that both later steps use, so it has to stay alive until
// GenerateCode returns.
ShaderProgram TranslatorContext::Translate(bool asCompute)
{
    TranslatedIr ir = TranslateToIr(asCompute);
    ShaderDefinitions definitions = GetDefinitions(asCompute);
    // Taking phis out adds IR, which belongs to this translation's arena.
    Common::ArenaScope scope(Arena());
    // A GLSL text is compiled again, and its compiler keeps float arithmetic
    // exact only where it gives the value of a precise variable. The module
    // marks each exact operation itself.
    const bool floatsInPreciseLocals =
        Options.TargetLanguage == TargetLanguage::Glsl && !GpuAccessor.QueryHostReducedPrecision();
    StructuredIr::StructuredProgramInfo structured = StructuredIr::StructuredProgram::MakeStructuredProgram(
        ir.Functions, Program.AttributeUsage, definitions, *ir.ResourceManager, Options.TargetLanguage,
        HasFlag(Options.Flags, TranslationFlags::DebugMode), floatsInPreciseLocals);
    // Comes after structuring, which gets the manager as mutable; descriptors and properties are
    // read only once it is done with them.
    return GenerateCode(structured, definitions, ir);
}

ShaderProgram TranslatorContext::GenerateCode(StructuredIr::StructuredProgramInfo& structured,
                                              const ShaderDefinitions& definitions, TranslatedIr& ir)
{
    // The program info always describes this context's own definitions, even
    // when the code was generated for the compute definitions.
    std::int32_t verticesPerPrimitive = 1;
    // Counts the vertices of one primitive, not of the whole strip: a triangle strip of 4 vertices
    // holds 2 triangles, and the value is 3. Any topology other than the two strips keeps 1.
    if (Definitions.OutputTopology == OutputTopology::LineStrip)
    {
        verticesPerPrimitive = 2;
    }
    else if (Definitions.OutputTopology == OutputTopology::TriangleStrip)
    {
        verticesPerPrimitive = 3;
    }

    const ResourceManager& resources = *ir.ResourceManager;
    // The feature bits come from ir and not from Program, so those added during the passes are
    // reported too.
    ShaderProgramInfo info(resources.GetConstantBufferDescriptors(), resources.GetStorageBufferDescriptors(),
                           resources.GetTextureDescriptors(), resources.GetImageDescriptors(), Definitions.Stage,
                           verticesPerPrimitive, Definitions.MaxOutputVertices, Definitions.ThreadsPerInputPrimitive,
                           HasFlag(ir.UsedFeatures, FeatureFlags::FragCoordXY),
                           HasFlag(ir.UsedFeatures, FeatureFlags::InstanceId),
                           HasFlag(ir.UsedFeatures, FeatureFlags::DrawParameters),
                           HasFlag(ir.UsedFeatures, FeatureFlags::RtLayer), ir.ClipDistancesWritten,
                           Definitions.OutputTargetMask);

    // Asked in this order; the other eight facts are fixed for this host.
    const bool reducedPrecision = GpuAccessor.QueryHostReducedPrecision();
    const bool float64 = GpuAccessor.QueryHostSupportsShaderFloat64();
    const bool zeroLocals = GpuAccessor.QueryZeroLocals();
    // The arguments are told apart by position alone: the three queried answers are the first,
    // seventh and last. Swapping two of these booleans would still compile.
    const HostCapabilities capabilities(reducedPrecision, true, false, true, true, true, float64, false, true, true,
                                        zeroLocals);

    const CodeGen::CodeGenParameters parameters{
        Program.AttributeUsage, definitions, resources.Properties(), capabilities, GpuAccessor, Options.GraphicsApi};

    switch (Options.TargetLanguage)
    {
    case TargetLanguage::Spirv:
        return ShaderProgram(std::move(info), TargetLanguage::Spirv,
                             CodeGen::Spirv::SpirvGenerator::Generate(structured, parameters));
    case TargetLanguage::Glsl:
        return ShaderProgram(std::move(info), TargetLanguage::Glsl,
                             CodeGen::Glsl::GlslGenerator::Generate(structured, parameters));
    default:
        // Reached only after the whole translation has been done, as the earlier steps accept any
        // target language.
        throw Common::NotImplementedException(Common::EnumToString(Options.TargetLanguage));
    }
}

// The compute definitions use fixed values and take nothing from the guest stage, whose own
// description reaches the caller through the program info instead.
ShaderDefinitions TranslatorContext::GetDefinitions(bool asCompute) const
{
    if (!asCompute)
    {
        return Definitions;
    }
    return ShaderDefinitions(ShaderStage::Compute, 32, 32, 1);
}

ResourceReservations TranslatorContext::GetResourceReservations()
{
    IoUsage usage = Program.GetIoUsage();
    // With passthrough set, the outputs of the vertex stage count as used by this program too, as
    // its own decoded usage alone would not include them.
    if (Definitions.GpPassthrough)
    {
        usage = usage.Combine(VertexOutputUsage);
    }
    return ResourceReservations(GpuAccessor, VertexOutputUsage, usage);
}

// Makes a fresh manager for each translation, so resources declared by one do not appear in
// another. It is built for the guest stage even when asCompute is set; the compute resources are
// declared in addition, before any code is emitted.
std::unique_ptr<ResourceManager> TranslatorContext::CreateResourceManager(bool asCompute)
{
    auto manager = std::make_unique<ResourceManager>(Definitions.Stage, GpuAccessor, GetResourceReservations());
    if (asCompute)
    {
        manager->DeclareAsComputeResources(Program.AttributeUsage, Definitions.GraphicsState.Topology);
    }
    return manager;
}

} // namespace Quelmar::Graphics::Shader::Translation
