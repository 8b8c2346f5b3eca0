#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Instruction.h"
#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::StructuredIr
{

// The type of every IR instruction's result and sources. A table entry of
// Invalid stands for the instruction's float flavour: FP32 with the FP32
// flag, FP64 with the FP64 flag, S32 without a flag.
class InstructionInfo
{
public:
    InstructionInfo() = delete;

    static Translation::AggregateType GetDestVarType(IntermediateRepresentation::Instruction inst);

    // FP32 for the image and texture instructions, S32 for Call, Load, Store
    // and the atomics, else the table's source type. An index past the
    // table's sources is IndexOutOfRangeException.
    static Translation::AggregateType GetSrcVarType(IntermediateRepresentation::Instruction inst,
                                                    std::int32_t index);

    // Whether GetSrcVarType has an answer for the index.
    static bool HasSrcVarType(IntermediateRepresentation::Instruction inst, std::int32_t index);

    // Invalid becomes the float flavour; Void is an ArgumentException;
    // anything else is returned as it is.
    static Translation::AggregateType GetFinalVarType(Translation::AggregateType type,
                                                      IntermediateRepresentation::Instruction inst);

    // True for Copy, false for TextureSample, else whether the table lists
    // exactly one source.
    static bool IsUnary(IntermediateRepresentation::Instruction inst);
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
