#pragma once

#include "Quelmar.Graphics.Shader/Decoders/InstEmitter.h"
#include "Quelmar.Graphics.Shader/Decoders/InstName.h"
#include "Quelmar.Graphics.Shader/Decoders/InstProps.h"

#include <cstdint>

namespace Quelmar::Graphics::Shader::Decoders
{

// One decoded instruction. The all-zero value (no emitter, address 0, word 0,
// no flags, Invalid) stands for no instruction at all.
struct InstOp
{
    InstEmitter Emitter = nullptr;
    std::uint64_t Address = 0;
    std::uint64_t RawOpCode = 0;
    InstProps Props = InstProps::None;
    InstName Name = InstName::Invalid;

    // Target of a branch, call or push: the signed 24-bit byte offset in bits
    // 20-43, relative to the next instruction word. Wraps like the guest's
    // 64-bit address arithmetic.
    std::uint64_t GetAbsoluteAddress() const noexcept;
};

} // namespace Quelmar::Graphics::Shader::Decoders
