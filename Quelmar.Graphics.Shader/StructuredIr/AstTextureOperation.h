#pragma once

#include "Quelmar.Graphics.Shader/IntermediateRepresentation/TextureFlags.h"
#include "Quelmar.Graphics.Shader/SamplerType.h"
#include "Quelmar.Graphics.Shader/SetBindingPair.h"
#include "Quelmar.Graphics.Shader/StructuredIr/AstOperation.h"
#include "Quelmar.Graphics.Shader/TextureFormat.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{

// A texture or image operation with the resource it reads or writes.
// Storage kind None, never precise.
class AstTextureOperation : public AstOperation
{
public:
    // `sourcesCount` leading entries are read, the rest are out-arguments
    // (texture instructions have none in practice).
    AstTextureOperation(IntermediateRepresentation::Instruction inst, SamplerType type, TextureFormat format,
                        IntermediateRepresentation::TextureFlags flags, std::int32_t set,
                        std::int32_t binding, std::int32_t samplerSet, std::int32_t samplerBinding,
                        std::span<IAstNode* const> sources, std::int32_t sourcesCount);

    static bool IsKind(AstNodeKind kind) { return kind == AstNodeKind::TextureOperation; }

    SamplerType Type;
    TextureFormat Format;
    IntermediateRepresentation::TextureFlags Flags;
    std::int32_t Set;
    std::int32_t Binding;
    std::int32_t SamplerSet;
    std::int32_t SamplerBinding;

    SetBindingPair GetTextureSetAndBinding() const { return SetBindingPair{Set, Binding}; }
    SetBindingPair GetSamplerSetAndBinding() const { return SetBindingPair{SamplerSet, SamplerBinding}; }
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
