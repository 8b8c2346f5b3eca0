#pragma once

#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"
#include "Spv.Builder/Instruction.h"

namespace Quelmar::Graphics::Shader::CodeGen::Spirv
{

// What every instruction generator returns: the SPIR-V value and its type.
// Operations without a value return Invalid(), whose type is Invalid and
// whose value is null.
struct OperationResult
{
    Translation::AggregateType Type = Translation::AggregateType::Invalid;
    Spv::Builder::Instruction* Value = nullptr;

    static OperationResult Invalid() { return OperationResult{}; }
};

} // namespace Quelmar::Graphics::Shader::CodeGen::Spirv
