#pragma once

#include "Quelmar.Graphics.Shader/Translation/AggregateType.h"

#include <cstdint>
#include <string>

namespace Quelmar::Graphics::Shader::StructuredIr
{

// One member of a buffer block.
struct StructureField
{
    // May carry the Array flag and a vector size.
    Translation::AggregateType Type = Translation::AggregateType::Invalid;
    std::string Name;
    // Element count of an array member; 0 with the Array flag is a run-time
    // sized array. 1 for a plain member.
    std::int32_t ArrayLength = 1;

    bool operator==(const StructureField&) const = default;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
