#pragma once

#include "Quelmar.Common/Memory/InlineArray.h"
#include "Quelmar.Graphics.Shader/GpuGraphicsState.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/OutputTopology.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"
#include "Quelmar.Graphics.Shader/Translation/ImapPixelType.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Quelmar::Graphics::Shader::Translation
{

// Everything the emitters, passes and code generators need to know about one
// translation's stage and interface.
class ShaderDefinitions
{
public:
    // A transform-feedback output slot: whether it is written, and where.
    struct TransformFeedbackOutput
    {
        bool Valid = false;
        std::int32_t Buffer = 0;
        std::int32_t Offset = 0;
        std::int32_t Stride = 0;
    };

    struct TransformFeedbackVariable
    {
        IntermediateRepresentation::IoVariable IoVariable = IntermediateRepresentation::IoVariable::Invalid;
        std::int32_t Location = 0;
        std::int32_t Component = 0;

        bool operator==(const TransformFeedbackVariable&) const = default;
        // variable | location << 8 | component << 16
        std::int32_t GetHashCode() const;
        // "<variable>.<location>.<component>"
        std::string ToString() const;
    };

    // A graphics program, from its header facts and the guest state.
    ShaderDefinitions(ShaderStage stage, const GpuGraphicsState& graphicsState, bool gpPassthrough,
                      std::int32_t threadsPerInputPrimitive, Shader::OutputTopology outputTopology,
                      std::int32_t maxOutputVertices, const Common::Memory::Array32<ImapPixelType>& imapTypes,
                      std::int32_t outputTargetMask, bool outputsSampleMask, bool outputsDepth,
                      bool supportsScaledVertexFormats,
                      std::vector<TransformFeedbackOutput> transformFeedbackOutputs = {});

    // A compute program.
    ShaderDefinitions(ShaderStage stage, std::int32_t computeLocalSizeX, std::int32_t computeLocalSizeY,
                      std::int32_t computeLocalSizeZ);

    Common::Memory::Array32<ImapPixelType> ImapTypes;
    // Indexed by attribute byte address / 4; empty: transform feedback off.
    std::vector<TransformFeedbackOutput> TransformFeedbackOutputs;
    std::int32_t ComputeLocalSizeX = 0;
    std::int32_t ComputeLocalSizeY = 0;
    std::int32_t ComputeLocalSizeZ = 0;
    std::int32_t ThreadsPerInputPrimitive = 0;
    Shader::OutputTopology OutputTopology = Shader::OutputTopology::PointList;
    std::int32_t MaxOutputVertices = 0;
    std::int32_t OutputTargetMask = 0;
    ShaderStage Stage;
    bool GpPassthrough = false;
    bool LastInVertexPipeline = false;
    bool InputAttributesIndexed = false;
    bool OutputAttributesIndexed = false;
    bool OutputsSampleMask = false;
    bool OutputsDepth = false;
    bool SupportsScaledVertexFormats = false;
    bool TransformFeedbackEnabled = false;
    GpuGraphicsState GraphicsState;

    InputTopology GetInputTopology() const { return GraphicsState.Topology; }

    // Whether the code generators declare one variable per location
    // (true) or one array.
    bool HasPerLocationInputOrOutput(IntermediateRepresentation::IoVariable ioVariable, bool isOutput) const;

    bool HasTransformFeedbackOutputs() const;
    bool HasTransformFeedbackOutputs(bool isOutput) const;
    std::int32_t GetTransformFeedbackOutputComponents(std::int32_t location, std::int32_t component) const;

    // Location 0-7; others are index errors.
    AggregateType GetFragmentOutputColorType(std::int32_t location) const;
    // Location 0-31; others are index errors.
    AggregateType GetUserDefinedType(std::int32_t location, bool isOutput) const;

    bool IsAttributeSint(std::int32_t location) const;
    bool IsAttributePacked(std::int32_t location) const;
    bool IsAttributePackedRgb10A2Signed(std::int32_t location) const;

    std::int32_t GetGeometryOutputIndexBufferStridePerInstance() const;
};

} // namespace Quelmar::Graphics::Shader::Translation
