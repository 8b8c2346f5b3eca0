/*
 * Rewrites the input and output accesses of a vertex program so that it can run as a compute
 * program. RunPass takes one node, sends input loads to RewriteInputLoad and output accesses to
 * the builder, and lets the builder finish the replacement. Built-in inputs come from the
 * invocation id, the vertex-information buffer or local memory. User attributes are fetched from
 * buffer textures: GenerateVertexOffset computes the element, InsertFetch reads it, and CopyMasked
 * or CopySignExtendedNormalized corrects the value where needed.
 */
#include "Quelmar.Graphics.Shader/Translation/Transforms/VertexToCompute.h"

#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/OperandHelper.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceManager.h"
#include "Quelmar.Graphics.Shader/Translation/ResourceReservations.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/Transforms/AsComputeBuilder.h"
#include "Quelmar.Graphics.Shader/VertexInfoBuffer.h"

#include <bit>

namespace Quelmar::Graphics::Shader::Translation::Transforms
{

using IntermediateRepresentation::BasicBlock;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::Operand;
using IntermediateRepresentation::OperandHelper;
using IntermediateRepresentation::OperandList;
using IntermediateRepresentation::OperandType;
using IntermediateRepresentation::Operation;
using IntermediateRepresentation::StorageKind;
using IntermediateRepresentation::TextureFlags;
using IntermediateRepresentation::TextureOperation;

namespace
{

// Component 2 of this field is the base vertex and component 3 the base instance.
constexpr std::int32_t VertexCounts = VertexInfoBuffer::VertexCountsField;
// Indexed by location: component 0 is the stride in buffer-texture elements, and components 1 to 3
// are non-zero where the attribute has that component.
constexpr std::int32_t VertexStrides = VertexInfoBuffer::VertexStridesField;
// Indexed by location: component 0 is the attribute's first element, and component 1 is non-zero
// when it advances per instance.
constexpr std::int32_t VertexOffsets = VertexInfoBuffer::VertexOffsetsField;

constexpr std::int32_t AttributeLocations = VertexInfoBuffer::VertexAttributeCount;

Operand* Const(std::int32_t value)
{
    return OperandHelper::Const(value);
}

// Constant operands store an integer, so a float goes in as its bit pattern: 1.0f becomes
// 0x3F800000.
Operand* ConstF(float value)
{
    return OperandHelper::Const(std::bit_cast<std::int32_t>(value));
}

void GenerateBaseVertexLoad(AsComputeBuilder& b, Operand* dest)
{
    b.LoadVertexInfo(VertexCounts, 2, dest);
}

void GenerateBaseInstanceLoad(AsComputeBuilder& b, Operand* dest)
{
    b.LoadVertexInfo(VertexCounts, 3, dest);
}

void GenerateVertexIdVertexRateLoad(AsComputeBuilder& b, const ResourceManager& resources, Operand* dest)
{
    b.LoadLocal(resources.LocalVertexIndexVertexRateMemoryId(), nullptr, dest);
}

// The index for attributes that advance per instance; GenerateVertexOffset chooses between it and
// the vertex-rate one.
void GenerateVertexIdInstanceRateLoad(AsComputeBuilder& b, const ResourceManager& resources, Operand* dest)
{
    b.LoadLocal(resources.LocalVertexIndexInstanceRateMemoryId(), nullptr, dest);
}

// VertexId and VertexIndex alike: the vertex-rate index. The prologue has
// already added the base vertex to the index-buffer value, so the index is
// the vertex's own number, the one whose attributes are fetched; adding the
// base vertex again would count it twice, unlike InstanceIndex, which adds
// the base instance once to the invocation's instance.
void GenerateVertexIndexLoad(AsComputeBuilder& b, const ResourceManager& resources, Operand* dest)
{
    GenerateVertexIdVertexRateLoad(b, resources, dest);
}

// The instance is the y component of the global invocation id, without the base instance.
void GenerateInstanceIdLoad(AsComputeBuilder& b, Operand* dest)
{
    b.LoadInput(IoVariable::GlobalId, 1, dest);
}

void GenerateInstanceIndexLoad(AsComputeBuilder& b, Operand* dest)
{
    Operand* base = OperandHelper::Local();
    GenerateBaseInstanceLoad(b, base);
    Operand* instance = OperandHelper::Local();
    b.LoadInput(IoVariable::GlobalId, 1, instance);
    // With base instance 10, the invocation at y = 3 reads InstanceIndex 13 but InstanceId 3.
    b.Emit(Instruction::Add, {base, instance}, dest);
}

// The element of attribute `location`'s buffer texture that holds
// component `component` of this invocation's vertex (or instance).
Operand* GenerateVertexOffset(AsComputeBuilder& b, const ResourceManager& resources, std::int32_t location,
                              std::int32_t component)
{
    // The rate is known only at run time, from the information buffer, so both indices are loaded
    // and a select picks one.
    Operand* vertexRate = OperandHelper::Local();
    GenerateVertexIdVertexRateLoad(b, resources, vertexRate);
    Operand* instanceRate = OperandHelper::Local();
    GenerateVertexIdInstanceRateLoad(b, resources, instanceRate);

    Operand* first = b.LoadVertexInfo(VertexOffsets, location, 0);
    Operand* perInstance = b.LoadVertexInfo(VertexOffsets, location, 1);
    Operand* vertex = b.Emit(Instruction::ConditionalSelect, {perInstance, instanceRate, vertexRate});
    Operand* stride = b.LoadVertexInfo(VertexStrides, location, 0);
    // With first element 8, vertex 5 and stride 4, this gives 8 + 5 * 4 = 28; component 2 is then
    // element 30.
    Operand* result = b.Emit(Instruction::Add, {first, b.Emit(Instruction::Multiply, {vertex, stride})});
    if (component != 0)
    {
        result = b.Emit(Instruction::Add, {result, Const(component)});
    }
    return result;
}

// A component the attribute lacks reads as 0, a missing fourth as 1.0.
void CopyMasked(AsComputeBuilder& b, std::int32_t location, std::int32_t component, Operand* dest,
                Operand* texel)
{
    // The fetch has already run at this point; the select only discards its result when the
    // component is absent.
    Operand* present = b.LoadVertexInfo(VertexStrides, location, component);
    b.Emit(Instruction::ConditionalSelect, {present, texel, component == 3 ? ConstF(1.0f) : Const(0)}, dest);
}

// Sign-extends the low `bits` bits of the texel word; when normalized, maps
// them to [-1, 1] as signed normalized formats do: divided by the largest
// positive value and clamped at -1, so the most negative code is -1 too.
void CopySignExtendedNormalized(AsComputeBuilder& b, std::int32_t bits, bool normalize, Operand* dest,
                                Operand* texel)
{
    // Moving the field to the top of the word puts its sign bit in bit 31, and the arithmetic
    // shift copies that bit back down. For 10 bits, 0x3FF shifted left and right by 22 becomes -1.
    Operand* shifted = b.Emit(Instruction::ShiftLeft, {texel, Const(32 - bits)});
    Operand* value =
        b.Emit(Instruction::ShiftRightS32, {shifted, Const(32 - bits)}, normalize ? nullptr : dest);
    if (!normalize)
    {
        return;
    }
    Operand* number = b.Emit(Instruction::ConvertS32ToFP32, {value});
    // This is 511 for 10 bits and 1 for 2 bits, where the division would change nothing and is
    // left out.
    float largest = static_cast<float>((1 << (bits - 1)) - 1);
    if (largest != 1.0f)
    {
        number = b.Emit(Instruction::Divide | Instruction::FP32, {number, ConstF(largest)});
    }
    // The clamp matters for the lowest code only: -512 / 511 falls just below -1, and the 2-bit
    // code -2 would otherwise stay -2.
    b.Emit(Instruction::Maximum | Instruction::FP32, {number, ConstF(-1.0f)}, dest);
}

// Fetches one component by integer element number. The mask must have a single bit set, to match
// the single destination. The texture sits in set 2 at the base binding plus the location, the
// same pair that GenerateIndexedAttributeFetch looks up.
void InsertFetch(AsComputeBuilder& b, const ResourceManager& resources, std::int32_t location,
                 std::int32_t componentMask, Operand* dest, Operand* element)
{
    Operand* dests[] = {dest};
    Operand* sources[] = {element};
    b.Insert(Common::New<TextureOperation>(
        Instruction::TextureSample, SamplerType::TextureBuffer, TextureFormat::Unknown,
        TextureFlags::IntCoords, 2, resources.Reservations().VertexBufferTextureBaseBinding() + location,
        componentMask, OperandList(dests), OperandList(sources)));
}

// Reads component `component` of attribute `location` into `dest`.
void GenerateAttributeFetch(AsComputeBuilder& b, const TransformContext& context, std::int32_t location,
                            std::int32_t component, Operand* dest)
{
    const ResourceManager& resources = *context.ResourceManager;
    const ShaderDefinitions& definitions = *context.Definitions;
    if (!definitions.IsAttributePacked(location))
    {
        // Each component is its own buffer-texture element.
        Operand* texel = component == 0 ? dest : OperandHelper::Local();
        Operand* element = GenerateVertexOffset(b, resources, location, component);
        InsertFetch(b, resources, location, 1, texel, element);
        // Component 0 was fetched straight into the destination. It has no presence flag to test,
        // because that slot of the strides field holds the stride.
        if (component > 0)
        {
            CopyMasked(b, location, component, dest, texel);
        }
        return;
    }

    // The whole attribute is one texel; the fetch selects the component.
    bool isSigned = definitions.IsAttributePackedRgb10A2Signed(location);
    Operand* texel = isSigned ? OperandHelper::Local() : dest;
    // Component 0 is passed whatever component is wanted, as the element must be the whole texel.
    // The mask selects within it: component 2 gives 1 << 2 = 4.
    Operand* element = GenerateVertexOffset(b, resources, location, 0);
    InsertFetch(b, resources, location, 1 << component, texel, element);
    if (isSigned)
    {
        // The fourth component has 2 bits and the others 10. Signed-integer attributes are only
        // sign-extended and stay integers.
        CopySignExtendedNormalized(b, component == 3 ? 2 : 10, !definitions.IsAttributeSint(location), dest,
                                   texel);
    }
}

// Reads the user attribute that a register names: every component of
// every attribute the program may read is fetched, and the one named is
// kept. A name the program has no attribute for reads 0.
void GenerateIndexedAttributeFetch(AsComputeBuilder& b, const TransformContext& context,
                                   const AsComputeBuilder::AttributeIndex& index, Operand* dest)
{
    const ResourceManager& resources = *context.ResourceManager;
    const std::int32_t base = resources.Reservations().VertexBufferTextureBaseBinding();
    // The zero remains the result when none of the tests below holds.
    Operand* result = Const(0);
    for (std::int32_t location = 0; location < AttributeLocations; location++)
    {
        // A location without a buffer texture in the resource properties has nothing to fetch
        // from.
        if (!resources.Properties().Textures().ContainsKey(SetBindingPair{2, base + location}))
        {
            continue;
        }
        for (std::int32_t component = 0; component < 4; component++)
        {
            Operand* test = nullptr;
            // MayName rules out pairs that the index cannot name. When it leaves the test null, no
            // run-time comparison is needed and the value replaces the result outright.
            if (!b.MayName(index, location, component, test))
            {
                continue;
            }
            Operand* value = OperandHelper::Local();
            GenerateAttributeFetch(b, context, location, component, value);
            result = test == nullptr ? value : b.Emit(Instruction::ConditionalSelect, {test, value, result});
        }
    }
    // Each fetch writes its own local, so the destination is assigned once, after the whole chain
    // of selects.
    b.Emit(Instruction::Copy, {result}, dest);
}

// Checks the source count and null first, so that a caller may read the operand's value after a
// true result.
bool IsConstant(const Operation& operation, std::int32_t index)
{
    return index < operation.SourcesCount() && operation.GetSource(index) != nullptr &&
           operation.GetSource(index)->Type == OperandType::Constant;
}

// Rewrites an input load; false for the inputs a compute program has
// itself, which stay.
bool RewriteInputLoad(AsComputeBuilder& b, TransformContext& context, Operation& operation)
{
    const ResourceManager& resources = *context.ResourceManager;
    Operand* dest = operation.Dest();
    switch (AsComputeBuilder::VariableOf(operation))
    {
    case IoVariable::BaseVertex:
        GenerateBaseVertexLoad(b, dest);
        return true;
    case IoVariable::BaseInstance:
        GenerateBaseInstanceLoad(b, dest);
        return true;
    case IoVariable::VertexId:
    case IoVariable::VertexIndex:
        GenerateVertexIndexLoad(b, resources, dest);
        return true;
    case IoVariable::InstanceId:
        GenerateInstanceIdLoad(b, dest);
        return true;
    case IoVariable::InstanceIndex:
        GenerateInstanceIndexLoad(b, dest);
        return true;
    case IoVariable::UserDefined:
        // Sources 1 and 2 are the location and the component.
        if (IsConstant(operation, 1) && IsConstant(operation, 2))
        {
            std::int32_t location = operation.GetSource(1)->Value;
            std::int32_t component = operation.GetSource(2)->Value;
            // Constants outside these ranges do not try the indexed path, which belongs to the
            // outer condition; they leave the switch and are dropped as unsupported.
            if (location >= 0 && location < AttributeLocations && component >= 0 && component < 4)
            {
                GenerateAttributeFetch(b, context, location, component, dest);
                return true;
            }
        }
        else if (AsComputeBuilder::AttributeIndex index;
                 AsComputeBuilder::TryGetAttributeIndex(operation, index))
        {
            GenerateIndexedAttributeFetch(b, context, index, dest);
            return true;
        }
        break;
    case IoVariable::GlobalId:
    case IoVariable::SubgroupEqMask:
    case IoVariable::SubgroupGeMask:
    case IoVariable::SubgroupGtMask:
    case IoVariable::SubgroupLaneId:
    case IoVariable::SubgroupLeMask:
    case IoVariable::SubgroupLtMask:
        // The compute program has these itself.
        return false;
    default:
        break;
    }
    // Returning true after the drop makes RunPass finish the node as replaced, so the original
    // load does not stay behind.
    b.DropUnsupported(*context.GpuAccessor, operation, true);
    return true;
}

} // namespace

bool VertexToCompute::IsEnabled(IGpuAccessor&, ShaderStage, TargetLanguage, FeatureFlags usedFeatures)
{
    return HasFlag(usedFeatures, FeatureFlags::VtgAsCompute);
}

BasicBlock::Node* VertexToCompute::RunPass(TransformContext& context, BasicBlock::Node* node)
{
    // IsEnabled looks only at the feature flag, so programs of other stages reach this point too
    // and must pass through unchanged.
    if (context.Definitions->Stage != ShaderStage::Vertex)
    {
        return node;
    }
    auto* operation = IntermediateRepresentation::NodeCast<Operation>(node->Value);
    if (operation == nullptr || operation->SourcesCount() == 0 ||
        (operation->StorageKind != StorageKind::Input && operation->StorageKind != StorageKind::Output))
    {
        return node;
    }

    const ResourceManager& resources = *context.ResourceManager;
    AsComputeBuilder b(node, resources);
    bool replaced = false;
    if (operation->Inst == Instruction::Load && operation->StorageKind == StorageKind::Input)
    {
        replaced = RewriteInputLoad(b, context, *operation);
    }
    else if ((operation->Inst == Instruction::Load || operation->Inst == Instruction::Store) &&
             operation->StorageKind == StorageKind::Output)
    {
        // Loads are redirected along with stores, because a program that reads back its own output
        // must find it where the store put it.
        b.RewriteOutputAccess(*context.GpuAccessor, *operation);
        replaced = true;
    }

    if (!replaced)
    {
        // RewriteInputLoad returns false before it emits anything, so the builder can be left
        // unfinished here.
        return node;
    }
    return b.Finish(*operation);
}

} // namespace Quelmar::Graphics::Shader::Translation::Transforms
