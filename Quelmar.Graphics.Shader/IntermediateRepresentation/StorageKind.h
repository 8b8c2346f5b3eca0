/*
 * Names the memory spaces an instruction can address and gives each its printable name through
 * EnumTraits. The enum and the name table are separate lists, so a new kind has to be added to
 * both.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

// The space a Load, Store or atomic addresses. The kinds ending in 8 or 16
// address 8- or 16-bit units (S signed, U unsigned).
enum class StorageKind : std::int32_t
{
    None = 0,
    Input = 1,
    InputPerPatch = 2,
    Output = 3,
    OutputPerPatch = 4,
    ConstantBuffer = 5,
    StorageBuffer = 6,
    LocalMemory = 7,
    SharedMemory = 8,
    // The 8- and 16-bit shared kinds have no signed and unsigned forms, unlike the global ones
    // below, so the kind itself does not give the signedness.
    SharedMemory8 = 9,
    SharedMemory16 = 10,
    GlobalMemory = 11,
    GlobalMemoryS8 = 12,
    GlobalMemoryS16 = 13,
    GlobalMemoryU8 = 14,
    GlobalMemoryU16 = 15,
};

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation

template <>
struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind>
{
    using E = Quelmar::Graphics::Shader::IntermediateRepresentation::StorageKind;
    // The values are consecutive numbers, not bits: Input | InputPerPatch would be 3, which is
    // Output. Compare kinds with ==, not with a mask.
    static constexpr bool IsFlags = false;
    static constexpr EnumMember<E> Members[] = {
        {E::None, "None"},
        {E::Input, "Input"},
        {E::InputPerPatch, "InputPerPatch"},
        {E::Output, "Output"},
        {E::OutputPerPatch, "OutputPerPatch"},
        {E::ConstantBuffer, "ConstantBuffer"},
        {E::StorageBuffer, "StorageBuffer"},
        {E::LocalMemory, "LocalMemory"},
        {E::SharedMemory, "SharedMemory"},
        {E::SharedMemory8, "SharedMemory8"},
        {E::SharedMemory16, "SharedMemory16"},
        {E::GlobalMemory, "GlobalMemory"},
        {E::GlobalMemoryS8, "GlobalMemoryS8"},
        {E::GlobalMemoryS16, "GlobalMemoryS16"},
        {E::GlobalMemoryU8, "GlobalMemoryU8"},
        {E::GlobalMemoryU16, "GlobalMemoryU16"},
    };
};
