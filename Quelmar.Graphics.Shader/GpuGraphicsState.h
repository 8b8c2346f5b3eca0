#pragma once

#include "Quelmar.Common/Memory/InlineArray.h"
#include "Quelmar.Graphics.Shader/AlphaTestOp.h"
#include "Quelmar.Graphics.Shader/AttributeType.h"
#include "Quelmar.Graphics.Shader/InputTopology.h"
#include "Quelmar.Graphics.Shader/TessPatchType.h"
#include "Quelmar.Graphics.Shader/TessSpacing.h"

namespace Quelmar::Graphics::Shader
{

// The guest graphics state a shader depends on, built by the accessor and
// copied into the shader definitions. The reserved members are carried but
// change nothing in the generated code.
struct GpuGraphicsState
{
    bool EarlyFragmentTests = false;
    InputTopology Topology = InputTopology::Points;
    bool TessellationClockwise = false;
    TessPatchType TessellationPatchType = TessPatchType::Isolines;
    TessSpacing TessellationSpacing = TessSpacing::EqualSpacing;
    bool AlphaToCoverageEnable = false;
    bool AlphaToCoverageDitherEnable = false;
    // The vertex stage writes window coordinates, mapped back to clip space
    // at each vertex return.
    bool ViewportTransformDisable = false;
    bool ReservedFlag0 = false;
    bool ReservedFlag1 = false;
    float ReservedScale = 0.0f;
    AlphaTestOp AlphaTestCompare = static_cast<AlphaTestOp>(0);
    float AlphaTestReference = 0.0f;
    Common::Memory::Array32<AttributeType> AttributeTypes{};
    bool ReservedFlag2 = false;
    Common::Memory::Array8<AttributeType> FragmentOutputTypes{};
    bool DualSourceBlendEnable = false;
    bool FragCoordYFlip = false;
    bool OriginUpperLeft = false;
    bool HalvedPrimitiveId = false;

    // Every member zero (false, the first enumerator, Float attributes), as
    // the compute definitions use it.
    GpuGraphicsState() = default;

    GpuGraphicsState(bool earlyFragmentTests, InputTopology topology, bool tessellationClockwise,
                     TessPatchType tessellationPatchType, TessSpacing tessellationSpacing,
                     bool alphaToCoverageEnable, bool alphaToCoverageDitherEnable,
                     bool viewportTransformDisable, bool reservedFlag0, bool reservedFlag1,
                     float reservedScale, AlphaTestOp alphaTestCompare, float alphaTestReference,
                     const Common::Memory::Array32<AttributeType>& attributeTypes, bool reservedFlag2,
                     const Common::Memory::Array8<AttributeType>& fragmentOutputTypes,
                     bool dualSourceBlendEnable, bool fragCoordYFlip, bool originUpperLeft,
                     bool halvedPrimitiveId)
        : EarlyFragmentTests(earlyFragmentTests), Topology(topology),
          TessellationClockwise(tessellationClockwise), TessellationPatchType(tessellationPatchType),
          TessellationSpacing(tessellationSpacing), AlphaToCoverageEnable(alphaToCoverageEnable),
          AlphaToCoverageDitherEnable(alphaToCoverageDitherEnable),
          ViewportTransformDisable(viewportTransformDisable), ReservedFlag0(reservedFlag0),
          ReservedFlag1(reservedFlag1), ReservedScale(reservedScale), AlphaTestCompare(alphaTestCompare),
          AlphaTestReference(alphaTestReference), AttributeTypes(attributeTypes),
          ReservedFlag2(reservedFlag2), FragmentOutputTypes(fragmentOutputTypes),
          DualSourceBlendEnable(dualSourceBlendEnable), FragCoordYFlip(fragCoordYFlip),
          OriginUpperLeft(originUpperLeft), HalvedPrimitiveId(halvedPrimitiveId)
    {
    }
};

} // namespace Quelmar::Graphics::Shader
