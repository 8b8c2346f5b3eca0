/*
 * Guards the two changes to a function that have a rule: storing its blocks and losing a caller.
 */
#include "Quelmar.Graphics.Shader/Decoders/DecodedFunction.h"

#include "Quelmar.Common/Exception.h"

namespace Quelmar::Graphics::Shader::Decoders
{

void DecodedFunction::SetBlocks(std::vector<Block*> blocks)
{
    if (blocksSet_)
    {
        throw Common::InvalidOperationException("Blocks have already been set.");
    }
    blocks_ = std::move(blocks);
    // A separate flag, so that an empty list also counts as set.
    blocksSet_ = true;
}

void DecodedFunction::RemoveCaller(DecodedFunction* caller)
{
    // A caller that was not in the set changes nothing, even when the set is empty.
    if (Callers.Remove(caller) && Callers.Empty())
    {
        Type = DecodedFunctionType::Omitted;
    }
}

} // namespace Quelmar::Graphics::Shader::Decoders
