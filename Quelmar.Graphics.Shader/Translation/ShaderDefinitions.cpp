/*
 * Holds the stage and interface facts of one translation and answers questions derived from them:
 * variable types, how inputs and outputs are declared, transform feedback grouping and geometry
 * index buffer size. The two constructors fill the fields for graphics or compute, and the queries
 * then read them without changing anything. The fields are public, so an answer follows their
 * current values: setting an indexed flag, for instance, changes both the declared type and the
 * per-location choice.
 */
#include "Quelmar.Graphics.Shader/Translation/ShaderDefinitions.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"

namespace Quelmar::Graphics::Shader::Translation
{

using IntermediateRepresentation::IoVariable;

// Members are initialized in declaration order, not in the order written here.
// TransformFeedbackEnabled therefore reads the member vector after it has been filled; the
// parameter has been moved from by then.
ShaderDefinitions::ShaderDefinitions(ShaderStage stage, const GpuGraphicsState& graphicsState,
                                     bool gpPassthrough, std::int32_t threadsPerInputPrimitive,
                                     Shader::OutputTopology outputTopology, std::int32_t maxOutputVertices,
                                     const Common::Memory::Array32<ImapPixelType>& imapTypes,
                                     std::int32_t outputTargetMask, bool outputsSampleMask, bool outputsDepth,
                                     bool supportsScaledVertexFormats,
                                     std::vector<TransformFeedbackOutput> transformFeedbackOutputs)
    : ImapTypes(imapTypes), TransformFeedbackOutputs(std::move(transformFeedbackOutputs)),
      ThreadsPerInputPrimitive(threadsPerInputPrimitive), OutputTopology(outputTopology),
      OutputTargetMask(outputTargetMask), Stage(stage),
      GpPassthrough(stage == ShaderStage::Geometry && gpPassthrough),
      LastInVertexPipeline(stage < ShaderStage::Fragment), OutputsSampleMask(outputsSampleMask),
      OutputsDepth(outputsDepth), SupportsScaledVertexFormats(supportsScaledVertexFormats),
      TransformFeedbackEnabled(!TransformFeedbackOutputs.empty()), GraphicsState(graphicsState)
{
    // Set in the body because GpPassthrough is declared after MaxOutputVertices and would not be
    // initialized yet in the list. A passthrough program emits its input primitive, so the count
    // comes from the input topology and the argument is ignored.
    MaxOutputVertices = GpPassthrough
                            ? InputTopologyExtensions::GetInputVertexCountNoAdjacency(graphicsState.Topology)
                            : maxOutputVertices;
}

ShaderDefinitions::ShaderDefinitions(ShaderStage stage, std::int32_t computeLocalSizeX,
                                     std::int32_t computeLocalSizeY, std::int32_t computeLocalSizeZ)
    : ComputeLocalSizeX(computeLocalSizeX), ComputeLocalSizeY(computeLocalSizeY),
      ComputeLocalSizeZ(computeLocalSizeZ), Stage(stage), LastInVertexPipeline(stage < ShaderStage::Fragment)
{
}

std::int32_t ShaderDefinitions::TransformFeedbackVariable::GetHashCode() const
{
    // Unsigned operands keep the shifts clear of signed overflow. Location 3, component 2
    // contributes 0x20300, with the variable in the low byte.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(IoVariable) |
                                     static_cast<std::uint32_t>(Location) << 8 |
                                     static_cast<std::uint32_t>(Component) << 16);
}

std::string ShaderDefinitions::TransformFeedbackVariable::ToString() const
{
    return Common::EnumToString(IoVariable) + "." + std::to_string(Location) + "." +
           std::to_string(Component);
}

bool ShaderDefinitions::HasPerLocationInputOrOutput(IoVariable ioVariable, bool isOutput) const
{
    if (ioVariable == IoVariable::UserDefined)
    {
        // Indexed access needs a single array that can be addressed at run time, so it rules out
        // one variable per location.
        return !(isOutput ? OutputAttributesIndexed : InputAttributesIndexed);
    }
    return ioVariable == IoVariable::FragmentOutputColor;
}

bool ShaderDefinitions::HasTransformFeedbackOutputs() const
{
    return TransformFeedbackEnabled && Stage <= ShaderStage::Fragment;
}

bool ShaderDefinitions::HasTransformFeedbackOutputs(bool isOutput) const
{
    if (!TransformFeedbackEnabled)
    {
        return false;
    }
    // Outputs count only in the last stage before the fragment stage, inputs only in the fragment
    // stage.
    return isOutput ? LastInVertexPipeline : Stage == ShaderStage::Fragment;
}

