/*
 * Answers questions about shader input and output variables from fixed switch tables, with no
 * state and no order of calls. The type table gives the SPIR-V decoration together with an
 * aggregate type, and an array flag in that type is completed by the array length table. The stage
 * predicates decide whether a variable may be used and whether a vertex index precedes the other
 * indexes. Memory access generation asks for availability first on loads and stores, then for the
 * type or the block member, and builds its access chain from the answers.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/IoMap.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

using IntermediateRepresentation::IoVariable;
using IntermediateRepresentation::StorageKind;
using Spv::Specification::BuiltIn;
using Translation::AggregateType;

// The type describes the whole variable, with vector and array flags combined into the element
// type by OR. A caller that wants one scalar masks it with ElementTypeMask, so Position, FP32 with
// Vector4, becomes plain FP32.
IoMap::BuiltInInfo IoMap::GetSpirvBuiltIn(IoVariable ioVariable)
{
    constexpr AggregateType FP32 = AggregateType::FP32;
    constexpr AggregateType S32 = AggregateType::S32;
    constexpr AggregateType U32 = AggregateType::U32;
    switch (ioVariable)
    {
    case IoVariable::BaseInstance:
        return {BuiltIn::BaseInstance, S32};
    case IoVariable::BaseVertex:
        return {BuiltIn::BaseVertex, S32};
    case IoVariable::ClipDistance:
        // The Array flag carries no length; GetSpirvBuiltInArrayLength supplies it, and the two
        // switches have to be kept in step.
        return {BuiltIn::ClipDistance, FP32 | AggregateType::Array};
    case IoVariable::CtaId:
        return {BuiltIn::WorkgroupId, U32 | AggregateType::Vector3};
    case IoVariable::DrawIndex:
        return {BuiltIn::DrawIndex, S32};
    case IoVariable::FragmentCoord:
        return {BuiltIn::FragCoord, FP32 | AggregateType::Vector4};
    case IoVariable::FragmentOutputDepth:
        return {BuiltIn::FragDepth, FP32};
    case IoVariable::FrontFacing:
        return {BuiltIn::FrontFacing, AggregateType::Bool};
    case IoVariable::GlobalId:
        return {BuiltIn::GlobalInvocationId, U32 | AggregateType::Vector3};
    case IoVariable::InstanceId:
        return {BuiltIn::InstanceId, S32};
    case IoVariable::InstanceIndex:
        return {BuiltIn::InstanceIndex, S32};
    case IoVariable::InvocationId:
        return {BuiltIn::InvocationId, S32};
    case IoVariable::Layer:
        return {BuiltIn::Layer, S32};
    case IoVariable::PatchVertices:
        return {BuiltIn::PatchVertices, S32};
    case IoVariable::PointCoord:
        return {BuiltIn::PointCoord, FP32 | AggregateType::Vector2};
    case IoVariable::PointSize:
        return {BuiltIn::PointSize, FP32};
    case IoVariable::Position:
        return {BuiltIn::Position, FP32 | AggregateType::Vector4};
    case IoVariable::PrimitiveId:
        return {BuiltIn::PrimitiveId, S32};
    case IoVariable::SubgroupEqMask:
        return {BuiltIn::SubgroupEqMask, U32 | AggregateType::Vector4};
    case IoVariable::SubgroupGeMask:
        return {BuiltIn::SubgroupGeMask, U32 | AggregateType::Vector4};
    case IoVariable::SubgroupGtMask:
        return {BuiltIn::SubgroupGtMask, U32 | AggregateType::Vector4};
    case IoVariable::SubgroupLaneId:
        return {BuiltIn::SubgroupLocalInvocationId, U32};
    case IoVariable::SubgroupLeMask:
        return {BuiltIn::SubgroupLeMask, U32 | AggregateType::Vector4};
    case IoVariable::SubgroupLtMask:
        return {BuiltIn::SubgroupLtMask, U32 | AggregateType::Vector4};
    case IoVariable::TessellationCoord:
        return {BuiltIn::TessCoord, FP32 | AggregateType::Vector3};
    case IoVariable::TessellationLevelInner:
        return {BuiltIn::TessLevelInner, FP32 | AggregateType::Array};
    case IoVariable::TessellationLevelOuter:
        return {BuiltIn::TessLevelOuter, FP32 | AggregateType::Array};
    case IoVariable::ThreadId:
        return {BuiltIn::LocalInvocationId, U32 | AggregateType::Vector3};
    case IoVariable::ThreadKill:
        return {BuiltIn::HelperInvocation, AggregateType::Bool};
    case IoVariable::VertexId:
        return {BuiltIn::VertexId, S32};
    case IoVariable::VertexIndex:
        return {BuiltIn::VertexIndex, S32};
    case IoVariable::ViewportIndex:
        return {BuiltIn::ViewportIndex, S32};
    case IoVariable::ViewportMask:
        return {BuiltIn::ViewportMaskNV, S32 | AggregateType::Array};
    default:
        // Zero is also the number of a real SPIR-V built-in, Position, so a caller has to test the
        // type for Invalid and not the built-in value.
        return {static_cast<BuiltIn>(0), AggregateType::Invalid};
    }
}

// Length in elements, not in components or bytes. For UserDefined it is the number of locations in
// the single attribute array, which is also the limit that IsPastUserArray in MemoryInstructions
// checks constant locations against: 15 is the last one inside.
std::int32_t IoMap::GetSpirvBuiltInArrayLength(IoVariable ioVariable)
{
    switch (ioVariable)
    {
    case IoVariable::ClipDistance:
        return 8;
    case IoVariable::TessellationLevelInner:
        return 2;
    case IoVariable::TessellationLevelOuter:
        return 4;
    case IoVariable::UserDefined:
        return 16;
    default:
        // ViewportMask ends here too: its type has the Array flag, and its array is one element
        // long.
        return 1;
    }
}

// The answer is false for any output, whatever the stage, and for inputs that belong to the
// primitive as a whole, such as PrimitiveId or the tessellation levels.
bool IoMap::IsPerVertex(IoVariable ioVariable, ShaderStage stage, bool isOutput)
{
    switch (ioVariable)
    {
    case IoVariable::ClipDistance:
    case IoVariable::Layer:
    case IoVariable::PointCoord:
    case IoVariable::PointSize:
    case IoVariable::Position:
    case IoVariable::UserDefined:
    case IoVariable::ViewportIndex:
    case IoVariable::ViewportMask:
        return !isOutput && (stage == ShaderStage::TessellationControl ||
                             stage == ShaderStage::TessellationEvaluation || stage == ShaderStage::Geometry);
    default:
        return false;
    }
}

// Asks about the gl_PerVertex block as a whole rather than one variable. GetStoragePointer uses
// the answer to decide whether the first index source is a vertex number that must come before the
// member index. Any kind other than Output is judged by the input rule.
bool IoMap::IsPerVertexArrayBuiltIn(StorageKind storageKind, ShaderStage stage)
{
    if (storageKind == StorageKind::Output)
    {
        // Control programs write a block for each vertex of the output patch, while vertex,
        // evaluation and geometry programs write the block of one current vertex, without an
        // index.
        return stage == ShaderStage::TessellationControl;
    }
    return stage == ShaderStage::TessellationControl || stage == ShaderStage::TessellationEvaluation ||
           stage == ShaderStage::Geometry;
}

// Input and output are judged separately, as many variables exist in one direction only.
// IsUnavailableIo relies on this to drop an access before it looks for a declaration, so a stage
// added here also needs the matching declaration.
bool IoMap::IsAvailable(IoVariable ioVariable, ShaderStage stage, bool isOutput)
{
    const bool compute = stage == ShaderStage::Compute;
    const bool vertex = stage == ShaderStage::Vertex;
    const bool control = stage == ShaderStage::TessellationControl;
    const bool evaluation = stage == ShaderStage::TessellationEvaluation;
    const bool geometry = stage == ShaderStage::Geometry;
    const bool fragment = stage == ShaderStage::Fragment;
    switch (ioVariable)
    {
    case IoVariable::BaseInstance:
    case IoVariable::BaseVertex:
    case IoVariable::DrawIndex:
    case IoVariable::InstanceId:
    case IoVariable::InstanceIndex:
    case IoVariable::VertexId:
    case IoVariable::VertexIndex:
        return !isOutput && vertex;
    case IoVariable::ClipDistance:
        // The fragment stage may read the interpolated clip distances, unlike position and point
        // size below, which end before it.
        return isOutput ? vertex || control || evaluation || geometry
                        : control || evaluation || geometry || fragment;
    case IoVariable::PointSize:
    case IoVariable::Position:
        return isOutput ? vertex || control || evaluation || geometry : control || evaluation || geometry;
    case IoVariable::CtaId:
    case IoVariable::GlobalId:
    case IoVariable::ThreadId:
        return !isOutput && compute;
    case IoVariable::FragmentCoord:
    case IoVariable::FrontFacing:
    case IoVariable::PointCoord:
    case IoVariable::ThreadKill:
        return !isOutput && fragment;
    case IoVariable::FragmentOutputColor:
    case IoVariable::FragmentOutputDepth:
        return isOutput && fragment;
    case IoVariable::InvocationId:
        return !isOutput && (control || geometry);
    case IoVariable::Layer:
    case IoVariable::ViewportIndex:
        // Outside geometry programs the output takes the viewport-index-layer
        // extension, which covers the vertex and evaluation stages only.
        return isOutput ? vertex || evaluation || geometry : fragment;
    case IoVariable::PatchVertices:
        return !isOutput && (control || evaluation);
    case IoVariable::PrimitiveId:
        // Geometry programs are the one stage here that writes the primitive number; the vertex
        // stage neither reads nor writes it.
        return isOutput ? geometry : control || evaluation || geometry || fragment;
    case IoVariable::SubgroupEqMask:
    case IoVariable::SubgroupGeMask:
    case IoVariable::SubgroupGtMask:
    case IoVariable::SubgroupLaneId:
    case IoVariable::SubgroupLeMask:
    case IoVariable::SubgroupLtMask:
        return !isOutput;
    case IoVariable::TessellationCoord:
        return !isOutput && evaluation;
    case IoVariable::TessellationLevelInner:
    case IoVariable::TessellationLevelOuter:
        // The levels pass from the control stage to the evaluation stage, so each direction has
        // exactly one stage.
        return isOutput ? control : evaluation;
    case IoVariable::ViewportMask:
        return isOutput && (vertex || evaluation || geometry);
    case IoVariable::UserDefined:
        // Fragment programs read user attributes but write their colours through
        // FragmentOutputColor, hence the extra stage excluded for outputs. Compute has neither
        // direction.
        return isOutput ? !compute && !fragment : !compute;
    default:
        // Not built-ins: declaring them fails with its own message.
        return true;
    }
}

// The numbers are the member order of the block and go into access chains as constants, so they
// must match the order in which the block type is declared. GetStoragePointer calls this only for
// the three variables listed, so the exception marks a mistake in the caller.
std::int32_t IoMap::GetPerVertexStructFieldIndex(IoVariable ioVariable)
{
    switch (ioVariable)
    {
    case IoVariable::Position:
        return 0;
    case IoVariable::PointSize:
        return 1;
    case IoVariable::ClipDistance:
        return 2;
    default:
        throw Common::ArgumentException("Invalid built-in variable " + Common::EnumToString(ioVariable) +
                                        ".");
    }
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
