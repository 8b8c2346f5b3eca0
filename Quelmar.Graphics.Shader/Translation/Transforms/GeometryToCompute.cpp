#include "Quelmar.Graphics.Shader/Translation/Transforms/GeometryToCompute.h"

#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/InputTopology.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/OutputTopology.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/AsComputeBuilder.h"
#include "Quelmar.Graphics.Shader/VertexInfoBuffer.h"

#include <algorithm>

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;

namespace
{

Operand* Const(std::int32_t value)
{
    return OperandHelper::Const(value);
}

// Products of header values wrap on 32 bits as the generated arithmetic does.
std::int32_t Wrap(std::int64_t value)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

struct Sizes
{
    std::int32_t Vertices = 0; // V: vertices one geometry invocation may emit
    std::int32_t Indices = 0;  // S: index entries one geometry invocation owns
    std::int32_t Threads = 1;  // T: geometry invocations per input primitive
};

Sizes SizesOf(const ShaderDefinitions& definitions)
{
    return {definitions.MaxOutputVertices, definitions.GetGeometryOutputIndexBufferStridePerInstance(),
            GeometryToCompute::GetThreadsPerInputPrimitive(definitions)};
}

void GeneratePrimitiveId(AsComputeBuilder& b, Operand* dest)
{
    Operand* count = b.LoadVertexInfo(VertexInfoBuffer::VertexCountsField, 0);
    Operand* x = b.LoadInput(IoVariable::GlobalId, 0);
    Operand* y = b.LoadInput(IoVariable::GlobalId, 1);
    b.Emit(Instruction::Add, {b.Emit(Instruction::Multiply, {y, count}), x}, dest);
}

void GenerateInvocationId(AsComputeBuilder& b, Operand* dest)
{
    b.LoadInput(IoVariable::GlobalId, 2, dest);
}

// The first entry of this invocation's range in a buffer where each input
// primitive owns `stride` entries, split evenly among its invocations.
Operand* GenerateBaseOffset(AsComputeBuilder& b, std::int32_t stride, std::int32_t threads)
{
    Operand* primitive = OperandHelper::Local();
    GeneratePrimitiveId(b, primitive);
    Operand* primitiveBase = b.Emit(Instruction::Multiply, {primitive, Const(stride)});
    Operand* invocation = OperandHelper::Local();
    GenerateInvocationId(b, invocation);
    Operand* invocationBase = b.Emit(Instruction::Multiply, {invocation, Const(stride / threads)});
    return b.Emit(Instruction::Add, {primitiveBase, invocationBase});
}

// Stores `value` at `index` of a storage buffer only when `condition`
// holds: otherwise the word is written back unchanged. The range belongs to
// this invocation alone, so nothing else writes the word meanwhile.
void StoreIf(AsComputeBuilder& b, std::int32_t binding, Operand* index, Operand* condition, Operand* value)
{
    Operand* old = b.Emit(Instruction::Load, StorageKind::StorageBuffer, {Const(binding), Const(0), index});
    Operand* chosen = b.Emit(Instruction::ConditionalSelect, {condition, value, old});
    b.Store(StorageKind::StorageBuffer, {Const(binding), Const(0), index, chosen});
}

void GenerateEmitVertex(AsComputeBuilder& b, const ShaderDefinitions& definitions,
                        const ResourceManager& resources)
{
    const Sizes sizes = SizesOf(definitions);
    const ResourceReservations& reservations = resources.Reservations();
    std::int32_t vertexCountId = resources.LocalGeometryOutputVertexCountMemoryId();
    std::int32_t indexCountId = resources.LocalGeometryOutputIndexCountMemoryId();
    Operand* vertexCount = b.LoadLocal(vertexCountId);
    if (sizes.Vertices <= 0 || sizes.Indices <= 0)
    {
        // No vertex fits: the emit is dropped.
        return;
    }

    // A vertex beyond the maximum count is dropped, and so is the index
    // entry of a vertex that no longer fits the index range. The last entry
    // of the range is kept for a restart: the ranges of all invocations are
    // drawn as one strip, and one ending in a vertex would join the next
    // invocation's first vertices into a primitive the program never made.
    Operand* indexCount = b.LoadLocal(indexCountId);
    Operand* vertexFits = b.Emit(Instruction::CompareLessU32, {vertexCount, Const(sizes.Vertices)});
    Operand* indexFits = b.Emit(Instruction::CompareLessU32, {indexCount, Const(sizes.Indices - 1)});
    Operand* indexWritten = b.Emit(Instruction::LogicalAnd, {vertexFits, indexFits});
    b.Store(StorageKind::LocalMemory,
            {Const(vertexCountId),
             b.Emit(Instruction::MinimumU32,
                    {b.Emit(Instruction::Add, {vertexCount, Const(1)}), Const(sizes.Vertices)})});
    Operand* nextIndex = b.Emit(Instruction::Add, {indexCount, Const(1)});
    b.Store(StorageKind::LocalMemory, {Const(indexCountId), b.Emit(Instruction::ConditionalSelect,
                                                                   {indexWritten, nextIndex, indexCount})});

    Operand* vertexBase =
        GenerateBaseOffset(b, Wrap(std::int64_t{sizes.Vertices} * sizes.Threads), sizes.Threads);
    Operand* vertexSlot = b.Emit(Instruction::MinimumU32, {vertexCount, Const(sizes.Vertices - 1)});
    Operand* slot = b.Emit(Instruction::Add, {vertexBase, vertexSlot});
    Operand* indexBase =
        GenerateBaseOffset(b, Wrap(std::int64_t{sizes.Indices} * sizes.Threads), sizes.Threads);
    Operand* indexSlot = b.Emit(Instruction::MinimumU32, {indexCount, Const(sizes.Indices - 1)});
    Operand* entry = b.Emit(Instruction::Add, {indexBase, indexSlot});
    StoreIf(b, reservations.GeometryIndexOutputStorageBufferBinding(), entry, indexWritten, slot);

    // The vertex record, copied word by word from the local record, which
    // keeps its values for the next vertex.
    std::int32_t size = reservations.OutputSizePerInvocation();
    Operand* base = b.Emit(Instruction::Multiply, {slot, Const(size)});
    for (std::int32_t i = 0; i < size; i++)
    {
        Operand* address = i == 0 ? base : b.Emit(Instruction::Add, {base, Const(i)});
        Operand* word = b.LoadLocal(resources.LocalVertexDataMemoryId(), Const(i));
        StoreIf(b, reservations.GeometryVertexOutputStorageBufferBinding(), address, vertexFits, word);
    }
}

// The vertices one primitive of the output topology needs.
std::int32_t VerticesPerPrimitive(OutputTopology topology)
{
    switch (topology)
    {
    case OutputTopology::LineStrip:
        return 2;
    case OutputTopology::TriangleStrip:
        return 3;
    default:
        return 1;
    }
}

// Ends the strip being written. A strip with too few vertices for one
// primitive makes nothing: its entries are taken back instead of being
// closed by a restart, so empty and short strips do not use up the range
// that the vertices of whole primitives need. A whole strip gets the
// restart index.
void GenerateEndPrimitive(AsComputeBuilder& b, const ShaderDefinitions& definitions,
                          const ResourceManager& resources)
{
    const Sizes sizes = SizesOf(definitions);
    std::int32_t indexCountId = resources.LocalGeometryOutputIndexCountMemoryId();
    std::int32_t binding = resources.Reservations().GeometryIndexOutputStorageBufferBinding();
    Operand* indexCount = b.LoadLocal(indexCountId);
    if (sizes.Indices <= 0)
    {
        return;
    }
    Operand* indexBase =
        GenerateBaseOffset(b, Wrap(std::int64_t{sizes.Indices} * sizes.Threads), sizes.Threads);

    // The strip's length up to the vertices one primitive needs: the entries
    // back from the end up to the range's start or the previous restart.
    // Each read stays inside the range; one before its start is not taken.
    const std::int32_t needed = VerticesPerPrimitive(definitions.OutputTopology);
    Operand* inStrip = nullptr;
    Operand* length = Const(0);
    for (std::int32_t back = 1; back <= needed; back++)
    {
        Operand* entry = b.Emit(
            Instruction::Add,
            {indexBase, b.Emit(Instruction::Subtract,
                               {b.Emit(Instruction::MaximumU32, {indexCount, Const(back)}), Const(back)})});
        Operand* value =
            b.Emit(Instruction::Load, StorageKind::StorageBuffer, {Const(binding), Const(0), entry});
        Operand* isVertex = b.Emit(Instruction::LogicalAnd,
                                   {b.Emit(Instruction::CompareGreaterOrEqualU32, {indexCount, Const(back)}),
                                    b.Emit(Instruction::CompareNotEqual, {value, Const(-1)})});
        inStrip = inStrip == nullptr ? isVertex : b.Emit(Instruction::LogicalAnd, {inStrip, isVertex});
        length = b.Emit(Instruction::Add,
                        {length, b.Emit(Instruction::ConditionalSelect, {inStrip, Const(1), Const(0)})});
    }
    Operand* whole = inStrip;

    Operand* fits = b.Emit(Instruction::LogicalAnd,
                           {whole, b.Emit(Instruction::CompareLessU32, {indexCount, Const(sizes.Indices)})});
    Operand* closed = b.Emit(Instruction::MinimumU32,
                             {b.Emit(Instruction::Add, {indexCount, Const(1)}), Const(sizes.Indices)});
    Operand* takenBack = b.Emit(Instruction::Subtract, {indexCount, length});
    b.Store(StorageKind::LocalMemory,
            {Const(indexCountId), b.Emit(Instruction::ConditionalSelect, {whole, closed, takenBack})});
    Operand* entry =
        b.Emit(Instruction::Add,
               {indexBase, b.Emit(Instruction::MinimumU32, {indexCount, Const(sizes.Indices - 1)})});
    StoreIf(b, binding, entry, fits, Const(-1));
}

// The word of "vertex_output" at `offset` in the record of input vertex
// `vertex` of this invocation's primitive. The vertex index is clamped to
// the primitive's vertices.
Operand* GenerateVertexOffset(AsComputeBuilder& b, const ShaderDefinitions& definitions,
                              const ResourceManager& resources, std::int32_t offset, Operand* vertex)
{
    std::int32_t last =
        std::max(InputTopologyExtensions::GetInputVertexCount(definitions.GraphicsState.Topology), 1) - 1;
    Operand* count = b.LoadVertexInfo(VertexInfoBuffer::VertexCountsField, 0);
    if (vertex->Type == OperandType::Constant)
    {
        vertex = Const(static_cast<std::uint32_t>(vertex->Value) > static_cast<std::uint32_t>(last)
                           ? last
                           : vertex->Value);
    }
    else
    {
        vertex = b.Emit(Instruction::MinimumU32, {vertex, Const(last)});
    }
    Operand* record = b.LoadLocal(resources.LocalTopologyRemapMemoryId(), vertex);
    Operand* instance = b.LoadInput(IoVariable::GlobalId, 1);
    Operand* index = b.Emit(Instruction::Add, {b.Emit(Instruction::Multiply, {instance, count}), record});
    Operand* word =
        b.Emit(Instruction::Multiply, {index, Const(resources.Reservations().InputSizePerInvocation())});
    if (offset != 0)
    {
        word = b.Emit(Instruction::Add, {word, Const(offset)});
    }
    return word;
}

// Rewrites an input load; false for the inputs a compute program has
// itself, which stay.
bool RewriteInputLoad(AsComputeBuilder& b, TransformContext& context, Operation& operation)
{
    const ResourceManager& resources = *context.ResourceManager;
    IoVariable variable = AsComputeBuilder::VariableOf(operation);
    std::int32_t offset = 0;
    // Sources: the variable, the location of a user attribute, the vertex,
    // the component of a vector. When a register indexes the user
    // attributes they are one array per vertex: the vertex comes first.
    const bool isUser = variable == IoVariable::UserDefined;
    const bool vertexFirst = isUser && context.Definitions->InputAttributesIndexed;
    const std::int32_t vertexSource = isUser && !vertexFirst ? 2 : 1;
    const std::int32_t locationSource = vertexFirst ? 2 : 1;
    if ((!isUser || operation.SourcesCount() == 4) &&
        AsComputeBuilder::TryGetOffset(resources, operation, StorageKind::Input, offset, locationSource))
    {
        if (vertexSource < operation.SourcesCount() && operation.GetSource(vertexSource) != nullptr)
        {
            Operand* word = GenerateVertexOffset(b, *context.Definitions, resources, offset,
                                                 operation.GetSource(vertexSource));
            b.Emit(Instruction::Load, StorageKind::StorageBuffer,
                   {Const(resources.Reservations().VertexOutputStorageBufferBinding()), Const(0), word},
                   operation.Dest());
            return true;
        }
    }
    else if (AsComputeBuilder::AttributeIndex index;
             isUser && operation.SourcesCount() == 4 &&
             AsComputeBuilder::TryGetAttributeIndex(operation, index, locationSource))
    {
        // A register names the attribute: the word it names in the input
        // vertex's record, or 0 when the record has none.
        Operand* offset = nullptr;
        Operand* found = nullptr;
        if (operation.GetSource(vertexSource) != nullptr &&
            b.SelectAttributeOffset(index, StorageKind::Input, offset, found))
        {
            Operand* record = GenerateVertexOffset(b, *context.Definitions, resources, 0,
                                                   operation.GetSource(vertexSource));
            Operand* word = b.Emit(Instruction::Load, StorageKind::StorageBuffer,
                                   {Const(resources.Reservations().VertexOutputStorageBufferBinding()),
                                    Const(0), b.Emit(Instruction::Add, {record, offset})});
            b.Emit(Instruction::ConditionalSelect, {found, word, Const(0)}, operation.Dest());
            return true;
        }
    }
    else
    {
        switch (variable)
        {
        case IoVariable::GlobalId:
        case IoVariable::SubgroupEqMask:
        case IoVariable::SubgroupGeMask:
        case IoVariable::SubgroupGtMask:
        case IoVariable::SubgroupLaneId:
        case IoVariable::SubgroupLeMask:
        case IoVariable::SubgroupLtMask:
            // The compute program has these itself.
            return false;
        case IoVariable::InvocationId:
            GenerateInvocationId(b, operation.Dest());
            return true;
        case IoVariable::PrimitiveId:
            GeneratePrimitiveId(b, operation.Dest());
            return true;
        default:
            break;
        }
    }
    b.DropUnsupported(*context.GpuAccessor, operation, true);
    return true;
}

} // namespace

