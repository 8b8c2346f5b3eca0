#pragma once

namespace Quelmar::Graphics::Shader::Translation
{
class EmitterContext;
} // namespace Quelmar::Graphics::Shader::Translation

namespace Quelmar::Graphics::Shader::Decoders
{

// Appends the IR of the context's current instruction. A plain function
// pointer: the opcode table stores one per encoding form and the decoded
// instructions carry it, so it must stay small and trivially copyable.
using InstEmitter = void (*)(Translation::EmitterContext& context);

} // namespace Quelmar::Graphics::Shader::Decoders
