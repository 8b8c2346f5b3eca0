/*
 * Gathers three bit sets that merge by OR, so usages can be combined in any order, and combining
 * the same one twice changes nothing.
 */
#pragma once

#include "Quelmar.Graphics.Shader/Translation/FeatureFlags.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Translation
{

// What a stage writes: features, clip distances and user attributes.
struct IoUsage
{
    FeatureFlags UsedFeatures = FeatureFlags::None;
    std::uint8_t ClipDistancesWritten = 0;
    std::uint32_t UserDefinedMap = 0;

    bool UsesRtLayer() const { return HasFlag(UsedFeatures, FeatureFlags::RtLayer); }
    bool UsesViewportIndex() const { return HasFlag(UsedFeatures, FeatureFlags::ViewportIndex); }
    bool UsesViewportMask() const { return HasFlag(UsedFeatures, FeatureFlags::ViewportMask); }

    // Field-wise OR.
    IoUsage Combine(const IoUsage& other) const
    {
        // OR promotes the two bytes to int, and brace initialization rejects an implicit narrowing
        // back, hence the cast.
        return IoUsage{UsedFeatures | other.UsedFeatures,
                       static_cast<std::uint8_t>(ClipDistancesWritten | other.ClipDistancesWritten),
                       UserDefinedMap | other.UserDefinedMap};
    }

    bool operator==(const IoUsage&) const = default;
};

} // namespace Quelmar::Graphics::Shader::Translation
