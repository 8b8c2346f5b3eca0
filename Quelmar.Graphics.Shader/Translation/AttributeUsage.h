#pragma once

#include "Quelmar.Common/OrderedSet.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader
{
class IGpuAccessor;
}

namespace Quelmar::Graphics::Shader::Translation
{

// Which user attributes (locations 0-31) a program reads and writes.
class AttributeUsage
{
public:
    explicit AttributeUsage(IGpuAccessor& gpuAccessor) : GpuAccessor(&gpuAccessor) {}

    Common::OrderedSet<std::int32_t> UsedInputAttributesPerPatch;
    Common::OrderedSet<std::int32_t> UsedOutputAttributesPerPatch;
    IGpuAccessor* GpuAccessor;
    std::uint32_t UsedInputAttributes = 0;
    std::uint32_t UsedOutputAttributes = 0;
    // Inputs read without a register index (the others may be any location).
    std::uint32_t DirectInputAttributes = 0;
    // Bit 4 * location + component, split in two 64-bit halves.
    std::uint64_t UsedInputComponentsLow = 0;
    std::uint64_t UsedInputComponentsHigh = 0;
    // Bit n: user input n is a geometry-passthrough input.
    std::uint32_t PassthroughAttributes = 0;
    // Output locations that fog, colours and texture coordinates took: they
    // are written but not in UsedOutputAttributes, which decides which
    // locations those values may take.
    std::uint32_t FixedFunctionOutputAttributes = 0;

    // Locations 0-31 and components 0-3; others are ArgumentOutOfRange.
    void SetInputUserAttribute(std::int32_t location, std::int32_t component);
    void SetOutputUserAttribute(std::int32_t location);
    // Locations 0-15, all components (direct inputs unchanged).
    void SetAllInputUserAttributes();
    void SetAllOutputUserAttributes();

    bool IsInputComponentUsed(std::int32_t location, std::int32_t component) const;

    // Per-patch attributes share the location space of a control program's
    // outputs and an evaluation program's inputs with the per-vertex ones:
    // they take the locations after the 16 per-vertex user locations, the
    // same in both stages.
    static constexpr std::int32_t PerPatchLocationBase = 16;
    std::int32_t GetPerPatchAttributeLocation(std::int32_t index) const { return PerPatchLocationBase + index; }
    // The next stage's inputs are never known, so every output counts.
    bool IsUsedOutputAttribute(std::int32_t /*attributeOffset*/) const { return true; }

    // The (n + 1)-th lowest location free among the direct inputs (every
    // location for outputs), or -1.
    std::int32_t GetFreeUserAttribute(bool isOutput, std::int32_t n) const;
};

} // namespace Quelmar::Graphics::Shader::Translation
