#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/Operation.h"
#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureFlags.h"
#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/SetBindingPair.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"

namespace Quelmar::Graphics::Shader::IntermediateRepresentation
{

// A texture or image operation. A bindless one names its texture by a handle
// in source 0 instead of a binding.
class TextureOperation : public Operation
{
public:
    TextureOperation(Instruction inst, SamplerType type, TextureFormat format, TextureFlags flags,
                     std::int32_t set, std::int32_t binding, std::int32_t compIndex, OperandList dests,
                     OperandList sources)
        : Operation(NodeKind::TextureOperation, inst, compIndex, dests, sources), Type(type), Format(format),
          Flags(flags), Set(set), Binding(binding)
    {
    }

    static bool IsKind(NodeKind kind) { return kind == NodeKind::TextureOperation; }

    using ArenaNoTeardown = TextureOperation;

    SamplerType Type;
    TextureFormat Format;
    TextureFlags Flags;
    std::int32_t Set;
    std::int32_t Binding;
    std::int32_t SamplerSet = -1;
    std::int32_t SamplerBinding = -1;

    // Clears Bindless and takes the binding; the handle source stays.
    void TurnIntoArray(SetBindingPair texture);
    void TurnIntoArray(SetBindingPair texture, SetBindingPair sampler);
    // Clears Bindless, dropping the handle source, and takes the binding.
    void SetBinding(SetBindingPair binding);
};

} // namespace Quelmar::Graphics::Shader::IntermediateRepresentation
