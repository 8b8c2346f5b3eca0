#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/StorageKind.h"
#include "Quelmar.Graphics.Shader/ShaderStage.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"
#include "Spv.Builder/Specification.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

// Maps the IR's input and output variables to SPIR-V built-ins: decoration,
// value type, array length, per-vertex arraying and place in the per-vertex
// block.
class IoMap
{
public:
    struct BuiltInInfo
    {
        Spv::Specification::BuiltIn BuiltIn;
        Translation::AggregateType Type;
    };

    // Variables without a built-in (user attributes, colour outputs, ...)
    // answer built-in 0 with type Invalid.
    static BuiltInInfo GetSpirvBuiltIn(IntermediateRepresentation::IoVariable ioVariable);
    static std::int32_t GetSpirvBuiltInArrayLength(IntermediateRepresentation::IoVariable ioVariable);
    // Inputs of the tessellation and geometry stages that are arrays over
    // the vertices of the input primitive.
    static bool IsPerVertex(IntermediateRepresentation::IoVariable ioVariable, ShaderStage stage,
                            bool isOutput);
    static bool IsPerVertexArrayBuiltIn(IntermediateRepresentation::StorageKind storageKind,
                                        ShaderStage stage);
    // Whether a Vulkan shader of the stage may read (or, with isOutput,
    // write) the variable: each built-in belongs to the stages that define
    // it, user attributes to the graphics stages, colour outputs to the
    // fragment stage. A guest program can name any variable in any stage (a
    // system register of another stage, say); the generator leaves out what
    // its stage does not have rather than make an invalid module.
    static bool IsAvailable(IntermediateRepresentation::IoVariable ioVariable, ShaderStage stage, bool isOutput);
    // Member of the gl_PerVertex block: Position 0, PointSize 1,
    // ClipDistance 2; other variables are an ArgumentException.
    static std::int32_t GetPerVertexStructFieldIndex(IntermediateRepresentation::IoVariable ioVariable);
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
