/*
 * Moves a texture operation from a bindless handle to a fixed set and binding, either keeping the
 * handle among the sources or removing it.
 */
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureOperation.h"

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

void TextureOperation::TurnIntoArray(SetBindingPair texture)
{
    // With the flag gone, a later SetBinding leaves source 0 in place.
    Flags &= ~TextureFlags::Bindless;
    Set = texture.SetIndex;
    Binding = texture.Binding;
}

void TextureOperation::TurnIntoArray(SetBindingPair texture, SetBindingPair sampler)
{
    TurnIntoArray(texture);
    SamplerSet = sampler.SetIndex;
    SamplerBinding = sampler.Binding;
}

void TextureOperation::SetBinding(SetBindingPair binding)
{
    // Source 0 is the handle only while Bindless is set; without this test a second call would
    // remove an ordinary source.
    if (HasFlag(Flags, TextureFlags::Bindless))
    {
        Flags &= ~TextureFlags::Bindless;
        RemoveSource(0);
    }
    Set = binding.SetIndex;
    Binding = binding.Binding;
}

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
