/*
 * Turns byte offsets in the guest's attribute space into typed shader input and output accesses.
 * Two tables, one for per-vertex data and one for per-patch data, are built on first use and give
 * each four-byte component the entry it belongs to. A load or store looks its offset up, checks
 * that the current stage may access it in that direction, then splits the distance from the
 * entry's base into constant indexes and emits the access. A refused offset is logged and turns
 * into constant 0 or a dropped store, so translation goes on.
 */
#include "Quelmar.Graphics.Shader/Instructions/AttributeMap.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContext.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <cstdio>
#include <string>

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::StorageKind;

namespace
{

using Mask = AttributeMap::StagesMask;

constexpr Mask Vs = Mask::Vertex;
constexpr Mask Tcs = Mask::TessellationControl;
constexpr Mask Tes = Mask::TessellationEvaluation;
constexpr Mask Gs = Mask::Geometry;
constexpr Mask Fs = Mask::Fragment;
// Serves as an output mask. No entry lists Fs as a writer, so attribute stores from a fragment
// shader are refused.
constexpr Mask VertexPipeline = Vs | Tcs | Tes | Gs;
// Serves as an input mask for values an earlier stage passes on. Vs has no such stage; only the
// UserDefined entry adds it back, for the vertex attributes.
constexpr Mask AfterVertex = Tcs | Tes | Gs | Fs;

// Exclusive limits in bytes: the main space holds 0x400 / 4 = 256 components, the per-patch space
// 128.
constexpr std::int32_t MainUpperBound = 0x400;
constexpr std::int32_t PerPatchUpperBound = 0x200;

// The reference points into the translator context, so it must not outlive that context.
const ShaderDefinitions& Definitions(const EmitterContext& context)
{
    if (context.TranslatorContext == nullptr)
    {
        throw Common::InvalidOperationException("A bare emitter context has no shader definitions.");
    }
    return context.TranslatorContext->Definitions;
}

// Matches only offsets at the start of a component: 0x070 and 0x074 are keys, 0x071 is not. The
// pointer leads into a static map that is not changed once built, so callers may hold on to it.
const AttributeMap::AttributeEntry* Find(std::int32_t offset, bool isPerPatch)
{
    const AttributeMap::Map& map = isPerPatch ? AttributeMap::GetPerPatchMap() : AttributeMap::GetMap();
    auto it = map.find(offset);
    return it == map.end() ? nullptr : &it->second;
}

// The entry of `offset` when the stage may access it in that direction;
// otherwise null, with the note that says why.
const AttributeMap::AttributeEntry* FindAccessible(EmitterContext& context, std::int32_t offset,
                                                   bool isOutput, bool isPerPatch)
{
    // Comes before the lookup, so a context without a translator throws here even for an offset
    // that has no entry.
    ShaderStage stage = Definitions(context).Stage;
    const AttributeMap::AttributeEntry* entry = Find(offset, isPerPatch);
    if (entry == nullptr)
    {
        context.GpuAccessor().Log("Attribute offset 0x" + AttributeMap::OffsetText(offset) +
                                  " is not valid.");
        return nullptr;
    }
    // The direction matters: VertexId (0x2FC) is readable in the vertex stage, yet its empty
    // output mask refuses every store.
    if (!AttributeMap::HasStage(isOutput ? entry->OutputMask : entry->InputMask, stage))
    {
        context.GpuAccessor().Log("Attribute offset 0x" + AttributeMap::OffsetText(offset) + " (" +
                                  Common::EnumToString(entry->IoVariable) + ") is not valid for stage " +
                                  Common::EnumToString(stage) + ".");
        return nullptr;
    }
    return entry;
}

// How one component of an entry is addressed: the variable and the
// constant indexes behind the storage kind, around the vertex index.
struct ComponentAddress
{
    StorageKind Kind = StorageKind::Input;
    IoVariable Variable = IoVariable::Invalid;
    Operand* VertexIndex = nullptr;
    // Up to two constant indexes (location and component, or one element).
    Operand* First = nullptr;
    Operand* Second = nullptr;
    // The vertex index goes after the first index (a per-location variable
    // arrayed per vertex) instead of in front of all.
    bool VertexAfterFirst = false;
};

// Works out the indexes but emits no access itself, apart from the InvocationId load. For 0x094 in
// the UserDefined range, the index is (0x094 - 0x080) / 4 = 5; with a four-component type that
// gives location 1, component 1.
ComponentAddress Address(EmitterContext& context, const AttributeMap::AttributeEntry& entry,
                         Operand* vertexIndex, std::int32_t offset, bool isOutput, bool isPerPatch)
{
    const ShaderDefinitions& definitions = Definitions(context);
    // Replaces any vertex index the caller gave. Per-patch outputs belong to the whole patch and
    // are left alone.
    if (isOutput && definitions.Stage == ShaderStage::TessellationControl && !isPerPatch)
    {
        // Each invocation writes the vertex it stands for.
        vertexIndex = Load(context, StorageKind::Input, IoVariable::InvocationId);
    }

    ComponentAddress address;
    address.VertexIndex = vertexIndex;
    std::int32_t index = (offset - entry.BaseOffset) / 4;
    address.Kind = isPerPatch ? (isOutput ? StorageKind::OutputPerPatch : StorageKind::InputPerPatch)
                              : (isOutput ? StorageKind::Output : StorageKind::Input);
    // The fragment stage reads its position under another variable. The swap has to come before
    // the per-location question below, which asks about the final variable.
    address.Variable = entry.IoVariable == IoVariable::Position && definitions.Stage == ShaderStage::Fragment
                           ? IoVariable::FragmentCoord
                           : entry.IoVariable;

    // The Vec4 in the table only sets how many offsets a user-defined entry covers. The real type
    // is looked up by location, and a location spans four components, hence index / 4.
    AggregateType type = entry.IoVariable == IoVariable::UserDefined
                             ? definitions.GetUserDefinedType(index / 4, isOutput)
                             : entry.Type;
    std::int32_t count = AttributeMap::GetElementCount(type);
    bool isArray = (type & AggregateType::Array) != AggregateType::Invalid;
    bool located = isArray || definitions.HasPerLocationInputOrOutput(address.Variable, isOutput);

    // Two indexes are needed when the variable is split into elements or locations and each of
    // those is a vector.
    if (count > 1 && located)
    {
        address.First = Const(index / count);
        address.Second = Const(index % count);
        address.VertexAfterFirst = !isArray;
    }
    else if (count > 1 || located)
    {
        // A single index is either a component of a plain vector, as 0x078 gives 2 within
        // Position, or an array element, as 0x2C8 gives 2 within ClipDistance.
        address.First = Const(index);
        address.VertexAfterFirst = located && !isArray;
    }
    if (vertexIndex == nullptr)
    {
        // The store tests this flag without first testing the vertex index, so it must not stay
        // set when there is none.
        address.VertexAfterFirst = false;
    }
    return address;
}

} // namespace

