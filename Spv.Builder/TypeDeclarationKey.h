#pragma once

#include "Spv.Builder/DeterministicHashCode.h"
#include "Spv.Builder/Instruction.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Spv::Builder
{

// Map key of a type declaration: equal for the same opcode and equal
// operands, whatever the ids. The hash is taken once, when the key is made.
struct TypeDeclarationKey
{
    const Instruction* Record = nullptr;
    std::int32_t HashCode = 0;

    TypeDeclarationKey() = default;
    explicit TypeDeclarationKey(const Instruction* record)
        : Record(record), HashCode(DeterministicHashCode::KeyOf(static_cast<std::uint32_t>(record->Opcode),
                                                                record->Operands.AsSpan()))
    {
    }

    bool operator==(const TypeDeclarationKey& other) const
    {
        return HashCode == other.HashCode && Record->Opcode == other.Record->Opcode &&
               Record->EqualsContent(*other.Record);
    }
};

} // namespace Spv::Builder

template <> struct std::hash<Spv::Builder::TypeDeclarationKey>
{
    std::size_t operator()(const Spv::Builder::TypeDeclarationKey& key) const
    {
        return static_cast<std::uint32_t>(key.HashCode);
    }
};
