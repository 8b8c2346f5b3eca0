#pragma once

namespace Quelmar::Graphics::Shader::StructuredIr
{

class AstBlock;

// Argument of the AstBlockVisitor events: the block entered or left.
struct BlockVisitationEventArgs
{
    AstBlock* Block = nullptr;
};

} // namespace Quelmar::Graphics::Shader::StructuredIr
