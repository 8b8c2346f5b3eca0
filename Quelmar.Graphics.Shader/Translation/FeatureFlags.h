/*
 * Defines the bit set that records which features a program uses, along with the table that pairs
 * each flag with its name.
 */
#pragma once

#include "Quelmar.Common/EnumNames.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Translation
{

// Features a program uses, found by the decoder and extended by the passes.
enum class FeatureFlags : std::int32_t
{
    None = 0x0,
    // Features are single bits and combine with |: FragCoordXY | Bindless is 0x6. The value 0x1 is
    // not assigned.
    FragCoordXY = 0x2,
    Bindless = 0x4,
    InstanceId = 0x8,
    DrawParameters = 0x10,
    RtLayer = 0x20,
    Shuffle = 0x40,
    ViewportIndex = 0x80,
    ViewportMask = 0x100,
    FixedFuncAttr = 0x200,
    LocalMemory = 0x400,
    SharedMemory = 0x800,
    Store = 0x1000,
    VtgAsCompute = 0x2000,
};
QUELMAR_FLAG_ENUM(FeatureFlags)

} // namespace Quelmar::Graphics::Shader::Translation

template <> struct Quelmar::Common::EnumTraits<Quelmar::Graphics::Shader::Translation::FeatureFlags>
{
    using E = Quelmar::Graphics::Shader::Translation::FeatureFlags;
    static constexpr bool IsFlags = true;
    // Repeats the enumerators by hand, so a new flag has to be added here as well as in the enum.
    static constexpr EnumMember<E> Members[] = {
        {E::None, "None"},
        {E::FragCoordXY, "FragCoordXY"},
        {E::Bindless, "Bindless"},
        {E::InstanceId, "InstanceId"},
        {E::DrawParameters, "DrawParameters"},
        {E::RtLayer, "RtLayer"},
        {E::Shuffle, "Shuffle"},
        {E::ViewportIndex, "ViewportIndex"},
        {E::ViewportMask, "ViewportMask"},
        {E::FixedFuncAttr, "FixedFuncAttr"},
        {E::LocalMemory, "LocalMemory"},
        {E::SharedMemory, "SharedMemory"},
        {E::Store, "Store"},
        {E::VtgAsCompute, "VtgAsCompute"},
    };
};
