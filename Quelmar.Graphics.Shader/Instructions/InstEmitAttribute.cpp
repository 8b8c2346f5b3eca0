#include "Quelmar.Common/Exception.h"
#include "Quelmar.Graphics.Shader/Decoders/InstRecordsAttribute.h"
#include "Quelmar.Graphics.Shader/IGpuAccessor.h"
#include "Quelmar.Graphics.Shader/InputTopology.h"
#include "Quelmar.Graphics.Shader/Instructions/AttributeMap.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmit.h"
#include "Quelmar.Graphics.Shader/Instructions/InstEmitHelper.h"
#include "Quelmar.Graphics.Shader/SupportBuffer.h"
#include "Quelmar.Graphics.Shader/Translation/EmitterContextInsts.h"
#include "Quelmar.Graphics.Shader/Translation/TranslatorContext.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

// Attribute loads and stores (ALD, AST), fragment input interpolation (IPA),
// attribute addresses (AL2P), stage-buffer reads (ISBERD) and the geometry
// OUT instruction.

namespace Quelmar::Graphics::Shader::Instructions
{

using namespace Translation;
using namespace Decoders;
using IntermediateRepresentation::Instruction;
using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::NewOperation;
using IntermediateRepresentation::StorageKind;

namespace
{

constexpr std::uint32_t RZ = 255;

constexpr std::int32_t UserAttributeBase = 0x080;
constexpr std::int32_t UserAttributeEnd = 0x280;
constexpr std::int32_t UserAttributeStride = 16;
// Register-indexed user attributes are one array of this many locations.
constexpr std::uint32_t IndexedUserLocations = 16;

constexpr std::int32_t PrimitiveIdOffset = 0x060;
constexpr std::int32_t PositionXOffset = 0x070;
constexpr std::int32_t PositionYOffset = 0x074;
constexpr std::int32_t FrontColorBase = 0x280;
constexpr std::int32_t BackColorBase = 0x2A0;
constexpr std::int32_t BackColorEnd = 0x2C0;
constexpr std::int32_t FogCoordOffset = 0x2E8;
constexpr std::int32_t TessellationCoordX = 0x2F0;
constexpr std::int32_t TessellationCoordY = 0x2F4;
constexpr std::int32_t InstanceIdOffset = 0x2F8;
constexpr std::int32_t VertexIdOffset = 0x2FC;
constexpr std::int32_t TextureCoordBase = 0x300;
constexpr std::int32_t TextureCoordEnd = 0x3A0;
// Vertices of a patch the tessellation stages declare their per-vertex
// inputs for.
constexpr std::int32_t MaxPatchVertices = 32;

// Fixed-function values (fog, the four colours, ten texture coordinates)
// travel in user attributes. Slot s always takes location 15 - s: every
// stage, reading or writing, derives the same location from the offset
// alone, so both sides of a stage boundary meet.
constexpr std::int32_t FixedFunctionTopLocation = 15;
constexpr std::int32_t UserLocationLimit = 16;

TranslatorContext& Translation(const EmitterContext& context)
{
    if (context.TranslatorContext == nullptr)
    {
        throw Common::InvalidOperationException("A bare emitter context has no shader definitions.");
    }
    return *context.TranslatorContext;
}

bool InRange(std::int32_t offset, std::int32_t begin, std::int32_t end)
{
    return offset >= begin && offset < end;
}

// The fixed-function slot of an offset, or -1 for any other offset.
std::int32_t FixedFunctionSlot(std::int32_t offset)
{
    if (offset == FogCoordOffset)
    {
        return 0;
    }
    if (InRange(offset, FrontColorBase, BackColorEnd))
    {
        return 1 + (offset - FrontColorBase) / UserAttributeStride;
    }
    if (InRange(offset, TextureCoordBase, TextureCoordEnd))
    {
        return 5 + (offset - TextureCoordBase) / UserAttributeStride;
    }
    return -1;
}

// The offset an access really addresses: a fixed-function value moves to
// its user attribute, every other offset stays. Empty when the value has no
// location (its location is one the stage uses for a user attribute of its
// own): the note says so, loads read 0 and stores are dropped. The per-patch
// space has no fixed-function values: its offsets stay as they are (and the
// ones past its end are noted as invalid by the map).
std::optional<std::int32_t> FixedFuncToUserAttribute(EmitterContext& context, std::int32_t offset,
                                                     bool isOutput, bool isPerPatch = false)
{
    std::int32_t slot = isPerPatch ? -1 : FixedFunctionSlot(offset);
    if (slot < 0)
    {
        return offset;
    }
    AttributeUsage& usage = Translation(context).Program.AttributeUsage;
    std::uint32_t taken = isOutput ? usage.UsedOutputAttributes : usage.DirectInputAttributes;
    std::int32_t location = FixedFunctionTopLocation - slot;
    if (location >= 0 && location < UserLocationLimit && ((taken >> location) & 1u) == 0)
    {
        if (isOutput)
        {
            usage.FixedFunctionOutputAttributes |= 1u << location;
        }
        return UserAttributeBase + UserAttributeStride * location + (offset & 0xF);
    }
    context.GpuAccessor().Log("No enough user attributes for fixed attribute offset 0x" +
                              AttributeMap::OffsetText(offset) + ".");
    return std::nullopt;
}

Operand* LoadAttribute(EmitterContext& context, Operand* vertexIndex, std::optional<std::int32_t> offset,
                       bool isOutput, bool isPerPatch)
{
    return offset ? AttributeMap::GenerateAttributeLoad(context, vertexIndex, *offset, isOutput, isPerPatch)
                  : Const(0);
}

// Offsets whose value is the same for all vertices of a primitive.
bool HasPrimitiveVertex(std::int32_t offset)
{
    return offset != PrimitiveIdOffset && offset != TessellationCoordX && offset != TessellationCoordY;
}

// The vertex a per-vertex input load reads, from the guest register. The
// register may hold any value, while the stage's inputs are arrays of the
// input primitive's vertices (geometry) or of the most vertices a patch
// may have (tessellation): a vertex past the end reads the last one instead
// of addressing past the array.
Operand* ClampedVertexIndex(EmitterContext& context, std::uint32_t rc)
{
    const ShaderDefinitions& definitions = Translation(context).Definitions;
    std::int32_t vertices = definitions.Stage == ShaderStage::Geometry
                                ? InputTopologyExtensions::GetInputVertexCount(definitions.GetInputTopology())
                                : MaxPatchVertices;
    auto last = static_cast<std::uint32_t>(std::max(vertices, 1) - 1);
    return Copy(context, IMinimumU32(context, Reg(rc), ConstU(last)));
}

// Vulkan has no instance and vertex ids of the guest's meaning; they are
// made from the index built-ins.
bool TryConvertIdToIndexForVulkan(EmitterContext& context, std::int32_t offset, Operand*& value)
{
    value = nullptr;
    if (Translation(context).Options.GraphicsApi != 1)
    {
        return false;
    }
    if (offset == InstanceIdOffset)
    {
        value = ISubtract(context, Load(context, StorageKind::Input, IoVariable::InstanceIndex),
                          Load(context, StorageKind::Input, IoVariable::BaseInstance));
        return true;
    }
    if (offset == VertexIdOffset)
    {
        value = Load(context, StorageKind::Input, IoVariable::VertexIndex);
        return true;
    }
    return false;
}

// Location and component of a register-held attribute offset, `element`
// components further on. Locations past the indexed array read and write
// its last element.
struct IndexedAttribute
{
    Operand* Location;
    Operand* Component;
};

IndexedAttribute GetIndexedAttribute(EmitterContext& context, std::uint32_t ra, std::uint32_t element)
{
    Operand* offset = Reg(ra);
    if (element != 0)
    {
        offset = IAdd(context, offset, ConstU(4 * element));
    }
    Operand* relative = ISubtract(context, offset, Const(UserAttributeBase));
    Operand* location = ShiftRightU32(context, relative, Const(4));
    location = IMinimumU32(context, location, ConstU(IndexedUserLocations - 1));
    Operand* component = BitwiseAnd(context, ShiftRightU32(context, relative, Const(2)), Const(3));
    return {location, component};
}

// Loads a user attribute at a register-held offset; the vertex index may be
// null.
Operand* LoadIndexed(EmitterContext& context, StorageKind kind, Operand* vertexIndex,
                     const IndexedAttribute& a)
{
    return vertexIndex != nullptr
               ? Load(context, kind, IoVariable::UserDefined, vertexIndex, a.Location, a.Component)
               : Load(context, kind, IoVariable::UserDefined, a.Location, a.Component);
}

// Reads that fix up a value the host gives in another form than the guest.
Operand* AdjustInput(EmitterContext& context, std::int32_t offset, Operand* value)
{
    TranslatorContext& translation = Translation(context);
    const ShaderDefinitions& definitions = translation.Definitions;
    if (definitions.Stage == ShaderStage::Vertex && InRange(offset, UserAttributeBase, UserAttributeEnd) &&
        (!definitions.SupportsScaledVertexFormats || context.AsCompute))
    {
        auto location = static_cast<std::size_t>((offset - UserAttributeBase) / UserAttributeStride);
        auto type = static_cast<std::uint8_t>(definitions.GraphicsState.AttributeTypes[location]) & 0x3Fu;
        if (type == static_cast<std::uint8_t>(AttributeType::Sscaled))
        {
            return IConvertS32ToFP32(context, value);
        }
        if (type == static_cast<std::uint8_t>(AttributeType::Uscaled))
        {
            return IConvertU32ToFP32(context, value);
        }
    }
    else if (offset == PrimitiveIdOffset && definitions.GraphicsState.HalvedPrimitiveId)
    {
        return ShiftRightS32(context, value, Const(1));
    }
    return value;
}

// One component of the immediate ALD form.
Operand* LoadImmediate(EmitterContext& context, Operand* vertexIndex, std::int32_t offset, bool isOutput,
                       bool isPerPatch)
{
    // The tessellation coordinate is an input even when read as an output.
    bool asOutput = isOutput && offset != TessellationCoordX && offset != TessellationCoordY;
    Operand* value = nullptr;
    if (!isPerPatch && !asOutput && TryConvertIdToIndexForVulkan(context, offset, value))
    {
        return value;
    }
    value = AttributeMap::GenerateAttributeLoad(context, vertexIndex, offset, asOutput, isPerPatch);
    // The fix-ups belong to per-vertex inputs: a patch offset names a patch
    // varying, never the primitive id or a vertex attribute.
    return isOutput || isPerPatch ? value : AdjustInput(context, offset, value);
}

// IPA belongs to fragment programs. Elsewhere the per-vertex inputs it may
// name are read from the primitive's first vertex.
Operand* InterpolatedVertex(EmitterContext& context, std::int32_t offset)
{
    bool perVertex = AttributeMap::HasPrimitiveVertex(Translation(context).Definitions.Stage, false);
    return perVertex && HasPrimitiveVertex(offset) ? Const(0) : nullptr;
}

// IPA of a fixed-function value: colours, fog and texture coordinates come
// from their user attributes, back colours are constant (opaque black).
// False for every other offset, which is read as it is.
bool TryFixedFuncToUserAttributeIpa(EmitterContext& context, std::int32_t offset, Operand*& value)
{
    Operand* vertex = InterpolatedVertex(context, offset);
    if (InRange(offset, FrontColorBase, BackColorBase) || offset == FogCoordOffset ||
        InRange(offset, TextureCoordBase, TextureCoordEnd))
    {
        value =
            LoadAttribute(context, vertex, FixedFuncToUserAttribute(context, offset, false), false, false);
        return true;
    }
    if (InRange(offset, BackColorBase, BackColorEnd))
    {
        value = ConstF((offset & 0xC) == 0xC ? 1.0f : 0.0f);
        return true;
    }
    // A vertex program may name its instance or vertex id here too: on
    // Vulkan they come from the index built-ins, as for ALD.
    if (!TryConvertIdToIndexForVulkan(context, offset, value))
    {
        value = AttributeMap::GenerateAttributeLoad(context, vertex, offset, false, false);
    }
    return false;
}

Operand* FragmentW(EmitterContext& context)
{
    return Load(context, StorageKind::Input, IoVariable::FragmentCoord, Const(3));
}

Operand* SupportBufferLoad(EmitterContext& context, std::int32_t field, std::int32_t element)
{
    return Load(context, StorageKind::ConstantBuffer, 0, Const(field), Const(element));
}

// OUT: emit the vertex the program wrote, end the primitive, or both.
void EmitOut(EmitterContext& context, bool emit, bool cut)
{
    if (!emit && !cut)
    {
        context.GpuAccessor().Log("Invalid OUT encoding.");
        return;
    }
    if (emit)
    {
        Operand* x = nullptr;
        Operand* y = nullptr;
        Operand* z = nullptr;
        if (Translation(context).Definitions.LastInVertexPipeline)
        {
            context.PrepareForVertexReturn(x, y, z);
        }
        context.Add(NewOperation(Instruction::EmitVertex, nullptr, {}));
        // The fix-up of the emitted vertex maps window coordinates to clip
        // space; the program goes on with the position it wrote.
        Operand* saved[] = {x, y, z};
        for (std::int32_t component = 0; component < 3; component++)
        {
            if (saved[component] != nullptr)
            {
                Store(context, StorageKind::Output, IoVariable::Position, nullptr, Const(component),
                      saved[component]);
            }
        }
    }
    if (cut)
    {
        context.Add(NewOperation(Instruction::EndPrimitive, nullptr, {}));
    }
}

void EmitOutType(EmitterContext& context, OutType type)
{
    auto bits = static_cast<std::int32_t>(type);
    EmitOut(context, (bits & 1) != 0, (bits & 2) != 0);
}

} // namespace

void InstEmit::Al2p(EmitterContext& context)
{
    InstAl2p op = context.GetOp<InstAl2p>();
    Copy(context, Reg(op.Rd()), IAdd(context, Reg(op.Ra()), ConstU(op.Imm11())));
}

void InstEmit::Ald(EmitterContext& context)
{
    InstAld op = context.GetOp<InstAld>();
    const ShaderDefinitions& definitions = Translation(context).Definitions;

    bool indexed = !op.Patch() && op.Imm11() == 0 && op.Ra() != RZ;
    bool perVertex = AttributeMap::HasPrimitiveVertex(definitions.Stage, op.O()) && !op.Patch();
    // Each component decides: a load of several may run from per-primitive
    // values (primitive id, tessellation coordinate) into per-vertex ones.
    Operand* vertexIndex = nullptr;
    auto vertexOf = [&](std::int32_t offset) -> Operand*
    {
        if (!perVertex || (!indexed && !HasPrimitiveVertex(offset)))
        {
            return nullptr;
        }
        if (vertexIndex == nullptr)
        {
            vertexIndex = ClampedVertexIndex(context, op.Rc());
        }
        return vertexIndex;
    };

    for (std::uint32_t i = 0; i <= op.Size(); i++)
    {
        std::uint32_t rd = op.Rd() + i;
        if (rd >= RZ)
        {
            break;
        }
        Operand* value;
        if (indexed)
        {
            Operand* vertex = vertexOf(0);
            if (op.O() && definitions.Stage == ShaderStage::TessellationControl)
            {
                // The outputs of a control invocation are those of its own
                // vertex, as for the immediate form.
                vertex = Load(context, StorageKind::Input, IoVariable::InvocationId);
            }
            IndexedAttribute a = GetIndexedAttribute(context, op.Ra(), i);
            value = LoadIndexed(context, op.O() ? StorageKind::Output : StorageKind::Input, vertex, a);
        }
        else
        {
            auto guestOffset = static_cast<std::int32_t>(op.Imm11() + 4 * i);
            std::optional<std::int32_t> offset =
                FixedFuncToUserAttribute(context, guestOffset, op.O(), op.Patch());
            value =
                offset ? LoadImmediate(context, vertexOf(*offset), *offset, op.O(), op.Patch()) : Const(0);
        }
        Copy(context, Reg(rd), value);
    }
}

void InstEmit::Ast(EmitterContext& context)
{
    InstAst op = context.GetOp<InstAst>();
    const TranslatorContext& translation = Translation(context);

    bool indexed = !op.Patch() && op.Imm11() == 0 && op.Ra() != RZ;
    for (std::uint32_t i = 0; i <= op.Size() && op.Rd() + i <= RZ; i++)
    {
        Operand* value = Reg(op.Rd() + i);
        if (indexed)
        {
            Operand* invocation = nullptr;
            if (translation.Definitions.Stage == ShaderStage::TessellationControl)
            {
                invocation = Load(context, StorageKind::Input, IoVariable::InvocationId);
            }
            IndexedAttribute a = GetIndexedAttribute(context, op.Ra(), i);
            Store(context, StorageKind::Output, IoVariable::UserDefined, invocation, a.Location, a.Component,
                  value);
            continue;
        }
        std::int32_t offset = static_cast<std::int32_t>(op.Imm11() + 4 * i);
        if (!translation.Program.AttributeUsage.IsUsedOutputAttribute(offset))
        {
            break;
        }
        if (std::optional<std::int32_t> target = FixedFuncToUserAttribute(context, offset, true, op.Patch()))
        {
            AttributeMap::GenerateAttributeStore(context, *target, op.Patch(), value);
        }
    }
}

void InstEmit::Ipa(EmitterContext& context)
{
    InstIpa op = context.GetOp<InstIpa>();
    const TranslatorContext& translation = Translation(context);
    const ShaderDefinitions& definitions = translation.Definitions;

    Operand* value;
    bool isFixedFunction = false;
    if (op.Idx())
    {
        IndexedAttribute a = GetIndexedAttribute(context, op.Ra(), 0);
        value = LoadIndexed(context, StorageKind::Input, InterpolatedVertex(context, UserAttributeBase), a);
        value = FPMultiply(context, value, FragmentW(context), Instruction::FP32);
    }
    else
    {
        auto offset = static_cast<std::int32_t>(op.Imm10());
        isFixedFunction = TryFixedFuncToUserAttributeIpa(context, offset, value);
        if (InRange(offset, UserAttributeBase, UserAttributeEnd))
        {
            auto location = static_cast<std::size_t>((offset - UserAttributeBase) / UserAttributeStride);
            if (definitions.ImapTypes[location].GetFirstUsedType() == PixelImap::Perspective)
            {
                value = FPMultiply(context, value, FragmentW(context), Instruction::FP32);
            }
        }
        else if (offset == PositionXOffset || offset == PositionYOffset)
        {
            value = FPDivide(context, value, SupportBufferLoad(context, SupportBuffer::RenderScaleField, 0),
                             Instruction::FP32);
            if (offset == PositionYOffset && translation.Options.GraphicsApi != 0 &&
                definitions.GraphicsState.FragCoordYFlip)
            {
                value = FPSubtract(context, SupportBufferLoad(context, SupportBuffer::ViewportSizeField, 1),
                                   value, Instruction::FP32);
            }
        }
        else if (offset == PrimitiveIdOffset && definitions.GraphicsState.HalvedPrimitiveId)
        {
            value = ShiftRightS32(context, value, Const(1));
        }
    }

    if (op.Mode() == 1 && !isFixedFunction)
    {
        value = FPMultiply(context, value, Reg(op.Rb()), Instruction::FP32);
    }
    if (op.Sat())
    {
        value = FPSaturate(context, value, Instruction::FP32);
    }
    Copy(context, Reg(op.Rd()), value);
}

void InstEmit::Isberd(EmitterContext& context)
{
    InstIsberd op = context.GetOp<InstIsberd>();
    Copy(context, Reg(op.Rd()), Reg(op.Ra()));
}

void InstEmit::OutR(EmitterContext& context)
{
    EmitOutType(context, context.GetOp<InstOutR>().OutType());
}

void InstEmit::OutI(EmitterContext& context)
{
    EmitOutType(context, context.GetOp<InstOutI>().OutType());
}

void InstEmit::OutC(EmitterContext& context)
{
    EmitOutType(context, context.GetOp<InstOutC>().OutType());
}

} // namespace Quelmar::Graphics::Shader::Instructions