const AttributeMap::Map& AttributeMap::GetMap()
{
    // A function-local static: C++ runs the initializer once, on the first call, even with several
    // threads calling.
    static const Map map = CreateMap();
    return map;
}

const AttributeMap::Map& AttributeMap::GetPerPatchMap()
{
    static const Map map = CreatePerPatchMap();
    return map;
}

bool AttributeMap::HasStage(StagesMask mask, ShaderStage stage)
{
    auto stageIndex = static_cast<std::uint32_t>(stage);
    // Bit n of the mask stands for stage value n. The bound also keeps the shift below 32, past
    // which it would be undefined.
    return stageIndex < 8 && ((static_cast<std::uint32_t>(mask) >> stageIndex) & 1u) != 0;
}

AttributeMap::Map AttributeMap::CreateMap()
{
    constexpr AggregateType Vec2 = AggregateType::Vector2 | AggregateType::FP32;
    constexpr AggregateType Vec4 = AggregateType::Vector4 | AggregateType::FP32;
    constexpr std::int32_t Bound = MainUpperBound;

    Map map;
    Add(map, 0x060, AggregateType::S32, IoVariable::PrimitiveId, AfterVertex, Gs, 1, Bound);
    Add(map, 0x064, AggregateType::S32, IoVariable::Layer, Fs, VertexPipeline, 1, Bound);
    Add(map, 0x068, AggregateType::S32, IoVariable::ViewportIndex, Fs, VertexPipeline, 1, Bound);
    Add(map, 0x06C, AggregateType::FP32, IoVariable::PointSize, Mask::None, VertexPipeline, 1, Bound);
    Add(map, 0x070, Vec4, IoVariable::Position, AfterVertex, VertexPipeline, 1, Bound);
    // 32 vectors of 16 bytes fill 0x080 to 0x27F, right up to the first color entry. A larger
    // count would claim the color offsets first.
    Add(map, 0x080, Vec4, IoVariable::UserDefined, Vs | AfterVertex, VertexPipeline, 32, Bound);
    Add(map, 0x280, Vec4, IoVariable::FrontColorDiffuse, AfterVertex, VertexPipeline, 1, Bound);
    Add(map, 0x290, Vec4, IoVariable::FrontColorSpecular, AfterVertex, VertexPipeline, 1, Bound);
    Add(map, 0x2A0, Vec4, IoVariable::BackColorDiffuse, AfterVertex, VertexPipeline, 1, Bound);
    Add(map, 0x2B0, Vec4, IoVariable::BackColorSpecular, AfterVertex, VertexPipeline, 1, Bound);
    // An array of 8 scalars, 0x2C0 to 0x2DF, so each offset becomes an element index instead of a
    // vector component.
    Add(map, 0x2C0, AggregateType::Array | AggregateType::FP32, IoVariable::ClipDistance, AfterVertex,
        VertexPipeline, 8, Bound);
    Add(map, 0x2E0, Vec2, IoVariable::PointCoord, Fs, Mask::None, 1, Bound);
    Add(map, 0x2E8, AggregateType::FP32, IoVariable::FogCoord, AfterVertex, VertexPipeline, 1, Bound);
    Add(map, 0x2F0, Vec2, IoVariable::TessellationCoord, Tes, Mask::None, 1, Bound);
    Add(map, 0x2F8, AggregateType::S32, IoVariable::InstanceId, Vs, Mask::None, 1, Bound);
    Add(map, 0x2FC, AggregateType::S32, IoVariable::VertexId, Vs, Mask::None, 1, Bound);
    Add(map, 0x300, Vec4, IoVariable::TextureCoord, AfterVertex, VertexPipeline, 1, Bound);
    Add(map, 0x3A0, AggregateType::Array | AggregateType::S32, IoVariable::ViewportMask, Fs, VertexPipeline,
        1, Bound);
    Add(map, 0x3FC, AggregateType::Bool, IoVariable::FrontFacing, Fs, Mask::None, 1, Bound);
    return map;
}

