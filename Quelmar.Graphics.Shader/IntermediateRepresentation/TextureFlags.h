/*
 * Packs two things into one integer: independent option bits in the low part and a single atomic
 * operation number in bits 16 to 19. The EnumTraits table below names both sorts and has to follow
 * changes to the enum.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

// Flags of a texture or image operation. Bits 16 to 19 (AtomicMask) hold the
// operation of ImageAtomic.
enum class TextureFlags : std::int32_t
{
    None = 0x0,
    Bindless = 0x1,
    Gather = 0x2,
    Derivatives = 0x4,
    IntCoords = 0x8,
    LodBias = 0x10,
    LodLevel = 0x20,
    Offset = 0x40,
    Offsets = 0x80,
    Coherent = 0x100,
    // Mask first, then compare for equality: 0x30001 & AtomicMask is 0x30000, Increment. A bit
    // test would mislead, since Increment contains the bits of both Minimum and Maximum.
    AtomicMask = 0xf0000,
    // Add is 0, the same value as None, so flags without any atomic bits read as Add.
    Add = 0x0,
    Minimum = 0x10000,
    Maximum = 0x20000,
    Increment = 0x30000,
    Decrement = 0x40000,
    BitwiseAnd = 0x50000,
    BitwiseOr = 0x60000,
    BitwiseXor = 0x70000,
    Swap = 0x80000,
    CAS = 0x90000,
};
// An enum class has no bitwise operators of its own, and expressions such as `Flags &=
// ~TextureFlags::Bindless` need them.
QUELMAR_FLAG_ENUM(TextureFlags)

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation

template <>
struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::IntermediateRepresentation::TextureFlags>
{
    using E = Quelmar::Graphics::Shader::IntermediateRepresentation::TextureFlags;
    static constexpr bool IsFlags = true;
    static constexpr EnumMember<E> Members[] = {
        {E::None, "None"},
        {E::Bindless, "Bindless"},
        {E::Gather, "Gather"},
        {E::Derivatives, "Derivatives"},
        {E::IntCoords, "IntCoords"},
        {E::LodBias, "LodBias"},
        {E::LodLevel, "LodLevel"},
        {E::Offset, "Offset"},
        {E::Offsets, "Offsets"},
        {E::Coherent, "Coherent"},
        {E::AtomicMask, "AtomicMask"},
        {E::Add, "Add"},
        {E::Minimum, "Minimum"},
        {E::Maximum, "Maximum"},
        {E::Increment, "Increment"},
        {E::Decrement, "Decrement"},
        {E::BitwiseAnd, "BitwiseAnd"},
        {E::BitwiseOr, "BitwiseOr"},
        {E::BitwiseXor, "BitwiseXor"},
        {E::Swap, "Swap"},
        {E::CAS, "CAS"},
    };
};