std::int32_t GeometryToCompute::GetThreadsPerInputPrimitive(const ShaderDefinitions& definitions)
{
    return std::max(definitions.ThreadsPerInputPrimitive, 1);
}

bool GeometryToCompute::IsEnabled(IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags usedFeatures)
{
    return HasFlag(usedFeatures, FeatureFlags::VtgAsCompute);
}

BasicBlock::Node* GeometryToCompute::RunPass(TransformContext& context, BasicBlock::Node* node)
{
    if (context.Definitions->Stage != ShaderStage::Geometry)
    {
        return node;
    }
    auto* operation = IntermediateRepresentation::NodeCast<Operation>(node->Value);
    if (operation == nullptr)
    {
        return node;
    }

    const ResourceManager& resources = *context.ResourceManager;
    AsComputeBuilder b(node, resources);
    bool replaced = false;
    if (operation->Inst == Instruction::EmitVertex)
    {
        GenerateEmitVertex(b, *context.Definitions, resources);
        replaced = true;
    }
    else if (operation->Inst == Instruction::EndPrimitive)
    {
        GenerateEndPrimitive(b, *context.Definitions, resources);
        replaced = true;
    }
    else if (operation->Inst == Instruction::Load && operation->StorageKind == StorageKind::Input &&
             operation->SourcesCount() > 0)
    {
        replaced = RewriteInputLoad(b, context, *operation);
    }
    else if ((operation->Inst == Instruction::Load || operation->Inst == Instruction::Store) &&
             operation->StorageKind == StorageKind::Output && operation->SourcesCount() > 0)
    {
        // A read of a user output may name a vertex too: after the
        // location, or before it in the array a register indexes.
        const bool vertexFirst = operation->Inst == Instruction::Load && operation->SourcesCount() == 4 &&
                                 context.Definitions->OutputAttributesIndexed;
        b.RewriteOutputAccess(*context.GpuAccessor, *operation, vertexFirst ? 2 : 1);
        replaced = true;
    }

    if (!replaced)
    {
        return node;
    }
    return b.Finish(*operation);
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
