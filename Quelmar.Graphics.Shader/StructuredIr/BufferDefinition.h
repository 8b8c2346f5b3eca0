#pragma once

#include "Quelmar.Graphics.Shader/StructuredIr/BufferLayout.h"
#include "Quelmar.Graphics.Shader/StructuredIr/StructureType.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Quelmar::Graphics::Shader::StructuredIr
{

// A declared uniform or storage block. The structure is shared and
// immutable, so copies of a definition are cheap and see the same members.
struct BufferDefinition
{
    // The block variable's name.
    std::string Name;
    std::shared_ptr<const StructureType> Type;
    BufferLayout Layout = BufferLayout::Std140;
    std::int32_t Set = 0;
    std::int32_t Binding = 0;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
