/*
 * Turns a structured shader program into a SPIR-V binary. The public Generate leases builder
 * pools, builds a CodeGenContext on them, declares capabilities, then resources, then a skeleton
 * for each function, and only then emits the bodies, with function 0 as the entry point. A body
 * comes from one walk over its AST: entering and leaving blocks writes the merges, branches and
 * labels, while the nodes between them become stores or instructions. The steps share their state
 * through the context, which holds the current function, the open block and the loop targets, so
 * their order matters.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/SpirvGenerator.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Common/ObjectPool.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/CodeGenContext.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/Declarations.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/EnumConversion.h"
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/Instructions.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstAssignment.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlock.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstBlockVisitor.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstHelper.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperand.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/StructuredIr/ShaderProperties.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredFunction.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructuredProgramInfo.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::StorageKind;
using Spv::Builder::GeneratorPool;
using Spv::Builder::Instruction;
using Spv::Builder::LiteralInteger;
using Spv::Builder::LiteralString;
using Spv::Specification::AddressingModel;
using Spv::Specification::Capability;
using Spv::Specification::ExecutionMode;
using StructuredIr::AstBlock;
using StructuredIr::AstBlockType;
using StructuredIr::AstOperand;
using StructuredIr::AstOperation;
using StructuredIr::HelperFunctionsMask;
using StructuredIr::IAstNode;
using StructuredIr::IoDefinition;
using Translation::AggregateType;

namespace
{

constexpr std::int32_t PoolChunkCountHint = 1000;
constexpr std::int32_t PoolChunkSize = 200;

// Builder pools shared by every generation. At most one idle pool of each
// kind is kept, so memory stays bounded however many threads generated at
// once.
struct SharedPools
{
    // Factory handed to the object pools below, so that each can build a generator pool when it
    // has no idle one to give out.
    template <typename T> static std::unique_ptr<GeneratorPool<T>> Make()
    {
        return std::make_unique<GeneratorPool<T>>(PoolChunkCountHint, PoolChunkSize);
    }

    // Guards all three object pools together. PoolLease holds it only while taking or returning
    // pools, never while a module is generated.
    std::mutex Lock;
    Common::ObjectPool<GeneratorPool<Instruction>> Instructions{Make<Instruction>, 1};
    Common::ObjectPool<GeneratorPool<LiteralInteger>> Integers{Make<LiteralInteger>, 1};
    Common::ObjectPool<GeneratorPool<LiteralString>> Strings{Make<LiteralString>, 1};
};

SharedPools& GetSharedPools()
{
    // The function-local static is built on first use, and the language makes that safe when
    // several threads arrive at once.
    static SharedPools pools;
    return pools;
}

// The pools of one generation. They go back rewound on every exit, failure
// included: a failed module's records are dead once its context is gone, so
// the next generation may reuse them.
class PoolLease
{
public:
    PoolLease()
    {
        // The lease becomes sole owner of the three pools, so after this short locked section
        // concurrent generations do not touch each other's records.
        SharedPools& pools = GetSharedPools();
        std::lock_guard lock(pools.Lock);
        InstructionPool = pools.Instructions.Allocate();
        IntegerPool = pools.Integers.Allocate();
        StringPool = pools.Strings.Allocate();
    }

    ~PoolLease()
    {
        // Rewinding happens before the lock is taken, because the lease still owns the pools and
        // other threads need not wait for it. It has to precede Release: from then on another
        // generation may pick the pools up.
        InstructionPool->Clear();
        IntegerPool->Clear();
        StringPool->Clear();
        SharedPools& pools = GetSharedPools();
        std::lock_guard lock(pools.Lock);
        pools.Instructions.Release(std::move(InstructionPool));
        pools.Integers.Release(std::move(IntegerPool));
        pools.Strings.Release(std::move(StringPool));
    }

    // Deleting the copy operations also keeps the compiler from supplying moves. The destructor
    // dereferences all three pointers, so a moved-from lease, with null pointers, would crash
    // there.
    PoolLease(const PoolLease&) = delete;
    PoolLease& operator=(const PoolLease&) = delete;

    std::unique_ptr<GeneratorPool<Instruction>> InstructionPool;
    std::unique_ptr<GeneratorPool<LiteralInteger>> IntegerPool;
    std::unique_ptr<GeneratorPool<LiteralString>> StringPool;
};

// Looks a variable up with the last two fields of its definition at zero, the same form in which
// SubgroupLaneId is added in Generate.
bool HasIo(const StructuredIr::StructuredProgramInfo& info, StorageKind kind, IoVariable variable)
{
    return info.IoDefinitions.Contains(IoDefinition{kind, variable, 0, 0});
}

void DeclareCapabilities(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info)
{
    const Translation::ShaderDefinitions& definitions = context.Definitions;
    ShaderStage stage = definitions.Stage;

    context.AddCapability(Capability::Shader);
    // A module has exactly one memory model, so the two branches exclude each other. Device
    // addresses are 64-bit pointers, hence Int64 and the PhysicalStorageBuffer64 addressing model
    // beside the storage buffer capability and its extension.
    if (context.Properties.UsesDeviceAddress())
    {
        context.AddCapability(Capability::PhysicalStorageBufferAddresses);
        context.AddCapability(Capability::Int64);
        context.AddExtension("SPV_KHR_physical_storage_buffer");
        context.SetMemoryModel(AddressingModel::PhysicalStorageBuffer64,
                               Spv::Specification::MemoryModel::GLSL450);
    }
    else
    {
        context.SetMemoryModel(AddressingModel::Logical, Spv::Specification::MemoryModel::GLSL450);
    }

    // These are declared whether or not the program uses them, so the target device has to support
    // them all.
    context.AddCapability(Capability::GroupNonUniformBallot);
    context.AddCapability(Capability::GroupNonUniformShuffle);
    context.AddCapability(Capability::GroupNonUniformVote);
    context.AddCapability(Capability::ImageBuffer);
    context.AddCapability(Capability::ImageGatherExtended);
    context.AddCapability(Capability::ImageQuery);
    context.AddCapability(Capability::SampledBuffer);

    // Host-dependent capabilities are added only on support, since a device may reject a module
    // that declares one it lacks.
    if (context.HostCapabilities.SupportsShaderFloat64)
    {
        context.AddCapability(Capability::Float64);
    }
    // This condition must stay equal to the one at the end of AddExecutionModes: the Xfb execution
    // mode is valid only with the TransformFeedback capability.
    if (definitions.TransformFeedbackEnabled && definitions.LastInVertexPipeline)
    {
        context.AddCapability(Capability::TransformFeedback);
    }

    switch (stage)
    {
    case ShaderStage::Fragment:
        // Reading the layer or the primitive ID in a fragment shader needs the Geometry
        // capability, even though the stage itself is not a geometry shader.
        if (HasIo(info, StorageKind::Input, IoVariable::Layer) ||
            HasIo(info, StorageKind::Input, IoVariable::PrimitiveId))
        {
            context.AddCapability(Capability::Geometry);
        }
        if (context.HostCapabilities.SupportsFragmentShaderInterlock)
        {
            context.AddCapability(Capability::FragmentShaderPixelInterlockEXT);
            context.AddExtension("SPV_EXT_fragment_shader_interlock");
        }
        break;
    case ShaderStage::Geometry:
        context.AddCapability(Capability::Geometry);
        if (definitions.GpPassthrough && context.HostCapabilities.SupportsGeometryShaderPassthrough)
        {
            context.AddExtension("SPV_NV_geometry_shader_passthrough");
            context.AddCapability(Capability::GeometryShaderPassthroughNV);
        }
        break;
    case ShaderStage::TessellationControl:
    case ShaderStage::TessellationEvaluation:
        context.AddCapability(Capability::Tessellation);
        break;
    case ShaderStage::Vertex:
        context.AddCapability(Capability::DrawParameters);
        break;
    default:
        break;
    }

    // Records whether the extension's capability already covers ViewportIndex, so that
    // MultiViewport is not requested as well. A vertex shader writing the index takes the
    // extension path; a geometry shader writing it skips this test and gets MultiViewport below.
    bool viewportIndexLayer = false;
    if (stage != ShaderStage::Compute && stage != ShaderStage::Geometry && stage != ShaderStage::Fragment &&
        (HasIo(info, StorageKind::Output, IoVariable::Layer) ||
         HasIo(info, StorageKind::Output, IoVariable::ViewportIndex)))
    {
        context.AddExtension("SPV_EXT_shader_viewport_index_layer");
        context.AddCapability(Capability::ShaderViewportIndexLayerEXT);
        viewportIndexLayer = true;
    }
    // The viewport index built-in is only valid with one of these two
    // capabilities; a geometry shader writing it or a fragment shader
    // reading it would otherwise make an invalid module.
    if (!viewportIndexLayer && (HasIo(info, StorageKind::Output, IoVariable::ViewportIndex) ||
                                HasIo(info, StorageKind::Input, IoVariable::ViewportIndex)))
    {
        context.AddCapability(Capability::MultiViewport);
    }
    if (HasIo(info, StorageKind::Output, IoVariable::ViewportMask))
    {
        context.AddExtension("SPV_NV_viewport_array2");
        context.AddCapability(Capability::ShaderViewportMaskNV);
    }
}

// Creates the SPIR-V function object of each function without a body. Doing this for all of them
// first lets any body refer to any function, whatever their order in the list.
void DeclareFunctionSkeletons(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info)
{
    std::vector<Instruction*> parameterTypes;
    for (std::size_t i = 0; i < info.Functions.size(); i++)
    {
        StructuredIr::StructuredFunction* function = info.Functions[i];
        Instruction* returnType = context.GetType(function->ReturnType);
        parameterTypes.clear();
        // One index runs over the in and out arguments together: with two in and one out, it goes
        // from 0 to 2.
        auto argumentCount =
            static_cast<std::int32_t>(function->InArguments.size() + function->OutArguments.size());
        for (std::int32_t argument = 0; argument < argumentCount; argument++)
        {
            // Each argument is passed as a pointer to Function storage, in and out alike. That
            // lets the callee write results back, and it is why GenerateAssignment can store
            // straight to a parameter.
            parameterTypes.push_back(
                context.TypePointer(Spv::Specification::StorageClass::Function,
                                    context.GetType(function->GetArgumentType(argument))));
        }
        Instruction* functionType = context.TypeFunction(returnType, parameterTypes);
        Instruction* spirvFunction =
            context.Function(returnType, Spv::Specification::FunctionControlMask::MaskNone, functionType);
        // The key is the function's position in info.Functions, which Generate later uses to find
        // the entry; position 0 is the entry point.
        context.Functions.TryAdd(static_cast<std::int32_t>(i), {function, spirvFunction});
    }
}

template <typename E> std::string QuotedName(E value)
{
    return "\"" + Common::EnumToString(value) + "\"";
}

// Adds the modes of the entry point for the current stage; Generate calls it for function 0 only.
// Modes that rest on a capability repeat the test made in DeclareCapabilities, so the two
// functions have to change together.
void AddExecutionModes(CodeGenContext& context, Instruction* function,
                       const StructuredIr::StructuredProgramInfo& info)
{
    const Translation::ShaderDefinitions& definitions = context.Definitions;
    const GpuGraphicsState& state = definitions.GraphicsState;
    switch (definitions.Stage)
    {
    case ShaderStage::Compute:
        context.AddExecutionMode(function, ExecutionMode::LocalSize,
                                 {static_cast<std::uint32_t>(definitions.ComputeLocalSizeX),
                                  static_cast<std::uint32_t>(definitions.ComputeLocalSizeY),
                                  static_cast<std::uint32_t>(definitions.ComputeLocalSizeZ)});
        break;
    case ShaderStage::TessellationControl:
        // ThreadsPerInputPrimitive has two roles: here it gives the number of output patch
        // vertices, and in the geometry case the number of invocations. This test only logs; the
        // value itself comes from GetPatchOutputVertices.
        if (definitions.ThreadsPerInputPrimitive < 1)
        {
            context.GpuAccessor.Log("The program header gives no output patch vertices; 1 is used.");
        }
        context.AddExecutionMode(function, ExecutionMode::OutputVertices,
                                 {Declarations::GetPatchOutputVertices(definitions)});
        break;
    case ShaderStage::TessellationEvaluation:
        switch (state.TessellationPatchType)
        {
        case TessPatchType::Isolines:
            context.AddExecutionMode(function, ExecutionMode::Isolines);
            break;
        case TessPatchType::Triangles:
            context.AddExecutionMode(function, ExecutionMode::Triangles);
            break;
        case TessPatchType::Quads:
            context.AddExecutionMode(function, ExecutionMode::Quads);
            break;
        default:
            break;
        }
        switch (state.TessellationSpacing)
        {
        case TessSpacing::EqualSpacing:
            context.AddExecutionMode(function, ExecutionMode::SpacingEqual);
            break;
        case TessSpacing::FractionalEvenSpacing:
            context.AddExecutionMode(function, ExecutionMode::SpacingFractionalEven);
            break;
        case TessSpacing::FractionalOddSpacing:
            context.AddExecutionMode(function, ExecutionMode::SpacingFractionalOdd);
            break;
        default:
            break;
        }
        // The inequality works as an exclusive or, so the winding is flipped when GraphicsApi is
        // 1. A clockwise state gives VertexOrderCcw there and VertexOrderCw otherwise; a
        // counter-clockwise state gives the reverse.
        context.AddExecutionMode(function, state.TessellationClockwise != (context.GraphicsApi == 1)
                                               ? ExecutionMode::VertexOrderCw
                                               : ExecutionMode::VertexOrderCcw);
        break;
    case ShaderStage::Geometry:
        // A geometry entry point must name its input primitive, so an unlisted topology throws
        // instead of going on without a mode. SPIR-V has a single Triangles mode, shared with
        // tessellation, which is why that case has no Input prefix.
        switch (definitions.GetInputTopology())
        {
        case InputTopology::Points:
            context.AddExecutionMode(function, ExecutionMode::InputPoints);
            break;
        case InputTopology::Lines:
            context.AddExecutionMode(function, ExecutionMode::InputLines);
            break;
        case InputTopology::LinesAdjacency:
            context.AddExecutionMode(function, ExecutionMode::InputLinesAdjacency);
            break;
        case InputTopology::Triangles:
            context.AddExecutionMode(function, ExecutionMode::Triangles);
            break;
        case InputTopology::TrianglesAdjacency:
            context.AddExecutionMode(function, ExecutionMode::InputTrianglesAdjacency);
            break;
        default:
            throw Common::InvalidOperationException("Invalid input topology " +
                                                    QuotedName(definitions.GetInputTopology()) + ".");
        }
        // A header may give 0 invocations or output vertices; Vulkan takes
        // neither.
        if (definitions.ThreadsPerInputPrimitive < 1)
        {
            context.GpuAccessor.Log("The program header gives no invocations; 1 is used.");
        }
        context.AddExecutionMode(
            function, ExecutionMode::Invocations,
            {static_cast<std::uint32_t>(std::max(definitions.ThreadsPerInputPrimitive, 1))});
        switch (definitions.OutputTopology)
        {
        case OutputTopology::PointList:
            context.AddExecutionMode(function, ExecutionMode::OutputPoints);
            break;
        case OutputTopology::LineStrip:
            context.AddExecutionMode(function, ExecutionMode::OutputLineStrip);
            break;
        case OutputTopology::TriangleStrip:
            context.AddExecutionMode(function, ExecutionMode::OutputTriangleStrip);
            break;
        default:
            throw Common::InvalidOperationException("Invalid output topology " +
                                                    QuotedName(definitions.OutputTopology) + ".");
        }
        if (definitions.MaxOutputVertices < 1)
        {
            context.GpuAccessor.Log("The program header gives no output vertices; 1 is used.");
        }
        // Raised to at least 1: a header value of 0 becomes 1, while 4 stays 4.
        context.AddExecutionMode(function, ExecutionMode::OutputVertices,
                                 {static_cast<std::uint32_t>(std::max(definitions.MaxOutputVertices, 1))});
        break;
    case ShaderStage::Fragment:
        // A fragment entry point has to state its origin, so one of the two modes is added in
        // every case.
        context.AddExecutionMode(function, state.OriginUpperLeft ? ExecutionMode::OriginUpperLeft
                                                                 : ExecutionMode::OriginLowerLeft);
        // A shader that writes the fragment depth must declare DepthReplacing; without it the
        // written depth is not valid to use.
        if (HasIo(info, StorageKind::Output, IoVariable::FragmentOutputDepth))
        {
            context.AddExecutionMode(function, ExecutionMode::DepthReplacing);
        }
        if (state.EarlyFragmentTests)
        {
            context.AddExecutionMode(function, ExecutionMode::EarlyFragmentTests);
        }
        // Needs both a program that uses the interlock and a host that supports it. The second
        // half matches the test that declares the capability, without which this mode would be
        // invalid.
        if ((info.UsedHelperFunctions & HelperFunctionsMask::FragmentShaderInterlock) !=
                HelperFunctionsMask::None &&
            context.HostCapabilities.SupportsFragmentShaderInterlock)
        {
            context.AddExecutionMode(function, ExecutionMode::PixelInterlockOrderedEXT);
        }
        break;
    default:
        break;
    }

    if (definitions.TransformFeedbackEnabled && definitions.LastInVertexPipeline)
    {
        context.AddExecutionMode(function, ExecutionMode::Xfb);
    }
}

// Gives null when the next sibling is not a block, for example when an assignment follows, so
// callers test the result.
AstBlock* NextSiblingBlock(const AstBlock* block)
{
    return StructuredIr::AstCast<AstBlock>(block->NextSibling());
}

bool IsElseLike(const AstBlock* block)
{
    return block != nullptr && (block->Type == AstBlockType::Else || block->Type == AstBlockType::ElseIf);
}

// Writes the control flow that leads into a block, then makes that block the current one. The
// merge label is taken from the parent, since the code after the construct continues there.
void OnBlockEntered(CodeGenContext& context, AstBlock* block)
{
    switch (block->Type)
    {
    case AstBlockType::DoWhile:
    {
        context.EnsureBlockOpen();
        // The continue label is only created here and is placed by OnBlockLeft after the body, so
        // that a continue inside the body can already branch to it. The header gets a block of its
        // own because the back edge must return to the block that holds the loop merge.
        Instruction* continueTarget = context.Label();
        Instruction* header = context.NewBlock();
        context.LoopTargets.Set(block, {header, continueTarget});
        // The loop merge must stand directly before the branch that ends the header, so nothing
        // may be emitted between the two.
        context.LoopMerge(context.GetNextLabel(block->Parent()), continueTarget,
                          Spv::Specification::LoopControlMask::MaskNone);
        context.Branch(context.GetBlockStateLazy(block).GetLabel(context, 0));
        break;
    }
    case AstBlockType::If:
    {
        context.EnsureBlockOpen();
        AstBlock* next = NextSiblingBlock(block);
        // Without an else, a false condition goes to the parent's next label, the same one used as
        // merge: the body is simply skipped. With an else, it goes to the else block.
        AstBlock* falseBlock = next != nullptr && next->Type == AstBlockType::Else ? next : block->Parent();
        // The condition is evaluated before the selection merge, because its instructions may not
        // come between the merge and the conditional branch.
        Instruction* condition = context.Get(AggregateType::Bool, block->Condition());
        context.SelectionMerge(context.GetNextLabel(block->Parent()),
                               Spv::Specification::SelectionControlMask::MaskNone);
        context.BranchConditional(condition, context.GetNextLabel(block), context.GetNextLabel(falseBlock));
        break;
    }
    // Nothing to emit: the branch into the else block was written when the preceding if was
    // entered.
    case AstBlockType::Else:
        break;
    default:
        // Made by no structuring pass; emitting them as plain blocks would
        // drop their conditions.
        throw Common::NotImplementedException(Common::EnumToString(block->Type));
    }
    context.EnterBlock(block);
}

// Closes the block being left and reopens the parent when the construct is complete. The main
// block has no parent and returns early; its end is handled by the Generate that emits the
// function.
void OnBlockLeft(CodeGenContext& context, AstBlock* block)
{
    AstBlock* parent = block->Parent();
    if (parent == nullptr)
    {
        return;
    }
    // Asked before LeaveDeadCode, so that the answer still describes the block being left.
    const bool deadEnd = context.IsDeadCodeWithin(block);
    context.LeaveDeadCode(block);
    if (block->Type == AstBlockType::DoWhile)
    {
        CodeGenContext::LoopTarget target = context.LoopTargets.At(block);
        // A body that already ends in a terminator (break, continue, return,
        // discard) gets no second one; its continue block is then reached
        // only by continues. One that ends in code after a terminator is
        // never reached there, and a back edge from it would come from
        // outside the loop.
        if (!context.IsBlockTerminated())
        {
            if (deadEnd)
            {
                context.Unreachable();
            }
            else
            {
                context.Branch(target.Continue);
            }
        }
        // The loop condition is evaluated in the continue block, so it runs after a continue as
        // well as after a normal pass through the body. True returns to the header; false leaves
        // for the parent's next label, the one the header named as merge.
        context.AddLabel(target.Continue);
        Instruction* condition = context.Get(AggregateType::Bool, block->Condition());
        context.BranchConditional(condition, target.Header, context.GetNextLabel(parent));
    }
    else if (!context.IsBlockTerminated())
    {
        context.Branch(context.GetNextLabel(parent));
    }
    // The parent resumes only after the last arm. For an if with an else, leaving the if opens
    // nothing, since the else block comes next; leaving the else then opens the merge block.
    // Reopening the parent earlier would place its label before the else was written.
    if (!IsElseLike(NextSiblingBlock(block)))
    {
        context.EnterBlock(parent);
    }
}

// Stores the source into a local variable or a parameter, both of which are reached through
// pointers. Any other kind of destination throws.
void GenerateAssignment(CodeGenContext& context, StructuredIr::AstAssignment& assignment)
{
    AstOperand* destination = StructuredIr::AstCast<AstOperand>(assignment.Destination());
    if (destination == nullptr)
    {
        throw Common::InvalidOperationException("Assignment destination is not an operand.");
    }
    Instruction* pointer;
    switch (destination->Type)
    {
    case OperandType::LocalVariable:
        pointer = context.LocalVariable(destination);
        break;
    case OperandType::Argument:
        pointer = context.Parameters.At(destination->Value);
        break;
    default:
        throw Common::NotImplementedException(Common::EnumToString(destination->Type));
    }
    // The value is requested in the destination's type, because a SPIR-V store needs the value to
    // match the type its pointer refers to.
    Instruction* value = context.Get(destination->VarType, assignment.Source());
    context.Store(pointer, value);
}

} // namespace

std::vector<std::uint8_t> SpirvGenerator::Generate(StructuredIr::StructuredProgramInfo& info,
                                                   const CodeGenParameters& parameters)
{
    // Must be declared before the context: locals are destroyed in reverse order, so the context
    // goes first and the pools it builds its records in are rewound only afterwards.
    PoolLease pools;
    CodeGenContext context(info, parameters, pools.InstructionPool.get(), pools.IntegerPool.get(),
                           pools.StringPool.get());

    DeclareCapabilities(context, info);
    // Has to run before DeclareAll, which would otherwise not see the extra input. It changes the
    // caller's info, so the definition is still there after the call.
    if ((info.UsedHelperFunctions & HelperFunctionsMask::SwizzleAdd) != HelperFunctionsMask::None)
    {
        info.IoDefinitions.Add(IoDefinition{StorageKind::Input, IoVariable::SubgroupLaneId, 0, 0});
    }
    Declarations::DeclareAll(context, info);
    DeclareFunctionSkeletons(context, info);
    for (std::size_t i = 0; i < info.Functions.size(); i++)
    {
        Generate(context, info, static_cast<std::int32_t>(i));
    }
    return context.Module::Generate();
}

// Emits one complete function. The skeleton must already be registered under functionIndex, and
// the order of calls follows SPIR-V's layout: function, parameters, first label, local variables,
// then code.
void SpirvGenerator::Generate(CodeGenContext& context, const StructuredIr::StructuredProgramInfo& info,
                              std::int32_t functionIndex)
{
    const CodeGenContext::FunctionEntry& entry = context.Functions.At(functionIndex);
    StructuredIr::StructuredFunction* function = entry.Function;
    Instruction* spirvFunction = entry.SpirvFunction;
    context.CurrentFunction = function;
    context.AddFunction(spirvFunction);

    context.StartFunction(functionIndex == 0);
    Declarations::DeclareParameters(context, *function);
    context.EnterBlock(function->MainBlock);
    // Variables in Function storage must stand at the start of the function's first block, so
    // locals are declared after that block is opened and before any statement.
    Declarations::DeclareLocals(context, *function);

    Generate(context, function->MainBlock);

    // Falling off the end: a void function returns; a function with a value
    // returns a zero of its type, since a bare OpReturn is invalid there.
    if (!context.IsBlockTerminated())
    {
        if (function->ReturnType == AggregateType::Void)
        {
            context.Return();
        }
        else
        {
            context.ReturnValue(context.ConstantNull(context.GetType(function->ReturnType)));
        }
    }
    context.FunctionEnd();

    // Only function 0 becomes an entry point. This waits until its body has been emitted, and the
    // execution modes are attached to the same function object.
    if (functionIndex == 0)
    {
        context.AddEntryPoint(EnumConversion::Convert(context.Definitions.Stage), spirvFunction, "main",
                              context.GetMainInterface());
        AddExecutionModes(context, spirvFunction, info);
    }
}

void SpirvGenerator::Generate(CodeGenContext& context, AstBlock* block)
{
    // Loop targets are keyed by block and belong to one function, so those of the previous body
    // are dropped.
    context.LoopTargets.Clear();

    // Every block is one selection or loop construct inside its parent's.
    constexpr std::int32_t MaxNesting = StructuredIr::AstHelper::MaxNesting;
    std::int32_t nesting = 0;
    StructuredIr::AstBlockVisitor visitor(block);
    visitor.BlockEntered.push_back(
        [&context, &nesting](StructuredIr::AstBlockVisitor&, const StructuredIr::BlockVisitationEventArgs& e)
        {
            // The count is raised before the test, so a depth of exactly MaxNesting passes and the
            // next level throws before any of its control flow is emitted. Leaving a block lowers
            // it again, so siblings do not add up.
            if (++nesting > MaxNesting)
            {
                throw Common::InvalidOperationException(
                    StructuredIr::AstHelper::NestingTooDeepMessage(Translation::TargetLanguage::Spirv));
            }
            OnBlockEntered(context, e.Block);
        });
    visitor.BlockLeft.push_back(
        [&context, &nesting](StructuredIr::AstBlockVisitor&, const StructuredIr::BlockVisitationEventArgs& e)
        {
            nesting--;
            OnBlockLeft(context, e.Block);
        });

    // The callbacks fire while this loop advances, so each node is emitted into the block that is
    // current at that point. Nodes that are neither assignments nor operations emit nothing here.
    for (IAstNode* node : visitor.Visit())
    {
        if (auto* assignment = StructuredIr::AstCast<StructuredIr::AstAssignment>(node))
        {
            // Code after a terminator is never run, but must still sit in a
            // block of its own.
            context.EnsureBlockOpen();
            GenerateAssignment(context, *assignment);
        }
        else if (auto* operation = StructuredIr::AstCast<AstOperation>(node))
        {
            context.EnsureBlockOpen();
            Instructions::Generate(context, *operation);
        }
    }
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
