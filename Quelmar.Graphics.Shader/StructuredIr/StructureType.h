#pragma once

#include "Quelmar.Graphics.Shader/StructuredIr/StructureField.h"

#include <utility>
#include <vector>

namespace Quelmar::Graphics::Shader::StructuredIr
{

// The members of a buffer block, in declaration order. Buffer definitions
// share one instance through std::shared_ptr<const StructureType>, so a
// structure is never changed once built.
class StructureType
{
public:
    std::vector<StructureField> Fields;

    StructureType() = default;
    explicit StructureType(std::vector<StructureField> fields) : Fields(std::move(fields)) {}
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
