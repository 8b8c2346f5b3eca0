/*
 * Provides a value key for shader inputs and outputs, usable in hashed containers. Equality
 * compares the four fields exactly, while the hash packs them into 32 bits and may collide. The
 * std::hash specialization at the end forwards to that packed value.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/IoVariable.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/StorageKind.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Quelmar::Graphics::Shader::StructuredIr
{

// Identifies one input or output variable: storage kind, built-in variable,
// location and component.
struct IoDefinition
{
    IntermediateRepresentation::StorageKind StorageKind = IntermediateRepresentation::StorageKind::None;
    IntermediateRepresentation::IoVariable IoVariable = IntermediateRepresentation::IoVariable::Invalid;
    std::int32_t Location = 0;
    std::int32_t Component = 0;

    bool operator==(const IoDefinition&) const = default;

    // kind | variable << 8 | location << 16 | component << 24, wrapping on
    // 32 bits.
    std::int32_t GetHashCode() const
    {
        // Kind 1, variable 2, location 3 and component 1 give 0x01030201. Values wider than 8 bits
        // overlap: location 256 sets the same bit as component 1, and equality then separates the
        // two.
        std::uint32_t hash =
            static_cast<std::uint32_t>(StorageKind) | (static_cast<std::uint32_t>(IoVariable) << 8) |
            (static_cast<std::uint32_t>(Location) << 16) | (static_cast<std::uint32_t>(Component) << 24);
        return static_cast<std::int32_t>(hash);
    }

    // "Input.UserDefined.3.0": the four fields joined by dots.
    std::string ToString() const
    {
        return Common::EnumToString(StorageKind) + "." + Common::EnumToString(IoVariable) + "." +
               std::to_string(Location) + "." + std::to_string(Component);
    }
};

} // namespace Quelmar::Graphics::Shader::StructuredIr

template <> struct std::hash<Quelmar::Graphics::Shader::StructuredIr::IoDefinition>
{
    std::size_t operator()(const Quelmar::Graphics::Shader::StructuredIr::IoDefinition& definition) const
    {
        // Going through uint32_t keeps a hash with the top bit set from being sign-extended in a
        // 64-bit size_t.
        return static_cast<std::uint32_t>(definition.GetHashCode());
    }
};
