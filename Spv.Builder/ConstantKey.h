#pragma once

#include "Spv.Builder/DeterministicHashCode.h"
#include "Spv.Builder/Instruction.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace Spv::Builder
{

// Map key of a constant: equal for the same opcode, equal operands and result
// types of the same opcode and operands, whatever the ids (two int-5
// constants of separately forced int types are one constant). The hash only
// places entries in the map and reaches no output.
struct ConstantKey
{
    const Instruction* Record = nullptr;
    std::int32_t HashCode = 0;

    ConstantKey() = default;
    explicit ConstantKey(const Instruction* record)
        : Record(record),
          HashCode(DeterministicHashCode::Combine(
              static_cast<std::uint32_t>(DeterministicHashCode::KeyOf(
                  static_cast<std::uint32_t>(record->Opcode), record->Operands.AsSpan())),
              static_cast<std::uint32_t>(
                  record->ResultType
                      ? DeterministicHashCode::KeyOf(static_cast<std::uint32_t>(record->ResultType->Opcode),
                                                     record->ResultType->Operands.AsSpan())
                      : 0)))
    {
    }

    bool operator==(const ConstantKey& other) const
    {
        return HashCode == other.HashCode && Record->Opcode == other.Record->Opcode &&
               Record->EqualsContent(*other.Record) && Record->EqualsResultType(*other.Record);
    }
};

} // namespace Spv::Builder

template <> struct std::hash<Spv::Builder::ConstantKey>
{
    std::size_t operator()(const Spv::Builder::ConstantKey& key) const
    {
        return static_cast<std::uint32_t>(key.HashCode);
    }
};