AttributeMap::Map AttributeMap::CreatePerPatchMap()
{
    constexpr AggregateType Vec2 = AggregateType::Vector2 | AggregateType::FP32;
    constexpr AggregateType Vec4 = AggregateType::Vector4 | AggregateType::FP32;

    Map map;
    // These offsets form a space of their own: 0x080 is a user-defined value here too, but a
    // different one from 0x080 in the main map.
    Add(map, 0x000, Vec4, IoVariable::TessellationLevelOuter, Tes, Tcs, 1, MainUpperBound);
    Add(map, 0x010, Vec2, IoVariable::TessellationLevelInner, Tes, Tcs, 1, MainUpperBound);
    // 31 elements asked for; the space ends in the middle of the last one.
    Add(map, 0x018, Vec4, IoVariable::UserDefined, Tes, Tcs, 31, PerPatchUpperBound);
    return map;
}

void AttributeMap::Add(Map& map, std::int32_t offset, AggregateType type, IoVariable ioVariable,
                       StagesMask inputMask, StagesMask outputMask, std::int32_t count,
                       std::int32_t upperBound)
{
    std::int32_t components = count * GetElementCount(type);
    // Every component gets a copy of the same entry with the base offset, from which Address later
    // recovers the component's index.
    AttributeEntry entry{offset, type, ioVariable, inputMask, outputMask};
    for (std::int32_t i = 0; i < components; i++)
    {
        std::int32_t componentOffset = offset + 4 * i;
        // Cuts an entry off at the end of its space: the last per-patch vector starts at 0x1F8, so
        // 0x1F8 and 0x1FC are added while 0x200 and 0x204 are not.
        if (componentOffset >= upperBound)
        {
            break;
        }
        // Does not overwrite: if two ranges overlapped, the one added first would keep the shared
        // offsets.
        map.try_emplace(componentOffset, entry);
    }
}

