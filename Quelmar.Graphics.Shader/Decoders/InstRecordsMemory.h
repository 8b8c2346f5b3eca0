#pragma once

#include "Quelmar.Graphics.Shader/Decoders/InstRecord.h"
#include "Quelmar.Graphics.Shader/Decoders/LsSize2.h"

namespace Quelmar::Graphics::Shader::Decoders
{

// Memory loads, stores and atomics.

struct InstLdc
{
    QUELMAR_INST_RECORD(InstLdc)
    QUELMAR_INST_UINT(Rd, 0, 8)
    QUELMAR_INST_UINT(Ra, 8, 8)
    QUELMAR_INST_SINT(Offset, 20, 16) // bytes
    QUELMAR_INST_UINT(Slot, 36, 5)
    QUELMAR_INST_UINT(AddressMode, 44, 2) // 0: plain
    QUELMAR_INST_ENUM(Size, LsSize2, 48, 3)
};

} // namespace Quelmar::Graphics::Shader::Decoders
