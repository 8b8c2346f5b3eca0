/*
 * Maps a shader stage to its SPIR-V execution model with a plain switch and no state, so each
 * supported stage has one fixed answer.
 */
#include "Quelmar.Graphics.Shader/CodeGen/Spirv/EnumConversion.h"

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Common/Exception.h"

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

using Spv::Specification::ExecutionModel;

ExecutionModel EnumConversion::Convert(ShaderStage stage)
{
    switch (stage)
    {
    case ShaderStage::Compute:
        return ExecutionModel::GLCompute;
    case ShaderStage::Vertex:
        return ExecutionModel::Vertex;
    case ShaderStage::TessellationControl:
        return ExecutionModel::TessellationControl;
    case ShaderStage::TessellationEvaluation:
        return ExecutionModel::TessellationEvaluation;
    case ShaderStage::Geometry:
        return ExecutionModel::Geometry;
    case ShaderStage::Fragment:
        return ExecutionModel::Fragment;
    // Stages without a case end here, Count among them, so a new stage throws until it gets its
    // own case above.
    default:
        throw Common::InvalidOperationException("Invalid shader stage \"" + Common::EnumToString(stage) +
                                                "\".");
    }
}

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
