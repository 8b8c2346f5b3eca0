#pragma once

#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>
#include <string>

namespace Quelmar::Graphics::Shader::StructuredIr
{

// A declared local or shared memory array.
struct MemoryDefinition
{
    std::string Name;
    // With the Array flag for arrays.
    Translation::AggregateType Type = Translation::AggregateType::Invalid;
    // Element count.
    std::int32_t ArrayLength = 0;

    bool operator==(const MemoryDefinition&) const = default;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
