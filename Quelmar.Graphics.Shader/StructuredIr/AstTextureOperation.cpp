/*
 * Builds the tree node for a texture instruction, leaving the operands to the AstOperation base
 * and keeping the texture and sampler description in the node itself.
 */
#include "Quelmar.Graphics.Shader/StructuredIr/AstTextureOperation.h"

namespace Quelmar::Graphics::Shader::StructuredIr
{

// The storage kind is always None, so readers must take the resource from the set and binding
// pairs. Nothing is checked or adjusted here: sources and sourcesCount must already agree as the
// base constructor expects.
AstTextureOperation::AstTextureOperation(IntermediateRepresentation::Instruction inst, SamplerType type,
                                         TextureFormat format, IntermediateRepresentation::TextureFlags flags,
                                         std::int32_t set, std::int32_t binding, std::int32_t samplerSet,
                                         std::int32_t samplerBinding, std::span<IAstNode* const> sources,
                                         std::int32_t sourcesCount)
    : AstOperation(AstNodeKind::TextureOperation, inst, IntermediateRepresentation::StorageKind::None, false,
                   sources, sourcesCount),
      Type(type), Format(format), Flags(flags), Set(set), Binding(binding), SamplerSet(samplerSet),
      SamplerBinding(samplerBinding)
{
}

} // namespace Quelmar::Graphics::Shader::StructuredIr
