/*
 * Records attribute use as bit masks: one bit per location, plus one bit per component for inputs.
 * The setters only ever add bits, so their order and repeated calls make no difference, and the
 * queries read the masks as they stand at that moment.
 */
#include "Quelmar.Graphics.Shader/Translation/AttributeUsage.h"

#include "Quelmar.Common/Exception.h"

namespace Quelmar::Graphics::Shader::Translation
{

namespace
{

void CheckLocation(std::int32_t location)
{
    if (location < 0 || location >= 32)
    {
        throw Common::ArgumentOutOfRangeException("location");
    }
}

} // namespace

void AttributeUsage::SetInputUserAttribute(std::int32_t location, std::int32_t component)
{
    CheckLocation(location);
    if (component < 0 || component >= 4)
    {
        throw Common::ArgumentOutOfRangeException("component");
    }
    std::uint32_t bit = 1u << location;
    UsedInputAttributes |= bit;
    DirectInputAttributes |= bit;
    // Location 17, component 2 gives index 70, which is bit 6 of the high half.
    int index = location * 4 + component;
    (index < 64 ? UsedInputComponentsLow : UsedInputComponentsHigh) |= 1ull << (index % 64);
}

void AttributeUsage::SetOutputUserAttribute(std::int32_t location)
{
    CheckLocation(location);
    UsedOutputAttributes |= 1u << location;
}

void AttributeUsage::SetAllInputUserAttributes()
{
    UsedInputAttributes |= 0xFFFF;
    // Sixteen locations of four components fill exactly the low 64 bits; the high half keeps what
    // it had.
    UsedInputComponentsLow = ~0ull;
}

void AttributeUsage::SetAllOutputUserAttributes()
{
    UsedOutputAttributes |= 0xFFFF;
}

bool AttributeUsage::IsInputComponentUsed(std::int32_t location, std::int32_t component) const
{
    if (location < 0 || location >= 32 || component < 0 || component >= 4)
    {
        return false;
    }
    int index = location * 4 + component;
    return ((index < 64 ? UsedInputComponentsLow : UsedInputComponentsHigh) >> (index % 64)) & 1;
}

std::int32_t AttributeUsage::GetFreeUserAttribute(bool isOutput, std::int32_t n) const
{
    std::uint32_t used = isOutput ? 0 : DirectInputAttributes;
    for (std::int32_t location = 0; location < 32; location++)
    {
        // The count drops only at free locations: with location 0 taken, n = 1 passes over 1 and
        // returns 2.
        if (!((used >> location) & 1) && n-- == 0)
        {
            return location;
        }
    }
    return -1;
}

} // namespace Quelmar::Graphics::Shader::Translation
