/*
 * Resolves the target of a relative branch, call or push from the instruction's own address and
 * word.
 */
#include "Quelmar.Graphics.Shader/Decoders/InstOp.h"

#include "Quelmar.Graphics.Shader/Decoders/BitField.h"

namespace Quelmar::Graphics::Shader::Decoders
{

std::uint64_t InstOp::GetAbsoluteAddress() const noexcept
{
    const std::int64_t offset = BitField<20, 24>::ReadSigned(RawOpCode);
    // The 8 skips this instruction's own word, so offset 0 means the next one; a field of 0xFFFFF8
    // reads as -8 and gives Address itself.
    return Address + 8 + static_cast<std::uint64_t>(offset);
}

} // namespace Quelmar::Graphics::Shader::Decoders
