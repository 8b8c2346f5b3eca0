/*
 * Gives a set and binding pair its text form and its hash.
 */
#include "Quelmar.Graphics.Shader/SetBindingPair.h"

namespace Quelmar::Graphics::Shader
{

std::string SetBindingPair::ToString() const
{
    return "SetBindingPair { SetIndex = " + std::to_string(SetIndex) +
           ", Binding = " + std::to_string(Binding) + " }";
}

std::int32_t SetBindingPair::GetHashCode() const
{
    // Multiplies as unsigned because signed overflow is undefined. Set 0 hashes to the binding
    // itself; set 1, binding 3 gives -1521134292.
    std::uint32_t hash = static_cast<std::uint32_t>(SetIndex) * static_cast<std::uint32_t>(-1521134295) +
                         static_cast<std::uint32_t>(Binding);
    return static_cast<std::int32_t>(hash);
}

} // namespace Quelmar::Graphics::Shader
