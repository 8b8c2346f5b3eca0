/*
 * Carries eleven yes-or-no host traits as one plain value, so that code generators can test a
 * field instead of asking the host again. Nothing here checks or derives a trait: the object holds
 * what its builder passed in, and contradictory combinations are accepted as they are.
 */
#pragma once

namespace Quelmar::Graphics::Shader::Translation
{

// Host facts fixed for one translation, read by the code generators. Three
// come from the accessor; the others are constant in this system (see the
// fixed answers of IGpuAccessor).
class HostCapabilities
{
public:
    bool ReducedPrecision = false;
    bool SupportsFragmentShaderInterlock = false;
    bool SupportsFragmentShaderOrdering = false;
    bool SupportsGeometryShaderPassthrough = false;
    bool SupportsShaderBallot = false;
    bool SupportsShaderBarrierDivergence = false;
    bool SupportsShaderFloat64 = false;
    bool SupportsNonUniformIndexing = false;
    bool SupportsTextureShadowLod = false;
    bool SupportsViewportMask = false;
    bool ZeroLocals = false;

    // Leaves every trait false, so a default object claims no optional host feature.
    HostCapabilities() = default;

    // The arguments are all bool and matched by position alone, so two swapped ones still compile.
    // A new trait needs its parameter, its initializer and the same place at each call.
    HostCapabilities(bool reducedPrecision, bool supportsFragmentShaderInterlock,
                     bool supportsFragmentShaderOrdering, bool supportsGeometryShaderPassthrough,
                     bool supportsShaderBallot, bool supportsShaderBarrierDivergence,
                     bool supportsShaderFloat64, bool supportsNonUniformIndexing,
                     bool supportsTextureShadowLod, bool supportsViewportMask, bool zeroLocals)
        : ReducedPrecision(reducedPrecision),
          SupportsFragmentShaderInterlock(supportsFragmentShaderInterlock),
          SupportsFragmentShaderOrdering(supportsFragmentShaderOrdering),
          SupportsGeometryShaderPassthrough(supportsGeometryShaderPassthrough),
          SupportsShaderBallot(supportsShaderBallot),
          SupportsShaderBarrierDivergence(supportsShaderBarrierDivergence),
          SupportsShaderFloat64(supportsShaderFloat64),
          SupportsNonUniformIndexing(supportsNonUniformIndexing),
          SupportsTextureShadowLod(supportsTextureShadowLod), SupportsViewportMask(supportsViewportMask),
          ZeroLocals(zeroLocals)
    {
    }
};

} // namespace Quelmar::Graphics::Shader::Translation