Operand* AttributeMap::GenerateAttributeLoad(EmitterContext& context, Operand* vertexIndex,
                                             std::int32_t offset, bool isOutput, bool isPerPatch)
{
    const AttributeEntry* entry = FindAccessible(context, offset, isOutput, isPerPatch);
    if (entry == nullptr)
    {
        return Const(0);
    }
    ComponentAddress a = Address(context, *entry, vertexIndex, offset, isOutput, isPerPatch);
    // Without a vertex index the load is chosen by how many constant indexes are set, so no null
    // operand is passed on.
    if (a.VertexIndex == nullptr)
    {
        if (a.Second != nullptr)
        {
            return Load(context, a.Kind, a.Variable, a.First, a.Second);
        }
        return a.First != nullptr ? Load(context, a.Kind, a.Variable, a.First)
                                  : Load(context, a.Kind, a.Variable);
    }
    // Per-location variables are indexed by location, then vertex, then component.
    if (a.VertexAfterFirst)
    {
        return a.Second != nullptr ? Load(context, a.Kind, a.Variable, a.First, a.VertexIndex, a.Second)
                                   : Load(context, a.Kind, a.Variable, a.First, a.VertexIndex);
    }
    // Here the variable is an array of vectors: First is the element and Second the component
    // within it.
    if (a.Second != nullptr)
    {
        return Load(context, a.Kind, a.Variable, a.VertexIndex, a.First, a.Second);
    }
    return a.First != nullptr ? Load(context, a.Kind, a.Variable, a.VertexIndex, a.First)
                              : Load(context, a.Kind, a.Variable, a.VertexIndex);
}

void AttributeMap::GenerateAttributeStore(EmitterContext& context, std::int32_t offset, bool isPerPatch,
                                          Operand* value)
{
    const AttributeEntry* entry = FindAccessible(context, offset, true, isPerPatch);
    if (entry == nullptr)
    {
        return;
    }
    // No vertex index is passed in; Address supplies the invocation's own for per-vertex
    // tessellation control outputs, and other stages store without one.
    ComponentAddress a = Address(context, *entry, nullptr, offset, true, isPerPatch);
    // The I/O store leaves a null array index out.
    if (a.VertexAfterFirst)
    {
        if (a.Second != nullptr)
        {
            Store(context, a.Kind, a.Variable, a.First, a.VertexIndex, a.Second, value);
        }
        else
        {
            Store(context, a.Kind, a.Variable, a.First, a.VertexIndex, value);
        }
    }
    else if (a.Second != nullptr)
    {
        Store(context, a.Kind, a.Variable, a.VertexIndex, a.First, a.Second, value);
    }
    else if (a.First != nullptr)
    {
        Store(context, a.Kind, a.Variable, a.VertexIndex, a.First, value);
    }
    else
    {
        Store(context, a.Kind, a.Variable, a.VertexIndex, value);
    }
}

// Answers for outputs in the main map only, and unlike the load and store it logs nothing when the
// offset has no entry or the stage may not write it.
IoVariable AttributeMap::GetIoVariable(const ShaderDefinitions& definitions, std::int32_t offset,
                                       std::int32_t& location)
{
    // Set first, so the early return and variables without locations both report 0.
    location = 0;
    const AttributeEntry* entry = Find(offset, false);
    if (entry == nullptr || !HasStage(entry->OutputMask, definitions.Stage))
    {
        return IoVariable::Invalid;
    }
    if (definitions.HasPerLocationInputOrOutput(entry->IoVariable, true))
    {
        // A location is 16 bytes and the division drops the component: 0x094 gives 0x14 / 16 = 1.
        location = (offset - entry->BaseOffset) / 16;
    }
    return entry->IoVariable;
}

// True where inputs are arrayed per vertex of the primitive. Tessellation control outputs are also
// per vertex but answer false, as Address picks their vertex itself.
bool AttributeMap::HasPrimitiveVertex(ShaderStage stage, bool isOutput)
{
    return !isOutput && (stage == ShaderStage::TessellationControl ||
                         stage == ShaderStage::TessellationEvaluation || stage == ShaderStage::Geometry);
}

bool AttributeMap::IsSupportedByHost(IGpuAccessor& /*gpuAccessor*/, ShaderStage /*stage*/,
                                     IoVariable /*ioVariable*/)
{
    // The viewport index outside the geometry and fragment stages and the
    // viewport mask are the only host questions, and the hosts answer yes.
    return true;
}

std::string AttributeMap::OffsetText(std::int32_t offset)
{
    char text[16];
    // Writes no 0x prefix; the log messages above add it. A 32-bit value takes at most eight
    // digits, so the buffer has room.
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(offset));
    return text;
}

std::int32_t AttributeMap::GetElementCount(AggregateType type)
{
    // The mask leaves out the scalar kind, and an array's length is not counted: ClipDistance, an
    // array of floats, gives 1.
    switch (type & AggregateType::ElementCountMask)
    {
    case AggregateType::Vector2:
        return 2;
    case AggregateType::Vector3:
        return 3;
    case AggregateType::Vector4:
        return 4;
    default:
        return 1;
    }
}

} // namespace Quelmar::Graphics::Shader::Instructions