std::int32_t ShaderDefinitions::GetTransformFeedbackOutputComponents(std::int32_t location,
                                                                     std::int32_t component) const
{
    if (!TransformFeedbackEnabled)
    {
        throw Common::InvalidOperationException("Transform feedback is not enabled.");
    }
    // User attributes start at slot 32, four slots per location, so location 2 starts at 40. The
    // 64-bit arithmetic keeps a large location from wrapping past the range check.
    std::int64_t base = 32 + 4 * static_cast<std::int64_t>(location);
    if (base < 0 || base >= static_cast<std::int64_t>(TransformFeedbackOutputs.size()))
    {
        throw Common::IndexOutOfRangeException();
    }
    const TransformFeedbackOutput& first = TransformFeedbackOutputs[base];
    std::int32_t count = 1;
    for (std::int64_t i = base + 1;
         i < base + 4 && i < static_cast<std::int64_t>(TransformFeedbackOutputs.size()); i++)
    {
        const TransformFeedbackOutput& output = TransformFeedbackOutputs[i];
        // The run goes on only while slots share the first one's buffer and sit 4 bytes apart.
        // With offsets 16, 20, 24 and 32 in one buffer, the fourth slot misses the expected 28 and
        // the count stays 3.
        if (!output.Valid || output.Buffer != first.Buffer ||
            static_cast<std::int64_t>(output.Offset) != first.Offset + 4 * (i - base))
        {
            break;
        }
        count++;
    }
    // Components inside the run get its full length, those past it stand alone: with a count of 3,
    // components 0-2 return 3 and component 3 returns 1.
    return count > component ? count : 1;
}

AggregateType ShaderDefinitions::GetFragmentOutputColorType(std::int32_t location) const
{
    if (location < 0)
    {
        throw Common::IndexOutOfRangeException();
    }
    return AttributeTypeExtensions::GetAggregate(GraphicsState.FragmentOutputTypes[location]) |
           AggregateType::Vector4;
}

AggregateType ShaderDefinitions::GetUserDefinedType(std::int32_t location, bool isOutput) const
{
    if (location < 0 || location >= 32)
    {
        throw Common::IndexOutOfRangeException();
    }
    // Tested before the vertex case: all locations of an array share one element type, so the
    // per-attribute formats cannot apply once access is indexed.
    if (isOutput ? OutputAttributesIndexed : InputAttributesIndexed)
    {
        return AggregateType::FP32 | AggregateType::Vector4 | AggregateType::Array;
    }
    // Only vertex inputs take their type from the guest's attribute formats; other inputs and
    // outputs are FP32 vectors.
    if (Stage == ShaderStage::Vertex && !isOutput)
    {
        return AttributeTypeExtensions::AsAggregate(GraphicsState.AttributeTypes[location],
                                                    SupportsScaledVertexFormats) |
               AggregateType::Vector4;
    }
    return AggregateType::FP32 | AggregateType::Vector4;
}

bool ShaderDefinitions::IsAttributeSint(std::int32_t location) const
{
    if (location < 0)
    {
        throw Common::IndexOutOfRangeException();
    }
    // The mask drops bits 6 and 7, so flags stored there do not hide a Sint base type.
    return (static_cast<std::uint8_t>(GraphicsState.AttributeTypes[location]) & 0x3F) ==
           static_cast<std::uint8_t>(AttributeType::Sint);
}

bool ShaderDefinitions::IsAttributePacked(std::int32_t location) const
{
    if (location < 0)
    {
        throw Common::IndexOutOfRangeException();
    }
    return HasFlag(GraphicsState.AttributeTypes[location], AttributeType::Packed);
}

bool ShaderDefinitions::IsAttributePackedRgb10A2Signed(std::int32_t location) const
{
    if (location < 0)
    {
        throw Common::IndexOutOfRangeException();
    }
    return HasFlag(GraphicsState.AttributeTypes[location], AttributeType::PackedRgb10A2Signed);
}

std::int32_t ShaderDefinitions::GetGeometryOutputIndexBufferStridePerInstance() const
{
    // Strips get one extra index per smallest strip the vertices could form, two for a line and
    // three for a triangle, rounded down. For 10 vertices that is 15 for lines, 13 for triangles,
    // and 20 for the default case, which allows one extra per vertex.
    switch (OutputTopology)
    {
    case Shader::OutputTopology::LineStrip:
        return MaxOutputVertices + MaxOutputVertices / 2;
    case Shader::OutputTopology::TriangleStrip:
        return MaxOutputVertices + MaxOutputVertices / 3;
    default:
        return MaxOutputVertices * 2;
    }
}

} // namespace Quelmar::Graphics::Shader::Translation
