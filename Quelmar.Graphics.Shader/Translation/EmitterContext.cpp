/*
 * Builds a function's operations as one flat list, so the order of the C++ calls here is the order
 * the shader runs them in. Control flow is written with label operands, which a branch and a
 * MarkLabel share. EmitStart goes ahead of the guest code, because it clears local-memory words
 * that are read later. PrepareForReturn goes ahead of a return and moves final register or
 * local-memory values to the outputs or storage buffers. Called functions skip the program-wide
 * parts of both.
 */
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"

#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/Block.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedFunction.h"
#include "Quelmar.Graphics.Shader/Decoders/DecodedProgram.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/GeometryToCompute.h"

#include <algorithm>
#include <string>

namespace Quelmar::Graphics::Shader::Translation
{

using IntermediateRepresentation::NewOperation;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandList;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::OperandType;

namespace
{

Operand* Const(std::int32_t value)
{
    return OperandHelper::Const(value);
}

Operand* ConstF(float value)
{
    return OperandHelper::ConstF(value);
}

Operand* Reg(std::int32_t index)
{
    return OperandHelper::Register(Decoders::Register(index, Decoders::RegisterType::General));
}

// Appends an operation without sources. For MarkLabel and Branch the label travels as the
// destination, which is where ControlFlowGraph::Create looks for it.
void AppendPlain(EmitterContext& context, Instruction inst, Operand* dest = nullptr)
{
    context.Add(NewOperation(inst, dest, {}));
}

} // namespace

Operation* EmitterContext::Add(Operation* operation)
{
    operations_.push_back(operation);
    return operation;
}

// Appends one operation that writes two results. The first of the pair becomes destination 0, the
// second destination 1, and the same pair is handed back for use as sources.
std::pair<Operand*, Operand*> EmitterContext::Add(Instruction inst, std::pair<Operand*, Operand*> dests,
                                                  OperandList sources)
{
    Operand* destArray[] = {dests.first, dests.second};
    Add(Common::New<Operation>(inst, 0, OperandList(destArray, 2), sources));
    return dests;
}

// Throws when no translator context is set, so code that must also work in a bare context cannot
// call this.
IGpuAccessor& EmitterContext::GpuAccessor() const
{
    if (!TranslatorContext)
    {
        throw Common::InvalidOperationException("A bare emitter context has no GPU accessor.");
    }
    return TranslatorContext->GpuAccessor;
}

// Gives an address one label for the whole function, made on first request. A forward branch can
// therefore name a block that is not emitted yet, and the later MarkLabel uses the same operand;
// the control-flow graph matches labels by pointer, so a second label for the address would split
// the block in two.
EmitterContext::BlockLabel& EmitterContext::EnsureBlockLabel(std::uint64_t address)
{
    auto it = labels_.find(address);
    if (it == labels_.end())
    {
        it = labels_.emplace(address, BlockLabel{OperandHelper::Label()}).first;
    }
    return it->second;
}

// Starts the block at an address. If the block is a candidate of an indirect branch, a test comes
// first: on a mismatch control moves to the next candidate, which tests its own value. With
// selector 2, a block of value 1 passes control on, and a next block of value 2 falls through into
// its body.
void EmitterContext::EnterBlock(std::uint64_t address)
{
    BlockLabel& label = EnsureBlockLabel(address);
    AppendPlain(*this, Instruction::MarkLabel, label.Label);
    if (label.TargetSelector)
    {
        // Copy what we need first: EnsureBlockLabel may insert.
        Operand* selector = label.TargetSelector;
        std::int32_t value = label.TargetValue;
        Operand* next = EnsureBlockLabel(label.NextTargetAddress).Label;
        BranchIfFalse(*this, next, ICompareEqual(*this, selector, Const(value)));
    }
}

// Must run before EnterBlock for this address, since the test is emitted there. An address holds
// one selector, value and successor; a later call replaces them.
void EmitterContext::SetIndirectBranchTarget(std::uint64_t address, Operand* selector, std::int32_t value,
                                             std::uint64_t nextTargetAddress)
{
    BlockLabel& label = EnsureBlockLabel(address);
    label.TargetSelector = selector;
    label.TargetValue = value;
    label.NextTargetAddress = nextTargetAddress;
}

// Reserves one local-memory word for each block that has more than one sync target, and emits the
// stores that set these words to -1. Without a function or a resource manager it does nothing.
void EmitterContext::DeclarePendingPushes()
{
    if (!Function || !ResourceManager)
    {
        return;
    }
    for (const Decoders::Block* block : Function->Blocks())
    {
        if (block->SyncTargets.Count() > 1)
        {
            // The slot is the map's size before the insertion, so slots run from 0 without gaps
            // and the final size is also the array length.
            pendingPushSlots_.emplace(block, static_cast<std::int32_t>(pendingPushSlots_.size()));
        }
    }
    if (pendingPushSlots_.empty())
    {
        return;
    }
    // The function's id goes into the name, so the arrays of different functions can be told
    // apart.
    pendingPushMemoryId_ = ResourceManager->AddMemoryDefinition(
        "pending_push_" + std::to_string(Function->Id), AggregateType::U32 | AggregateType::Array,
        static_cast<std::int32_t>(pendingPushSlots_.size()));
    // Nothing is pending before the function's first push.
    for (std::int32_t slot = 0; slot < static_cast<std::int32_t>(pendingPushSlots_.size()); slot++)
    {
        Store(*this, StorageKind::LocalMemory, pendingPushMemoryId_, Const(slot), Const(-1));
    }
}

// Throws for a block that DeclarePendingPushes gave no word, such as one with a single sync
// target, so loads and stores cannot reach another block's slot.
std::int32_t EmitterContext::PendingPushSlot(const Decoders::Block& consumer) const
{
    auto it = pendingPushSlots_.find(&consumer);
    if (it == pendingPushSlots_.end())
    {
        throw Common::InvalidOperationException("The block has no pending-push word in this function.");
    }
    return it->second;
}

Operand* EmitterContext::LoadPendingPush(const Decoders::Block& consumer)
{
    return Load(*this, StorageKind::LocalMemory, pendingPushMemoryId_, Const(PendingPushSlot(consumer)));
}

void EmitterContext::StorePendingPush(const Decoders::Block& consumer, Operand* value)
{
    Store(*this, StorageKind::LocalMemory, pendingPushMemoryId_, Const(PendingPushSlot(consumer)), value);
}

// Emits what must run before the guest's first instruction. The pending-push words are set in
// every function that has them, the rest only in the entry.
void EmitterContext::EmitStart()
{
    DeclarePendingPushes();
    // A thread that ends inside a call sets the word; the entry clears it.
    if (!IsNonMainFunction && ResourceManager && ThreadMayEndIn && ThreadMayEndIn->size() > 1 &&
        std::find(ThreadMayEndIn->begin() + 1, ThreadMayEndIn->end(), 1) != ThreadMayEndIn->end())
    {
        // The search skips element 0 and needs a 1 in some later element; otherwise the store is
        // left out.
        Store(*this, StorageKind::LocalMemory, ResourceManager->ThreadEndedMemoryId(), Const(0));
    }
    // The prologue belongs to the program's entry: a called function that
    // started with it would put back the host's point size over the one the
    // guest wrote before the call (and, as compute, restart the checks and
    // the output counts).
    if (IsNonMainFunction || HasFlag(TranslatorContext->Options.Flags, TranslationFlags::VertexA))
    {
        // IsNonMainFunction is tested first, so a called function gets here without touching
        // TranslatorContext.
        return;
    }
    if (TranslatorContext->Definitions.Stage == ShaderStage::Vertex)
    {
        // The point size output takes the support buffer's "point_size".
        Store(*this, StorageKind::Output, IoVariable::PointSize, nullptr,
              Load(*this, StorageKind::ConstantBuffer, 0, Const(8)));
    }
    if (AsCompute)
    {
        EmitVertexAsComputePrologue();
    }
}

// Rewrites the position output in place when the viewport transform is disabled, as value * scale
// - 1. With a scale of 1/960, x = 0 becomes -1, 960 becomes 0 and 1920 becomes 1. Running it twice
// on the same position would apply the mapping twice.
void EmitterContext::PrepareForVertexReturn()
{
    if (!TranslatorContext->Definitions.GraphicsState.ViewportTransformDisable)
    {
        return;
    }
    // The guest wrote window coordinates: map x and y back to clip space.
    Operand* x = Load(*this, StorageKind::Output, IoVariable::Position, Const(0));
    Operand* y = Load(*this, StorageKind::Output, IoVariable::Position, Const(1));
    Operand* sx = Load(*this, StorageKind::ConstantBuffer, 0, Const(2), Const(0));
    Operand* sy = Load(*this, StorageKind::ConstantBuffer, 0, Const(2), Const(1));
    Store(*this, StorageKind::Output, IoVariable::Position, nullptr, Const(0),
          FPFusedMultiplyAdd(*this, x, sx, ConstF(-1.0f), Instruction::FP32));
    Store(*this, StorageKind::Output, IoVariable::Position, nullptr, Const(1),
          FPFusedMultiplyAdd(*this, y, sy, ConstF(-1.0f), Instruction::FP32));
}

// Does the same mapping but first copies the guest's x and y to locals, because the output is
// overwritten. They stay null when no mapping takes place, so the caller must check them; z is
// null in both cases.
void EmitterContext::PrepareForVertexReturn(Operand*& x, Operand*& y, Operand*& z)
{
    x = nullptr;
    y = nullptr;
    z = nullptr;
    if (TranslatorContext->Definitions.GraphicsState.ViewportTransformDisable)
    {
        x = OperandHelper::Local();
        Copy(*this, x, Load(*this, StorageKind::Output, IoVariable::Position, Const(0)));
        y = OperandHelper::Local();
        Copy(*this, y, Load(*this, StorageKind::Output, IoVariable::Position, Const(1)));
    }
    PrepareForVertexReturn();
}

// Emits the work due before the program returns. The result is false only when the fragment
// epilogue has already ended in an unconditional discard, so no return is needed after it. A
// called function has nothing to do here, as the outputs belong to the entry.
bool EmitterContext::PrepareForReturn()
{
    if (IsNonMainFunction)
    {
        return true;
    }
    const ShaderDefinitions& definitions = TranslatorContext->Definitions;
    bool vertexA = HasFlag(TranslatorContext->Options.Flags, TranslationFlags::VertexA);
    if (definitions.LastInVertexPipeline &&
        (definitions.Stage == ShaderStage::Vertex || definitions.Stage == ShaderStage::TessellationEvaluation) &&
        !vertexA)
    {
        // The position is mapped before the compute epilogue further down copies the vertex words
        // out.
        PrepareForVertexReturn();
    }
    else if (definitions.Stage == ShaderStage::Fragment)
    {
        if (!EmitFragmentEpilogue())
        {
            return false;
        }
    }
    if (AsCompute)
    {
        // This is not tied to the branches above: a vertex program run as compute can need both
        // the position mapping and this copy.
        EmitVertexAsComputeEpilogue();
    }
    return true;
}

// Moves the guest's registers to the fragment outputs, after the tests that may discard the
// fragment. The mask holds four bits per target, red in the lowest, so bit 3 is the alpha of
// target 0.
bool EmitterContext::EmitFragmentEpilogue()
{
    const ShaderDefinitions& definitions = TranslatorContext->Definitions;
    const GpuGraphicsState& state = definitions.GraphicsState;
    auto mask = static_cast<std::uint32_t>(definitions.OutputTargetMask);

    GenerateAlphaToCoverageDitherDiscard();

    if (definitions.OutputsDepth)
    {
        Store(*this, StorageKind::Output, IoVariable::FragmentOutputDepth, nullptr,
              Reg(TranslatorContext->GetDepthRegister()));
    }

    switch (state.AlphaTestCompare)
    {
    case AlphaTestOp::Always:
        break;
    case AlphaTestOp::Never:
        // Every fragment is discarded: nothing after this can run.
        AppendPlain(*this, Instruction::Discard);
        // The colour stores are left out too, since they would follow an unconditional discard.
        return false;
    case AlphaTestOp::Less:
    case AlphaTestOp::Equal:
    case AlphaTestOp::LessOrEqual:
    case AlphaTestOp::Greater:
    case AlphaTestOp::NotEqual:
    case AlphaTestOp::GreaterOrEqual:
        // Without an alpha component in target 0 there is nothing to compare, and the test is
        // dropped. With it, the value is in register 3, because target 0 takes the first four
        // registers.
        if (mask & 0x8)
        {
            static constexpr Instruction compares[] = {
                Instruction::CompareLess,    Instruction::CompareEqual,    Instruction::CompareLessOrEqual,
                Instruction::CompareGreater, Instruction::CompareNotEqual, Instruction::CompareGreaterOrEqual,
            };
            // The table must keep the order of the enum from Less to GreaterOrEqual, and those
            // values must be consecutive: Greater is 3 above Less and picks CompareGreater.
            Instruction compare = compares[static_cast<int>(state.AlphaTestCompare) - static_cast<int>(AlphaTestOp::Less)];
            Operand* passed = OperandHelper::Local();
            Add(NewOperation(compare | Instruction::FP32, passed, {Reg(3), ConstF(state.AlphaTestReference)}));
            Operand* label = OperandHelper::Label();
            // A passing fragment jumps over the discard to the label and goes on to the colour
            // stores.
            BranchIfTrue(*this, label, passed);
            AppendPlain(*this, Instruction::Discard);
            AppendPlain(*this, Instruction::MarkLabel, label);
        }
        break;
    default:
        // Not a comparison the guest can select: no test.
        break;
    }

    // First register of the current target. Targets with no enabled component take no registers,
    // while a partly enabled one still takes four. With mask 0xF02, target 0 writes component 1
    // from register 1, and target 2 reads registers 4 to 7.
    std::int32_t base = 0;
    for (std::int32_t target = 0; target < 8; target++)
    {
        // Only float targets are clamped below; integer values must reach the output with their
        // bits unchanged.
        bool isFloat =
            (definitions.GetFragmentOutputColorType(target) & AggregateType::ElementTypeMask) == AggregateType::FP32;
        for (std::int32_t component = 0; component < 4; component++)
        {
            if (!((mask >> (target * 4 + component)) & 1))
            {
                continue;
            }
            Operand* value = Reg(base + component);
            if (isFloat)
            {
                // NaN is written as 0.0 and values beyond +-1e30 are clamped.
                Operand* clamped = FPMaximum(*this, value, ConstF(-1.0e30f), Instruction::FP32);
                clamped = FPMinimum(*this, clamped, ConstF(1.0e30f), Instruction::FP32);
                Operand* isNan = IsNan(*this, value, Instruction::FP32);
                // The NaN test looks at the original value, as a minimum or maximum may already
                // have replaced a NaN with a bound. Integer 0 has the same bits as 0.0.
                value = ConditionalSelect(*this, isNan, Const(0), clamped);
            }
            Store(*this, StorageKind::Output, IoVariable::FragmentOutputColor, nullptr, Const(target), Const(component),
                  value);
        }
        if ((mask >> (target * 4)) & 0xF)
        {
            base += 4;
        }
    }
    return true;
}

// Discards fragments in a pattern over each 2x2 quad, so that more pixels survive as alpha rises.
// Both state flags and the alpha of target 0 are needed; otherwise nothing is emitted.
void EmitterContext::GenerateAlphaToCoverageDitherDiscard()
{
    const ShaderDefinitions& definitions = TranslatorContext->Definitions;
    const GpuGraphicsState& state = definitions.GraphicsState;
    if (!state.AlphaToCoverageEnable || !state.AlphaToCoverageDitherEnable ||
        !(static_cast<std::uint32_t>(definitions.OutputTargetMask) & 0x8))
    {
        return;
    }
    // The pixel's place in its 2x2 quad, 0 to 3.
    Operand* fragX = Load(*this, StorageKind::Input, IoVariable::FragmentCoord, Const(0));
    Operand* fragY = Load(*this, StorageKind::Input, IoVariable::FragmentCoord, Const(1));
    Operand* x = BitwiseAnd(*this, FP32ConvertToU32(*this, fragX), Const(1));
    Operand* y = BitwiseAnd(*this, FP32ConvertToU32(*this, fragY), Const(1));
    // Only the lowest bit of each coordinate counts: pixel (5, 2) gives 1 and pixel (4, 3) gives
    // 2.
    Operand* quad = BitwiseOr(*this, x, ShiftLeft(*this, y, Const(1)));

    Operand* alpha = FPSaturate(*this, Reg(3), Instruction::FP32);
    // Alpha 1.0 times 8 is 8, one past the last level, and would push the shift below beyond 31
    // bits; the minimum holds it at 7.
    Operand* level = IMinimumU32(
        *this, FP32ConvertToU32(*this, FPMultiply(*this, alpha, ConstF(8.0f), Instruction::FP32)), Const(7));

    // One 4-bit mask of surviving quad pixels per alpha level 0 to 7.
    Operand* pattern = Const(static_cast<std::int32_t>(0xFBB99110u));
    // The bit looked up is level * 4 + quad. Alpha 0.5 is level 4, whose mask is 9 (binary 1001):
    // quad pixels 0 and 3 stay, while pixel 1 looks up bit 17, finds 0 and is discarded.
    Operand* keep = BitwiseAnd(
        *this, ShiftRightU32(*this, pattern, BitwiseOr(*this, ShiftLeft(*this, level, Const(2)), quad)), Const(1));

    Operand* label = OperandHelper::Label();
    BranchIfTrue(*this, label, keep);
    AppendPlain(*this, Instruction::Discard);
    AppendPlain(*this, Instruction::MarkLabel, label);
}

// Makes a compute invocation stand for one vertex or one input primitive: x of the global id
// selects it and y selects the instance. Idle invocations leave first, then the indices for the
// guest code go to local memory.
void EmitterContext::EmitVertexAsComputePrologue()
{
    const ShaderDefinitions& definitions = TranslatorContext->Definitions;
    const ResourceReservations& reservations = ResourceManager->Reservations();
    std::int32_t vertexInfo = reservations.VertexInfoConstantBufferBinding();
    // The limit for x is component 0 of member 0 for a vertex program and of member 1 for the
    // other stages.
    std::int32_t countsMember = definitions.Stage == ShaderStage::Vertex ? 0 : 1;

    // Invocations past the vertex (or primitive) count and the instance
    // count do nothing.
    Operand* x = Load(*this, StorageKind::Input, IoVariable::GlobalId, Const(0));
    Operand* count = Load(*this, StorageKind::ConstantBuffer, vertexInfo, Const(countsMember), Const(0));
    Operand* outOfRange = ICompareGreaterOrEqualUnsigned(*this, x, count);
    Operand* inRange = OperandHelper::Label();
    BranchIfFalse(*this, inRange, outOfRange);
    // A bare Return, without PrepareForReturn, so an idle invocation skips the epilogue and writes
    // nothing to the output buffers.
    AppendPlain(*this, Instruction::Return);
    AppendPlain(*this, Instruction::MarkLabel, inRange);

    Operand* y = Load(*this, StorageKind::Input, IoVariable::GlobalId, Const(1));
    Operand* instances = Load(*this, StorageKind::ConstantBuffer, vertexInfo, Const(0), Const(1));
    Operand* firstVertex = Load(*this, StorageKind::ConstantBuffer, vertexInfo, Const(0), Const(2));
    Operand* firstInstance = Load(*this, StorageKind::ConstantBuffer, vertexInfo, Const(0), Const(3));
    Operand* indexBase = Load(*this, StorageKind::ConstantBuffer, vertexInfo, Const(1), Const(3));
    // An unsigned comparison with >=, so an instance count of 0 stops every invocation.
    outOfRange = ICompareGreaterOrEqualUnsigned(*this, y, instances);
    Operand* instanceInRange = OperandHelper::Label();
    BranchIfFalse(*this, instanceInRange, outOfRange);
    AppendPlain(*this, Instruction::Return);
    AppendPlain(*this, Instruction::MarkLabel, instanceInRange);

    // Reads one value from a buffer texture in set 2 at an integer coordinate, into a fresh local.
    auto fetchIndex = [&](std::int32_t binding, Operand* coordinate) {
        Operand* value = OperandHelper::Local();
        Operand* sources[] = {coordinate};
        TextureSample(*this, SamplerType::TextureBuffer, TextureFlags::IntCoords, SetBindingPair{2, binding}, 1,
                      OperandList(&value, 1), sources);
        return value;
    };

    if (definitions.Stage == ShaderStage::Vertex)
    {
        // With an index base of 100, invocation 3 reads element 103; if that holds 7 and the first
        // vertex is 20, the stored vertex index is 27.
        Operand* vertex = fetchIndex(reservations.IndexBufferTextureBinding(), IAdd(*this, indexBase, x));
        Store(*this, StorageKind::LocalMemory, ResourceManager->LocalVertexIndexVertexRateMemoryId(),
              IAdd(*this, firstVertex, vertex));
        // Instance-rate data depends on y alone, so it needs no lookup in the index buffer.
        Store(*this, StorageKind::LocalMemory, ResourceManager->LocalVertexIndexInstanceRateMemoryId(),
              IAdd(*this, firstInstance, y));
    }
    else if (definitions.Stage == ShaderStage::Geometry)
    {
        std::int32_t vertices = InputTopologyExtensions::GetInputVertexCount(definitions.GraphicsState.Topology);
        // Each primitive owns a run of consecutive elements: with three input vertices, primitive
        // 2 reads elements 6, 7 and 8.
        Operand* base = IMultiply(*this, x, Const(vertices));
        for (std::int32_t i = 0; i < vertices; i++)
        {
            Operand* vertex = fetchIndex(reservations.TopologyRemapBufferTextureBinding(), IAdd(*this, base, Const(i)));
            Store(*this, StorageKind::LocalMemory, ResourceManager->LocalTopologyRemapMemoryId(), Const(i), vertex);
        }
        Store(*this, StorageKind::LocalMemory, ResourceManager->LocalGeometryOutputVertexCountMemoryId(), Const(0));
        // The epilogue takes this count as the number of indices already written, so it must start
        // from zero.
        Store(*this, StorageKind::LocalMemory, ResourceManager->LocalGeometryOutputIndexCountMemoryId(), Const(0));
    }
}

// Makes the results of a compute invocation visible outside it. A vertex program copies its words
// from local memory to a storage buffer; a geometry program fills up the unused part of its index
// range.
void EmitterContext::EmitVertexAsComputeEpilogue()
{
    const ShaderDefinitions& definitions = TranslatorContext->Definitions;
    const ResourceReservations& reservations = ResourceManager->Reservations();
    std::int32_t vertexInfo = reservations.VertexInfoConstantBufferBinding();

    if (definitions.Stage == ShaderStage::Vertex)
    {
        std::int32_t size = reservations.OutputSizePerInvocation();
        Operand* count = Load(*this, StorageKind::ConstantBuffer, vertexInfo, Const(0), Const(0));
        Operand* x = Load(*this, StorageKind::Input, IoVariable::GlobalId, Const(0));
        Operand* y = Load(*this, StorageKind::Input, IoVariable::GlobalId, Const(1));
        // Vertices are laid out instance by instance. With 100 vertices, y = 2 and x = 5 give
        // index 205, and at 8 words each the output begins at word 1640.
        Operand* index = IAdd(*this, IMultiply(*this, y, count), x);
        Operand* base = IMultiply(*this, index, Const(size));
        // This loop runs during translation and emits one load and one store per word, unlike the
        // geometry loop below, which the shader itself runs.
        for (std::int32_t i = 0; i < size; i++)
        {
            Operand* address = IAdd(*this, base, Const(i));
            Operand* word = Load(*this, StorageKind::LocalMemory, ResourceManager->LocalVertexDataMemoryId(), Const(i));
            Store(*this, StorageKind::StorageBuffer, reservations.VertexOutputStorageBufferBinding(), Const(0), address,
                  word);
        }
    }
    else if (definitions.Stage == ShaderStage::Geometry)
    {
        // Pad the rest of this invocation's index range with primitive restarts.
        Operand* loop = OperandHelper::Label();
        Operand* exit = OperandHelper::Label();
        // The label stands before the load of the count, so each pass reads the value the previous
        // pass stored.
        AppendPlain(*this, Instruction::MarkLabel, loop);
        std::int32_t indexCountId = ResourceManager->LocalGeometryOutputIndexCountMemoryId();
        Operand* written = Load(*this, StorageKind::LocalMemory, indexCountId);
        std::int64_t stride = definitions.GetGeometryOutputIndexBufferStridePerInstance();
        // All invocations of one input primitive together take this many indices: the stride times
        // the thread count, multiplied as unsigned so that a large product wraps instead of
        // overflowing a signed type.
        auto total = static_cast<std::int32_t>(static_cast<std::uint32_t>(stride) *
                                               static_cast<std::uint32_t>(
                                                   Transforms::GeometryToCompute::GetThreadsPerInputPrimitive(definitions)));
        // The test comes before the store, so an invocation that already filled its range writes
        // no padding.
        BranchIfTrue(*this, exit,
                     ICompareGreaterOrEqualUnsigned(*this, written, Const(static_cast<std::int32_t>(stride))));
        Operand* x = Load(*this, StorageKind::Input, IoVariable::GlobalId, Const(0));
        Operand* y = Load(*this, StorageKind::Input, IoVariable::GlobalId, Const(1));
        Operand* z = Load(*this, StorageKind::Input, IoVariable::GlobalId, Const(2));
        Operand* primitive = IAdd(
            *this, IMultiply(*this, y, Load(*this, StorageKind::ConstantBuffer, vertexInfo, Const(0), Const(0))), x);
        // One append per statement: argument evaluation order is unspecified.
        Operand* primitiveBase = IMultiply(*this, primitive, Const(total));
        Operand* invocationBase = IMultiply(*this, z, Const(static_cast<std::int32_t>(stride)));
        // With a stride of 10 and two threads per primitive, the total is 20; primitive 3, z = 1
        // and 4 indices written give 60 + 10 + 4 = 74.
        Operand* offset = IAdd(*this, IAdd(*this, primitiveBase, invocationBase), written);
        Store(*this, StorageKind::StorageBuffer, reservations.GeometryIndexOutputStorageBufferBinding(), Const(0), offset,
              Const(-1));
        // Storing the raised count is what ends the loop; it goes up by one per pass until it
        // reaches the stride.
        Store(*this, StorageKind::LocalMemory, indexCountId, IAdd(*this, written, Const(1)));
        AppendPlain(*this, Instruction::Branch, loop);
        AppendPlain(*this, Instruction::MarkLabel, exit);
    }
}

} // namespace Quelmar::Graphics::Shader::Translation
